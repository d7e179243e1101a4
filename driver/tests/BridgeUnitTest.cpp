// The ISO 9660 and Joliet bridge image built from a tree made by hand: the records where they
// matter (several extents, the CD-XA field, cut Joliet names, directories over a block).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "driver/udf/Bridge.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/discrecords/IsoRecords.h"

namespace orv::driver {
namespace {

using namespace orv::discrec;

DIR_NODE* Add(DIR_NODE& parent, const std::u16string& name, bool folder) {
  auto n = std::make_unique<DIR_NODE>();
  n->parent = &parent;
  n->name = name;
  n->shortName = MakeShortName(name);
  n->flags = (folder ? NF_FOLDER | NF_LOADED : NF_FILE) | NF_ON_MEDIUM;
  n->creationTime = UnixNsToSystemTime(1700000000LL * 1000000000LL);
  parent.children.push_back(std::move(n));
  return parent.children.back().get();
}

Extent Data(uint64_t offset, uint32_t length, uint32_t sector) {
  Extent e;
  e.fileOffset = offset;
  e.length = length;
  e.startSector = sector;
  e.blockCount = (length + 2047) / 2048;
  return e;
}

// The records of a directory of `blocks` blocks at image block `at`, skipping block padding.
std::vector<TIsoDirRecord> Records(const std::vector<uint8_t>& image, uint32_t at, uint32_t blocks) {
  std::vector<TIsoDirRecord> out;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* p = image.data() + static_cast<size_t>(at + b) * 2048;
    size_t pos = 0;
    while (pos < 2048) {
      auto r = TIsoDirRecord::Decode(TByteWindow(p + pos, 2048 - pos));
      if (!r) break;
      out.push_back(*r);
      pos += r->Size();
    }
  }
  return out;
}

std::string Text(Bytes b) { return std::string(b.begin(), b.end()); }

struct Fixture {
  DIR_NODE root;
  BridgePlan plan;
  std::vector<uint8_t> image;
  static constexpr uint32_t kBase = 500;

  explicit Fixture(bool xa) {
    root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
    DIR_NODE* three = Add(root, u"three.bin", false);
    three->fileSize = 10000;
    three->extents = {Data(0, 4096, 1000), Data(4096, 4096, 2000), Data(8192, 2048, 3000)};
    Add(root, std::u16string(70, u'L'), false);
    DIR_NODE* Sub = Add(root, u"sub", true);
    for (int i = 0; i < 40; ++i) Add(*Sub, u"a file with a rather long name number " + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x'), false);
    EXPECT_EQ(PlanBridge(root, xa, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan), nt::STATUS_SUCCESS);
    image = RenderBridge(plan, kBase, 100000, u"LABEL");
  }
  const BridgeFolder& Folder(const DIR_NODE* n) { return *plan.byNode.at(n); }
};

TEST(Bridge, AFileOfThreeExtentsIsThreeRecordsOnlyTheLastWithoutTheMultiExtentFlag) {
  Fixture f(false);
  const BridgeFolder& root = f.Folder(&f.root);
  std::vector<TIsoDirRecord> three;
  for (const auto& r : Records(f.image, root.isoLocation, root.isoBlocks))
    if (Text(r.identifier) == "THREE.BIN") three.push_back(r);
  ASSERT_EQ(three.size(), 3u);
  const uint8_t flags[] = {0x80, 0x80, 0};
  const uint32_t extents[] = {1000, 2000, 3000}, lengths[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].flags, flags[i]);
    EXPECT_EQ(three[i].extent, extents[i]);
    EXPECT_EQ(three[i].dataLength, lengths[i]);
  }
  // The descriptors: system id, the tables and root where the image lies at the base.
  auto pvd = TIsoVolumeDescriptor::Decode(TByteWindow(f.image.data() + 16 * 2048, 2048));
  auto svd = TIsoVolumeDescriptor::Decode(TByteWindow(f.image.data() + 17 * 2048, 2048));
  ASSERT_TRUE(pvd && svd);
  EXPECT_EQ(std::string(pvd->systemId.begin(), pvd->systemId.end()), "CD-RTOS CD-BRIDGE               ");
  EXPECT_TRUE(svd->IsJoliet());
  EXPECT_EQ(pvd->root.extent, Fixture::kBase + root.isoLocation);
  EXPECT_EQ(svd->root.extent, Fixture::kBase + root.jolietLocation);
  EXPECT_EQ(pvd->typeLPathTable, Fixture::kBase + kBridgeHeadBlocks);
  EXPECT_EQ(svd->typeLPathTable, Fixture::kBase + kBridgeHeadBlocks + 2 * f.plan.isoPathBlocks);
  EXPECT_EQ(f.image[18 * 2048], 255);
  EXPECT_EQ(std::memcmp(f.image.data() + 19 * 2048 + 1, "BEA01", 5), 0);
  EXPECT_EQ(std::memcmp(f.image.data() + 20 * 2048 + 1, "NSR03", 5), 0);
  EXPECT_EQ(std::memcmp(f.image.data() + 21 * 2048 + 1, "TEA01", 5), 0);
  EXPECT_NE(std::memcmp(f.image.data() + 16 * 2048 + 1024, "CD-XA001", 8), 0);
}

