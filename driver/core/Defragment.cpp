// The defragmenter of rewritable volumes: every fragmented file is copied into one run of free
// blocks through the packet cache, its entry is written to name the run, and only then are its
// old blocks given back. Each file is committed on its own, so the medium holds a whole tree at
// every moment; a file that cannot move is skipped and the run goes on.
#include <algorithm>
#include <cstring>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Maintenance.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace nt;

namespace {

constexpr uint64_t kLargestMoved = 0x10000000;   // files of 256 MiB and more stay where they are
constexpr uint32_t kCopyBlocks = 512;            // 1 MiB a transfer

void Post2(uint8_t drive, uint16_t type, uint32_t a, uint32_t b) {
  uint8_t p[8];
  std::memcpy(p, &a, 4);
  std::memcpy(p + 4, &b, 4);
  PostPayload(drive, type, p, sizeof p);
}

uint32_t DataExtents(const DIR_NODE& n) {
  return static_cast<uint32_t>(std::count_if(n.extents.begin(), n.extents.end(),
                                             [](const Extent& e) { return e.kind == 0 && !e.offsetInBlock; }));
}

bool Fragmented(const DIR_NODE& n) {
  if (n.IsFolder() || (n.flags & (NF_DOT | NF_DELETED | NF_STREAM | NF_REALTIME))) return false;
  return n.fileSize < kLargestMoved && DataExtents(n) > 1;
}

void Collect(DIR_NODE& folder, std::vector<DIR_NODE*>* work, uint64_t* bytes) {
  for (auto& c : folder.children) {
    if (Fragmented(*c)) {
      work->push_back(c.get());
      for (const Extent& e : c->extents)
        if (e.kind == 0 && !e.offsetInBlock) *bytes += static_cast<uint64_t>(e.blockCount) * 2048;
    }
    if (c->IsFolder() && (c->flags & NF_ON_MEDIUM) && !(c->flags & (NF_DOT | NF_DELETED | NF_STREAM)))
      Collect(*c, work, bytes);
  }
}

enum class Moved { Done, Skipped, Failed };

struct Mover {
  IRP_CONTEXT* ctx;
  VCB& vcb;
  uint8_t drive;
  std::vector<uint8_t> buffer;
  NTSTATUS failure = STATUS_SUCCESS;

  // One file into one run: data copied, entry written, old blocks released with the commit.
  Moved Move(DIR_NODE& node) {
    const uint32_t bs = vcb.media.blockSize;
    const uint32_t n = static_cast<uint32_t>((node.fileSize + bs - 1) / bs);
    const std::string name = ToUtf8(node.name);
    // A file being written keeps its blocks: its writer maps them.
    if (node.fcb && node.fcb->shareAccess.writers > 0) {
      Driver::Global().Log("defragment: " + name + " is open for writing; it is left as it is");
      return Moved::Skipped;
    }
    // One extent names at most 0x3FFFF800 bytes: a longer file keeps its extents.
    if (node.fileSize > 0x3FFFF800ull) return Moved::Skipped;
    // Only files whose data extents lie block-aligned inside their size are moved whole.
    std::vector<const Extent*> data;
    for (const Extent& e : node.extents) {
      if (e.kind == 1 || (e.kind == 0 && e.offsetInBlock)) return Moved::Skipped;
      if (e.kind != 0) continue;
      if (e.fileOffset % bs || e.fileOffset + static_cast<uint64_t>(e.blockCount) * bs >
                                   static_cast<uint64_t>(n) * bs + (bs - 1))
        return Moved::Skipped;
      data.push_back(&e);
    }
    const uint32_t granted = TakeFromBudget(vcb, n);
    if (granted < n) {
      AddToBudget(vcb, granted);
      return Moved::Skipped;
    }
    uint32_t start = 0;
    const uint32_t got = AllocateDataRun(vcb, n, &start);
    if (got < n) {
      if (got) MarkBlocksFree(vcb, start, got);
      AddToBudget(vcb, n);
      return Moved::Skipped;
    }
    auto undo = [&](NTSTATUS s) {
      MarkBlocksFree(vcb, start, n);
      AddToBudget(vcb, n);
      failure = s;
      return Moved::Failed;
    };
    uint32_t first = 0;
    if (PartitionToAbsolute(vcb, start, &first)) return undo(STATUS_DISK_CORRUPT_ERROR);
    // The copy, extent by extent, through the packet cache both ways.
    uint32_t copied = 0;
    for (const Extent* e : data) {
      const uint32_t at = static_cast<uint32_t>(e->fileOffset / bs);
      const uint32_t count = std::min(e->blockCount, n - std::min(n, at));
      for (uint32_t done = 0; done < count;) {
        const uint32_t k = std::min(kCopyBlocks, count - done);
        NTSTATUS s = vcb.packetCache->Read(ctx, vcb.media, static_cast<uint64_t>(e->startSector + done) * bs,
                                           static_cast<uint64_t>(k) * bs, buffer.data());
        if (NT_SUCCESS(s)) s = vcb.packetCache->Write(ctx, vcb.media, first + at + done, k, buffer.data());
        if (!NT_SUCCESS(s)) return undo(s);
        done += k;
      }
      Post2(drive, DefragProgress, ++copied, e->length);
    }
    NTSTATUS s = vcb.packetCache->Flush(ctx, vcb.media);
    if (!NT_SUCCESS(s)) return undo(s);
    // The new extent in place of the old ones; the entry keeps its block. The old data blocks
    // are given back by the commit, after it has written the entry that no longer names them.
    std::vector<Extent> old;
    for (auto it = node.extents.begin(); it != node.extents.end();) {
      if (it->kind == 0) {
        old.push_back(*it);
        it = node.extents.erase(it);
      } else {
        ++it;
      }
    }
    Extent one;
    one.kind = 0;
    one.fileOffset = 0;
    one.length = static_cast<uint32_t>(node.fileSize);
    one.startSector = first;
    one.blockCount = n;
    node.extents.insert(node.extents.begin(), one);
    if (node.fcb) node.fcb->allocationSize = static_cast<uint64_t>(n) * bs;
    for (const Extent& e : old) {
      uint32_t rel = 0;
      if (AbsoluteToPartition(vcb, e.startSector, &rel) == 0) ReleaseBlocksAfterCommit(vcb, rel, e.blockCount);
    }
    MarkNodeDirty(vcb, &node);
    s = CommitVolumeUpdate(ctx, vcb, true);
    if (NT_SUCCESS(s)) s = BeginVolumeUpdate(ctx, vcb);
    if (!NT_SUCCESS(s)) {
      failure = s;
      return Moved::Failed;
    }
    return Moved::Done;
  }
};

}  // namespace

