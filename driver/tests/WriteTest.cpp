// Writing on rewritable volumes made by mkudffs (sparable CD-RW, DVD-RAM, DVD+RW) through the
// front: data written cached and non-cached, committed, dismounted, then read by udfinfo, by the
// kernel (the kernel mount check) and by a second mount.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "DriverTestUtil.h"
#include "TestSupport.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/vdrive/PlainImage.h"
#include "WriteTestUtil.h"

namespace orv::driver::test {
namespace {

// Byte strings compared without printing them: the sizes and the first offset that differs.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size() << "; first difference at "
                                       << i;
}

using orv::test::FindTool;
using orv::test::RunCommand;

struct Medium {
  const char* type;   // mkudffs --media-type
  const char* kind;   // vdrive medium
  uint16_t volumeClass;
};
const Medium kMedia[] = {{"cdrw", "cd-rw", 3}, {"dvdram", "dvd-ram", 0}, {"hd", "dvd+rw", 0}};

class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override { AllowWrites(); }
  void TearDown() override { RestoreSettings(); }
};

TEST_F(WriteTest, FilesWrittenAndCommittedReadBackThroughUdfinfoTheKernelAndASecondMount) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  for (const Medium& m : kMedia) {
    SCOPED_TRACE(m.type);
    const std::string img = Mkudffs(dir, m.type, 30000);
    const uint32_t free0 = std::stoul(UdfinfoOf(img).values.at("freeblocks"));
    auto d = DriveWithImage(img, m.kind, 'W');
    std::map<std::string, std::string> expected;   // path -> bytes
    {
      Volume v(d, 'W');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      ASSERT_TRUE(v.Writable());
      VolumeReport rep;
      ASSERT_EQ(v.Describe(&rep), nt::STATUS_SUCCESS);
      EXPECT_EQ(rep.volumeClass, m.volumeClass);
      // Sizes around the block and the packet, one that needs allocation extent blocks' worth of
      // extents is not made here (the extents merge); a folder one level down.
      const std::vector<std::pair<std::string, size_t>> files = {
          {"/empty.bin", 0}, {"/a2047.bin", 2047}, {"/a2048.bin", 2048}, {"/a2049.bin", 2049},
          {"/big.bin", 700000}, {"/sub/inner.txt", 5000}, {"/sub/deeper/odd.dat", 70001}};
      ASSERT_TRUE(AddFolder(v, "/", "sub"));
      ASSERT_TRUE(AddFolder(v, "/sub", "deeper"));
      unsigned seed = 1;
      for (const auto& [path, size] : files) {
        const size_t slash = path.rfind('/');
        ASSERT_TRUE(AddFile(v, slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1))) << path;
        expected[path] = RandomBytes(size, seed++);
        ASSERT_EQ(WriteWhole(v, path, expected[path], 65536, false), nt::STATUS_SUCCESS) << path;
      }
      // Non-cached writes in pieces that meet no alignment: the front reads the blocks first.
      std::string& odd = expected["/sub/deeper/odd.dat"];
      const std::string patch = RandomBytes(3001, 99);
      odd.replace(1000, patch.size(), patch);
      ASSERT_EQ(WriteAt(v, "/sub/deeper/odd.dat", 1000, patch, true), nt::STATUS_SUCCESS);
      // What was written reads back before any commit.
      for (const auto& [path, bytes] : expected) EXPECT_TRUE(SameBytes(ReadAll(v, path), bytes)) << path;
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    const std::string out = dir + "/" + m.type + "-written.udf";
    ExportMedium(*d, out);
    const UdfinfoResult info = UdfinfoOf(out);
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values.at("integrity"), "closed");
    EXPECT_EQ(info.values.at("numfiles"), "7");
    EXPECT_EQ(info.values.at("numdirs"), "3");
    // Every file its data blocks and one entry block, every new folder one block.
    uint32_t used = 2;
    for (const auto& [path, bytes] : expected) used += 1 + static_cast<uint32_t>((bytes.size() + 2047) / 2048);
    EXPECT_EQ(std::stoul(info.values.at("freeblocks")), free0 - used);
    // A second mount reads the same tree.
    {
      Volume v(d, 'W');
      std::vector<std::string> listing;
      for (const auto& [path, bytes] : expected) listing.push_back(path + "\t" + std::to_string(bytes.size()));
      listing.push_back("/sub\td");
      listing.push_back("/sub/deeper\td");
      std::sort(listing.begin(), listing.end());
      EXPECT_EQ(ListTree(v), listing);
      for (const auto& [path, bytes] : expected) EXPECT_TRUE(SameBytes(ReadAll(v, path), bytes)) << path;
    }
    ExpectKernelReads(out, expected);
  }
}

