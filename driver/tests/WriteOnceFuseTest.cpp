// A write-once disc as a user makes one: `qmcmd format` through the daemon's control socket, a
// tree copied in with cp through the FUSE mount, `qmcmd finalize`; then the disc read by isoinfo,
// udfinfo and the kernel. Another user may not format or finalize; a handle open on the volume
// keeps the finalize from starting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "driver/udf/Bridge.h"
#include "driver/core/Driver.h"
#include "platform/discrecords/ByteOrder.h"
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
  ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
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
  ASSERT_EQ(d.WaitExit(), 0) << d.Log();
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
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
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
      EXPECT_EQ(d->WaitExit(), 0) << d->Log();
      d = std::make_unique<Daemon>(letter, mnt);
      ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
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
    EXPECT_EQ(d->WaitExit(), 0) << d->Log();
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

// A closed or finalized write-once disc put back in the drive, as a daemon started afresh meets
// it: every file whole, the volume served for reading and never taken for a blank disc (a create
// is refused at once, no format is waited for), and udfinfo and the kernel agreeing.
TEST(WriteOnceFuseTest, AClosedOrFinalizedDiscMountsAgainWithItsFiles) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  struct Case {
    const char* kind;
    std::vector<const char*> steps;   // after each step the disc is taken out and put back
  };
  const Case cases[] = {
      {"cd-r", {"finalize"}},
      {"dvd-r", {"finalize"}},
      {"dvd+r", {"finalize"}},
      {"cd-r", {"close-session"}},
      {"dvd-r", {"close-session"}},
      {"dvd+r", {"close-session", "finalize"}},
  };
  char letter = 'M';
  for (const Case& c : cases) {
    std::string trace = std::string(c.kind);
    for (const char* s : c.steps) trace += std::string(" ") + s;
    SCOPED_TRACE(trace);
    const std::string dir = orv::test::MakeTempDir(), l(1, letter), mnt = dir + "/mnt";
    BlankDrive(c.kind, letter);
    std::filesystem::create_directories(mnt);
    auto d = std::make_unique<Daemon>(letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
    auto r = RunCommand({qmcmd, "format", l, "--class", "2", "--udf", "2.01", "--label", "Back"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
    const std::map<std::string, std::string> files = {{"/top.txt", RandomBytes(1001, 95)},
                                                      {"/folder/data.bin", RandomBytes(70000, 96)},
                                                      {"/folder/deeper/empty", ""}};
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(mnt + path).parent_path());
      orv::test::WriteFileBytes(mnt + path, bytes);
    }
    auto whole = [&](const std::string& path, const std::string& bytes) {
      return std::filesystem::exists(mnt + path) && orv::test::ReadFileBytes(mnt + path) == bytes;
    };
    for (const char* step : c.steps) {
      r = RunCommand({qmcmd, step, l}, 120);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
      r = RunCommand({FindTool("fusermount3"), "-u", mnt});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(d->WaitExit(), 0) << d->Log();
      d = std::make_unique<Daemon>(letter, mnt);
      ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
      for (const auto& [path, bytes] : files) EXPECT_TRUE(whole(path, bytes)) << step << ": " << path << "\n" << d->OutputAfter(1);
    }
    // Read-only, not blank: the create is refused at once.
    errno = 0;
    const int fd = ::open((mnt + "/late.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(::mkdir((mnt + "/late").c_str(), 0755), 0);
    EXPECT_EQ(d->Output().find("blank"), std::string::npos) << d->Log();
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d->WaitExit(), 0) << d->Log();
    auto drive = vdrive::DriveSet::Open()->FindDrive(l);
    ASSERT_TRUE(drive);
    if (!FindTool("udfinfo").empty()) {
      ExportWrittenDisc(*drive, dir + "/back.img");
      UdfinfoResult u = UdfinfoOf(dir + "/back.img");
      EXPECT_EQ(u.exitCode, 0) << u.warnings;
      EXPECT_EQ(u.values["numfiles"], std::to_string(files.size()));
      // The kernel reads the finalized CD-R the same (one row: each run boots a machine).
      if (letter == 'M') ExpectKernelReads(dir + "/back.img", files, {}, "udf");
    }
    ++letter;
  }
}

// Where the metadata of a write-once volume lies, read from the disc as it is recorded: every
// folder entry (with the identifiers written behind it), file set descriptor and allocation
// table of the volume's track, old versions included, each as a run of absolute blocks; and
// the link blocks between the drive's packets (the blocks of the track the drive cannot read).
struct RecordedMetadata {
  struct Run {
    const char* what;
    int32_t first, blocks;
  };
  std::vector<Run> runs;
  std::vector<int32_t> links;
  int32_t trackStart = 0, trackEnd = 0;
};

RecordedMetadata ReadRecordedMetadata(vdrive::Drive& drive) {
  RecordedMetadata m;
  const vdrive::TrackInformation t = drive.Tracks().back();
  m.trackStart = t.start;
  m.trackEnd = t.start + t.length - t.runOut;
  std::vector<uint8_t> b(2048);
  for (int32_t lba = m.trackStart; lba < m.trackEnd; ++lba) {
    try {
      drive.ReadSectors(lba, 1, vdrive::SectorFormat::Mode1, b.data(), b.size());
    } catch (const vdrive::DriveError&) {
      m.links.push_back(lba);
      continue;
    }
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + b[i]);
    const uint16_t id = static_cast<uint16_t>(b[0] | b[1] << 8);
    if (sum != b[4] || (id != 256 && id != 261 && id != 266)) continue;
    if (id == 256) {
      m.runs.push_back({"file set descriptor", lba, 1});
      continue;
    }
    const uint8_t type = b[27];
    if (type != 4 && type != 248) continue;
    // The identifiers (or the table) inside the entry, or in the blocks that follow it.
    const bool extended = id == 266;
    const uint32_t eaLength = orv::discrec::GetLE32(b.data() + (extended ? 208 : 168));
    const size_t ads = (extended ? 216 : 176) + eaLength;
    int32_t blocks = 1;
    if ((b[34] & 7) != 3 && ads + 8 <= b.size()) blocks += static_cast<int32_t>(((orv::discrec::GetLE32(b.data() + ads) & 0x3FFFFFFF) + 2047) / 2048);
    m.runs.push_back({type == 4 ? "folder entry" : "allocation table", lba, blocks});
  }
  return m;
}