NTSTATUS DefragmentFiles(IRP_CONTEXT* ctx, VCB& vcb) {
  ResourceGuard main(*vcb.mainResource, true);
  ctx->vcb = &vcb;
  Driver& g = Driver::Global();
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (!vcb.packetCache) return STATUS_INVALID_DEVICE_REQUEST;
  vcb.cancelRequested = false;
  const uint8_t drive = DriveIndexOfVolume(vcb);
  // What the cache holds of the files goes to the medium first: the copy takes the blocks.
  NTSTATUS s = FlushVolume(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;

  s = ReportDirectoryReading(ctx, vcb, drive);
  if (s) {
    g.Log("defragment: a folder does not read (" + UdfCodeText(s) + ")");
    return s;
  }
  std::vector<DIR_NODE*> work;
  uint64_t bytes = 0;
  Collect(*vcb.root, &work, &bytes);
  if (work.empty()) return STATUS_SUCCESS;

  Post2(drive, DefragStart, static_cast<uint32_t>(work.size()), static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFF)));
  s = BeginVolumeUpdate(ctx, vcb);
  uint32_t moved = 0, skipped = 0;
  if (NT_SUCCESS(s)) {
    Mover mover{ctx, vcb, drive, std::vector<uint8_t>(static_cast<size_t>(kCopyBlocks) * vcb.media.blockSize)};
    for (DIR_NODE* node : work) {
      if (vcb.cancelRequested.load()) {
        s = STATUS_REQUEST_ABORTED;
        break;
      }
      uint8_t p[268] = {};
      PutMessageText(p, 260, node->name);
      const uint32_t size = static_cast<uint32_t>(node->fileSize), extents = DataExtents(*node);
      std::memcpy(p + 260, &size, 4);
      std::memcpy(p + 264, &extents, 4);
      PostPayload(drive, DefragFileProgress, p, sizeof p);
      const Moved m = mover.Move(*node);
      if (m == Moved::Done) {
        ++moved;
      } else if (m == Moved::Skipped) {
        ++skipped;
        Post2(drive, DefragProgress, 1, 1);
      } else {
        s = mover.failure;
        g.Log("defragment: moving " + ToUtf8(node->name) + " failed: " + StatusText(s));
        break;
      }
    }
  }
  // Whatever happened, the volume is committed and the listeners hear the end.
  const NTSTATUS c = CommitVolumeUpdate(ctx, vcb, true);
  if (NT_SUCCESS(s) && !NT_SUCCESS(c)) s = c;
  Post2(drive, DefragEnd, 0, 0);
  g.Log("defragment: " + std::to_string(moved) + " of " + std::to_string(work.size()) + " fragmented files moved" +
        (skipped ? ", " + std::to_string(skipped) + " left as they were (no room, or open for writing)" : std::string()));
  if (vcb.cancelRequested.load()) return STATUS_REQUEST_ABORTED;
  return s;
}

}  // namespace orv::driver
