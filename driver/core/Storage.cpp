// Space bitmap, file extent allocation, pending metadata with the volume commit and its
// write-back on rewritable volumes, and the volume timer.
#include "driver/core/Storage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/kelvor/Kelvor.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/nt/WorkQueue.h"
#include "platform/win/Memory.h"

namespace orv::driver {

using namespace orv::nt;

// MarkBlocksUsed that also adds the runs of blocks it found free to `wereFree` (one look under
// the bitmap's lock, so that no allocation comes between).
bool MarkUsedNotingFree(VCB& vcb, uint32_t start, uint32_t count, std::vector<std::pair<uint32_t, uint32_t>>* wereFree);

namespace {

// One resource guards the bitmaps of every volume (and their counts and cached runs).
Resource& BitmapResource() {
  static Resource r(LockRank::SpaceBitmap, "space bitmap");
  return r;
}
// The pending lists are changed by the write path (medium resource) and the name side (VCB).
std::mutex gPendingMutex;

constexpr uint32_t kVcbWrittenSinceTick = 0x40000;
// DIR_NODE::pendingLists: listed in VCB::parentRepoints.
constexpr uint8_t kRepointListed = 8;
constexpr uint32_t kVcbShutDown = 0x4, kVcbLocked = 0x8, kVcbDismounted = 0x400000;
// The most tracks a CD or DVD holds.
constexpr uint32_t kMostTracks = 99;

// Lists a folder among those whose parent identifier the next commit points at their parent
// (under gPendingMutex).
void ListForRepointLocked(VCB& vcb, DIR_NODE* folder) {
  if (folder->pendingLists & kRepointListed) return;
  folder->pendingLists |= kRepointListed;
  vcb.parentRepoints.push_back(folder);
}

PartitionEntry* Bitmapped(VCB& vcb) {
  if (vcb.partitions.empty() || vcb.partitions.front().bitmap.empty()) return nullptr;
  return &vcb.partitions.front();
}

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

// The folders' count of the pending commit (see CountFolderRewrite).
void ReturnFolderRewrites(VCB& vcb);
void RecountDirtyFolders(VCB& vcb);

// A block of a packet the medium refused: it stays marked used whoever lets it go.
bool IsDefective(const VCB& vcb, uint32_t b) {
  for (const auto& [start, count] : vcb.defectiveRuns)
    if (b >= start && b - start < count) return true;
  return false;
}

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

NTSTATUS WriteAbsolute(IRP_CONTEXT* ctx, VCB& vcb, uint32_t sector, const std::vector<uint8_t>& blocks) {
  return vcb.packetCache->Write(ctx, vcb.media, sector, static_cast<uint32_t>(blocks.size() / 2048), blocks.data());
}

NTSTATUS WritePartitionBlocks(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block, const uint8_t* data, uint32_t count) {
  uint32_t sector = 0;
  uint32_t last = 0;
  NTSTATUS s = PartitionToAbsolute(vcb, block, &sector);
  if (!s && count) s = PartitionToAbsolute(vcb, block + count - 1, &last);
  if (s) return STATUS_DISK_CORRUPT_ERROR;
  return vcb.packetCache->Write(ctx, vcb.media, sector, count, data);
}

// Flushes the packet cache and answers whether everything written so far reached the medium: a
// packet refused on the way (also one refused when the cache's slot moved on, whose failure only
// the write that moved it heard) waits among the failed packets, and nothing that names its
// blocks may be written until its data is written elsewhere.
NTSTATUS FlushToMedium(IRP_CONTEXT* ctx, VCB& vcb) {
  NTSTATUS s = vcb.packetCache->Flush(ctx, vcb.media);
  if (NT_SUCCESS(s) && !vcb.failedPackets.empty()) s = STATUS_DEVICE_DATA_ERROR;
  return s;
}

// The drive writes what it took to the medium (a cache flush, as a drive with a write cache needs
// before a write that names what it holds); a drive without the request has no cache.
NTSTATUS SyncDrive(IRP_CONTEXT* ctx, VCB& vcb) {
  const NTSTATUS s = SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, vcb.media.target, nullptr, 0, nullptr, 0, false);
  return s == STATUS_INVALID_DEVICE_REQUEST ? STATUS_SUCCESS : s;
}

// A failed metadata write is reported once per volume and marks it damaged.
NTSTATUS ReportWriteFailure(VCB& vcb, NTSTATUS s) {
  if (NT_SUCCESS(s)) return s;
  // A refused packet whose data waits to be written elsewhere is not damage (yet): the commit
  // moves it and tries again. Once it could be written nowhere (the drive refuses every place,
  // or no free block is left), the volume is damaged whatever the failure that ended the try:
  // the data stays kept for a later try, but the writers whose files are not on the medium learn
  // it at their next flush.
  const bool stuck = !vcb.failedPackets.empty() && vcb.failedPacketsStuck;
  if (!stuck && (s == STATUS_NO_MEDIA_IN_DEVICE || s == STATUS_INSUFFICIENT_RESOURCES ||
                 s == STATUS_MEDIA_WRITE_PROTECTED || s == STATUS_DISK_FULL || !vcb.failedPackets.empty()))
    return s;
  if (!(vcb.media.volumeFlags & 0x6)) {
    if (!vcb.writeFailureTold) PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
    vcb.writeFailureTold = true;
    vcb.media.volumeFlags |= 0x2;
    Driver::Global().Log("a metadata write failed: " + StatusText(s) + "; the volume is marked damaged");
  }
  return s;
}

// The virtual number of a node's entry on a write-once volume (a new one for a node without).
uint32_t VirtualNumber(VCB& vcb, DIR_NODE& node, bool* fresh) {
  *fresh = node.icbBlock == 0xFFFFFFFF;
  if (*fresh) {
    node.icbBlock = static_cast<uint32_t>(vcb.vat.size());
    vcb.vat.push_back(0xFFFFFFFF);
  }
  return node.icbBlock;
}

// A new number that was not used after all goes back when it is the last one.
void ForgetVirtualNumber(VCB& vcb, DIR_NODE& node) {
  if (!vcb.vat.empty() && node.icbBlock + 1 == vcb.vat.size() && vcb.vat.back() == 0xFFFFFFFF) vcb.vat.pop_back();
  node.icbBlock = 0xFFFFFFFF;
}

// Write-once: the folder's entry (and its identifiers after it) at the next writable address,
// its virtual number mapped there.
NTSTATUS WriteFolderWriteOnce(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder, bool* fresh) {
  const uint32_t n = FolderEntryBlocks(vcb, folder, nullptr);
  const uint32_t v = VirtualNumber(vcb, folder, fresh);
  uint32_t rel = 0;
  NTSTATUS s = KeepInsidePacket(ctx, vcb, n);
  if (!NT_SUCCESS(s)) {
    if (*fresh) ForgetVirtualNumber(vcb, folder);
    return s;
  }
  // The identifiers after the entry block are named where they land.
  s = AppendWriteOnceInNewTrack(
      ctx, vcb, n, [&](uint32_t at) { return BuildFolderEntry(vcb, folder, v, n > 1 ? at + 1 : 0xFFFFFFFF); }, &rel);
  if (!NT_SUCCESS(s)) {
    if (*fresh) ForgetVirtualNumber(vcb, folder);
    return s;
  }
  vcb.vat[v] = rel;
  vcb.vatChanged = true;
  folder.flags |= NF_ON_MEDIUM;
  return STATUS_SUCCESS;
}

NTSTATUS WriteIntegrity(IRP_CONTEXT* ctx, VCB& vcb, bool closed) {
  if (PartitionEntry* p = Bitmapped(vcb)) {
    ResourceGuard g(BitmapResource(), true);
    vcb.freeSpace[0] = CountLocked(*p);
    vcb.sizeTable[0] = p->length;
  }
  if (vcb.partitionCount == 0) vcb.partitionCount = 1;
  const int64_t now = CurrentSystemTime();
  vcb.integrityTime = now;
  NTSTATUS s = WriteAbsolute(ctx, vcb, vcb.integrityLocation, BuildIntegrityDescriptor(vcb, vcb.integrityLocation, closed, now));
  if (NT_SUCCESS(s)) s = vcb.packetCache->Flush(ctx, vcb.media);
  return ReportWriteFailure(vcb, s);
}

// Gives the blocks released since the last commit back to the bitmap and the budget.
void ApplyReleased(VCB& vcb) {
  PartitionEntry* p = Bitmapped(vcb);
  std::vector<std::pair<uint32_t, uint32_t>> released;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    released.swap(vcb.releasedBlocks);
  }
  if (!p) return;
  for (const auto& [start, count] : released)
    if (MarkBlocksFree(vcb, start, count)) AddToBudget(vcb, count);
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

// Adds every folder above a folder of the rewrite list to it (each one's identifier will name a
// new place) and marks the file set when the root is among them.
void AddAncestorsOfDirtyFolders(VCB& vcb) {
  std::vector<DIR_NODE*> folders;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    folders.assign(vcb.dirtyFolders.begin(), vcb.dirtyFolders.end());
  }
  for (DIR_NODE* f : folders)
    for (DIR_NODE* n = f; n; n = n == vcb.root.get() ? nullptr : GetParent(n)) MarkParentDirty(vcb, n);
}

// The rewrite list, deepest first by the folders' depth now (a rename may have moved one).
std::vector<DIR_NODE*> DirtyFoldersDeepestFirst(VCB& vcb) {
  std::vector<DIR_NODE*> folders;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    folders.assign(vcb.dirtyFolders.begin(), vcb.dirtyFolders.end());
  }
  std::stable_sort(folders.begin(), folders.end(), [](const DIR_NODE* a, const DIR_NODE* b) { return a->depth > b->depth; });
  return folders;
}

void TakeOffRewriteList(VCB& vcb, DIR_NODE* folder) {
  std::lock_guard<std::mutex> lk(gPendingMutex);
  vcb.dirtyFolders.remove(folder);
  folder->pendingLists &= ~2;
}