// Two files written in turns lie in alternating runs: each has more extents than its entry holds,
// so its descriptors continue in allocation extent blocks, which udfinfo, the kernel and a
// second mount follow.
TEST_F(WriteTest, FragmentedFilesContinueTheirDescriptorsInAllocationExtentBlocks) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  for (const Medium& m : {kMedia[0], kMedia[1]}) {
    SCOPED_TRACE(m.type);
    auto d = DriveWithImage(Mkudffs(dir, m.type, 40000), m.kind, 'W');
    std::map<std::string, std::string> expected = {{"/a.bin", ""}, {"/b.bin", ""}};
    {
      Volume v(d, 'W');
      ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
      ASSERT_TRUE(AddFile(v, "/", "a.bin"));
      ASSERT_TRUE(AddFile(v, "/", "b.bin"));
      for (unsigned i = 0; i < 300; ++i) {
        for (auto& [path, bytes] : expected) {
          const std::string piece = RandomBytes(65536, i * 2 + (path == "/a.bin"));
          ASSERT_EQ(WriteAt(v, path, bytes.size(), piece, true), nt::STATUS_SUCCESS) << path << " " << i;
          bytes += piece;
        }
      }
      const DIR_NODE* a = nullptr;
      for (const auto& c : VcbOf(v).root->children)
        if (c->name == u"a.bin") a = c.get();
      ASSERT_NE(a, nullptr);
      EXPECT_GT(a->extents.size(), 250u);
      EXPECT_GT(FileEntryBlocks(VcbOf(v), *a), 1u);
      EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    }
    const std::string out = dir + "/" + m.type + "-fragments.udf";
    ExportMedium(*d, out);
    const UdfinfoResult info = UdfinfoOf(out);
    EXPECT_EQ(info.warnings, "");
    EXPECT_EQ(info.values.at("integrity"), "closed");
    {
      Volume v(d, 'W');
      for (const auto& [path, bytes] : expected) EXPECT_TRUE(SameBytes(ReadAll(v, path), bytes)) << path;
    }
    ExpectKernelReads(out, expected);
  }
}

// Every commit rewrites the folders it touches in fresh blocks and gives the old ones back, so
// the free count stays where the data puts it however many commits run.
TEST_F(WriteTest, TwentyCommitsInARowKeepTheFreeCountWhereTheDataPutsIt) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "dvdram", 20000);
  const uint32_t free0 = std::stoul(UdfinfoOf(img).values.at("freeblocks"));
  auto d = DriveWithImage(img, "dvd-ram", 'W');
  Volume v(d, 'W');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  ASSERT_TRUE(AddFolder(v, "/", "log"));
  ASSERT_TRUE(AddFile(v, "/log", "grow.txt"));
  std::string data;
  for (int i = 0; i < 20; ++i) {
    const std::string line = RandomBytes(3000, static_cast<unsigned>(i + 7));
    ASSERT_EQ(WriteAt(v, "/log/grow.txt", data.size(), line, false), nt::STATUS_SUCCESS);
    data += line;
    ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
    const std::string out = dir + "/commit.udf";
    ExportMedium(*d, out);
    const UdfinfoResult info = UdfinfoOf(out);
    EXPECT_EQ(info.warnings, "") << i;
    EXPECT_EQ(info.values.at("integrity"), "closed") << i;
    const uint32_t used = 1 /* folder */ + 1 /* entry */ + static_cast<uint32_t>((data.size() + 2047) / 2048);
    EXPECT_EQ(std::stoul(info.values.at("freeblocks")), free0 - used) << "commit " << i;
  }
  EXPECT_TRUE(SameBytes(ReadAll(v, "/log/grow.txt"), data));
}

