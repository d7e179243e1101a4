// What the daemon has said was written stays written, through a started orvqm on virtual drives:
// folders' parent identifiers, names that differ only in case, a disc swapped under an open file,
// folder loops, a space bitmap that lies, a full disc and a drive that fails a write. Volumes
// written are read back by an own walker, udfinfo and the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <atomic>
#include <map>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/records/ControlRecords.h"
#include "driver/core/Driver.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

// The file identifier of a one-letter name (8-bit compressed), and the block it lies in.
uint8_t* FindIdentifier(ImageBytes& img, char name, uint32_t* block) {
  for (uint32_t b = 0; b < img.Blocks(); ++b) {
    uint8_t* p = img.Block(b);
    for (size_t at = 0; at + 40 <= 2048; at += 4) {
      uint8_t* f = p + at;
      if (f[0] != 1 || f[1] != 1 || f[19] != 2) continue;
      const size_t liu = f[36] | f[37] << 8;
      if (at + 40 + liu > 2048 || f[38 + liu] != 8 || f[39 + liu] != static_cast<uint8_t>(name)) continue;
      *block = b;
      return f;
    }
  }
  return nullptr;
}

// Restamps an identifier and the block it lies in when that is the entry of its folder.
void RestampIdentifier(ImageBytes& img, uint8_t* fid, uint32_t block) {
  img.Restamp(fid);
  uint8_t* entry = img.Block(block);
  if ((entry[0] == 5 || entry[0] == 10) && entry[1] == 1) img.Restamp(entry);
}

// /a/b/c written, then c made to name b (a folder holding itself) or a (a folder holding the
// folder above it).
std::string LoopingImage(const std::string& dir, char letter, bool holdsItself) {
  const std::string written = WrittenImage(dir, letter, {"/a", "/a/b", "/a/b/c"}, {{"/a/b/c/f.txt", "f"}});
  ImageBytes img{orv::test::ReadFileBytes(written)};
  uint32_t ba = 0, bb = 0, bc = 0;
  uint8_t* a = FindIdentifier(img, 'a', &ba);
  uint8_t* b = FindIdentifier(img, 'b', &bb);
  uint8_t* c = FindIdentifier(img, 'c', &bc);
  EXPECT_TRUE(a && b && c);
  if (!a || !b || !c) return written;
  const uint32_t target = Le32Of((holdsItself ? b : a) + 24);
  for (int i = 0; i < 4; ++i) c[24 + i] = static_cast<uint8_t>(target >> (8 * i));
  RestampIdentifier(img, c, bc);
  const std::string out = dir + (holdsItself ? "/self-loop.udf" : "/parent-loop.udf");
  orv::test::WriteFileBytes(out, img.data);
  return out;
}

long ResidentKiB(pid_t pid) {
  const std::string status = orv::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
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
    auto [drive, mnt, daemon] = Serve(dir, m, letter);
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
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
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
  auto [drive, mnt, daemon] = Serve(dir, m, 'C');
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
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string img = Export(*drive, m, dir + "/case.img");
  ExpectKernelReads(img, {{"/keep.txt", "precious!"}, {"/Docs/a.txt", "a"}});
}

// A disc swapped under a file open for writing: later writes through that handle fail at once
// (the data would go nowhere), the new disc is served as its own volume, and the lock order holds
// throughout.
TEST(RobustnessFuseTest, WritesToAHandleOfASwappedDiscFail) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium m = kMedia[0];
  const std::string dir = orv::test::MakeTempDir();
  const std::string other = Mkudffs(dir, "dvdram", 20000, "OTHER");
  auto [drive, mnt, daemon] = Serve(dir, m, 'W');
  // Not handed to the vdrive commands the test runs: each one's exit would flush it.
  const int fd = ::open((mnt + "/open.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  const std::string chunk = RandomBytes(65536, 7);
  ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  // The door stays locked while the new file's entry is not yet on the disc: once written back
  // (the fsync, or the idle write-back), the disc can be taken out under the open handle.
  ASSERT_EQ(::fsync(fd), 0) << strerror(errno);
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  orv::test::CommandResult r;
  ASSERT_TRUE(orv::test::RunEventsUntil(
      [&] {
        r = RunCommand({vdrive, "eject", "W"});
        return r.exitCode == 0;
      },
      std::chrono::seconds(30)))
      << r.err;
  ASSERT_TRUE(daemon->WaitFor("no medium in the drive")) << daemon->Log();
  errno = 0;
  EXPECT_LT(::write(fd, chunk.data(), chunk.size()), 0);
  EXPECT_TRUE(errno == ENOMEDIUM || errno == ENODEV) << strerror(errno);
  const size_t seen = daemon->Output().size();
  r = RunCommand({vdrive, "load", "W", other, "--as", "dvd-ram"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(daemon->WaitFor("verified on the next access", 30, seen)) << daemon->Log();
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
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  EXPECT_EQ(daemon->OutputAfter(5).find("lock order"), std::string::npos) << daemon->Log();
  // The new file went to the disc now in the drive, and only it.
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/other.img"));
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["label"], "OTHER");
    EXPECT_EQ(info.values["numfiles"], "1");
  }
}


// `qmcmd eject` while a program still holds a file open for writing: what was written before the
// eject is on the disc, the program's next write fails, and its close asks no change of the disc
// that left. The drive's door is not held for that disc: `vdrive close` loads it again, the file
// reads back whole and the volume takes new files; the unmount answers 0, udfinfo reads it.
TEST(RobustnessFuseTest, ADiscEjectedUnderAFileOpenForWritingLoadsAgain) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string vdrive = std::string(ORV_BINARY_DIR) + "/bin/vdrive";
  for (const Medium& m : {kMedia[0], kMedia[1]}) {
    SCOPED_TRACE(m.kind);
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, 'V');
    const int fd = ::open((mnt + "/open.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string chunk = RandomBytes(100000, 3);
    ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    auto r = RunCommand({Qmcmd(), "eject", "V"}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << daemon->Log();
    errno = 0;
    EXPECT_LT(::write(fd, chunk.data(), 1000), 0);
    EXPECT_EQ(errno, ENOMEDIUM) << strerror(errno);
    ::close(fd);
    r = RunCommand({vdrive, "close", "V"});
    EXPECT_EQ(r.exitCode, 0) << r.err << daemon->Log();
    std::string back;
    ASSERT_TRUE(orv::test::RunEventsUntil(
        [&] {
          try {
            back = orv::test::ReadFileBytes(mnt + "/open.bin");   // fails until the disc is in again
            return true;
          } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
          }
        },
        std::chrono::seconds(30)))
        << daemon->Log();
    EXPECT_TRUE(back == chunk) << back.size();
    orv::test::WriteFileBytes(mnt + "/after.txt", "after the eject\n");
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    EXPECT_EQ(daemon->Output().find("marked damaged"), std::string::npos) << daemon->Log();
    UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/ejected.img"));
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values["numfiles"], "2");
  }
}

// A disc taken out after its volume was mounted and before the watch of its drive first looked:
// the change is told all the same. The second drive, held by this process, keeps the daemon
// waiting between the first drive's mount and the start of its sessions.
TEST(RobustnessFuseTest, ADiscTakenOutBeforeTheMediumWatchStartsIsTold) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto w = DriveWithImage(Mkudffs(dir, "dvdram", 20000), "dvd-ram", 'W');
  auto held = BlankDrive("dvd-ram", 'X');
  held->Reserve();
  const std::string mnt = dir + "/mnt", other = dir + "/other";
  fs::create_directories(mnt);
  fs::create_directories(other);
  Daemon daemon({{'W', mnt}, {'X', other}});
  ASSERT_TRUE(daemon.WaitFor("drive W mounted on")) << daemon.Log();
  ASSERT_TRUE(daemon.WaitFor("waiting up to")) << daemon.Log();
  const auto r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "eject", "W"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  held->Release();
  ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();
  EXPECT_TRUE(daemon.WaitFor("drive W: the medium changed; no medium in the drive")) << daemon.Log();
  EXPECT_EQ(orv::test::RunCommand({FindTool("fusermount3"), "-u", other}, 60).exitCode, 0);
  EXPECT_EQ(Unmount(daemon, mnt), 0) << daemon.Log();
}