TEST(Bridge, JolietNamesAreCutTo64CharactersAndFoldersOverABlockDoNotSplitRecords) {
  Fixture f(false);
  const BridgeFolder& root = f.Folder(&f.root);
  bool cut = false;
  for (const auto& r : Records(f.image, root.jolietLocation, root.jolietBlocks))
    if (r.identifier.size() > 2 && r.identifier[1] == 'L') {
      EXPECT_EQ(r.identifier.size(), 128u);
      cut = true;
    }
  EXPECT_TRUE(cut);
  const DIR_NODE* sub = nullptr;
  for (const auto& c : f.root.children)
    if (c->name == u"sub") sub = c.get();
  const BridgeFolder& s = f.Folder(sub);
  ASSERT_GT(s.jolietBlocks, 1u);
  // Every block starts with a whole record and all 40 files and the two dot records are there.
  const auto records = Records(f.image, s.jolietLocation, s.jolietBlocks);
  EXPECT_EQ(records.size(), 42u);
  for (uint32_t b = 1; b < s.jolietBlocks; ++b)
    EXPECT_TRUE(TIsoDirRecord::Decode(TByteWindow(f.image.data() + static_cast<size_t>(s.jolietLocation + b) * 2048, 2048)));
  // Sorted by long name, case aside.
  std::vector<std::u16string> names;
  for (size_t i = 2; i < records.size(); ++i) names.push_back(DecodeUcs2BE(records[i].identifier));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The ".." of the subfolder names the root; the path tables number the subfolder 2, parent 1.
  EXPECT_EQ(records[1].extent, Fixture::kBase + root.jolietLocation);
  auto p = TIsoPathRecord::Decode(TByteWindow(f.image.data() + static_cast<size_t>(kBridgeHeadBlocks + 2 * f.plan.isoPathBlocks) * 2048 + 10, 100), false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent, 1);
  EXPECT_EQ(p->extent, Fixture::kBase + s.jolietLocation);
  EXPECT_EQ(DecodeUcs2BE(p->identifier), u"sub");
}

TEST(Bridge, WithTheXaSwitchDotRecordsAre48BytesAndCarryTheFolderAttributes) {
  Fixture f(true);
  const BridgeFolder& root = f.Folder(&f.root);
  const uint8_t* dot = f.image.data() + static_cast<size_t>(root.isoLocation) * 2048;
  ASSERT_EQ(dot[0], 48);
  const uint8_t tail[] = {0, 0, 0, 0, 0x8D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dot + 34, tail, 14), 0);
  for (const auto& r : Records(f.image, root.isoLocation, root.isoBlocks))
    if (!r.IsDirectory()) {
      ASSERT_EQ(r.systemUse.size(), 14u);
      EXPECT_EQ(r.systemUse[4], 0x0D);
      EXPECT_EQ(r.systemUse[5], 0x55);
    }
  EXPECT_EQ(std::memcmp(f.image.data() + 16 * 2048 + 1024, "CD-XA001", 8), 0);
}

TEST(Bridge, ShortNamesThatMeetInAFolderGetNamesOfTheirOwnInTheIsoTree) {
  DIR_NODE root;
  root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  for (const char16_t* name : {u"first long name.txt", u"second long name.txt", u"third long name.txt"})
    Add(root, name, false)->shortName = u"FIRSTL~1.TXT";
  Add(root, u"FIRSTL~2.TXT", false);
  BridgePlan plan;
  ASSERT_EQ(PlanBridge(root, false, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan), nt::STATUS_SUCCESS);
  const auto image = RenderBridge(plan, 0, 1000, u"");
  const BridgeFolder& r = *plan.byNode.at(&root);
  std::vector<std::string> names;
  for (const auto& rec : Records(image, r.isoLocation, r.isoBlocks))
    if (!rec.IsDirectory()) names.push_back(Text(rec.identifier));
  EXPECT_EQ(names, (std::vector<std::string>{"FIRSTL~1.TXT", "FIRSTL~2.TXT", "FIRSTL~3.TXT", "FIRSTL~4.TXT"}));
}

