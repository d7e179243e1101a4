// The close of a session with the ISO 9660 and Joliet bridge (see Bridge.h).
#include <cstring>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/discrecords/IsoRecords.h"
#include "platform/discrecords/UdfRecords.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kPiece = 16;   // blocks a transfer to the drive carries at most
constexpr uint32_t kZeroPiece = 512;   // blocks of the bridge's zero run written from one buffer
// The primary descriptor's application use area of a rewritable volume's bridge names the run
// the bridge takes (partition-relative start and count), so that it is freed again later.
constexpr char kRunMarker[] = "ORVQM BRIDGE RUN";
constexpr size_t kMarkerSize = sizeof kRunMarker - 1 + 8;

std::vector<uint8_t> RunMarker(uint32_t start, uint32_t count) {
  std::vector<uint8_t> m(kRunMarker, kRunMarker + sizeof kRunMarker - 1);
  m.resize(kMarkerSize);
  discrec::PutLE32(m.data() + kMarkerSize - 8, start);
  discrec::PutLE32(m.data() + kMarkerSize - 4, count);
  return m;
}

// The run a bridge at block 16 names; false when block 16 holds no bridge of ours.
bool BridgeRunOnMedium(IRP_CONTEXT* ctx, VCB& vcb, uint32_t* start, uint32_t* count) {
  std::vector<uint8_t> b(kBlock);
  if (!NT_SUCCESS(ReadVolumeBlocks(ctx, vcb, 16, 1, b.data()))) return false;
  if (b[0] != 1 || std::memcmp(b.data() + 1, "CD001", 5) != 0) return false;
  const uint8_t* use = b.data() + discrec::TIsoVolumeDescriptor::kOffApplicationUse;
  if (std::memcmp(use, kRunMarker, sizeof kRunMarker - 1) != 0) return false;
  *start = discrec::GetLE32(use + kMarkerSize - 8);
  *count = discrec::GetLE32(use + kMarkerSize - 4);
  return true;
}

