// The space bitmap of a rewritable volume and its allocation: the bitmap loaded, checked against
// the tree and written back, runs of free blocks handed out (data runs on packets, real-time runs
// on ECC blocks, entries and folders in exact runs), the allocation budget with the room kept for
// the commit and the folders the pending commit rewrites, and blocks released after the commit.
#include "driver/core/Storage.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/StorageInternal.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

// One resource guards the bitmaps of every volume (and their counts and cached runs).
Resource& BitmapResource() {
  static Resource r(LockRank::SpaceBitmap, "space bitmap");
  return r;
}

PartitionEntry* Bitmapped(VCB& vcb) {
  if (vcb.partitions.empty() || vcb.partitions.front().bitmap.empty()) return nullptr;
  return &vcb.partitions.front();
}

namespace {

uint32_t Bits(const PartitionEntry& p) { return std::min<uint32_t>(p.bitmapBits, p.length); }

bool IsFree(const PartitionEntry& p, uint32_t b) { return p.bitmap[b >> 3] & (1u << (b & 7)); }

void SyncFreeSpace(VCB& vcb, const PartitionEntry& p) {
  if (p.freeCount != 0xFFFFFFFF) vcb.freeSpace[0] = p.freeCount;
}

// The largest free run among the whole bytes of the bitmap; the earliest of equal runs.
void FindLargestFreeRun(PartitionEntry& p) {
  uint32_t curStart = 0, curLen = 0, bestStart = 0, bestLen = 0;
  const uint32_t bytes = Bits(p) / 8;
  auto end = [&] {
    if (curLen > bestLen) {
      bestStart = curStart;
      bestLen = curLen;
    }
    curLen = 0;
  };
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint8_t v = p.bitmap[i];
    if (v == 0) {
      end();
    } else if (v == 0xFF) {
      if (curLen == 0) curStart = i * 8;
      curLen += 8;
    } else {
      for (int k = 0; k < 8; ++k) {
        if (v & (1u << k)) {
          if (curLen == 0) curStart = i * 8 + k;
          ++curLen;
        } else {
          end();
        }
      }
    }
  }
  end();
  p.largestStart = bestStart;
  p.largestLength = bestLen;
}

}  // namespace

uint32_t CountLocked(PartitionEntry& p) {
  if (p.freeCount == 0xFFFFFFFF || p.recountCountdown == 0) {
    uint32_t n = 0;
    const uint32_t bits = Bits(p);
    for (uint32_t i = 0; i < bits / 8; ++i) n += static_cast<uint32_t>(__builtin_popcount(p.bitmap[i]));
    for (uint32_t b = bits / 8 * 8; b < bits; ++b) n += IsFree(p, b) ? 1 : 0;
    p.freeCount = n;
    p.recountCountdown = 25;
  }
  --p.recountCountdown;
  return p.freeCount;
}

// A block of a packet the medium refused: it stays marked used whoever lets it go.
bool IsDefective(const VCB& vcb, uint32_t b) {
  for (const auto& [start, count] : vcb.defectiveRuns)
    if (b >= start && b - start < count) return true;
  return false;
}

namespace {

bool InRange(const PartitionEntry& p, uint32_t start, uint32_t count) {
  return count != 0 && start != 0xFFFFFFFF && static_cast<uint64_t>(start) + count <= Bits(p);
}

bool MarkUsedLocked(PartitionEntry& p, uint32_t start, uint32_t count) {
  if (!InRange(p, start, count)) return false;
  uint32_t changed = 0;
  for (uint32_t b = start; b < start + count; ++b)
    if (IsFree(p, b)) {
      p.bitmap[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7)));
      ++changed;
    }
  if (p.freeCount != 0xFFFFFFFF) p.freeCount -= changed;
  return true;
}

}  // namespace

// A run of exactly `n` blocks, or none: the placement of entries never writes past what it got.
bool AllocateContiguous(VCB& vcb, uint32_t n, uint32_t* start) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || n == 0) return false;
  ResourceGuard g(BitmapResource(), true);
  for (int pass = 0; pass < 2; ++pass) {
    if (p->largestLength < n) FindLargestFreeRun(*p);
    if (p->largestLength >= n) {
      *start = p->largestStart;
      p->largestStart += n;
      p->largestLength -= n;
      MarkUsedLocked(*p, *start, n);
      SyncFreeSpace(vcb, *p);
      return true;
    }
  }
  return false;
}

