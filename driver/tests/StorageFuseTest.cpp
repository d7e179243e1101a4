// The storage side of a started orvqm keeps every byte it accepted, on virtual drives: a disc
// filled by many folders of long names, a folder of thousands of long names on a full disc, a
// space bitmap that marks the tree's blocks free, and runs of writes the drive refuses. Every
// file that read back whole (or whose close answered 0) is compared after an unmount and a
// remount; the volumes are read by udfinfo and the kernel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

// A name of 200 bytes: `head`, the number, and filler.
std::string LongName(const std::string& head, unsigned i) {
  std::string n = head + std::to_string(i) + "-";
  n.resize(200, 'n');
  return n;
}

// The content of a file, or nullopt when it cannot be read.
std::optional<std::string> ReadIfThere(const std::string& path) {
  try {
    return orv::test::ReadFileBytes(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The files of `tree` (paths from "/") written under the local folder `root`, as a copy's source.
void WriteTree(const std::string& root, const std::map<std::string, std::string>& tree) {
  for (const auto& [path, bytes] : tree) {
    fs::create_directories(fs::path(root + path).parent_path());
    orv::test::WriteFileBytes(root + path, bytes);
  }
}

// Files of `source` as the mount shows them: whole, or there but not whole.
struct Found {
  std::map<std::string, std::string> whole;
  std::vector<std::string> partial;
};
Found Compare(const std::string& mnt, const std::map<std::string, std::string>& source) {
  Found f;
  for (const auto& [path, bytes] : source) {
    const auto got = ReadIfThere(mnt + path);
    if (!got) continue;
    if (*got == bytes) f.whole[path] = bytes;
    else f.partial.push_back(path);
  }
  return f;
}

// Mounted again: every file of `whole` reads back whole.
void ExpectWholeAfterRemount(char letter, const std::string& mnt, const std::map<std::string, std::string>& whole) {
  Daemon again(letter, mnt);
  ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
  size_t bad = 0;
  for (const auto& [path, bytes] : whole)
    if (ReadIfThere(mnt + path) != bytes && ++bad < 10) ADD_FAILURE() << path << " is not whole";
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// `cp -r` of hundreds of folders of tens of files, every name 200 bytes long, until the disc is
// full: every folder the copy made is rewritten by the commit with identifiers of many blocks,
// so the creates and writes that would leave the commit no room answer ENOSPC. The unmount
// commits, the daemon ends with success, and every file that read back whole is there after a
// remount, as udfinfo and (a smaller disc's, the kernel reading every file) the kernel read it.
// A write-once disc filled so is finalized first: with no room left for another session the
// finalize closes the whole disc, and the volume mounts from that closed disc with every file.
TEST(StorageFuseTest, AFullDiscOfManyFoldersWithLongNamesKeepsEveryFileThatReadBackWhole) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium dvdR{nullptr, "dvd-r"};
  struct Case {
    const Medium& m;
    unsigned folders, files;
    uint32_t blocks;
    bool kernel;
    char letter;
    bool finalize = false;
  };
  for (const Case c : {Case{kMedia[0], 250, 30, 12000, false, 'A'}, Case{kMedia[1], 250, 30, 12000, false, 'B'},
                       Case{kMedia[0], 40, 20, 2500, true, 'C'}, Case{kMedia[2], 100, 20, 10000, true, 'D', true},
                       Case{dvdR, 250, 30, 20000, false, 'E', true}}) {
    const Medium& m = c.m;
    SCOPED_TRACE(std::string(m.kind) + ", " + std::to_string(c.folders) + " folders" + (c.finalize ? ", finalized" : ""));
    const std::string dir = orv::test::MakeTempDir();
    std::map<std::string, std::string> source;
    for (unsigned f = 0; f < c.folders; ++f)
      for (unsigned i = 0; i < c.files; ++i)
        source["/" + LongName("folder", f) + "/" + LongName("file", i)] = RandomBytes(200 + 61 * i, f * 100 + i);
    const std::string src = dir + "/src";
    WriteTree(src, source);
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter, c.blocks);
    auto r = RunCommand({"cp", "-r", src + "/.", mnt + "/"}, 600);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err.substr(0, 2000);
    const Found found = Compare(mnt, source);
    EXPECT_GT(found.whole.size(), source.size() / 10);
    if (c.finalize) {
      r = RunCommand({Qmcmd(), "finalize", std::string(1, c.letter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << daemon->OutputAfter(1);
      EXPECT_EQ(drive->GetDiscInformation().state, vdrive::DiscState::Complete);
    }
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    EXPECT_EQ(daemon->Output().find("cannot be committed"), std::string::npos) << daemon->Log();
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, found.whole));
    const std::string img = Export(*drive, m, dir + "/full.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], std::to_string(found.whole.size() + found.partial.size()));
    if (c.kernel) ExpectKernelReads(img, found.whole, found.partial);
  }
}

// A disc filled by `cp -r` and committed, then `rm -rf old && cp -r new` as a user frees room for
// a new tree: the copy meets no ENOSPC, though the space the rm freed waits for a commit before it
// is handed out (the daemon commits at once when a change finds no room while such space waits).
// Every file of the new tree is whole after a remount, as udfinfo and (DVD-RAM) the kernel read
// it. With the daemon killed right after the remove, or right after the copy, nothing the tree on
// the medium names was overwritten: every file there holds its own bytes (an old file as it was
// committed, a new one up to where its last commit took it).
TEST(StorageFuseTest, SpaceFreedByARemoveIsUsableAtOnceOnAFullDisc) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  enum class Kill { None, AfterTheRemove, AfterTheCopy };
  struct Case {
    size_t medium;
    Kill kill;
    bool kernel;
    char letter;
  };
  for (const Case c : {Case{0, Kill::None, true, 'A'}, Case{1, Kill::None, false, 'B'},
                       Case{0, Kill::AfterTheRemove, false, 'C'}, Case{0, Kill::AfterTheCopy, false, 'D'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(std::string(m.kind) + (c.kill == Kill::AfterTheRemove ? ", the daemon killed after the remove"
                                        : c.kill == Kill::AfterTheCopy ? ", the daemon killed after the copy"
                                                                       : ""));
    const std::string dir = orv::test::MakeTempDir();
    std::map<std::string, std::string> old, fresh;
    for (unsigned f = 0; f < 24; ++f)
      for (unsigned i = 0; i < 24; ++i) old["/old/d" + std::to_string(f) + "/f" + std::to_string(i)] = RandomBytes(131072, f * 100 + i);
    for (unsigned f = 0; f < 10; ++f)
      for (unsigned i = 0; i < 10; ++i)
        fresh["/new/d" + std::to_string(f) + "/f" + std::to_string(i)] = RandomBytes(131072 - 77 * i, 5000 + f * 100 + i);
    const std::string src = dir + "/src";
    WriteTree(src, old);
    WriteTree(src, fresh);
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter);
    auto r = RunCommand({"cp", "-r", src + "/old", mnt + "/"}, 600);
    ASSERT_NE(r.err.find("No space left on device"), std::string::npos) << r.err.substr(0, 2000);
    ASSERT_EQ(FsyncFolder(mnt), 0);
    const Found filled = Compare(mnt, old);
    ASSERT_GT(filled.whole.size(), 2 * fresh.size());
    // The old tree as committed: the files the copy met ENOSPC on hold what was accepted of them.
    std::map<std::string, std::string> committed;
    for (const auto& [path, bytes] : old)
      if (auto got = ReadIfThere(mnt + path)) committed[path] = *got;
    if (c.kill == Kill::AfterTheRemove) {
      r = RunCommand({"rm", "-rf", mnt + "/old"}, 600);
      EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    } else {
      r = RunCommand({"sh", "-c", "rm -rf \"$1/old\" && cp -r \"$2/new\" \"$1/\"", "sh", mnt, src}, 600);
      EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
      const Found copied = Compare(mnt, fresh);
      EXPECT_EQ(copied.whole.size(), fresh.size());
    }
    if (c.kill != Kill::None) {
      ::kill(daemon->Pid(), SIGKILL);
      daemon->WaitExit(60);
      RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 10);
      Daemon again(c.letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
      size_t files = 0;
      for (const auto& e : fs::recursive_directory_iterator(mnt)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string path = e.path().string().substr(mnt.size());
        const std::string got = orv::test::ReadFileBytes(e.path().string());
        if (committed.count(path)) EXPECT_TRUE(got == committed.at(path)) << path << " is not its old content";
        else if (fresh.count(path)) EXPECT_EQ(fresh.at(path).compare(0, got.size(), got), 0) << path << " holds other bytes";
        else ADD_FAILURE() << path << " was never written";
      }
      if (c.kill == Kill::AfterTheCopy) {
        EXPECT_GT(files, 0u);
      }
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
      continue;
    }
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, fresh));
    const std::string img = Export(*drive, m, dir + "/refilled.img");
    EXPECT_TRUE(UdfinfoReadsCleanly(img, std::to_string(fresh.size())));
    if (c.kernel) ExpectKernelReads(img, fresh);
  }
}

// A committed folder of 14,000 names of 200 bytes (its identifiers take some 1,650 blocks), a
// disc then filled by one file, and one more name in that folder: the name would make the folder
// need a new run the disc no longer has, so the create, the mkdir and the rename into it answer
// ENOSPC, and the file written and closed is kept.
TEST(StorageFuseTest, OneMoreNameInAFolderOfThousandsOnAFullDiscIsRefusedAndNothingIsLost) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[0];
  const char letter = 'D';
  const std::string dir = orv::test::MakeTempDir();
  constexpr unsigned kNames = 14000;
  auto drive = DriveWithImage(Mkudffs(dir, m.mkudffsType, 22000), m.kind, letter);
  {
    AllowWrites();
    Volume v(drive, letter);
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_TRUE(AddFolder(v, "/", "big"));
    for (unsigned i = 0; i < kNames; ++i) ASSERT_TRUE(AddFile(v, "/big", LongName("name", i))) << i;
    ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    RestoreSettings();
  }
  const std::string mnt = dir + "/mnt";
  auto daemon = StartDaemon(m, letter, mnt);
  // The disc filled by one file: what write() took is what the file holds.
  const std::string chunk = RandomBytes(1 << 20, 3);
  std::string written;
  {
    const int fd = ::open((mnt + "/fill.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) {
        EXPECT_EQ(errno, ENOSPC) << strerror(errno);
        break;
      }
      written.append(chunk.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(::close(fd), 0) << strerror(errno);
  }
  EXPECT_GT(written.size(), 1u << 20);
  errno = 0;
  const int fd = ::open((mnt + "/big/" + LongName("more", 0)).c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ENOSPC) << strerror(errno);
  if (fd >= 0) ::close(fd);
  errno = 0;
  EXPECT_NE(::mkdir((mnt + "/big/" + LongName("folder", 0)).c_str(), 0755), 0);
  EXPECT_EQ(errno, ENOSPC) << strerror(errno);
  errno = 0;
  EXPECT_NE(::rename((mnt + "/fill.bin").c_str(), (mnt + "/big/" + LongName("fill", 0)).c_str()), 0);
  EXPECT_EQ(errno, ENOSPC) << strerror(errno);
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  EXPECT_EQ(daemon->Output().find("cannot be committed"), std::string::npos) << daemon->Log();
  {
    Daemon again(letter, mnt);
    ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
    EXPECT_TRUE(ReadIfThere(mnt + "/fill.bin") == written);
    size_t names = 0;
    for (const auto& e : fs::directory_iterator(mnt + "/big")) names += e.path().filename().string().size() == 200;
    EXPECT_EQ(names, kNames);
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
  }
  UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/names.img"));
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values["numfiles"], std::to_string(kNames + 1));
}

// The space bitmap of a written volume with bits of the blocks `marks` picks set free.
std::string WithBlocksMarkedFree(const std::string& written, const std::string& out,
                                 const std::function<bool(ImageBytes&, uint32_t block, uint32_t* relative)>& marks) {
  ImageBytes img{orv::test::ReadFileBytes(written)};
  const int64_t sbd = img.Find(264, 0, true);
  EXPECT_GE(sbd, 0);
  if (sbd < 0) return written;
  uint8_t* bitmap = img.Block(static_cast<uint32_t>(sbd));
  const uint32_t bits = Le32Of(bitmap + 16);
  uint32_t marked = 0;
  for (uint32_t b = 0; b < img.Blocks(); ++b) {
    uint32_t rel = 0;
    if (!marks(img, b, &rel) || rel >= bits) continue;
    bitmap[24 + rel / 8] |= static_cast<uint8_t>(1u << (rel % 8));
    ++marked;
  }
  EXPECT_GT(marked, 0u);
  img.Restamp(bitmap);
  orv::test::WriteFileBytes(out, img.data);
  return out;
}

// A space bitmap that marks blocks of the tree free (only the files' entries; or every block):
// the volume is served for reading with the reason told (no create or mkdir), its files read
// whole; `qmcmd repair` marks every block of the tree used again, so that a disc then filled to
// the last block overwrites none of them: after a remount every file, old and new, is whole, as
// udfinfo and the kernel read the disc.
TEST(StorageFuseTest, ABitmapMarkingTheTreesBlocksFreeIsMendedByRepairAndNoFileIsOverwritten) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* what;
    bool entriesOnly;
    char letter;
  };
  for (const Case c : {Case{"the files' entries free", true, 'G'}, Case{"every block free", false, 'H'}}) {
    SCOPED_TRACE(c.what);
    const std::string dir = orv::test::MakeTempDir();
    std::map<std::string, std::string> files;
    for (unsigned i = 0; i < 40; ++i)
      files["/docs/sub" + std::to_string(i % 3) + "/" + LongName("f", i)] = RandomBytes(3000 + 2500 * i, 50 + i);
    const std::string written =
        WrittenImage(dir, c.letter, {"/docs", "/docs/sub0", "/docs/sub1", "/docs/sub2"}, files);
    const std::string damaged = WithBlocksMarkedFree(written, dir + "/damaged.udf", [&](ImageBytes& img, uint32_t b, uint32_t* rel) {
      const uint8_t* p = img.Block(b);
      if (!c.entriesOnly) {
        *rel = b;   // (bits past the partition's end are not looked at)
        return true;
      }
      // A file's entry (extended or not): its tag names its partition block, its ICB tag the type.
      if ((Le16Of(p) != 261 && Le16Of(p) != 266) || p[27] != 5) return false;
      *rel = Le32Of(p + 12);
      return true;
    });
    auto drive = DriveWithImage(damaged, "dvd-ram", c.letter);
    const std::string mnt = dir + "/mnt";
    auto daemon = StartDaemon(kMedia[0], c.letter, mnt);
    ASSERT_TRUE(daemon->WaitFor("mounted on")) << daemon->Log();
    EXPECT_NE(daemon->Output().find("the space bitmap marks"), std::string::npos) << daemon->Log();
    errno = 0;
    EXPECT_NE(::mkdir((mnt + "/refused").c_str(), 0755), 0);
    EXPECT_EQ(errno, EROFS);
    for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadIfThere(mnt + path) == bytes) << path;

    auto r = RunCommand({Qmcmd(), "repair", std::string(1, c.letter)}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << daemon->Log();
    // The disc filled: new files until ENOSPC, each whole one kept.
    const std::string chunk = RandomBytes(300000, 9);
    for (unsigned i = 0;; ++i) {
      const std::string path = "/new" + std::to_string(i) + ".bin";
      const int fd = ::open((mnt + path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) break;
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      const bool whole = n == static_cast<ssize_t>(chunk.size());
      EXPECT_EQ(::close(fd), 0) << strerror(errno);
      if (!whole) {
        ::unlink((mnt + path).c_str());
        break;
      }
      files[path] = chunk;
    }
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, files));
    const std::string out = Export(*drive, kMedia[0], dir + "/repaired.udf");
    EXPECT_TRUE(UdfinfoReadsCleanly(out, std::to_string(files.size())));
    if (c.entriesOnly) ExpectKernelReads(out, files);
  }
}