// A full volume refuses the write that does not fit with ENOSPC; what was written before stays.
TEST_F(WriteTest, AFullVolumeRefusesWithDiskFullAndKeepsWhatWasWritten) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = Mkudffs(dir, "dvdram", 4000);
  auto d = DriveWithImage(img, "dvd-ram", 'W');
  std::string kept;
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_TRUE(AddFile(v, "/", "fill.bin"));
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Open("/fill.bin", Volume::Want::File, &h, 0x1 | 0x2 | 0x4 | 0x80 | 0x100000), nt::STATUS_SUCCESS);
    nt::NTSTATUS s = nt::STATUS_SUCCESS;
    for (unsigned i = 0; i < 100 && nt::NT_SUCCESS(s); ++i) {
      const std::string chunk = RandomBytes(256 * 1024, i + 1);
      s = v.Write(h, kept.size(), static_cast<uint32_t>(chunk.size()), reinterpret_cast<const uint8_t*>(chunk.data()));
      if (nt::NT_SUCCESS(s)) kept += chunk;
    }
    EXPECT_EQ(s, nt::STATUS_DISK_FULL);
    EXPECT_EQ(nt::StatusToErrno(s), ENOSPC);
    EXPECT_GT(kept.size(), 0u);
    NodeInformation ni{};
    ASSERT_EQ(v.Query(h, &ni), nt::STATUS_SUCCESS);
    EXPECT_EQ(ni.size, kept.size());
    v.Close(h);
    EXPECT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
  }
  Volume v(d, 'W');
  EXPECT_TRUE(SameBytes(ReadAll(v, "/fill.bin"), kept));
}

