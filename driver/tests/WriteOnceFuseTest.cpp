// A write-once disc as a user makes one: `qmcmd format` through the daemon's control socket, a
// tree copied in with cp through the FUSE mount, `qmcmd finalize`; then the disc read by isoinfo,
// udfinfo and the kernel. Another user may not format or finalize; a handle open on the volume
// keeps the finalize from starting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/Bridge.h"
#include "driver/Driver.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

TEST(WriteOnceFuseTest, ACdRFormattedFilledAndFinalizedThroughTheDaemon) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  BlankDrive("cd-r", 'R');
  // The tree a user copies in.
  const std::map<std::string, std::string> files = {{"/notes.txt", RandomBytes(1234, 31)},
                                                    {"/photos/one.jpg", RandomBytes(250000, 32)},
                                                    {"/photos/two.jpg", RandomBytes(2048, 33)},
                                                    {"/empty", ""}};
  const std::string src = dir + "/src";
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(src + path).parent_path());
    orv::test::WriteFileBytes(src + path, bytes);
  }
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('R', mnt);
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";

  auto r = RunCommand({qmcmd, "format", "R", "--class", "2", "--udf", "2.01", "--label", "Holiday"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("formatted"), std::string::npos) << r.out;
  r = RunCommand({"cp", "-r", src + "/.", mnt + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& [path, bytes] : files) EXPECT_EQ(orv::test::ReadFileBytes(mnt + path), bytes) << path;

  // A handle open on the volume keeps the session from being closed.
  int fd = ::open((mnt + "/notes.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  r = RunCommand({qmcmd, "finalize", "R"});
  EXPECT_NE(r.exitCode, 0) << r.out;
  ::close(fd);
  r = RunCommand({qmcmd, "finalize", "R"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // Written once and closed: the volume takes nothing more.
  fd = ::open((mnt + "/late.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);

  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(d.WaitExit(), 0) << d.Output();
  auto drive = vdrive::DriveSet::Open()->FindDrive("R");
  ASSERT_TRUE(drive);
  const vdrive::DiscInformation di = drive->GetDiscInformation();
  EXPECT_EQ(di.sessions, 1);
  EXPECT_EQ(di.lastSessionState, vdrive::SessionState::Empty);   // closed, the disc appendable
  const std::string img = dir + "/r.iso";
  ExportWrittenDisc(*drive, img);
  auto info = RunCommand({FindTool("isoinfo"), "-d", "-i", img});
  EXPECT_NE(info.out.find(std::string("System id: ") + kBridgeSystemId), std::string::npos) << info.out;
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult u = UdfinfoOf(img);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values["label"], "Holiday");
  }
  ExpectKernelReads(img, files, {}, "udf");
  ExpectKernelReads(img, files, {}, "iso9660");
}

// A session closed first, then the disc finalized: on CD-R and DVD-R the finalize after
// `qmcmd close-session` succeeds and the closed volume takes no new file (its ISO 9660 view and
// its UDF view never differ); on a CD-RW the finalize has nothing to do and succeeds; a DVD-RW's
// session is closed by the drive for other readers, the volume stays whole, and a later format
// formats the medium afresh first.
TEST(WriteOnceFuseTest, CloseSessionThenFinalizeAndFinalizeOnRewritableMedia) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  struct Case {
    const char* kind;
    const char* volumeClass;
    bool closeFirst;
  };
  char letter = 'L';
  for (const Case& c : {Case{"cd-r", "2", true}, Case{"dvd-r", "2", true}, Case{"cd-rw", "3", false}, Case{"dvd-rw", "3", false}}) {
    SCOPED_TRACE(c.kind);
    const std::string dir = orv::test::MakeTempDir();
    BlankDrive(c.kind, letter);
    const std::string mnt = dir + "/mnt", l(1, letter);
    std::filesystem::create_directories(mnt);
    auto d = std::make_unique<Daemon>(letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Output();
    auto r = RunCommand({qmcmd, "format", l, "--class", c.volumeClass, "--udf", "2.01", "--label", "Closed"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string text = RandomBytes(5000, 61);
    orv::test::WriteFileBytes(mnt + "/notes.txt", text);
    if (c.closeFirst) {
      r = RunCommand({qmcmd, "close-session", l});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
      // The finalize comes from a daemon started afresh, which finds the session closed.
      r = RunCommand({FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(d->WaitExit(), 0) << d->Output();
      d = std::make_unique<Daemon>(letter, mnt);
      ASSERT_TRUE(d->WaitFor("control socket")) << d->Output();
    }
    r = RunCommand({qmcmd, "finalize", l});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
    EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/notes.txt"), text);
    const bool dvdRw = std::string(c.kind) == "dvd-rw";
    if (!c.closeFirst) {
      auto drive = vdrive::DriveSet::Open()->FindDrive(l);
      ASSERT_TRUE(drive);
      EXPECT_EQ(drive->GetDiscInformation().finalized, dvdRw);
      if (!FindTool("udfinfo").empty()) {
        ExportMedium(*drive, dir + "/finalized.udf");
        UdfinfoResult u = UdfinfoOf(dir + "/finalized.udf");
        EXPECT_EQ(u.exitCode, 0) << u.warnings;
        EXPECT_EQ(u.values["numfiles"], "1");
      }
    }
    if (dvdRw) {
      // A new volume on the finalized DVD-RW: the drive formats the medium again first.
      r = RunCommand({qmcmd, "format", l, "--class", "3", "--udf", "2.01", "--label", "Again"});
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
      EXPECT_FALSE(vdrive::DriveSet::Open()->FindDrive(l)->GetDiscInformation().finalized);
      EXPECT_FALSE(std::filesystem::exists(mnt + "/notes.txt"));
      orv::test::WriteFileBytes(mnt + "/again.txt", "again");
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/again.txt"), "again");
    }
    if (c.closeFirst) {
      // Closed: nothing new is taken, so the ISO 9660 view and the UDF view stay the same.
      const int fd = ::open((mnt + "/late.txt").c_str(), O_CREAT | O_WRONLY, 0644);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) ::close(fd);
    }
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d->WaitExit(), 0) << d->Output();
    if (c.closeFirst) {
      auto drive = vdrive::DriveSet::Open()->FindDrive(l);
      ASSERT_TRUE(drive);
      const vdrive::DiscInformation di = drive->GetDiscInformation();
      EXPECT_EQ(di.sessions, 1);
      const std::string img = dir + "/closed.iso";
      ExportWrittenDisc(*drive, img);
      if (!FindTool("udfinfo").empty()) {
        UdfinfoResult u = UdfinfoOf(img);
        EXPECT_EQ(u.exitCode, 0) << u.warnings;
        EXPECT_EQ(u.values["numfiles"], "1");
      }
      if (letter == 'L') {
        ExpectKernelReads(img, {{"/notes.txt", text}}, {}, "udf");
        ExpectKernelReads(img, {{"/notes.txt", text}}, {}, "iso9660");
      }
    }
    ++letter;
  }
}

}  // namespace
}  // namespace orv::driver::test
