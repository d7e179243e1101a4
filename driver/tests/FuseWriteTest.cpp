// Writing through the mounted daemon on rewritable mkudffs media: dd over files, fsync of files
// and of the root, unmount, then udfinfo, the kernel and a second mount read what was written; a
// daemon killed in the middle of a copy leaves the last committed volume readable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/core/Driver.h"
#include "platform/registry/Registry.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;
using orv::test::FindTool;
using orv::test::RunCommand;

// A volume of mkudffs with a folder and files, written in-process (the name side's part), so
// that the daemon finds files to write over.
std::map<std::string, std::string> Prepare(const std::string& dir, const char* type, const char* kind, char letter,
                                           std::shared_ptr<vdrive::Drive>* drive) {
  AllowWrites();
  const std::string img = Mkudffs(dir, type, 30000);
  auto d = DriveWithImage(img, kind, letter);
  *drive = d;
  std::map<std::string, std::string> files = {{"/docs/a.txt", RandomBytes(1000, 1)},
                                              {"/b.bin", RandomBytes(100000, 2)},
                                              {"/c.bin", RandomBytes(5000, 3)}};
  {
    Volume v(d, letter);
    EXPECT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    EXPECT_TRUE(AddFolder(v, "/", "docs"));
    for (const auto& [path, bytes] : files) {
      const size_t slash = path.rfind('/');
      EXPECT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)));
      EXPECT_EQ(WriteWhole(v, path, bytes, 65536, false), nt::STATUS_SUCCESS);
    }
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  RestoreSettings();
  return files;
}

int FsyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return errno;
  const int r = ::fsync(fd);
  const int e = r == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// The size a file has on a saved image, read by the driver in this process.
uint64_t VolumeFileSize(const std::string& image, const std::string& path) {
  auto drive = DriveWithImage(image, "dvd-rom", 'Z');
  Volume v(drive, 'Z');
  NodeInformation ni{};
  return nt::NT_SUCCESS(v.Stat(path, &ni)) ? ni.size : 0;
}

