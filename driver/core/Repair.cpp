// Check and repair of a damaged rewritable volume (space bitmap and sparing classes).
//
// The pass examines three areas in turn, each reported with RepairProgress messages and one
// result byte of the request record:
//  - the anchors (3 units: blocks 256, last - 256 and last): a broken anchor is written again
//    from a good one;
//  - the volume descriptor sequences (32 units: 16 blocks of the main and of the reserve copy):
//    a block that does not read, or holds no valid descriptor where its twin does, is written
//    again from its twin;
//  - the file system (4 units: integrity descriptor, file set descriptor, space bitmap, every
//    file and folder entry of the tree): the commit at the end writes the integrity and the
//    bitmap afresh; a file set that does not read is rewritten; an entry that does not read, or
//    lies in a packet that does not read whole (a packet is read before it is written), gets a
//    new block (its folder is rewritten to point at it), and the free blocks of such a packet
//    are kept out of use (counted as sectors lost).
// Every block written is read back; what does not read back is a defect. An area is "Okay" only
// after it was examined; the others stay "Not checked". When no area has a defect the damaged
// mark goes and the volume is committed, so it takes changes again.
//
// A write-once volume whose last allocation table does not read is refused at mount, so its
// repair works on the drive: the anchor and the volume descriptor sequence are read as a mount
// reads them, then the open session is searched backwards from the next writable address for the
// newest table that reads and is whole; the volume is read through it (its file set and every
// folder), and a copy of it is written at the next writable address, where the next mount finds
// it. What was written after the table found is lost and counted in sectors.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Maintenance.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/kelvor/Kelvor.h"

namespace orv::driver {

using namespace nt;

uint8_t DriveIndexOfVolume(const VCB& vcb) { return vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0; }

namespace {

constexpr uint32_t kBlockKey = 0x4000;

// The drive of a search that no listener follows (a mount's): its progress is not posted.
constexpr uint8_t kUnfollowed = 0xFF;

// One RepairProgress message: step, percent, done and total.
void PostRepairProgress(uint8_t drive, uint16_t step, uint32_t done, uint32_t total) {
  if (drive == kUnfollowed) return;
  uint8_t p[12] = {};
  const uint16_t percent = static_cast<uint16_t>(total ? done * 100ull / total : 100);
  std::memcpy(p, &step, 2);
  std::memcpy(p + 2, &percent, 2);
  std::memcpy(p + 4, &done, 4);
  std::memcpy(p + 8, &total, 4);
  PostPayload(drive, RepairProgress, p, sizeof p);
}

struct RepairPass {
  IRP_CONTEXT* ctx;
  VCB& vcb;
  RepairVolumeRecord& record;
  uint8_t drive;
  uint32_t bs;
  // Packets (absolute packet numbers) that do not read whole: nothing can be written into them
  // (a packet is written whole, read first), so every block of theirs stays out of use.
  std::set<uint32_t> badPackets;
  uint32_t sectorsLost = 0;
  bool cancelled = false;
  bool unmendable = false;   // a folder that does not read, files sharing entries or blocks
  std::vector<uint8_t> anchor;     // a good anchor, found by the first area

  RepairPass(IRP_CONTEXT* c, VCB& v, RepairVolumeRecord& r)
      : ctx(c), vcb(v), record(r), drive(DriveIndexOfVolume(v)), bs(v.media.blockSize) {}

  void Progress(uint16_t step, uint32_t done, uint32_t total) { PostRepairProgress(drive, step, done, total); }
  bool Cancelled() {
    if (vcb.cancelRequested.load()) cancelled = true;
    return cancelled;
  }

