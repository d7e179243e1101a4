// The programs' windows on a real X display (Xvfb), as the window manager and the task bar read
// their names: each caption reads as the program sets it, without the application's name
// appended a second time by the window system ("Reelmark - Holiday — Reelmark").
#include <gtest/gtest.h>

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

TEST(WindowCaptions, EachProgramsWindowReadsAsItsCaptionIsSet) {
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  const std::string dir = orv::test::MakeTempDir("captions");
  std::filesystem::create_directories(dir + "/files");
  orv::test::WriteFileBytes(dir + "/files/a.txt", "a note\n");
  auto r = orv::test::RunCommand({Bin("dwtool"), "new", dir + "/disc.vcd", "--data", dir + "/files"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = orv::test::RunCommand({Bin("vdrive"), "list"});  // the virtual drives made before any program binds them
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  struct Case {
    std::vector<std::string> argv;
    std::string caption;
  };
  // One after the other: the copier first, before anything else has held the drives.
  const std::vector<Case> cases = {
      {{Bin("copyloom")}, "Twinmark"},
      {{Bin("discwright"), dir + "/disc.vcd"}, "Discwright - disc"},
      {{Bin("reelmark")}, "Reelmark"},
  };
  for (const Case& c : cases) {
    TChild program(c.argv, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
    const std::string window = display.WaitForWindow(program.Pid(), c.caption, 60s);
    ASSERT_FALSE(window.empty()) << c.argv.front() << " (" << program.State() << "): no window named \"" << c.caption
                                 << "\"; its windows:\n"
                                 << display.Windows(program.Pid()) << program.Said();
    // The search reads the Latin-1 name (WM_NAME); a task bar shows the UTF-8 one (_NET_WM_NAME),
    // where an appended " — name" would be. Read until it settles (bounded).
    const std::string wanted = c.caption + "\n";
    std::string shown;
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      shown = display
                  .Xdotool({"search", "--onlyvisible", "--pid", std::to_string(program.Pid()), "--name",
                            "^" + c.caption + "$", "getwindowname", "%@"})
                  .out;
      if (("\n" + shown).find("\n" + wanted) != std::string::npos) break;
      orv::test::RunEventsUntil([] { return false; }, 200ms);
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_NE(("\n" + shown).find("\n" + wanted), std::string::npos) << c.argv.front() << " shows:\n" << shown << "\n" << display.Windows(program.Pid()) << program.Said();
  }
}

}  // namespace