void Dd(const std::vector<std::string>& args) {
  std::vector<std::string> a = {FindTool("dd")};
  a.insert(a.end(), args.begin(), args.end());
  a.push_back("status=none");
  auto r = RunCommand(a, 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(FuseWriteTest, DdOverFilesFsyncAndUnmountReadBackByUdfinfoTheKernelAndARemount) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  struct Medium {
    const char* type;
    const char* kind;
  };
  for (const Medium m : {Medium{"cdrw", "cd-rw"}, Medium{"dvdram", "dvd-ram"}, Medium{"hd", "dvd+rw"}}) {
    SCOPED_TRACE(m.type);
    const std::string dir = orv::test::MakeTempDir();
    std::shared_ptr<vdrive::Drive> d;
    auto files = Prepare(dir, m.type, m.kind, 'K', &d);
    WritableSettingsInTheHive();
    const std::string mnt = dir + "/mnt", src = dir + "/src";
    fs::create_directories(mnt);
    {
      Daemon daemon('K', mnt);
      ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();
      struct statvfs sv{};
      ASSERT_EQ(statvfs(mnt.c_str(), &sv), 0);
      EXPECT_FALSE(sv.f_flag & ST_RDONLY);
      // Over b.bin with a longer content (cached, 64 KiB pieces), then fsync of the file.
      files["/b.bin"] = RandomBytes(300001, 20);
      orv::test::WriteFileBytes(dir + "/b.new", files["/b.bin"]);
      Dd({"if=" + dir + "/b.new", "of=" + mnt + "/b.bin", "bs=64k", "conv=notrunc,fsync"});
      // Direct I/O in pieces that meet no block: whole blocks read and written by the front.
      const std::string patch = RandomBytes(7000, 21);
      files["/c.bin"].replace(1500, patch.size(), patch);
      orv::test::WriteFileBytes(dir + "/c.patch", patch);
      Dd({"if=" + dir + "/c.patch", "of=" + mnt + "/c.bin", "bs=1000", "seek=1500", "oflag=direct,seek_bytes",
          "conv=notrunc"});
      // Appended to a file in a folder.
      const std::string tail = RandomBytes(2500, 22);
      files["/docs/a.txt"] += tail;
      orv::test::WriteFileBytes(dir + "/a.tail", tail);
      Dd({"if=" + dir + "/a.tail", "of=" + mnt + "/docs/a.txt", "oflag=append", "conv=notrunc"});
      // cp sizes its copy buffer by the target's st_blksize: a file under 1 MiB says 128 KiB,
      // which glibc keeps on its heap, where 1 MiB it maps and unmaps again for every file.
      struct stat st{};
      ASSERT_EQ(stat((mnt + "/b.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 300001);
      EXPECT_EQ(st.st_blksize, 128 << 10);
      EXPECT_EQ(FsyncPath(mnt, true), 0);   // the root: the volume is committed
      // Committed while still mounted: the medium says closed with the counts.
      ExportMedium(*d, dir + "/mid.udf");
      const UdfinfoResult mid = UdfinfoOf(dir + "/mid.udf");
      EXPECT_EQ(mid.values.at("integrity"), "closed");
      EXPECT_EQ(mid.warnings, "");
      EXPECT_EQ(RunCommand({FindTool("fusermount3"), "-u", mnt}).exitCode, 0);
      EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
    }
    const std::string out = dir + "/written.udf";
    ExportMedium(*d, out);
    const UdfinfoResult info = UdfinfoOf(out);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values.at("integrity"), "closed");
    EXPECT_EQ(info.values.at("numfiles"), "3");
    EXPECT_EQ(info.values.at("numdirs"), "2");
    ExpectKernelReads(out, files);
    // Mounted again through the daemon, the tree is the expected one.
    for (const auto& [path, bytes] : files) {
      fs::create_directories(fs::path(src + path).parent_path());
      orv::test::WriteFileBytes(src + path, bytes);
    }
    Daemon again('K', mnt);
    ASSERT_TRUE(again.WaitFor("mounted on")) << again.Log();
    auto r = RunCommand({FindTool("diff"), "-r", src, mnt});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    kill(again.Pid(), SIGTERM);
    EXPECT_EQ(again.WaitExit(), 0) << again.Log();
  }
}

// Nobody flushes: the volume timer commits once the volume has been quiet for a tick.
TEST(FuseWriteTest, TheIdleTimerCommitsWhatWasWrittenWithoutAFlush) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  std::shared_ptr<vdrive::Drive> d;
  Prepare(dir, "hd", "dvd+rw", 'I', &d);
  WritableSettingsInTheHive();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  Daemon daemon('I', mnt);
  ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();
  orv::test::WriteFileBytes(dir + "/grow", RandomBytes(200000, 40));
  Dd({"if=" + dir + "/grow", "of=" + mnt + "/c.bin", "bs=64k", "conv=notrunc"});
  // The first look finds the integrity open (written, not committed) or already closed again;
  // within a bound of 30 s it must read closed with the new size recorded.
  const std::string out = dir + "/idle.udf";
  bool closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    ExportMedium(*d, out);
    closed = UdfinfoOf(out).values["integrity"] == "closed" && VolumeFileSize(out, "/c.bin") == 200000;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(closed);
  kill(daemon.Pid(), SIGTERM);
  EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
}

// The daemon killed while a copy runs: what the medium holds is the last commit (its integrity
// possibly still open), which udfinfo reads and the kernel mounts, every file listed.
TEST(FuseWriteTest, ADaemonKilledMidCopyLeavesTheLastCommittedVolumeReadable) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  std::shared_ptr<vdrive::Drive> d;
  auto files = Prepare(dir, "dvdram", "dvd-ram", 'P', &d);
  WritableSettingsInTheHive();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  const std::string committed = RandomBytes(150000, 30);
  {
    Daemon daemon('P', mnt);
    ASSERT_TRUE(daemon.WaitFor("mounted on")) << daemon.Log();
    const int fd = ::open((mnt + "/b.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(::pwrite(fd, committed.data(), committed.size(), 0), static_cast<ssize_t>(committed.size()));
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_EQ(FsyncPath(mnt, true), 0);
    // The copy goes on past the commit; the daemon dies in the middle of it.
    for (unsigned i = 0; i < 40; ++i) {
      const std::string chunk = RandomBytes(65536, 100 + i);
      if (i == 20) kill(daemon.Pid(), SIGKILL);
      if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(committed.size() + i * chunk.size())) < 0) break;
    }
    ::close(fd);
    EXPECT_EQ(daemon.WaitExit(), 128 + SIGKILL);
  }
  RunCommand({FindTool("fusermount3"), "-u", "-z", mnt}, 10);
  const std::string out = dir + "/killed.udf";
  ExportMedium(*d, out);
  const UdfinfoResult info = UdfinfoOf(out);
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values.at("numfiles"), "3");
  // The files the copy did not touch read as they were; b.bin as committed, at least its size.
  files["/b.bin"] = committed;
  std::map<std::string, std::string> untouched = files;
  untouched.erase("/b.bin");
  ExpectKernelReads(out, untouched, {"/b.bin"});
  // And the driver mounts it again and reads what was committed.
  AllowWrites();
  Volume v(d, 'P');
  EXPECT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  NodeInformation ni{};
  ASSERT_EQ(v.Stat("/b.bin", &ni), nt::STATUS_SUCCESS);
  EXPECT_GE(ni.size, committed.size());
  EXPECT_TRUE(ReadAll(v, "/b.bin").substr(0, committed.size()) == committed);
  EXPECT_TRUE(ReadAll(v, "/c.bin") == files["/c.bin"]);
  RestoreSettings();
}

