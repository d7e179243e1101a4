// The storage side as far as the name side needs it before the storage branch arrives: the
// volume is marked modified and the allocation sizes follow the requests; nothing is queued or
// written. The storage branch's own files replace this one.
#include <chrono>

#include "driver/Driver.h"
#include "driver/Storage.h"
#include "driver/UdfPrimitives.h"

namespace orv::driver {

int64_t CurrentSystemTime() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return UnixNsToSystemTime(ns);
}
NTSTATUS BeginVolumeUpdate(IRP_CONTEXT*, VCB& vcb) {
  if (!IsVolumeWritable(vcb)) return nt::STATUS_MEDIA_WRITE_PROTECTED;
  vcb.media.volumeFlags |= 0x1;
  return 0;
}
uint64_t NextUniqueId(VCB& vcb) {
  if (vcb.uniqueIdCounter < 16) vcb.uniqueIdCounter = 16;
  return vcb.uniqueIdCounter++;
}
void MarkNodeDirty(VCB&, DIR_NODE*) {}
void MarkParentDirty(VCB& vcb, DIR_NODE* node) {
  if (!node->parent) vcb.metadataFlags |= kMetaFileSet;
}
void AddNewFolder(VCB&, DIR_NODE*) {}
void ForgetPendingNode(VCB&, DIR_NODE*) {}
NTSTATUS ExtendAllocation(IRP_CONTEXT*, FCB& fcb, uint64_t size) {
  const uint64_t bs = fcb.vcb->media.blockSize;
  fcb.allocationSize = (size + bs - 1) / bs * bs;
  return 0;
}
NTSTATUS TruncateAllocation(IRP_CONTEXT*, FCB& fcb, uint64_t size) {
  const uint64_t bs = fcb.vcb->media.blockSize;
  fcb.allocationSize = (size + bs - 1) / bs * bs;
  return 0;
}
void ReleaseNodeBlocks(IRP_CONTEXT*, VCB&, DIR_NODE& node) { node.extents.clear(); }
NTSTATUS FlushVolume(IRP_CONTEXT*, VCB&) { return 0; }

}  // namespace orv::driver