NTSTATUS WriteInPieces(IRP_CONTEXT* ctx, VCB& vcb, uint32_t sector, const uint8_t* data, uint32_t blocks) {
  for (uint32_t done = 0; done < blocks; done += kPiece) {
    const uint32_t n = std::min(kPiece, blocks - done);
    const NTSTATUS s = vcb.packetCache->Write(ctx, vcb.media, sector + done, n, data + static_cast<size_t>(done) * kBlock);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
}

uint32_t DriveIndexOf(const VCB& vcb) { return vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0; }

// The recognition sequence at blocks 16-18 (with `clearTail`, blocks 19-21 zeroed as well: what
// our bridge left there).
NTSTATUS WriteRecognitionSequence(IRP_CONTEXT* ctx, VCB& vcb, bool clearTail) {
  std::vector<uint8_t> blocks(6 * kBlock, 0);
  const char* nsr = vcb.media.udfRevision >= 0x0200 ? "NSR03" : "NSR02";
  const char* sequence[3] = {"BEA01", nsr, "TEA01"};
  for (int i = 0; i < 3; ++i) discrec::TUdfVolumeStructure{sequence[i]}.Encode(blocks.data() + i * kBlock);
  return vcb.packetCache->Write(ctx, vcb.media, 16, clearTail ? 6 : 3, blocks.data());
}

// Blocks written straight to the drive at `at` (a reserved track's own addresses).
NTSTATUS WriteDirect(IRP_CONTEXT* ctx, VCB& vcb, uint32_t at, const uint8_t* data, uint32_t blocks) {
  for (uint32_t done = 0; done < blocks; done += kPiece) {
    const uint32_t n = std::min(kPiece, blocks - done);
    const NTSTATUS s = WriteSectors(ctx, vcb.media.target, at + done, n, kBlock, 0x4000, data + static_cast<size_t>(done) * kBlock);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
}

// A virtual allocation table of at least `minBlocks` blocks at the next writable address.
NTSTATUS AppendVat(IRP_CONTEXT* ctx, VCB& vcb, uint32_t minBlocks) {
  uint32_t at = 0;
  if (AbsoluteToPartition(vcb, vcb.media.record.U32(91), &at)) return STATUS_DISK_CORRUPT_ERROR;
  const std::vector<uint8_t> table = BuildVat(vcb, vcb.vat, vcb.previousVat, at, minBlocks, CurrentSystemTime());
  const uint32_t n = static_cast<uint32_t>(table.size() / kBlock);
  uint32_t rel = 0;
  const NTSTATUS s = AppendWriteOnceBlocks(ctx, vcb, table.data(), n, &rel);
  if (NT_SUCCESS(s)) vcb.previousVat = rel + n - 1;
  return s;
}

std::vector<uint8_t> AnchorBlock(const VCB& vcb, uint32_t at, uint32_t mainAt, uint32_t reserveAt) {
  std::vector<uint8_t> b(kBlock, 0);
  discrec::TUdfAnchor a;
  a.tag = discrec::TUdfTag{static_cast<uint16_t>(discrec::TUdfTagId::AnchorPointer), DescriptorVersion(vcb), vcb.fsdTagSerial, at};
  a.mainSequence = discrec::TUdfExtentAd{16 * kBlock, mainAt};
  a.reserveSequence = discrec::TUdfExtentAd{16 * kBlock, reserveAt};
  a.Encode(b.data());
  return b;
}

// What every session close does first: the files' cached data to the medium (the bridge names
// recorded extents only), the whole tree read while the drive's reading of folders shows, and
// the finalize progress started. A failure returns before that progress starts.
NTSTATUS BeginClose(IRP_CONTEXT* ctx, VCB& vcb, uint32_t drive) {
  NTSTATUS s = FlushVolume(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  s = ReportDirectoryReading(ctx, vcb, drive);
  if (s) return s;
  PostMessage(drive, MSG_FINALIZE_PROGRESS, 0);
  return STATUS_SUCCESS;
}

// Ends the finalize progress that BeginClose started, however the close returns.
struct FinalizeEndPost {
  uint32_t drive;
  ~FinalizeEndPost() { PostMessage(drive, MSG_FINALIZE_END, 1); }
};

// The steps of a write-once close after the bridge is planned (see CloseWriteOnceSession).
NTSTATUS LayWriteOnceClose(IRP_CONTEXT* ctx, VCB& vcb, const BridgePlan& plan) {
  const MediaRecord& r = vcb.media.record;
  DeviceObject* target = vcb.media.target;
  // The session's reserved first track takes the bridge's descriptors and the anchor at 256.
  const uint32_t first = r.U16(76);
  uint32_t h = 0;
  if (!NT_SUCCESS(PrepareTrack(ctx, target, first, 1)) || !NT_SUCCESS(GetTrackAddress(ctx, target, first, &h)) ||
      h != vcb.media.sessionStart)
    return STATUS_DISK_CORRUPT_ERROR;
  const uint32_t n = r.U32(91);
  const std::u16string label = vcb.vpb ? vcb.vpb->label : std::u16string();
  const std::vector<uint8_t> image = RenderBridge(plan, n, n + plan.totalBlocks, label);
  const uint32_t mainAt = h + 513, reserveAt = h + 529;
  const bool dvd = r.MediaType() == 48 || r.MediaType() == 49;
  const uint32_t reservedEnd = h + (dvd ? 488 : 360);
  // Nothing is written unless the whole image, its zero run included, fits where the track goes on.
  if (static_cast<uint64_t>(n) + plan.totalBlocks + 1000 > r.LastBlock()) return STATUS_DISK_FULL;
  std::vector<uint8_t> head(static_cast<size_t>(reservedEnd - h) * kBlock, 0);
  std::memcpy(head.data(), image.data(), kBridgeHeadBlocks * kBlock);
  const std::vector<uint8_t> anchor = AnchorBlock(vcb, h + 256, mainAt, reserveAt);
  std::memcpy(head.data() + 256 * kBlock, anchor.data(), kBlock);
  NTSTATUS s = WriteDirect(ctx, vcb, h, head.data(), reservedEnd - h);
  if (NT_SUCCESS(s)) s = FlushWriteOnceDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  // The whole image where the track goes on: its tables and directories are at n + 22 on.
  if (r.U32(91) != n) return STATUS_DISK_CORRUPT_ERROR;
  uint32_t rel = 0;
  s = AppendWriteOnceBlocks(ctx, vcb, image.data(), plan.zeroLocation, &rel);
  if (NT_SUCCESS(s)) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(kZeroPiece) * kBlock, 0);
    for (uint32_t done = 0; done < plan.zeroBlocks && NT_SUCCESS(s); done += kZeroPiece) {
      uint32_t ignored = 0;
      s = AppendWriteOnceBlocks(ctx, vcb, zeros.data(), std::min(kZeroPiece, plan.zeroBlocks - done), &ignored);
    }
  }
  if (NT_SUCCESS(s)) s = FlushWriteOnceDrive(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  // Five anchors, then a table long enough that the one before last lies 256 blocks before
  // the session's last block.
  const uint32_t a = r.U32(91);
  std::vector<uint8_t> anchors(5 * kBlock);
  for (uint32_t i = 0; i < 5; ++i)
    std::memcpy(anchors.data() + i * kBlock, AnchorBlock(vcb, a + i, mainAt, reserveAt).data(), kBlock);
  s = AppendWriteOnceBlocks(ctx, vcb, anchors.data(), 5, &rel);
  if (NT_SUCCESS(s)) s = AppendVat(ctx, vcb, 255);
  if (NT_SUCCESS(s)) s = FlushWriteOnceDrive(ctx, vcb);
  return s;
}

}  // namespace

NTSTATUS CloseWriteOnceSession(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!IsWriteOnceVolume(vcb)) return STATUS_INVALID_DEVICE_REQUEST;
  // The bridge and the anchor at 256 go into the session's reserved first track. A volume laid
  // out without one (another program's, its first track recorded whole) cannot take them: it is
  // left as it is, not padded with tables for a close that cannot follow.
  uint8_t opening[28] = {};
  if (!NT_SUCCESS(GetTrackInfo(ctx, vcb.media.target, vcb.media.record.U16(76), opening)) || !(opening[6] & 0x80)) {
    Driver::Global().Log("the session is not closed: its first track holds the volume, with no room kept for the ISO 9660 "
                         "bridge (the volume was laid out by another program); it stays as it is and takes files");
    return STATUS_NOT_SUPPORTED;
  }
  const uint32_t drive = DriveIndexOf(vcb);
  NTSTATUS s = BeginClose(ctx, vcb, drive);
  if (s) return s;
  const FinalizeEndPost end{drive};
  ResourceGuard medium(*vcb.mediumResource, true);
  // A session shorter than 812 blocks is padded with an allocation table first.
  const uint32_t start = vcb.media.record.U32(87);
  if (vcb.media.record.U32(91) < start + 812) {
    s = AppendVat(ctx, vcb, start + 812 - vcb.media.record.U32(91));
    if (NT_SUCCESS(s)) s = FlushWriteOnceDrive(ctx, vcb);
    if (!NT_SUCCESS(s)) return s;
  }
  BridgePlan plan;
  s = PlanBridge(*vcb.root, true, vcb.media.udfRevision,
                 [&](uint32_t sector, uint8_t* block) { return NT_SUCCESS(ReadVolumeBlocks(ctx, vcb, sector, 1, block)); },
                 &plan);
  if (NT_SUCCESS(s)) {
    for (const auto& name : plan.leftOut) Driver::Global().Log("the bridge leaves out " + ToUtf8(name));
    s = LayWriteOnceClose(ctx, vcb, plan);
  }
  if (!NT_SUCCESS(s)) {
    // The volume stays readable as UDF: a table at the end of what was written.
    AppendVat(ctx, vcb, 1);
    FlushWriteOnceDrive(ctx, vcb);
    return s;
  }
  // The session's tracks are closed; the session itself is closed by the finalize.
  const uint32_t first = vcb.media.record.U16(76), last = vcb.media.currentTrack;
  PrepareTrack(ctx, vcb.media.target, last, 5);
  for (uint32_t t : {first, last}) {
    const uint32_t track[1] = {t};
    s = SendLowerRequest(ctx, kelvor::IOCTL_CLOSE_TRACK, vcb.media.target, track, 4, nullptr, 0, false);
    if (!NT_SUCCESS(s)) return STATUS_DISK_CORRUPT_ERROR;
  }
  vcb.media.volumeFlags |= VolumeFlag::kWriteProtected;   // nothing more is written in this session
  vcb.media.mediumFlags |= 0x10;   // its ISO 9660 bridge is on the medium, as a new mount finds it
  Driver::Global().Log("session closed: bridge of " + std::to_string(plan.totalBlocks) + " blocks");
  return STATUS_SUCCESS;
}

