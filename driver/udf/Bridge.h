// The ISO 9660 and Joliet bridge over a UDF volume: a second file system whose directory records
// point at the data extents the UDF files already have, so that systems without UDF read the
// disc. Nothing of the file data is copied, except the few bytes of files whose data lives inside
// their UDF entry (an ISO extent cannot start inside a block): those get a block of the image.
//
// The image is planned first (sorted trees, directory and path table sizes, the block count),
// then rendered at a base address once the caller knows where it goes. Image block i lies at
// absolute block base + i. Layout: 0-15 zero; 16 primary descriptor; 17 supplementary (Joliet)
// descriptor; 18 terminator; 19-21 the UDF recognition sequence (so that the volume stays UDF to
// readers that look at blocks 16 on); from 22 the ISO L and M path tables, the Joliet L and M
// path tables, the ISO directories, the Joliet directories, the copied in-entry data, the zero run
// of files' holes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/records/Records.h"

namespace orv::driver {

inline constexpr uint32_t kBridgeHeadBlocks = 22;
// The most bytes one directory record names: a file longer than that, or recorded in several
// extents, is several records of the same name, all but the last flagged as continued (a
// multi-extent file of ISO 9660 level 3).
inline constexpr uint32_t kIsoMaxRecordBytes = 0xFFFFF800;
// The zero run that the records of files' holes name (each hole is as many records as it takes
// runs): at least this many blocks (or the longest hole) ...
inline constexpr uint32_t kBridgeZeroBlocks = 8192;
// ... and long enough that one file's holes take no more records than this.
inline constexpr uint32_t kBridgeHoleRecords = 64;

// One folder of the bridge and where its two directories go.
struct BridgeFolder {
  const DIR_NODE* node = nullptr;
  BridgeFolder* parent = nullptr;
  std::vector<const DIR_NODE*> isoOrder, jolietOrder;     // children taking part, sorted
  std::vector<BridgeFolder*> isoSubfolders, jolietSubfolders;
  uint32_t isoLocation = 0, isoBlocks = 0, jolietLocation = 0, jolietBlocks = 0;   // image blocks
  uint16_t isoNumber = 0, jolietNumber = 0;                // path table directory numbers
};

struct BridgePlan {
  bool xa = false;                // the 14-byte CD-XA system use field (write-once sessions)
  uint16_t udfRevision = 0x0201;  // of the recognition sequence
  std::vector<std::unique_ptr<BridgeFolder>> folders;   // [0] the root
  std::unordered_map<const DIR_NODE*, BridgeFolder*> byNode;
  // ISO names that differ from the node's short name (made unique within their folder).
  std::unordered_map<const DIR_NODE*, std::vector<uint8_t>> isoNames;
  // Files whose data lies inside their entry, each given one image block (with the bytes read).
  std::unordered_map<const DIR_NODE*, uint32_t> inlineBlock;
  std::vector<std::pair<const DIR_NODE*, std::vector<uint8_t>>> inlineData;
  uint32_t isoPathBytes = 0, jolietPathBytes = 0;
  uint32_t isoPathBlocks = 0, jolietPathBlocks = 0;
  uint32_t isoDirBlocks = 0, jolietDirBlocks = 0;
  uint32_t maxRecordBytes = kIsoMaxRecordBytes;   // a whole number of blocks
  // The run of zero blocks that the records of files' holes name (none without holes).
  uint32_t zeroLocation = 0, zeroBlocks = 0;
  uint32_t totalBlocks = 0;       // of the image, head blocks included
  // Nodes the bridge leaves out (real-time files, stream folders ...), as paths for the log.
  std::vector<std::u16string> leftOut;
};

// Reads one absolute 2048-byte block of the medium (for the in-entry data); false on failure.
using BridgeBlockReader = std::function<bool(uint32_t sector, uint8_t* block)>;

// Sorts both trees, sizes every directory and path table, places the directories. The tree must be
// loaded whole. STATUS_INSUFFICIENT_RESOURCES for more folders than a path table numbers,
// STATUS_DISK_CORRUPT_ERROR when in-entry data cannot be read. `maxRecordBytes`: the most bytes
// one file record names (rounded down to whole blocks).
NTSTATUS PlanBridge(const DIR_NODE& root, bool xa, uint16_t udfRevision, const BridgeBlockReader& read,
                    BridgePlan* plan, uint32_t maxRecordBytes = kIsoMaxRecordBytes);

// The image for `base`, up to its zero run (plan.zeroLocation blocks): the zero run's blocks,
// possibly many, are the caller's to write (zeros, in pieces). `volumeBlocks`: the volume space size the descriptors state (at
// least base + the image's blocks). `label`: the volume label. `marker`: written into the primary
// descriptor's application use area after the system's name (empty: nothing).
std::vector<uint8_t> RenderBridge(const BridgePlan& plan, uint32_t base, uint32_t volumeBlocks,
                                  const std::u16string& label, const std::vector<uint8_t>& marker = {});

// The field filled with spaces and the text copied to its start (cut at `width`).
void FillText(const std::string& text, uint8_t* out, size_t width);
// A system time (100 ns since 1601, UTC) as the 7-byte and the 17-byte date, in local time.
void IsoDate7(int64_t time, uint8_t* out);
void IsoDate17(int64_t time, uint8_t* out);

inline constexpr const char* kBridgeSystemId = "CD-RTOS CD-BRIDGE";
inline constexpr const char* kBridgeApplicationId = "Quillmark - Orvanix";

}  // namespace orv::driver

