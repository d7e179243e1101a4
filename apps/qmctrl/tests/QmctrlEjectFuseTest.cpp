// The eject button of a drive orvqm serves, pressed long after the last write, while the control
// centre runs: the daemon holds the door for qmctrl, which asks whether to finalize the written
// CD-R ("Eject Disc - Quillmark", answered with keys on a display of its own). Yes finalizes the
// disc and then ejects it, No ejects it open; udfinfo and the kernel read every file (the open
// disc once it is finalized later). An eject the drive refuses is told. Without a control
// centre, or once it was killed, the door is the user's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "ChildProcess.h"
#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "platform/vdrive/VDrive.h"

using namespace std::chrono_literals;

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

std::string Bin(const char* name) { return std::string(ORV_BINARY_DIR) + "/bin/" + name; }

// A blank CD-R in drive `letter`, served by a daemon on dir/mnt, formatted and holding `files`,
// written back (a flush of the mount's root): no data is pending when the test goes on.
struct TServedCdr {
  std::string dir, mnt;
  std::unique_ptr<Daemon> daemon;
};
void ServeWrittenCdr(char letter, const std::map<std::string, std::string>& files, TServedCdr& s) {
  s.dir = orv::test::MakeTempDir();
  BlankDrive("cd-r", letter);
  s.mnt = s.dir + "/mnt";
  std::filesystem::create_directories(s.mnt);
  s.daemon = std::make_unique<Daemon>(letter, s.mnt);
  ASSERT_TRUE(s.daemon->WaitFor("control socket")) << s.daemon->Output();
  auto r = RunCommand({Bin("qmcmd"), "format", std::string(1, letter), "--class", "2", "--udf", "2.01", "--label",
                       "Letters"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << s.daemon->Output();
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(s.mnt + path).parent_path());
    orv::test::WriteFileBytes(s.mnt + path, bytes);
  }
  const int root = ::open(s.mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  EXPECT_EQ(::fsync(root), 0);
  ::close(root);
}

// The press of the button as a user types it; refused while the daemon holds the door.
orv::test::CommandResult PressEject(char letter) { return RunCommand({Bin("vdrive"), "eject", std::string(1, letter)}); }

std::string HeldForTheControlCentre(char letter) {
  return std::string("drive ") + letter + ": the door is held for the control centre";
}

TEST(QmctrlEjectFuseTest, AnEjectLongAfterTheWriteOffersToFinalizeTheCdr) {
  REQUIRE_FUSE();
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const struct {
    const char* name;
    char letter;
    bool finalize;
  } cases[] = {{"finalized, then ejected", 'Q', true}, {"ejected open", 'R', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> files = {{"/notes.txt", RandomBytes(1500, 71)},
                                                      {"/photos/one.jpg", RandomBytes(90000, 72)},
                                                      {"/photos/2026/two.jpg", RandomBytes(40000, 73)}};
    TServedCdr served;
    ASSERT_NO_FATAL_FAILURE(ServeWrittenCdr(c.letter, files, served));
    const std::string &dir = served.dir, &mnt = served.mnt;
    Daemon& d = *served.daemon;

    TChild qmctrl({Bin("qmctrl")}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
    ASSERT_TRUE(qmctrl.WaitFor(std::string("serves drive ") + c.letter + ":", 30s)) << qmctrl.Said();
    ASSERT_TRUE(d.WaitFor(HeldForTheControlCentre(c.letter))) << d.Log();

    // The press: refused at the drive, asked in the control centre.
    const auto pressed = PressEject(c.letter);
    EXPECT_NE(pressed.exitCode, 0) << pressed.out << pressed.err;
    EXPECT_NE(pressed.err.find("passed the press to its control centre"), std::string::npos) << pressed.err;
    auto drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
    ASSERT_TRUE(drive);
    EXPECT_FALSE(drive->TrayOpen());
    const std::string box = display.WaitForWindow(qmctrl.Pid(), "Eject Disc - Quillmark", 30s);
    ASSERT_FALSE(box.empty()) << "the finalize question did not show\n" << qmctrl.Said() << d.Log();
    ASSERT_TRUE(qmctrl.WaitFor("asking whether to finalize the disc first", 10s)) << qmctrl.Said();
    if (c.finalize) {
      // "No" is the default and has the focus: a user moves to "Yes" and presses it (again while
      // the question shows on: a window just mapped may not take keys yet).
      const size_t asked = qmctrl.Said().size();
      bool answered = false;
      for (int i = 0; i < 10 && !answered; ++i) {
        display.Xdotool({"windowfocus", "--sync", box});
        display.Xdotool({"key", "--clearmodifiers", "shift+Tab", "space"});
        answered = qmctrl.WaitFor("finalized before the eject", 3s, asked).has_value();
      }
      ASSERT_TRUE(answered) << qmctrl.Said();
      ASSERT_TRUE(qmctrl.WaitFor("finalize done", 120s)) << qmctrl.Said() << d.Log();
      // The box that tells the end, closed by its user; then the disc leaves.
      const std::string told = display.WaitForWindow(qmctrl.Pid(), "Quillmark", 30s);
      ASSERT_FALSE(told.empty()) << "the end was not told\n" << qmctrl.Said() << display.Windows(qmctrl.Pid()) << d.Log();
      ASSERT_TRUE(display.Answer(qmctrl.Pid(), told, "Return", 30s)) << display.Windows(qmctrl.Pid());
    } else {
      ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Escape", 30s)) << display.Windows(qmctrl.Pid());
      ASSERT_TRUE(qmctrl.WaitFor("ejected without finalizing", 30s)) << qmctrl.Said();
    }
    EXPECT_TRUE(orv::test::RunEventsUntil([&] { return drive->TrayOpen(); }, 60s))
        << "the tray stayed shut\n" << qmctrl.Said() << d.Log();

    auto second = RunCommand({Bin("qmctrl"), "/exit"}, 30);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();

    drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
    ASSERT_TRUE(drive);
    drive->LoadTray();
    // Finalized: the session is closed; ejected open, it still takes files.
    const auto sessions = drive->Sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.front().closed, c.finalize);
    if (!c.finalize) {
      // The open disc, served again, holds every file; finalized now, outside readers read it.
      drive.reset();
      Daemon again(c.letter, mnt);
      ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
      for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;
      r = RunCommand({Bin("qmcmd"), "finalize", std::string(1, c.letter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << again.Log();
      r = RunCommand({FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(again.WaitExit(), 0) << again.Log();
      drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
      ASSERT_TRUE(drive);
    }
    const std::string img = dir + "/disc.img";
    ExportWrittenDisc(*drive, img);
    if (!FindTool("udfinfo").empty()) {
      UdfinfoResult u = UdfinfoOf(img);
      EXPECT_EQ(u.exitCode, 0) << u.warnings;
      EXPECT_EQ(u.values["label"], "Letters");
      EXPECT_EQ(u.values["numfiles"], "3");
    } else if (orv::test::UnderCI()) {
      ADD_FAILURE() << "udfinfo is missing";
    }
    ExpectKernelReads(img, files);
  }
}

// A program holds the disc in (CDROM_LOCKDOOR on the mount's root, as a player does) when the
// user presses the button and answers the question with No: the eject the answer asks for is
// refused by the drive, and qmctrl says so in a box instead of leaving the user waiting. Once the
// program lets go of the disc, `qmcmd eject` ejects it.
TEST(QmctrlEjectFuseTest, AnEjectThatTheDriveRefusesIsTold) {
  REQUIRE_FUSE();
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::map<std::string, std::string> files = {{"/kept.txt", RandomBytes(3000, 75)}};
  TServedCdr served;
  ASSERT_NO_FATAL_FAILURE(ServeWrittenCdr('S', files, served));
  Daemon& d = *served.daemon;
  TChild qmctrl({Bin("qmctrl")}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive S:", 30s)) << qmctrl.Said();
  ASSERT_TRUE(d.WaitFor(HeldForTheControlCentre('S'))) << d.Log();
  const size_t held = d.Output().size();
  const int root = ::open(served.mnt.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  ASSERT_EQ(::ioctl(root, CDROM_LOCKDOOR, 1), 0) << std::strerror(errno);

  EXPECT_NE(PressEject('S').exitCode, 0);
  const std::string question = display.WaitForWindow(qmctrl.Pid(), "Eject Disc - Quillmark", 30s);
  ASSERT_FALSE(question.empty()) << qmctrl.Said() << d.Log();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), question, "Escape", 30s)) << display.Windows(qmctrl.Pid());
  ASSERT_TRUE(qmctrl.WaitFor("drive S: not ejected: the drive refuses", 30s)) << qmctrl.Said() << d.Log();
  const std::string told = display.WaitForWindow(qmctrl.Pid(), "Quillmark", 30s);
  ASSERT_FALSE(told.empty()) << "the refusal was not told\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), told, "Return", 30s)) << display.Windows(qmctrl.Pid());
  auto drive = vdrive::DriveSet::Open()->FindDrive("S");
  ASSERT_TRUE(drive);
  EXPECT_FALSE(drive->TrayOpen());
  EXPECT_EQ(orv::test::ReadFileBytes(served.mnt + "/kept.txt"), files.at("/kept.txt"));
  // The disc stayed: the door is held for the control centre again.
  ASSERT_TRUE(d.WaitFor(HeldForTheControlCentre('S'), 30, held)) << d.Log();

  // Let go of by the program: the eject without a question takes the disc out.
  EXPECT_EQ(::ioctl(root, CDROM_LOCKDOOR, 0), 0) << std::strerror(errno);
  ::close(root);
  auto r = RunCommand({Bin("qmcmd"), "eject", "S"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_TRUE(drive->TrayOpen());

  EXPECT_EQ(RunCommand({Bin("qmctrl"), "/exit"}, 30).exitCode, 0);
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
  r = RunCommand({FindTool("fusermount3"), "-u", served.mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
}

// The door is held only while a control centre listens: without one the press ejects at once,
// and a control centre killed while it holds the door (its question open) lets it go, as one
// that ends does; one started again in between holds it again.
TEST(QmctrlEjectFuseTest, WithoutAListeningControlCentreTheEjectIsTheUsers) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const struct {
    const char* name;
    char letter;
    bool controlCentre;
  } cases[] = {{"no control centre", 'Q', false}, {"the control centre killed", 'R', true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServedCdr served;
    ASSERT_NO_FATAL_FAILURE(ServeWrittenCdr(c.letter, {{"/notes.txt", RandomBytes(1500, 74)}}, served));
    const std::string& mnt = served.mnt;
    Daemon& d = *served.daemon;
    if (c.controlCentre) {
      // Off screen: its question shows where nobody answers it.
      TChild qmctrl({Bin("qmctrl")});
      ASSERT_TRUE(qmctrl.WaitFor(std::string("serves drive ") + c.letter + ":", 30s)) << qmctrl.Said();
      ASSERT_TRUE(d.WaitFor(HeldForTheControlCentre(c.letter))) << d.Log();
      const auto pressed = PressEject(c.letter);
      EXPECT_NE(pressed.exitCode, 0) << pressed.out << pressed.err;
      ASSERT_TRUE(qmctrl.WaitFor("asking whether to finalize the disc first", 30s)) << qmctrl.Said() << d.Log();
      size_t said = d.Output().size();
      ASSERT_EQ(::kill(qmctrl.Pid(), SIGKILL), 0);
      ASSERT_TRUE(d.WaitFor("the door is the user's again", 30, said)) << d.Log();
      // Started again, the control centre holds the door again; ended, it lets it go.
      said = d.Output().size();
      TChild again({Bin("qmctrl")});
      ASSERT_TRUE(again.WaitFor(std::string("serves drive ") + c.letter + ":", 30s)) << again.Said();
      ASSERT_TRUE(d.WaitFor(HeldForTheControlCentre(c.letter), 30, said)) << d.Log();
      said = d.Output().size();
      EXPECT_EQ(RunCommand({Bin("qmctrl"), "/exit"}, 30).exitCode, 0);
      EXPECT_EQ(again.WaitExit(30s), 0) << again.Said();
      ASSERT_TRUE(d.WaitFor("the door is the user's again", 30, said)) << d.Log();
    }
    const auto pressed = PressEject(c.letter);
    EXPECT_EQ(pressed.exitCode, 0) << pressed.out << pressed.err << d.Log();
    auto drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
    ASSERT_TRUE(drive);
    EXPECT_TRUE(drive->TrayOpen());
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
}

}  // namespace
}  // namespace orv::driver::test
