// Outside exercisers through a started orvqm on a virtual DVD-RAM: fio writes files with checksums
// and reads them back (again after an unmount and a mount), stress-ng runs its folder, rename and
// name-cache stressors. Each must pass, the daemon must still serve the mount, its unmount must
// answer 0, and udfinfo must read the volume cleanly afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"

namespace orv::driver::test {
namespace {

using orv::test::FindTool;
using orv::test::RunCommand;

// Unmounts (the daemon must answer 0), mounts again and leaves the new daemon serving.
void Remount(Served& s, char letter) {
  ASSERT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  s.daemon = std::make_unique<Daemon>(letter, s.mnt);
  ASSERT_TRUE(s.daemon->WaitFor("mounted on", 60)) << s.daemon->Output();
}

// The last unmount answers 0 and udfinfo reads the volume from block 0 without a warning.
void UnmountAndReadWithUdfinfo(Served& s, const std::string& dir) {
  ASSERT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
  s.daemon.reset();
  const UdfinfoResult info = UdfinfoOf(Export(*s.drive, kMedia[0], dir + "/exercised.img"));
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.warnings, "");
}

class ExerciserFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    ORV_REQUIRE_TOOL("mkudffs");
    ORV_REQUIRE_TOOL("udfinfo");
    ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
    FDir = orv::test::MakeTempDir();
  }
  std::string FDir;
};

TEST_F(ExerciserFuseTest, FioVerifiesWhatItWroteBeforeAndAfterARemount) {
  ORV_REQUIRE_TOOL("fio");
  Served s = Serve(FDir, kMedia[0], 'S');
  // Four writers at once, sequential and random writes in small blocks, each block with its
  // checksum, read back and checked by fio; then only the check, by a daemon started afresh.
  const std::vector<std::string> job = {FindTool("fio"),       "--directory=" + s.mnt, "--size=6m",
                                        "--numjobs=4",         "--bs=4k",              "--ioengine=psync",
                                        "--fallocate=none",    "--verify=crc32c",      "--verify_fatal=1",
                                        "--end_fsync=1",       "--group_reporting",    "--output-format=terse",
                                        "--verify_state_save=0"};
  for (const char* rw : {"write", "randwrite"}) {
    SCOPED_TRACE(rw);
    std::vector<std::string> argv = job;
    argv.push_back(std::string("--name=") + rw);
    argv.push_back(std::string("--rw=") + rw);
    const auto r = RunCommand(argv, 300);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << s.daemon->Output();
    ASSERT_NO_FATAL_FAILURE(Remount(s, 'S'));
    argv.push_back("--verify_only");
    const auto again = RunCommand(argv, 300);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err << s.daemon->Output();
  }
  UnmountAndReadWithUdfinfo(s, FDir);
}

TEST_F(ExerciserFuseTest, StressNgFolderRenameAndNameStressorsEndNoMount) {
  ORV_REQUIRE_TOOL("stress-ng");
  Served s = Serve(FDir, kMedia[0], 'T');
  const std::string work = s.mnt + "/stress-ng";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  const auto r = RunCommand({FindTool("stress-ng"), "--temp-path", work, "--dir", "2", "--dir-ops", "3000", "--dir-dirs", "64",
                             "--rename", "2", "--rename-ops", "30000", "--dentry", "2", "--dentry-ops", "1000", "--dentries",
                             "256", "--timeout", "90s", "--verify", "--metrics-brief"},
                            240);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << s.daemon->Output();
  EXPECT_NE(r.err.find("successful run completed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("fail"), std::string::npos) << r.err;
  // The daemon still serves the mount.
  struct stat st{};
  ASSERT_EQ(::stat(work.c_str(), &st), 0) << s.daemon->Output();
  ASSERT_EQ(FsyncFolder(s.mnt), 0) << s.daemon->Output();
  ASSERT_NO_FATAL_FAILURE(Remount(s, 'T'));
  ASSERT_EQ(::stat(work.c_str(), &st), 0) << s.daemon->Output();
  UnmountAndReadWithUdfinfo(s, FDir);
}

}  // namespace
}  // namespace orv::driver::test