NTSTATUS FinalizeWriteOnceMedium(IRP_CONTEXT* ctx, DeviceObject* target) {
  MEDIA_INFO mi;
  if ((ProbeMedium(ctx, mi, target) & 3) == 3) return STATUS_NO_MEDIA_IN_DEVICE;
  if (mi.record.VolumeClass() != 2) return STATUS_SUCCESS;
  if ((mi.record.raw[84] & 3) != 1 || ((mi.record.raw[84] >> 2) & 3) != 1) return STATUS_SUCCESS;   // no open session
  uint32_t nwa = mi.record.U32(91), address = 0;
  if (NT_SUCCESS(GetTrackAddress(ctx, target, mi.record.U16(78), &address)) && address > nwa) nwa = address;
  // Room for another session: its lead-out and lead-in and a little data; else the disc closes.
  const uint32_t overhead = mi.record.U16(76) > 1 ? 6750 : 11250;
  const uint32_t closeDisc = static_cast<uint64_t>(nwa) + overhead + 15000 > mi.record.LastBlock() ? 1 : 0;
  const uint32_t args[2] = {closeDisc ? 1u : (address ? address : 2u), 32};
  return SendLowerRequest(ctx, kelvor::IOCTL_CLOSE_SESSION, target, args, 8, nullptr, 0, false);
}

