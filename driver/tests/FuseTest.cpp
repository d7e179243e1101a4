// The orvqm daemon mounted through FUSE (root only; the `fuse` label): what a user meets.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "platform/vdrive/PlainImage.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

TEST(FuseTest, GenisoimageVolumeDiffsCleanAndSigtermDismounts) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/g.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DriveWithImage(dir + "/g.iso", "dvd-rom", 'G');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('G', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Output();
  r = RunCommand({FindTool("diff"), "-r", src, mnt});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  struct stat a{}, b{};
  ASSERT_EQ(stat((src + "/a2049.bin").c_str(), &a), 0);
  ASSERT_EQ(stat((mnt + "/a2049.bin").c_str(), &b), 0);
  EXPECT_EQ(a.st_size, b.st_size);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(b.st_nlink, 1u);
  ASSERT_EQ(stat((mnt + "/sub").c_str(), &b), 0);
  EXPECT_EQ(b.st_nlink, 3u);
  // Names differing only in case reach the same file; a missing middle folder is ENOENT.
  ASSERT_EQ(stat((mnt + "/SUB/README.TXT").c_str(), &b), 0);
  EXPECT_EQ(b.st_size, 5000);
  EXPECT_NE(stat((mnt + "/nowhere/readme.txt").c_str(), &b), 0);
  EXPECT_EQ(errno, ENOENT);
  struct statvfs v{};
  ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
  EXPECT_EQ(v.f_frsize, 2048u);
  EXPECT_TRUE(v.f_flag & ST_RDONLY);
  // df shows udfinfo's counts of the image.
  if (!FindTool("udfinfo").empty()) {
    r = RunCommand({FindTool("udfinfo"), dir + "/g.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto value = [&](const std::string& key) {
      const size_t at = r.out.find("\n" + key + "=");
      return at == std::string::npos ? ~0ull : std::stoull(r.out.substr(at + key.size() + 2));
    };
    EXPECT_EQ(v.f_blocks, value("blocks"));
    EXPECT_EQ(v.f_bfree, value("freeblocks"));
    EXPECT_EQ(v.f_bavail, value("freeblocks"));
  }
  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Output();
  EXPECT_FALSE(Mounted(mnt));
}

TEST(FuseTest, TheDaemonHoldsItsDriveAndFusermountEndsIt) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string src = MakeSourceTree(dir, 64);
  auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", dir + "/a.iso", src});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto drive = DriveWithImage(dir + "/a.iso", "cd-rw", 'H');
  const std::string mnt = dir + "/mnt", mnt2 = dir + "/mnt2";
  std::filesystem::create_directories(mnt);
  std::filesystem::create_directories(mnt2);
  Daemon d('H', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Output();
  EXPECT_EQ(RunCommand({FindTool("diff"), "-r", src, mnt}).exitCode, 0);
  // One program per drive: a second daemon for the same drive is refused, and so is writing by
  // another program (the tray stays the user's: see the next test).
  Daemon second('H', mnt2);
  EXPECT_TRUE(second.WaitFor("in use")) << second.Output();
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_THROW(drive->Erase(true), vdrive::DriveInUse);
  r = RunCommand({FindTool("fusermount3"), "-u", mnt});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(d.WaitExit(), 0) << d.Output();
  EXPECT_FALSE(Mounted(mnt));
}


// A user ejects the disc while it is mounted and inserts another, as with the drive's own eject
// button: the daemon notices, the next access finds no medium, then verifies and serves the new
// medium's contents; a file open on the old medium fails rather than read the new one.
TEST(FuseTest, EjectAndAnotherMediumWhileMountedServeTheNewContents) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("genisoimage");
  const std::string dir = orv::test::MakeTempDir();
  const std::string srcA = MakeSourceTree(dir + "/a", 64);
  const std::string srcB = dir + "/b";
  std::filesystem::create_directories(srcB + "/sub");
  orv::test::WriteFileBytes(srcB + "/only-in-b.txt", "second medium\n");
  orv::test::WriteFileBytes(srcB + "/sub/readme.txt", std::string(3000, 'b'));
  for (const auto& [src, iso] : {std::pair{srcA, dir + "/a.iso"}, std::pair{srcB, dir + "/b.iso"}}) {
    auto r = RunCommand({FindTool("genisoimage"), "-quiet", "-udf", "-J", "-o", iso, src});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  auto drive = DriveWithImage(dir + "/a.iso", "dvd-rom", 'J');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  Daemon d('J', mnt);
  ASSERT_TRUE(d.WaitFor("mounted on")) << d.Output();
  EXPECT_EQ(RunCommand({FindTool("diff"), "-r", srcA, mnt}).exitCode, 0);
  const int old = ::open((mnt + "/a2049.bin").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  char buf[64];
  ASSERT_EQ(::read(old, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";

  auto r = RunCommand({vdrive, "eject", "J"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("no medium in the drive")) << d.Output();
  struct stat st{};
  EXPECT_NE(stat((mnt + "/sub/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOMEDIUM);

  r = RunCommand({vdrive, "load", "J", dir + "/b.iso", "--as", "dvd+rw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(d.WaitFor("verified on the next access")) << d.Output();
  r = RunCommand({FindTool("diff"), "-r", srcB, mnt});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(stat((mnt + "/sub/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3000);
  EXPECT_NE(stat((mnt + "/a2049.bin").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  // The handle of the first medium does not read the second.
  EXPECT_LT(::pread(old, buf, sizeof buf, 0), 0);
  ::close(old);

  kill(d.Pid(), SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0) << d.Output();
  EXPECT_FALSE(Mounted(mnt));
}

}  // namespace
}  // namespace orv::driver::test
