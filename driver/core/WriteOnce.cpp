// Write-once volumes: every block goes to the next writable address of the current track. The
// room left on the disc and in the partition, packets and tracks ended and started, appends that
// move to the next track when the medium refuses them; and the virtual allocation table: the
// virtual numbers of entries, the folders of a commit, its file set and its new table.
#include "driver/core/Storage.h"

#include <algorithm>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/StorageInternal.h"
#include "driver/core/UdfRead.h"
#include "platform/kelvor/Kelvor.h"

namespace orv::driver {

using namespace orv::nt;

bool IsWriteOnceVolume(const VCB& vcb) { return vcb.media.record.VolumeClass() == 2 && vcb.hasVat; }

namespace {

// The most tracks a CD or DVD holds.
constexpr uint32_t kMostTracks = 99;

}  // namespace

// A drive without open writing for the medium's kind takes file data in areas of the track
// length, each a track of its own.
bool DataInAreas(const VCB& vcb) {
  const bool cd = vcb.media.record.MediaType() < 16;
  return !(cd ? vcb.openWritingCd : vcb.openWritingDvd);
}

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
// The virtual allocation table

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

namespace {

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

}  // namespace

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

}  // namespace orv::driver