// A folder that holds itself, or the folder above it: a writable volume is refused at mount with
// the reason; a read-only one is served and the looping folder refused when it is loaded, so a
// find through it ends, and the daemon stays small.
TEST(RobustnessFuseTest, FolderLoopsAreRefusedInBoundedTimeAndMemory) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'O';
  for (const bool holdsItself : {true, false}) {
    SCOPED_TRACE(holdsItself ? "holds itself" : "holds the folder above");
    const std::string dir = orv::test::MakeTempDir();
    const std::string image = LoopingImage(dir, ++letter, holdsItself);
    {
      // Writable: the mount loads the whole tree to check the space bitmap and meets the loop.
      DriveWithImage(image, "dvd-ram", letter);
      const std::string mnt = dir + "/rw";
      fs::create_directories(mnt);
      Daemon daemon(letter, mnt);
      EXPECT_TRUE(daemon.WaitFor("a loop", 60)) << daemon.Log();
      EXPECT_EQ(daemon.WaitExit(60), 1) << daemon.Log();
    }
    {
      DriveWithImage(image, "dvd-rom", letter);
      const std::string mnt = dir + "/ro";
      fs::create_directories(mnt);
      Daemon daemon(letter, mnt);
      ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();
      auto r = RunCommand({FindTool("find"), mnt}, 60);
      EXPECT_NE(r.exitCode, -1) << "find did not end";
      EXPECT_NE(r.exitCode, 0) << r.out;
      EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 20) << r.out;
      const long rss = ResidentKiB(daemon.Pid());
      EXPECT_GT(rss, 0);
      EXPECT_LT(rss, 200 * 1024);
      EXPECT_TRUE(daemon.WaitFor("a loop", 10)) << daemon.Log();
      EXPECT_EQ(Unmount(daemon, mnt), 0) << daemon.Log();
    }
  }
}