// Nodes read from entries with long allocation descriptors (as a write-once volume has them)
// take part like any other; real-time files and deleted nodes stay out.
TEST(Bridge, TheAllocationDescriptorKindOfANodeDoesNotKeepItOutOfTheBridge) {
  DIR_NODE root;
  root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  Add(root, u"long ads.bin", false)->flags |= 1u << 16;
  Add(root, u"folder", true)->flags |= 1u << 16;
  Add(root, u"realtime.vob", false)->flags |= NF_REALTIME;
  Add(root, u"gone.txt", false)->flags |= NF_DELETED;
  BridgePlan plan;
  ASSERT_EQ(PlanBridge(root, false, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan), nt::STATUS_SUCCESS);
  EXPECT_EQ(plan.byNode.at(&root)->isoOrder.size(), 2u);
  EXPECT_EQ(plan.leftOut.size(), 1u);
}

// Data kept inside a file's entry cannot be named by an ISO extent: it is copied into a block of
// the image, and both trees point at that block.
TEST(Bridge, DataInsideAFileEntryIsCopiedIntoABlockOfTheImage) {
  DIR_NODE root;
  root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  DIR_NODE* small = Add(root, u"small.txt", false);
  small->fileSize = 11;
  Extent e = Data(0, 11, 4321);
  e.offsetInBlock = 176;
  small->extents = {e};
  BridgePlan plan;
  const auto read = [](uint32_t sector, uint8_t* block) {
    if (sector != 4321) return false;
    std::memset(block, 0xEE, 2048);
    std::memcpy(block + 176, "hello world", 11);
    return true;
  };
  ASSERT_EQ(PlanBridge(root, false, 0x0201, read, &plan), nt::STATUS_SUCCESS);
  const auto image = RenderBridge(plan, 100, 1000, u"");
  const BridgeFolder& r = *plan.byNode.at(&root);
  for (bool joliet : {false, true}) {
    const auto records = Records(image, joliet ? r.jolietLocation : r.isoLocation, joliet ? r.jolietBlocks : r.isoBlocks);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_GE(records[2].extent, 100u);
    EXPECT_EQ(records[2].dataLength, 11u);
    const uint8_t* data = image.data() + static_cast<size_t>(records[2].extent - 100) * 2048;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 12), std::string("hello world\0", 12));
  }
  // An entry that cannot be read fails the plan instead of naming wrong bytes.
  EXPECT_EQ(PlanBridge(root, false, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan), nt::STATUS_DISK_CORRUPT_ERROR);
}

// A file's records together name its bytes in order: an extent longer than the record limit is cut
// into consecutive pieces of the limit, a hole (read as zeros) is named by records of the image's
// zero run, and only the last record goes without the continued flag; both trees alike. The
// limit is a few blocks here so that a small tree shows what a file over 4 GiB meets.
TEST(Bridge, FileRecordsCutLongExtentsAtTheLimitAndNameHolesByTheZeroRun) {
  constexpr uint32_t kLimit = 8192;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<Extent> extents;
    // Expected records: (block, or ~0u for the zero run; length).
    std::vector<std::pair<uint32_t, uint32_t>> records;
  };
  constexpr uint32_t Z = ~0u;
  const Case cases[] = {
      {"one extent at the limit", 8192, {Data(0, 8192, 1000)}, {{1000, 8192}}},
      {"one extent over the limit", 20000, {Data(0, 20000, 1000)}, {{1000, 8192}, {1004, 8192}, {1008, 3616}}},
      {"two extents, the first over the limit", 12289, {Data(0, 10240, 1000), Data(10240, 2049, 3000)},
       {{1000, 8192}, {1004, 2048}, {3000, 2049}}},
      {"extents that follow each other on the medium", 14000, {Data(0, 2048, 1000), Data(2048, 4096, 1001), Data(6144, 7856, 1003)},
       {{1000, 6144}, {1003, 7856}}},
      {"holes between and after", 30000, {Data(0, 4096, 1000), Data(12288, 2048, 2000)},
       {{1000, 4096}, {Z, 8192}, {2000, 2048}, {Z, 8192}, {Z, 7472}}},
      {"a hole first", 6144, {Data(4096, 2048, 3000)}, {{Z, 4096}, {3000, 2048}}},
      {"only a hole", 5000, {}, {{Z, 5000}}},
      {"empty", 0, {}, {{0, 0}}},
  };
  DIR_NODE root;
  root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  std::vector<DIR_NODE*> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    DIR_NODE* n = Add(root, u"f" + std::u16string(1, char16_t(u'a' + i)) + u".bin", false);
    n->fileSize = cases[i].size;
    n->extents = cases[i].extents;
  }
  BridgePlan plan;
  ASSERT_EQ(PlanBridge(root, false, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan, kLimit), nt::STATUS_SUCCESS);
  constexpr uint32_t kBase = 700;
  const auto image = RenderBridge(plan, kBase, 100000, u"");
  // The zero run: as long as the longest hole within the record limit, the image's last blocks,
  // left to the caller.
  EXPECT_EQ(plan.zeroBlocks, kLimit / 2048);
  EXPECT_EQ(plan.zeroLocation + plan.zeroBlocks, plan.totalBlocks);
  EXPECT_EQ(image.size(), plan.zeroLocation * 2048u);
  const BridgeFolder& r = *plan.byNode.at(&root);
  for (bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "ISO");
    const auto records = Records(image, joliet ? r.jolietLocation : r.isoLocation, joliet ? r.jolietBlocks : r.isoBlocks);
    size_t at = 2;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_LE(at + c.records.size(), records.size());
      for (size_t i = 0; i < c.records.size(); ++i) {
        const TIsoDirRecord& got = records[at + i];
        EXPECT_EQ(Text(got.identifier), Text(records[at].identifier));
        const uint32_t block = c.records[i].first == Z ? kBase + plan.zeroLocation : c.records[i].first;
        EXPECT_EQ(got.extent, block) << i;
        EXPECT_EQ(got.dataLength, c.records[i].second) << i;
        EXPECT_EQ(got.flags, i + 1 < c.records.size() ? kIsoFlagMultiExtent : 0) << i;
      }
      at += c.records.size();
      if (at < records.size()) {
        EXPECT_NE(Text(records[at].identifier), Text(records[at - 1].identifier));
      }
    }
    EXPECT_EQ(at, records.size());
  }
}