// Write-once: every folder of the rewrite list with no virtual number yet gets one before any
// is built, so that the parent identifier of a new folder under a new folder names its parent.
// Numbers of folders that were not written go back when the commit fails.
NTSTATUS WriteFoldersWriteOnce(IRP_CONTEXT* ctx, VCB& vcb) {
  const size_t tableBefore = vcb.vat.size();
  std::vector<DIR_NODE*> numbered;
  for (DIR_NODE* f : DirtyFoldersDeepestFirst(vcb)) {
    if (f->icbBlock != 0xFFFFFFFF) continue;
    bool fresh = false;
    VirtualNumber(vcb, *f, &fresh);
    numbered.push_back(f);
    MarkParentDirty(vcb, f);   // the parent names the new entry
  }
  for (DIR_NODE* folder : DirtyFoldersDeepestFirst(vcb)) {
    bool fresh = false;
    const NTSTATUS s = WriteFolderWriteOnce(ctx, vcb, *folder, &fresh);
    if (!NT_SUCCESS(s)) {
      // The numbers this commit gave to entries it did not write go back, and the table's unused
      // tail with them: a folder must not keep a number past the table's end, which the next
      // commit would map outside the table and its table would not name. (A new folder is
      // marked as on the medium from its creation: whether its entry was written is told by its
      // number's mapping alone.)
      for (DIR_NODE* f : numbered)
        if (f->icbBlock < vcb.vat.size() && vcb.vat[f->icbBlock] == 0xFFFFFFFF) f->icbBlock = 0xFFFFFFFF;
      while (vcb.vat.size() > tableBefore && vcb.vat.back() == 0xFFFFFFFF) vcb.vat.pop_back();
      return s;
    }
    TakeOffRewriteList(vcb, folder);
  }
  vcb.metadataFlags &= ~kMetaFolders;
  return STATUS_SUCCESS;
}

// A folder that stays where it is while its parent moves: its parent identifier is made to name
// the parent's new entry in place, the rest of its entry and identifiers as they are (the folder
// need not be loaded). The block is read and written through the packet cache.
NTSTATUS RepointParentIdentifier(IRP_CONTEXT* ctx, VCB& vcb, const DIR_NODE& folder, uint32_t parentBlock) {
  using namespace orv::discrec;
  uint32_t entrySector = 0;
  if (PartitionToAbsolute(vcb, folder.icbBlock, &entrySector)) return STATUS_DISK_CORRUPT_ERROR;
  std::vector<uint8_t> entry(2048), data(2048);
  NTSTATUS s = ReadVolumeBlocks(ctx, vcb, entrySector, 1, entry.data());
  if (!NT_SUCCESS(s)) return s;
  const auto tag = TUdfTag::Decode(TByteWindow(entry.data(), entry.size()));
  const auto fe = TUdfFileEntry::Decode(TByteWindow(entry.data(), entry.size()));
  if (!tag || !fe) return STATUS_DISK_CORRUPT_ERROR;
  const bool embedded = fe->icbTag.AdKind() == TUdfIcbTag::kEmbedded;
  uint8_t* ids = nullptr;
  size_t idBytes = 0;
  uint32_t dataSector = 0;
  if (embedded) {
    const size_t at = fe->FixedSize() + fe->extendedAttributes.size();
    ids = entry.data() + at;
    idBytes = std::min(fe->embedded.size(), entry.size() - at);
  } else {
    uint32_t first = 0, bytes = 0;
    if (!fe->shortAds.empty()) {
      first = fe->shortAds.front().position;
      bytes = fe->shortAds.front().ByteCount();
    } else if (!fe->longAds.empty()) {
      first = fe->longAds.front().location.block;
      bytes = fe->longAds.front().ByteCount();
    } else {
      return STATUS_SUCCESS;   // no identifiers at all
    }
    if (PartitionToAbsolute(vcb, first, &dataSector)) return STATUS_DISK_CORRUPT_ERROR;
    s = ReadVolumeBlocks(ctx, vcb, dataSector, 1, data.data());
    if (!NT_SUCCESS(s)) return s;
    ids = data.data();
    idBytes = std::min<size_t>(bytes, data.size());
  }
  for (size_t pos = 0; pos + TUdfFileIdentifier::kFixedSize <= idBytes;) {
    auto fid = TUdfFileIdentifier::Decode(TByteWindow(ids + pos, idBytes - pos));
    if (!fid) return STATUS_DISK_CORRUPT_ERROR;
    if (!(fid->characteristics & kUdfFidParent)) {
      pos += fid->Size();
      continue;
    }
    if (fid->icb.location.block == parentBlock && fid->icb.location.partition == vcb.icbPartitionRef) return STATUS_SUCCESS;
    PutLE32(ids + pos + 24, parentBlock);
    PutLE16(ids + pos + 28, vcb.icbPartitionRef);
    fid->tag.Finish(ids + pos, fid->Size());
    if (embedded) {
      tag->Finish(entry.data(), TUdfTag::kSize + tag->crcLength);
      return WriteAbsolute(ctx, vcb, entrySector, entry);
    }
    return WriteAbsolute(ctx, vcb, dataSector, data);
  }
  return STATUS_SUCCESS;
}

// Once the new tree is on the medium, before the file set names it: every folder left where it was
// under a folder that moved gets its parent identifier pointed at the parent's new entry, so that
// the file set is the one write that switches to the new tree and names nothing still to be
// written (a power cut inside a repoint leaves the last commit, whose readers go by names). Those
// that fail stay listed for the next commit (the parent's old entry stays kept until then).
NTSTATUS RepointParents(IRP_CONTEXT* ctx, VCB& vcb) {
  std::vector<DIR_NODE*> folders;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    folders.swap(vcb.parentRepoints);
    for (DIR_NODE* f : folders) f->pendingLists &= ~kRepointListed;
  }
  NTSTATUS result = STATUS_SUCCESS;
  std::vector<DIR_NODE*> left;
  for (DIR_NODE* f : folders) {
    DIR_NODE* parent = f->parent;
    if (!parent || (f->flags & NF_DELETED) || !(f->flags & NF_ON_MEDIUM) || f->icbBlock == 0xFFFFFFFF ||
        parent->icbBlock == 0xFFFFFFFF)
      continue;
    const NTSTATUS s = RepointParentIdentifier(ctx, vcb, *f, parent->icbBlock);
    if (NT_SUCCESS(s)) continue;
    if (NT_SUCCESS(result)) result = s;
    left.push_back(f);
  }
  if (!left.empty()) {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    for (DIR_NODE* f : left) ListForRepointLocked(vcb, f);
  }
  return result;
}

// Writes the folders of the rewrite list (with every folder above them), deepest first; each goes
// to a fresh run and its old blocks are released after the commit, so the tree on the medium
// stays whole until the file set points at the new root. Every run is taken before any folder is
// built, so that each folder's parent identifier names the block its parent is written to now.
// No folder is ever written over blocks the committed tree names, not even on a full disc: a
// commit stopped part way (a refused packet, no room left) must leave the last commit readable,
// so a folder that finds no free run fails the commit with STATUS_DISK_FULL before anything is
// written.
NTSTATUS WriteFolders(IRP_CONTEXT* ctx, VCB& vcb) {
  // A folder is written from its children: one reached while the volume took no changes may not
  // be loaded yet (see FindChild).
  for (DIR_NODE* folder : DirtyFoldersDeepestFirst(vcb)) {
    if (EnsureFolderLoaded(ctx, vcb, *folder) != 0) return STATUS_FILE_CORRUPT_ERROR;
  }
  if (IsWriteOnceVolume(vcb)) {
    const NTSTATUS s = WriteFoldersWriteOnce(ctx, vcb);
    if (NT_SUCCESS(s)) ReturnFolderRewrites(vcb);
    return s;
  }
  AddAncestorsOfDirtyFolders(vcb);
  ReturnFolderRewrites(vcb);
  struct Planned {
    DIR_NODE* folder;
    uint32_t oldBlock, entry, blocks, granted;
    std::vector<BlockRun> identifiers;
  };
  std::vector<Planned> plan;
  auto giveBack = [&](const Planned& p) {
    MarkBlocksFree(vcb, p.entry, 1);
    for (const BlockRun& r : p.identifiers) MarkBlocksFree(vcb, r.start, r.count);
    AddToBudget(vcb, p.granted);
  };
  auto undo = [&]() {
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
      it->folder->icbBlock = it->oldBlock;
      giveBack(*it);
    }
    RecountDirtyFolders(vcb);
  };
  for (DIR_NODE* folder : DirtyFoldersDeepestFirst(vcb)) {
    // The runs of the folders below are taken already: the identifiers this one lists are known.
    // A new folder's reserved block goes back first; the run comes out of the reserve kept for
    // commits when the budget has less.
    ReturnEntryBlock(vcb, *folder);
    const uint32_t n = FolderEntryBlocks(vcb, *folder, nullptr);
    Planned p{folder, folder->icbBlock, 0, n, TakeForCommit(vcb, n), {}};
    if (!AllocateFolderBlocks(vcb, n, &p.entry, &p.identifiers)) {
      AddToBudget(vcb, p.granted);
      undo();
      return STATUS_DISK_FULL;
    }
    folder->icbBlock = p.entry;
    plan.push_back(std::move(p));
  }
  for (const Planned& p : plan) {
    const std::vector<uint8_t> entry = BuildFolderEntry(vcb, *p.folder, p.entry, p.identifiers);
    NTSTATUS s = WritePartitionBlocks(ctx, vcb, p.entry, entry.data(), 1);
    size_t at = 2048;
    for (const BlockRun& r : p.identifiers) {
      if (!NT_SUCCESS(s)) break;
      s = WritePartitionBlocks(ctx, vcb, r.start, entry.data() + at, r.count);
      at += static_cast<size_t>(r.count) * 2048;
    }
    if (!NT_SUCCESS(s)) {
      undo();
      return s;
    }
  }
  // Folders that stay where they are under a folder that moved are made to name its new entry
  // once the new tree is on the medium, before the file set names it (RepointParents): the old
  // parent's blocks are not written over until the commit is made.
  std::set<const DIR_NODE*> moved;
  for (const Planned& p : plan) moved.insert(p.folder);
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    for (const Planned& p : plan) {
      if (p.folder->pendingLists & kRepointListed) {
        // Written now with its parent's new entry named.
        std::erase(vcb.parentRepoints, p.folder);
        p.folder->pendingLists &= ~kRepointListed;
      }
      for (const auto& c : p.folder->children) {
        if (!c->IsFolder() || (c->flags & (NF_DOT | NF_DELETED | NF_STREAM)) || !(c->flags & NF_ON_MEDIUM) ||
            c->icbBlock == 0xFFFFFFFF || moved.count(c.get()))
          continue;
        ListForRepointLocked(vcb, c.get());
      }
    }
  }
  for (const Planned& p : plan) {
    DIR_NODE* folder = p.folder;
    if (p.oldBlock != 0xFFFFFFFF) ReleaseBlocksAfterCommit(vcb, p.oldBlock, 1);
    ReleaseExtentsOfKind(vcb, *folder, 2);
    ReleaseExtentsOfKind(vcb, *folder, 1);
    ReleaseExtentsOfKind(vcb, *folder, 3);
    folder->flags |= NF_ON_MEDIUM;
    for (const BlockRun& r : p.identifiers) folder->extents.push_back({2, 0, 0, 0, r.start, r.count});
    TakeOffRewriteList(vcb, folder);
  }
  vcb.metadataFlags &= ~kMetaFolders;
  return STATUS_SUCCESS;
}