  // One block straight from the drive (what the medium holds, not what a cache holds).
  bool ReadBlock(uint32_t sector, std::vector<uint8_t>& b) {
    b.assign(bs, 0);
    // The sparing table maps whole packets: a block of a spared packet lies at its own offset in
    // the spare.
    const uint32_t len = std::max<uint32_t>(1, vcb.media.record.PacketLength());
    const uint32_t packet = sector - sector % len;
    return NT_SUCCESS(ReadSectors(ctx, vcb.media.target, SparingLookup(vcb, packet) + (sector - packet), 1, bs, kBlockKey, b.data()));
  }
  bool ValidAt(const std::vector<uint8_t>& b, uint32_t location, int wantTag = -1) {
    if (VerifyDescriptorTag(b.data(), location, bs, 0, b.size())) return false;
    return wantTag < 0 || TagId(b.data()) == wantTag;
  }
  // Writes a copy of a descriptor at `sector` (its tag names the new place) and reads it back.
  bool Rewrite(const std::vector<uint8_t>& from, uint32_t sector) {
    std::vector<uint8_t> b = from;
    b[12] = static_cast<uint8_t>(sector);
    b[13] = static_cast<uint8_t>(sector >> 8);
    b[14] = static_cast<uint8_t>(sector >> 16);
    b[15] = static_cast<uint8_t>(sector >> 24);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + b[i]);
    b[4] = sum;
    NTSTATUS s = vcb.packetCache->Write(ctx, vcb.media, sector, 1, b.data());
    if (NT_SUCCESS(s)) s = vcb.packetCache->Flush(ctx, vcb.media);
    if (!NT_SUCCESS(s)) {
      vcb.packetCache->Invalidate();
      return false;
    }
    std::vector<uint8_t> back;
    return ReadBlock(sector, back) && back == b;
  }
  static void Judge(uint8_t* result, bool repaired, bool defect) {
    *result = defect ? RepairDefect : repaired ? RepairRepaired : RepairOkay;
  }

  // Area 1: the anchors. The one at 256 is what the volume was mounted from; the two at the end
  // of the medium are optional, but one that is there must agree.
  void Anchors(uint8_t* result) {
    const uint32_t last = vcb.media.record.LastBlock();
    const uint32_t start = vcb.media.sessionStart;
    const uint32_t places[3] = {start + 256, last >= 256 ? last - 256 : 0, last};
    std::vector<uint8_t> blocks[3];
    bool readable[3] = {}, valid[3] = {};
    int good = -1;
    for (int i = 0; i < 3; ++i) {
      if (Cancelled()) return void(*result = RepairAborted);
      Progress(0, static_cast<uint32_t>(i), 3);
      if (places[i] <= start + 256 && i) continue;   // a medium too small for end anchors
      readable[i] = ReadBlock(places[i], blocks[i]);
      valid[i] = readable[i] && ValidAt(blocks[i], places[i], TAG_AVDP);
      if (valid[i] && good < 0) good = i;
    }
    Progress(0, 3, 3);
    bool repaired = false, defect = good < 0;
    for (int i = 0; i < 3 && good >= 0; ++i) {
      if (valid[i] || (i && places[i] <= start + 256)) continue;
      // An end place that reads and holds something else never was an anchor (formats may leave
      // the end out); one that claims to be an anchor or does not read is broken.
      if (i && readable[i] && TagId(blocks[i].data()) != TAG_AVDP) continue;
      const std::string where = "repair: the anchor at block " + std::to_string(places[i]);
      if (Rewrite(blocks[good], places[i])) {
        repaired = true;
        Driver::Global().Log(where + " was written again");
      } else if (i == 0) {
        defect = true;
        Driver::Global().Log(where + " cannot be written");
      } else {
        // The volume is found by the anchor at 256; a lost end anchor is told, not fatal.
        Driver::Global().Log(where + " does not read and cannot be written; the others serve");
      }
    }
    Judge(result, repaired, defect);
    if (good >= 0) anchor = blocks[good];
  }

  // Area 2: the main and the reserve volume descriptor sequences, block by block.
  void Sequences(uint8_t* result) {
    if (anchor.size() < 32) return;   // no anchor to find them by: not checked
    const uint32_t mainLen = Le32(anchor.data() + 16) / bs, mainLoc = Le32(anchor.data() + 20);
    const uint32_t resLen = Le32(anchor.data() + 24) / bs, resLoc = Le32(anchor.data() + 28);
    const uint32_t n = std::min<uint32_t>(16, std::max(mainLen, resLen));
    bool repaired = false, defect = false, mainEnded = false, resEnded = false;
    for (uint32_t i = 0; i < 16; ++i) {
      if (Cancelled()) return void(*result = RepairAborted);
      Progress(0, 2 * i, 32);
      if (i >= n || (mainEnded && resEnded)) continue;
      std::vector<uint8_t> m, r;
      const bool hasM = i < mainLen && mainLoc, hasR = i < resLen && resLoc;
      const bool okM = hasM && !mainEnded && ReadBlock(mainLoc + i, m) && ValidAt(m, mainLoc + i);
      const bool okR = hasR && !resEnded && ReadBlock(resLoc + i, r) && ValidAt(r, resLoc + i);
      const bool needM = hasM && !mainEnded, needR = hasR && !resEnded;
      if (okM && okR) {
        mainEnded = TagId(m.data()) == TAG_TD;
        resEnded = TagId(r.data()) == TAG_TD;
        continue;
      }
      if (okM && needR) {
        if (Rewrite(m, resLoc + i)) repaired = true;
        else defect = true;
      } else if (okR && needM) {
        if (Rewrite(r, mainLoc + i)) repaired = true;
        else defect = true;
      } else if (needM || needR) {
        if (!okM && !okR) defect = true;
      }
      if (okM) mainEnded = TagId(m.data()) == TAG_TD;
      if (okR) resEnded = TagId(r.data()) == TAG_TD;
      if (okM && !needR) resEnded = mainEnded;
      if (okR && !needM) mainEnded = resEnded;
      if (!okM && !okR) mainEnded = resEnded = true;   // nothing left to go by
    }
    Progress(0, 32, 32);
    if (repaired) Driver::Global().Log("repair: blocks of the volume descriptor sequences were written again");
    if (defect) Driver::Global().Log("repair: the volume descriptor sequences have blocks neither copy can restore");
    Judge(result, repaired, defect);
  }