// Writes `bytes` to a new file and closes it: true when every write and the close answered
// success (the daemon then holds the file as written).
bool WriteAndClose(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1 << 16));
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// A medium of kMedia, whether the drive's fault is cleared before the unmount, and the drive.
struct FaultCase {
  size_t medium;
  bool cleared;
  char letter;
  // The file was opened and closed unread just before its writer opened it (a program looking at
  // it; the daemon's look-up of the name does the same when the kernel's cached entry ran out): its
  // last close is kept back in the daemon, and with it the writer's.
  bool lookedAtFirst = false;
  std::string Trace() const {
    return std::string(kMedia[medium].kind) + (cleared ? ", the fault cleared before the unmount" : ", the fault not cleared") +
           (lookedAtFirst ? ", the file opened and closed unread before" : "");
  }
};

// A volume of the case's medium served from `dir`, its drive refusing every write to sectors
// 20,000 to 120,000, as `vdrive fault E write-error 20000-120000` makes it.
Served ServeRefusingARun(const std::string& dir, const FaultCase& c) {
  Served s = Serve(dir, kMedia[c.medium], c.letter, 40000);
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = 20000;
  f.count = 100001;
  s.drive->AddFault(f);
  return s;
}

// A run of writes the drive refuses (sectors 20,000 to 120,000, as `vdrive fault E write-error
// 20000-120000` makes it) while a tree of folders is copied, the fault cleared before the unmount
// or not: no commit names a block whose write failed, so the volume read again (the fault
// cleared) loads every folder, and udfinfo reads it cleanly. Every file whose close answered 0 is
// whole after the remount, or its loss was told: the daemon then ends with a failure, never 0.
TEST(StorageFuseTest, ARunOfRefusedWritesNeverCommitsABlockThatWasNotWritten) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const FaultCase c : {FaultCase{0, true, 'I'}, FaultCase{0, false, 'J'}, FaultCase{1, true, 'K'}, FaultCase{1, false, 'L'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(c.Trace());
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = ServeRefusingARun(dir, c);
    std::map<std::string, std::string> accepted;
    std::vector<std::string> tried, there;   // refused files; those of them on the disc
    for (unsigned d = 0; d < 50; ++d) {
      const std::string folder = "/c" + std::to_string(d);
      if (::mkdir((mnt + folder).c_str(), 0755) != 0) continue;
      for (unsigned i = 0; i < 20; ++i) {
        const std::string path = folder + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = RandomBytes(40000 + 997 * i, d * 100 + i);
        if (WriteAndClose(mnt + path, bytes)) accepted[path] = bytes;
        else tried.push_back(path);
      }
    }
    EXPECT_GT(accepted.size(), 200u);
    if (c.cleared) drive->ClearFaults();
    const int status = Unmount(*daemon, mnt);
    const std::string log = daemon->OutputAfter(1);
    drive->ClearFaults();
    // Mounted again: every folder loads, and each accepted file is whole unless its loss was told.
    size_t lost = 0;
    {
      Daemon again(c.letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
      auto r = RunCommand({FindTool("find"), mnt}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      for (const auto& [path, bytes] : accepted) lost += ReadIfThere(mnt + path) != bytes;
      for (const std::string& path : tried)
        if (fs::exists(mnt + path)) there.push_back(path);
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
      EXPECT_EQ(again.Output().find("does not load"), std::string::npos) << again.Log();
    }
    if (lost) {
      EXPECT_NE(status, 0) << lost << " files whose close answered 0 are not whole\n" << log;
      EXPECT_NE(log.find("lost"), std::string::npos) << log;
    } else {
      EXPECT_EQ(status, 0) << log;
    }
    if (c.cleared) {
      EXPECT_EQ(lost, 0u) << log;
    }
    const std::string img = Export(*drive, m, dir + "/refused.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    // A volume whose last commit could not be written keeps the integrity it had opened.
    if (c.cleared || info.warnings != "udfinfo: Warning: Logical Volume is in inconsistent state\n") {
      EXPECT_EQ(info.warnings, "");
    }
    const ParentWalk walk = WalkParentLinks(img);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    if (c.cleared && c.medium == 0) ExpectKernelReads(img, accepted, there);
  }
}

// While the drive refuses every write, what it refused is kept in memory; a file whose close
// answered 0 may have blocks only there (a packet shared with a file whose close failed). Read
// through the mount while the fault stays, every such file is whole: the kept data, never the
// blank blocks of the disc. Cleared, the unmount writes it and the files are whole after a remount.
TEST(StorageFuseTest, AFileWhoseBlocksWaitInMemoryForARefusingDriveReadsBackWhole) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const FaultCase c : {FaultCase{0, true, 'I'}, FaultCase{1, true, 'K'}}) {
    SCOPED_TRACE(c.Trace());
    auto [drive, mnt, daemon] = ServeRefusingARun(orv::test::MakeTempDir(), c);
    std::map<std::string, std::string> accepted;
    bool refused = false;
    for (unsigned d = 0; d < 50 && !refused; ++d) {
      const std::string folder = "/c" + std::to_string(d);
      if (::mkdir((mnt + folder).c_str(), 0755) != 0) break;
      for (unsigned i = 0; i < 20 && !refused; ++i) {
        const std::string path = folder + "/f" + std::to_string(i) + ".bin";
        const std::string bytes = RandomBytes(40000 + 997 * i, d * 100 + i);
        if (WriteAndClose(mnt + path, bytes)) accepted[path] = bytes;
        else refused = true;
      }
    }
    ASSERT_TRUE(refused) << daemon->Log();
    ASSERT_GT(accepted.size(), 100u);
    const Found now = Compare(mnt, accepted);
    EXPECT_TRUE(now.partial.empty()) << ::testing::PrintToString(now.partial);
    EXPECT_EQ(now.whole.size(), accepted.size());
    drive->ClearFaults();
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, accepted));
  }
}

