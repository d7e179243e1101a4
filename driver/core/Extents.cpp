// A file's extents on the medium: its allocation grown and cut with the end of file, where a write
// goes (in place, in new blocks, at the next writable address of a write-once volume), the extents
// recorded after a write, and the file's entry placed and written.
#include "driver/core/Storage.h"

#include <algorithm>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/StorageInternal.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

// A recorder's real-time file on a volume of class 0, whose data lies in whole ECC blocks.
bool IsRealTimeOnBitmap(const VCB& vcb, const DIR_NODE* node) {
  return node && (node->flags & NF_REALTIME) && vcb.media.record.VolumeClass() == 0;
}
bool IsRealTimeOnBitmap(const FCB& fcb) { return IsRealTimeOnBitmap(*fcb.vcb, fcb.node); }
uint64_t EccRounded(bool realTime, uint64_t blocks) { return realTime ? (blocks + 15) / 16 * 16 : blocks; }

}  // namespace

uint64_t AllocationForSize(const VCB& vcb, const DIR_NODE& node, uint64_t size) {
  const uint64_t bs = vcb.media.blockSize ? vcb.media.blockSize : 2048;
  return EccRounded(IsRealTimeOnBitmap(vcb, &node), (size + bs - 1) / bs) * bs;
}

uint64_t EnsureAllocationCoversSize(FCB& fcb) {
  const uint64_t size = (fcb.fileSize + 2047) / 2048 * 2048;
  if (fcb.allocationSize == 0xFFFFFFFFull || fcb.allocationSize < size) fcb.allocationSize = size;
  return size;
}

namespace {

// A file that grows is written back with its folder, which the commit then rewrites: counted
// before the data may take the room.
NTSTATUS CountParentRewrite(FCB& fcb) {
  if (!fcb.node || !fcb.node->parent) return STATUS_SUCCESS;
  return CountFolderRewrite(*fcb.vcb, fcb.node->parent, nullptr, nullptr, true);
}

}  // namespace

NTSTATUS ExtendAllocation(IRP_CONTEXT*, FCB& fcb, uint64_t newSize) {
  VCB& vcb = *fcb.vcb;
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (cls == 2 && IsWriteOnceVolume(vcb)) {
    // Write-once: the room left before the end of the disc is what a file may still take.
    const uint64_t have = (fcb.allocationSize + 2047) / 2048, want = (newSize + 2047) / 2048;
    if (want > have && !NT_SUCCESS(CountParentRewrite(fcb))) return STATUS_DISK_FULL;
    if (want > have && want - have > WriteOnceFreeBlocks(vcb)) return STATUS_DISK_FULL;
    if (want > have) fcb.allocationSize = want * 2048;
    return STATUS_SUCCESS;
  }
  if (cls != 0 && cls != 3) return STATUS_MEDIA_WRITE_PROTECTED;
  const bool realTime = IsRealTimeOnBitmap(fcb);
  // A real-time file is given whole ECC blocks (as its data is allocated): its allocation grows
  // in multiples of 16 blocks, so that the appends that fill them take nothing more.
  const uint64_t have = (fcb.allocationSize + 2047) / 2048, want = EccRounded(realTime, (newSize + 2047) / 2048);
  const uint64_t growth = want > have ? want - have : 0, take = growth;
  PartitionEntry* p = Bitmapped(vcb);
  if (!p) return STATUS_MEDIA_WRITE_PROTECTED;
  if (growth && !NT_SUCCESS(CountParentRewrite(fcb))) return STATUS_DISK_FULL;
  {
    ResourceGuard g(BitmapResource(), true);
    if (p->budget <= kBudgetReserve || p->budget - (kBudgetReserve + 1) < take) return STATUS_DISK_FULL;
    p->budget -= static_cast<uint32_t>(take);
  }
  if (growth) fcb.allocationSize = want * 2048;
  return STATUS_SUCCESS;
}