  bool ReadPartitionBlock(uint32_t block, std::vector<uint8_t>& b, int wantTag) {
    uint32_t sector = 0;
    if (PartitionToAbsolute(vcb, block, &sector)) return false;
    b.assign(bs, 0);
    if (!NT_SUCCESS(ReadVolumeBlocks(ctx, vcb, sector, 1, b.data()))) return false;
    return ValidAt(b, block, wantTag);
  }

  uint32_t PacketOf(uint32_t sector) const { return sector / std::max<uint32_t>(1, vcb.media.record.PacketLength()); }

  // Whether a partition block reads, singly and within its whole packet (as a write needs it).
  // An unreadable packet is remembered.
  bool BlockUsable(uint32_t block, std::vector<uint8_t>* single) {
    uint32_t sector = 0;
    if (PartitionToAbsolute(vcb, block, &sector)) return false;
    std::vector<uint8_t> b;
    const bool alone = ReadBlock(sector, b);
    std::vector<uint8_t> d(bs);
    const bool whole = alone && NT_SUCCESS(ReadVolumeBlocks(ctx, vcb, sector, 1, d.data()));
    if (!whole) badPackets.insert(PacketOf(sector));
    if (single) *single = std::move(b);
    return alone && whole;
  }

  // The entries of a folder's subtree: one that does not read, or lies in a packet that does
  // not, gets a new block at the commit (the old one stays out of use), and the folder naming it
  // is written again; so is a folder whose identifier blocks do not read.
  bool CheckEntries(DIR_NODE& folder, uint32_t* relocated) {
    bool ok = true;
    for (auto& c : folder.children) {
      if (c->flags & (NF_DOT | NF_DELETED | NF_STREAM)) continue;
      if (c->icbBlock != 0xFFFFFFFF) {
        std::vector<uint8_t> b;
        const bool usable = BlockUsable(c->icbBlock, &b);
        const bool fe = b.size() == bs && !VerifyDescriptorTag(b.data(), c->icbBlock, bs, 0, b.size()) &&
                        (TagId(b.data()) == TAG_FE || TagId(b.data()) == TAG_EFE);
        bool folderData = true;
        if (c->IsFolder())
          for (const Extent& e : c->extents)
            for (uint32_t k = 0; e.kind == 2 && k < e.blockCount; ++k)
              if (!BlockUsable(e.startSector + k, nullptr)) folderData = false;
        if (!usable || !fe || !folderData) {
          Driver::Global().Log("repair: the entry of " + ToUtf8(c->name) +
                               (fe ? " lies in a packet that does not read" : " does not read") + "; it is written again");
          if (!usable || !fe) {
            c->icbBlock = 0xFFFFFFFF;
            ++sectorsLost;
          }
          MarkNodeDirty(vcb, c.get());
          MarkParentDirty(vcb, c.get());
          ++*relocated;
        }
      }
      if (c->IsFolder() && !CheckEntries(*c, relocated)) ok = false;
    }
    return ok;
  }

  // Every free block of a packet that does not read is taken out of use; the count.
  uint32_t KeepBadPacketsOut() {
    const uint32_t len = std::max<uint32_t>(1, vcb.media.record.PacketLength());
    const uint32_t before = CountFreeBlocks(vcb);
    for (uint32_t packet : badPackets)
      for (uint32_t k = 0; k < len; ++k) {
        uint32_t rel = 0;
        if (AbsoluteToPartition(vcb, packet * len + k, &rel) == 0) MarkBlocksUsed(vcb, rel, 1);
      }
    const uint32_t taken = before - std::min(before, CountFreeBlocks(vcb));
    TakeFromBudget(vcb, taken);
    sectorsLost += taken;
    return taken;
  }