// df on the mount, as a user reads it: used = size − free is the volume's real allocation (udfinfo
// counts the same free blocks of the written medium), data not yet committed included, never
// negative on a write-once disc;
// available is what a write can still take (a file of that size fits; once the volume refused
// one for want of room, nothing more is offered); the same figures after a remount.
TEST(FuseWriteTest, DfShowsTheVolumesAllocationBeforeAndAfterARemount) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* kind;
    bool writeOnce;
    char letter;
  };
  for (const Case& c : {Case{"dvd-rw", false, 'D'}, Case{"cd-r", true, 'E'}}) {
    SCOPED_TRACE(c.kind);
    const std::string dir = orv::test::MakeTempDir();
    std::shared_ptr<vdrive::Drive> drive;
    if (c.writeOnce) {
      drive = BlankDrive(c.kind, c.letter);
    } else {
      AllowWrites();
      drive = DriveWithImage(Mkudffs(dir, "dvdrw", 30000), c.kind, c.letter);
      RestoreSettings();
    }
    drive.reset();
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    struct statvfs written{};
    {
      Daemon d(c.letter, mnt);
      ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
      if (c.writeOnce) {
        auto r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "format", std::string(1, c.letter), "--class", "2", "--udf", "2.01"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      }
      {
        // While the writer holds the file, its data waits in the cache. On a volume with a space
        // bitmap it counts as used already (the volume gave out its room; the bitmap takes it at
        // the write-back); on a write-once disc the data held is at most the write-behind's 8 MiB
        // and counts once it is written. What is available is never more than what is free.
        const std::string data = RandomBytes(5 << 20, 7);
        const int fd = ::open((mnt + "/five.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        struct statvfs pending{};
        ASSERT_EQ(statvfs(mnt.c_str(), &pending), 0);
        if (!c.writeOnce) {
          EXPECT_GE(pending.f_blocks - pending.f_bfree, (5u << 20) / 2048);
        }
        EXPECT_LE(pending.f_bavail, pending.f_bfree);
        EXPECT_EQ(::close(fd), 0);
      }
      ASSERT_EQ(FsyncPath(mnt, true), 0);
      ASSERT_EQ(statvfs(mnt.c_str(), &written), 0);
      EXPECT_GE(written.f_blocks, written.f_bfree);
      EXPECT_GE(written.f_blocks - written.f_bfree, (5u << 20) / 2048);
      EXPECT_LE(written.f_bavail, written.f_bfree);
      if (!c.writeOnce) {
        EXPECT_LE(written.f_bavail + 1500, written.f_bfree);
      }
      auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(d.WaitExit(), 0) << d.Log();
    }
    if (!c.writeOnce && !FindTool("udfinfo").empty()) {
      auto dr = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
      ASSERT_TRUE(dr);
      ExportMedium(*dr, dir + "/d.udf");
      UdfinfoResult u = UdfinfoOf(dir + "/d.udf");
      ASSERT_EQ(u.exitCode, 0) << u.warnings;
      EXPECT_EQ(written.f_bfree, std::stoull(u.values["freeblocks"]));
      EXPECT_EQ(written.f_blocks, std::stoull(u.values["blocks"]));
    }
    Daemon d(c.letter, mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    struct statvfs again{};
    ASSERT_EQ(statvfs(mnt.c_str(), &again), 0);
    EXPECT_EQ(again.f_blocks, written.f_blocks);
    EXPECT_EQ(again.f_bfree, written.f_bfree);
    EXPECT_EQ(again.f_bavail, written.f_bavail);
    if (!c.writeOnce) {
      // A file as large as what is available fits (its entry and folder take blocks the reserve
      // keeps); one more block's worth than is left is refused, and nothing more is offered.
      const uint64_t avail = again.f_bavail * 2048ull;
      orv::test::WriteFileBytes(mnt + "/fill.bin", std::string(avail, 'x'));
      EXPECT_EQ(std::filesystem::file_size(mnt + "/fill.bin"), avail);
      struct statvfs full{};
      ASSERT_EQ(statvfs(mnt.c_str(), &full), 0);
      EXPECT_EQ(full.f_bavail, 0u);
      const int fd = ::open((mnt + "/more.bin").c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(2048, 'y');
      EXPECT_EQ(::write(fd, block.data(), block.size()), -1);
      EXPECT_EQ(errno, ENOSPC);
      ::close(fd);
    }
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(), 0) << d.Log();
  }
}

// A full volume and a file deleted from it: df counts the file's blocks free at once, before the
// commit that records them (the volume holds them no more, and a write that finds no room while
// they wait commits to take them): a file as large as df then says is available fits, one block
// more does not, and udfinfo reads the free count df showed last.
TEST(FuseWriteTest, DfCountsTheBlocksOfADeletedFileFreeAtOnce) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* mkudffsType;
    const char* kind;
    char letter;
  };
  for (const Case& c : {Case{"dvdrw", "dvd-rw", 'G'}, Case{"cdrw", "cd-rw", 'H'}}) {
    SCOPED_TRACE(c.kind);
    const std::string dir = orv::test::MakeTempDir();
    AllowWrites();
    auto drive = DriveWithImage(Mkudffs(dir, c.mkudffsType, 30000), c.kind, c.letter);
    RestoreSettings();
    const std::string mnt = dir + "/mnt";
    fs::create_directories(mnt);
    Daemon d(c.letter, mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    const auto df = [&] {
      struct statvfs v{};
      EXPECT_EQ(statvfs(mnt.c_str(), &v), 0) << strerror(errno);
      return v;
    };
    const std::string block(2048, 'y');
    // Whether one more block of data fits in a new file.
    const auto oneMoreBlockFits = [&](const std::string& name) {
      const int fd = ::open((mnt + name).c_str(), O_CREAT | O_WRONLY, 0644);
      EXPECT_GE(fd, 0) << strerror(errno);
      const bool fits = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
      const int error = errno;
      ::close(fd);
      EXPECT_TRUE(fits || error == ENOSPC) << strerror(error);
      ::unlink((mnt + name).c_str());
      return fits;
    };
    const std::string kept = RandomBytes(3 << 20, 5);
    orv::test::WriteFileBytes(mnt + "/kept.bin", kept);
    orv::test::WriteFileBytes(mnt + "/gone.bin", RandomBytes(6 << 20, 6));
    orv::test::WriteFileBytes(mnt + "/fill.bin", std::string(df().f_bavail * 2048ull, 'x'));
    ASSERT_EQ(FsyncPath(mnt, true), 0);
    const struct statvfs full = df();
    EXPECT_EQ(full.f_bavail, 0u);
    EXPECT_FALSE(oneMoreBlockFits("/more.bin"));

    ASSERT_EQ(::unlink((mnt + "/gone.bin").c_str()), 0);
    const struct statvfs deleted = df();
    EXPECT_GE(deleted.f_bfree, full.f_bfree + (6u << 20) / 2048);
    EXPECT_GE(deleted.f_bavail, (6u << 20) / 2048);
    orv::test::WriteFileBytes(mnt + "/again.bin", std::string(deleted.f_bavail * 2048ull, 'z'));
    EXPECT_EQ(fs::file_size(mnt + "/again.bin"), deleted.f_bavail * 2048ull);
    EXPECT_EQ(df().f_bavail, 0u);
    EXPECT_FALSE(oneMoreBlockFits("/more.bin"));

    // Deleted again: what df says before the commit, udfinfo reads after the dismount's.
    ASSERT_EQ(::unlink((mnt + "/again.bin").c_str()), 0);
    const struct statvfs last = df();
    EXPECT_GE(last.f_bfree, full.f_bfree + (6u << 20) / 2048);
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
    ExportMedium(*drive, dir + "/d.udf");
    UdfinfoResult u = UdfinfoOf(dir + "/d.udf");
    ASSERT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.warnings, "");
    EXPECT_EQ(last.f_bfree, std::stoull(u.values["freeblocks"]));
    EXPECT_EQ(u.values["numfiles"], "2");
  }
}