// On a CD-RW the drive refuses the packet of the volume's own file set and every spare packet
// too: the sparing tables on the disc never name a spare that did not take the data, so the
// volume mounts again (the fault gone) with every file of its last commit whole, and the daemon
// that could not write the new commit says so and ends with a failure.
TEST(StorageFuseTest, ASpareThatRefusesTooNeverHidesWhatThePacketHeld) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[1];
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, m, 'M');
  const std::map<std::string, std::string> kept = {{"/kept.bin", RandomBytes(100000, 4)}, {"/note.txt", "note\n"}};
  for (const auto& [path, bytes] : kept) ASSERT_TRUE(WriteAndClose(mnt + path, bytes)) << path;
  ASSERT_EQ(FsyncFolder(mnt), 0);
  // The spare packets (from sector 288) and the partition's first packet (the file set, 1344).
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = 288;
  f.count = 1344 + 32 - 288;
  drive->AddFault(f);
  WriteAndClose(mnt + "/later.bin", RandomBytes(70000, 5));
  FsyncFolder(mnt);
  EXPECT_NE(Unmount(*daemon, mnt), 0) << daemon->Log();
  const std::string log = daemon->OutputAfter(10);
  EXPECT_NE(log.find("lost"), std::string::npos) << log;
  drive->ClearFaults();
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount('M', mnt, kept));
  UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/spared.img"));
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
}