// A write-once CD-R whose drive writes variable packets of at most 150 blocks for metadata: a
// folder entry, the file set descriptor or the allocation table that would end beyond the
// packet they start in is written in a new packet, after a cache flush (the drive's link blocks
// before it); every block up to the next writable address counts as used, link blocks included.
// Read from the disc: no such descriptor crosses the end of its packet or a link; after the
// finalize udfinfo reads the volume cleanly and the kernel reads every file. A drive whose record
// lets packets be crossed gets no flush: its metadata goes on behind the file data.
TEST(WriteOnceFuseTest, MetadataStaysInsideTheDrivesPacketsUnlessTheDriveLetsThemBeCrossed) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  size_t linksWhereKept = 0;
  for (const bool crossing : {false, true}) {
    SCOPED_TRACE(crossing ? "packets may be crossed" : "packets are kept");
    const char letter = crossing ? 'Q' : 'P';
    const std::string l(1, letter), dir = orv::test::MakeTempDir();
    BlankDrive("cd-r", letter)->SetPacketCrossing(crossing);
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    // 200 blocks of data before the commit's metadata, a folder whose identifiers take several
    // blocks, and folders within folders; then a second commit.
    std::map<std::string, std::string> files = {{"/film.bin", RandomBytes(200 * 2048 - 100, 81)}};
    for (int i = 0; i < 90; ++i)
      files["/letters/a letter with a rather long name, number " + std::to_string(i) + ".txt"] = RandomBytes(300 + i, 82 + i);
    files["/deep/er/still/note.txt"] = RandomBytes(5000, 83);
    auto d = std::make_unique<Daemon>(letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
    auto r = RunCommand({qmcmd, "format", l, "--class", "2", "--udf", "2.01", "--label", "Packets"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(mnt + path).parent_path());
      orv::test::WriteFileBytes(mnt + path, bytes);
    }
    ASSERT_EQ(RunCommand({"sync", mnt}).exitCode, 0);
    files["/later/more.bin"] = RandomBytes(180 * 2048, 84);
    std::filesystem::create_directories(mnt + "/later");
    orv::test::WriteFileBytes(mnt + "/later/more.bin", files["/later/more.bin"]);
    ASSERT_EQ(RunCommand({"sync", mnt}).exitCode, 0);
    for (const auto& [path, bytes] : files) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + path) == bytes) << path;
    {
      // Used: every block before the next writable address, the link blocks skipped included.
      auto drive = vdrive::DriveSet::Open()->FindDrive(l);
      const vdrive::TrackInformation t = drive->Tracks().back();
      struct statvfs v {};
      ASSERT_EQ(statvfs(mnt.c_str(), &v), 0);
      EXPECT_EQ(v.f_blocks, static_cast<uint64_t>(drive->GetDiscInformation().capacity));
      EXPECT_EQ(v.f_blocks - v.f_bfree, static_cast<uint64_t>(t.nextWritable));
      EXPECT_LE(v.f_bavail + 8200, v.f_bfree);
    }
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d->WaitExit(), 0) << d->Log();

    auto drive = vdrive::DriveSet::Open()->FindDrive(l);
    const RecordedMetadata m = ReadRecordedMetadata(*drive);
    std::set<int32_t> links(m.links.begin(), m.links.end());
    size_t folders = 0, tables = 0, beyond = 0;
    for (const auto& run : m.runs) {
      SCOPED_TRACE(std::string(run.what) + " at " + std::to_string(run.first));
      folders += std::string(run.what) == "folder entry";
      tables += std::string(run.what) == "allocation table";
      // Its packet starts after the last link block before it (the first at the track's start).
      int32_t packet = m.trackStart;
      if (auto it = links.lower_bound(run.first); it != links.begin()) packet = *std::prev(it) + 1;
      EXPECT_EQ(links.lower_bound(run.first), links.lower_bound(run.first + run.blocks));   // no link inside
      if (run.first + run.blocks - packet > 150) ++beyond;
    }
    EXPECT_GE(folders, 6u);
    EXPECT_GE(tables, 3u);   // the format's and one for each commit
    if (crossing) {
      // Only the commits' own flushes end packets: fewer links than where packets are kept.
      EXPECT_GT(beyond, 0u);
      EXPECT_LT(m.links.size(), linksWhereKept);
    } else {
      linksWhereKept = m.links.size();
      EXPECT_EQ(beyond, 0u);
      // A link (7 blocks on a CD) stands between the data and the next commit's metadata.
      EXPECT_GE(m.links.size(), 3u * 7);
    }
    // Finalized, the disc as a reader meets it: udfinfo reads it cleanly, the kernel every file.
    d = std::make_unique<Daemon>(letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
    r = RunCommand({qmcmd, "finalize", l}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d->OutputAfter(1);
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d->WaitExit(), 0) << d->Log();
    drive = vdrive::DriveSet::Open()->FindDrive(l);
    ExportWrittenDisc(*drive, dir + "/final.img");
    UdfinfoResult u = UdfinfoOf(dir + "/final.img");
    EXPECT_EQ(u.exitCode, 0) << u.warnings;
    EXPECT_EQ(u.values["numfiles"], std::to_string(files.size()));
    if (!crossing) ExpectKernelReads(dir + "/final.img", files);
  }
}