  // Area 3: the file system inside the partition.
  void FileSystem(uint8_t* result, bool* treeChanged) {
    bool repaired = false, defect = false;
    std::vector<uint8_t> b;
    if (Cancelled()) return void(*result = RepairAborted);
    Progress(0, 0, 4);
    // The integrity descriptor and the bitmap are written afresh by the commit; they are judged
    // when read back after it.
    Progress(0, 1, 4);
    if (!BlockUsable(vcb.fsdBlock, nullptr)) {
      // Its place is fixed: a packet that does not read cannot take it again.
      Driver::Global().Log("repair: the file set descriptor's packet does not read");
      defect = true;
    } else if (!ReadPartitionBlock(vcb.fsdBlock, b, TAG_FSD)) {
      Driver::Global().Log("repair: the file set descriptor does not read; it is written again");
      vcb.metadataFlags |= kMetaFileSet;
      repaired = true;
    }
    if (Cancelled()) return void(*result = RepairAborted);
    Progress(0, 2, 4);
    if (Cancelled()) return void(*result = RepairAborted);
    Progress(0, 3, 4);
    uint32_t relocated = 0;
    const NTSTATUS loaded = LoadWholeTree(ctx, vcb, *vcb.root);
    if (loaded) {
      Driver::Global().Log("repair: a folder of the volume does not read (" + UdfCodeText(loaded) +
                           "); what it holds cannot be restored");
      unmendable = true;
      defect = true;
    }
    if (!CheckEntries(*vcb.root, &relocated)) defect = true;
    if (relocated) repaired = true;
    // Blocks the tree uses that the space bitmap marks free are marked used; the commit writes
    // the bitmap afresh.
    BitmapCheck bitmap;
    if (!loaded && CheckBitmapAgainstTree(ctx, vcb, true, &bitmap) == 0 && bitmap.usedMarkedFree) {
      Driver::Global().Log("repair: the space bitmap marked " + std::to_string(bitmap.usedMarkedFree) +
                           " blocks in use as free; they are marked used");
      repaired = true;
    }
    if (bitmap.CrossLinked()) {
      // Which file an entry or a block named twice belongs to cannot be told: any choice loses
      // the other file's data.
      Driver::Global().Log("repair: the volume's files are cross-linked (" + bitmap.CrossLinkText() +
                           "); which file the shared entries and blocks belong to cannot be told, so nothing of them "
                           "is changed: copy the files off (each reads as the medium holds it) and format the disc");
      unmendable = true;
      defect = true;
    }
    *treeChanged = relocated > 0 || repaired;
    Progress(0, 4, 4);
    Judge(result, repaired, defect);
  }

  // The integrity, the bitmap and the file set as the medium holds them (after the commit, or
  // as they are when nothing may be written).
  bool StructuresRead() {
    std::vector<uint8_t> b;
    bool ok = ReadBlock(vcb.integrityLocation, b) && ValidAt(b, vcb.integrityLocation, TAG_LVID);
    if (!ok) Driver::Global().Log("repair: the integrity descriptor does not read back");
    if (!vcb.partitions.empty() && vcb.partitions.front().bitmapLength) {
      vcb.packetCache->Invalidate();
      if (!ReadPartitionBlock(vcb.partitions.front().bitmapPosition, b, TAG_SBD)) {
        Driver::Global().Log("repair: the space bitmap does not read back");
        ok = false;
      }
    }
    if (!ReadPartitionBlock(vcb.fsdBlock, b, TAG_FSD)) {
      Driver::Global().Log("repair: the file set descriptor does not read back");
      ok = false;
    }
    return ok;
  }
};

}  // namespace