NTSTATUS FinalizeMedium(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t driveIndex, VCB* vcb) {
  MEDIA_INFO mi;
  if ((ProbeMedium(ctx, mi, target) & 3) == 3) return STATUS_NO_MEDIA_IN_DEVICE;
  const uint16_t cls = mi.record.VolumeClass();
  if (cls == 2) {
    const NTSTATUS s = FinalizeWriteOnceMedium(ctx, target);
    if (NT_SUCCESS(s) && vcb) {
      // The mounted volume's record takes the disc's state as the finalize left it (its session
      // closed, the disc maybe too): what the record tells of the disc (the menu's finalize item,
      // the format's checks) must not stay the state the mount found.
      MEDIA_INFO now;
      if ((ProbeMedium(ctx, now, target) & 3) != 3) vcb->media.record.raw[84] = now.record.raw[84];
    }
    return s;
  }
  if (cls != 3 || mi.record.MediaType() != 49) return STATUS_SUCCESS;
  PostMessage(driveIndex, MSG_FINALIZE_PROGRESS, mi.mediumFlags & 0xFFFF);
  const uint32_t args[2] = {0, 0};
  const NTSTATUS s = SendLowerRequest(ctx, kelvor::IOCTL_CLOSE_SESSION, target, args, 8, nullptr, 0, false);
  PostMessage(driveIndex, MSG_FINALIZE_END, 1);
  // A later format of this volume formats the medium first.
  if (vcb) vcb->media.record.raw[18] |= 0x8;
  if (NT_SUCCESS(s)) Driver::Global().Log("the DVD-RW's session is closed for other readers");
  return s;
}

