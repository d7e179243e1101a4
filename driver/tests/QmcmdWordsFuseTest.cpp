// What qmcmd tells a user through a started orvqm on virtual drives: the integrity a probe reads
// as udfinfo reads it, and a finalized write-once disc, which is served again with its files and
// whose format is refused with its reason; the discs read back by udfinfo and the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "ServedDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;

// The "integrity: " line of `qmcmd probe`.
std::string ProbedIntegrity(char letter) {
  const auto r = RunQmcmd({"probe", std::string(1, letter)});
  const size_t at = r.out.find("integrity: ");
  if (r.exitCode != 0 || at == std::string::npos) return "probe failed: " + r.out + r.err;
  return r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
}

// `qmcmd probe` says what the disc holds, as udfinfo reads it: a write-once volume of mkudffs
// (whose integrity descriptor stays open for good; its newest allocation table is its
// integrity) is closed, fresh and after the daemon wrote to it; a rewritable one is closed
// after its unmount.
TEST(QmcmdWordsFuseTest, ProbeTellsTheIntegrityTheDiscHolds) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const struct {
    const char* mkudffsType;
    const char* kind;
    bool writeOnce;
  } rows[] = {{"cdr", "cd-r", true}, {"dvdr", "dvd-r", true}, {"dvdram", "dvd-ram", false}};
  char letter = 'P';
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const std::string dir = orv::test::MakeTempDir(), mnt = dir + "/mnt";
    auto drive = DriveWithImage(Mkudffs(dir, row.mkudffsType, 30000), row.kind, letter);
    const auto exported = [&] {
      const std::string image = dir + "/probed.img";
      if (row.writeOnce) ExportWrittenDisc(*drive, image);
      else ExportMedium(*drive, image);
      return UdfinfoOf(image).values["integrity"];
    };
    EXPECT_EQ(ProbedIntegrity(letter), "closed");
    EXPECT_EQ(exported(), "closed");
    fs::create_directories(mnt);
    Daemon d(letter, mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
    orv::test::WriteFileBytes(mnt + "/written.bin", RandomBytes(50000, 3));
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
    EXPECT_EQ(ProbedIntegrity(letter), "closed");
    EXPECT_EQ(exported(), "closed");
    ++letter;
  }
}

// A write-once disc that a finalize closed whole (no room was left for another session) is
// served again by a daemon started afresh, with every file, for reading; a `qmcmd format` of it
// is refused and says the disc is finalized, and the files stay there through the same mount.
// udfinfo reads the disc, and the kernel (one row) every file.
TEST(QmcmdWordsFuseTest, AFinalizedWriteOnceDiscIsServedAgainAndItsFormatIsRefusedWithItsReason) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'K';
  for (const char* kind : {"cd-r", "dvd-r"}) {
    SCOPED_TRACE(kind);
    const std::string dir = orv::test::MakeTempDir(), mnt = dir + "/mnt", l(1, letter);
    // Small enough that the finalize leaves no room for another session.
    auto drive = BlankDrive(kind, letter, 25000);
    fs::create_directories(mnt);
    const std::map<std::string, std::string> files = {{"/kept.txt", "kept\n"},
                                                      {"/folder/data.bin", RandomBytes(200000, 4)}};
    {
      Daemon d(letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
      auto r = RunQmcmd({"format", l, "--class", "2", "--udf", "2.01"});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      fs::create_directories(mnt + "/folder");
      for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(mnt + path, bytes);
      r = RunQmcmd({"finalize", l});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.OutputAfter(1);
      ASSERT_EQ(drive->GetDiscInformation().state, vdrive::DiscState::Complete);
      EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
    }
    {
      Daemon again(letter, mnt);
      ASSERT_TRUE(again.WaitFor("control socket")) << again.Output();
      for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      auto r = RunQmcmd({"format", l, "--class", "2", "--udf", "2.01"});
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("the disc is finalized"), std::string::npos) << r.err;
      for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      errno = 0;
      EXPECT_EQ(::open((mnt + "/late.txt").c_str(), O_CREAT | O_WRONLY, 0644), -1);
      EXPECT_EQ(errno, EROFS);
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
    }
    const std::string image = dir + "/finalized.img";
    ExportWrittenDisc(*drive, image);
    const UdfinfoResult info = UdfinfoOf(image);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values.count("numfiles") ? info.values.at("numfiles") : "", "2");
    if (letter == 'K') ExpectKernelReads(image, files);
    ++letter;
  }
}

// A write-once disc whose open session holds a volume with files: a format, through the daemon
// and without one, is refused and says the session holds a volume with its files (not that the
// medium cannot take the class), and every file stays.
TEST(QmcmdWordsFuseTest, AFormatOfAWriteOnceVolumeHoldingFilesSaysItHoldsFiles) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const char letter = 'K';
  const std::string dir = orv::test::MakeTempDir(), mnt = dir + "/mnt", l(1, letter);
  auto drive = BlankDrive("cd-r", letter, 60000);
  fs::create_directories(mnt);
  const std::string data = RandomBytes(100000, 5);
  {
    Daemon d(letter, mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Output();
    auto r = RunQmcmd({"format", l, "--class", "2", "--udf", "2.01"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    orv::test::WriteFileBytes(mnt + "/kept.bin", data);
    {
      const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::fsync(fd), 0);   // the volume committed: the session holds it on the disc
      ::close(fd);
    }
    r = RunQmcmd({"format", l, "--class", "2", "--udf", "2.01"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("holds a volume with its files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot take that volume class"), std::string::npos) << r.err;
    EXPECT_TRUE(orv::test::ReadFileBytes(mnt + "/kept.bin") == data);
    EXPECT_EQ(Unmount(d, mnt), 0) << d.Output();
  }
  drive.reset();
  auto r = RunQmcmd({"format", l, "--class", "2", "--udf", "2.01"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("holds a volume with its files"), std::string::npos) << r.err;
  Daemon again(letter, mnt);
  ASSERT_TRUE(again.WaitFor("control socket")) << again.Output();
  EXPECT_TRUE(orv::test::ReadFileBytes(mnt + "/kept.bin") == data);
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Output();
}

}  // namespace
}  // namespace orv::driver::test