// A commit whose write-back fails part way leaves the last commit whole. The free space is cut to
// one run where the drive refuses every write, just the size of the new entry and the folder that
// outgrew its blocks by it: nothing is left for the folders above. The commit must fail without
// writing any block the last commit names (a folder written over its own blocks would name the
// refused run, which then holds nothing), so after a remount every folder loads, the committed
// files are whole and the name the failed commit was to add is not there.
TEST_F(WriteTest, AWriteBackThatFailsOnAFullDiscLeavesTheLastCommitWhole) {
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 4000), "dvd-ram", 'W');
  const std::u16string added = FromUtf8("g" + std::string(199, 'x'));
  std::map<std::string, std::string> committed = {{"/a/b/f.bin", RandomBytes(30000, 1)}};
  std::vector<std::string> listing = {"/a\td", "/a/b\td", "/a/b/f.bin\t30000"};
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    VCB& vcb = VcbOf(v);
    ASSERT_TRUE(AddFolder(v, "/", "a"));
    ASSERT_TRUE(AddFolder(v, "/a", "b"));
    ASSERT_TRUE(AddFile(v, "/a/b", "f.bin"));
    ASSERT_EQ(WriteWhole(v, "/a/b/f.bin", committed["/a/b/f.bin"], 65536, false), nt::STATUS_SUCCESS);
    IRP_CONTEXT ctx;
    ctx.flags = IRPC_WAIT;
    ctx.vcb = &vcb;
    DIR_NODE* b = nullptr;
    {
      nt::ResourceGuard g(*vcb.mainResource, true);
      DIR_NODE* a = FindChild(&ctx, vcb, *vcb.root, u"a");
      ASSERT_NE(a, nullptr);
      b = FindChild(&ctx, vcb, *a, u"b");
      ASSERT_NE(b, nullptr);
    }
    // Names in b until one more takes it into a further block.
    for (unsigned i = 0;; ++i) {
      const uint32_t end = FolderIdentifierEndAtCommit(*b);
      if (FolderBlocksFor(vcb, IdentifierEndAfter(end, added)) > FolderBlocksFor(vcb, end)) break;
      ASSERT_LT(i, 100u);
      std::string name = "n" + std::to_string(i);
      name += std::string(200 - name.size(), 'y');
      ASSERT_TRUE(AddFile(v, "/a/b", name));
      listing.push_back("/a/b/" + name + "\t0");
    }
    Volume::Handle* root = nullptr;
    ASSERT_EQ(v.Open("/", Volume::Want::Folder, &root), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.Flush(root), nt::STATUS_SUCCESS);
    ASSERT_TRUE(AddFile(v, "/a/b", ToUtf8(added)));
    // The free space: one run, on whole packets the drive refuses, of the new entry's block and
    // the blocks b needs now.
    PartitionEntry& p = vcb.partitions.front();
    const uint32_t need = 1 + FolderBlocksFor(vcb, FolderIdentifierEndAtCommit(*b));
    const uint32_t bits = std::min<uint32_t>(p.bitmapBits, p.length);
    uint32_t run = (bits - need - 64) / 16 * 16;
    run += (16 - (p.start + run) % 16) % 16;
    auto isFree = [&](uint32_t at) { return (p.bitmap[at >> 3] >> (at & 7)) & 1; };
    for (uint32_t at = run; at < run + need; ++at) ASSERT_TRUE(isFree(at)) << at;
    for (uint32_t at = 0; at < bits; ++at) {
      if ((at < run || at >= run + need) && isFree(at)) {
        ASSERT_TRUE(MarkBlocksUsed(vcb, at, 1));
      }
    }
    d->AddFault(vdrive::Fault{vdrive::FaultKind::WriteError, static_cast<int32_t>(p.start + run), {},
                              static_cast<int32_t>((need + 15) / 16 * 16)});
    EXPECT_FALSE(nt::NT_SUCCESS(v.Flush(root)));
    v.Close(root);
    EXPECT_FALSE(nt::NT_SUCCESS(v.Dismount()));
  }
  d->ClearFaults();
  {
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    EXPECT_FALSE(VcbOf(v).media.volumeFlags & 0x2) << "marked damaged";
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(ListTree(v), listing);
    for (const auto& [path, bytes] : committed) EXPECT_TRUE(SameBytes(ReadAll(v, path), bytes)) << path;
  }
  const std::string out = dir + "/failed-write-back.udf";
  ExportMedium(*d, out);
  const UdfinfoResult info = UdfinfoOf(out);
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.warnings, "");
}

// Lengths are 64-bit: a write past 4 GiB on a volume without the room is disk full, one past the
// driver's limit too large (EFBIG); neither changes the file.
TEST_F(WriteTest, WritesPastFourGibibytesNeedTheRoomAndWritesPastTheLimitAreTooLarge) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 4000), "dvd-ram", 'W');
  Volume v(d, 'W');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  ASSERT_TRUE(AddFile(v, "/", "big"));
  Volume::Handle* h = nullptr;
  ASSERT_EQ(v.Open("/big", Volume::Want::File, &h, 0x1 | 0x2 | 0x4 | 0x80 | 0x100000), nt::STATUS_SUCCESS);
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(v.Write(h, 0xFFFFF800ull, 1, b), nt::STATUS_DISK_FULL);
  EXPECT_EQ(v.Write(h, 0xFFFFF7FFull, 2, b), nt::STATUS_DISK_FULL);
  EXPECT_EQ(v.Write(h, kMaxFileSize - 1, 1, b), nt::STATUS_FILE_TOO_LARGE);
  EXPECT_EQ(v.Write(h, kMaxFileSize - 2, 2, b), nt::STATUS_FILE_TOO_LARGE);
  EXPECT_EQ(nt::StatusToErrno(nt::STATUS_FILE_TOO_LARGE), EFBIG);
  NodeInformation ni{};
  ASSERT_EQ(v.Query(h, &ni), nt::STATUS_SUCCESS);
  EXPECT_EQ(ni.size, 0u);
  v.Close(h);
}