// Write-once: the file set when it changed, then a new allocation table behind everything
// written since the last one; the drive is told to commit what it holds.
NTSTATUS CommitWriteOnce(IRP_CONTEXT* ctx, VCB& vcb) {
  const int64_t now = CurrentSystemTime();
  if (vcb.metadataFlags & kMetaFileSet) {
    if (vcb.fsdBlock >= vcb.vat.size()) return STATUS_DISK_CORRUPT_ERROR;
    const std::vector<uint8_t> fsd = BuildFileSetDescriptor(vcb, vcb.fsdBlock, now);
    uint32_t rel = 0;
    NTSTATUS s = KeepInsidePacket(ctx, vcb, 1);
    if (NT_SUCCESS(s)) s = AppendWriteOnceInNewTrack(ctx, vcb, 1, [&](uint32_t) { return fsd; }, &rel);
    if (!NT_SUCCESS(s)) return s;
    vcb.vat[vcb.fsdBlock] = rel;
    vcb.vatChanged = true;
    vcb.fileSetBytes.assign(fsd.begin(), fsd.begin() + 512);
    vcb.metadataFlags &= ~kMetaFileSet;
  }
  // The label lives in the file set and in the table's header, both written here.
  if (vcb.metadataFlags & kMetaLabel) vcb.vatChanged = true;
  if (vcb.vatChanged) {
    uint32_t at = 0;
    if (AbsoluteToPartition(vcb, vcb.media.record.U32(91), &at)) return STATUS_DISK_CORRUPT_ERROR;
    const uint32_t n = static_cast<uint32_t>(BuildVat(vcb, vcb.vat, vcb.previousVat, at, 1, now).size() / 2048);
    uint32_t rel = 0;
    NTSTATUS s = KeepInsidePacket(ctx, vcb, n);
    if (NT_SUCCESS(s))
      s = AppendWriteOnceInNewTrack(
          ctx, vcb, n, [&](uint32_t where) { return BuildVat(vcb, vcb.vat, vcb.previousVat, where, 1, now); }, &rel);
    if (!NT_SUCCESS(s)) return s;
    vcb.previousVat = rel + n - 1;
    vcb.vatChanged = false;
    vcb.metadataFlags &= ~kMetaLabel;
  }
  // The drive ends its packet here: what is written next starts a new one.
  const NTSTATUS s = FlushWriteOnceDrive(ctx, vcb);
  if (NT_SUCCESS(s)) vcb.media.record.SetU32(95, vcb.media.record.U32(91));
  return s;
}

NTSTATUS WriteFiles(IRP_CONTEXT* ctx, VCB& vcb) {
  NTSTATUS result = STATUS_SUCCESS;
  std::list<DIR_NODE*> files;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    files.swap(vcb.dirtyFiles);
    for (DIR_NODE* f : files) f->pendingLists &= ~1;
  }
  for (DIR_NODE* f : files) {
    const uint32_t before = f->icbBlock;
    const NTSTATUS s = WriteFileEntry(ctx, vcb, *f);
    if (!NT_SUCCESS(s)) {
      result = s;
      AddDirtyFile(vcb, f);   // stays pending
      continue;
    }
    if (before != f->icbBlock) MarkParentDirty(vcb, f);
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Write-once volumes

bool IsWriteOnceVolume(const VCB& vcb) { return vcb.media.record.VolumeClass() == 2 && vcb.hasVat; }

namespace {

// A drive without open writing for the medium's kind takes file data in areas of the track
// length, each a track of its own.
bool DataInAreas(const VCB& vcb) {
  const bool cd = vcb.media.record.MediaType() < 16;
  return !(cd ? vcb.openWritingCd : vcb.openWritingDvd);
}

}  // namespace

uint64_t WriteOncePartitionEnd(const VCB& vcb) {
  const uint32_t last = vcb.media.record.LastBlock();
  if (vcb.partitions.empty()) return 0;
  const PartitionEntry& p = vcb.partitions.front();
  const uint64_t end = static_cast<uint64_t>(p.start) + p.length;
  return end < last ? end : 0;
}

uint32_t WriteOnceCommitReserve(const VCB& vcb) {
  // The commit's packets may each be ended before a descriptor that would cross them, and every
  // packet ended skips its link blocks: a quarter more than the commit writes, and some room.
  const uint64_t need = WriteOnceCommitNeed(vcb);
  return static_cast<uint32_t>(std::min<uint64_t>(need + need / 4 + 32, 0x7FFFFFFF));
}

uint32_t WriteOnceFreeBlocks(const VCB& vcb) {
  const uint32_t last = vcb.media.record.LastBlock(), nwa = vcb.media.record.U32(91);
  const uint64_t kept = 8200ull + WriteOnceCommitNeed(vcb);
  uint64_t free = last > nwa + kept ? last - nwa - kept : 0;
  const bool areas = DataInAreas(vcb);
  uint64_t areaLeft = 0;
  if (areas) {
    // What is left of the current area, and an area in each track the disc can still take.
    const uint32_t area = vcb.media.record.U32(95);
    const uint64_t areaEnd = (area == 0 || area > nwa ? nwa : area) + static_cast<uint64_t>(vcb.trackLength);
    const uint64_t tracks = kMostTracks > vcb.media.currentTrack ? kMostTracks - vcb.media.currentTrack : 0;
    areaLeft = areaEnd > nwa ? areaEnd - nwa : 0;
    free = std::min<uint64_t>(free, areaLeft + tracks * vcb.trackLength);
  }
  if (const uint64_t end = WriteOncePartitionEnd(vcb)) {
    // A partition that ends before the medium does: what its end leaves, less the room its
    // commit needs and what writers may hold in the cache before it reaches the disc (their
    // data is placed only when it is written back; the write checked only against this figure).
    const uint64_t keptInPartition = kWriteOnceHeldBlocks + WriteOnceCommitReserve(vcb);
    uint64_t room = end > nwa + keptInPartition ? end - nwa - keptInPartition : 0;
    if (areas) {
      // Each further area is a track of its own behind the gap a closed track leaves (on CD its
      // run-out and the next track's pre-gap; on DVD at most the padding of an ECC block).
      const uint64_t gap = vcb.media.record.MediaType() < 16 ? 152 : 16;
      const uint64_t now = std::min(room, areaLeft);
      room = now + (room - now) / (vcb.trackLength + gap) * vcb.trackLength;
    }
    free = std::min(free, room);
  }
  return static_cast<uint32_t>(free);
}

// What the next commit of a write-once volume appends, kept from file data so that the commit
// still fits: an entry for every pending file, every folder it rewrites with its identifiers, a
// new table and a little room.
uint32_t WriteOnceCommitNeed(const VCB& vcb) {
  size_t files = 0, folders = 0;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    files = vcb.dirtyFiles.size();
    folders = vcb.dirtyFolders.size();
  }
  (void)folders;   // counted with their identifiers in folderRewriteBlocks
  const uint64_t table = (vcb.vat.size() * 4 + 152 + 2047) / 2048 + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(files + vcb.folderRewriteBlocks + table + 64, 0x7FFFFFFF));
}

NTSTATUS FlushWriteOnceDrive(IRP_CONTEXT* ctx, VCB& vcb) {
  NTSTATUS s = SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, vcb.media.target, nullptr, 0, nullptr, 0, false);
  if (!NT_SUCCESS(s)) s = SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, vcb.media.target, nullptr, 0, nullptr, 0, false);
  if (!NT_SUCCESS(s)) return STATUS_DISK_CORRUPT_ERROR;
  ReserveTrack(ctx, vcb.media, vcb.media.currentTrack);
  return vcb.media.record.U32(91) ? STATUS_SUCCESS : STATUS_DISK_CORRUPT_ERROR;
}

void ReserveVolumeTrack(IRP_CONTEXT* ctx, VCB& vcb) {
  MediaRecord& r = vcb.media.record;
  const uint32_t known = r.U32(91);
  ReserveTrack(ctx, vcb.media, vcb.media.currentTrack);
  const uint32_t nwa = r.U32(91);
  // A drive that names no address leaves the one known: 0 would refuse every write.
  if (nwa == 0) r.SetU32(91, known);
  // An address that moved on (the drive ended its packet) starts a new packet.
  else if (nwa != known) r.SetU32(95, nwa);
}

NTSTATUS KeepInsidePacket(IRP_CONTEXT* ctx, VCB& vcb, uint32_t count) {
  if (vcb.crossPackets) return STATUS_SUCCESS;
  MediaRecord& r = vcb.media.record;
  const uint32_t nwa = r.U32(91);
  uint32_t start = r.U32(95);
  if (start == 0 || start > nwa) {
    start = nwa;
    r.SetU32(95, start);
  }
  // A packet with nothing in it yet is not ended (a descriptor longer than a packet goes whole).
  if (nwa == start || static_cast<uint64_t>(nwa) + count - start <= vcb.trackLength) return STATUS_SUCCESS;
  const NTSTATUS s = FlushWriteOnceDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  // The free count follows the next writable address: the link blocks skipped are no longer free.
  r.SetU32(95, r.U32(91));
  return STATUS_SUCCESS;
}