// A file of 4 GiB + 1 byte copied onto a DVD-R, the session closed: the ISO 9660 view names it by
// several records of one name (no record over 0xFFFFF800 bytes, all but the last continued) whose
// lengths sum to the file's size, and the kernel finds its size and data equal in the ISO 9660,
// Joliet and UDF trees.
// The source is mostly holes, with data at the start, around the 4 GiB - 2048 mark and at the end.
TEST(WriteOnceFuseTest, AFileOverFourGibibytesKeepsItsSizeAndDataInTheIsoViewOfAClosedSession) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("md5sum");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  constexpr uint64_t kSize = (4ull << 30) + 1;
  const std::string src = dir + "/big.bin";
  ASSERT_TRUE(WriteSparseFile(src, {{0, 1 << 20}, {0xFFFFF800ull - 4096 + 3, 4096}, {kSize - 1, 1}}, 70));
  ASSERT_EQ(std::filesystem::file_size(src), kSize);
  const std::string sum = Md5Of(src);
  ASSERT_EQ(sum.size(), 32u);
  BlankDrive("dvd-r", 'B');
  const std::string mnt = dir + "/mnt";
  std::filesystem::create_directories(mnt);
  const std::string qmcmd = std::string(ORV_BINARY_DIR) + "/bin/qmcmd";
  {
    Daemon d('B', mnt);
    ASSERT_TRUE(d.WaitFor("control socket")) << d.Log();
    auto r = RunCommand({qmcmd, "format", "B", "--class", "2", "--udf", "2.01", "--label", "Big"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = RunCommand({"cp", src, mnt + "/big.bin"}, 900);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(mnt + "/big.bin"), kSize);
    r = RunCommand({qmcmd, "close-session", "B"}, 300);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.OutputAfter(1);
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d.WaitExit(), 0) << d.Log();
  }
  auto drive = vdrive::DriveSet::Open()->FindDrive("B");
  ASSERT_TRUE(drive);
  const std::string img = dir + "/big.iso";
  ExportWrittenDisc(*drive, img);
  // isoinfo lists each record: the file's lines, their sizes.
  auto info = RunCommand({FindTool("isoinfo"), "-l", "-i", img}, 300);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  std::istringstream lines(info.out);
  std::vector<uint64_t> sizes;
  for (std::string line; std::getline(lines, line);) {
    // "----------   0    0    0        16777216 Dec 14 2026 [   1365 80]  BIG.BIN"
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 5 || (words.back() != "BIG.BIN" && words.back() != "BIG.BIN;1")) continue;
    const std::string field = words[4];
    sizes.push_back(std::stoull(field));
  }
  ASSERT_GE(sizes.size(), 2u) << info.out;
  uint64_t total = 0;
  for (uint64_t s : sizes) {
    EXPECT_LE(s, kIsoMaxRecordBytes);
    total += s;
  }
  EXPECT_EQ(total, kSize) << info.out;
  const std::string check = orv::test::KernelMountCheck();
  if (check.empty() || FindTool("qemu-system-x86_64").empty() || FindTool("busybox").empty()) {
    if (orv::test::UnderCI()) ADD_FAILURE() << "kernel-mount-check cannot run here";
    return;
  }
  // The kernel's iso9660 reader takes the Joliet tree when there is one; with nojoliet the primary.
  const std::pair<const char*, const char*> reads[] = {{"iso9660", ""}, {"iso9660", "nojoliet"}, {"udf", ""}};
  for (const auto& [fsType, options] : reads) {
    SCOPED_TRACE(std::string(fsType) + " " + options);
    auto k = orv::test::RunKernelMountCheck(img, fsType, options, 840);
    ASSERT_NE(k.out.find("KERNEL-OK"), std::string::npos) << k.out << k.err;
    EXPECT_NE(k.out.find(sum + "  " + std::to_string(kSize) + "  ./"), std::string::npos) << k.out;
  }
}