// A space bitmap that marks the blocks of every file free: the volume is served for reading with
// the reason told (the first writes would have taken the files' blocks), its files read whole,
// and `qmcmd repair` mends the bitmap; the volume then takes changes and keeps every file.
TEST(RobustnessFuseTest, ABitmapMarkingUsedBlocksFreeIsServedReadOnlyUntilRepaired) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  std::map<std::string, std::string> files;
  for (unsigned i = 0; i < 12; ++i) files["/docs/f" + std::to_string(i) + ".bin"] = RandomBytes(30000 + 4096 * i, 50 + i);
  const std::string written = WrittenImage(dir, 'B', {"/docs"}, files);
  ImageBytes img{orv::test::ReadFileBytes(written)};
  const int64_t sbd = img.Find(264, 0, true);
  ASSERT_GE(sbd, 0);
  uint8_t* bitmap = img.Block(static_cast<uint32_t>(sbd));
  const uint32_t bytes = Le32Of(bitmap + 20);
  ASSERT_LE(static_cast<size_t>(sbd) * 2048 + 24 + bytes, img.data.size());
  std::fill(bitmap + 24, bitmap + 24 + bytes, 0xFF);   // every block free (the bits run on into the next blocks)
  img.Restamp(bitmap);
  const std::string damaged = dir + "/free-bitmap.udf";
  orv::test::WriteFileBytes(damaged, img.data);
  auto drive = DriveWithImage(damaged, "dvd-ram", 'B');
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(kMedia[0], 'B', mnt);
  ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
  EXPECT_NE(daemon->Output().find("the space bitmap marks"), std::string::npos) << daemon->Log();
  const int fd = ::open((mnt + "/new.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, EROFS);
  if (fd >= 0) ::close(fd);
  EXPECT_NE(::mkdir((mnt + "/refused").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;

  auto r = RunCommand({Qmcmd(), "repair", "B"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << daemon->Log();
  EXPECT_EQ(::mkdir((mnt + "/made").c_str(), 0755), 0) << "the volume takes changes after the repair";
  for (unsigned i = 0; i < 6; ++i) {
    const std::string path = "/after" + std::to_string(i) + ".bin";
    files[path] = RandomBytes(70000, 90 + i);
    orv::test::WriteFileBytes(mnt + path, files[path]);
  }
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string out = Export(*drive, kMedia[0], dir + "/repaired.udf");
  EXPECT_TRUE(UdfinfoReadsCleanly(out, std::to_string(files.size())));
  ExpectKernelReads(out, files);
}

// The file identifier of `name` (8-bit compressed) wherever it lies; its block in `*block`.
uint8_t* FindNamedIdentifier(ImageBytes& img, const std::string& name, uint32_t* block) {
  for (uint32_t b = 0; b < img.Blocks(); ++b) {
    uint8_t* p = img.Block(b);
    for (size_t at = 0; at + 38 + 1 + name.size() <= 2048; at += 4) {
      uint8_t* f = p + at;
      if (f[0] != 1 || f[1] != 1 || f[19] != name.size() + 1) continue;
      const size_t liu = f[36] | f[37] << 8;
      if (at + 38 + liu + 1 + name.size() > 2048 || f[38 + liu] != 8) continue;
      if (std::memcmp(f + 39 + liu, name.data(), name.size()) != 0) continue;
      *block = b;
      return f;
    }
  }
  return nullptr;
}

// The entry a file identifier names (the partition starts where the partition descriptor says).
uint8_t* EntryNamedBy(ImageBytes& img, const uint8_t* fid) {
  const int64_t pd = img.Find(5);
  if (pd < 0) return nullptr;
  return img.Block(Le32Of(img.Block(static_cast<uint32_t>(pd)) + 188) + Le32Of(fid + 24));
}

// The first short allocation descriptor of a (extended) file entry.
uint8_t* FirstExtentOf(uint8_t* entry) {
  const bool extended = entry[0] == 10;
  return entry + (extended ? 216 : 176) + Le32Of(entry + (extended ? 208 : 168));
}

// Makes the identifier of `name` name the entry `target`'s identifier names.
void NameTheEntryOf(ImageBytes& img, const std::string& name, const std::string& target) {
  uint32_t bn = 0, bt = 0;
  uint8_t* fid = FindNamedIdentifier(img, name, &bn);
  const uint8_t* other = FindNamedIdentifier(img, target, &bt);
  ASSERT_TRUE(fid && other);
  std::memcpy(fid + 20, other + 20, 16);   // the long_ad of the entry
  RestampIdentifier(img, fid, bn);
}

// Damaged volumes a writable medium may hold: a medium cut short of its volume, an entry named
// by two identifiers, a block in two files, a file identifier naming a folder's entry, a file
// size beyond its extents and the volume. Each is served for reading with its reason in the log
// (a write there would destroy another file or go nowhere); what the damage leaves readable reads
// as written, and a delete or a new file is refused, leaving every other file as it was.
TEST(RobustnessFuseTest, DamagedVolumesAreServedForReadingWithTheirReason) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string base = orv::test::MakeTempDir();
  const std::map<std::string, std::string> files = {{"/big.bin", RandomBytes(300000, 7)},
                                                    {"/keep.bin", RandomBytes(20000, 8)},
                                                    {"/many/name_1.txt", RandomBytes(9000, 9)},
                                                    {"/many/name_2.txt", RandomBytes(9000, 10)}};
  const std::string written = WrittenImage(base, 'R', {"/many", "/docs"}, files);
  struct Case {
    const char* name;
    const char* reason;                                  // said in the log
    std::function<void(ImageBytes&)> damage;
    std::vector<std::string> unreadable;                 // files the damage itself spoils
  };
  const Case cases[] = {
      {"a medium cut short of its volume", "past the medium's last block",
       [](ImageBytes& img) { img.data.resize(static_cast<size_t>(10000) * 2048); }, {}},
      {"an entry named twice", "named by two identifiers",
       [](ImageBytes& img) { NameTheEntryOf(img, "name_1.txt", "big.bin"); },
       {"/many/name_1.txt"}},
      {"a block in two files", "used by two files",
       [](ImageBytes& img) {
         uint32_t bb = 0, bk = 0;
         uint8_t* big = FindNamedIdentifier(img, "big.bin", &bb);
         uint8_t* keep = FindNamedIdentifier(img, "keep.bin", &bk);
         ASSERT_TRUE(big && keep);
         uint8_t* bigEntry = EntryNamedBy(img, big);
         uint8_t* keepEntry = EntryNamedBy(img, keep);
         ASSERT_TRUE(bigEntry && keepEntry);
         // keep.bin's first extent starts in big.bin's data.
         std::memcpy(FirstExtentOf(keepEntry) + 4, FirstExtentOf(bigEntry) + 4, 4);
         img.Restamp(keepEntry);
       },
       {"/keep.bin"}},
      {"a file identifier naming a folder's entry", "disagrees with its entry",
       [](ImageBytes& img) { NameTheEntryOf(img, "name_1.txt", "docs"); },
       {"/many/name_1.txt"}},
      {"a size beyond the volume", "beyond its extents and the volume",
       [](ImageBytes& img) {
         uint32_t bn = 0;
         uint8_t* two = FindNamedIdentifier(img, "name_2.txt", &bn);
         ASSERT_TRUE(two);
         uint8_t* entry = EntryNamedBy(img, two);
         const uint64_t size = 352ull << 30;
         for (int i = 0; i < 8; ++i) entry[56 + i] = static_cast<uint8_t>(size >> (8 * i));
         img.Restamp(entry);
       },
       {"/many/name_1.txt", "/many/name_2.txt"}},   // the folder holding it does not list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = orv::test::MakeTempDir();
    ImageBytes img{orv::test::ReadFileBytes(written)};
    ASSERT_NO_FATAL_FAILURE(c.damage(img));
    const std::string damaged = dir + "/damaged.udf";
    orv::test::WriteFileBytes(damaged, img.data);
    auto drive = DriveWithImage(damaged, "dvd-ram", 'R');
    const std::string mnt = dir + "/mnt";
    auto daemon = StartDaemon(kMedia[0], 'R', mnt);
    ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
    EXPECT_TRUE(daemon->WaitFor(c.reason, 5)) << daemon->Log();
    EXPECT_NE(daemon->Output().find("served for reading"), std::string::npos) << daemon->Log();
    const int fd = ::open((mnt + "/new.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(::unlink((mnt + "/many/name_1.txt").c_str()), 0);
    EXPECT_NE(::unlink((mnt + "/keep.bin").c_str()), 0);
    for (const auto& [path, bytes] : files) {
      if (std::find(c.unreadable.begin(), c.unreadable.end(), path) == c.unreadable.end()) {
        std::string read;
        try {
          read = orv::test::ReadFileBytes(mnt + path);
        } catch (const std::exception& e) {
          read = e.what();
        }
        EXPECT_TRUE(read == bytes) << path << ": " << read.substr(0, 100);
      }
    }
    auto info = RunCommand({Qmcmd(), "info", "R"}, 60);
    EXPECT_NE(info.out.find("damaged: yes"), std::string::npos) << info.out << info.err;
    // The repair says it cannot mend this and changes nothing.
    auto repair = RunCommand({Qmcmd(), "repair", "R"}, 120);
    EXPECT_EQ(repair.exitCode, 1) << repair.out << repair.err;
    EXPECT_NE(repair.err.find("damage no repair mends"), std::string::npos) << repair.out << repair.err;
    EXPECT_EQ(::mkdir((mnt + "/after-repair").c_str(), 0755), -1);
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    EXPECT_TRUE(orv::test::ReadFileBytes(damaged) == img.data) << "the damaged medium was written";
  }
}


// An anchor whose volume descriptor sequence (and its reserve copy) lies far past the medium: the
// medium is served for reading as an empty folder, and the log says why.
TEST(RobustnessFuseTest, AnAnchorNamingASequenceBeyondTheMediumIsServedEmptyWithItsReason) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  ImageBytes img{orv::test::ReadFileBytes(Mkudffs(dir, "dvdram", 20000))};
  uint8_t* anchor = img.Block(256);
  for (const size_t at : {20, 28})   // the main and the reserve sequence's locations
    for (int i = 0; i < 4; ++i) anchor[at + i] = static_cast<uint8_t>(0x7FFFF000u >> (8 * i));
  img.Restamp(anchor);
  const std::string damaged = dir + "/far-sequence.udf";
  orv::test::WriteFileBytes(damaged, img.data);
  DriveWithImage(damaged, "dvd-ram", 'R');
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(kMedia[0], 'R', mnt);
  ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
  EXPECT_NE(daemon->Output().find("no volume of the medium reads (the anchor at block 256 names a volume descriptor "
                                  "sequence (block 2147479552"),
            std::string::npos)
      << daemon->Log();
  EXPECT_NE(daemon->Output().find("past the medium's last block"), std::string::npos) << daemon->Log();
  EXPECT_NE(::mkdir((mnt + "/new").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  EXPECT_TRUE(orv::test::ReadFileBytes(damaged) == img.data);
}

// A copy that runs into a full disc: the writer gets ENOSPC while the volume can still be
// committed, so after an rm and the unmount every file that read back whole through the mount
// is on the disc (udfinfo, a remount and, on the rewritable media, the kernel agree), and the
// daemon ends with success because nothing it said was written was lost. On CD-RW the free space
// left is in pieces smaller than a folder's identifiers, which then take several runs.
TEST(RobustnessFuseTest, AFullDiscKeepsEveryFileThatReadBackWhole) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  // Small files, so that more new entries wait for the commit than the volume keeps back from
  // file data (a copy keeps the volume busy: nothing is committed while it runs).
  const uint32_t blocks[] = {8000, 8000, 16000};
  char letter = 'F';
  for (const size_t mi : {0u, 1u, 2u}) {
    const Medium& m = kMedia[mi];
    SCOPED_TRACE(m.kind);
    ++letter;
    const std::string dir = orv::test::MakeTempDir();
    // More than the disc holds: 3,600 files of 2,000 bytes in two folders, and larger ones (a
    // write-once disc, written straight to the drive, takes fewer and larger files).
    std::map<std::string, std::string> source;
    const bool writeOnce = !m.mkudffsType;
    for (unsigned i = 0; i < (writeOnce ? 1200u : 3600u); ++i)
      source["/d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt"] = RandomBytes(writeOnce ? 8000 : 2000, 300 + i);
    for (unsigned i = 0; i < 25; ++i) source["/big/b" + std::to_string(i) + ".bin"] = RandomBytes(300000, 9000 + i);
    const std::string src = dir + "/src";
    for (const auto& [path, bytes] : source) {
      fs::create_directories(fs::path(src + path).parent_path());
      orv::test::WriteFileBytes(src + path, bytes);
    }
    auto [drive, mnt, daemon] = Serve(dir, m, letter, blocks[mi]);
    auto r = RunCommand({"cp", "-r", src + "/.", mnt + "/"}, 300);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    std::map<std::string, std::string> whole;
    std::vector<std::string> partial;
    for (const auto& [path, bytes] : source) {
      if (!fs::exists(mnt + path)) continue;
      if (orv::test::ReadFileBytes(mnt + path) == bytes) whole[path] = bytes;
      else partial.push_back(path);
    }
    EXPECT_GT(whole.size(), 20u);
    // An rm after the ENOSPC, as a user makes room.
    ASSERT_FALSE(whole.empty());
    const std::string removed = whole.begin()->first;
    ASSERT_EQ(::unlink((mnt + removed).c_str()), 0) << strerror(errno);
    whole.erase(removed);
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    // Mounted again: every file that read back whole is there, whole.
    {
      Daemon again(letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
      for (const auto& [path, bytes] : whole) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      EXPECT_FALSE(fs::exists(mnt + removed));
      if (!m.mkudffsType) {
        r = RunCommand({Qmcmd(), "finalize", std::string(1, letter)}, 120);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << again.Log();
      }
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
    }
    const std::string img = Export(*drive, m, dir + "/full.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], std::to_string(whole.size() + partial.size()));
    if (m.mkudffsType) ExpectKernelReads(img, whole, partial);
  }
}


// A drive that fails a write in the middle of a copy: the files that were finished before the
// failure are kept without anybody asking (whole files are committed, the failed blocks are
// written elsewhere), and the unmount throws none of them away. After a remount every file that
// read back whole through the mount is there, as udfinfo and the kernel see the disc.
TEST(RobustnessFuseTest, AWriteErrorLosesNoFileWrittenBeforeIt) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'P';
  for (const size_t mi : {0u, 1u}) {
    const Medium& m = kMedia[mi];
    SCOPED_TRACE(m.kind);
    ++letter;
    const std::string dir = orv::test::MakeTempDir();
    std::map<std::string, std::string> source;
    for (unsigned i = 0; i < 240; ++i)
      source["/d/f" + std::to_string(1000 + i) + ".bin"] = RandomBytes(20000 + 97 * i, 700 + i);
    const std::string src = dir + "/src";
    for (const auto& [path, bytes] : source) {
      fs::create_directories(fs::path(src + path).parent_path());
      orv::test::WriteFileBytes(src + path, bytes);
    }
    auto [drive, mnt, daemon] = Serve(dir, m, letter);
    // One packet in the middle of where the copy's data goes fails every write.
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = 2016;
    f.count = 32;
    drive->AddFault(f);
    auto r = RunCommand({"cp", "-r", src + "/.", mnt + "/"}, 300);
    std::map<std::string, std::string> whole;
    for (const auto& [path, bytes] : source)
      if (fs::exists(mnt + path) && orv::test::ReadFileBytes(mnt + path) == bytes) whole[path] = bytes;
    // The copy itself never learns of the defect: every file is whole.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(whole.size(), source.size());
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    const std::string& log = daemon->OutputAfter(1);
    // A CD-RW's volume has spare packets; a DVD-RAM's moves the data to other blocks.
    if (m.kind == std::string("cd-rw")) {
      EXPECT_NE(log.find("the packet at sector 2016 was moved to the spare packet"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("blocks at sector 2016"), std::string::npos) << log;
      EXPECT_NE(log.find("their data was written elsewhere"), std::string::npos) << log;
    }
    drive->ClearFaults();
    {
      Daemon again(letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
      for (const auto& [path, bytes] : whole) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
    }
    const std::string img = Export(*drive, m, dir + "/failed.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_GE(std::stoul("0" + info.values["numfiles"]), whole.size());
    if (mi == 0) ExpectKernelReads(img, whole, {});
  }
}


// A packet the drive refuses on a CD-RW (a sparable volume) goes to a spare packet: the sparing
// table maps it there, so the file reads back whole through the table (the kernel's reader), the
// writer never sees an error, and only the log tells of the move (nothing was lost).
TEST(RobustnessFuseTest, APacketTheDriveRefusesOnACdRwMovesToASparePacket) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[1];
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, m, 'T');
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = 2016;
  f.count = 32;
  drive->AddFault(f);
  const std::map<std::string, std::string> files = {{"/big.bin", RandomBytes(4000000, 41)}, {"/small.txt", "small\n"}};
  for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(mnt + path, bytes);   // close answers 0
  EXPECT_EQ(FsyncFolder(mnt), 0);
  for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string& log = daemon->OutputAfter(1);
  EXPECT_NE(log.find("the packet at sector 2016 was moved to the spare packet at 288"), std::string::npos) << log;
  EXPECT_EQ(log.find("volume is marked damaged"), std::string::npos) << log;
  drive->ClearFaults();
  const std::string img = Export(*drive, m, dir + "/spared.img");
  // The packet itself never took the data: only the table leads to it.
  const ImageBytes image{orv::test::ReadFileBytes(img)};
  const std::string& big = files.at("/big.bin");
  EXPECT_EQ(image.data.substr(2016u * 2048, 32 * 2048), std::string(32 * 2048, '\0'));
  EXPECT_NE(big.find(image.data.substr(288u * 2048, 32 * 2048)), std::string::npos);
  // The first sparing table maps the packet's partition block to the first spare packet.
  const uint8_t* table = reinterpret_cast<const uint8_t*>(image.data.data()) + 160 * 2048;
  EXPECT_EQ(Le32Of(table + 56), 2016u - 1312u);
  EXPECT_EQ(Le32Of(table + 60), 288u);
  EXPECT_EQ(Le32Of(table + 64), 0xFFFFFFFFu);
  EXPECT_TRUE(UdfinfoReadsCleanly(img, "2"));
  ExpectKernelReads(img, files);
}

// A write the drive refuses wherever it goes (no place left to move it to) reaches the writer:
// the data was only in the cache when write() answered, so the close answers EIO; the daemon
// logs it, and the unmount does not answer success for a volume it could not write back.
TEST(RobustnessFuseTest, AWriteTheDriveRefusesEverywhereFailsTheWritersClose) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[0];
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, m, 'U');
  orv::test::WriteFileBytes(mnt + "/kept.txt", "committed before the failure\n");
  ASSERT_EQ(FsyncFolder(mnt), 0);
  const std::string bytes = RandomBytes(200000, 5);
  const int fd = ::open((mnt + "/lost.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  // The drive refuses from before the write (the file's entry is made by now): the cache's lazy
  // writer writes dirty data back once a second, so a fault added after write() could come after
  // the data was already on the medium.
  drive->AddFault(vdrive::Fault{vdrive::FaultKind::WriteError, std::nullopt, {}, 1});
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  errno = 0;
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_NE(daemon->OutputAfter(1).find("a data write failed"), std::string::npos) << daemon->Log();
  EXPECT_EQ(Unmount(*daemon, mnt), 2) << daemon->Log();
  drive->ClearFaults();
  Daemon again('U', mnt);
  ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
  EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.txt"), "committed before the failure\n");
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}


// Makes the drive refuse `count` blocks from `offset` blocks after the next writable address of
// its last track; returns that address (0 when the disc has no track).
int32_t RefuseBehindTheNextWritableAddress(vdrive::Drive& drive, int32_t offset, int32_t count = 1) {
  const auto tracks = drive.Tracks();
  if (tracks.empty() || tracks.back().nextWritable <= 0) return 0;
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = tracks.back().nextWritable + offset;
  f.count = count;
  drive.AddFault(f);
  return tracks.back().nextWritable;
}

// An open for writing on a volume served for reading answers EROFS (a handle it gives is closed,
// so that the mount can still be taken down).
void ExpectOpenRefusedAsReadOnly(const std::string& path, int flags) {
  errno = 0;
  const int fd = ::open(path.c_str(), flags, 0644);
  EXPECT_EQ(fd, -1) << path;
  EXPECT_EQ(errno, EROFS) << path;
  if (fd >= 0) ::close(fd);
}

// A recordable disc in a drive that only reads it is served read-only from the start: the mount
// says so (mount flags, statvfs), every change answers EROFS (none reaches the drive, whose
// medium stays as it was), the files read back, and qmcmd reports the medium write protected.
// Rewritable discs, and write-once discs still open for writing (written by a recorder, then
// put in the reader), whose own state says they take more.
TEST(RobustnessFuseTest, ARecordableDiscInADriveThatCannotWriteItIsServedReadOnly) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* kind;
    char letter;
    bool withFiles;
  };
  const std::map<std::string, std::string> files = {{"/docs/a.txt", "alpha\n"}, {"/b.bin", RandomBytes(70000, 3)}};
  for (const Case c : {Case{"dvd-ram", 'X', true}, Case{"cd-rw", 'Y', false}, Case{"cd-r", 'R', true},
                       Case{"dvd-r", 'D', true}}) {
    SCOPED_TRACE(c.kind);
    const std::string dir = orv::test::MakeTempDir();
    const std::string kind = c.kind;
    std::string image;
    if (kind == "dvd-ram") {
      image = WrittenImage(dir, 'Z', {"/docs"}, files);
    } else if (kind == "cd-rw") {
      image = Mkudffs(dir, "cdrw", 20000);
    } else {
      // Written by a recorder and left open (not finalized), as a user takes it to another drive.
      auto [recorder, wmnt, writer] = Serve(dir, Medium{nullptr, c.kind}, 'W');
      ASSERT_EQ(::mkdir((wmnt + "/docs").c_str(), 0755), 0) << strerror(errno);
      for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(wmnt + path, bytes);
      ASSERT_EQ(Unmount(*writer, wmnt), 0) << writer->Log();
      ASSERT_NE(recorder->GetDiscInformation().state, vdrive::DiscState::Complete);
      image = dir + "/open.img";
      ExportWrittenDisc(*recorder, image);
      recorder->RemoveMedium();
    }
    auto set = vdrive::DriveSet::Open();
    auto reader = set->FindDrive(std::string(1, c.letter));
    if (!reader) reader = set->AddDrive(std::string(1, c.letter), vdrive::DriveType::Reader);
    ASSERT_EQ(reader->Info().type, vdrive::DriveType::Reader);
    vdrive::LoadPlainImage(*reader, image, *vdrive::MediumKindFromName(c.kind));
    // An open write-once disc is read up to its last recorded block (the rest is unwritten).
    const bool writeOnce = kind == "cd-r" || kind == "dvd-r";
    auto exportWhole = [&](const std::string& path) {
      if (writeOnce) ExportWrittenDisc(*reader, path);
      else ExportMedium(*reader, path);
      return orv::test::ReadFileBytes(path);
    };
    const vdrive::DiscInformation discBefore = reader->GetDiscInformation();
    const auto tracksBefore = reader->Tracks();
    const std::string loaded = exportWhole(dir + "/loaded.img");
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    Daemon daemon(c.letter, mnt);
    ASSERT_TRUE(daemon.WaitFor("control socket")) << daemon.Log();
    EXPECT_NE(daemon.Output().find("the volume is served for reading\n"), std::string::npos) << daemon.Log();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &st), 0);
    EXPECT_TRUE(st.f_flag & ST_RDONLY);
    const std::string info = orv::test::ReadFileBytes("/proc/self/mountinfo");
    const size_t line = info.find(" " + mnt + " ");
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(info.compare(line + mnt.size() + 2, 3, "ro,"), 0) << info.substr(line, 200);
    if (c.withFiles) {
      for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    }
    // Every change, first and later ones alike.
    for (int round = 0; round < 2; ++round) {
      errno = 0;
      EXPECT_EQ(::mkdir((mnt + "/new").c_str(), 0755), -1);
      EXPECT_EQ(errno, EROFS);
      ExpectOpenRefusedAsReadOnly(mnt + "/new.txt", O_WRONLY | O_CREAT);
      if (c.withFiles) {
        ExpectOpenRefusedAsReadOnly(mnt + "/b.bin", O_WRONLY);
        errno = 0;
        EXPECT_EQ(::rename((mnt + "/b.bin").c_str(), (mnt + "/c.bin").c_str()), -1);
        EXPECT_EQ(errno, EROFS);
        errno = 0;
        EXPECT_EQ(::unlink((mnt + "/docs/a.txt").c_str()), -1);
        EXPECT_EQ(errno, EROFS);
      }
    }
    auto r = RunCommand({Qmcmd(), "info", std::string(1, c.letter)}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("write protected: yes"), std::string::npos) << r.out;
    r = RunCommand({Qmcmd(), "drives"}, 60);
    EXPECT_NE(r.out.find(std::string(1, c.letter) + ": ") , std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", write protected"), std::string::npos) << r.out;
    EXPECT_EQ(Unmount(daemon, mnt), 0) << daemon.Log();
    EXPECT_EQ(daemon.Output().find("damaged"), std::string::npos) << daemon.Log();
    EXPECT_EQ(daemon.Output().find("refused"), std::string::npos) << daemon.Log();
    // Nothing reached the medium: its blocks, its tracks and its state.
    EXPECT_TRUE(exportWhole(dir + "/after.img") == loaded);
    const vdrive::DiscInformation discAfter = reader->GetDiscInformation();
    EXPECT_EQ(discAfter.state, discBefore.state);
    EXPECT_EQ(discAfter.nextWritableAddress, discBefore.nextWritableAddress);
    EXPECT_EQ(reader->Tracks().size(), tracksBefore.size());
  }
}

// An open CD-R whose last allocation table is missing (its daemon was killed after a write the
// drive refused had closed a track and the write was made again in the next one), taken to a drive
// that cannot write: no repair is offered, as none could be written there; the volume is served
// for reading as its newest table that reads whole holds it (the committed file whole, the one
// written after it absent), every change answers EROFS, `qmcmd probe` finds its integrity open,
// and the medium is left as it was; a `qmcmd repair` asked there is refused with its reason (a
// repair needs a drive that can write the disc).
TEST(RobustnessFuseTest, AWriteOnceDiscWithoutItsLastTableInADriveThatCannotWriteIsServedForReading) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[2], 'S', 20000);
  const std::string kept = RandomBytes(300000, 7), later = RandomBytes(70000, 8);
  orv::test::WriteFileBytes(s.mnt + "/kept.bin", kept);
  ASSERT_EQ(FsyncFolder(s.mnt), 0);
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = s.drive->Tracks().back().nextWritable;   // where the next write lands
  f.count = 4;
  s.drive->AddFault(f);
  orv::test::WriteFileBytes(s.mnt + "/later.bin", later);
  ASSERT_TRUE(s.daemon->WaitFor("is closed and the write made again", 60)) << s.daemon->Output();
  ::kill(s.daemon->Pid(), SIGKILL);
  EXPECT_EQ(s.daemon->WaitExit(60), 128 + SIGKILL);
  RunCommand({FindTool("fusermount3"), "-u", "-z", s.mnt}, 60);
  s.drive->ClearFaults();
  const std::string image = dir + "/open.img";
  ExportWrittenDisc(*s.drive, image);
  s.drive->RemoveMedium();

  auto set = vdrive::DriveSet::Open();
  auto reader = set->FindDrive("T");
  if (!reader) reader = set->AddDrive("T", vdrive::DriveType::Reader);
  vdrive::LoadPlainImage(*reader, image, *vdrive::MediumKindFromName("cd-r"));
  const vdrive::DiscInformation discBefore = reader->GetDiscInformation();
  const std::string mnt = dir + "/rmnt";
  fs::create_directories(mnt);
  Daemon d('T', mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  EXPECT_NE(d.Output().find("this drive cannot write the repair: the volume is served for reading"), std::string::npos)
      << d.Log();
  EXPECT_EQ(d.Output().find("is served once `qmcmd repair"), std::string::npos) << d.Log();
  struct statvfs st {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &st), 0);
  EXPECT_TRUE(st.f_flag & ST_RDONLY);
  EXPECT_TRUE(orv::test::ReadFileBytes(mnt + "/kept.bin") == kept);
  EXPECT_FALSE(fs::exists(mnt + "/later.bin"));
  errno = 0;
  EXPECT_EQ(::mkdir((mnt + "/new").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  ExpectOpenRefusedAsReadOnly(mnt + "/kept.bin", O_WRONLY);
  auto r = RunCommand({Qmcmd(), "info", "T"}, 60);
  EXPECT_NE(r.out.find("write protected: yes"), std::string::npos) << r.out;
  // The repair it would need is refused with its reason, and writes nothing (checked below).
  r = RunCommand({Qmcmd(), "repair", "T"}, 120);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("a repair needs a drive that can write it"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("nothing was checked"), std::string::npos) << r.out;
  // The disc does not end in the table served: the probe finds its integrity open.
  r = RunCommand({Qmcmd(), "probe", "T"}, 60);
  EXPECT_NE(r.out.find("integrity: open"), std::string::npos) << r.out;
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  const std::string after = dir + "/after.img";
  ExportWrittenDisc(*reader, after);
  EXPECT_TRUE(orv::test::ReadFileBytes(after) == orv::test::ReadFileBytes(image));
  EXPECT_EQ(reader->GetDiscInformation().nextWritableAddress, discBefore.nextWritableAddress);
}

// A write the drive refuses on a CD-R (write-once): the track is closed where the drive got to
// and the write is made again at the start of a new track, so the file is whole (read back
// through the mount and, after the finalize, by the kernel) and the disc has one more track.
TEST(RobustnessFuseTest, AWriteOnceWriteTheDriveRefusesIsMadeAgainInANewTrack) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[2];
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, m, 'V');
  const auto tracksBefore = drive->Tracks();
  // Inside the new file's data: its second run of blocks.
  const int32_t next = RefuseBehindTheNextWritableAddress(*drive, 40);
  ASSERT_GT(next, 0);
  const std::map<std::string, std::string> files = {{"/photo.jpg", RandomBytes(300000, 77)}, {"/note.txt", "a note\n"}};
  for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(mnt + path, bytes);
  EXPECT_EQ(FsyncFolder(mnt), 0);
  for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
  drive->ClearFaults();
  auto r = RunCommand({Qmcmd(), "finalize", "V"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << daemon->Log();
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string& log = daemon->OutputAfter(1);
  EXPECT_NE(log.find("the drive refused a write at sector " + std::to_string(next + 40)), std::string::npos) << log;
  EXPECT_GT(drive->Tracks().size(), tracksBefore.size());
  const std::string img = Export(*drive, m, dir + "/retried.img");
  UdfinfoResult info = UdfinfoOf(img);
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["numfiles"], "2");
  ExpectKernelReads(img, files);
}


// Finalizes the served write-once disc, ends its daemon, and reads the disc from block 0 with
// udfinfo and the kernel: `files`, whole, and no other file. Returns the image.
std::string FinalizeAndReadWhole(Daemon& d, char letter, const std::string& mnt, const vdrive::Drive& drive,
                                 const Medium& m, const std::string& image,
                                 const std::map<std::string, std::string>& files) {
  auto r = RunCommand({Qmcmd(), "finalize", std::string(1, letter)}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  const std::string img = Export(drive, m, image);
  UdfinfoResult info = UdfinfoOf(img);
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["numfiles"], std::to_string(files.size()));
  ExpectKernelReads(img, files);
  return img;
}

// A write the drive refuses on a write-once DVD, where the next track starts right after the one
// closed (no pre-gap as on CD): the track is closed past the refused block and the write made
// again in the next one. With and without open writing (areas of the track length, each a track
// of its own), the refused block the first of a run or inside one; CD-R, whose next track starts
// behind a pre-gap, beside them. What was committed before and what came after are whole through
// the mount and after a remount, and, once the disc is finalized, read from block 0 by udfinfo
// and the kernel.
struct RefusedBlockRow {
  const char* kind;
  bool openWriting;
  int32_t refusedAt;   // blocks after the next writable address: 0 the first of a run
};

void WriteOnceRefusedBlock(const RefusedBlockRow& row, char letter) {
  const Medium m{nullptr, row.kind};
  const std::string dir = orv::test::MakeTempDir();
  auto drive = ReadyDrive(dir, m, letter);
  drive->SetOpenWriting(row.openWriting);
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(m, letter, mnt);
  std::map<std::string, std::string> files = {{"/before/kept.txt", RandomBytes(9000, 11)}};
  fs::create_directories(mnt + "/before");
  orv::test::WriteFileBytes(mnt + "/before/kept.txt", files["/before/kept.txt"]);
  ASSERT_EQ(FsyncFolder(mnt), 0) << daemon->Log();
  const auto tracksBefore = drive->Tracks();
  const int32_t next = RefuseBehindTheNextWritableAddress(*drive, row.refusedAt);
  ASSERT_GT(next, 0);
  const std::map<std::string, std::string> after = {
      {"/after/movie.bin", RandomBytes(500000, 12)}, {"/after/deep/note.txt", "a note\n"}, {"/top.txt", RandomBytes(3000, 13)}};
  for (const auto& [path, bytes] : after) {
    fs::create_directories(fs::path(mnt + path).parent_path());
    const int fd = ::open((mnt + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno) << "\n" << daemon->Log();
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path << ": " << strerror(errno);
    EXPECT_EQ(::close(fd), 0) << path << ": " << strerror(errno) << "\n" << daemon->Log();
    files[path] = bytes;
  }
  EXPECT_EQ(FsyncFolder(mnt), 0) << daemon->Log();
  for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string& log = daemon->OutputAfter(1);
  EXPECT_NE(log.find("the drive refused a write at sector " + std::to_string(next + row.refusedAt)), std::string::npos)
      << log;
  EXPECT_EQ(log.find("marked damaged"), std::string::npos) << log;
  EXPECT_GT(drive->Tracks().size(), tracksBefore.size());
  {
    // The volume read again from the medium; the refused block is still refused when the
    // finalize writes.
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
    for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    const std::string img = FinalizeAndReadWhole(again, letter, mnt, *drive, m, dir + "/refused.img", files);
    EXPECT_EQ(UdfinfoOf(img).values["numdirs"], "4");
  }
}

TEST(RobustnessFuseTest, AWriteOnceDvdGoesOnInANewTrackAfterARefusedBlock) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const RefusedBlockRow rows[] = {{"dvd-r", true, 0},  {"dvd-r", true, 40},  {"dvd-r", false, 0}, {"dvd-r", false, 40},
                                  {"dvd+r", true, 0},  {"dvd+r", true, 40},  {"dvd+r", false, 0}, {"dvd+r", false, 40},
                                  {"cd-r", true, 0},   {"cd-r", false, 0}};
  char letter = 'G';
  for (const RefusedBlockRow& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + (row.openWriting ? ", open writing" : ", tracks of the track length") +
                 ", refused block " + std::to_string(row.refusedAt) + " blocks into the run");
    WriteOnceRefusedBlock(row, ++letter);
  }
}


// A folder and files written to the served volume and committed, which a later failure must not
// take: returned as path to bytes (`seed` varies the data).
std::map<std::string, std::string> CommitKeptFiles(const std::string& mnt, Daemon& daemon, int seed) {
  const std::map<std::string, std::string> kept = {{"/kept/a.bin", RandomBytes(70000, seed)}, {"/b.txt", "b\n"}};
  for (const auto& [path, bytes] : kept) {
    fs::create_directories(fs::path(mnt + path).parent_path());
    orv::test::WriteFileBytes(mnt + path, bytes);
  }
  EXPECT_EQ(FsyncFolder(mnt), 0) << daemon.Log();
  return kept;
}

// A run of blocks the drive refuses on a write-once disc, longer than the retry in a new track
// reaches: the write fails (the writer is told), the volume is marked damaged and what came after
// the last commit is lost, but nothing before it: `qmcmd repair` finds the last table, the files
// committed before are served again, and the disc finalizes and reads whole.
TEST(RobustnessFuseTest, AWriteOnceDiscDamagedByARunOfRefusedBlocksKeepsWhatWasCommitted) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'J';
  for (const char* kind : {"cd-r", "dvd-r", "dvd+r"}) {
    SCOPED_TRACE(kind);
    ++letter;
    const Medium m{nullptr, kind};
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, letter);
    const std::map<std::string, std::string> kept = CommitKeptFiles(mnt, *daemon, 51);
    ASSERT_GT(RefuseBehindTheNextWritableAddress(*drive, 0, 400), 0);
    const std::string lost = RandomBytes(100000, 52);
    const int fd = ::open((mnt + "/lost.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    const bool written = ::write(fd, lost.data(), lost.size()) == static_cast<ssize_t>(lost.size());
    const bool closed = ::close(fd) == 0;
    EXPECT_FALSE(written && closed && FsyncFolder(mnt) == 0) << "the failed write was answered as done";
    EXPECT_NE(Unmount(*daemon, mnt), 0) << daemon->Log();
    EXPECT_NE(daemon->OutputAfter(1).find("marked damaged"), std::string::npos) << daemon->Log();
    drive->ClearFaults();
    {
      Daemon again(letter, mnt);
      ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
      // A volume whose newest table the mount does not find is served once the repair has
      // found the one before and written it again.
      if (again.Output().find("is served once `qmcmd repair") != std::string::npos) {
        auto r = RunCommand({Qmcmd(), "repair", std::string(1, letter)}, 120);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << again.Log();
        EXPECT_NE(r.out.find("session scan: Repaired"), std::string::npos) << r.out << again.OutputAfter(1);
      }
      for (const auto& [path, bytes] : kept) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      EXPECT_FALSE(fs::exists(mnt + "/lost.bin"));
      FinalizeAndReadWhole(again, letter, mnt, *drive, m, dir + "/repaired.img", kept);
    }
  }
}


// A data write a write-once drive refuses again in the new track (two refused blocks side by side
// on DVD, a run over the next track's start on CD), in the middle of a file: the writer is told,
// the daemon ends with 2 and names the file, and after a remount (the fault gone) no file holds
// zeros where its data failed: what is there is the part written, or nothing. The files
// committed before are whole; finalized, udfinfo and the kernel read the same.
TEST(RobustnessFuseTest, AWriteOnceDataWriteRefusedTwiceIsNeverCommittedAsWhole) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Row {
    const char* kind;
    int32_t count;   // refused blocks from 40 blocks into the file's data
  };
  char letter = 'O';
  for (const Row& row : {Row{"dvd-r", 2}, Row{"cd-r", 400}}) {
    SCOPED_TRACE(row.kind);
    ++letter;
    const Medium m{nullptr, row.kind};
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, letter);
    const std::map<std::string, std::string> kept = CommitKeptFiles(mnt, *daemon, 61);
    ASSERT_GT(RefuseBehindTheNextWritableAddress(*drive, 40, row.count), 0);
    const std::string data = RandomBytes(300000, 62);
    const int fd = ::open((mnt + "/torn.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    const bool closed = ::close(fd) == 0;
    EXPECT_FALSE(written && closed && FsyncFolder(mnt) == 0) << "the failed write was answered as done";
    drive->ClearFaults();
    EXPECT_EQ(Unmount(*daemon, mnt), 2) << daemon->Log();
    const std::string& log = daemon->OutputAfter(1);
    EXPECT_NE(log.find("/torn.bin"), std::string::npos) << log;
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
    if (again.Output().find("is served once `qmcmd repair") != std::string::npos) {
      auto r = RunCommand({Qmcmd(), "repair", std::string(1, letter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << again.OutputAfter(1);
    }
    for (const auto& [path, bytes] : kept) EXPECT_TRUE(fs::exists(mnt + path) && orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    std::map<std::string, std::string> onDisc = kept;
    if (fs::exists(mnt + "/torn.bin")) {
      const std::string back = orv::test::ReadFileBytes(mnt + "/torn.bin");
      EXPECT_LT(back.size(), data.size());
      EXPECT_TRUE(back == data.substr(0, back.size())) << "the file holds other bytes than were written";
      onDisc["/torn.bin"] = back;
    }
    // Finalized, udfinfo and the kernel read the same.
    FinalizeAndReadWhole(again, letter, mnt, *drive, m, dir + "/torn.img", onDisc);
  }
}


// A write-once disc (CD-R, DVD-R, DVD+R) in a drive with open writing (one growing track) and in
// one without: there the data goes into tracks of the track length (150 blocks), a new track for
// each (on DVD right behind the one before); every disc reads back whole through the mount and,
// after the finalize, by udfinfo and the kernel.
TEST(RobustnessFuseTest, AWriteOnceDiscIsWrittenWithAndWithoutOpenWriting) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Row {
    Medium m;
    bool open;
  };
  const Row rows[] = {{kMedia[2], true},          {kMedia[2], false},          {{nullptr, "dvd-r"}, true},
                      {{nullptr, "dvd-r"}, false}, {{nullptr, "dvd+r"}, true}, {{nullptr, "dvd+r"}, false}};
  char letter = 'Q';
  for (const auto& [m, open] : rows) {
    SCOPED_TRACE(std::string(m.kind) + (open ? ", open writing" : ", tracks of the track length"));
    ++letter;
    const std::string dir = orv::test::MakeTempDir();
    auto drive = ReadyDrive(dir, m, letter);
    drive->SetOpenWriting(open);
    const std::string mnt = dir + "/mnt";
    auto daemon = StartDaemon(m, letter, mnt);
    const size_t tracksBefore = drive->Tracks().size();
    std::map<std::string, std::string> files = {
        {"/movie.bin", RandomBytes(700000, 91)}, {"/a/b.txt", RandomBytes(5000, 92)}, {"/c.txt", "c\n"}};
    // First a file of 145 blocks saved with fsync: the drive ends its packet there, and what
    // follows goes on behind the link blocks (on DVD-R up to 31), across the end of an area.
    files["/saved.bin"] = RandomBytes(145 * 2048, 93);
    const int fd = ::open((mnt + "/saved.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(::write(fd, files["/saved.bin"].data(), files["/saved.bin"].size()), 145 * 2048);
    EXPECT_EQ(::fsync(fd), 0) << strerror(errno);
    EXPECT_EQ(::close(fd), 0) << strerror(errno);
    for (const auto& [path, bytes] : files) {
      if (path == "/saved.bin") continue;
      fs::create_directories(fs::path(mnt + path).parent_path());
      orv::test::WriteFileBytes(mnt + path, bytes);
    }
    EXPECT_EQ(FsyncFolder(mnt), 0);
    for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    // 145 blocks and then 700,000 bytes (342 blocks) go on past the first area into tracks of
    // their own (the fsync's commit ends a packet, and a new area starts where the drive goes on).
    if (open) EXPECT_EQ(drive->Tracks().size(), tracksBefore);
    else EXPECT_GE(drive->Tracks().size(), tracksBefore + 2);
    FinalizeAndReadWhole(*daemon, letter, mnt, *drive, m, dir + "/tracks.img", files);
  }
}


// A drive without open writing gives each area of the track length a track of its own, and a
// disc holds 99 tracks: `df` offers what they hold, a write beyond it answers "No space left on
// device" (not an invalid argument or a damaged volume), and everything accepted before is
// committed in the last track, read back whole after a remount and, finalized, by udfinfo and
// the kernel.
TEST(RobustnessFuseTest, AWriteOnceDiscWithoutOpenWritingIsFullWhenItsTracksAreUsedUp) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'K';
  for (const char* kind : {"dvd-r", "cd-r"}) {
    SCOPED_TRACE(kind);
    ++letter;
    const Medium m{nullptr, kind};
    const std::string dir = orv::test::MakeTempDir();
    auto drive = ReadyDrive(dir, m, letter);
    drive->SetOpenWriting(false);
    const std::string mnt = dir + "/mnt";
    auto daemon = StartDaemon(m, letter, mnt);
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &st), 0) << strerror(errno);
    const uint64_t offered = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    std::map<std::string, std::string> files;
    int error = 0;
    std::string refused;
    for (int i = 0; i < 100 && !error; ++i) {
      const std::string path = "/f" + std::to_string(100 + i) + ".bin";
      const std::string bytes = RandomBytes(512 << 10, 400 + i);
      // A full disc refuses the new file itself, or its data.
      const int fd = ::open((mnt + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) {
        error = errno;
        break;
      }
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) error = errno;
      if (::close(fd) != 0 && !error) error = errno;
      if (error) refused = path;
      else files[path] = bytes;
    }
    EXPECT_EQ(error, ENOSPC) << strerror(error) << "\n" << daemon->Log();
    // 99 tracks of 150 blocks, less the session's first, hold about 28 MiB: what `df` offered,
    // and what was taken.
    const uint64_t taken = files.size() * (512 << 10);
    EXPECT_LE(offered, 99ull * 150 * 2048);
    EXPECT_LE(taken, offered);
    EXPECT_GE(taken + (1 << 20), offered);
    EXPECT_GE(files.size(), 50u);
    // What the full disc took of the refused file goes with it.
    if (!refused.empty()) {
      EXPECT_EQ(::unlink((mnt + refused).c_str()), 0) << strerror(errno);
    }
    EXPECT_EQ(FsyncFolder(mnt), 0) << daemon->Log();
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    EXPECT_EQ(daemon->OutputAfter(1).find("marked damaged"), std::string::npos) << daemon->Log();
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("control socket")) << again.Log();
    for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    FinalizeAndReadWhole(again, letter, mnt, *drive, m, dir + "/full.img", files);
  }
}


int ConnectControl() {
  const std::string path = ControlSocketPath();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), std::min(path.size() + 1, sizeof a.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The control socket: an answer to a packet that is no request never looks like a listener's
// signal (an 8-byte head of code 0), and connections that sit idle never lock a user's qmcmd out.
TEST(RobustnessFuseTest, TheControlSocketAnswersMalformedPacketsAndOutlivesIdleConnections) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, kMedia[0], 'S');
  const int fd = ConnectControl();
  ASSERT_GE(fd, 0) << strerror(errno);
  const std::vector<std::string> packets = {std::string("\x01\x02\x03", 3), std::string(8, '\0'),
                                            std::string(2000, 'x')};
  for (const std::string& p : packets) {
    SCOPED_TRACE(p.size());
    ASSERT_EQ(::send(fd, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
    pollfd pf{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 10000), 1);
    uint8_t in[1100];
    const ssize_t n = ::recv(fd, in, sizeof in, 0);
    ASSERT_GE(n, 8);
    EXPECT_NE(Le32Of(in), CONTROL_SIGNAL);
    EXPECT_EQ(Le32Of(in + 4), 0xC000000Du);   // invalid parameter
  }
  ::close(fd);
  // As many idle connections as the daemon serves at once: qmcmd still gets in.
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int c = ConnectControl();
    ASSERT_GE(c, 0);
    idle.push_back(c);
  }
  auto r = RunCommand({Qmcmd(), "drives"}, 30);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("S"), std::string::npos) << r.out;
  for (int c : idle) ::close(c);
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
}

