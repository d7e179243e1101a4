// Pending metadata and the commit: the lists of folders and files whose entries wait, the start
// of an update (the door held, the integrity written open), and the commit that writes the files'
// entries and the folders to fresh runs, points folders left in place at their parents' new
// entries, then writes the file set, the space bitmap and the closed integrity descriptor.
#include "driver/core/Storage.h"

#include <algorithm>
#include <set>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "driver/core/StorageInternal.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/kelvor/Kelvor.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

// Lists a folder among those whose parent identifier the next commit points at their parent
// (under gPendingMutex).
void ListForRepointLocked(VCB& vcb, DIR_NODE* folder) {
  if (folder->pendingLists & PendingList::kInParentRepoints) return;
  folder->pendingLists |= PendingList::kInParentRepoints;
  vcb.parentRepoints.push_back(folder);
}

NTSTATUS WriteAbsolute(IRP_CONTEXT* ctx, VCB& vcb, uint32_t sector, const std::vector<uint8_t>& blocks) {
  return vcb.packetCache->Write(ctx, vcb.media, sector, static_cast<uint32_t>(blocks.size() / 2048), blocks.data());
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
  if (!(vcb.media.volumeFlags & VolumeFlag::kAnyDamage)) {
    if (!vcb.writeFailureTold) PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
    vcb.writeFailureTold = true;
    vcb.media.volumeFlags |= VolumeFlag::kDamaged;
    Driver::Global().Log("a metadata write failed: " + StatusText(s) + "; the volume is marked damaged");
  }
  return s;
}

NTSTATUS WriteIntegrity(IRP_CONTEXT* ctx, VCB& vcb, bool closed) {
  if (PartitionEntry* p = Bitmapped(vcb)) {
    ResourceGuard g(BitmapResource(), true);
    vcb.freeSpace[0] = CountLocked(*p);
    vcb.sizeTable[0] = p->length;
  }
  if (vcb.partitionCount == 0) vcb.partitionCount = 1;
  // The time as the descriptor records it (to the microsecond), which is what a verify reads back
  // and compares: kept to the clock's 100 ns, the volume's own medium would be taken for another.
  uint8_t recorded[12];
  MakeTimestamp(recorded, CurrentSystemTime());
  const int64_t now = TimestampToSystemTime(recorded);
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

}  // namespace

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
  folder->pendingLists &= ~PendingList::kInDirtyFolders;
}

namespace {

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
    for (DIR_NODE* f : folders) f->pendingLists &= ~PendingList::kInParentRepoints;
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
      if (p.folder->pendingLists & PendingList::kInParentRepoints) {
        // Written now with its parent's new entry named.
        std::erase(vcb.parentRepoints, p.folder);
        p.folder->pendingLists &= ~PendingList::kInParentRepoints;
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

NTSTATUS WriteFiles(IRP_CONTEXT* ctx, VCB& vcb) {
  NTSTATUS result = STATUS_SUCCESS;
  std::list<DIR_NODE*> files;
  {
    std::lock_guard<std::mutex> lk(gPendingMutex);
    files.swap(vcb.dirtyFiles);
    for (DIR_NODE* f : files) f->pendingLists &= ~PendingList::kInDirtyFiles;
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
    if (!(folder->pendingLists & PendingList::kInDirtyFolders)) {
      folder->pendingLists |= PendingList::kInDirtyFolders;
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
  if (file->pendingLists & PendingList::kInDirtyFiles) return;
  file->pendingLists |= PendingList::kInDirtyFiles;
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
    if (node->pendingLists & PendingList::kInDirtyFolders) vcb.dirtyFolders.remove(node);
    if (node->pendingLists & PendingList::kInDirtyFiles) vcb.dirtyFiles.remove(node);
    if (node->pendingLists & PendingList::kInParentRepoints) std::erase(vcb.parentRepoints, node);
    node->pendingLists &= PendingList::kEntryBlockReserved;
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
  return PendingEntriesLocked(vcb) || (vcb.media.volumeFlags & VolumeFlag::kUncommittedChanges);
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
  if (vcb.media.volumeFlags & VolumeFlag::kUncommittedChanges) return STATUS_SUCCESS;
  if (vcb.media.volumeFlags & VolumeFlag::kAnyDamage) return STATUS_DISK_CORRUPT_ERROR;
  if (IsWriteOnceVolume(vcb)) {
    // The integrity of a write-once volume is its newest allocation table: nothing is written
    // here. The update starts where the drive says the current track goes on.
    const NTSTATUS s = LockDoorWhilePending(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
    vcb.media.volumeFlags |= VolumeFlag::kUncommittedChanges;
    ReserveVolumeTrack(ctx, vcb);
    return STATUS_SUCCESS;
  }
  if (vcb.media.mediumFlags & 0x10) {
    // A bridge over the committed tree goes stale with the first change.
    const NTSTATUS s = DropBridge(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
  }
  if (const NTSTATUS s = LockDoorWhilePending(ctx, vcb); !NT_SUCCESS(s)) return s;
  vcb.media.volumeFlags |= VolumeFlag::kUncommittedChanges;
  if (vcb.media.volumeFlags & VolumeFlag::kIntegrityClosed) {
    // The first change after a commit: the integrity on the medium says open until the next.
    // The volume counts as open from the try on: a packet the drive refused is kept and written
    // to its place later with the open descriptor in it, so the next commit must close it again.
    vcb.media.volumeFlags &= ~VolumeFlag::kIntegrityClosed;
    const NTSTATUS s = WriteIntegrity(ctx, vcb, false);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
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
  if (s == STATUS_DISK_FULL && !(vcb.media.volumeFlags & VolumeFlag::kCommitRefusedTold)) {
    vcb.media.volumeFlags |= VolumeFlag::kCommitRefusedTold;
    PostMessage(vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0, MSG_WRITE_ERROR);
    Driver::Global().Log("the volume cannot be committed: no free blocks are left for its entries and folders; "
                         "what was written since the last commit is not on the medium until files are deleted");
  } else if (NT_SUCCESS(s)) {
    vcb.media.volumeFlags &= ~VolumeFlag::kCommitRefusedTold;
  }
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  if (!forced && VolumeHasDirtyData(vcb)) return STATUS_SUCCESS;
  if (IsWriteOnceVolume(vcb)) {
    s = CommitWriteOnce(ctx, vcb);
    if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
    vcb.media.volumeFlags &= ~VolumeFlag::kUncommittedChanges;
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
  if (!(vcb.media.volumeFlags & VolumeFlag::kIntegrityClosed)) {
    s = WriteIntegrity(ctx, vcb, true);
    if (!NT_SUCCESS(s)) return s;
    vcb.media.volumeFlags |= VolumeFlag::kIntegrityClosed;
  }
  // A commit that answers is on the medium, not in the drive's cache.
  s = vcb.packetCache->Flush(ctx, vcb.media);
  if (NT_SUCCESS(s)) s = SyncDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return ReportWriteFailure(vcb, s);
  vcb.media.volumeFlags &= ~VolumeFlag::kUncommittedChanges;
  ++vcb.commitsDone;
  ReleaseDoorHeldForPending(ctx, vcb);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CommitVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb, bool forced) {
  if (!(vcb.media.volumeFlags & VolumeFlag::kUncommittedChanges) || !IsVolumeWritable(vcb)) return STATUS_SUCCESS;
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

}  // namespace orv::driver