NTSTATUS StartNextWriteOnceTrack(IRP_CONTEXT* ctx, VCB& vcb) {
  const uint32_t was = vcb.media.record.U32(91);
  uint32_t track = vcb.media.currentTrack;
  // A disc holds 99 tracks: the last one is not closed for a next that cannot come, so what is
  // pending is still committed in it.
  if (track >= kMostTracks) return STATUS_DISK_FULL;
  SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, vcb.media.target, nullptr, 0, nullptr, 0, false);
  if (!NT_SUCCESS(SendLowerRequest(ctx, kelvor::IOCTL_CLOSE_TRACK, vcb.media.target, &track, 4, nullptr, 0, false)))
    return STATUS_DISK_FULL;
  // The track is closed: whatever follows goes into the next one, where the drive says it
  // starts. On CD that is behind the run-out and the pre-gap; on DVD right where the closed one
  // ended, which may lie before the address it had (link blocks owed after a flush are dropped
  // when a track closes).
  ReserveTrack(ctx, vcb.media, track + 1);
  const uint32_t next = vcb.media.record.U32(91);
  if (next == 0) {
    vcb.media.record.SetU32(91, was);
    return STATUS_DISK_FULL;
  }
  vcb.media.currentTrack = static_cast<uint16_t>(track + 1);
  vcb.media.record.SetU32(95, next);   // the new track is the current writable area
  uint32_t rel = 0;
  return AbsoluteToPartition(vcb, next, &rel) ? STATUS_DISK_FULL : STATUS_SUCCESS;
}

NTSTATUS AppendWriteOnceInNewTrack(IRP_CONTEXT* ctx, VCB& vcb, uint32_t count, const WriteOnceBuilder& build,
                                   uint32_t* partitionBlock) {
  uint32_t rel = 0;
  if (AbsoluteToPartition(vcb, vcb.media.record.U32(91), &rel)) return STATUS_DISK_CORRUPT_ERROR;
  std::vector<uint8_t> data = build(rel);
  uint32_t refused = 0;
  NTSTATUS s = AppendWriteOnceBlocks(ctx, vcb, data.data(), count, partitionBlock, &refused);
  if (NT_SUCCESS(s) || s != STATUS_DEVICE_DATA_ERROR) return s;
  // The medium refused the write: the track is closed where the drive says it got to (past the
  // refused block), and the write made again, once, at the start of the next track.
  const uint32_t track = vcb.media.currentTrack;
  if (!NT_SUCCESS(StartNextWriteOnceTrack(ctx, vcb)) || AbsoluteToPartition(vcb, vcb.media.record.U32(91), &rel)) return s;
  Driver::Global().Log("the drive refused a write at sector " + std::to_string(refused) + "; track " + std::to_string(track) +
                       " is closed and the write made again in track " + std::to_string(track + 1) + " from sector " +
                       std::to_string(vcb.media.record.U32(91)));
  data = build(rel);
  return AppendWriteOnceBlocks(ctx, vcb, data.data(), count, partitionBlock);
}

NTSTATUS AppendWriteOnceBlocks(IRP_CONTEXT* ctx, VCB& vcb, const uint8_t* data, uint32_t count, uint32_t* partitionBlock,
                               uint32_t* refusedAt) {
  const uint32_t nwa = vcb.media.record.U32(91);
  uint32_t rel = 0;
  if (nwa == 0) return STATUS_DISK_CORRUPT_ERROR;
  // Nothing is written past the partition's end: no descriptor could name those blocks.
  const uint64_t partitionEnd = WriteOncePartitionEnd(vcb);
  if (partitionEnd && static_cast<uint64_t>(nwa) + count > partitionEnd) return STATUS_DISK_FULL;
  if (AbsoluteToPartition(vcb, nwa, &rel)) return STATUS_DISK_CORRUPT_ERROR;
  if (static_cast<uint64_t>(nwa) + count + 1000 > vcb.media.record.LastBlock()) return STATUS_DISK_FULL;
  for (uint32_t done = 0; done < count; done += 16) {
    const uint32_t n = std::min<uint32_t>(16, count - done);
    const NTSTATUS s = WriteSectors(ctx, vcb.media.target, nwa + done, n, 2048, 0x4000, data + static_cast<size_t>(done) * 2048);
    if (!NT_SUCCESS(s)) {
      if (refusedAt) {
        // The drive's sense names the block it refused (else the piece's first).
        uint8_t sense[14];
        *refusedAt = nwa + done;
        if (NT_SUCCESS(GetDriveStatus(ctx, vcb.media.target, sense)) && (sense[0] & 0x80))
          *refusedAt = static_cast<uint32_t>(sense[3]) << 24 | sense[4] << 16 | sense[5] << 8 | sense[6];
      }
      // The drive knows how far the track got.
      uint32_t address = 0;
      if (NT_SUCCESS(GetTrackAddress(ctx, vcb.media.target, vcb.media.currentTrack, &address)) && address)
        vcb.media.record.SetU32(91, address);
      return s;
    }
  }
  vcb.media.record.SetU32(91, nwa + count);
  *partitionBlock = rel;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Space bitmap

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

}  // namespace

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
  if (NT_SUCCESS(s) && budgeted && !folder) node.pendingLists |= 4;
  return s;
}

// A node's reserved entry block goes back to the budget (the node went, or got its block).
void ReturnEntryBlock(VCB& vcb, DIR_NODE& node) {
  if (!(node.pendingLists & 4)) return;
  node.pendingLists &= ~4;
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

// ---------------------------------------------------------------------------------------------
// File extents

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

// ---------------------------------------------------------------------------------------------
// Pending metadata

uint64_t NextUniqueId(VCB& vcb) {
  // Identifiers 0 to 15 are the file set's; the low 32 bits never fall there either.
  if ((vcb.uniqueIdCounter & 0xFFFFFFFF) < 16) vcb.uniqueIdCounter = (vcb.uniqueIdCounter & ~0xFFFFFFFFull) | 16;
  return vcb.uniqueIdCounter++;
}

void AddDirtyFolder(VCB& vcb, DIR_NODE* folder) {
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    vcb.metadataFlags |= kMetaFolders;
    if (!(folder->pendingLists & 2)) {
      folder->pendingLists |= 2;
      auto at = std::find_if(vcb.dirtyFolders.begin(), vcb.dirtyFolders.end(),
                             [&](const DIR_NODE* f) { return f->depth <= folder->depth; });
      vcb.dirtyFolders.insert(at, folder);
    }
  }
  // Counted here when no create, rename or write counted it first (a delete, times): never refused.
  CountFolderRewrite(vcb, folder, nullptr, nullptr, false);
}

void AddDirtyFile(VCB& vcb, DIR_NODE* file) {
  std::lock_guard<std::mutex> lk(gPendingMutex);
  if (file->pendingLists & 1) return;
  file->pendingLists |= 1;
  vcb.dirtyFiles.push_back(file);
}

void AddNewFolder(VCB& vcb, DIR_NODE* folder) { AddDirtyFolder(vcb, folder); }

void MarkParentDirty(VCB& vcb, DIR_NODE* node) {
  DIR_NODE* parent = GetParent(node);
  if (!parent || node == vcb.root.get()) {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    vcb.metadataFlags |= kMetaFileSet | kMetaFolders;
    return;
  }
  AddDirtyFolder(vcb, parent);
}

void MarkNodeDirty(VCB& vcb, DIR_NODE* node) {
  if (node->IsFolder()) AddDirtyFolder(vcb, node);
  else AddDirtyFile(vcb, node);
}

void ListParentRepoint(VCB& vcb, DIR_NODE* folder) {
  if (IsWriteOnceVolume(vcb) || !folder->parent || (folder->flags & NF_STREAM)) return;
  std::lock_guard<std::mutex> lk(gPendingMutex);
  ListForRepointLocked(vcb, folder);
}

void ForgetPendingNode(VCB& vcb, DIR_NODE* node) {
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    if (node->pendingLists & 2) vcb.dirtyFolders.remove(node);
    if (node->pendingLists & 1) vcb.dirtyFiles.remove(node);
    if (node->pendingLists & kRepointListed) std::erase(vcb.parentRepoints, node);
    node->pendingLists &= 4;
  }
  ReturnEntryBlock(vcb, *node);
  ForgetFolderRewrite(vcb, node);
}

namespace {

// Entries, folders or the file set waiting for the commit. The caller holds gPendingMutex.
bool PendingEntriesLocked(const VCB& vcb) {
  return !vcb.dirtyFolders.empty() || !vcb.dirtyFiles.empty() || (vcb.metadataFlags & kMetaFileSet);
}

}  // namespace

bool HasPendingMetadata(const VCB& vcb) {
  std::lock_guard<std::mutex> lk(gPendingMutex);
  return PendingEntriesLocked(vcb) || (vcb.media.volumeFlags & 0x1);
}

bool HoldsUnwrittenChanges(const VCB& vcb) {
  if (!IsVolumeWritable(vcb)) return false;
  {
    // An integrity descriptor left open alone loses nothing: the next mount closes it.
    std::lock_guard<std::mutex> lk(gPendingMutex);
    if (PendingEntriesLocked(vcb)) return true;
  }
  return VolumeHasDirtyData(vcb) || !vcb.failedPackets.empty();
}