// A drive pulled out (`vdrive remove`) while its volume holds changes not yet written to the disc:
// they are lost with the drive, and the daemon says so (its log names the drive) and ends with 2
// at the end; the other drive is served on and its files stay whole. Pulled out right after a
// commit, nothing is lost and the daemon ends with 0.
TEST(RobustnessFuseTest, ADriveRemovedBeforeItsChangesReachedTheDiscIsToldAsALoss) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "removed after a commit" : "removed with changes pending");
    const std::string dir = orv::test::MakeTempDir();
    fs::create_directories(dir + "/kept");
    fs::create_directories(dir + "/pulled");
    ReadyDrive(dir + "/kept", kMedia[0], 'V', 20000);
    ReadyDrive(dir + "/pulled", kMedia[0], 'Y', 20000);
    const std::string mntV = dir + "/v", mntY = dir + "/y";
    fs::create_directories(mntV);
    fs::create_directories(mntY);
    Daemon d({{'V', mntV}, {'Y', mntY}});
    ASSERT_TRUE(d.WaitFor("drive Y mounted on")) << d.Log();
    ASSERT_TRUE(d.WaitFor("drive V mounted on")) << d.Log();
    const std::string bytes = RandomBytes(300000, 3);
    orv::test::WriteFileBytes(mntV + "/kept.bin", bytes);
    // With changes pending, a writer keeps the volume busy from before the file is written until
    // the drive goes, so that no idle commit of the daemon writes them back first, however slowly
    // the machine runs.
    std::atomic<bool> removed{false}, writing{false};
    std::thread busy;
    if (!committed) {
      busy = std::thread([&] {
        const int fd = ::open((mntY + "/busy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int i = 0; fd >= 0 && !removed && i < 600; ++i) {
          if (::write(fd, bytes.data(), 4096) != 4096) break;
          writing = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        writing = true;
        if (fd >= 0) ::close(fd);
      });
      while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    orv::test::WriteFileBytes(mntY + "/pulled.bin", bytes);
    if (committed) {
      ASSERT_EQ(FsyncFolder(mntY), 0);
    }
    auto r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "remove", "Y"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const bool told = d.WaitFor("drive Y was removed");
    removed = true;
    if (busy.joinable()) busy.join();
    ASSERT_TRUE(told) << d.Log();
    for (int i = 0; i < 200 && Mounted(mntY); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Mounted(mntY));
    EXPECT_EQ(orv::test::ReadFileBytes(mntV + "/kept.bin"), bytes);
    EXPECT_EQ(Unmount(d, mntV), committed ? 0 : 2) << d.Log();
    const std::string log = d.OutputAfter(1);
    EXPECT_EQ(log.find("drive Y: the drive was removed before the volume was written back") != std::string::npos, !committed)
        << log;
    // The other drive's volume is whole after a remount.
    Daemon again('V', mntV);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    EXPECT_EQ(orv::test::ReadFileBytes(mntV + "/kept.bin"), bytes);
    EXPECT_EQ(Unmount(again, mntV), 0) << again.Log();
  }
}

// A drive pulled out and a commit asked at once, before the daemon's look at its drives can
// notice: the drive fails every command from then on, as an unplugged recorder does, so the
// writer's fsync fails, and the daemon gives the volume up, tells the loss and ends with 2.
// Plugged in again at once (a drive of the same letter holding the same disc, put in place in one
// step), it is another drive: the old one stays gone, its mount ends the same way, and the new
// one, served anew, holds the disc as last committed, without the file whose fsync failed.
TEST(RobustnessFuseTest, ACommitAskedRightAfterTheDriveWasPulledFailsAndTheLossIsTold) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'O';
  for (const Medium& m : kMedia) {
    for (const bool again : {false, true}) {
      ++letter;
      SCOPED_TRACE(std::string(m.kind) + (again ? ", a drive of its letter put in its place" : ", pulled"));
      const std::string dir = orv::test::MakeTempDir();
      auto [drive, mnt, daemon] = Serve(dir, m, letter);
      ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
      const std::string kept = RandomBytes(200000, 4), lost = RandomBytes(300000, 5);
      orv::test::WriteFileBytes(mnt + "/kept.bin", kept);
      ASSERT_EQ(FsyncFolder(mnt), 0);
      const int fd = ::open((mnt + "/lost.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(::write(fd, lost.data(), lost.size()), static_cast<ssize_t>(lost.size()));
      // The drive goes as `vdrive remove` takes it, in this process so that nothing runs between
      // it and the fsync; the drive put in its place is a copy of its folder, swapped in whole.
      const std::string folder = drive->Folder(), other = dir + "/plugged-in";
      if (again) {
        fs::copy(folder, other, fs::copy_options::recursive);
        ASSERT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0) << strerror(errno);
        fs::remove_all(other);
      } else {
        fs::remove_all(folder);
      }
      // The failure is told once, to the fsync; the close that follows may come after the mount
      // ended.
      const int synced = ::fsync(fd) == 0 ? 0 : errno;
      ::close(fd);
      EXPECT_NE(synced, 0) << "the fsync answered success on a drive that is gone";
      ASSERT_TRUE(daemon->WaitFor("drive " + std::string(1, letter) + " was removed")) << daemon->Log();
      for (int i = 0; i < 200 && Mounted(mnt); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(Mounted(mnt));
      EXPECT_EQ(daemon->WaitExit(60), 2) << daemon->Log();
      EXPECT_NE(daemon->Output().find("the drive was removed before the volume was written back"), std::string::npos)
          << daemon->Log();
      EXPECT_TRUE(drive->Unplugged());
      EXPECT_FALSE(drive->IsReady());
      const auto now = vdrive::DriveSet::Open()->FindDrive(std::string(1, letter));
      if (!again) {
        EXPECT_EQ(now, nullptr);
        continue;
      }
      ASSERT_NE(now, nullptr);
      EXPECT_NE(now.get(), drive.get());
      EXPECT_TRUE(now->IsReady());
      Daemon served(letter, mnt);
      ASSERT_TRUE(served.WaitFor("mounted on")) << served.Log();
      EXPECT_EQ(orv::test::ReadFileBytes(mnt + "/kept.bin"), kept);
      EXPECT_FALSE(fs::exists(mnt + "/lost.bin"));
      EXPECT_EQ(Unmount(served, mnt), 0) << served.Log();
      if (m.mkudffsType) {   // (a write-once volume reads from block 16 once its session is closed)
        const std::string img = Export(*now, m, dir + "/plugged-in.img");
        UdfinfoResult info = UdfinfoOf(img);
        EXPECT_EQ(info.exitCode, 0) << info.warnings;
        EXPECT_EQ(info.values["numfiles"], "1");
        if (&m == &kMedia[0]) ExpectKernelReads(img, {{"/kept.bin", kept}});
      }
    }
  }
}

}  // namespace
}  // namespace orv::driver::test
