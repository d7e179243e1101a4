// The write side's storage as far as the name side uses it before the storage branch arrives
// (that branch's header of the same name replaces this one).
#pragma once

#include <cstdint>

#include "driver/Records.h"

namespace orv::driver {

int64_t CurrentSystemTime();

NTSTATUS ExtendAllocation(IRP_CONTEXT* ctx, FCB& fcb, uint64_t newSize);
NTSTATUS TruncateAllocation(IRP_CONTEXT* ctx, FCB& fcb, uint64_t newSize);
void ReleaseNodeBlocks(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node);

inline constexpr uint32_t kMetaFileSet = 0x1;

uint64_t NextUniqueId(VCB& vcb);
void AddNewFolder(VCB& vcb, DIR_NODE* folder);
void MarkParentDirty(VCB& vcb, DIR_NODE* node);
void MarkNodeDirty(VCB& vcb, DIR_NODE* node);
void ForgetPendingNode(VCB& vcb, DIR_NODE* node);
NTSTATUS BeginVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb);

// Every file's cached data, then the pending metadata. The VCB is held exclusive by the caller.
NTSTATUS FlushVolume(IRP_CONTEXT* ctx, VCB& vcb);

}  // namespace orv::driver