NTSTATUS TruncateAllocation(IRP_CONTEXT*, FCB& fcb, uint64_t newSize) {
  VCB& vcb = *fcb.vcb;
  DIR_NODE* node = fcb.node;
  if (!node || node->IsFolder()) return STATUS_SUCCESS;
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (cls == 2 && IsWriteOnceVolume(vcb)) {
    // Nothing written once is given back: the extents only stop naming what lies beyond.
    if (newSize <= node->lostFrom) node->lostFrom = UINT64_MAX;   // nothing lost is named any more
    std::erase_if(node->extents, [&](const Extent& e) { return e.kind == 0 && !e.offsetInBlock && e.fileOffset >= newSize; });
    for (Extent& e : node->extents)
      if (e.kind == 0 && e.fileOffset + e.length > newSize) e.length = static_cast<uint32_t>(newSize - e.fileOffset);
    fcb.allocationSize = (newSize + 2047) / 2048 * 2048;
    return STATUS_SUCCESS;
  }
  if (cls != 0 && cls != 3) return STATUS_MEDIA_WRITE_PROTECTED;
  const uint64_t keep = (newSize + 2047) / 2048;
  uint64_t released = 0;
  for (auto it = node->extents.begin(); it != node->extents.end();) {
    Extent& e = *it;
    if (e.kind == 0 && e.offsetInBlock) {   // data inside the entry: only its length
      if (e.fileOffset >= newSize) {
        it = node->extents.erase(it);
        continue;
      }
      e.length = static_cast<uint32_t>(std::min<uint64_t>(e.length, newSize - e.fileOffset));
      ++it;
      continue;
    }
    if (e.kind == 1 && newSize == 0) {
      ReleaseBlocksAfterCommit(vcb, e.startSector, e.blockCount);
      released += e.blockCount;
      it = node->extents.erase(it);
      continue;
    }
    if (e.kind != 0) {
      ++it;
      continue;
    }
    const uint64_t first = e.fileOffset / 2048;
    const uint64_t keepHere = keep > first ? std::min<uint64_t>(keep - first, e.blockCount) : 0;
    if (keepHere < e.blockCount) {
      uint32_t rel = 0;
      const uint32_t drop = static_cast<uint32_t>(e.blockCount - keepHere);
      if (AbsoluteToPartition(vcb, e.startSector + static_cast<uint32_t>(keepHere), &rel) == 0) {
        ReleaseBlocksAfterCommit(vcb, rel, drop);
        released += drop;
      }
      if (keepHere == 0) {
        it = node->extents.erase(it);
        continue;
      }
      e.blockCount = static_cast<uint32_t>(keepHere);
    }
    e.length = static_cast<uint32_t>(std::min<uint64_t>({e.length, static_cast<uint64_t>(e.blockCount) * 2048,
                                                         newSize > e.fileOffset ? newSize - e.fileOffset : 0}));
    ++it;
  }
  const uint64_t had = (fcb.allocationSize + 2047) / 2048, keepAllocated = EccRounded(IsRealTimeOnBitmap(fcb), keep);
  if (keepAllocated < had) {
    // The promised blocks never allocated go back at once; the released ones after the commit.
    const uint64_t back = had - keepAllocated > released ? had - keepAllocated - released : 0;
    AddToBudget(vcb, static_cast<uint32_t>(back));
    fcb.allocationSize = keepAllocated * 2048;
  }
  return STATUS_SUCCESS;
}

namespace {

// Blocks for a real-time file's data, which a recorder streams in whole ECC blocks (16 sectors):
// the file's unrecorded tail when it directly follows its last recorded extent (all of it is
// taken), else new blocks on a physical multiple of 16 in multiples of 16. What goes beyond
// `want` stays the file's as an unrecorded extent, used by its next write. A free space with no
// 16 aligned blocks left still takes the recording, unaligned, rather than refuse it.
uint32_t AllocateRealTimeRun(VCB& vcb, DIR_NODE& node, uint64_t offset, uint32_t want, uint32_t* start) {
  uint32_t got = 0;
  const Extent* last = nullptr;
  for (const Extent& e : node.extents)
    if (e.kind == 0 && !e.offsetInBlock && e.blockCount) last = &e;
  const auto tail = std::find_if(node.extents.rbegin(), node.extents.rend(), [](const Extent& e) { return e.kind == 1; });
  uint32_t tailAt = 0;
  if (last && tail != node.extents.rend() && tail->blockCount && !PartitionToAbsolute(vcb, tail->startSector, &tailAt) &&
      tailAt == last->startSector + last->blockCount) {
    *start = tail->startSector;
    got = tail->blockCount;
    node.extents.erase(std::next(tail).base());
  } else {
    got = AllocateAligned16(vcb, want, start);
    if (got == 0) return AllocateDataRun(vcb, want, start);
  }
  if (got <= want) return got;
  Extent rest;
  rest.kind = 1;
  rest.fileOffset = offset + static_cast<uint64_t>(want) * vcb.media.blockSize;
  rest.length = (got - want) * vcb.media.blockSize;
  rest.startSector = *start + want;
  rest.blockCount = got - want;
  node.extents.push_back(rest);
  return want;
}

}  // namespace