// A file of 4 GiB + 1 byte copied onto a DVD volume: its length and its data above 4 GiB are kept
// (the allocation descriptors chained past the entry), read back equal through the mount, after a
// remount, by udfinfo and by the kernel. The source is mostly holes and the medium keeps runs of
// zeros as holes, so the disk takes only the few MiB of data.
TEST(FuseWriteTest, AFileOfFourGibibytesAndOneByteIsWrittenAndReadBackEqual) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("md5sum");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  constexpr uint64_t kSize = (4ull << 30) + 1;
  const std::string src = dir + "/big.bin";
  {
    // Data at the start, across the 4 GiB - 2048 mark the old limit stopped at and across 4 GiB,
    // and the last byte; holes between.
    ASSERT_TRUE(WriteSparseFile(
        src, {{0, 3 << 20}, {0xFFFFF800ull - (1 << 20) + 7, 1 << 20}, {(4ull << 30) - 4096, 4096}, {kSize - 1, 1}}, 40));
  }
  ASSERT_EQ(fs::file_size(src), kSize);
  const std::string sum = Md5Of(src);
  ASSERT_EQ(sum.size(), 32u);
  AllowWrites();
  auto drive = DriveWithImage(Mkudffs(dir, "dvdram", 2160000), "dvd-ram", 'G');
  RestoreSettings();
  const std::string mnt = dir + "/mnt";
  fs::create_directories(mnt);
  {
    Daemon d('G', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    auto r = RunCommand({"cp", src, mnt + "/big.bin"}, 900);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::file_size(mnt + "/big.bin"), kSize);
    EXPECT_EQ(Md5Of(mnt + "/big.bin"), sum);
    r = RunCommand({FindTool("fusermount3"), "-u", mnt}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(300), 0) << d.Log();
  }
  {
    Daemon d('G', mnt);
    ASSERT_TRUE(d.WaitFor("mounted on")) << d.Log();
    EXPECT_EQ(fs::file_size(mnt + "/big.bin"), kSize);
    EXPECT_EQ(Md5Of(mnt + "/big.bin"), sum);
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d.WaitExit(60), 0) << d.Log();
  }
  const std::string img = dir + "/big.udf";
  ExportMedium(*drive, img);
  if (!FindTool("udfinfo").empty()) {
    UdfinfoResult u = UdfinfoOf(img);
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.warnings, "");
    EXPECT_EQ(u.values["numfiles"], "1");
  }
  const std::string check = orv::test::KernelMountCheck();
  if (check.empty() || FindTool("qemu-system-x86_64").empty() || FindTool("busybox").empty()) {
    if (orv::test::UnderCI()) ADD_FAILURE() << "kernel-mount-check cannot run here";
    return;
  }
  auto k = orv::test::RunKernelMountCheck(img, "udf", "unhide", 900);
  ASSERT_NE(k.out.find("KERNEL-OK"), std::string::npos) << k.out << k.err;
  EXPECT_NE(k.out.find(sum + "  " + std::to_string(kSize) + "  ./big.bin"), std::string::npos) << k.out;
}

}  // namespace
}  // namespace orv::driver::test