uint8_t RepairMountedVolume(IRP_CONTEXT* ctx, VCB& vcb, RepairVolumeRecord& r) {
  std::fill(std::begin(r.fixedAreas), std::end(r.fixedAreas), RepairNotChecked);
  r.sessionScan = RepairNotChecked;
  std::fill(std::begin(r.furtherAreas), std::end(r.furtherAreas), RepairNotChecked);
  r.sectorsLost = 0;
  Driver& g = Driver::Global();
  ResourceGuard main(*vcb.mainResource, true);
  ctx->vcb = &vcb;
  const uint16_t cls = vcb.media.record.VolumeClass();
  if (vcb.media.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites) {
    // The drive takes no write at single blocks on a disc recorded at once: no repair is written.
    g.Log("repair: the disc was recorded at once, not formatted for packet writing, and takes no changes; a format "
          "(which erases it) makes it writable");
    SetRefusalStatus(r.head, static_cast<uint32_t>(STATUS_MEDIA_WRITE_PROTECTED));
    return REQ_FAILED;
  }
  if (!(vcb.media.volumeFlags & VolumeFlag::kDamaged)) {
    // A disc served for reading because its drive cannot write it (a reader) may still want a
    // repair (a write-once disc served from an earlier table): none can be made in this drive.
    if ((vcb.media.volumeFlags & VolumeFlag::kWriteProtected) && DriveSaysWriteProtected(ctx, vcb.targetDevice)) {
      g.Log("repair: this drive cannot write the disc; a repair needs a drive that can write it");
      SetRefusalStatus(r.head, static_cast<uint32_t>(STATUS_MEDIA_WRITE_PROTECTED));
      return REQ_FAILED;
    }
    g.Log("repair: the volume is not marked damaged; nothing was checked");
    return REQ_DONE;
  }
  if (cls != 0 && cls != 3) {
    g.Log("repair: volumes of this class are not repaired by this build");
    return REQ_FAILED;
  }
  if (const std::string beyond = VolumeBeyondMedium(vcb); !beyond.empty()) {
    g.Log("repair: " + beyond + "; no repair brings back blocks the medium does not have, so nothing was changed: "
          "copy off the files that read");
    r.fixedAreas[2] = RepairDefect;
    SetRefusalStatus(r.head, static_cast<uint32_t>(STATUS_DISK_CORRUPT_ERROR));
    return REQ_FAILED;
  }
  if (!vcb.packetCache || vcb.partitions.empty()) return REQ_FAILED;
  vcb.cancelRequested = false;
  RepairPass pass(ctx, vcb, r);
  bool treeChanged = false;
  try {
    // What the packet cache holds goes out first, so the check reads the medium as it stands.
    // (A packet whose write failed is dropped: what it held is still pending and goes out with
    // the commit.)
    if (!NT_SUCCESS(vcb.packetCache->Flush(ctx, vcb.media))) vcb.packetCache->Invalidate();
    vcb.packetCache->Invalidate();
    pass.Anchors(&r.fixedAreas[0]);
    if (!pass.cancelled) pass.Sequences(&r.fixedAreas[1]);
    if (!pass.cancelled) pass.FileSystem(&r.fixedAreas[2], &treeChanged);
  } catch (const NtStatusError& e) {
    g.Log("repair: the check ended early: " + StatusText(e.status()));
    return REQ_FAILED;
  }
  for (uint8_t a : r.fixedAreas)
    if (a == RepairDefect || a == RepairAborted) {
      g.Log(pass.cancelled ? "repair: cancelled; the volume stays marked damaged"
                           : "repair: defects remain; the volume stays marked damaged");
      if (pass.unmendable) SetRefusalStatus(r.head, static_cast<uint32_t>(STATUS_DISK_CORRUPT_ERROR));
      return REQ_FAILED;
    }
  if (!IsVolumeWritable(vcb)) {
    // Nothing may be written: the areas are judged as they are, and what needs writing is a
    // defect.
    const bool whole = pass.StructuresRead() && !treeChanged;
    if (!whole) r.fixedAreas[2] = RepairDefect;
    g.Log("repair: the volume is write protected; nothing was written");
    return whole ? REQ_DONE : REQ_FAILED;
  }
  // The volume takes changes again: the pending metadata, the bitmap and the integrity go out.
  vcb.media.volumeFlags &= ~VolumeFlag::kDamaged;
  vcb.writeFailureTold = false;   // a failure after the repair is told again
  pass.KeepBadPacketsOut();
  NTSTATUS s = BeginVolumeUpdate(ctx, vcb);
  if (NT_SUCCESS(s)) s = CommitVolumeUpdate(ctx, vcb, true);
  // Blocks the commit gave back in packets that do not read stay out of use too.
  if (NT_SUCCESS(s) && pass.KeepBadPacketsOut()) {
    s = BeginVolumeUpdate(ctx, vcb);
    if (NT_SUCCESS(s)) s = CommitVolumeUpdate(ctx, vcb, true);
  }
  r.sectorsLost = pass.sectorsLost;
  if (!NT_SUCCESS(s) || !pass.StructuresRead()) {
    vcb.media.volumeFlags |= VolumeFlag::kDamaged;
    r.fixedAreas[2] = RepairDefect;
    g.Log("repair: writing the repaired volume failed" + (NT_SUCCESS(s) ? std::string() : ": " + StatusText(s)) +
          "; the volume stays marked damaged");
    return REQ_FAILED;
  }
  g.Log("repair: the volume is whole again");
  return REQ_DONE;
}

}  // namespace orv::driver

