// The storage side's own rules, on volumes built in memory: the space bitmap's runs and marks,
// timestamps with the machine's zone, d-strings cut whole, and the entries of read-only nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "driver/core/Device.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"

namespace orv::driver {
namespace {

using nt::STATUS_DISK_FULL;
using nt::STATUS_SUCCESS;

// A volume with a first partition of `bits` blocks whose bitmap is all used but the given runs.
struct BitmapVolume {
  VCB vcb;
  BitmapVolume(uint32_t bits, std::initializer_list<std::pair<uint32_t, uint32_t>> freeRuns, uint32_t start = 0) {
    PartitionEntry p;
    p.start = start;
    p.length = bits;
    p.bitmapBits = bits;
    p.bitmapLength = 1;
    p.bitmap.assign((bits + 7) / 8, 0);
    vcb.partitions.push_back(p);
    vcb.media.record.SetU16(22, 16);   // packet length
    for (const auto& [s, n] : freeRuns) MarkBlocksFree(vcb, s, n);
    vcb.partitions.front().freeCount = 0xFFFFFFFF;
    vcb.partitions.front().largestLength = 0;
  }
};

TEST(SpaceBitmapTest, RunsAreHandedOutFromTheLargestEarliestFirstAndNeverPastTheirEnd) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<uint32_t, uint32_t>> runs;
    uint32_t want, start, got;
  };
  const Case cases[] = {
      {"a run from block 0", {{0, 40}}, 10, 0, 10},
      {"equal runs: the earlier", {{8, 24}, {100, 24}}, 5, 8, 5},
      {"the larger of two", {{8, 16}, {100, 30}}, 5, 100, 5},
      {"more than the run holds", {{64, 20}}, 50, 64, 20},
      {"nothing free", {}, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapVolume v(256, c.runs);
    uint32_t start = 0;
    EXPECT_EQ(AllocateRun(v.vcb, c.want, &start), c.got);
    if (c.got) {
      EXPECT_EQ(start, c.start);
    }
  }
  // A run is used from its front until it is gone; the blocks taken are marked used.
  BitmapVolume v(256, {{16, 32}});
  const uint32_t before = CountFreeBlocks(v.vcb);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(AllocateRun(v.vcb, 20, &a), 20u);
  EXPECT_EQ(AllocateRun(v.vcb, 20, &b), 12u);
  EXPECT_EQ(b, a + 20);
  v.vcb.partitions.front().recountCountdown = 0;
  EXPECT_EQ(CountFreeBlocks(v.vcb), before - 32);
}

TEST(SpaceBitmapTest, MarksOutsideThePartitionChangeNothing) {
  BitmapVolume v(100, {{0, 100}});
  EXPECT_FALSE(MarkBlocksFree(v.vcb, 90, 20));
  EXPECT_FALSE(MarkBlocksUsed(v.vcb, 90, 20));
  EXPECT_FALSE(MarkBlocksUsed(v.vcb, 0xFFFFFFFF, 1));
  EXPECT_FALSE(MarkBlocksUsed(v.vcb, 5, 0));
  v.vcb.partitions.front().recountCountdown = 0;
  EXPECT_EQ(CountFreeBlocks(v.vcb), 100u);   // the bits of the last partial byte count too
  EXPECT_TRUE(MarkBlocksUsed(v.vcb, 90, 10));
  v.vcb.partitions.front().recountCountdown = 0;
  EXPECT_EQ(CountFreeBlocks(v.vcb), 90u);
}

TEST(SpaceBitmapTest, AlignedAllocationStaysInsideItsRun) {
  // Physical multiples of 16: the partition starts at 5, so partition block 11 is physical 16.
  BitmapVolume v(512, {{3, 40}}, 5);
  uint32_t start = 0;
  EXPECT_EQ(AllocateAligned16(v.vcb, 20, &start), 32u);
  EXPECT_EQ((start + 5) % 16, 0u);
  EXPECT_GE(start, 3u);
  EXPECT_LE(start + 32, 43u);
  // A run too short for the rounded, aligned range gives the aligned blocks it holds, never
  // blocks past it; one without 16 of them gives nothing.
  BitmapVolume w(512, {{3, 30}}, 5);
  EXPECT_EQ(AllocateAligned16(w.vcb, 20, &start), 16u);
  EXPECT_EQ(start, 11u);
  BitmapVolume x(512, {{3, 20}}, 5);
  EXPECT_EQ(AllocateAligned16(x.vcb, 20, &start), 0u);
}

TEST(SpaceBitmapTest, TheBudgetKeepsItsReserve) {
  BitmapVolume v(4096, {{0, 4096}});
  v.vcb.partitions.front().budget = 2000;
  FCB f;
  f.vcb = &v.vcb;
  v.vcb.media.record.SetU16(16, 3);
  f.allocationSize = 0;
  EXPECT_EQ(ExtendAllocation(nullptr, f, 500ull * 2048), STATUS_DISK_FULL);
  EXPECT_EQ(ExtendAllocation(nullptr, f, 499ull * 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetBudget(v.vcb), 1501u);
  EXPECT_EQ(ExtendAllocation(nullptr, f, 500ull * 2048), STATUS_DISK_FULL);
}

// A real-time file on a class 0 volume is promised whole ECC blocks: appends of one block each
// take 16 blocks of the budget once per 16, not for every append, and a truncation to nothing
// gives back all it took.
TEST(SpaceBitmapTest, ARealTimeFileTakesTheBudgetInWholeEccBlocks) {
  BitmapVolume v(8192, {{0, 8192}});
  v.vcb.partitions.front().budget = 8000;
  v.vcb.media.record.SetU16(16, 0);
  DIR_NODE n;
  n.flags = NF_FILE | NF_REALTIME;
  FCB f;
  f.vcb = &v.vcb;
  f.node = &n;
  f.allocationSize = 0;
  for (uint64_t blocks = 1; blocks <= 40; ++blocks) ASSERT_EQ(ExtendAllocation(nullptr, f, blocks * 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetBudget(v.vcb), 8000u - 48);
  EXPECT_EQ(f.allocationSize, 48u * 2048);
  // Cut to 17 blocks: two ECC blocks stay promised.
  EXPECT_EQ(TruncateAllocation(nullptr, f, 17 * 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetBudget(v.vcb), 8000u - 32);
  EXPECT_EQ(TruncateAllocation(nullptr, f, 0), STATUS_SUCCESS);
  EXPECT_EQ(GetBudget(v.vcb), 8000u);
  // An ordinary file is promised what it asks.
  n.flags = NF_FILE;
  EXPECT_EQ(ExtendAllocation(nullptr, f, 3 * 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetBudget(v.vcb), 8000u - 3);
}

TEST(BuilderTest, TimestampsCarryTheMachinesZoneOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const auto& [zone, minutes] : {std::pair{"UTC0", 0}, std::pair{"CET-1", 60}, std::pair{"EST5", -300}}) {
    setenv("TZ", zone, 1);
    tzset();
    uint8_t ts[12];
    const int64_t t = UnixNsToSystemTime(1700000000ll * 1000000000);   // 2023-11-14 22:13:20 UTC
    MakeTimestamp(ts, t);
    const auto d = discrec::TUdfTimestamp::Decode(ts);
    EXPECT_EQ(d.Type(), 1) << zone;
    EXPECT_EQ(d.OffsetMinutes().value_or(-9999), minutes) << zone;
    EXPECT_EQ(TimestampToSystemTime(ts), t) << zone;   // the reader gets the same instant back
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(BuilderTest, DStringsAreCutAtACharacterBoundary) {
  struct Case {
    std::u16string text;
    size_t width;
    std::u16string kept;
  };
  const Case cases[] = {
      {u"SHORT", 32, u"SHORT"},
      {std::u16string(40, u'A'), 32, std::u16string(30, u'A')},        // 8-bit: 30 characters
      {std::u16string(20, u'\u20AC'), 32, std::u16string(15, u'\u20AC')},   // 16-bit: 15
      {u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 32,
       u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"},   // a pair is never split
  };
  for (const Case& c : cases) {
    uint8_t field[128] = {};
    EncodeDString(field, c.width, c.text);
    auto back = discrec::DecodeDstring(field, c.width);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.kept) << back->size();
  }
}

TEST(BuilderTest, ReadOnlyNodesAreWrittenWithoutWritePermissions) {
  VCB vcb;
  vcb.media.udfRevision = 0x0201;
  vcb.media.record.SetU16(16, 3);
  DIR_NODE n;
  n.flags = NF_FILE;
  for (bool readOnly : {false, true}) {
    n.attributes = readOnly ? FILE_ATTRIBUTE_READONLY : 0;
    const std::vector<uint8_t> e = BuildFileEntry(vcb, n, 40, 0);
    const auto fe = discrec::TUdfFileEntry::Decode(discrec::TByteWindow(e.data(), 2048));
    ASSERT_TRUE(fe.has_value());
    EXPECT_EQ(fe->permissions & 0x842u, readOnly ? 0u : 0x842u);
    EXPECT_EQ(fe->tag.location, 40u);
  }
}

// A folder of `names` whose children all have entry blocks (as at the commit).
std::unique_ptr<DIR_NODE> FolderOf(VCB& vcb, const std::vector<std::u16string>& names) {
  auto folder = CreateFolderNode(vcb, u"f", true);
  folder->flags |= NF_LOADED;
  uint32_t block = 100;
  for (const auto& n : names) {
    auto c = CreateFileNode(vcb, n);
    c->icbBlock = block++;
    c->parent = folder.get();
    folder->children.push_back(std::move(c));
  }
  return folder;
}

// The room counted for a folder's rewrite is what the builder lays out at the commit, name by
// name as they are added: short and long names, names that pad an identifier into the next
// block, wide names, on volumes whose entries carry extended attributes and on others.
TEST(BuilderTest, AFoldersCountedRewriteIsTheBlocksItsEntryTakes) {
  std::vector<std::u16string> names;
  for (unsigned i = 0; i < 400; ++i) {
    std::u16string n = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    n.resize(1 + (i * 37) % 250, i % 7 == 0 ? u'\u4e2d' : u'x');
    if (i % 7 == 0) n.resize(std::min<size_t>(n.size(), 120));
    names.push_back(n);
  }
  for (const uint16_t cls : {0, 3})
    for (const uint16_t rev : {0x0150, 0x0201}) {
      SCOPED_TRACE(std::to_string(cls) + " " + std::to_string(rev));
      VCB vcb;
      vcb.media.udfRevision = rev;
      vcb.media.record.SetU16(16, cls);
      uint32_t end = FolderIdentifierEndAtCommit(*FolderOf(vcb, {}));
      for (size_t k = 1; k <= names.size(); ++k) {
        end = IdentifierEndAfter(end, names[k - 1]);
        if (k % 23 != 0 && k != names.size()) continue;
        const auto folder = FolderOf(vcb, {names.begin(), names.begin() + static_cast<ptrdiff_t>(k)});
        uint32_t bytes = 0;
        const uint32_t blocks = FolderEntryBlocks(vcb, *folder, &bytes);
        ASSERT_EQ(end, bytes) << k;
        ASSERT_EQ(FolderIdentifierEndAtCommit(*folder), bytes) << k;
        ASSERT_EQ(FolderBlocksFor(vcb, end), blocks) << k;
      }
    }
}

// New names are counted against the budget: each takes what it grows its folder by (and a new
// file its entry), one that would leave less than the margin is refused with nothing taken, and
// a folder that goes gives its count back.
TEST(SpaceBitmapTest, NamesThatWouldLeaveTheCommitNoRoomAreRefused) {
  BitmapVolume v(8192, {{0, 8192}});
  v.vcb.media.udfRevision = 0x0201;
  v.vcb.media.record.SetU16(16, 0);
  v.vcb.partitions.front().budget = kCreateMargin + 40;
  auto folder = FolderOf(v.vcb, {});
  const std::u16string name(200, u'x');
  uint32_t accepted = 0;
  for (;;) {
    auto file = CreateFileNode(v.vcb, name);
    file->parent = folder.get();
    const uint32_t before = GetBudget(v.vcb);
    if (ReserveEntryBlock(v.vcb, *file) != STATUS_SUCCESS) {
      EXPECT_EQ(GetBudget(v.vcb), before);
      break;
    }
    folder->children.push_back(std::move(file));
    ++accepted;
    ASSERT_LT(accepted, 100u);
  }
  // What was taken: an entry block per file and the folder's blocks at the commit.
  const uint32_t folderBlocks = FolderBlocksFor(v.vcb, FolderIdentifierEndAtCommit(*folder));
  EXPECT_EQ(kCreateMargin + 40 - GetBudget(v.vcb), accepted + folderBlocks);
  EXPECT_GT(GetBudget(v.vcb), kCreateMargin);
  EXPECT_GT(accepted, 20u);
  EXPECT_EQ(v.vcb.folderRewriteBlocks.load(), folderBlocks);
  // The folder goes (a delete): its count goes back (the files' entry blocks stay taken).
  ForgetPendingNode(v.vcb, folder.get());
  EXPECT_EQ(v.vcb.folderRewriteBlocks.load(), 0u);
  EXPECT_EQ(kCreateMargin + 40 - GetBudget(v.vcb), accepted);
}

}  // namespace
}  // namespace orv::driver