// The `n` blocks of a folder: its entry with the identifiers behind it in one run when the free
// space has one; else (a full volume's free space lies in pieces) the entry alone and the
// identifiers in the largest runs there are, as many as the entry's descriptors can name.
bool AllocateFolderBlocks(VCB& vcb, uint32_t n, uint32_t* entry, std::vector<BlockRun>* identifiers) {
  identifiers->clear();
  if (AllocateContiguous(vcb, n, entry)) {
    if (n > 1) identifiers->push_back({*entry + 1, n - 1});
    return true;
  }
  if (n < 2 || !AllocateContiguous(vcb, 1, entry)) return false;
  PartitionEntry* p = Bitmapped(vcb);
  const uint32_t maxRuns = FolderDataRunsInEntry(vcb);
  uint32_t left = n - 1;
  {
    ResourceGuard g(BitmapResource(), true);
    while (left && identifiers->size() < maxRuns) {
      FindLargestFreeRun(*p);
      const uint32_t take = std::min(left, p->largestLength);
      if (take == 0) break;
      identifiers->push_back({p->largestStart, take});
      MarkUsedLocked(*p, p->largestStart, take);
      p->largestStart += take;
      p->largestLength -= take;
      left -= take;
    }
    SyncFreeSpace(vcb, *p);
  }
  if (left == 0) return true;
  MarkBlocksFree(vcb, *entry, 1);
  for (const BlockRun& r : *identifiers) MarkBlocksFree(vcb, r.start, r.count);
  identifiers->clear();
  return false;
}

void ReleaseExtentsOfKind(VCB& vcb, DIR_NODE& node, uint16_t kind) {
  auto it = node.extents.begin();
  while (it != node.extents.end()) {
    if (it->kind == kind) {
      ReleaseBlocksAfterCommit(vcb, it->startSector, it->blockCount);
      it = node.extents.erase(it);
    } else {
      ++it;
    }
  }
}

NTSTATUS LoadSpaceBitmap(IRP_CONTEXT* ctx, VCB& vcb) {
  if (vcb.partitions.empty()) return STATUS_INVALID_PARAMETER;
  PartitionEntry& p = vcb.partitions.front();
  if (p.bitmapLength == 0) return STATUS_SUCCESS;
  const uint32_t bs = vcb.media.blockSize;
  if (p.bitmapLength > 4096) return UDF_MALFORMED;
  uint32_t sector = 0;
  if (PartitionToAbsolute(vcb, p.bitmapPosition, &sector) ||
      PartitionToAbsolute(vcb, p.bitmapPosition + p.bitmapLength - 1, &sector) ||
      PartitionToAbsolute(vcb, p.bitmapPosition, &sector))
    return UDF_OUTSIDE_PARTITION;
  std::vector<uint8_t> b(static_cast<size_t>(p.bitmapLength) * bs);
  NTSTATUS s = ReadVolumeBlocks(ctx, vcb, sector, p.bitmapLength, b.data());
  if (!NT_SUCCESS(s)) return s;
  s = VerifyDescriptorTag(b.data(), p.bitmapPosition, bs, 0, b.size());
  if (s) return s;
  const uint32_t bits = Le32(b.data() + 16), bytes = Le32(b.data() + 20);
  // The stored byte count must lie inside the descriptor's allocation and hold the bits.
  if (24ull + bytes > b.size() || bytes < (static_cast<uint64_t>(bits) + 7) / 8) {
    vcb.failReason = "the space bitmap's byte count runs past its allocation";
    return UDF_MALFORMED;
  }
  p.bitmap.assign(std::max<size_t>(bytes, (static_cast<size_t>(p.length) + 7) / 8), 0);
  std::memcpy(p.bitmap.data(), b.data() + 24, bytes);
  p.bitmapBits = bits;
  ResourceGuard g(BitmapResource(), true);
  p.freeCount = 0xFFFFFFFF;
  p.recountCountdown = 0;
  FindLargestFreeRun(p);
  p.budget = CountLocked(p);
  SyncFreeSpace(vcb, p);
  return STATUS_SUCCESS;
}