namespace orv::driver {

using namespace nt;

namespace {

// The damaged volume each drive's last mount refused: its medium (media changes and serial) and
// whether its repair was offered to a listener.
struct RepairOfferState {
  uint32_t changes = 0, serial = 0;
  bool offered = false;
};
std::mutex gOfferLock;
std::map<uint8_t, RepairOfferState> gOffers;

// A window of the backward search and the blocks read at once inside it.
constexpr uint32_t kScanWindow = 2000;
constexpr uint32_t kScanRead = 16;

// Whether a block read holds what could be a table's entry (a file entry with a whole tag, of the
// table's file type); the full test loads it.
bool MayBeVat(const uint8_t* b, uint32_t bs) {
  if (VerifyDescriptorTag(b, 0, 0, 0, bs)) return false;
  const uint16_t id = TagId(b);
  if (id != TAG_FE && id != TAG_EFE) return false;
  const uint8_t fileType = b[16 + 11];   // the ICB tag's file type
  return fileType == 0 || fileType == 248;
}

// Where the backward search ends. Tables lie in the volume's partition, behind the anchor at 256
// (a small volume has all of them below block 512 of its session, so the search goes down to the
// partition's start), in any track of the open session: the session holds several when a track
// was closed where the drive refused a write, or on a drive without open writing.
uint32_t ScanFloor(const VCB& vcb) {
  return std::max(vcb.media.sessionStart + 257, vcb.partitions.empty() ? 0u : vcb.partitions.front().start);
}

// The backward search of the open session, from its next writable address down to the floor,
// for the newest acceptable table. Returns the request error; *found the table's block.
uint8_t ScanSession(IRP_CONTEXT* ctx, VCB& vcb, uint8_t drive, uint8_t* result, uint32_t* found) {
  Driver& g = Driver::Global();
  const std::string said = drive == kUnfollowed ? "mount: " : "repair: ";   // who searches, in the log
  const uint32_t bs = vcb.media.blockSize;
  const uint32_t N = vcb.media.record.NextWritable();
  const uint32_t low = ScanFloor(vcb);
  *result = RepairNotChecked;
  if (N <= low) {
    g.Log(said + "the open session holds nothing behind its descriptors");
    *result = RepairDefect;
    return REQ_FAILED;
  }
  auto accept = [&](uint32_t block) { return LoadVatAt(ctx, vcb, block) == 0; };
  std::vector<uint8_t> buf(static_cast<size_t>(kScanRead) * bs);
  if (NT_SUCCESS(ReadSectors(ctx, vcb.media.target, N - 1, 1, bs, kBlockKey, buf.data())) &&
      MayBeVat(buf.data(), bs) && accept(N - 1)) {
    *found = N - 1;
    *result = RepairOkay;
    return REQ_DONE;
  }
  const uint32_t G = N - low;
  uint32_t done = 0, readLength = kScanRead;
  bool have = false;
  // The run of blocks that do not read, told once it ends: [unreadFrom, unreadTo).
  uint32_t unreadFrom = 0, unreadTo = 0;
  auto tellUnread = [&] {
    if (unreadTo > unreadFrom)
      g.Log(said + "blocks " + std::to_string(unreadFrom) + " to " + std::to_string(unreadTo - 1) + " do not read");
    unreadFrom = unreadTo = 0;
  };
  for (uint32_t top = N; top > low && !have;) {
    const uint32_t t = std::min(kScanWindow, top - low);
    const uint32_t bottom = top - t;
    for (uint32_t at = bottom; at < top;) {
      if (vcb.cancelRequested.load()) {
        *result = RepairAborted;
        g.Log(said + "the search for the allocation table was cancelled");
        return REQ_FAILED;
      }
      PostRepairProgress(drive, 1, done, G);
      const uint32_t n = std::min(readLength, top - at);
      uint32_t got = n;
      if (!NT_SUCCESS(ReadSectors(ctx, vcb.media.target, at, n, bs, kBlockKey, buf.data()))) {
        readLength = 1;
        got = 1;
        {
          if (!NT_SUCCESS(ReadSectors(ctx, vcb.media.target, at, 1, bs, kBlockKey, buf.data()))) {
            const NTSTATUS ready =
                SendLowerRequest(ctx, kelvor::IOCTL_TEST_DRIVE_READY, vcb.media.target, nullptr, 0, nullptr, 0, false);
            if (!NT_SUCCESS(ready)) {
              *result = RepairDefect;
              g.Log(said + "the drive is not ready (" + StatusText(ready) + ")");
              return REQ_FAILED;
            }
            // Only this block is passed over. A block that does not read is not always the first
            // of a packet's link blocks: it may be one the drive refused to write, right before
            // the entries and the table written again after it, or lie in the run-out and pre-gap
            // between two tracks, which are no multiple of the link length.
            if (unreadTo != at) {
              tellUnread();
              unreadFrom = at;
            }
            unreadTo = at + 1;
            ++at;
            ++done;
            continue;
          }
          if (unreadTo == at) {
            // The run that did not read ended: whole reads again.
            tellUnread();
            readLength = kScanRead;
          }
        }
      }
      for (uint32_t k = 0; k < got; ++k)
        if (MayBeVat(buf.data() + static_cast<size_t>(k) * bs, bs) && accept(at + k)) {
          *found = at + k;
          have = true;
        }
      at += got;
      done += got;
    }
    tellUnread();
    top = bottom;
  }
  PostRepairProgress(drive, 1, G, G);
  if (!have) {
    g.Log(said + "no allocation table of the open session reads whole");
    *result = RepairDefect;
    return REQ_FAILED;
  }
  return REQ_DONE;
}

}  // namespace

NTSTATUS FindNewestTable(IRP_CONTEXT* ctx, VCB& vcb, uint32_t* found) {
  uint8_t result = RepairNotChecked;
  return ScanSession(ctx, vcb, kUnfollowed, &result, found) == REQ_DONE ? STATUS_SUCCESS : UDF_NO_VAT;
}

void NoteRepairOffer(uint8_t drive, bool offered) {
  std::lock_guard<std::mutex> g(gOfferLock);
  if (offered) gOffers.try_emplace(drive);
  else gOffers.erase(drive);
}

bool RepairOfferDue(uint8_t drive, uint32_t mediaChanges, uint32_t serial, bool listened) {
  std::lock_guard<std::mutex> g(gOfferLock);
  RepairOfferState& o = gOffers[drive];
  if (o.changes != mediaChanges || o.serial != serial) o = RepairOfferState{mediaChanges, serial, false};
  if (o.offered || !listened) return false;
  o.offered = true;
  return true;
}

bool RepairOffered(uint8_t drive) {
  std::lock_guard<std::mutex> g(gOfferLock);
  return gOffers.count(drive) != 0;
}

uint8_t RepairWriteOnceMedium(IRP_CONTEXT* ctx, DeviceObject* target, RepairVolumeRecord& r) {
  std::fill(std::begin(r.fixedAreas), std::end(r.fixedAreas), RepairNotChecked);
  r.sessionScan = RepairNotChecked;
  std::fill(std::begin(r.furtherAreas), std::end(r.furtherAreas), RepairNotChecked);
  r.sectorsLost = 0;
  Driver& g = Driver::Global();
  auto vcb = std::make_unique<VCB>();
  uint8_t rec[220];
  if (!NT_SUCCESS(GetDeviceRecord(ctx, target, rec))) return REQ_UNKNOWN;
  vcb->deviceRecord.assign(rec, rec + 220);
  vcb->targetDevice = target;
  vcb->realDevice = target;
  const uint8_t drive = rec[4];
  ProbeMedium(ctx, vcb->media, target);
  MEDIA_INFO& mi = vcb->media;
  if (mi.record.VolumeClass() != 2 || !(mi.mediumFlags & 0x8)) return REQ_UNKNOWN;   // nothing to repair here
  vcb->mainResource = std::make_unique<Resource>(LockRank::VcbMain, "volume");
  vcb->mediumResource = std::make_unique<Resource>(LockRank::VcbMedium, "medium");
  vcb->packetCache = std::make_unique<PacketCache>(*vcb, 32, 2048);
  vcb->packetCache->SetKey(kBlockKey);
  vcb->root = CreateFolderNode(*vcb, u"", false);
  vcb->root->flags = NF_FOLDER | NF_ON_MEDIUM;
  vcb->streamFolder = CreateFolderNode(*vcb, u"", false);
  vcb->streamFolder->flags = NF_FOLDER | NF_STREAM;
  vcb->vcbCondition = 1;
  ctx->vcb = vcb.get();
  ResourceGuard medium(*vcb->mediumResource, true);
  try {
    // The anchor and the volume descriptor sequence, as a mount reads them.
    PostRepairProgress(drive, 0, 0, 3);
    NTSTATUS s = ReadUdfVolume(ctx, *vcb, mi.sessionStart);
    if (s == 0) {
      g.Log("repair: the volume reads whole; nothing was checked");
      return REQ_DONE;
    }
    if (s != UDF_NO_VAT || !vcb->hasVat || vcb->partitions.empty()) {
      g.Log("repair: the volume's anchor or descriptors do not read (" + UdfCodeText(s) +
            "); a write-once volume cannot be rebuilt without them");
      return REQ_FAILED;
    }
    r.fixedAreas[0] = RepairOkay;
    PostRepairProgress(drive, 0, 3, 3);
    // Only the reserve copy read: the main one cannot be written again on a write-once medium.
    r.fixedAreas[1] = vcb->reserveSequenceRead ? RepairDefect : RepairOkay;
    if (vcb->reserveSequenceRead) g.Log("repair: the main volume descriptor sequence does not read; the reserve copy serves");
    PostRepairProgress(drive, 0, 32, 32);

    vcb->cancelRequested = false;
    uint32_t found = 0;
    const uint32_t N = mi.record.NextWritable();
    const uint8_t scanned = ScanSession(ctx, *vcb, drive, &r.sessionScan, &found);
    if (scanned != REQ_DONE) {
      if (r.sessionScan == RepairDefect) r.sectorsLost = N > ScanFloor(*vcb) ? N - ScanFloor(*vcb) : 0;
      return scanned;
    }
    r.sectorsLost = N - found - 1;
    // The volume through the table found: its file set and every folder.
    PostRepairProgress(drive, 0, 0, 4);
    vcb->root->children.clear();
    vcb->partitions.clear();   // read again with the volume
    s = ReadUdfVolume(ctx, *vcb, mi.sessionStart, found);
    if (s == 0) s = LoadWholeTree(ctx, *vcb, *vcb->root);
    PostRepairProgress(drive, 0, 4, 4);
    if (s) {
      g.Log("repair: the volume does not read through the allocation table at block " + std::to_string(found) + " (" +
            UdfCodeText(s) + ")");
      r.fixedAreas[2] = RepairDefect;
      r.sessionScan = RepairDefect;
      return REQ_FAILED;
    }
    r.fixedAreas[2] = RepairOkay;
    if (r.sessionScan == RepairOkay) {
      g.Log("repair: the last allocation table reads; nothing was lost");
      return r.fixedAreas[1] == RepairDefect ? REQ_FAILED : REQ_DONE;
    }
    if (mi.mediumFlags & 0x40) {
      g.Log("repair: the medium takes no more writes; the table found was not written again");
      r.sessionScan = RepairDefect;
      return REQ_FAILED;
    }
    // The table found, written again behind everything: the next mount reads it.
    uint32_t at = 0;
    s = AbsoluteToPartition(*vcb, N, &at);
    std::vector<uint8_t> table;
    if (s == 0) table = BuildVat(*vcb, vcb->vat, vcb->previousVat, at, 1, CurrentSystemTime());
    uint32_t rel = 0;
    if (s == 0) s = AppendWriteOnceBlocks(ctx, *vcb, table.data(), static_cast<uint32_t>(table.size() / 2048), &rel);
    if (NT_SUCCESS(s))
      s = SendLowerRequest(ctx, kelvor::IOCTL_FLUSH_DRIVE_CACHE, target, nullptr, 0, nullptr, 0, false);
    if (!NT_SUCCESS(s)) {
      g.Log("repair: the allocation table could not be written (" + StatusText(s) + ")");
      r.sessionScan = RepairDefect;
      return REQ_FAILED;
    }
    r.sessionScan = RepairRepaired;
    NoteRepairOffer(drive, false);
    g.Log("repair: the allocation table of block " + std::to_string(found) + " was written again; " +
          std::to_string(r.sectorsLost) + " blocks written after it are lost");
    return r.fixedAreas[1] == RepairDefect ? REQ_FAILED : REQ_DONE;
  } catch (const NtStatusError& e) {
    g.Log("repair: the check ended early: " + StatusText(e.status()));
    return REQ_FAILED;
  }
}

}  // namespace orv::driver