// The first change after a commit writes the volume's integrity descriptor open; here the drive
// refuses it (the create that makes the change answers EIO), and goes on refusing until the fault
// is cleared. The refused block is kept and written to its place when the drive takes writes
// again, so the commit that follows must close the integrity again: a volume whose every byte was
// written back reads as closed (udfinfo warns of an open one, which readers take for a volume left
// inconsistent). When the drive still refuses at the unmount, the disc keeps what its last commit
// wrote, integrity closed; nothing of the user's is lost (the create failed), so the daemon says
// that every file is on the medium and answers success.
TEST(StorageFuseTest, AnIntegrityDescriptorTheDriveRefusedToOpenIsClosedWhenWrittenBack) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const FaultCase c : {FaultCase{0, true, 'V'}, FaultCase{0, false, 'W'}, FaultCase{1, true, 'X'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(c.Trace());
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter);
    const std::map<std::string, std::string> kept = {{"/kept.bin", RandomBytes(100000, 6)}};
    ASSERT_TRUE(WriteAndClose(mnt + "/kept.bin", kept.at("/kept.bin")));
    ASSERT_EQ(FsyncFolder(mnt), 0);
    ImageBytes committed{orv::test::ReadFileBytes(Export(*drive, m, dir + "/committed.img"))};
    const int64_t integrity = committed.Find(9);
    ASSERT_GT(integrity, 0);
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = static_cast<int32_t>(integrity);
    f.count = 1;
    drive->AddFault(f);
    errno = 0;
    const int fd = ::open((mnt + "/refused.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(errno, EIO) << strerror(errno);
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    // The daemon's own commit meets the kept block too, while the drive still refuses it.
    EXPECT_TRUE(daemon->WaitFor("the volume is marked damaged", 60)) << daemon->Log();
    if (c.cleared) drive->ClearFaults();
    const int status = Unmount(*daemon, mnt);
    const std::string log = daemon->OutputAfter(1);
    EXPECT_EQ(status, 0) << log;
    if (!c.cleared) {
      EXPECT_NE(log.find("every file is on the medium, which keeps the integrity descriptor of the commit before"),
                std::string::npos) << log;
      EXPECT_EQ(log.find("lost"), std::string::npos) << log;
    }
    drive->ClearFaults();
    const std::string img = Export(*drive, m, dir + "/written-back.img");
    EXPECT_TRUE(UdfinfoReadsCleanly(img, "1"));
    EXPECT_EQ(UdfinfoOf(img).values["integrity"], "closed");
    if (c.medium == 0 && c.cleared) ExpectKernelReads(img, kept);
    else ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, kept));
  }
}

// A committed file opened for writing and changed without a write (cut short by ftruncate, its
// times set by futimens), the volume's idle commit of that change then refused by the drive (its
// space bitmap): the handle's close answers EIO, as a writer's close does. The fault cleared,
// the unmount writes the change back and the daemon ends with success.
TEST(StorageFuseTest, AChangeWithoutAWriteWhoseCommitTheDriveRefusedFailsTheHandlesClose) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[0];
  const timespec kTimes[2] = {{1000000000, 0}, {1000000000, 0}};
  const struct {
    const char* name;
    char letter;
    std::function<int(int)> change;   // 0 or errno
    size_t sizeAfter;
  } rows[] = {
      {"ftruncate", 'V', [](int fd) { return ::ftruncate(fd, 1000) == 0 ? 0 : errno; }, 1000},
      {"futimens", 'W', [&](int fd) { return ::futimens(fd, kTimes) == 0 ? 0 : errno; }, 100000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, r.letter);
    const std::string bytes = RandomBytes(100000, 7);
    ASSERT_TRUE(WriteAndClose(mnt + "/held.bin", bytes));
    ASSERT_EQ(FsyncFolder(mnt), 0);
    ImageBytes committed{orv::test::ReadFileBytes(Export(*drive, m, dir + "/committed.img"))};
    const int64_t bitmap = committed.Find(264, 0, true);
    ASSERT_GT(bitmap, 0);
    const int fd = ::open((mnt + "/held.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = static_cast<int32_t>(bitmap);
    f.count = 1;
    drive->AddFault(f);
    EXPECT_EQ(r.change(fd), 0);
    EXPECT_TRUE(daemon->WaitFor("the volume is marked damaged", 60)) << daemon->Log();
    errno = 0;
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO) << strerror(errno);
    drive->ClearFaults();
    const int status = Unmount(*daemon, mnt);
    EXPECT_EQ(status, 0) << daemon->OutputAfter(1);
    const std::string img = Export(*drive, m, dir + "/written-back.img");
    EXPECT_TRUE(UdfinfoReadsCleanly(img, "1"));
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(r.letter, mnt, {{"/held.bin", bytes.substr(0, r.sizeAfter)}}));
  }
}