std::string VolumeBeyondMedium(const VCB& vcb) {
  if (vcb.partitions.empty()) return {};
  const PartitionEntry& p = vcb.partitions.front();
  const uint64_t last = vcb.media.record.LastBlock();
  if (p.length == 0 || static_cast<uint64_t>(p.start) + p.length - 1 <= last) return {};
  return "the volume's partition ends at block " + std::to_string(static_cast<uint64_t>(p.start) + p.length - 1) +
         ", past the medium's last block " + std::to_string(last) + " (the medium is smaller than its volume)";
}

std::string BitmapCheck::CrossLinkText() const {
  std::vector<std::string> parts;
  if (entriesNamedTwice)
    parts.push_back(std::to_string(entriesNamedTwice) + (entriesNamedTwice == 1 ? " entry" : " entries") +
                    " named by two identifiers (first " + firstEntryNamedTwice + ")");
  if (blocksNamedTwice)
    parts.push_back(std::to_string(blocksNamedTwice) + (blocksNamedTwice == 1 ? " block" : " blocks") +
                    " used by two files (first " + firstBlockNamedTwice + ")");
  if (kindMismatches)
    parts.push_back(std::to_string(kindMismatches) + (kindMismatches == 1 ? " file identifier" : " file identifiers") +
                    " whose kind disagrees with its entry's file type (first " + firstKindMismatch + ")");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

NTSTATUS CheckBitmapAgainstTree(IRP_CONTEXT* ctx, VCB& vcb, bool mend, BitmapCheck* out) {
  *out = BitmapCheck{};
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || !vcb.root) return STATUS_SUCCESS;
  const NTSTATUS s = LoadWholeTree(ctx, vcb, *vcb.root);
  if (s) return s;
  // Each run with the node it belongs to (none: the volume's own structures).
  struct Run {
    uint32_t start, count;
    const DIR_NODE* owner;
  };
  std::vector<Run> runs;   // partition-relative
  if (p->bitmapLength) runs.push_back({p->bitmapPosition, p->bitmapLength, nullptr});
  runs.push_back({vcb.fsdBlock, 1, nullptr});
  // The volume's stream folder (its own entry when the node was read from it).
  if (vcb.streamBlock && !(vcb.streamFolder && vcb.streamFolder->icbBlock == vcb.streamBlock))
    runs.push_back({vcb.streamBlock, 1, nullptr});
  std::unordered_map<uint32_t, const DIR_NODE*> entries;   // entry block -> the node first found there
  std::vector<const DIR_NODE*> pending{vcb.root.get()};
  if (vcb.streamFolder) pending.push_back(vcb.streamFolder.get());
  while (!pending.empty()) {
    const DIR_NODE* n = pending.back();
    pending.pop_back();
    if ((n->flags & NF_KIND_MISMATCH) && !out->kindMismatches++) out->firstKindMismatch = NodePath(*n);
    // Every entry on the medium: folders' and files' alike (a file read from the medium has its
    // entry block without being marked so). An entry two identifiers name (links are not made
    // here) is counted once, and what it names with it: a delete through one name would free
    // what the other still names.
    if (n->icbBlock != 0xFFFFFFFF) {
      const auto [first, fresh] = entries.emplace(n->icbBlock, n);
      if (!fresh) {
        if (!out->entriesNamedTwice++) out->firstEntryNamedTwice = NodePath(*n) + " and " + NodePath(*first->second);
        continue;
      }
      runs.push_back({n->icbBlock, 1, n});
    }
    for (const Extent& e : n->extents) {
      uint32_t start = e.startSector;
      if (e.kind == 0 && (e.offsetInBlock || AbsoluteToPartition(vcb, e.startSector, &start))) continue;   // outside: not the bitmap's
      if (e.kind == 3) {
        // The entry of its extended attributes or its stream folder, with what that names.
        std::vector<std::pair<uint32_t, uint32_t>> named;
        const NTSTATUS t = CollectNamedEntryBlocks(ctx, vcb, e, &named);
        if (t) return t;
        for (const auto& [at, count] : named) runs.push_back({at, count, n});
        continue;
      }
      if (e.blockCount) runs.push_back({start, e.blockCount, n});
    }
    for (const auto& c : n->children)
      if (!(c->flags & (NF_DOT | NF_DELETED))) pending.push_back(c.get());
  }
  // Blocks two nodes (or a node and the volume's structures) both use.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
  const Run* reach = nullptr;   // of the runs so far, the one that ends last
  for (const Run& r : runs) {
    const uint64_t end = static_cast<uint64_t>(r.start) + r.count;
    if (reach) {
      const uint64_t reachEnd = static_cast<uint64_t>(reach->start) + reach->count;
      if (r.start < reachEnd && r.owner != reach->owner) {
        if (!out->blocksNamedTwice)
          out->firstBlockNamedTwice = "block " + std::to_string(r.start) + ", of " + (r.owner ? NodePath(*r.owner) : "the volume") +
                                      " and " + (reach->owner ? NodePath(*reach->owner) : "the volume");
        out->blocksNamedTwice += static_cast<uint32_t>(std::min(end, reachEnd) - r.start);
      }
      if (end <= reachEnd) continue;
    }
    reach = &r;
  }
  ResourceGuard g(BitmapResource(), true);
  for (const Run& r : runs) {
    for (uint32_t b = r.start; b < r.start + r.count && b < Bits(*p); ++b) {
      if (!IsFree(*p, b)) continue;
      ++out->usedMarkedFree;
      out->first = std::min(out->first, b);
      if (mend) {
        MarkUsedLocked(*p, b, 1);
        if (p->budget) --p->budget;
      }
    }
  }
  if (mend && out->usedMarkedFree) {
    FindLargestFreeRun(*p);
    SyncFreeSpace(vcb, *p);
  }
  return STATUS_SUCCESS;
}