// Folder by folder from a list, not by recursion: a deep tree takes no stack.
NTSTATUS LoadWholeTree(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& top) {
  std::vector<DIR_NODE*> pending{&top};
  while (!pending.empty()) {
    DIR_NODE& folder = *pending.back();
    pending.pop_back();
    if (!(folder.flags & NF_LOADED) && (folder.flags & NF_ON_MEDIUM)) {
      const NTSTATUS s = LoadFolder(ctx, vcb, folder);
      if (s) return s;
    }
    for (auto& c : folder.children)
      if (c->IsFolder() && !(c->flags & (NF_DOT | NF_DELETED))) pending.push_back(c.get());
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReportDirectoryReading(IRP_CONTEXT* ctx, VCB& vcb, uint32_t drive) {
  uint32_t folders = 1, files = 0;
  std::u16string_view name = u"Root";
  const auto progress = [&] {
    uint8_t p[268] = {};
    PutMessageText(p, 260, name);
    std::memcpy(p + 260, &folders, 4);
    std::memcpy(p + 264, &files, 4);
    PostPayload(drive, MSG_READ_DIR_PROGRESS, p, sizeof p);
  };
  const auto load = [&](DIR_NODE& folder) {
    return !(folder.flags & NF_LOADED) && (folder.flags & NF_ON_MEDIUM) ? LoadFolder(ctx, vcb, folder) : STATUS_SUCCESS;
  };
  PostMessage(drive, MSG_READ_DIR_START);
  progress();
  NTSTATUS s = load(*vcb.root);
  // Depth first in child order without recursion (a tree may be deep): each folder with its
  // next child.
  std::vector<std::pair<DIR_NODE*, ChildList::iterator>> walk;
  if (!s) walk.emplace_back(vcb.root.get(), vcb.root->children.begin());
  while (!walk.empty() && !s) {
    auto& [folder, next] = walk.back();
    if (next == folder->children.end()) {
      walk.pop_back();
      continue;
    }
    DIR_NODE& c = **next++;
    if (c.flags & (NF_DOT | NF_DELETED)) continue;
    // Named streams are loaded with the rest but are no files or folders of the user's.
    const bool told = !(c.flags & NF_STREAM);
    if (!c.IsFolder()) {
      files += told;
      continue;
    }
    if (told) {
      ++folders;
      name = c.name;
      progress();
    }
    s = load(c);
    if (!s) walk.emplace_back(&c, c.children.begin());
  }
  progress();
  uint8_t end[12] = {};
  std::memcpy(end + 4, &folders, 4);
  std::memcpy(end + 8, &files, 4);
  PostPayload(drive, MSG_READ_DIR_END, end, sizeof end);
  return s;
}

NTSTATUS DropBridge(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!(vcb.media.mediumFlags & 0x10) || vcb.media.record.VolumeClass() != 0) return STATUS_SUCCESS;
  uint32_t start = 0, count = 0;
  const bool ours = BridgeRunOnMedium(ctx, vcb, &start, &count);
  const NTSTATUS s = WriteRecognitionSequence(ctx, vcb, ours);
  if (!NT_SUCCESS(s)) return s;
  vcb.media.mediumFlags &= ~0x10u;
  if (ours) ReleaseBlocksAfterCommit(vcb, start, count);
  return STATUS_SUCCESS;
}

NTSTATUS CloseRewritableSession(IRP_CONTEXT* ctx, VCB& vcb) {
  if (vcb.partitions.empty() || vcb.partitions[0].bitmap.empty()) return STATUS_INVALID_DEVICE_REQUEST;
  const uint32_t drive = DriveIndexOf(vcb);
  NTSTATUS s = BeginClose(ctx, vcb, drive);
  if (s) return s;
  const FinalizeEndPost end{drive};

  BridgePlan plan;
  s = PlanBridge(*vcb.root, false, vcb.media.udfRevision,
                 [&](uint32_t sector, uint8_t* block) { return NT_SUCCESS(vcb.packetCache->Read(ctx, vcb.media, uint64_t(sector) * kBlock, kBlock, block)); },
                 &plan);
  if (!NT_SUCCESS(s)) return s;
  for (const auto& name : plan.leftOut) Driver::Global().Log("the bridge leaves out " + ToUtf8(name));

  // The blocks of an earlier bridge still on the medium are free again; the new run is taken.
  uint32_t oldStart = 0, oldCount = 0;
  if (BridgeRunOnMedium(ctx, vcb, &oldStart, &oldCount)) MarkBlocksFree(vcb, oldStart, oldCount);
  const uint32_t want = plan.totalBlocks - kBridgeHeadBlocks;
  uint32_t runStart = 0;
  const uint32_t got = AllocateRun(vcb, want, &runStart);
  if (got < want) {
    if (got) MarkBlocksFree(vcb, runStart, got);
    if (oldCount) MarkBlocksUsed(vcb, oldStart, oldCount);
    return STATUS_DISK_FULL;
  }
  uint32_t absolute = 0;
  s = PartitionToAbsolute(vcb, runStart, &absolute);
  if (s) {
    MarkBlocksFree(vcb, runStart, got);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  // The bitmap with the run taken is committed before anything points at the run.
  vcb.media.mediumFlags &= ~0x10u;   // the old bridge's run is accounted for above
  s = BeginVolumeUpdate(ctx, vcb);
  if (NT_SUCCESS(s)) s = CommitVolumeUpdate(ctx, vcb, true);
  if (!NT_SUCCESS(s)) return s;

  // Image block i lies at base + i; the head blocks themselves go to blocks 16-21.
  const uint32_t base = absolute - kBridgeHeadBlocks;
  const uint32_t volumeBlocks = std::max(vcb.media.record.LastBlock() + 1, absolute + want);
  const std::u16string label = vcb.vpb ? vcb.vpb->label : std::u16string();
  const std::vector<uint8_t> image = RenderBridge(plan, base, volumeBlocks, label, RunMarker(runStart, want));
  s = WriteInPieces(ctx, vcb, absolute, image.data() + static_cast<size_t>(kBridgeHeadBlocks) * kBlock, plan.zeroLocation - kBridgeHeadBlocks);
  if (NT_SUCCESS(s)) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(kZeroPiece) * kBlock, 0);
    const uint32_t zeroAt = absolute + plan.zeroLocation - kBridgeHeadBlocks;
    for (uint32_t done = 0; done < plan.zeroBlocks && NT_SUCCESS(s); done += kZeroPiece)
      s = WriteInPieces(ctx, vcb, zeroAt + done, zeros.data(), std::min(kZeroPiece, plan.zeroBlocks - done));
  }
  if (NT_SUCCESS(s)) s = vcb.packetCache->Flush(ctx, vcb.media);
  if (NT_SUCCESS(s)) s = vcb.packetCache->Write(ctx, vcb.media, 16, 6, image.data() + 16 * kBlock);
  if (NT_SUCCESS(s)) s = vcb.packetCache->Flush(ctx, vcb.media);
  if (!NT_SUCCESS(s)) {
    // Blocks 16 on may still name the old bridge, whose run is free now: the volume goes back to
    // being UDF alone.
    WriteRecognitionSequence(ctx, vcb, true);
    vcb.packetCache->Flush(ctx, vcb.media);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  vcb.media.mediumFlags |= 0x10;
  Driver::Global().Log("session closed: bridge of " + std::to_string(plan.totalBlocks) + " blocks at " + std::to_string(absolute));
  return STATUS_SUCCESS;
}

NTSTATUS CloseVolumeSession(IRP_CONTEXT* ctx, VCB& vcb) {
  const MEDIA_INFO& mi = vcb.media;
  switch (mi.record.VolumeClass()) {
    case 0:
      if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
      return CloseRewritableSession(ctx, vcb);
    case 2:
      // Without UDF there is nothing of ours to close; a session closed already (the volume takes
      // nothing more, though the settings do not protect it) has nothing left to close: the
      // finalize that follows closes the disc.
      if (!(mi.mediumFlags & 0x8)) return STATUS_SUCCESS;
      if (!IsVolumeWritable(vcb)) {
        if (!(mi.mediumFlags & 0x10) || (mi.volumeFlags & VolumeFlag::kAnyDamage)) return STATUS_MEDIA_WRITE_PROTECTED;
        Driver::Global().Log("the session is closed already (its ISO 9660 bridge is on the medium): nothing to close");
        return STATUS_SUCCESS;
      }
      return CloseWriteOnceSession(ctx, vcb);
    default:
      // A sparable or read-only volume has no session of its own to close (the control request's
      // close step takes that as nothing to do).
      Driver::Global().Log("a volume of this class has no session to close");
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS CloseSessionOfVolume(IRP_CONTEXT* ctx, VCB& vcb) {
  ResourceGuard g(*vcb.mainResource, true);
  NTSTATUS s = LockVolumeForHandle(ctx, vcb, nullptr);
  if (!NT_SUCCESS(s)) return s;
  s = CloseVolumeSession(ctx, vcb);
  UnlockVolumeForHandle(ctx, vcb, nullptr);
  return s;
}

}  // namespace orv::driver