// The drive refuses the integrity descriptor that closes the volume (the one that opened it was
// written with the first change), to the unmount and past it: every file's data, entry, folder
// and the space bitmap are on the medium, so the daemon says that no file is lost and that the
// volume is left marked open, and answers success. The kernel reads every file of the medium as
// left (DVD-RAM); the next mount takes the volume, every file whole, and closes its integrity
// with the counts of its tree (udfinfo reads it cleanly).
TEST(StorageFuseTest, AClosingIntegrityDescriptorTheDriveRefusedLosesNoFileAndTheNextMountClosesIt) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const FaultCase c : {FaultCase{0, false, 'V'}, FaultCase{1, false, 'X'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(c.Trace());
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter);
    const std::map<std::string, std::string> files = {{"/kept.bin", RandomBytes(100000, 6)},
                                                      {"/docs/second.bin", RandomBytes(300000, 7)}};
    ASSERT_TRUE(WriteAndClose(mnt + "/kept.bin", files.at("/kept.bin")));
    ASSERT_EQ(FsyncFolder(mnt), 0);
    ImageBytes committed{orv::test::ReadFileBytes(Export(*drive, m, dir + "/committed.img"))};
    const int64_t integrity = committed.Find(9);
    ASSERT_GT(integrity, 0);
    ASSERT_EQ(::mkdir((mnt + "/docs").c_str(), 0755), 0);   // the integrity is written open here
    const std::string& second = files.at("/docs/second.bin");
    const int fd = ::open((mnt + "/docs/second.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = static_cast<int32_t>(integrity);
    f.count = 1;
    drive->AddFault(f);
    EXPECT_EQ(::close(fd), 0) << strerror(errno);
    EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    const std::string& log = daemon->Output();
    EXPECT_NE(log.find("every file is on the medium, but the volume is left marked open"), std::string::npos) << log;
    EXPECT_EQ(log.find("lost"), std::string::npos) << log;
    drive->ClearFaults();
    const std::string left = Export(*drive, m, dir + "/left-open.img");
    EXPECT_EQ(UdfinfoOf(left).values["integrity"], "opened");
    if (c.medium == 0) ExpectKernelReads(left, files);
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(c.letter, mnt, files));
    const std::string closed = Export(*drive, m, dir + "/closed.img");
    EXPECT_TRUE(UdfinfoReadsCleanly(closed, "2"));
    EXPECT_EQ(UdfinfoOf(closed).values["integrity"], "closed");
    EXPECT_EQ(UdfinfoOf(closed).values["numdirs"], "2");
  }
}

// The blocks a file's entry names (recorded or only allocated) as runs of neighbouring sectors,
// read from the image by the test's own walker.
std::vector<std::pair<uint32_t, uint32_t>> OwnedRuns(const FileAllocation& a) {
  std::vector<std::pair<uint32_t, uint32_t>> extents, runs;
  for (const AllocatedExtent& e : a.extents)
    if (e.type <= 1 && e.bytes) extents.emplace_back(e.sector, (e.bytes + 2047) / 2048);
  std::sort(extents.begin(), extents.end());
  for (const auto& [at, n] : extents) {
    if (!runs.empty() && runs.back().first + runs.back().second == at) runs.back().second += n;
    else runs.emplace_back(at, n);
  }
  return runs;
}

// A video recorder's real-time recordings (.VRO files in DVD_RTAV) on a DVD-RAM written through a
// started orvqm, in pieces of any length each made durable with fsync before the next, between
// writes of an ordinary file, and in many small writes on one handle: every block a recording
// holds lies in whole ECC blocks (16 sectors from a multiple of 16), and its unused tail is taken
// by its next piece, also after a remount, so that it owns no more than its length rounded up to
// 16 blocks; the free space told drops by no more than that. The ordinary file lies where it
// falls. udfinfo and the kernel read the volume.
TEST(StorageFuseTest, RealTimeRecordingsLieInWholeEccBlocksAndTheirTailIsUsedByTheNextPiece) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[0];
  const std::string dir = orv::test::MakeTempDir();
  auto [drive, mnt, daemon] = Serve(dir, m, 'R');
  ASSERT_TRUE(fs::create_directory(mnt + "/DVD_RTAV"));
  const std::string movie = "/DVD_RTAV/VR_MOVIE.VRO", still = "/DVD_RTAV/VR_STILL.VRO",
                    sound = "/DVD_RTAV/VR_SOUND.VRO", plain = "/plain.bin";
  std::map<std::string, std::string> files = {{movie, ""}, {still, ""}, {sound, ""}, {plain, ""}};
  unsigned seed = 90;
  // Appends `bytes` random bytes to each file of `order` in turn, each made durable by fsync.
  const auto append = [&](const std::vector<std::pair<std::string, size_t>>& order) {
    for (const auto& [path, bytes] : order) {
      const int fd = ::open((mnt + path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
      const std::string piece = RandomBytes(bytes, ++seed);
      EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size())) << path;
      EXPECT_EQ(::fsync(fd), 0) << path << ": " << strerror(errno);
      EXPECT_EQ(::close(fd), 0) << path;
      files[path] += piece;
    }
  };
  struct statvfs before {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
  // Pieces of whole blocks and of parts of one, smaller and larger than an ECC block.
  append({{movie, 5 * 2048}, {plain, 3 * 2048}, {still, 2048}, {movie, 7 * 2048 + 100}, {plain, 2048},
          {movie, 40 * 2048}, {still, 20 * 2048 + 1}, {plain, 5 * 2048}, {movie, 3 * 2048}, {movie, 33 * 2048 + 7}});
  // A recorder's small writes, one after the other on one handle.
  {
    const int fd = ::open((mnt + sound).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (int i = 0; i < 48; ++i) {
      const std::string piece = RandomBytes(1024, 200 + i);
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), 1024);
      files[sound] += piece;
    }
    EXPECT_EQ(::fsync(fd), 0) << strerror(errno);
    EXPECT_EQ(::close(fd), 0);
  }
  // The free space told went down by what the files hold (the recordings in whole ECC blocks),
  // with a few blocks for the entries and the folder; nothing more was promised away.
  struct statvfs after {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &after), 0);
  uint64_t held = 0;
  for (const auto& [path, bytes] : files) {
    const uint64_t blocks = (bytes.size() + 2047) / 2048;
    held += path == plain ? blocks : (blocks + 15) / 16 * 16;
  }
  EXPECT_LE(before.f_bavail - after.f_bavail, held + 16) << "held " << held;
  EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
  // Mounted again: the tail the medium names is taken by the next piece.
  {
    Daemon again('R', mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    append({{movie, 2 * 2048}, {plain, 2048}, {movie, 16 * 2048}});
    for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
  }
  const std::string img = Export(*drive, m, dir + "/recorded.img");
  const ParentWalk walk = WalkParentLinks(img);
  EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
  for (const std::string& path : {movie, still, sound}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(walk.allocations.count(path));
    const FileAllocation& a = walk.allocations.at(path);
    EXPECT_EQ(a.fileType, 249);   // a real-time file
    EXPECT_EQ(a.size, files[path].size());
    uint32_t owned = 0;
    for (const auto& [at, n] : OwnedRuns(a)) {
      EXPECT_EQ(at % 16, 0u) << "a run starts at sector " << at;
      EXPECT_EQ(n % 16, 0u) << "the run at sector " << at << " holds " << n << " blocks";
      owned += n;
    }
    EXPECT_EQ(owned, ((files[path].size() + 2047) / 2048 + 15) / 16 * 16);
  }
  ASSERT_TRUE(walk.allocations.count(plain));
  EXPECT_EQ(walk.allocations.at(plain).fileType, 5);
  EXPECT_TRUE(UdfinfoReadsCleanly(img, "4"));
  ExpectKernelReads(img, files);
}