namespace {

// The door is held otherwise: a caller prevented removal (0x100), the settings lock it for as long
// as a volume is mounted (0x200), or the driver holds it for its eject handling (0x800).
constexpr uint32_t kVcbDoorHeldOtherwise = 0x100 | 0x200 | 0x800;

// While metadata is pending the medium may not leave the drive: its descriptors are not on it yet.
// The door is held first and the drive asked after whether the volume's medium is still in it: a
// medium taken out before (ejected while a handle of it was open) takes no change, and its door
// is let go again, or the tray could not be closed while the daemon runs.
NTSTATUS LockDoorWhilePending(IRP_CONTEXT* ctx, VCB& vcb) {
  if ((vcb.vcbState & kVcbDoorHeldOtherwise) || (vcb.media.doorLock & 1)) return STATUS_SUCCESS;
  LockDoor(ctx, vcb.media, 1);
  uint32_t count = 0;
  const NTSTATUS s = CheckVerify(ctx, vcb.targetDevice, false, &count);
  if (s != STATUS_NO_MEDIA_IN_DEVICE && s != STATUS_VERIFY_REQUIRED &&
      !(NT_SUCCESS(s) && count != 0 && count != vcb.changeCount))
    return STATUS_SUCCESS;
  ReleaseDoor(ctx, vcb.media);
  // The drive told the change to this look: the volume is verified on its next request.
  if (vcb.realDevice) vcb.realDevice->flags |= DO_VERIFY_VOLUME;
  return STATUS_WRONG_VOLUME;
}

}  // namespace

void ReleaseDoorHeldForPending(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!(vcb.vcbState & kVcbDoorHeldOtherwise)) ReleaseDoor(ctx, vcb.media);
}