NTSTATUS WriteSpaceBitmap(IRP_CONTEXT* ctx, VCB& vcb) {
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (cls != 0 && cls != 3) return STATUS_SUCCESS;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || p->bitmapLength == 0) return STATUS_INSUFFICIENT_RESOURCES;
  std::vector<uint8_t> d;
  {
    ResourceGuard g(BitmapResource(), true);
    d = BuildSpaceBitmap(vcb, *p, p->bitmapPosition);
  }
  return WritePartitionBlocks(ctx, vcb, p->bitmapPosition, d.data(), p->bitmapLength);
}

uint32_t AllocateRun(VCB& vcb, uint32_t want, uint32_t* start) {
  *start = 0;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || want == 0) return 0;
  ResourceGuard g(BitmapResource(), true);
  if (p->largestLength == 0) FindLargestFreeRun(*p);
  const uint32_t count = std::min(want, p->largestLength);
  if (count == 0) return 0;
  *start = p->largestStart;
  p->largestStart += count;
  p->largestLength -= count;
  MarkUsedLocked(*p, *start, count);
  SyncFreeSpace(vcb, *p);
  return count;
}

uint32_t AllocateDataRun(VCB& vcb, uint32_t want, uint32_t* start) {
  *start = 0;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || want == 0) return 0;
  const uint32_t packet = std::max<uint32_t>(1, vcb.media.record.PacketLength());
  if (want >= packet && packet > 1) {
    ResourceGuard g(BitmapResource(), true);
    if (p->largestLength == 0) FindLargestFreeRun(*p);
    // Data of a packet or more starts on a packet of the medium, so that it is written in whole
    // packets; the blocks passed over stay free (found again by the next scan).
    const uint32_t skip = (packet - (p->start + p->largestStart) % packet) % packet;
    if (skip && p->largestLength >= skip + packet) {
      p->largestStart += skip;
      p->largestLength -= skip;
    }
  }
  return AllocateRun(vcb, want, start);
}

uint32_t AllocateAligned16(VCB& vcb, uint32_t want, uint32_t* start) {
  *start = 0;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p || want == 0) return 0;
  ResourceGuard g(BitmapResource(), true);
  FindLargestFreeRun(*p);
  const uint64_t s = p->largestStart, end = s + p->largestLength;
  const uint64_t aligned = s + (16 - (p->start + s) % 16) % 16;
  // The aligned range stays inside its run: a run shorter than asked gives what it holds.
  const uint64_t room = aligned < end ? (end - aligned) / 16 * 16 : 0;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>((static_cast<uint64_t>(want) + 15) / 16 * 16, room));
  if (count < 16) return 0;
  MarkUsedLocked(*p, static_cast<uint32_t>(aligned), count);
  p->largestLength = 0;   // the cached run was split: rescan next time
  SyncFreeSpace(vcb, *p);
  *start = static_cast<uint32_t>(aligned);
  return count;
}