void MapForWrite(IRP_CONTEXT* ctx, FCB& fcb, uint64_t offset, uint32_t wantBlocks, uint64_t* physical,
                 uint64_t* runBytes) {
  VCB& vcb = *fcb.vcb;
  DIR_NODE& node = *fcb.node;
  const uint32_t bs = vcb.media.blockSize;
  *physical = 0;
  *runBytes = 0;
  if (IsWriteOnceVolume(vcb)) {
    // Every write goes to the next writable address, at most 32 blocks at a time.
    uint32_t nwa = vcb.media.record.U32(91);
    uint32_t limit = vcb.media.record.LastBlock() > 1000 ? vcb.media.record.LastBlock() - 1000 : 0;
    // Data leaves the room the commit needs before a partition that ends first.
    if (const uint64_t end = WriteOncePartitionEnd(vcb)) {
      const uint64_t reserve = WriteOnceCommitReserve(vcb);
      limit = static_cast<uint32_t>(std::min<uint64_t>(limit, end > reserve ? end - reserve : 0));
    }
    if (nwa == 0 || nwa >= limit || wantBlocks == 0) Raise(ctx, STATUS_DISK_FULL);
    uint32_t room = limit - nwa;
    if (DataInAreas(vcb)) {
      // A drive that cannot write open-ended tracks: data goes into areas of the track length,
      // each in a track of its own (a new one when the current area is used up).
      uint32_t area = vcb.media.record.U32(95);
      if (area == 0 || area > nwa) {
        area = nwa;
        vcb.media.record.SetU32(95, area);
      }
      const uint64_t areaEnd = std::min<uint64_t>(static_cast<uint64_t>(area) + vcb.trackLength, limit);
      if (areaEnd <= nwa) {
        if (!NT_SUCCESS(StartNextWriteOnceTrack(ctx, vcb))) Raise(ctx, STATUS_DISK_FULL);
        nwa = vcb.media.record.U32(91);
        if (nwa >= limit) Raise(ctx, STATUS_DISK_FULL);
        room = std::min(vcb.trackLength, limit - nwa);
      } else {
        room = static_cast<uint32_t>(areaEnd - nwa);
      }
    }
    const uint32_t run = std::min({wantBlocks, 32u, room});
    *physical = static_cast<uint64_t>(nwa) * bs;
    *runBytes = (static_cast<uint64_t>(run) * bs) | (1ull << 63);
    return;
  }
  uint64_t nextExtent = ~0ull;
  for (const Extent& e : node.extents) {
    if (e.kind != 0 || e.offsetInBlock) continue;
    const uint64_t owned = static_cast<uint64_t>(e.blockCount) * bs;
    if (offset >= e.fileOffset && offset < e.fileOffset + owned) {
      *physical = static_cast<uint64_t>(e.startSector) * bs + (offset - e.fileOffset);
      *runBytes = owned - (offset - e.fileOffset);
      return;   // written in place
    }
    if (e.fileOffset > offset) nextExtent = std::min(nextExtent, e.fileOffset);
  }
  // New blocks, never overlapping the file's next extent.
  if (nextExtent != ~0ull) wantBlocks = static_cast<uint32_t>(std::min<uint64_t>(wantBlocks, (nextExtent - offset) / bs));
  uint32_t start = 0;
  uint32_t got = 0;
  if (wantBlocks)
    got = IsRealTimeOnBitmap(fcb) ? AllocateRealTimeRun(vcb, node, offset, wantBlocks, &start)
                                  : AllocateDataRun(vcb, wantBlocks, &start);
  if (got == 0) Raise(ctx, STATUS_DISK_FULL);
  uint32_t sector = 0;
  if (PartitionToAbsolute(vcb, start, &sector) || PartitionToAbsolute(vcb, start + got - 1, &sector) ||
      PartitionToAbsolute(vcb, start, &sector)) {
    fcb.fcbState |= 0x20;
    Raise(ctx, STATUS_DISK_CORRUPT_ERROR);
  }
  *physical = static_cast<uint64_t>(sector) * bs;
  *runBytes = (static_cast<uint64_t>(got) * bs) | (1ull << 63);   // top bit: newly allocated
}