// A write-once volume another system's UDF tool made (mkudffs for a CD-R or a DVD-R: its image
// burned track-at-once, a finished track of an open session), its partition ending long before
// the disc does. Served by a started daemon and filled with `cp`-sized files until the volume
// says it is full: the free figure never offers more than the partition holds, every file whose
// close answered 0 is whole after the unmount (exit 0) and a remount, the disc goes on in the
// track after the finished one, a finalize is refused without touching the disc (no track was
// kept for its bridge), and udfinfo and the kernel read the written disc from LBA 0.
TEST(WriteOnceFuseTest, AWriteOnceVolumeOfAnotherToolIsFilledToItsPartitionsEndAndReadBackWhole) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* mediaType;   // mkudffs --media-type
    const char* kind;        // loaded into the recorder as
    uint32_t blocks;         // the size mkudffs is given: the partition ends there
    size_t fileBytes;        // the files written until the volume is full
    bool openWriting;        // off: the drive takes data in tracks of the track length
    bool kernel;
    char letter;
  };
  const Case cases[] = {{"cdr", "cd-r", 30000, 3u << 20, true, true, 'C'},
                        {"dvdr", "dvd-r", 30000, 1000000, true, false, 'D'},
                        {"cdr", "cd-r", 12000, 700000, true, false, 'E'},
                        {"cdr", "cd-r", 12000, 200000, false, false, 'G'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " of " + std::to_string(c.blocks) + " blocks" + (c.openWriting ? "" : ", open writing off"));
    const std::string dir = orv::test::MakeTempDir();
    const std::string image = Mkudffs(dir, c.mediaType, c.blocks, "Other");
    const uint64_t imageBlocks = std::filesystem::file_size(image) / 2048;
    DriveWithImage(image, c.kind, c.letter)->SetOpenWriting(c.openWriting);
    {
      // The size the volume reports bounds it by its partition too.
      auto p = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "probe", std::string(1, c.letter)});
      const size_t at = p.out.find("reported size: ");
      ASSERT_NE(at, std::string::npos) << p.out << p.err;
      uint64_t total = 0, available = 0;
      std::istringstream(p.out.substr(at + 15)) >> total;
      const size_t comma = p.out.find(", ", at);
      ASSERT_NE(comma, std::string::npos) << p.out;
      std::istringstream(p.out.substr(comma + 2)) >> available;
      EXPECT_EQ(total, c.blocks) << p.out;
      EXPECT_LE(available, c.blocks - imageBlocks) << p.out;
    }
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    auto d = std::make_unique<Daemon>(c.letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();

    // What is offered fits the partition, not the rest of the disc.
    struct statvfs v {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &v), 0);
    EXPECT_EQ(v.f_flag & ST_RDONLY, 0u) << d->OutputAfter(1);
    EXPECT_LE(v.f_blocks, c.blocks);
    EXPECT_LE(v.f_bfree, c.blocks - imageBlocks);
    EXPECT_LE(v.f_bavail, v.f_bfree);
    EXPECT_GT(v.f_bavail, 0u);
    const uint64_t offered = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;

    // Files until the volume refuses one: the refusal is ENOSPC, at the open or a write.
    std::map<std::string, std::string> kept;
    std::string refused;
    int refusal = 0;
    for (int i = 0; i < 200 && refused.empty(); ++i) {
      const std::string name = "/file" + std::to_string(i) + ".bin";
      const std::string bytes = RandomBytes(c.fileBytes + static_cast<size_t>(i) * 4099, 900 + static_cast<unsigned>(i));
      const int fd = ::open((mnt + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) {
        refused = name;
        refusal = errno;
        break;
      }
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 128 * 1024));
        if (n <= 0) {
          refusal = errno;
          break;
        }
        done += static_cast<size_t>(n);
      }
      const bool closed = ::close(fd) == 0;
      if (!closed && refusal == 0) refusal = errno;
      if (done == bytes.size() && closed) kept[name] = bytes;
      else refused = name;
    }
    ASSERT_FALSE(refused.empty()) << "the volume never said it was full";
    EXPECT_EQ(refusal, ENOSPC) << refused << ": " << std::strerror(refusal);
    uint64_t written = 0;
    for (const auto& [name, bytes] : kept) written += bytes.size();
    EXPECT_LE(written, offered);
    // What was offered could be taken (less the entries, and the file that met the end).
    EXPECT_GE(written, offered / 4 * 3) << "far less was taken than was offered";

    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d->WaitExit(), 0) << d->Log();

    // Written where the disc goes on: the burned track stays as it was, a new one follows it.
    auto drive = vdrive::DriveSet::Open()->FindDrive(std::string(1, c.letter));
    ASSERT_TRUE(drive);
    const std::vector<vdrive::TrackInformation> tracks = drive->Tracks();
    ASSERT_GE(tracks.size(), 2u);
    EXPECT_EQ(tracks.front().state, vdrive::TrackState::Complete);
    EXPECT_GE(tracks[1].start, static_cast<int32_t>(imageBlocks));
    EXPECT_LE(tracks.back().start + tracks.back().length, static_cast<int32_t>(c.blocks));

    // A daemon started afresh serves every file whole.
    d = std::make_unique<Daemon>(c.letter, mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
    for (const auto& [name, bytes] : kept) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + name) == bytes) << name;
    size_t listed = 0;
    for (const auto& e : std::filesystem::directory_iterator(mnt)) listed += e.is_regular_file() ? 1 : 0;
    EXPECT_GE(listed, kept.size());
    EXPECT_LE(listed, kept.size() + 1);   // the refused file, when its create was taken
    // Its first track holds the volume: no room was kept for the bridge a session close writes.
    // The finalize says so (why, in words) and leaves the disc as it was, nothing appended for a close that
    // cannot follow.
    const int32_t before = drive->Tracks().back().nextWritable;
    r = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "finalize", std::string(1, c.letter)});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    // In words, not as a status number.
    EXPECT_NE(r.err.find("finalize (drive " + std::string(1, c.letter) + "): the volume was laid out by another program"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.err.find("0xC00000BB"), std::string::npos) << r.err;
    EXPECT_EQ(drive->Tracks().back().nextWritable, before);
    EXPECT_EQ(drive->GetDiscInformation().sessions, 1);
    for (const auto& [name, bytes] : kept) EXPECT_TRUE(orv::test::ReadFileBytes(mnt + name) == bytes) << name;
    r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(d->WaitExit(), 0) << d->Log();

    const std::string img = dir + "/written.img";
    ExportWrittenDisc(*drive, img);
    EXPECT_TRUE(UdfinfoReadsCleanly(img, std::to_string(listed)));
    if (c.kernel) {
      std::vector<std::string> partial;
      if (listed > kept.size()) partial.push_back(refused);
      ExpectKernelReads(img, kept, partial, "udf");
    }
  }
}