bool MarkBlocksUsed(VCB& vcb, uint32_t start, uint32_t count) { return MarkUsedNotingFree(vcb, start, count, nullptr); }

bool MarkUsedNotingFree(VCB& vcb, uint32_t start, uint32_t count, std::vector<std::pair<uint32_t, uint32_t>>* wereFree) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return false;
  ResourceGuard g(BitmapResource(), true);
  if (wereFree && InRange(*p, start, count)) {
    for (uint32_t b = start; b < start + count; ++b) {
      if (!IsFree(*p, b)) continue;
      if (!wereFree->empty() && wereFree->back().first + wereFree->back().second == b) ++wereFree->back().second;
      else wereFree->emplace_back(b, 1);
    }
  }
  if (!MarkUsedLocked(*p, start, count)) return false;
  // The cached run must not hand these out again.
  if (start < p->largestStart + p->largestLength && start + count > p->largestStart) p->largestLength = 0;
  SyncFreeSpace(vcb, *p);
  return true;
}

bool MarkBlocksFree(VCB& vcb, uint32_t start, uint32_t count) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return false;
  ResourceGuard g(BitmapResource(), true);
  if (!InRange(*p, start, count)) return false;
  uint32_t changed = 0;
  for (uint32_t b = start; b < start + count; ++b)
    if (!IsFree(*p, b) && !IsDefective(vcb, b)) {
      p->bitmap[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
      ++changed;
    }
  if (p->freeCount != 0xFFFFFFFF) p->freeCount += changed;
  SyncFreeSpace(vcb, *p);
  return true;
}

uint32_t CountFreeBlocks(VCB& vcb) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return 0;
  ResourceGuard g(BitmapResource(), true);
  return CountLocked(*p);
}

uint32_t TakeFromBudget(VCB& vcb, uint32_t n) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return 0;
  ResourceGuard g(BitmapResource(), true);
  const uint32_t took = std::min(n, p->budget);
  p->budget -= took;
  return took;
}

uint32_t TakeForCommit(VCB& vcb, uint32_t n) {
  // The commit is never refused by the budget: the reserve kept from file data is there for it.
  return TakeFromBudget(vcb, n);
}

namespace {

// Guards VCB::folderRewrites and its sums: the name side counts under the VCB, the write path
// (the folder data of a refused packet moved elsewhere) under the medium resource.
std::mutex gRewriteMutex;

// What a count changes: the folders' new counts, and the blocks more (or fewer) than before.
struct RewritePlan {
  std::vector<std::pair<const DIR_NODE*, VCB::FolderRewrite>> counts;
  int64_t delta = 0;
};

RewritePlan PlanRewrite(const VCB& vcb, const DIR_NODE* folder, const std::u16string* added, const DIR_NODE* newFolder) {
  RewritePlan plan;
  auto count = [&](const DIR_NODE* f, const VCB::FolderRewrite* had, const std::u16string* name) {
    VCB::FolderRewrite r = had ? *had : VCB::FolderRewrite{};
    const bool loaded = (f->flags & NF_LOADED) || !(f->flags & NF_ON_MEDIUM);
    if (!had || r.stale) {
      // A folder not loaded takes no new name (names are added to loaded folders only): until it
      // is loaded it is counted at the blocks its entry and identifiers take on the medium, which
      // the commit writes to a new run (never over the committed ones).
      r.identifierEnd = loaded ? FolderIdentifierEndAtCommit(*f) : 40;
      r.stale = !loaded;
    }
    if (name) r.identifierEnd = IdentifierEndAfter(r.identifierEnd, *name);
    r.blocks = FolderBlocksFor(vcb, r.identifierEnd);
    if (!loaded) {
      uint32_t onMedium = 1;
      for (const Extent& e : f->extents)
        if (e.kind == 2) onMedium += e.blockCount;
      r.blocks = std::max(r.blocks, onMedium);
    }
    plan.delta += static_cast<int64_t>(r.blocks) - (had ? had->blocks : 0);
    plan.counts.emplace_back(f, r);
  };
  if (newFolder) count(newFolder, nullptr, nullptr);
  for (const DIR_NODE* f = folder; f; f = f->parent) {
    const auto it = vcb.folderRewrites.find(f);
    const VCB::FolderRewrite* had = it == vcb.folderRewrites.end() ? nullptr : &it->second;
    const bool here = f == folder;
    // A folder counted before has every folder above it counted too.
    if (had && !(here && (added || had->stale))) break;
    count(f, had, here ? added : nullptr);
    // A write-once volume maps a rewritten folder's number to its new place: the folders above
    // it stay as they are.
    if (had || vcb.hasVat) break;
  }
  return plan;
}

}  // namespace

