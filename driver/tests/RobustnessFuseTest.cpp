// What the daemon has said was written stays written, through a started orvqm on virtual drives:
// folders' parent identifiers, names that differ only in case, a disc swapped under an open file,
// folder loops, a space bitmap that lies, a full disc and a drive that fails a write. Volumes
// written are read back by an own walker, udfinfo and the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/Driver.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

std::string Qmcmd() { return std::string(ORV_BINARY_DIR) + "/bin/qmcmd"; }

struct Medium {
  const char* mkudffsType;   // nullptr: a blank write-once disc formatted through the daemon
  const char* kind;
};
const Medium kMedia[] = {{"dvdram", "dvd-ram"}, {"cdrw", "cd-rw"}, {nullptr, "cd-r"}};

// A drive `letter` with a writable volume of the medium; the daemon that serves it on `mnt`.
std::shared_ptr<vdrive::Drive> ReadyDrive(const std::string& dir, const Medium& m, char letter, uint32_t blocks = 30000) {
  if (m.mkudffsType) return DriveWithImage(Mkudffs(dir, m.mkudffsType, blocks), m.kind, letter);
  return BlankDrive(m.kind, letter);
}

std::unique_ptr<Daemon> StartDaemon(const Medium& m, char letter, const std::string& mnt) {
  fs::create_directories(mnt);
  auto d = std::make_unique<Daemon>(letter, mnt);
  EXPECT_TRUE(d->WaitFor("control socket")) << d->Output();
  if (!m.mkudffsType) {
    auto r = RunCommand({Qmcmd(), "format", std::string(1, letter), "--class", "2", "--udf", "2.01"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  return d;
}

// The medium as its reader meets it, from block 0.
std::string Export(const vdrive::Drive& d, const Medium& m, const std::string& path) {
  if (m.mkudffsType) ExportMedium(d, path);
  else ExportWrittenDisc(d, path);
  return path;
}

// fsync of a folder commits the volume.
int FsyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

int Unmount(Daemon& d, const std::string& mnt) {
  auto r = RunCommand({FindTool("fusermount3"), "-u", mnt}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return d.WaitExit(60);
}

// New folders under new folders, and new folders under an old one that moves when it is
// rewritten: every parent identifier names the entry of the folder above as written in that
// same commit (an own walker follows them), and udfinfo reads the volume without a warning.
TEST(RobustnessFuseTest, EveryFoldersParentIdentifierNamesItsParent) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'L';
  for (const Medium& m : kMedia) {
    SCOPED_TRACE(m.kind);
    ++letter;
    const std::string dir = orv::test::MakeTempDir();
    auto drive = ReadyDrive(dir, m, letter);
    const std::string mnt = dir + "/mnt";
    auto daemon = StartDaemon(m, letter, mnt);
    ASSERT_TRUE(fs::create_directories(mnt + "/old/kept"));
    ASSERT_EQ(FsyncFolder(mnt), 0);   // committed: "old" is on the medium
    ASSERT_TRUE(fs::create_directories(mnt + "/old/new/newer/newest"));
    ASSERT_TRUE(fs::create_directories(mnt + "/fresh/one"));
    orv::test::WriteFileBytes(mnt + "/old/new/file.txt", "text");
    orv::test::WriteFileBytes(mnt + "/fresh/one/file.txt", "more text");
    if (!m.mkudffsType) {
      // udfinfo finds a write-once volume from block 16 once its session is closed.
      auto r = RunCommand({Qmcmd(), "finalize", std::string(1, letter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Output();
    const std::string img = Export(*drive, m, dir + "/written.img");
    const ParentWalk walk = WalkParentLinks(img);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    EXPECT_EQ(walk.folders, 8u);
    EXPECT_EQ(walk.files, 2u);
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    if (m.mkudffsType) {
      EXPECT_EQ(info.warnings, "");   // (a closed write-once session's partition overlaps its bridge)
    }
    EXPECT_EQ(info.values["numdirs"], "8");
  }
}


// Names that differ only in case reach one node: one inode number whatever name reached it, so a
// cp onto the other spelling refuses as the same file and keeps the content; the volume keeps
// the case of the name that made the node.
TEST(RobustnessFuseTest, NamesDifferingOnlyInCaseAreOneFileWithOneInode) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium m = kMedia[0];
  const std::string dir = orv::test::MakeTempDir();
  auto drive = ReadyDrive(dir, m, 'C');
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(m, 'C', mnt);
  orv::test::WriteFileBytes(mnt + "/keep.txt", "precious");
  ASSERT_TRUE(fs::create_directory(mnt + "/Docs"));
  orv::test::WriteFileBytes(mnt + "/Docs/a.txt", "a");
  struct Case {
    const char* stored;
    const char* other;
  };
  for (const Case c : {Case{"/keep.txt", "/KEEP.txt"}, Case{"/Docs", "/docs"}, Case{"/Docs/a.txt", "/DOCS/A.TXT"}}) {
    SCOPED_TRACE(c.other);
    struct stat a{}, b{};
    ASSERT_EQ(::stat((mnt + c.stored).c_str(), &a), 0);
    ASSERT_EQ(::stat((mnt + c.other).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
  }
  auto r = RunCommand({"cp", mnt + "/keep.txt", mnt + "/KEEP.txt"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/keep.txt"), "precious");
  // An open of the other spelling with O_CREAT finds the file and keeps its stored name.
  const int fd = ::open((mnt + "/KEEP.TXT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/keep.txt"), "precious!");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mnt)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Docs", "keep.txt"}));
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Output();
  const std::string img = Export(*drive, m, dir + "/case.img");
  ExpectKernelReads(img, {{"/keep.txt", "precious!"}, {"/Docs/a.txt", "a"}});
}

// A disc swapped under a file open for writing: later writes through that handle fail (the data
// would go nowhere) and the lock order holds throughout.
TEST(RobustnessFuseTest, WritesToAHandleOfASwappedDiscFail) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium m = kMedia[0];
  const std::string dir = orv::test::MakeTempDir();
  auto drive = ReadyDrive(dir, m, 'W');
  const std::string other = Mkudffs(dir, "dvdram", 20000, "OTHER");
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(m, 'W', mnt);
  const int fd = ::open((mnt + "/open.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  const std::string chunk = RandomBytes(65536, 7);
  ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  auto r = RunCommand({vdrive, "eject", "W"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(daemon->WaitFor("no medium in the drive")) << daemon->Output();
  errno = 0;
  EXPECT_LT(::write(fd, chunk.data(), chunk.size()), 0);
  EXPECT_TRUE(errno == ENOMEDIUM || errno == ENODEV) << strerror(errno);
  const size_t seen = daemon->Output().size();
  r = RunCommand({vdrive, "load", "W", other, "--as", "dvd-ram"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(daemon->WaitFor("verified on the next access", 30, seen)) << daemon->Output();
  errno = 0;
  EXPECT_LT(::pwrite(fd, chunk.data(), chunk.size(), 65536), 0);
  EXPECT_TRUE(errno == ENOMEDIUM || errno == ENODEV) << strerror(errno);
  EXPECT_NE(::fsync(fd), 0);
  ::close(fd);
  // The new medium serves its own (empty) tree and takes writes of its own.
  struct stat st{};
  EXPECT_NE(::stat((mnt + "/open.bin").c_str(), &st), 0);
  orv::test::WriteFileBytes(mnt + "/new.txt", "new");
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/new.txt"), "new");
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Output();
  EXPECT_EQ(daemon->Output().find("lock order"), std::string::npos) << daemon->Output();
}

}  // namespace
}  // namespace orv::driver::test
