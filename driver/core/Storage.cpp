// The storage of writable volumes (driver/core/Storage.h), split by job: Allocation.cpp (the space
// bitmap, the allocation budget and the folders' count of the pending commit), Extents.cpp (a
// file's extents and its entry), WriteOnce.cpp (write-once tracks and the virtual allocation
// table), Commit.cpp (pending metadata and the commit that writes it back), RefusedPackets.cpp
// (packets the drive refused, written elsewhere) and VolumeTimer.cpp (the idle write-back and the
// eject scan). This file holds what several of them use (driver/core/StorageInternal.h): the lock of
// the pending lists, the writes of partition blocks through the packet cache, a node's path.
#include "driver/core/Storage.h"

#include "driver/core/Device.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"

namespace orv::driver {

using namespace orv::nt;

// The pending lists are changed by the write path (medium resource) and the name side (VCB).
std::mutex gPendingMutex;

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

std::string NodePath(const DIR_NODE& node) {
  std::string path;
  for (const DIR_NODE* n = &node; n && n->parent; n = n->parent) path.insert(0, ToUtf8(n->name)).insert(0, 1, '/');
  return path.empty() ? "/" : path;
}

}  // namespace orv::driver