// A file of 4 GiB + 1 byte under the real limit: a recorded file keeps its extents (each under the
// limit); a file that is all hole but its first and last block is named by records of the zero run,
// none over the limit, summing to its size.
TEST(Bridge, AFileOfFourGibibytesAndOneByteIsRecordsSummingToItsSize) {
  constexpr uint64_t kSize = (4ull << 30) + 1;
  DIR_NODE root;
  root.flags = NF_FOLDER | NF_LOADED | NF_ON_MEDIUM;
  DIR_NODE* dense = Add(root, u"dense.bin", false);
  dense->fileSize = kSize;
  for (uint64_t at = 0, sector = 10000; at < kSize; at += 0x3FFFF800, sector += 0x3FFFF800 / 2048)
    dense->extents.push_back(Data(at, static_cast<uint32_t>(std::min<uint64_t>(0x3FFFF800, kSize - at)), static_cast<uint32_t>(sector)));
  DIR_NODE* sparse = Add(root, u"sparse.bin", false);
  sparse->fileSize = kSize;
  sparse->extents = {Data(0, 2048, 5000), Data(4ull << 30, 1, 6000)};
  BridgePlan plan;
  ASSERT_EQ(PlanBridge(root, false, 0x0201, [](uint32_t, uint8_t*) { return false; }, &plan), nt::STATUS_SUCCESS);
  const auto image = RenderBridge(plan, 0, 100000, u"");
  const BridgeFolder& r = *plan.byNode.at(&root);
  std::map<std::string, std::vector<TIsoDirRecord>> byName;
  for (const auto& rec : Records(image, r.isoLocation, r.isoBlocks)) byName[Text(rec.identifier)].push_back(rec);
  for (const char* name : {"DENSE.BIN", "SPARSE.BIN"}) {
    SCOPED_TRACE(name);
    const auto& recs = byName[name];
    ASSERT_GE(recs.size(), 2u);
    uint64_t sum = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      sum += recs[i].dataLength;
      EXPECT_LE(recs[i].dataLength, kIsoMaxRecordBytes);
      EXPECT_EQ(recs[i].flags, i + 1 < recs.size() ? kIsoFlagMultiExtent : 0);
      if (i + 1 < recs.size()) {
        EXPECT_EQ(recs[i].dataLength % 2048, 0u);
      }
    }
    EXPECT_EQ(sum, kSize);
  }
  // The dense file's extents follow each other on the medium: two records. The sparse one's hole
  // takes no more records than the bound.
  EXPECT_EQ(byName["DENSE.BIN"].size(), 2u);
  EXPECT_EQ(byName["SPARSE.BIN"].front().extent, 5000u);
  EXPECT_EQ(byName["SPARSE.BIN"].back().extent, 6000u);
  EXPECT_EQ(byName["SPARSE.BIN"].back().dataLength, 1u);
  EXPECT_LE(byName["SPARSE.BIN"].size(), 2u + kBridgeHoleRecords);
  EXPECT_EQ(byName["SPARSE.BIN"].size(), 2 + ((4ull << 30) - 2048 + plan.zeroBlocks * 2048ull - 1) / (plan.zeroBlocks * 2048ull));
  EXPECT_EQ(image.size(), plan.zeroLocation * 2048u);
}

}  // namespace
}  // namespace orv::driver