// The disc of `drive` (served on `mnt`) filled and committed, then its drive made to refuse the
// blocks of a file rewritten in place: its data moves to the free blocks until none is left, so
// the rest finds no place; the volume is marked damaged and the writer's close answers EIO (the
// data was only in the daemon when write() answered). `lookedAtFirst`: the file was opened and
// closed unread just before its writer opened it, which makes the daemon keep both closes back
// (as a busy machine does when the kernel looks the name up again once its cached entry ran out).
// The fault stays on; `out` has the files committed before, the rewritten file's data before
// and the data its writer was refused.
struct RefusedRewrite {
  std::map<std::string, std::string> committed;
  std::string old, bytes;
};
void RewriteRefusedOnAFullDisc(vdrive::Drive& drive, const Medium& m, const std::string& mnt, const std::string& dir,
                               bool lookedAtFirst, RefusedRewrite* out) {
  const std::string old = RandomBytes(6000000, 6);
  std::map<std::string, std::string> committed = {{"/a.txt", "committed before the disc filled\n"}, {"/rewritten.bin", old}};
  for (unsigned i = 0; i < 8; ++i) committed["/d/f" + std::to_string(i) + ".bin"] = RandomBytes(30000 + 611 * i, 90 + i);
  ASSERT_EQ(::mkdir((mnt + "/d").c_str(), 0755), 0) << strerror(errno);
  for (const auto& [path, bytes] : committed) ASSERT_TRUE(WriteAndClose(mnt + path, bytes)) << path;
  // The disc filled to what the daemon grants, committed.
  struct statvfs before {};
  ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
  const uint64_t room = static_cast<uint64_t>(before.f_bavail) * before.f_frsize;
  ASSERT_GT(room, 1u << 20);
  const std::string filler = RandomBytes(room - (64u << 10), 7);
  ASSERT_TRUE(WriteAndClose(mnt + "/filler.bin", filler));
  committed["/filler.bin"] = filler;
  ASSERT_EQ(FsyncFolder(mnt), 0);
  // Where the rewritten file lies on the disc (in one run, written first on a fresh volume).
  const size_t at = orv::test::ReadFileBytes(Export(drive, m, dir + "/committed.img")).find(old.substr(0, 8192));
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(at % 2048, 0u);
  if (lookedAtFirst) {
    const int look = ::open((mnt + "/rewritten.bin").c_str(), O_RDONLY);
    ASSERT_GE(look, 0) << strerror(errno);
    EXPECT_EQ(::close(look), 0);
  }
  const int fd = ::open((mnt + "/rewritten.bin").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  // The first change after a commit marks the volume open on the medium: made while the drive
  // still writes (the file's first byte, as it was).
  ASSERT_EQ(::pwrite(fd, old.data(), 1, 0), 1);
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = static_cast<int32_t>(at / 2048);
  f.count = static_cast<int32_t>(old.size() / 2048);
  drive.AddFault(f);
  const std::string bytes = RandomBytes(old.size(), 8);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << strerror(errno);
  errno = 0;
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // The volume takes no more changes until it is repaired.
  EXPECT_FALSE(WriteAndClose(mnt + "/after.txt", "after\n"));
  *out = RefusedRewrite{std::move(committed), old, bytes};
}

// After a remount: every file committed before the refused rewrite is whole, each block of the
// rewritten file holds the data from before or the data its writer was refused, and the file the
// damaged volume refused is not there.
void ExpectKeptAfterRefusedRewrite(char letter, const std::string& mnt, const RefusedRewrite& r) {
  std::map<std::string, std::string> whole = r.committed;
  whole.erase("/rewritten.bin");
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterRemount(letter, mnt, whole));
  Daemon again(letter, mnt);
  ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
  const std::optional<std::string> now = ReadIfThere(mnt + "/rewritten.bin");
  ASSERT_TRUE(now && now->size() == r.old.size());
  for (size_t b = 0; b < r.old.size(); b += 2048)
    ASSERT_TRUE(now->compare(b, 2048, r.old, b, 2048) == 0 || now->compare(b, 2048, r.bytes, b, 2048) == 0) << b;
  EXPECT_FALSE(fs::exists(mnt + "/after.txt"));
  EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
}

// A full disc whose drive then refuses the blocks of a file rewritten in place: its data moves
// to the free blocks until none is left, so the rest finds no place; the volume is marked damaged
// and the writer's close answers EIO (the data was only in the daemon when write() answered). The
// daemon keeps what it could not place and tries it again at the unmount, at its own place: with
// the fault cleared the drive takes it and the daemon ends with success; not cleared, the loss is
// told and the daemon ends with 2. So also when the file was opened and closed unread just before
// its writer opened it, which makes the daemon keep both closes back until the unmount (as a busy
// machine does when the kernel looks the name up again once its cached entry ran out). Every file
// committed before is whole after a remount, each block of the rewritten one holds the old or the
// new data, and udfinfo (and for a DVD-RAM the kernel) reads the volume.
TEST(StorageFuseTest, AWriteThatFindsNoPlaceOnAFullDiscFailsTheWritersClose) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const FaultCase c : {FaultCase{0, false, 'N'}, FaultCase{1, false, 'O'}, FaultCase{0, true, 'S'}, FaultCase{1, true, 'T'},
                            FaultCase{0, true, 'U', true}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(c.Trace());
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter, 12000);
    RefusedRewrite refused;
    ASSERT_NO_FATAL_FAILURE(RewriteRefusedOnAFullDisc(*drive, m, mnt, dir, c.lookedAtFirst, &refused));
    // Cleared, the drive takes the kept data at its place at the unmount: nothing is lost.
    if (c.cleared) drive->ClearFaults();
    EXPECT_EQ(Unmount(*daemon, mnt), c.cleared ? 0 : 2) << daemon->Log();
    const std::string log = daemon->OutputAfter(1);
    EXPECT_NE(log.find("could not be written elsewhere (STATUS_DISK_FULL"), std::string::npos) << log;
    EXPECT_NE(log.find("volume is marked damaged"), std::string::npos) << log;
    EXPECT_EQ(log.find("the data of /rewritten.bin in the refused blocks") != std::string::npos, !c.cleared) << log;
    EXPECT_EQ(log.find("were written to their place again") != std::string::npos, c.cleared) << log;
    drive->ClearFaults();
    // The rewritten file's blocks the drive took (a CD-RW's spare packets take some, the kept
    // data goes at the unmount once the fault is cleared) hold the new data, the others the data
    // committed before.
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterRefusedRewrite(c.letter, mnt, refused));
    std::map<std::string, std::string> committed = refused.committed;
    committed.erase("/rewritten.bin");
    const std::string img = Export(*drive, m, dir + "/full.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    if (c.cleared && c.medium == 0) ExpectKernelReads(img, committed, {"/rewritten.bin"});
  }
}