// The commit writes the folders now: the blocks counted for them go back to the budget, out of
// which the commit takes each folder's run.
void ReturnFolderRewrites(VCB& vcb) {
  std::lock_guard<std::mutex> lk(gRewriteMutex);
  AddToBudget(vcb, static_cast<uint32_t>(std::min<uint64_t>(vcb.folderRewriteTaken, 0xFFFFFFFF)));
  vcb.folderRewriteTaken = 0;
  vcb.folderRewriteBlocks = 0;
  vcb.folderRewrites.clear();
}

// After a commit that did not write its folders: they are counted again.
void RecountDirtyFolders(VCB& vcb) {
  std::vector<DIR_NODE*> folders;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    folders.assign(vcb.dirtyFolders.begin(), vcb.dirtyFolders.end());
  }
  for (DIR_NODE* f : folders) CountFolderRewrite(vcb, f, nullptr, nullptr, false);
}

namespace {

// Counts and takes from the budget as CountFolderRewrite says, with `entryBlocks` more taken for
// the caller (a new file's entry; not kept in the folders' count).
NTSTATUS CountRewrite(VCB& vcb, const DIR_NODE* folder, const std::u16string* added, const DIR_NODE* newFolder,
                      uint32_t entryBlocks, bool refuse) {
  std::lock_guard<std::mutex> lk(gRewriteMutex);
  const RewritePlan plan = folder ? PlanRewrite(vcb, folder, added, newFolder) : RewritePlan{};
  const uint64_t more = plan.delta > 0 ? static_cast<uint64_t>(plan.delta) : 0;
  if (IsWriteOnceVolume(vcb)) {
    // The room a commit needs grows with every pending node and folder; a change must leave some.
    if (refuse && more + entryBlocks && WriteOnceFreeBlocks(vcb) <= more + entryBlocks + kCreateMargin) return STATUS_DISK_FULL;
  } else if (PartitionEntry* p = Bitmapped(vcb)) {
    ResourceGuard g(BitmapResource(), true);
    if (refuse && more + entryBlocks && p->budget <= more + entryBlocks + kCreateMargin) return STATUS_DISK_FULL;
    const uint32_t took = static_cast<uint32_t>(std::min<uint64_t>(more, p->budget));
    p->budget -= took;
    vcb.folderRewriteTaken += took;
    p->budget -= std::min(entryBlocks, p->budget);
  }
  if (plan.delta < 0) {
    const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(-plan.delta), vcb.folderRewriteTaken);
    vcb.folderRewriteTaken -= back;
    AddToBudget(vcb, static_cast<uint32_t>(back));
  }
  for (const auto& [f, r] : plan.counts) vcb.folderRewrites[f] = r;
  vcb.folderRewriteBlocks += static_cast<uint64_t>(plan.delta);
  return STATUS_SUCCESS;
}

}  // namespace

// A node that goes: its own count (a folder's) with it, and its parent laid out afresh.
void ForgetFolderRewrite(VCB& vcb, const DIR_NODE* node) {
  std::lock_guard<std::mutex> lk(gRewriteMutex);
  if (node->parent) {
    const auto up = vcb.folderRewrites.find(node->parent);
    if (up != vcb.folderRewrites.end()) up->second.stale = true;
  }
  const auto it = vcb.folderRewrites.find(node);
  if (it == vcb.folderRewrites.end()) return;
  const uint32_t blocks = it->second.blocks;
  vcb.folderRewrites.erase(it);
  vcb.folderRewriteBlocks -= std::min<uint64_t>(blocks, vcb.folderRewriteBlocks);
  const uint64_t back = std::min<uint64_t>(blocks, vcb.folderRewriteTaken);
  vcb.folderRewriteTaken -= back;
  AddToBudget(vcb, static_cast<uint32_t>(back));
}

uint64_t FolderRewriteBlocksTaken(VCB& vcb) {
  std::lock_guard<std::mutex> lk(gRewriteMutex);
  return vcb.folderRewriteTaken;
}