NTSTATUS BeginVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  // A volume whose medium has left the drive takes no change: none could reach its medium.
  if (vcb.vcbCondition != 0) return STATUS_WRONG_VOLUME;
  ResourceGuard medium(*vcb.mediumResource, true);
  if (vcb.media.volumeFlags & 0x1) return STATUS_SUCCESS;
  if (vcb.media.volumeFlags & 0x6) return STATUS_DISK_CORRUPT_ERROR;
  if (IsWriteOnceVolume(vcb)) {
    // The integrity of a write-once volume is its newest allocation table: nothing is written
    // here. The update starts where the drive says the current track goes on.
    const NTSTATUS s = LockDoorWhilePending(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
    vcb.media.volumeFlags |= 0x1;
    ReserveVolumeTrack(ctx, vcb);
    return STATUS_SUCCESS;
  }
  if (vcb.media.mediumFlags & 0x10) {
    // A bridge over the committed tree goes stale with the first change.
    const NTSTATUS s = DropBridge(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
  }
  if (const NTSTATUS s = LockDoorWhilePending(ctx, vcb); !NT_SUCCESS(s)) return s;
  vcb.media.volumeFlags |= 0x1;
  if (vcb.media.volumeFlags & 0x100) {
    // The first change after a commit: the integrity on the medium says open until the next.
    // The volume counts as open from the try on: a packet the drive refused is kept and written
    // to its place later with the open descriptor in it, so the next commit must close it again.
    vcb.media.volumeFlags &= ~0x100u;
    const NTSTATUS s = WriteIntegrity(ctx, vcb, false);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
}

// A commit that finds no room is told once (the log and the listeners) until one succeeds:
// what was written since the last commit is not on the medium yet.
constexpr uint32_t kCommitRefusedTold = 0x4000;

namespace {

bool Overlap(uint32_t a, uint32_t an, uint32_t b, uint32_t bn) {
  return static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + bn && static_cast<uint64_t>(b) < static_cast<uint64_t>(a) + an;
}

// Moves the data extent blocks of `node` that lie in the refused packet `f` to new blocks: the
// data comes from the packet as it was to be written.
NTSTATUS MoveDataOutOf(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node, const VCB::FailedPacket& f) {
  const uint32_t bs = vcb.media.blockSize;
  std::vector<Extent> out;
  bool moved = false;
  // The runs taken so far, each with what the budget gave for it: given back when the rest finds
  // no place, as the node keeps naming the packet's blocks (nothing names these).
  struct Taken {
    uint32_t start, count, budget;
  };
  std::vector<Taken> taken;
  auto noPlace = [&] {
    for (const Taken& t : taken) {
      MarkBlocksFree(vcb, t.start, t.count);
      AddToBudget(vcb, t.budget);
    }
    return STATUS_DISK_FULL;
  };
  for (const Extent& e : node.extents) {
    if (e.kind != 0 || e.offsetInBlock || e.blockCount == 0 || !Overlap(e.startSector, e.blockCount, f.sector, f.count)) {
      out.push_back(e);
      continue;
    }
    moved = true;
    const uint32_t a = std::max(e.startSector, f.sector);
    const uint32_t b = std::min(e.startSector + e.blockCount, f.sector + f.count);
    const uint64_t recordedEnd = e.fileOffset + e.length;
    // The part of the extent from block `from` to block `to` (absolute), its length cut at what
    // the extent records.
    auto piece = [&](uint32_t from, uint32_t to, uint32_t at) {
      Extent x = e;
      x.fileOffset = e.fileOffset + static_cast<uint64_t>(from - e.startSector) * bs;
      const uint64_t end = std::min<uint64_t>(recordedEnd, e.fileOffset + static_cast<uint64_t>(to - e.startSector) * bs);
      x.length = end > x.fileOffset ? static_cast<uint32_t>(end - x.fileOffset) : 0;
      x.startSector = at;
      x.blockCount = to - from;
      return x;
    };
    if (a > e.startSector) out.push_back(piece(e.startSector, a, e.startSector));
    for (uint32_t from = a; from < b;) {
      uint32_t rel = 0;
      const uint32_t got = AllocateRun(vcb, b - from, &rel);
      if (got == 0) return noPlace();
      taken.push_back({rel, got, TakeForCommit(vcb, got)});
      uint32_t sector = 0;
      if (PartitionToAbsolute(vcb, rel, &sector)) return noPlace();
      // A new refusal lands in the failed packets again and is moved on the next round.
      vcb.packetCache->Write(ctx, vcb.media, sector, got, f.data.data() + static_cast<size_t>(from - f.sector) * bs);
      out.push_back(piece(from, from + got, sector));
      from += got;
    }
    if (b < e.startSector + e.blockCount) out.push_back(piece(b, e.startSector + e.blockCount, b));
  }
  if (!moved) return STATUS_SUCCESS;
  std::erase_if(out, [](const Extent& x) { return x.kind == 0 && x.length == 0; });   // (a length of 0 ends a list)
  node.extents = std::move(out);
  if (node.IsFolder()) AddDirtyFolder(vcb, &node);
  else AddDirtyFile(vcb, &node);
  return STATUS_SUCCESS;
}

// The data blocks of `node` and the nodes below it that lie in the refused packet: what moving
// them takes now (entries and identifiers get new places at the next commit).
uint64_t DataBlocksIn(const DIR_NODE& node, const VCB::FailedPacket& f) {
  if (node.flags & NF_DELETED) return 0;
  uint64_t n = 0;
  for (const Extent& e : node.extents) {
    if (e.kind != 0 || e.offsetInBlock || e.blockCount == 0 || !Overlap(e.startSector, e.blockCount, f.sector, f.count)) continue;
    n += std::min(e.startSector + e.blockCount, f.sector + f.count) - std::max(e.startSector, f.sector);
  }
  for (const auto& c : node.children) n += DataBlocksIn(*c, f);
  return n;
}

// What of `node` (and the nodes below it) lies in the refused packet moves: data to new blocks,
// entries and identifier blocks to new places at the next commit.
NTSTATUS MoveNodesOutOf(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node, const VCB::FailedPacket& f) {
  if (node.flags & NF_DELETED) return STATUS_SUCCESS;
  NTSTATUS s = MoveDataOutOf(ctx, vcb, node, f);
  if (!NT_SUCCESS(s)) return s;
  bool metadata = false;
  uint32_t sector = 0;
  if (node.icbBlock != 0xFFFFFFFF && !PartitionToAbsolute(vcb, node.icbBlock, &sector) && Overlap(sector, 1, f.sector, f.count))
    metadata = true;
  for (const Extent& e : node.extents)
    if (e.kind == 2 && !PartitionToAbsolute(vcb, e.startSector, &sector) && Overlap(sector, e.blockCount, f.sector, f.count))
      metadata = true;
  if (metadata) {
    if (node.IsFolder()) {
      // A folder's entry and identifiers go to a new run at every rewrite.
      AddDirtyFolder(vcb, &node);
    } else {
      // The entry gets a new block (its parent then names it there), the continuation a new run.
      std::erase_if(node.extents, [&](const Extent& e) {
        uint32_t at = 0;
        return e.kind == 2 && !PartitionToAbsolute(vcb, e.startSector, &at) && Overlap(at, e.blockCount, f.sector, f.count);
      });
      if (node.icbBlock != 0xFFFFFFFF && !PartitionToAbsolute(vcb, node.icbBlock, &sector) && Overlap(sector, 1, f.sector, f.count))
        node.icbBlock = 0xFFFFFFFF;
      AddDirtyFile(vcb, &node);
    }
  }
  for (auto& c : node.children) {
    s = MoveNodesOutOf(ctx, vcb, *c, f);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
}

}  // namespace

std::string NodePath(const DIR_NODE& node) {
  std::string path;
  for (const DIR_NODE* n = &node; n && n->parent; n = n->parent) path.insert(0, ToUtf8(n->name)).insert(0, 1, '/');
  return path.empty() ? "/" : path;
}

namespace {

// Whether any block of `node` (its entry, allocation extent or identifier blocks, its data) lies
// in the refused packet.
bool HoldsBlocksOf(const VCB& vcb, const DIR_NODE& node, const VCB::FailedPacket& f) {
  uint32_t sector = 0;
  if (node.icbBlock != 0xFFFFFFFF && !PartitionToAbsolute(vcb, node.icbBlock, &sector) && Overlap(sector, 1, f.sector, f.count))
    return true;
  for (const Extent& e : node.extents) {
    if (e.kind == 0 && !e.offsetInBlock && Overlap(e.startSector, e.blockCount, f.sector, f.count)) return true;
    if (e.kind == 2 && !PartitionToAbsolute(vcb, e.startSector, &sector) && Overlap(sector, e.blockCount, f.sector, f.count))
      return true;
  }
  return false;
}

// A refused packet the volume is done with (written to its own place, or its data dropped): its
// blocks no longer count as defective, and those that were free when it was refused (nothing of
// the tree lies in them) are free again.
void ReturnRefusedPacket(VCB& vcb, const VCB::FailedPacket& f) {
  uint32_t first = 0;
  if (AbsoluteToPartition(vcb, f.sector, &first)) return;
  std::erase(vcb.defectiveRuns, std::make_pair(first, f.count));
  std::erase_if(vcb.refusedFreeRuns, [&](const std::pair<uint32_t, uint32_t>& r) {
    if (!Overlap(r.first, r.second, first, f.count)) return false;
    MarkBlocksFree(vcb, r.first, r.second);
    return true;
  });
}

// A refused packet's blocks are marked used while its data waits, so that nothing else is placed
// there; those that were free are noted first, to be given back with the packet.
void HoldRefusedPacket(VCB& vcb, uint32_t first, uint32_t count) {
  if (IsDefective(vcb, first)) {
    // Held before (refused again): its free blocks were noted then.
    MarkBlocksUsed(vcb, first, count);
    return;
  }
  vcb.defectiveRuns.emplace_back(first, count);
  MarkUsedNotingFree(vcb, first, count, &vcb.refusedFreeRuns);
}

// What a refused packet held is dropped: the files and folders it held blocks of are named in
// the log as lost, and the dismount will answer a failure.
void TellLostPacket(VCB& vcb, const VCB::FailedPacket& f) {
  ReturnRefusedPacket(vcb, f);
  vcb.dataLost = true;
  Driver& g = Driver::Global();
  std::vector<const DIR_NODE*> pending;
  if (vcb.root) pending.push_back(vcb.root.get());
  if (vcb.streamFolder) pending.push_back(vcb.streamFolder.get());
  size_t told = 0;
  while (!pending.empty()) {
    const DIR_NODE* n = pending.back();
    pending.pop_back();
    if (n->flags & (NF_DOT | NF_DELETED)) continue;
    if (HoldsBlocksOf(vcb, *n, f) && told++ < 100)
      g.Log("the data of " + NodePath(*n) + " in the refused blocks at sector " + std::to_string(f.sector) + " is lost");
    for (const auto& c : n->children) pending.push_back(c.get());
  }
  if (told == 0)
    g.Log("the " + std::to_string(f.count) + " refused blocks at sector " + std::to_string(f.sector) +
          " could not be written elsewhere and are lost");
}

// Refused packets kept in memory for a later try: at most this many bytes of them.
constexpr size_t kKeptPacketBytes = 64u << 20;

// Whether a refused packet holds what cannot move: the volume's own descriptors (the file set,
// the space bitmap, anything outside the partition), or any block of a volume whose blocks cannot
// be marked. Otherwise *first is its first partition block.
bool HoldsOwnDescriptors(VCB& vcb, const VCB::FailedPacket& f, uint32_t* first) {
  const uint16_t cls = vcb.media.record.VolumeClass();
  const PartitionEntry* p = Bitmapped(vcb);
  uint32_t start = 0, last = 0;
  if (!p || (cls != 0 && cls != 3) || AbsoluteToPartition(vcb, f.sector, &start) ||
      AbsoluteToPartition(vcb, f.sector + f.count - 1, &last))
    return true;
  if (Overlap(start, f.count, vcb.fsdBlock, 2)) return true;
  if (p->bitmapLength && Overlap(start, f.count, p->bitmapPosition, p->bitmapLength)) return true;
  if (first) *first = start;
  return false;
}

// No free block is left to move a refused packet's data to: it is written to its own place again,
// as a drive that refused a run of writes may take them later. True when that is done with it:
// taken, its blocks hold what the tree names and no longer count as defective (the blocks of the
// packet that were free are free again); refused again, the packet is back among the failed
// packets for the next round.
bool WrittenToOwnPlace(IRP_CONTEXT* ctx, VCB& vcb, const VCB::FailedPacket& f) {
  NTSTATUS w = vcb.packetCache->Write(ctx, vcb.media, f.sector, f.count, f.data.data());
  if (NT_SUCCESS(w)) w = vcb.packetCache->Flush(ctx, vcb.media);
  if (!NT_SUCCESS(w)) return w == STATUS_DEVICE_DATA_ERROR;
  ReturnRefusedPacket(vcb, f);
  Driver::Global().Log("the " + std::to_string(f.count) + " refused blocks at sector " + std::to_string(f.sector) +
                       " were written to their place again");
  return true;
}

}  // namespace

NTSTATUS KeepFailedPackets(IRP_CONTEXT* ctx, VCB& vcb) {
  const uint16_t cls = vcb.media.record.VolumeClass();
  PartitionEntry* p = Bitmapped(vcb);
  Driver& g = Driver::Global();
  if (!vcb.failedPackets.empty() && !vcb.writeFailureTold) {
    vcb.writeFailureTold = true;
    PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
  }
  // Each packet is moved in turn; a move the drive refuses again makes new packets for the next
  // generation. Packets that find no place are kept for a later try, never dropped in silence.
  // The round's packets and the kept ones stay where the packet cache sees them (a write to
  // their blocks, a move's data or entry, reaches their data too).
  std::vector<VCB::FailedPacket>& now = vcb.failedPacketsInRound;
  std::vector<VCB::FailedPacket>& kept = vcb.failedPacketsKept;
  NTSTATUS result = STATUS_SUCCESS;
  for (int generation = 0; !vcb.failedPackets.empty(); ++generation) {
    now.clear();
    now.swap(vcb.failedPackets);
    // Every refused packet of the round that moves is out of use before anything moves: a move
    // must never land in a packet still waiting its turn (its kept data, older, would then move
    // over it).
    for (const auto& waiting : now) {
      uint32_t first = 0;
      if (HoldsOwnDescriptors(vcb, waiting, &first)) continue;
      HoldRefusedPacket(vcb, first, waiting.count);
    }
    if (generation >= 8) {
      // Every new place failed too: the drive refuses writes wherever they go (for now).
      g.Log("the drive refuses every write: the data of " + std::to_string(now.size()) +
            " refused packets is kept until the drive takes writes again");
      for (auto& waiting : now) kept.push_back(std::move(waiting));
      now.clear();
      result = STATUS_DEVICE_DATA_ERROR;
      break;
    }
    for (size_t i = 0; i < now.size(); ++i) {
      // Taken in hand: a refusal of its own write below is a new packet for the next generation.
      VCB::FailedPacket f = std::move(now[i]);
      now[i].count = 0;
      g.Log("the drive refused to write " + std::to_string(f.count) + " blocks at sector " + std::to_string(f.sector));
      if (HoldsOwnDescriptors(vcb, f, nullptr)) {
        if (p && (cls == 0 || cls == 3)) {
          // The packet is written to its own place again (a drive that refused a run of writes
          // may take them later). Until it is, it waits with the others: the commit fails rather
          // than name a tree whose file set or bitmap is not on the medium.
          g.Log("the refused blocks hold the volume's own descriptors; they are written to their place again");
          NTSTATUS w = vcb.packetCache->Write(ctx, vcb.media, f.sector, f.count, f.data.data());
          if (NT_SUCCESS(w)) w = vcb.packetCache->Flush(ctx, vcb.media);
          // A refusal is back among the failed packets, for the next generation.
          if (!NT_SUCCESS(w) && w != STATUS_DEVICE_DATA_ERROR) {
            kept.push_back(std::move(f));
            result = w;
          }
          continue;
        }
        g.Log("the refused blocks hold the volume's own descriptors; they could not be written elsewhere");
        TellLostPacket(vcb, f);
        result = STATUS_DEVICE_DATA_ERROR;
        continue;
      }
      // The packet moves whole or not at all: a move that stopped part way would leave blocks of
      // the packet that its own place then holds and nothing names.
      const uint64_t need = (vcb.root ? DataBlocksIn(*vcb.root, f) : 0) + (vcb.streamFolder ? DataBlocksIn(*vcb.streamFolder, f) : 0);
      NTSTATUS s = need > CountFreeBlocks(vcb) ? STATUS_DISK_FULL : STATUS_SUCCESS;
      if (NT_SUCCESS(s) && vcb.root) s = MoveNodesOutOf(ctx, vcb, *vcb.root, f);
      if (NT_SUCCESS(s) && vcb.streamFolder) s = MoveNodesOutOf(ctx, vcb, *vcb.streamFolder, f);
      if (!NT_SUCCESS(s)) {
        // Said once a round: a full disc leaves every later packet of the round without a place.
        if (s != result)
          g.Log("the data of the refused blocks could not be written elsewhere (" + StatusText(s) +
                "); it is kept until it can be");
        if (s == STATUS_DISK_FULL && WrittenToOwnPlace(ctx, vcb, f)) continue;
        kept.push_back(std::move(f));
        result = s;
        continue;
      }
      g.Log("their data was written elsewhere; the blocks stay out of use");
    }
    now.clear();
  }
  // What waits is bounded: beyond it the oldest packets go, told as lost.
  std::vector<VCB::FailedPacket> waiting;
  waiting.swap(kept);
  for (auto& f : vcb.failedPackets) waiting.push_back(std::move(f));
  vcb.failedPackets.clear();
  size_t bytes = 0;
  for (const auto& f : waiting) bytes += f.data.size();
  size_t drop = 0;
  while (drop < waiting.size() && bytes > kKeptPacketBytes) {
    bytes -= waiting[drop].data.size();
    TellLostPacket(vcb, waiting[drop++]);
  }
  vcb.failedPackets.assign(std::make_move_iterator(waiting.begin() + static_cast<ptrdiff_t>(drop)),
                           std::make_move_iterator(waiting.end()));
  vcb.failedPacketsStuck = !vcb.failedPackets.empty();
  // Data that found no place is a failed write to whoever wrote it, also when the disc is full
  // (not a full disc to refuse the write with: the write was already accepted).
  if (vcb.failedPacketsStuck && (NT_SUCCESS(result) || result == STATUS_DISK_FULL)) result = STATUS_DEVICE_DATA_ERROR;
  return result;
}

bool OnlyIntegrityUnwritten(IRP_CONTEXT* ctx, VCB& vcb, bool* leftOpen) {
  *leftOpen = false;
  if (vcb.failedPackets.empty() || vcb.dataLost || VolumeHasDirtyData(vcb)) return false;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    if (!vcb.dirtyFolders.empty() || !vcb.dirtyFiles.empty() || (vcb.metadataFlags & (kMetaFileSet | kMetaLabel)))
      return false;
  }
  const uint32_t bs = vcb.media.blockSize ? vcb.media.blockSize : 2048;
  const uint32_t at = vcb.integrityLocation;
  bool open = false;
  for (const auto& f : vcb.failedPackets) {
    uint32_t rel = 0;
    if (at < f.sector || at - f.sector >= f.count || f.data.size() != static_cast<size_t>(f.count) * bs) return false;
    // Inside the partition a packet holds the tree's blocks, which no comparison clears.
    if (AbsoluteToPartition(vcb, f.sector, &rel) == 0 || AbsoluteToPartition(vcb, f.sector + f.count - 1, &rel) == 0)
      return false;
    std::vector<uint8_t> medium(f.data.size());
    if (!NT_SUCCESS(ReadSectors(ctx, vcb.media.target, f.sector, f.count, bs, 0x4000, medium.data()))) return false;
    for (uint32_t b = 0; b < f.count; ++b)
      if (f.sector + b != at && std::memcmp(medium.data() + size_t{b} * bs, f.data.data() + size_t{b} * bs, bs) != 0)
        return false;
    const uint8_t* lvid = medium.data() + size_t{at - f.sector} * bs;
    open = TagId(lvid) == TAG_LVID && Le32(lvid + 28) == 0;
  }
  vcb.failedPackets.clear();
  vcb.failedPacketsStuck = false;
  *leftOpen = open;
  return true;
}

void TellLostPackets(VCB& vcb) {
  for (const auto& f : vcb.failedPackets) TellLostPacket(vcb, f);
  vcb.failedPackets.clear();
  vcb.failedPacketsStuck = false;
}

namespace {

NTSTATUS CommitOnce(IRP_CONTEXT* ctx, VCB& vcb, bool forced) {
  NTSTATUS s = STATUS_SUCCESS;
  // A file's entry is rewritten in its own block, where the tree on the medium names it too:
  // the data it names (new, or moved out of a refused packet) is on the medium first, so that a
  // commit that stops part way never leaves a committed file naming blocks that were not written.
  // A packet refused on the way (data moved into a packet the drive then refused too) is moved
  // again by the caller before any entry names it.
  if (!IsWriteOnceVolume(vcb) && vcb.packetCache) {
    s = FlushToMedium(ctx, vcb);
    if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  }
  s = WriteFiles(ctx, vcb);
  if (NT_SUCCESS(s)) s = WriteFolders(ctx, vcb);
  if (s == STATUS_DISK_FULL && !(vcb.media.volumeFlags & kCommitRefusedTold)) {
    vcb.media.volumeFlags |= kCommitRefusedTold;
    PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
    Driver::Global().Log("the volume cannot be committed: no free blocks are left for its entries and folders; "
                         "what was written since the last commit is not on the medium until files are deleted");
  } else if (NT_SUCCESS(s)) {
    vcb.media.volumeFlags &= ~kCommitRefusedTold;
  }
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  if (!forced && VolumeHasDirtyData(vcb)) return STATUS_SUCCESS;
  if (IsWriteOnceVolume(vcb)) {
    s = CommitWriteOnce(ctx, vcb);
    if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
    vcb.media.volumeFlags &= ~0x1u;
    ++vcb.commitsDone;
    ReleaseDoorHeldForPending(ctx, vcb);
    return STATUS_SUCCESS;
  }
  // The entries, folders and file data reach the medium before the file set names the new tree:
  // a packet the drive refuses is moved first and the tree written again around it, so that no
  // commit names a block whose write failed.
  // The folders that stayed where they were name their parents' new entries before the file set
  // names the new tree: a cut anywhere before the file set leaves the last commit, one after it
  // the new one, whole.
  s = FlushToMedium(ctx, vcb);
  if (NT_SUCCESS(s)) s = RepointParents(ctx, vcb);
  if (NT_SUCCESS(s)) s = FlushToMedium(ctx, vcb);
  if (NT_SUCCESS(s)) s = SyncDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  if (vcb.metadataFlags & kMetaFileSet) {
    uint32_t sector = 0;
    s = PartitionToAbsolute(vcb, vcb.fsdBlock, &sector);
    if (s) return ReportWriteFailure(vcb, STATUS_DISK_CORRUPT_ERROR);
    const std::vector<uint8_t> fsd = BuildFileSetDescriptor(vcb, vcb.fsdBlock, CurrentSystemTime());
    s = WriteAbsolute(ctx, vcb, sector, fsd);
    if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
    vcb.fileSetBytes.assign(fsd.begin(), fsd.begin() + 512);
    vcb.metadataFlags &= ~kMetaFileSet;
  }
  if (vcb.metadataFlags & kMetaLabel) {
    s = WriteLabelDescriptors(ctx, vcb);
    if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
    vcb.metadataFlags &= ~kMetaLabel;
  }
  // The blocks the old tree used are given back only once the file set naming the new tree is on
  // the medium: a file set the drive refuses leaves the old tree, and none of its blocks is
  // handed out again.
  s = FlushToMedium(ctx, vcb);
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  ApplyReleased(vcb);
  s = WriteSpaceBitmap(ctx, vcb);
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  if (!(vcb.media.volumeFlags & 0x100)) {
    s = WriteIntegrity(ctx, vcb, true);
    if (!NT_SUCCESS(s)) return s;
    vcb.media.volumeFlags |= 0x100;
  }
  // A commit that answers is on the medium, not in the drive's cache.
  s = vcb.packetCache->Flush(ctx, vcb.media);
  if (NT_SUCCESS(s)) s = SyncDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  vcb.media.volumeFlags &= ~0x1u;
  ++vcb.commitsDone;
  ReleaseDoorHeldForPending(ctx, vcb);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CommitVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb, bool forced) {
  if (!(vcb.media.volumeFlags & 0x1) || !IsVolumeWritable(vcb)) return STATUS_SUCCESS;
  ResourceGuard medium(*vcb.mediumResource, true);
  // Packets the drive refused are written elsewhere before and during the commit: what is whole
  // is committed, a defect on the medium loses nothing that can be kept.
  // Packets that found no place so far are tried again by a forced commit only: the idle
  // write-back would write to a drive that refuses every write once a second.
  if (!forced && vcb.failedPacketsStuck) return STATUS_DEVICE_DATA_ERROR;
  NTSTATUS s = STATUS_SUCCESS;
  for (int round = 0; round < 8; ++round) {
    if (!vcb.failedPackets.empty()) {
      s = KeepFailedPackets(ctx, vcb);
      if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
    }
    s = CommitOnce(ctx, vcb, forced);
    if (NT_SUCCESS(s) || vcb.failedPackets.empty()) return s;
  }
  // The packets stay for a later try (the dismount tells what could not be written).
  vcb.failedPacketsStuck = true;
  return ReportWriteFailure(vcb, s);
}

// ---------------------------------------------------------------------------------------------
// The volume timer

namespace {

struct TimerState {
  std::mutex mutex;
  VCB* vcb = nullptr;
  bool alive = true;
  TimerService::Id id = 0;
  int inFlight = 0;
  std::condition_variable idle;
  // The last arm failed: no tick is due or running, and RearmVolumeTimers sets the timer again.
  bool unarmed = false;
};
std::mutex gTimersMutex;
std::map<VCB*, std::shared_ptr<TimerState>> gTimers;
// Some volume's timer is unarmed (a cheap look for every request).
std::atomic<bool> gUnarmedTimers{false};

void Tick(const std::weak_ptr<TimerState>& weak);

// A tick that cannot get memory (its work, its queueing) is tried again a second later, as a
// tick that found the volume busy is. A timer that cannot be set (at the mount, or again after a
// tick) is left unarmed and set again by RearmVolumeTimers, at the next request of the driver or
// look of the daemon at the drive's medium: the idle write-back of a quiet volume only waits.
// Called with st->mutex held.
void Arm(const std::shared_ptr<TimerState>& st, std::chrono::milliseconds due) {
  std::weak_ptr<TimerState> weak = st;
  try {
    RefuseWhereSwitchedOn("the volume's timer");
    st->id = SystemTimers().Set(due, [weak] { Tick(weak); });
    st->unarmed = false;
  } catch (const std::bad_alloc&) {
    st->unarmed = true;
    gUnarmedTimers = true;
    NoteRefusedAllocation("the volume's timer", "it is set again at the next request or look at the medium");
  }
}

void Tick(const std::weak_ptr<TimerState>& weak) {
  auto s = weak.lock();
  if (!s) return;
  std::lock_guard<std::mutex> lk(s->mutex);
  if (!s->alive) return;
  ++s->inFlight;
  // The work runs on the critical work queue; the timer thread only queues.
  bool queued = false;
  try {
    queued = CriticalWorkQueue().Queue([s] {
      try {
        VolumeTimerTick(*s->vcb);
      } catch (const std::bad_alloc&) {
        NoteRefusedAllocation("the volume's idle write-back", "it is tried again in a second");
      }
      std::lock_guard<std::mutex> lk2(s->mutex);
      --s->inFlight;
      s->idle.notify_all();
      if (s->alive) Arm(s, std::chrono::seconds(1));
    });
  } catch (const std::bad_alloc&) {
    NoteRefusedAllocation("the volume's timer tick", "it is tried again in a second");
  }
  if (!queued) {
    // No worker could be started: the tick is tried again in a second.
    --s->inFlight;
    s->idle.notify_all();
    Arm(s, std::chrono::seconds(1));
  }
}

}  // namespace

std::atomic<bool> gTimerAtMount{true};

void SetVolumeTimerAtMount(bool on) { gTimerAtMount = on; }

void StartVolumeTimer(VCB& vcb, std::chrono::milliseconds first) {
  if (!gTimerAtMount) return;
  auto st = std::make_shared<TimerState>();
  st->vcb = &vcb;
  {
    std::lock_guard<std::mutex> lk(gTimersMutex);
    gTimers[&vcb] = st;
  }
  std::lock_guard<std::mutex> lk(st->mutex);
  Arm(st, first);
}

void RearmVolumeTimers() {
  if (!gUnarmedTimers.load(std::memory_order_relaxed) || !gUnarmedTimers.exchange(false)) return;
  std::lock_guard<std::mutex> lk(gTimersMutex);
  for (const auto& [vcb, st] : gTimers) {
    std::lock_guard<std::mutex> lk2(st->mutex);
    if (st->alive && st->unarmed) Arm(st, std::chrono::seconds(1));   // sets the flag again on failure
  }
}

void StopVolumeTimer(VCB& vcb) {
  std::shared_ptr<TimerState> st;
  {
    std::lock_guard<std::mutex> lk(gTimersMutex);
    auto it = gTimers.find(&vcb);
    if (it == gTimers.end()) return;
    st = it->second;
    gTimers.erase(it);
  }
  std::unique_lock<std::mutex> lk(st->mutex);
  st->alive = false;
  const TimerService::Id id = st->id;
  lk.unlock();
  SystemTimers().Cancel(id);
  lk.lock();
  // A tick already running finishes first (its work takes no lock it would wait for here).
  st->idle.wait_for(lk, std::chrono::seconds(60), [&] { return st->inFlight == 0; });
}

void VolumeTimerTick(VCB& vcb) {
  if (vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (vcb.timerPhase == 0) {
    vcb.timerPhase = 1;
    IdleWriteBack(vcb);
  } else {
    vcb.timerPhase = 0;
    MediaChangeScan(vcb);
  }
}

uint32_t EjectRequestPayload(const VCB& vcb) {
  const MEDIA_INFO& mi = vcb.media;
  bool rootHasEntries = false, rtav = false;
  if (vcb.root)
    for (const auto& c : vcb.root->children) {
      if (c->flags & (NF_DOT | NF_DELETED | NF_STREAM)) continue;
      rootHasEntries = true;
      if (UpcaseUnicode(c->name) == u"DVD_RTAV") rtav = true;
    }
  uint32_t payload = 0x2;
  switch (mi.record.VolumeClass()) {
    case 0:
      if (rtav) payload = 0;
      if (mi.mediumFlags & 0x10) payload &= ~0x2u;   // ISO 9660 on the medium
      break;
    case 3:
      if (mi.record.MediaType() != 49 ||
          !(mi.record.U32(6) >= mi.record.U32(10) || (mi.record.raw[18] & 0x8)))
        payload = 0;
      break;
    default:
      break;
  }
  if ((mi.mediumFlags & 0x40) || !IsVolumeWritable(vcb) || (mi.volumeFlags & 0x6) || !rootHasEntries) payload &= ~0x2u;
  if (mi.volumeFlags & 0x1) payload |= 0x1;
  return payload;
}

void PostEjectRequest(const VCB& vcb) {
  const uint32_t payload = EjectRequestPayload(vcb);
  const uint32_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
  Driver::Global().Log("an eject was asked of a disc whose door the driver held (" +
                       std::string(payload & 1 ? "data not yet written" : "nothing pending") +
                       "); the control centre is asked");
  uint8_t bytes[4];
  std::memcpy(bytes, &payload, 4);
  PostPayload(drive, EjectRequest, bytes, sizeof bytes);
}

namespace {

constexpr uint32_t kVcbDoorForEject = 0x800, kVcbEjectArmed = 0x1000;

// The door of a volume the driver may hold for the control centre's eject question: the drive
// says it hands presses of its button to the holder (device record byte 51), and the medium is
// blank or rewritable, or a volume of a writable class was found on it.
bool DoorServesEjectQuestion(const VCB& vcb) {
  if (vcb.deviceRecord.size() <= 51 || !vcb.deviceRecord[51]) return false;
  const MEDIA_INFO& mi = vcb.media;
  if ((mi.mediumFlags & 3) == 0) return true;
  const uint16_t cls = mi.record.VolumeClass();
  return (cls == 0 || cls == 2 || cls == 3) && (mi.mediumFlags & 0x8);
}

std::string DriveLetterOf(const VCB& vcb) {
  return std::string(1, static_cast<char>('A' + (vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0) % 26));
}

// While a control centre listens for eject requests the driver holds the door, so that every
// press of the button becomes its question (finalize first? data still pending?); once none
// listens the door is the user's again. A door held for pending data stays held until the commit.
// Answers whether the drive, asked when the door was taken, told of a press: the press is still
// the user's question, which the scan passes on.
bool HoldDoorForControlCentre(IRP_CONTEXT* ctx, VCB& vcb) {
  Driver& g = Driver::Global();
  MEDIA_INFO& mi = vcb.media;
  const bool listening = AnyListenerWants(1u << EjectRequest);
  if (!listening && (vcb.vcbState & kVcbDoorForEject)) {
    // Armed again: a control centre that comes (back) holds the door again.
    vcb.vcbState = (vcb.vcbState & ~kVcbDoorForEject) | kVcbEjectArmed;
    const bool pending = mi.volumeFlags & 0x1;
    if (pending) SetDoorLock(ctx, mi.target, 1);   // held for the pending data alone now
    else ReleaseDoorHeldForPending(ctx, vcb);
    g.Log("drive " + DriveLetterOf(vcb) + ": no control centre listens for eject requests any more; the door is " +
          (pending ? "held until the pending data is written"
                   : mi.doorLock & 1 ? "held while removal is prevented" : "the user's again"));
  }
  if (!(vcb.vcbState & kVcbEjectArmed) || !listening) return false;
  vcb.vcbState &= ~kVcbEjectArmed;
  if (!DoorServesEjectQuestion(vcb)) return false;
  bool pressed = false;
  const bool heldBefore = mi.doorLock & 1;
  NTSTATUS s;
  if (heldBefore) {
    // Held for pending data already: the same lock now holds for the control centre.
    s = SetDoorLock(ctx, mi.target, 3);
  } else {
    s = LockDoor(ctx, mi, 3);
    if (!NT_SUCCESS(s)) s = LockDoor(ctx, mi, 1);
  }
  if (NT_SUCCESS(s)) {
    uint8_t cmd[256] = {};
    cmd[0] = 8;
    if (NT_SUCCESS(ExecuteDriveCommand(ctx, vcb.targetDevice, cmd))) {
      pressed = cmd[5] != 0;
      if (cmd[4]) vcb.vcbState |= kVcbDoorForEject;
    }
  }
  if (vcb.vcbState & kVcbDoorForEject) {
    g.Log("drive " + DriveLetterOf(vcb) + ": the door is held for the control centre, which is asked at a press of the eject button");
  } else if (!heldBefore) {
    ReleaseDoor(ctx, mi);
  }
  return pressed;
}

}  // namespace

void LetDoorGoForEject(VCB& vcb) {
  if (vcb.vcbState & kVcbDoorForEject) vcb.vcbState = (vcb.vcbState & ~kVcbDoorForEject) | kVcbEjectArmed;
}

void MediaChangeScan(VCB& vcb) {
  if (vcb.timerWorkRunning.exchange(1) != 0) return;
  struct Done {
    VCB& v;
    ~Done() { v.timerWorkRunning = 0; }
  } done{vcb};
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT | IRPC_IN_FSP;
  ctx.vcb = &vcb;
  Driver& g = Driver::Global();
  if (!g.globalResource.AcquireShared(false)) return;
  const bool listed = std::find(g.volumes.begin(), g.volumes.end(), &vcb) != g.volumes.end();
  g.globalResource.Release();
  if (!listed || vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (!vcb.mainResource->AcquireExclusive(false)) return;
  ResourceGuard volume;
  volume.Adopt(*vcb.mainResource);
  try {
    const bool pressedBefore = HoldDoorForControlCentre(&ctx, vcb);
    // The drive counts a press of its eject button only when the door it holds kept the disc
    // in: the press is the user's question, passed to the control centre. It is asked even when
    // the door has been let go since (the pending data written by an idle tick that came before
    // this scan): the user still waits for the disc, and the request says what is pending now.
    ResourceGuard medium(*vcb.mediumResource, true);
    uint8_t cmd[256] = {};
    cmd[0] = 8;
    const bool asked = NT_SUCCESS(ExecuteDriveCommand(&ctx, vcb.targetDevice, cmd));
    if (!pressedBefore && (!asked || !cmd[5])) return;
    PostEjectRequest(vcb);
  } catch (const NtStatusError& e) {
    g.Log("media-change scan: " + StatusText(e.status()));
  }
}

void IdleWriteBack(VCB& vcb) {
  if (vcb.timerWorkRunning.exchange(1) != 0) {
    ++vcb.idleMetadataTicks;
    return;
  }
  struct Done {
    VCB& v;
    ~Done() { v.timerWorkRunning = 0; }
  } done{vcb};
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT | IRPC_IN_FSP;
  ctx.vcb = &vcb;
  ctx.majorFunction = IRP_MJ_FLUSH_BUFFERS;
  Driver& g = Driver::Global();
  // Busy volumes are passed over: the next tick comes in a second.
  if (!g.globalResource.AcquireShared(false)) return;
  const bool listed = std::find(g.volumes.begin(), g.volumes.end(), &vcb) != g.volumes.end();
  g.globalResource.Release();
  if (!listed || vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (!vcb.mainResource->AcquireExclusive(false)) {
    ++vcb.idleMetadataTicks;
    return;
  }
  ResourceGuard volume;
  volume.Adopt(*vcb.mainResource);
  try {
    if (!IsVolumeWritable(vcb) || !(vcb.media.volumeFlags & 0x1)) return;
    if (HasPendingMetadata(vcb)) {
      if (vcb.idleMetadataTicks > 90) {
        CommitVolumeUpdate(&ctx, vcb, false);
        vcb.idleMetadataTicks = 0;
      }
      ++vcb.idleMetadataTicks;
    }
    if (!(vcb.vcbState & kVcbWrittenSinceTick) && !VolumeHasDirtyData(vcb)) {
      CommitVolumeUpdate(&ctx, vcb, false);
      vcb.idleMetadataTicks = 0;
    }
    vcb.vcbState &= ~kVcbWrittenSinceTick;
  } catch (const NtStatusError& e) {
    g.Log("idle write-back: " + StatusText(e.status()));
  }
}

}  // namespace orv::driver