// A video recorder's real-time recording (a .VRO file in DVD_RTAV on a DVD-RAM): its data moves
// with the real-time request key 0x4001 and is on the medium when the write returns; other files
// keep the driver's key 0x4000, and the key returns to it after every real-time piece.
TEST_F(WriteTest, RealTimeRecordingsMoveWithTheRealTimeRequestKey) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 8000), "dvd-ram", 'W');
  Volume v(d, 'W');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  // Made as a recorder makes them: through the driver's create.
  for (const auto& [path, want] : {std::pair{"/DVD_RTAV", Volume::Want::Folder}, {"/DVD_RTAV/VR_MOVIE.VRO", Volume::Want::File},
                                   {"/plain.bin", Volume::Want::File}}) {
    Volume::Handle* h = nullptr;
    ASSERT_EQ(v.Create(path, want, 2 /* FILE_CREATE */, 0, &h), nt::STATUS_SUCCESS) << path;
    v.Close(h);
  }
  auto keysOf = [&](const char* kind) {
    std::set<std::string> keys;
    for (const std::string& line : v.Device().Log())
      if (line.rfind(kind, 0) == 0) keys.insert(line.substr(line.find(" key ") + 5, 4));
    return keys;
  };
  const std::string movie = RandomBytes(96 * 2048, 71), plain = RandomBytes(64 * 2048, 72);
  v.Device().ClearLog();
  ASSERT_EQ(WriteAt(v, "/DVD_RTAV/VR_MOVIE.VRO", 0, movie, true), nt::STATUS_SUCCESS);
  EXPECT_EQ(keysOf("WRITE "), std::set<std::string>{"4001"});   // written before the write returned
  v.Device().ClearLog();
  ASSERT_EQ(WriteAt(v, "/plain.bin", 0, plain, true), nt::STATUS_SUCCESS);
  ASSERT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);
  EXPECT_EQ(keysOf("WRITE "), std::set<std::string>{"4000"});
  VcbOf(v).packetCache->Invalidate();
  v.Device().ClearLog();
  EXPECT_EQ(ReadAll(v, "/DVD_RTAV/VR_MOVIE.VRO"), movie);
  EXPECT_EQ(keysOf("READ "), std::set<std::string>{"4001"});
  VcbOf(v).packetCache->Invalidate();
  v.Device().ClearLog();
  EXPECT_EQ(ReadAll(v, "/plain.bin"), plain);
  EXPECT_EQ(keysOf("READ "), std::set<std::string>{"4000"});
  EXPECT_EQ(VcbOf(v).packetCache->Key(), 0x4000u);
}

// Volumes this build does not write: a pressed disc, and a rewritable one the settings protect.
// A write through a handle opened for writing is refused (EROFS), never taken as done.
TEST_F(WriteTest, WritesOnVolumesThatAreNotWritableAreRefusedAsWriteProtected) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  const std::string img = dir + "/with-file.udf";
  {
    auto d = DriveWithImage(Mkudffs(dir, "dvdram", 4000), "dvd-ram", 'W');
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    ASSERT_TRUE(AddFile(v, "/", "f.txt"));
    ASSERT_EQ(WriteAt(v, "/f.txt", 0, "as it was", false), nt::STATUS_SUCCESS);
    ASSERT_EQ(v.Dismount(), nt::STATUS_SUCCESS);
    ExportMedium(*d, img);
  }
  for (const char* kind : {"dvd-rom", "dvd-ram"}) {
    SCOPED_TRACE(kind);
    if (std::string(kind) == "dvd-ram") ProtectWrites();
    auto d = DriveWithImage(img, kind, 'W');
    Volume v(d, 'W');
    ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
    EXPECT_FALSE(v.Writable());
    for (bool nonCached : {false, true}) {
      EXPECT_EQ(WriteAt(v, "/f.txt", 0, "changed", nonCached), nt::STATUS_MEDIA_WRITE_PROTECTED);
    }
    EXPECT_EQ(nt::StatusToErrno(nt::STATUS_MEDIA_WRITE_PROTECTED), EROFS);
    EXPECT_EQ(ReadAll(v, "/f.txt"), "as it was");
    EXPECT_EQ(FlushPath(v, "/"), nt::STATUS_SUCCESS);   // nothing to write, no failure
  }
}