NTSTATUS CountFolderRewrite(VCB& vcb, const DIR_NODE* folder, const std::u16string* added, const DIR_NODE* newFolder,
                            bool refuse) {
  return CountRewrite(vcb, folder, added, newFolder, 0, refuse);
}

void NoteNameGone(VCB& vcb, const DIR_NODE* folder) {
  if (!folder) return;
  std::lock_guard<std::mutex> lk(gRewriteMutex);
  const auto it = vcb.folderRewrites.find(folder);
  if (it != vcb.folderRewrites.end()) it->second.stale = true;
}

NTSTATUS ReserveEntryBlock(VCB& vcb, DIR_NODE& node) {
  // The new name makes its folder (and every folder above it) a rewrite of the pending commit; a
  // new folder's entry is counted as its own rewrite, a new file's entry block is taken here.
  const bool folder = node.IsFolder();
  const bool budgeted = !IsWriteOnceVolume(vcb) && Bitmapped(vcb);
  const NTSTATUS s = CountRewrite(vcb, node.parent, &node.name, folder ? &node : nullptr, folder ? 0 : 1, true);
  if (NT_SUCCESS(s) && budgeted && !folder) node.pendingLists |= PendingList::kEntryBlockReserved;
  return s;
}

// A node's reserved entry block goes back to the budget (the node went, or got its block).
void ReturnEntryBlock(VCB& vcb, DIR_NODE& node) {
  if (!(node.pendingLists & PendingList::kEntryBlockReserved)) return;
  node.pendingLists &= ~PendingList::kEntryBlockReserved;
  AddToBudget(vcb, 1);
}

void AddToBudget(VCB& vcb, uint32_t n) {
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return;
  ResourceGuard g(BitmapResource(), true);
  p->budget += n;
}

uint32_t GetBudget(const VCB& vcb) {
  if (vcb.partitions.empty() || vcb.partitions.front().bitmap.empty()) return 0;
  ResourceGuard g(BitmapResource(), true);
  return vcb.partitions.front().budget;
}

void ReleaseBlocksAfterCommit(VCB& vcb, uint32_t start, uint32_t count) {
  if (count == 0 || start == 0xFFFFFFFF) return;
  std::lock_guard<std::mutex> lk(gPendingMutex);
  vcb.releasedBlocks.emplace_back(start, count);
}

bool ReleasedBlocksWait(VCB& vcb) {
  if (IsWriteOnceVolume(vcb) || !Bitmapped(vcb)) return false;
  std::lock_guard<std::mutex> lk(gPendingMutex);
  return !vcb.releasedBlocks.empty();
}

uint32_t BlocksFreedAtCommit(VCB& vcb) {
  if (IsWriteOnceVolume(vcb)) return 0;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return 0;
  std::vector<std::pair<uint32_t, uint32_t>> released;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    released = vcb.releasedBlocks;
  }
  // As ApplyReleased gives them back: blocks marked used that are no defect's, each once.
  std::sort(released.begin(), released.end());
  ResourceGuard g(BitmapResource(), true);
  uint32_t n = 0;
  uint64_t counted = 0;   // the end of the ranges looked at so far
  for (const auto& [start, count] : released) {
    if (!InRange(*p, start, count)) continue;
    const uint64_t end = static_cast<uint64_t>(start) + count;
    for (uint64_t b = std::max<uint64_t>(start, counted); b < end; ++b)
      if (!IsFree(*p, static_cast<uint32_t>(b)) && !IsDefective(vcb, static_cast<uint32_t>(b))) ++n;
    counted = std::max(counted, end);
  }
  return n;
}

void ReleaseNodeBlocks(IRP_CONTEXT*, VCB& vcb, DIR_NODE& node) {
  if (node.icbBlock != 0xFFFFFFFF) ReleaseBlocksAfterCommit(vcb, node.icbBlock, 1);
  for (const Extent& e : node.extents) {
    if (e.kind == 0) {
      if (e.offsetInBlock) continue;   // data inside the entry
      uint32_t rel = 0;
      if (AbsoluteToPartition(vcb, e.startSector, &rel) == 0) ReleaseBlocksAfterCommit(vcb, rel, e.blockCount);
    } else {
      ReleaseBlocksAfterCommit(vcb, e.startSector, e.blockCount);
    }
  }
  node.extents.clear();
}

}  // namespace orv::driver
