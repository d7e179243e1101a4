// A CD-R whose last allocation table no longer reads, met by the control centre on a display of
// its own: the daemon refuses the volume and offers its repair. The user is asked once for the
// disc, however often it is accessed meanwhile; "Yes" repairs it through the daemon, the result is
// shown and no further question comes. The same kind of disc in a drive handed to the running
// daemon (`orvqm --mount`) brings its question too, although the control centre lists that drive
// only after the offer came.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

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

constexpr char kAsked[] = "the medium contains errors; asking whether to repair it";

// A CD-R in drive `letter` written in two commits (kept.bin, then late.bin) whose last allocation
// table does not read (a read fault of the drive on its block): a mount finds no table.
void DamagedCdr(char letter, const std::string& kept) {
  auto set = vdrive::DriveSet::Open();
  auto drive = set->FindDrive(std::string(1, letter));
  if (!drive) drive = set->AddDrive(std::string(1, letter), vdrive::DriveType::Recorder);
  const uint32_t lastTable = WriteOnceVolumeOfTwoCommits(drive, letter, kept);
  ASSERT_NE(lastTable, 0u);
  drive.reset();
  const auto r = RunCommand({Bin("vdrive"), "fault", std::string(1, letter), "read-error", std::to_string(lastTable)});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A user's look at the mount (a file manager opening it): the access that mounts the volume again.
void Look(const std::string& mnt) { RunCommand({FindTool("ls"), mnt}); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(QmctrlRepairFuseTest, ADamagedCdrIsOfferedForRepairOnceAlsoInADriveHandedToTheDaemon) {
  REQUIRE_FUSE();
  TVirtualDisplay display;
  ORV_REQUIRE_DISPLAY(display);
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  const std::string kept = RandomBytes(70000, 41);
  ASSERT_NO_FATAL_FAILURE(DamagedCdr('X', kept));
  const std::string mnt = dir + "/x";
  std::filesystem::create_directories(mnt);
  Daemon d('X', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
  ASSERT_TRUE(d.WaitFor("drive X: the volume is damaged")) << d.Log();
  TChild qmctrl({Bin("qmctrl")}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}});
  ASSERT_TRUE(qmctrl.WaitFor("serves drive X:", 30s)) << qmctrl.Said();
  const std::string caption = "VivuRuri - Quillmark";

  // The first access after the control centre came asks; those while the question shows (a file
  // manager looking again and again) ask nothing more.
  Look(mnt);
  ASSERT_TRUE(qmctrl.WaitFor(std::string("drive X: ") + kAsked, 30s)) << qmctrl.Said() << d.Log();
  std::string box = display.WaitForWindow(qmctrl.Pid(), caption, 30s);
  ASSERT_FALSE(box.empty()) << "the repair question did not show\n" << qmctrl.Said();
  for (int i = 0; i < 3; ++i) Look(mnt);
  // "Yes" (the default button): repaired through the daemon, the result shown and closed.
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());
  ASSERT_TRUE(qmctrl.WaitFor("drive X: repair ended; virtual allocation table: Repaired", 120s))
      << qmctrl.Said() << d.Log();
  box = display.WaitForWindow(qmctrl.Pid(), caption, 30s);
  ASSERT_FALSE(box.empty()) << "the repair's result did not show\n" << qmctrl.Said();
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Return", 30s)) << display.Windows(qmctrl.Pid());
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.bin"), kept) << d.Log();
  // No question for the repaired disc: none was left waiting, and the accesses now ask nothing.
  const size_t afterRepair = qmctrl.Said().size();
  Look(mnt);
  EXPECT_FALSE(qmctrl.WaitFor(kAsked, 3s, afterRepair)) << qmctrl.Said();
  EXPECT_EQ(Count(qmctrl.Said(), kAsked), 1u) << qmctrl.Said();
  EXPECT_EQ(display.Windows(qmctrl.Pid()).find(caption), std::string::npos) << display.Windows(qmctrl.Pid());

  // The same kind of disc in drive Y, handed to the running daemon: its mount offers the repair
  // before the control centre sees the drive in the mount table; the question comes all the same.
  ASSERT_NO_FATAL_FAILURE(DamagedCdr('Y', kept));
  const std::string mntY = dir + "/y";
  std::filesystem::create_directories(mntY);
  d.AlsoServes(mntY);
  auto r = RunCommand({Bin("orvqm"), "--mount", "Y=" + mntY}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err << d.Log();
  ASSERT_TRUE(d.WaitFor("drive Y: the volume is damaged")) << d.Log();
  ASSERT_TRUE(qmctrl.WaitFor(std::string("drive Y: ") + kAsked, 30s)) << qmctrl.Said() << d.Log();
  box = display.WaitForWindow(qmctrl.Pid(), caption, 30s);
  ASSERT_FALSE(box.empty()) << "the repair question did not show\n" << qmctrl.Said();
  // "No": the disc stays as it is, and is not asked for again while it stays in the drive.
  ASSERT_TRUE(display.Answer(qmctrl.Pid(), box, "Escape", 30s)) << display.Windows(qmctrl.Pid());
  ASSERT_TRUE(qmctrl.WaitFor("drive Y: the medium is not repaired", 30s)) << qmctrl.Said();
  const size_t declined = qmctrl.Said().size();
  Look(mntY);
  EXPECT_FALSE(qmctrl.WaitFor(kAsked, 3s, declined)) << qmctrl.Said();

  EXPECT_EQ(RunCommand({Bin("qmctrl"), "/exit"}, 30).exitCode, 0);
  EXPECT_EQ(qmctrl.WaitExit(30s), 0) << qmctrl.Said();
  for (const std::string& m : {mntY, mnt}) {
    r = RunCommand({FindTool("fusermount3"), "-u", m});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  for (const char* letter : {"X", "Y"}) RunCommand({Bin("vdrive"), "fault", letter, "clear"});
}

}  // namespace
}  // namespace orv::driver::test
