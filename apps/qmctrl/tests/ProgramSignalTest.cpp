// The programs with windows ended by SIGTERM (a session's end, `kill`) while a modal window waits
// for an answer: each program, started as a user starts it on a real X display (Xvfb), is brought
// to a modal window by a user's road, and SIGTERM then ends it in bounded time with status 0,
// having saved what its own end saves (read from its settings hive with sqlite3).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using orv::driver::test::TChild;
using orv::driver::test::TVirtualDisplay;

std::string Bin(const std::string& name) { return std::string(ORV_BINARY_DIR) + "/bin/" + name; }

// The program on the display (the case's own folders come from the test's environment).
std::vector<std::pair<std::string, std::string>> OnDisplay(const TVirtualDisplay& display) {
  return {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}};
}

// The user's settings hive: its values as "key/value" lines, each after a line break.
std::string UserValues() {
  const char* dir = std::getenv("ORV_REGISTRY_DIR");
  const auto r = orv::test::RunCommand(
      {"sqlite3", std::string(dir ? dir : "") + "/user.db",
       "select k.name || '/' || v.name from vals v join keys k on k.id = v.key order by 1"},
      30);
  return "\n" + r.out;
}

// When the user's settings hive (with its journal) was last written.
std::filesystem::file_time_type HiveWritten() {
  const std::string dir = std::getenv("ORV_REGISTRY_DIR") ? std::getenv("ORV_REGISTRY_DIR") : "";
  auto last = std::filesystem::file_time_type::min();
  for (const char* name : {"/user.db", "/user.db-wal"}) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(dir + name, ec);
    if (!ec && t > last) last = t;
  }
  return last;
}

// Waits for every caption in `shown` on the display (the modal windows), sends SIGTERM and
// expects the program to end with status 0 within 30 s, saying why on stderr.
void ExpectEndOnSignal(TChild& program, const TVirtualDisplay& display, const std::vector<std::string>& shown) {
  for (const std::string& caption : shown)
    ASSERT_FALSE(display.WaitForWindow(program.Pid(), caption, 60s).empty())
        << "no window \"" << caption << "\"; shown:\n"
        << display.Windows(program.Pid()) << program.Said();
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  const int status = program.WaitExit(30s);
  EXPECT_EQ(status, 0) << "(-1: still running 30 s after SIGTERM; shown:\n"
                       << (status == -1 ? display.Windows(program.Pid()) : std::string()) << ")\n"
                       << program.Said();
  EXPECT_NE(program.Said().find("ending on a signal; open dialogs and questions are cancelled."), std::string::npos)
      << program.Said();
}

class ProgramSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("sqlite3");
    ORV_REQUIRE_DISPLAY(Display);
    // The virtual drives made before any program binds them.
    const auto r = orv::test::RunCommand({Bin("vdrive"), "list"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  TVirtualDisplay Display;
};

// A write started from the write dialog finds no disc in the recorder and asks for one ("Disc
// required") over its progress window: SIGTERM answers the box Cancel, the job ends cancelled,
// and the main window closes as on the user's close (its place saved).
TEST_F(ProgramSignal, DiscwrightEndsWhileAWriteAsksForADisc) {
  ORV_REQUIRE_TOOL("dbus-daemon");
  ORV_REQUIRE_TOOL("gdbus");
  const std::string dir = orv::test::CaseDir();
  std::filesystem::create_directories(dir + "/files");
  orv::test::WriteFileBytes(dir + "/files/a.txt", "a note\n");
  auto r = orv::test::RunCommand({Bin("dwtool"), "new", dir + "/disc.vcd", "--data", dir + "/files"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A session bus of the case's own, for the macro that opens the write dialog.
  TChild bus({orv::test::FindTool("dbus-daemon"), "--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.WaitFor("unix:", 30s)) << bus.Said();
  const std::size_t at = bus.Said().find("unix:");
  ASSERT_TRUE(bus.WaitFor("\n", 30s, at)) << bus.Said();
  const std::string address = bus.Said().substr(at, bus.Said().find('\n', at) - at);
  auto env = OnDisplay(Display);
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);

  TChild program({Bin("discwright"), dir + "/disc.vcd"}, env);
  ASSERT_FALSE(Display.WaitForWindow(program.Pid(), "Discwright - disc", 60s).empty()) << program.Said();
  EXPECT_EQ(UserValues().find("App/VCDExplorer_Placement"), std::string::npos) << "placed before any end";
  // The macro waits for its outcome: it runs beside the test and ends with the program.
  TChild macro({orv::test::FindTool("gdbus"), "call", "--session", "--dest", "org.orv.dde.discwright", "--object-path",
                "/", "--method", "org.orv.dde.Execute", "DdeVCDServer", "BURNCD '" + dir + "/disc.vcd', 0, END"},
               {{"DBUS_SESSION_BUS_ADDRESS", address}});
  const std::string write = Display.WaitForWindow(program.Pid(), "Write virtual Disc", 60s);
  ASSERT_FALSE(write.empty()) << Display.Windows(program.Pid()) << program.Said() << macro.Said();
  ASSERT_TRUE(Display.Press(write, "Return"));
  ExpectEndOnSignal(program, Display, {"Preparing Writing", "Disc required"});
  EXPECT_NE(UserValues().find("App/VCDExplorer_Placement"), std::string::npos) << "the window's place is not saved";
}

// The copier started for a disc image asks for the image file first (the open dialog).
TEST_F(ProgramSignal, CopyloomEndsWhileItsOpenDialogWaits) {
  TChild program({Bin("copyloom"), "/discimage"}, OnDisplay(Display));
  ASSERT_FALSE(Display.WaitForWindow(program.Pid(), "Open", 60s).empty()) << Display.Windows(program.Pid()) << program.Said();
  // The drive settings are written by the end of the copier.
  EXPECT_EQ(UserValues().find("\n5.0/WriteBuffers\n"), std::string::npos) << "saved before any end";
  ExpectEndOnSignal(program, Display, {});
  EXPECT_NE(UserValues().find("\n5.0/WriteBuffers\n"), std::string::npos) << "the copier's settings are not saved";
}

// reelmark opens its start page, a modal wizard, before its main loop runs.
TEST_F(ProgramSignal, ReelmarkEndsWhileItsStartPageWaits) {
  TChild program({Bin("reelmark")}, OnDisplay(Display));
  ASSERT_FALSE(Display.WaitForWindow(program.Pid(), "New Project Wizard", 60s).empty())
      << Display.Windows(program.Pid()) << program.Said();
  const auto before = HiveWritten();
  ExpectEndOnSignal(program, Display, {});
  EXPECT_GT(HiveWritten(), before) << "the settings were not written at the end";
}

// The control centre's format wizard, opened by its command line.
TEST_F(ProgramSignal, QmctrlEndsWhileItsFormatWizardWaits) {
  TChild program({Bin("qmctrl"), "/format"}, OnDisplay(Display));
  ASSERT_FALSE(Display.WaitForWindow(program.Pid(), "Quillmark - Format", 60s).empty())
      << Display.Windows(program.Pid()) << program.Said();
  ExpectEndOnSignal(program, Display, {});
  // Ended as /exit ends it: a new start is the first instance again and takes its command.
  TChild again({Bin("qmctrl"), "/format"}, OnDisplay(Display));
  ExpectEndOnSignal(again, Display, {"Quillmark - Format"});
}

}  // namespace