// The same refused rewrite, the fault cleared, then a request that writes the volume back whole:
// a finalize through qmcmd (it locks the volume, writing back what is pending first), or a commit
// asked through the mount (a folder's fsync), then the drive pulled out. A file whose writer was
// told its close failed fails neither again, whether its last close ran at once or was kept back
// (the file opened and closed unread before its writer): the finalize is done and the daemon ends
// with success; the fsync answers success, and the removal after it loses nothing, so the daemon
// says no loss and ends with 0. Every file is whole after a remount, and each block of the
// rewritten one holds the old or the new data.
TEST(StorageFuseTest, AFileWhoseCloseFailedHoldsUpNoFinalizeOrRemovalWhenItsCloseWasKeptBack) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    size_t medium;
    bool finalize;        // else the drive is pulled after a commit
    bool lookedAtFirst;
    char letter;
  };
  for (const Case c : {Case{1, true, false, 'G'}, Case{1, true, true, 'H'}, Case{0, false, false, 'I'},
                       Case{0, false, true, 'J'}, Case{1, false, true, 'K'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(std::string(m.kind) + (c.finalize ? ", a finalize" : ", the drive pulled after a commit") +
                 (c.lookedAtFirst ? ", the file opened and closed unread before" : ""));
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter, 12000);
    RefusedRewrite refused;
    ASSERT_NO_FATAL_FAILURE(RewriteRefusedOnAFullDisc(*drive, m, mnt, dir, c.lookedAtFirst, &refused));
    drive->ClearFaults();
    if (c.finalize) {
      const auto r = orv::test::RunCommand({Qmcmd(), "finalize", std::string(1, c.letter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << daemon->OutputAfter(2);
      EXPECT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    } else {
      // A commit asked through the mount writes the kept data at its place, and answers success:
      // the refused file was told to its writer already.
      EXPECT_EQ(FsyncFolder(mnt), 0);
      drive.reset();
      auto r = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/vdrive", "remove", std::string(1, c.letter)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_TRUE(daemon->WaitFor("drive " + std::string(1, c.letter) + " was removed")) << daemon->Log();
      EXPECT_EQ(daemon->WaitExit(60), 0) << daemon->Log();
      EXPECT_EQ(daemon->Output().find("the drive was removed before the volume was written back"), std::string::npos)
          << daemon->Log();
      continue;   // the disc went with its drive
    }
    ASSERT_NO_FATAL_FAILURE(ExpectKeptAfterRefusedRewrite(c.letter, mnt, refused));
    UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/finalized.img"));
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
  }
}

// A volume image's space bitmap and free figure, to read and to patch: the partition's start
// (its first block is bit 0 of the bitmap, a set bit a free block), the bitmap's bits, and the
// free space the integrity descriptor records (udfinfo's figure).
struct SpaceOfImage {
  ImageBytes img;
  uint32_t partitionStart = 0, bits = 0;
  uint8_t* bitmap = nullptr;   // the space bitmap descriptor
  uint8_t* integrity = nullptr;
  explicit SpaceOfImage(std::string bytes) : img{std::move(bytes)} {
    const int64_t pd = img.Find(5), sbd = img.Find(264, 0, true), lvid = img.Find(9);
    if (pd < 0 || sbd < 0 || lvid < 0) return;
    partitionStart = Le32Of(img.Block(static_cast<uint32_t>(pd)) + 188);
    bitmap = img.Block(static_cast<uint32_t>(sbd));
    bits = Le32Of(bitmap + 16);
    integrity = img.Block(static_cast<uint32_t>(lvid));
  }
  bool IsFree(uint32_t sector) const {
    const uint32_t b = sector - partitionStart;
    return sector >= partitionStart && b < bits && (bitmap[24 + b / 8] >> (b % 8) & 1);
  }
  void Mark(uint32_t sector, bool free) {
    const uint32_t b = sector - partitionStart;
    if (free) bitmap[24 + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    else bitmap[24 + b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));
  }
  uint32_t FreeBlocks() const {
    uint32_t n = 0;
    for (uint32_t b = 0; b < bits; ++b) n += IsFree(partitionStart + b);
    return n;
  }
  // The integrity descriptor's free space of the partition made the bitmap's, both restamped.
  void Restamp() {
    const uint32_t n = FreeBlocks();
    for (int i = 0; i < 4; ++i) integrity[80 + i] = static_cast<uint8_t>(n >> (8 * i));
    img.Restamp(bitmap);
    img.Restamp(integrity);
  }
};

// A packet the drive refuses on a disc that has too little room to move its data elsewhere: it
// waits, and is written to its own place once the drive takes it again (the fault cleared before
// the unmount). The blocks of the packet that were free, and whatever a move that could not be
// finished would have taken, are free again then: the free figure through the mount after a
// remount and udfinfo's are those from before the refused write, no block a file names is marked
// free, and every file is whole (udfinfo and, for the DVD-RAM, the kernel read the volume). The
// disc is made full by its space bitmap: every free block marked used but the free blocks of the
// packet and `room` others.
TEST(StorageFuseTest, APacketWrittenToItsOwnPlaceOnAFullDiscGivesBackTheFreeBlocksItHeld) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    size_t medium;
    uint32_t room;      // free blocks outside the refused packet
    bool bothFiles;     // the two files that share the packet are rewritten, else the first
    char letter;
    const char* trouble;
  };
  for (const Case c : {Case{0, 0, false, 'A', "no free block elsewhere"},
                       Case{0, 2, false, 'B', "room for part of the file's data"},
                       Case{0, 3, true, 'C', "room for one of the two files in the packet"},
                       Case{1, 0, false, 'D', "no free block elsewhere, the spare packets refused too"},
                       Case{1, 3, true, 'E', "room for one of two files, the spare packets refused too"}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(std::string(m.kind) + ": " + c.trouble);
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter, 12000);
    // A file of whole packets that takes the first free ones (past the volume's own descriptors),
    // then two files of 3 blocks each, one after the other in the next packet.
    std::map<std::string, std::string> files = {
        {"/keep.bin", RandomBytes(65536, 23)}, {"/a.bin", RandomBytes(5000, 21)}, {"/b.bin", RandomBytes(5100, 22)}};
    for (const char* path : {"/keep.bin", "/a.bin", "/b.bin"}) ASSERT_TRUE(WriteAndClose(mnt + path, files[path])) << path;
    ASSERT_EQ(Unmount(*daemon, mnt), 0) << daemon->Log();
    SpaceOfImage space(orv::test::ReadFileBytes(Export(*drive, m, dir + "/written.img")));
    ASSERT_TRUE(space.bitmap && space.integrity);
    auto sectorOf = [&](const std::string& bytes) {
      const size_t at = space.img.data.find(bytes.substr(0, 2048));
      EXPECT_TRUE(at != std::string::npos && at % 2048 == 0);
      return static_cast<uint32_t>(at / 2048);
    };
    const uint32_t a = sectorOf(files["/a.bin"]), b = sectorOf(files["/b.bin"]);
    const uint32_t packet = m.mkudffsType == std::string("cdrw") ? 32 : 16;
    const uint32_t first = a / packet * packet;
    ASSERT_EQ(b / packet * packet, first) << "a.bin at " << a << ", b.bin at " << b;
    uint32_t freeInPacket = 0;
    for (uint32_t s = first; s < first + packet; ++s) freeInPacket += space.IsFree(s);
    ASSERT_GT(freeInPacket, 0u) << "the packet at " << first << " holds no free block";
    uint32_t room = 0;
    for (uint32_t s = space.partitionStart + space.bits; s-- > space.partitionStart;) {
      if (s >= first && s < first + packet) continue;
      if (space.IsFree(s) && room < c.room) ++room;
      else space.Mark(s, false);
    }
    ASSERT_EQ(room, c.room);
    space.Restamp();
    const std::string full = dir + "/full.img";
    orv::test::WriteFileBytes(full, space.img.data);
    const std::string freeBefore = UdfinfoOf(full).values["freeblocks"];
    ASSERT_EQ(freeBefore, std::to_string(freeInPacket + c.room));
    vdrive::LoadPlainImage(*drive, full, *vdrive::MediumKindFromName(m.kind));

    Daemon served(c.letter, mnt);
    ASSERT_TRUE(served.WaitFor("mounted on", 120)) << served.Log();
    struct statvfs before {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &before), 0);
    EXPECT_EQ(before.f_bfree, freeInPacket + c.room);
    std::vector<std::string> rewritten = {"/a.bin"};
    if (c.bothFiles) rewritten.push_back("/b.bin");
    std::vector<int> fds;
    for (const std::string& path : rewritten) {
      fds.push_back(::open((mnt + path).c_str(), O_WRONLY));
      ASSERT_GE(fds.back(), 0) << path << ": " << strerror(errno);
    }
    // The first change after a commit marks the volume open on the medium, while the drive
    // still writes (a byte as it was).
    ASSERT_EQ(::pwrite(fds[0], files["/a.bin"].data(), 1, 0), 1);
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = static_cast<int32_t>(std::min(a, b));
    f.count = static_cast<int32_t>(std::max(a, b) + 3 - std::min(a, b));
    drive->AddFault(f);
    if (m.mkudffsType == std::string("cdrw")) {
      f.sector = 288;   // the spare packets, up to the partition
      f.count = static_cast<int32_t>(space.partitionStart) - 288;
      drive->AddFault(f);
    }
    for (size_t i = 0; i < rewritten.size(); ++i) {
      files[rewritten[i]] = RandomBytes(files[rewritten[i]].size(), 30 + static_cast<uint32_t>(i));
      const std::string& bytes = files[rewritten[i]];
      ASSERT_EQ(::pwrite(fds[i], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << strerror(errno);
    }
    // The fsync finds the packet refused and no room to move it: the data is kept, the volume
    // marked damaged, and the writer told.
    errno = 0;
    EXPECT_EQ(::fsync(fds[0]), -1);
    EXPECT_EQ(errno, EIO);
    for (int fd : fds) ::close(fd);
    drive->ClearFaults();
    EXPECT_EQ(Unmount(served, mnt), 0) << served.Log();
    const std::string log = served.OutputAfter(1);
    EXPECT_NE(log.find("could not be written elsewhere (STATUS_DISK_FULL"), std::string::npos) << log;
    EXPECT_NE(log.find("were written to their place again"), std::string::npos) << log;
    {
      Daemon again(c.letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
      struct statvfs after {};
      ASSERT_EQ(::statvfs(mnt.c_str(), &after), 0);
      EXPECT_EQ(after.f_bfree, before.f_bfree);
      for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadIfThere(mnt + path) == bytes) << path;
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
    }
    const std::string img = Export(*drive, m, dir + "/after.img");
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["freeblocks"], freeBefore);
    EXPECT_EQ(info.values["numfiles"], "3");
    const SpaceOfImage written(orv::test::ReadFileBytes(img));
    ASSERT_TRUE(written.bitmap);
    EXPECT_EQ(written.FreeBlocks(), freeInPacket + c.room);
    const ParentWalk walk = WalkParentLinks(img);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    for (const auto& [path, allocation] : walk.allocations)
      for (const auto& [at, n] : OwnedRuns(allocation))
        for (uint32_t s = at; s < at + n; ++s) EXPECT_FALSE(written.IsFree(s)) << path << ": sector " << s << " is marked free";
    if (c.medium == 0) ExpectKernelReads(img, files);
  }
}

// A commit that moves a folder (a file added to /a rewrites it to new blocks) points the folder
// that stays where it was below it (/a/b) at its new entry before the file set names the new
// tree. A power cut at the file set's write leaves the last commit on the medium, with /a/b's
// parent identifier naming an entry that commit does not have (the fixture checks it got there).
// Mounted again, the last commit is served whole, and once it is written back (an unmount with
// no change; a change elsewhere, which rewrites the root and /a but not /a/b) every folder's
// parent identifier names the folder it is reached from, as an own walk of the medium reads it.
TEST(StorageFuseTest, AFolderACutCommitLeftNamingItsParentsNewEntryNamesItsParentAfterTheNextCommit) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    size_t medium;
    bool changeElsewhere;   // a file added to the root after the remount
    char letter;
  };
  for (const Case c : {Case{0, false, 'S'}, Case{0, true, 'T'}, Case{1, false, 'U'}, Case{1, true, 'V'}}) {
    const Medium& m = kMedia[c.medium];
    SCOPED_TRACE(std::string(m.kind) + (c.changeElsewhere ? ", a change elsewhere" : ", no change"));
    const std::string dir = orv::test::MakeTempDir();
    auto [drive, mnt, daemon] = Serve(dir, m, c.letter);
    std::map<std::string, std::string> files;
    for (const char* folder : {"/a", "/a/b", "/a/b/c"}) {
      ASSERT_EQ(::mkdir((mnt + folder).c_str(), 0755), 0) << strerror(errno);
      files[std::string(folder) + "/f.bin"] = RandomBytes(70000 + 3000 * files.size(), 900 + static_cast<unsigned>(files.size()));
    }
    for (const auto& [path, bytes] : files) ASSERT_TRUE(WriteAndClose(mnt + path, bytes)) << path;
    ASSERT_EQ(FsyncFolder(mnt), 0);
    ImageBytes committed{orv::test::ReadFileBytes(Export(*drive, m, dir + "/committed.img"))};
    const int64_t fileSet = committed.Find(256, 0, true);
    ASSERT_GT(fileSet, 0);
    ASSERT_TRUE(WalkParentLinks(dir + "/committed.img").problems.empty());
    vdrive::Fault cut;
    cut.kind = vdrive::FaultKind::Cut;
    cut.sector = static_cast<int32_t>(fileSet);
    drive->AddFault(cut);
    ASSERT_TRUE(WriteAndClose(mnt + "/a/new.bin", RandomBytes(5000, 950)));
    FsyncFolder(mnt);   // its answer does not matter: the drive stops inside it
    ::kill(daemon->Pid(), SIGKILL);
    EXPECT_EQ(daemon->WaitExit(60), 128 + SIGKILL);
    RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 60);
    drive->ClearFaults();
    const ParentWalk left = WalkParentLinks(Export(*drive, m, dir + "/left.img"));
    ASSERT_FALSE(left.problems.empty()) << "the cut did not come between the repoints and the file set";
    {
      Daemon again(c.letter, mnt);
      ASSERT_TRUE(again.WaitFor("mounted on", 120)) << again.Log();
      EXPECT_FALSE(fs::exists(mnt + "/a/new.bin"));
      for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
      if (c.changeElsewhere) {
        files["/r.bin"] = RandomBytes(3000, 960);
        ASSERT_TRUE(WriteAndClose(mnt + "/r.bin", files["/r.bin"]));
      }
      EXPECT_EQ(Unmount(again, mnt), 0) << again.Log();
    }
    const std::string img = Export(*drive, m, dir + "/after.img");
    const ParentWalk walk = WalkParentLinks(img);
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    EXPECT_EQ(walk.folders, 4u);
    EXPECT_EQ(walk.files, files.size());
    const UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.warnings, "");
    if (c.medium == 0) ExpectKernelReads(img, files);
  }
}

}  // namespace
}  // namespace orv::driver::test