namespace orv::driver {

// The close of a rewritable volume's session (space bitmap class): the bridge image is laid into
// a run of free blocks, which the bitmap keeps as used; its descriptors go to blocks 16-21 with
// the UDF recognition sequence after the terminator. The volume's pending metadata is committed
// first. STATUS_DISK_FULL when no free run holds the image (blocks 16-21 are then untouched).
NTSTATUS CloseRewritableSession(IRP_CONTEXT* ctx, VCB& vcb);
// The close of a write-once volume's session: the bridge's descriptors and the anchor at 256 in
// the session's reserved first track, the bridge's tables and directories, five anchors and a
// final allocation table where the volume's track goes on; then both tracks are closed (the
// session stays open for the finalize). A session shorter than 812 blocks is padded first.
NTSTATUS CloseWriteOnceSession(IRP_CONTEXT* ctx, VCB& vcb);
// The finalize of a write-once disc: its open session is closed, the disc itself too when no
// further session would fit. Nothing to do without an open session.
NTSTATUS FinalizeWriteOnceMedium(IRP_CONTEXT* ctx, nt::DeviceObject* target);
// The finalize of drive `driveIndex`: a write-once disc as above; a DVD-RW (class 3) has its
// session closed for other readers by the drive, the finalize progress posted around it, and
// `vcb` (the mounted volume, if any) keeps the medium record's finalized bit whatever the drive
// answered. Other media: nothing to do.
NTSTATUS FinalizeMedium(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint32_t driveIndex, VCB* vcb);
// The close of a mounted volume's session by its class (the caller holds the volume locked and
// exclusive): STATUS_NOT_SUPPORTED for classes whose close this driver does not make.
NTSTATUS CloseVolumeSession(IRP_CONTEXT* ctx, VCB& vcb);
// The same for a request that holds no handle of the volume (the control interface): the VCB is
// taken exclusive and locked for the close, so any open handle refuses it (STATUS_ACCESS_DENIED).
NTSTATUS CloseSessionOfVolume(IRP_CONTEXT* ctx, VCB& vcb);
// Before the first change of a volume that carries a bridge: the bridge would go stale, so the
// recognition sequence goes back to blocks 16-18 and the bridge's blocks are released with the
// next commit.
NTSTATUS DropBridge(IRP_CONTEXT* ctx, VCB& vcb);
// Loads every folder of the tree below `folder` that is not loaded yet.
NTSTATUS LoadWholeTree(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder);
// Loads every folder of the volume as LoadWholeTree does, telling the listeners of drive `drive`
// what it reads: ReadDirStart; ReadDirProgress for the root ("Root") and then for each folder
// as it is reached, depth first in child order, with the folders (the root counted) and files
// met so far; a last ReadDirProgress and ReadDirEnd with the totals, also after a failure.
NTSTATUS ReportDirectoryReading(IRP_CONTEXT* ctx, VCB& vcb, uint32_t drive);

}  // namespace orv::driver
