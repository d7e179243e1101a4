// What the files of the write side's storage share among themselves and nobody else uses: the
// lock of the pending lists, the space bitmap's lock and look-ups, the placement of entries and
// folders, the writes through the packet cache, the folders' count of the pending commit and the
// virtual numbers of write-once volumes. The name side uses driver/core/Storage.h only.
//
// Where each part lives: Storage.cpp (what they share), Allocation.cpp (space bitmap, budget and
// the folders' count), Extents.cpp (a file's extents and entry), WriteOnce.cpp (write-once tracks
// and the virtual allocation table), Commit.cpp (pending metadata and the commit),
// RefusedPackets.cpp (packets the drive refused) and VolumeTimer.cpp (the volume timer).
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "driver/records/Records.h"
#include "driver/core/Storage.h"

namespace orv::driver {

// Storage.cpp

// The pending lists are changed by the write path (medium resource) and the name side (VCB).
extern std::mutex gPendingMutex;
// Writes `count` blocks from the partition block `block` on through the packet cache.
NTSTATUS WritePartitionBlocks(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block, const uint8_t* data, uint32_t count);
// Flushes the packet cache; fails while a refused packet waits among the failed packets.
NTSTATUS FlushToMedium(IRP_CONTEXT* ctx, VCB& vcb);

// Allocation.cpp

// One resource guards the bitmaps of every volume (and their counts and cached runs).
nt::Resource& BitmapResource();
// The partition with the volume's space bitmap (the first), or null when none is loaded.
PartitionEntry* Bitmapped(VCB& vcb);
// The partition's free blocks, counted again now and then. The caller holds BitmapResource.
uint32_t CountLocked(PartitionEntry& p);
// A block of a packet the medium refused: it stays marked used whoever lets it go.
bool IsDefective(const VCB& vcb, uint32_t b);
// MarkBlocksUsed that also adds the runs of blocks it found free to `wereFree` (one look under
// the bitmap's lock, so that no allocation comes between).
bool MarkUsedNotingFree(VCB& vcb, uint32_t start, uint32_t count, std::vector<std::pair<uint32_t, uint32_t>>* wereFree);
// A run of exactly `n` blocks, or none.
bool AllocateContiguous(VCB& vcb, uint32_t n, uint32_t* start);
// The `n` blocks of a folder: its entry and the runs of its identifiers.
bool AllocateFolderBlocks(VCB& vcb, uint32_t n, uint32_t* entry, std::vector<BlockRun>* identifiers);
// The node's extents of `kind`, dropped from it and released after the next commit.
void ReleaseExtentsOfKind(VCB& vcb, DIR_NODE& node, uint16_t kind);
// The folders' count of the pending commit (see CountFolderRewrite): given back when the commit
// writes the folders, counted again when it did not, and a node's own count when it goes.
void ReturnFolderRewrites(VCB& vcb);
void RecountDirtyFolders(VCB& vcb);
void ForgetFolderRewrite(VCB& vcb, const DIR_NODE* node);

// WriteOnce.cpp

// A drive without open writing for the medium's kind takes file data in areas of the track
// length, each a track of its own.
bool DataInAreas(const VCB& vcb);
// The virtual number of a node's entry on a write-once volume (a new one for a node without),
// and a new number given back when it was not used after all.
uint32_t VirtualNumber(VCB& vcb, DIR_NODE& node, bool* fresh);
void ForgetVirtualNumber(VCB& vcb, DIR_NODE& node);
// The commit's folders on a write-once volume, and its file set and allocation table.
NTSTATUS WriteFoldersWriteOnce(IRP_CONTEXT* ctx, VCB& vcb);
NTSTATUS CommitWriteOnce(IRP_CONTEXT* ctx, VCB& vcb);

// Commit.cpp

// The folders the commit rewrites, deepest first, and one of them taken off the list once written.
std::vector<DIR_NODE*> DirtyFoldersDeepestFirst(VCB& vcb);
void TakeOffRewriteList(VCB& vcb, DIR_NODE* folder);

}  // namespace orv::driver