// A medium that fails a write of whole packets: the failure reaches the writer, the control centre is told once
// (a write-error message) and the volume is marked damaged, refusing further writes.
TEST_F(WriteTest, AFailedMediumWriteIsReportedOnceAndRefusesLaterWrites) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 4000), "dvd-ram", 'W');
  Volume v(d, 'W');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  ASSERT_TRUE(AddFile(v, "/", "f.bin"));
  TakeMessages();
  d->AddFault(vdrive::Fault{vdrive::FaultKind::WriteError, std::nullopt, {}, 1});
  const nt::NTSTATUS first = WriteAt(v, "/f.bin", 0, RandomBytes(65536, 1), true);
  EXPECT_FALSE(nt::NT_SUCCESS(first));
  EXPECT_NE(nt::StatusToErrno(first), 0);
  EXPECT_FALSE(nt::NT_SUCCESS(WriteAt(v, "/f.bin", 0, RandomBytes(65536, 2), true)));
  int errors = 0;
  for (const PostedMessage& m : TakeMessages()) errors += m.type == MSG_WRITE_ERROR;
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(VcbOf(v).media.volumeFlags & 0x2);
  d->ClearFaults();
  EXPECT_EQ(WriteAt(v, "/f.bin", 0, RandomBytes(65536, 3), true), nt::STATUS_DISK_CORRUPT_ERROR);
}

// The volume timer on a clock the test turns: a volume written on every tick commits after 91
// busy ticks; a quiet tick commits at once.
TEST_F(WriteTest, TheIdleWriteBackCommitsAfterOneQuietTickOrNinetyOneBusyOnes) {
  ORV_REQUIRE_TOOL("mkudffs");
  const std::string dir = orv::test::MakeTempDir();
  auto d = DriveWithImage(Mkudffs(dir, "dvdram", 8000), "dvd-ram", 'W');
  Volume v(d, 'W');
  ASSERT_EQ(v.Mount(), nt::STATUS_SUCCESS);
  VCB& vcb = VcbOf(v);
  ASSERT_TRUE(AddFile(v, "/", "t.bin"));
  ASSERT_EQ(WriteAt(v, "/t.bin", 0, RandomBytes(5000, 3), false), nt::STATUS_SUCCESS);
  ASSERT_EQ(FlushPath(v, "/t.bin"), nt::STATUS_SUCCESS);   // the data, not the metadata
  ASSERT_TRUE(HasPendingMetadata(vcb));
  EXPECT_FALSE(vcb.media.volumeFlags & 0x100);   // the integrity on the medium is open
  int ticks = 0;
  while (HasPendingMetadata(vcb) && ticks < 200) {
    vcb.vcbState |= 0x40000;   // written since the last tick
    IdleWriteBack(vcb);
    ++ticks;
  }
  EXPECT_EQ(ticks, 92);
  EXPECT_TRUE(vcb.media.volumeFlags & 0x100);
  // Quiet: the next change is committed on the first tick that finds nothing written since.
  ASSERT_EQ(WriteAt(v, "/t.bin", 5000, RandomBytes(100, 4), false), nt::STATUS_SUCCESS);
  ASSERT_EQ(FlushPath(v, "/t.bin"), nt::STATUS_SUCCESS);
  vcb.vcbState &= ~0x40000u;
  IdleWriteBack(vcb);
  EXPECT_FALSE(HasPendingMetadata(vcb));
}

}  // namespace
}  // namespace orv::driver::test