void RecordWrittenExtent(IRP_CONTEXT*, FCB& fcb, uint64_t fileOffset, uint64_t length, uint32_t sector,
                         uint32_t blockCount) {
  DIR_NODE& node = *fcb.node;
  if (fileOffset < node.fileSize) length = std::min<uint64_t>(length, node.fileSize - fileOffset);
  // Data kept inside the entry that the new range covers goes away (the write copied it out).
  std::erase_if(node.extents, [&](const Extent& e) {
    return e.kind == 0 && e.offsetInBlock && e.fileOffset >= fileOffset && e.fileOffset + e.length <= fileOffset + length;
  });
  if (IsWriteOnceVolume(*fcb.vcb)) {
    // What the new range covers of older extents is cut out of them (nothing is rewritten in
    // place): extents inside go, one around it is split, overlapped ends are shortened.
    const uint64_t b = fileOffset, e = fileOffset + length;
    std::vector<Extent> kept;
    for (const Extent& q : node.extents) {
      const uint64_t t = q.fileOffset, h = q.length;
      if (q.kind != 0 || q.offsetInBlock || t + h <= b || t >= e) {
        kept.push_back(q);
        continue;
      }
      if (t < b) {
        Extent left = q;
        left.length = static_cast<uint32_t>(b - t);
        left.blockCount = static_cast<uint32_t>((b - t + 2047) / 2048);
        kept.push_back(left);
      }
      if (t + h > e) {
        Extent right = q;
        const uint32_t skip = static_cast<uint32_t>((e - t) / 2048);
        right.fileOffset = e;
        right.length = static_cast<uint32_t>(t + h - e);
        right.startSector = q.startSector + skip;
        right.blockCount = q.blockCount > skip ? q.blockCount - skip : 0;
        kept.push_back(right);
      }
    }
    node.extents.assign(kept.begin(), kept.end());
  }
  Extent x{0, fileOffset, static_cast<uint32_t>(length), 0, sector, blockCount};
  auto at = std::find_if(node.extents.begin(), node.extents.end(),
                         [&](const Extent& e) { return e.kind == 0 && e.fileOffset >= fileOffset; });
  node.extents.insert(at, x);
  // Neighbours that meet on the medium and in the file become one extent.
  for (size_t i = 0; i < node.extents.size();) {
    Extent& p = node.extents[i];
    size_t j = i + 1;
    while (j < node.extents.size() && node.extents[j].kind != 0) ++j;
    if (p.kind != 0 || j >= node.extents.size()) {
      ++i;
      continue;
    }
    Extent& n = node.extents[j];
    const uint64_t sum = static_cast<uint64_t>(p.length) + n.length;
    if (!p.offsetInBlock && !n.offsetInBlock && p.startSector + p.blockCount == n.startSector &&
        p.fileOffset + p.length == n.fileOffset && p.length % 2048 == 0 && sum < 0x3FFFF800) {
      p.length = static_cast<uint32_t>(sum);
      p.blockCount += n.blockCount;
      node.extents.erase(node.extents.begin() + static_cast<ptrdiff_t>(j));
    } else {
      i = j;
    }
  }
  AddDirtyFile(*fcb.vcb, &node);
}

void NoteWrittenInPlace(FCB& fcb, uint64_t fileOffset, uint64_t length) {
  DIR_NODE& node = *fcb.node;
  const uint32_t bs = fcb.vcb->media.blockSize;
  for (Extent& e : node.extents) {
    if (e.kind != 0 || e.offsetInBlock) continue;
    const uint64_t owned = e.fileOffset + static_cast<uint64_t>(e.blockCount) * bs;
    if (fileOffset < e.fileOffset || fileOffset >= owned) continue;
    const uint64_t end = std::min({fileOffset + length, owned, node.fileSize});
    if (end > e.fileOffset + e.length) {
      e.length = static_cast<uint32_t>(end - e.fileOffset);
      AddDirtyFile(*fcb.vcb, &node);
    }
    return;
  }
}

