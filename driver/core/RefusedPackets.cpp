// Packets the drive refused to write (VCB::failedPackets): their data moved to new blocks, the
// entries and folders in them given new places at the next commit, those that find no place kept
// for a later try, and what can be kept no longer told as lost.
#include "driver/core/Storage.h"

#include <algorithm>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "driver/core/StorageInternal.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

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

}  // namespace orv::driver
