// The file manager's "Finalize" as a user meets it: qmctrl runs on a display of its own beside the
// orvqm daemon serving a CD-R with files on it; `qmshex finalize` on the mount hands the request
// to qmctrl, whose question is answered with a key on the real message box. "No" leaves the disc
// open (a file is still written after it); "Yes" finalizes it through the daemon, and isoinfo and
// udfinfo read the files from the closed disc.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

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

// The press of the drive's eject button as a user types it.
orv::test::CommandResult PressEject(char letter) { return RunCommand({Bin("vdrive"), "eject", std::string(1, letter)}); }

// The file manager's menu command, as Dolphin and Nautilus run it (off screen: it shows nothing
// when the request is passed on).
orv::test::CommandResult Qmshex(const std::string& verb, const std::string& path) {
  return RunCommand({FindTool("env"), "QT_QPA_PLATFORM=offscreen", Bin("qmshex"), verb, path}, 60);
}

TEST(QmctrlFinalizeFuseTest, QmshexFinalizeIsAskedOnTheDisplayAndAnsweredWithAKey) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("isoinfo");
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  BlankDrive("cd-r", 'Q');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('Q', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  auto r = RunCommand({Bin("qmcmd"), "format", "Q", "--class", "2", "--udf", "2.01", "--label", "Letters"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, std::string> files = {{"/notes.txt", RandomBytes(1500, 41)},
                                              {"/photos/one.jpg", RandomBytes(90000, 42)}};
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(mnt + path).parent_path());
    orv::test::WriteFileBytes(mnt + path, bytes);
  }

  TChild qmctrl({Bin("qmctrl")}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive Q:", 30s)) << qmctrl.Said();
  const std::string product = "Quillmark";

  // Answered "No" (Escape on the box): nothing is finalized, the disc still takes files.
  size_t said = qmctrl.Said().size();
  r = Qmshex("finalize", mnt + "/photos");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("passed to the control centre"), std::string::npos) << r.out;
  std::string box = display.WaitForWindow(qmctrl.Pid(), product, 30s);
  ASSERT_FALSE(box.empty()) << "the question did not show\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Escape", 30s)) << display.Windows(qmctrl.Pid());
  ASSERT_TRUE(qmctrl.WaitFor("finalize not wanted", 30s, said)) << qmctrl.Said();
  EXPECT_EQ(qmctrl.Said().find("finalize done", said), std::string::npos) << qmctrl.Said();
  files["/after-no.txt"] = RandomBytes(700, 43);
  orv::test::WriteFileBytes(mnt + "/after-no.txt", files["/after-no.txt"]);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/after-no.txt"), files["/after-no.txt"]);

  // Answered "Yes" (Return: the default button): finalized through the daemon, then told.
  said = qmctrl.Said().size();
  r = Qmshex("finalize", mnt);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  box = display.WaitForWindow(qmctrl.Pid(), product, 30s);
  ASSERT_FALSE(box.empty()) << "the question did not show\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());
  ASSERT_TRUE(qmctrl.WaitFor("finalize done", 120s, said)) << qmctrl.Said() << d.Log();
  // The box that tells the end, closed by its user; the directory reading's and the finalize's
  // progress windows are gone.
  box = display.WaitForWindow(qmctrl.Pid(), product, 30s);
  ASSERT_FALSE(box.empty()) << "the end was not told\n" << qmctrl.Said();
  EXPECT_EQ(display.Windows(qmctrl.Pid()), product + "\n");
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());
  // Closed: the volume takes nothing more.
  const int fd = ::open((mnt + "/late.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);

  auto second = RunCommand({Bin("qmctrl"), "/exit"}, 30);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said() << "\nwindows:\n" << display.Windows(qmctrl.Pid());
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();

  auto drive = vdrive::DriveSet::Open()->FindDrive("Q");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/q.iso";
  ExportWrittenDisc(*drive, img);
  auto list = RunCommand({FindTool("isoinfo"), "-l", "-J", "-i", img});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  for (const auto& [path, bytes] : files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_NE(list.out.find(name), std::string::npos) << path << "\n" << list.out;
  }
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult u = UdfinfoOf(img);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values["label"], "Letters");
    EXPECT_EQ(u.values["numfiles"], "3");
  } else if (orv::test::UnderCI()) {
    ADD_FAILURE() << "udfinfo is missing";
  }
  ExpectKernelReads(img, files, {}, "iso9660");
}

// The file manager's "Finalize" of a CD-R of 1,500 folders through the started qmctrl on a
// display: the daemon reads every folder first, far faster than one message at a time reaches a
// window; the control centre keeps up all the same. The reading window shows the totals when it
// closes, the finalize's progress window shows, the end is told, and the first press of the
// eject button after it opens the tray.
TEST(QmctrlFinalizeFuseTest, ALargeTreeIsFinalizedWithItsWindowsAndTheEjectAnsweredAtOnce) {
  REQUIRE_FUSE();
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  constexpr unsigned kFolders = 1500, kFiles = 300;
  const std::string dir = orv::test::MakeTempDir();
  FolderTreeCdr('W', kFolders, kFiles, "Large");
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('W', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  TChild qmctrl({Bin("qmctrl")}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive W:", 30s)) << qmctrl.Said();
  const std::string product = "Quillmark";

  auto r = Qmshex("finalize", mnt);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string box = display.WaitForWindow(qmctrl.Pid(), product, 30s);
  ASSERT_FALSE(box.empty()) << "the question did not show\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());
  // The reading window, as it closed: the totals (the figures as the window prints them, with
  // the locale's group separators).
  ASSERT_TRUE(qmctrl.WaitFor("drive W: folders read: ", 120s)) << qmctrl.Said() << d.Log();
  ASSERT_TRUE(qmctrl.WaitFor("drive W: finalizing the medium", 120s)) << qmctrl.Said() << d.Log();
  const std::string said = qmctrl.Said();
  const size_t at = said.find("drive W: folders read: ");
  const std::string line = said.substr(at, said.find('\n', at) - at);
  std::string digits;
  for (char c : line.substr(std::strlen("drive W: folders read: ")))
    if (std::isdigit(static_cast<unsigned char>(c)) || c == ' ') digits += c;
  std::istringstream numbers(digits);
  std::string folders, files;
  numbers >> folders >> files;
  EXPECT_EQ(folders, std::to_string(kFolders + 1)) << line;
  EXPECT_EQ(files, std::to_string(kFiles)) << line;
  ASSERT_TRUE(qmctrl.WaitFor("drive W: finalize done", 300s)) << qmctrl.Said() << d.Log();
  box = display.WaitForWindow(qmctrl.Pid(), product, 30s);
  ASSERT_FALSE(box.empty()) << "the end was not told\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());

  // One press: the tray opens, and nothing is told of an eject that did not happen.
  const size_t pressedAt = qmctrl.Said().size();
  PressEject('W');
  auto drive = vdrive::DriveSet::Open()->FindDrive("W");
  ASSERT_TRUE(drive);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return drive->TrayOpen(); }, 30s))
      << "the tray stayed shut\n" << qmctrl.Said() << d.Log();
  EXPECT_EQ(qmctrl.Said().find("not ejected", pressedAt), std::string::npos) << qmctrl.Said();

  EXPECT_EQ(RunCommand({Bin("qmctrl"), "/exit"}, 30).exitCode, 0);
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  drive->LoadTray();
  const auto sessions = drive->Sessions();
  ASSERT_FALSE(sessions.empty());
  EXPECT_TRUE(sessions.front().closed);
}

}  // namespace
}  // namespace orv::driver::test