NTSTATUS WriteFileEntry(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node) {
  if (IsWriteOnceVolume(vcb)) {
    // Write-once: the entry goes to the next writable address and its virtual number is
    // mapped there. Data kept inside an entry read from the medium stays inside the new one.
    if (FileEntryBlocks(vcb, node) != 1) return STATUS_DISK_FULL;
    for (const Extent& e : node.extents)
      if (e.kind == 0 && e.offsetInBlock) return STATUS_NOT_SUPPORTED;
    bool fresh = false;
    const uint32_t v = VirtualNumber(vcb, node, &fresh);
    const std::vector<uint8_t> entry = BuildFileEntry(vcb, node, v, 0);
    uint32_t rel = 0;
    const NTSTATUS s = AppendWriteOnceInNewTrack(ctx, vcb, 1, [&](uint32_t) { return entry; }, &rel);
    if (!NT_SUCCESS(s)) {
      if (fresh) ForgetVirtualNumber(vcb, node);
      return s;
    }
    vcb.vat[v] = rel;
    vcb.vatChanged = true;
    node.flags |= NF_ON_MEDIUM;
    return STATUS_SUCCESS;
  }
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (cls != 0 && cls != 3) return STATUS_MEDIA_WRITE_PROTECTED;
  // Blocks the entry names that are written here (data moved out of the entry, a continuation):
  // an entry rewritten in its own block, which the last commit names, goes out only once they
  // are on the medium.
  bool namesNewBlocks = false;
  // Data inside the entry is not written by this driver: a file whose data lived there and was
  // not rewritten keeps it by moving it to a block of its own first.
  for (Extent& e : node.extents) {
    if (e.kind != 0 || !e.offsetInBlock) continue;
    std::vector<uint8_t> block(2048, 0);
    NTSTATUS s = vcb.packetCache->Read(ctx, vcb.media, static_cast<uint64_t>(e.startSector) * 2048 + e.offsetInBlock,
                                       e.length, block.data());
    if (!NT_SUCCESS(s)) return s;
    uint32_t start = 0;
    const uint32_t granted = TakeForCommit(vcb, 1);
    if (!AllocateContiguous(vcb, 1, &start)) {
      AddToBudget(vcb, granted);
      return STATUS_DISK_FULL;
    }
    s = WritePartitionBlocks(ctx, vcb, start, block.data(), 1);
    if (!NT_SUCCESS(s)) return s;
    namesNewBlocks = true;
    PartitionToAbsolute(vcb, start, &e.startSector);
    e.offsetInBlock = 0;
    e.blockCount = 1;
  }
  const uint32_t n = FileEntryBlocks(vcb, node);
  bool fresh = false;
  if (node.icbBlock == 0xFFFFFFFF) {
    // The block reserved when the node was made, else what the budget still has.
    ReturnEntryBlock(vcb, node);
    const uint32_t granted = TakeForCommit(vcb, 1);
    uint32_t start = 0;
    if (!AllocateContiguous(vcb, 1, &start)) {
      AddToBudget(vcb, granted);
      return STATUS_DISK_FULL;
    }
    node.icbBlock = start;
    node.flags |= NF_ON_MEDIUM;
    fresh = true;
  }
  uint32_t continuation = 0;
  // The continuation blocks: always a new run, as the last commit may name the old one (it is
  // released after the commit).
  uint32_t haveCont = 0;
  for (const Extent& e : node.extents)
    if (e.kind == 2) haveCont += e.blockCount;
  if (n > 1) {
    const uint32_t granted = TakeForCommit(vcb, n - 1);
    uint32_t start = 0;
    if (!AllocateContiguous(vcb, n - 1, &start)) {
      AddToBudget(vcb, granted);
      return STATUS_DISK_FULL;
    }
    ReleaseExtentsOfKind(vcb, node, 2);
    node.extents.push_back({2, 0, 0, 0, start, n - 1});
    continuation = start;
  } else if (n == 1 && haveCont) {
    ReleaseExtentsOfKind(vcb, node, 2);
  }
  // The new entry names no extended attributes or stream folder of its own (what the medium had
  // of them goes with the old entry).
  ReleaseExtentsOfKind(vcb, node, 3);
  const std::vector<uint8_t> entry = BuildFileEntry(vcb, node, node.icbBlock, continuation);
  NTSTATUS s = STATUS_SUCCESS;
  if (n > 1) {
    s = WritePartitionBlocks(ctx, vcb, continuation, entry.data() + 2048, n - 1);
    namesNewBlocks = true;
  }
  if (NT_SUCCESS(s) && namesNewBlocks && !fresh) s = FlushToMedium(ctx, vcb);
  if (NT_SUCCESS(s)) s = WritePartitionBlocks(ctx, vcb, node.icbBlock, entry.data(), 1);
  if (fresh && !NT_SUCCESS(s)) {
    MarkBlocksFree(vcb, node.icbBlock, 1);
    AddToBudget(vcb, 1);
    node.icbBlock = 0xFFFFFFFF;
  }
  return s;
}

}  // namespace orv::driver