// A CD-R volume of another tool with its table in its last block: one whose partition leaves
// too little room after what it holds for a new file (the driver keeps room for the commit and
// for data waiting in the cache) refuses creates as full and says why in the log and in qmcmd
// info; one with more room takes a file and says nothing of the kind.
TEST(WriteOnceFuseTest, AWriteOnceVolumeOfAnotherToolWithoutRoomForAFileSaysWhy) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  for (const uint32_t blocks : {5000u, 9000u}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    const bool room = blocks > 5000;
    const std::string dir = orv::test::MakeTempDir();
    DriveWithImage(Mkudffs(dir, "cdr", blocks, "Other"), "cd-r", 'C');
    const std::string mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    auto d = std::make_unique<Daemon>('C', mnt);
    ASSERT_TRUE(d->WaitFor("control socket")) << d->Log();
    const bool told = d->Output().find("takes no new file or folder") != std::string::npos;
    EXPECT_EQ(told, !room) << d->Log();
    auto info = RunCommand({std::string(ORV_BINARY_DIR) + "/bin/qmcmd", "info", "C"});
    EXPECT_EQ(info.out.find("room for new files: none") != std::string::npos, !room) << info.out << info.err;
    const int fd = ::open((mnt + "/a.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    if (room) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
    } else {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(errno, ENOSPC);
    }
    if (fd >= 0) ::close(fd);
    auto r = RunCommand({FindTool("fusermount3"), "-u", mnt});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(d->WaitExit(), 0) << d->Log();
  }
}


}  // namespace
}  // namespace orv::driver::test
