// The write side's storage of rewritable volumes (space bitmap, rewritable with a sparing table):
// descriptor builders, the space bitmap, file extent allocation, pending metadata and the
// commit that writes it back, flushes, and the volume timer's idle write-back.
//
// How the name side (create, overwrite, rename, delete, end of file, cleanup, times, label) uses
// it. Every call is made with the VCB held exclusive unless it says otherwise.
//  - Before any change to the tree: `BeginVolumeUpdate(ctx, vcb)`. It fails with
//    STATUS_MEDIA_WRITE_PROTECTED on a volume that is not writable (`IsVolumeWritable`), and on
//    the first change after a commit writes the integrity descriptor open.
//  - A new node: `icbBlock` 0xFFFFFFFF (no entry yet), `uniqueId` from `NextUniqueId(vcb)`,
//    times set, linked under its parent (depth = parent's + 1), then `MarkNodeDirty(vcb, node)`
//    and `MarkParentDirty(vcb, node)`; the counts `vcb.numberOfFiles` / `numberOfFolders` are the
//    name side's to keep. The commit gives the node its entry block and writes the parent's
//    identifiers; nothing is written before.
//  - A changed node (name, times, attributes, size): `MarkNodeDirty`; a changed name or a move
//    also `MarkParentDirty` of the old and the new parent.
//  - A deleted or removed node: `ForgetPendingNode(vcb, node)` before it is freed, and
//    `ReleaseNodeBlocks(ctx, vcb, node)` for its entry and data (held until the next commit has
//    written the parent without it, so that a power cut leaves the last committed tree whole).
//  - End of file: `ExtendAllocation` / `TruncateAllocation` with the FCB exclusive; the file's
//    size is the caller's (FCB and node), then `MarkNodeDirty`.
//  - Label: set the label text in the volume, then `vcb.metadataFlags |= kMetaFileSet`.
//  - A commit: `CommitVolumeUpdate(ctx, vcb, forced)` (holds the medium resource itself), or
//    `FlushVolume(ctx, vcb)`, which first writes every file's cached data. Dismount and shutdown
//    call `FlushVolume`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/records/Records.h"

namespace orv::driver {

// ---------------------------------------------------------------------------------------------
// Descriptor builders. Every builder fills whole blocks and finishes the tags.

// A timestamp of a system time (100 ns since 1601, UTC) as local time with the machine's zone
// offset at that moment (type 1).
void MakeTimestamp(uint8_t out[12], int64_t systemTime);
int64_t CurrentSystemTime();
// A d-string field of `width` bytes; text that does not fit is cut at a character boundary.
void EncodeDString(uint8_t* field, size_t width, const std::u16string& text);
// The descriptor version of the volume's revision (2 for UDF 1.xx, 3 for 2.xx).
uint16_t DescriptorVersion(const VCB& vcb);

// Bytes the identifiers of a folder take (parent identifier, then every child that has an entry
// block and is neither deleted nor a dot entry, with the padding of the last one in a block).
uint32_t FolderIdentifierBytes(const VCB& vcb, const DIR_NODE& folder);
uint32_t FolderEntryBlocks(const VCB& vcb, const DIR_NODE& folder, uint32_t* identifierBytes);
// The blocks of a folder whose identifiers take `identifierBytes`.
uint32_t FolderBlocksFor(const VCB& vcb, uint32_t identifierBytes);
// Where a folder's identifiers end once the next commit has given every child that is neither
// deleted nor a dot entry its entry (new nodes included), and where they end with one more
// identifier of `name` laid behind identifiers that ended at `end`.
uint32_t FolderIdentifierEndAtCommit(const DIR_NODE& folder);
uint32_t IdentifierEndAfter(uint32_t end, const std::u16string& name);
uint32_t FileEntryBlocks(const VCB& vcb, const DIR_NODE& file);
// The entry of a file at `icbBlock` (partition-relative), with its allocation extent blocks from
// `continuationBlock` on when it needs more than one block. Returns the blocks.
std::vector<uint8_t> BuildFileEntry(const VCB& vcb, const DIR_NODE& file, uint32_t icbBlock, uint32_t continuationBlock);
// The entry of a folder at `icbBlock` with its identifiers (inside the entry, or from the next
// block on when they do not fit; or, with `dataBlock`, at that block of the physical partition,
// named by a long allocation descriptor, as a volume with a virtual allocation table has them).
std::vector<uint8_t> BuildFolderEntry(const VCB& vcb, const DIR_NODE& folder, uint32_t icbBlock,
                                      uint32_t dataBlock = 0xFFFFFFFF);
// A run of partition-relative blocks.
struct BlockRun {
  uint32_t start = 0, count = 0;
};
// The same with the identifiers in `identifierRuns` (together the blocks FolderEntryBlocks gives
// beyond the entry, in order; a full volume may have no one run that large). The blocks come
// back in that order: the entry, then the identifiers run by run.
std::vector<uint8_t> BuildFolderEntry(const VCB& vcb, const DIR_NODE& folder, uint32_t icbBlock,
                                      const std::vector<BlockRun>& identifierRuns);
// How many runs of identifiers a folder's entry names (its descriptors all lie in the entry).
uint32_t FolderDataRunsInEntry(const VCB& vcb);
std::vector<uint8_t> BuildIntegrityDescriptor(const VCB& vcb, uint32_t location, bool closed, int64_t now);
std::vector<uint8_t> BuildFileSetDescriptor(const VCB& vcb, uint32_t location, int64_t now);
std::vector<uint8_t> BuildSpaceBitmap(const VCB& vcb, const PartitionEntry& p, uint32_t location);

// The sparing table of a sparable volume (its map, sequence number and revision) for `location`.
std::vector<uint8_t> BuildSparingTable(const VCB& vcb, uint32_t location);
// Original locations of map entries that map nothing: free (as formats write them), available
// (the other free mark readers know) and a spare that failed itself.
inline constexpr uint32_t kSpareFree = 0xFFFFFFFF, kSpareAvailable = 0xFFFFFFF0, kSpareDefective = 0xFFFFFFF1;
// The volume's sparing map: `entries` free spare packets from `firstSpare`, `spacing` apart.
void CreateSparingMap(VCB& vcb, uint32_t firstSpare, uint32_t entries, uint32_t spacing);
// Maps the packet at the absolute `failedSector` to a free spare packet (a packet spared before
// gets another spare); the map stays sorted by original location, as readers search it, and
// VolumeFlag::kSparingChanged is set. STATUS_SUCCESS on a volume without sparing (nothing changes);
// UDF_NO_SPARE when no spare packet is free; UDF_SPARING when the sector is outside the partition.
NTSTATUS ReserveSpare(VCB& vcb, uint32_t failedSector);
// The virtual allocation table `vat` as a file entry (file type 248 from UDF 2.00 on, 0 before)
// that is the last of its blocks: its table embedded when it fits, else in the blocks before it.
// `minBlocks` blocks in all (zero blocks before a short table); `at` the first block's
// partition-relative place.
std::vector<uint8_t> BuildVat(const VCB& vcb, const std::vector<uint32_t>& vat, uint32_t previous, uint32_t at,
                              uint32_t minBlocks, int64_t now);

// ---------------------------------------------------------------------------------------------
// Space bitmap (first partition of the volume). Positions are partition-relative blocks.

inline constexpr uint32_t kBudgetReserve = 1500;   // free blocks never promised to files
// Free blocks a new file or folder must leave: the commit writes the folders that name new nodes
// to fresh runs out of them (file data stops at kBudgetReserve, new nodes at this margin).
inline constexpr uint32_t kCreateMargin = 500;
// A new node's entry block, reserved from the budget when the node is made (STATUS_DISK_FULL
// when even the margin would go); given back when the node goes or the commit places it. On a
// write-once volume: whether the room after the pending commit's needs still takes a node.
NTSTATUS ReserveEntryBlock(VCB& vcb, DIR_NODE& node);
void ReturnEntryBlock(VCB& vcb, DIR_NODE& node);
// Blocks for the commit itself: taken from the budget as far as it goes, never refused by it.
uint32_t TakeForCommit(VCB& vcb, uint32_t n);
// The folders the pending commit rewrites to fresh runs (each changed folder and every folder
// above it) are counted in VCB::folderRewrites and their blocks taken from the budget, so that
// file data and new names never take the room the commit needs. `folder` with every folder above
// it is counted; `added`: a name about to be laid behind its identifiers; `newFolder`: a folder
// about to be made in it (its own entry). With `refuse`, STATUS_DISK_FULL (nothing counted) when
// the room left after it would fall below kCreateMargin; without, what the budget has is taken
// (a change that cannot be refused: a delete, times).
NTSTATUS CountFolderRewrite(VCB& vcb, const DIR_NODE* folder, const std::u16string* added,
                            const DIR_NODE* newFolder, bool refuse);
// A name went from `folder` (a delete, a rename, a failed create): its count is laid out afresh
// the next time.
void NoteNameGone(VCB& vcb, const DIR_NODE* folder);
uint32_t WriteOnceCommitNeed(const VCB& vcb);
// What the budget gave for the pending folder rewrites: blocks the commit takes for the folders
// while it frees their old ones (not new room a change took).
uint64_t FolderRewriteBlocksTaken(VCB& vcb);

NTSTATUS LoadSpaceBitmap(IRP_CONTEXT* ctx, VCB& vcb);
NTSTATUS WriteSpaceBitmap(IRP_CONTEXT* ctx, VCB& vcb);
// The check of a loaded bitmap against the tree (which it loads whole): the blocks the tree uses
// (entries, folder identifiers, allocation extents, file data, the file set and the bitmap
// itself) that the bitmap marks free. With `mend` they are marked used (and taken from the
// budget). A tree that does not load answers its status, `*count` untouched.
// The same walk finds a tree a change would tear further: an entry two identifiers name, blocks
// two files (or a file and the volume's structures) use, an identifier whose kind its entry's
// file type contradicts.
struct BitmapCheck {
  uint32_t usedMarkedFree = 0;
  uint32_t first = 0xFFFFFFFF;   // the lowest such block
  uint32_t entriesNamedTwice = 0, blocksNamedTwice = 0, kindMismatches = 0;
  std::string firstEntryNamedTwice, firstBlockNamedTwice, firstKindMismatch;   // for the log
  bool CrossLinked() const { return entriesNamedTwice || blocksNamedTwice || kindMismatches; }
  // "1 entry named by two identifiers (first /a and /b), ..." for the log.
  std::string CrossLinkText() const;
};
NTSTATUS CheckBitmapAgainstTree(IRP_CONTEXT* ctx, VCB& vcb, bool mend, BitmapCheck* out);
// Why the volume's partition reaches past the medium's last block, for the log ("" when it does
// not): the blocks there take no write, so such a volume is served for reading.
std::string VolumeBeyondMedium(const VCB& vcb);
// Takes up to `want` blocks from the front of the largest free run; returns how many (0: none).
uint32_t AllocateRun(VCB& vcb, uint32_t want, uint32_t* start);
// The same for file data: a request of a packet or more starts on a packet of the medium.
uint32_t AllocateDataRun(VCB& vcb, uint32_t want, uint32_t* start);
// Real-time files: `want` blocks rounded up to 16 (fewer, a multiple of 16, when the largest free
// run holds no more from its first physical multiple of 16), starting on a physical multiple of
// 16 and never past the run. Returns the count (0 when not even 16 fit).
uint32_t AllocateAligned16(VCB& vcb, uint32_t want, uint32_t* start);
// False (and nothing changed) when the range runs outside the partition.
bool MarkBlocksUsed(VCB& vcb, uint32_t start, uint32_t count);
bool MarkBlocksFree(VCB& vcb, uint32_t start, uint32_t count);
uint32_t CountFreeBlocks(VCB& vcb);
uint32_t TakeFromBudget(VCB& vcb, uint32_t n);
void AddToBudget(VCB& vcb, uint32_t n);
uint32_t GetBudget(const VCB& vcb);
// Frees a range at the end of the next commit (see above).
void ReleaseBlocksAfterCommit(VCB& vcb, uint32_t start, uint32_t count);
// Whether blocks freed since the last commit wait for the next one to be handed out again (a
// volume with a space bitmap; a write-once volume never hands its blocks out again).
bool ReleasedBlocksWait(VCB& vcb);
// How many blocks the next commit gives back to the bitmap (those released since the last one).
uint32_t BlocksFreedAtCommit(VCB& vcb);
// The node's entry, continuation and data blocks, released after the next commit; the
// allocation budget gets them back then.
void ReleaseNodeBlocks(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node);

// ---------------------------------------------------------------------------------------------
// Write-once volumes (virtual allocation table): every block goes to the next writable address.

bool IsWriteOnceVolume(const VCB& vcb);
// Writes `count` blocks at the next writable address and moves it on; *partitionBlock: where
// the first went in the physical partition. STATUS_DISK_FULL when fewer than 1000 blocks would
// remain; a failed write leaves the address where the drive says the track goes on (past a
// block the medium refused), and *refusedAt, when given, the block the drive refused.
NTSTATUS AppendWriteOnceBlocks(IRP_CONTEXT* ctx, VCB& vcb, const uint8_t* data, uint32_t count, uint32_t* partitionBlock,
                               uint32_t* refusedAt = nullptr);
// The same for blocks that may land anywhere (file data, entries, folders, the table): `build`
// makes them for the partition block they go to. A write the medium refuses closes the track
// where the drive says it got to and is made once more at the start of the next track.
// Closes the current write-once track and takes the next one's first writable address as the
// next writable address and the current writable area's start; STATUS_DISK_FULL when the drive
// gives no further track, or one outside the volume's partition, and (the track left open) when
// the current track is the disc's 99th.
NTSTATUS StartNextWriteOnceTrack(IRP_CONTEXT* ctx, VCB& vcb);
using WriteOnceBuilder = std::function<std::vector<uint8_t>(uint32_t partitionBlock)>;
NTSTATUS AppendWriteOnceInNewTrack(IRP_CONTEXT* ctx, VCB& vcb, uint32_t count, const WriteOnceBuilder& build,
                                   uint32_t* partitionBlock);
// The drive commits what it holds (asked twice; STATUS_DISK_CORRUPT_ERROR when both fail). A
// drive writing variable packets ends the packet there, and its next writable address moves
// past the link blocks: the address is asked for again (the track reserved anew).
NTSTATUS FlushWriteOnceDrive(IRP_CONTEXT* ctx, VCB& vcb);
// The first change after a commit: the drive is asked again where the current track goes on, so
// that the update is written there whatever moved the address since (the known address stays
// when the drive names none).
void ReserveVolumeTrack(IRP_CONTEXT* ctx, VCB& vcb);
// Before `count` blocks of metadata at the next writable address: unless the drive lets packets
// be crossed, when they would end beyond the current packet (the packet length is the track
// length), the packet is ended first and a new one starts at the new next writable address.
NTSTATUS KeepInsidePacket(IRP_CONTEXT* ctx, VCB& vcb, uint32_t count);
// Blocks still free on a write-once volume (before the room kept for closing the session); on a
// drive without open writing no more than the areas the disc's tracks can still take; on a
// volume whose partition ends before the medium (made by another tool for a smaller size) no
// more than the partition leaves.
uint32_t WriteOnceFreeBlocks(const VCB& vcb);
// Where the partition of a write-once volume ends (absolute, one past its last block) when that
// lies before the medium's last block; 0 when the medium's end comes first.
uint64_t WriteOncePartitionEnd(const VCB& vcb);
// Blocks kept before such a partition's end for the pending commit (its descriptors and the
// link blocks of the packets it may end).
uint32_t WriteOnceCommitReserve(const VCB& vcb);
// A writer that holds this much unwritten data in a file's cache writes it out itself.
inline constexpr size_t kWriteBehindBytes = 8u << 20;
// What writers may hold in the cache of a write-once volume before it is written back (the
// write-behind of one writer), kept free before a partition's end on top of the commit's room.
inline constexpr uint32_t kWriteOnceHeldBlocks = kWriteBehindBytes / 2048;

// ---------------------------------------------------------------------------------------------
// File extents. The FCB is held exclusive by the caller of Extend and Truncate.

// A file reaching this size is refused. Lengths on the volume are 64-bit; a file's data is named
// by extents of under 1 GiB each, chained through allocation extent blocks as they grow.
inline constexpr uint64_t kMaxFileSize = 1ull << 62;

uint64_t EnsureAllocationCoversSize(FCB& fcb);
// The bytes a file of `size` bytes holds on the medium: whole blocks, and for a recorder's
// real-time file on a volume of class 0 whole ECC blocks (16 blocks), as its data is allocated.
uint64_t AllocationForSize(const VCB& vcb, const DIR_NODE& node, uint64_t size);
// STATUS_DISK_FULL when the budget cannot grant the growth (and nothing changes).
NTSTATUS ExtendAllocation(IRP_CONTEXT* ctx, FCB& fcb, uint64_t newSize);
// Frees the blocks beyond newSize (rounded up to blocks) at the next commit.
NTSTATUS TruncateAllocation(IRP_CONTEXT* ctx, FCB& fcb, uint64_t newSize);
// Where a write at `offset` goes: the physical byte offset and the bytes of the run (recorded
// blocks written in place, or blocks newly allocated for the file). Raises STATUS_DISK_FULL.
void MapForWrite(IRP_CONTEXT* ctx, FCB& fcb, uint64_t offset, uint32_t wantBlocks, uint64_t* physical, uint64_t* runBytes);
// Records that [fileOffset, fileOffset + length) lies at the physical block `sector`.
void RecordWrittenExtent(IRP_CONTEXT* ctx, FCB& fcb, uint64_t fileOffset, uint64_t length, uint32_t sector,
                         uint32_t blockCount);
// After a write in place: an extent whose recorded length ended inside its own blocks now
// records up to the end of what was written (at most the file size).
void NoteWrittenInPlace(FCB& fcb, uint64_t fileOffset, uint64_t length);
// Places and writes a file's entry (a new node gets its block here).
NTSTATUS WriteFileEntry(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& node);

// ---------------------------------------------------------------------------------------------
// Pending metadata and the commit.

inline constexpr uint32_t kMetaFileSet = 0x1;
inline constexpr uint32_t kMetaFolders = 0x40000;

uint64_t NextUniqueId(VCB& vcb);
void AddDirtyFolder(VCB& vcb, DIR_NODE* folder);
void AddDirtyFile(VCB& vcb, DIR_NODE* file);
void AddNewFolder(VCB& vcb, DIR_NODE* folder);
void MarkParentDirty(VCB& vcb, DIR_NODE* node);
void MarkNodeDirty(VCB& vcb, DIR_NODE* node);
void ForgetPendingNode(VCB& vcb, DIR_NODE* node);
// A folder whose parent identifier on the medium names another entry than its parent's (a
// commit cut short between its repoints and its file set leaves the last commit so): the next
// commit points it at its parent. Write-once volumes name folders by table number and need none.
void ListParentRepoint(VCB& vcb, DIR_NODE* folder);
bool HasPendingMetadata(const VCB& vcb);
// Whether a writable volume holds changes its medium has not received yet (pending entries or
// file set, cached data, refused packets): what giving the volume up now would lose.
bool HoldsUnwrittenChanges(const VCB& vcb);
// Lets the door go that the volume held while changes were pending (not one a caller, the
// settings or the eject handling hold): after a commit.
void ReleaseDoorHeldForPending(IRP_CONTEXT* ctx, VCB& vcb);
NTSTATUS BeginVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb);
// Writes the pending entries, the file set, the space bitmap and the closed integrity
// descriptor. Not forced (the idle timer): stops after the entries while the cache holds dirty
// data of the volume's files.
NTSTATUS CommitVolumeUpdate(IRP_CONTEXT* ctx, VCB& vcb, bool forced);
// Writes elsewhere what the packets the drive refused held (VCB::failedPackets): their blocks are
// marked used for good, file data in them moves to new blocks now, entries and folders in them
// get new places at the next commit. The control centre hears of the first failure (WriteError).
// Fails when a refused packet holds the volume's own descriptors (its data is told as lost), or
// when a packet finds no place (the drive refuses every new one, or no room is left): those
// packets stay in failedPackets for a later try. The caller holds the medium resource.
NTSTATUS KeepFailedPackets(IRP_CONTEXT* ctx, VCB& vcb);
// The refused packets still waiting are given up: the files they held blocks of are named in the
// log as lost (VCB::dataLost is set). The dismount's last step when the drive still refuses.
void TellLostPackets(VCB& vcb);
// The dismount's question when refused packets still wait: true (and they are given up) when each
// of them held nothing but a new integrity descriptor (it lies outside the partition over the
// descriptor, and its other blocks are what the medium holds) while no entry, folder, file set,
// label or file data is left unwritten. Every file is then on the medium, which keeps the
// integrity descriptor written before; *leftOpen: that descriptor says open.
bool OnlyIntegrityUnwritten(IRP_CONTEXT* ctx, VCB& vcb, bool* leftOpen);
// The path of a node on the volume, for the log.
std::string NodePath(const DIR_NODE& node);

// ---------------------------------------------------------------------------------------------
// Flushes, writes.

NTSTATUS FlushFile(IRP_CONTEXT* ctx, FCB& fcb);
// Every file's cached data, then the pending metadata. The VCB is held exclusive by the caller.
NTSTATUS FlushVolume(IRP_CONTEXT* ctx, VCB& vcb);
// True while any file of the volume has dirty data in the cache.
bool VolumeHasDirtyData(const VCB& vcb);
NTSTATUS CommonWrite(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonFlushBuffers(IRP_CONTEXT* ctx, nt::Irp* irp);
// The cache map of a cached file, made on first use; its paging transfers come back to the
// driver as paging reads and writes.
nt::CacheMap& FileCacheMap(FCB& fcb, nt::FileObject* fo);
NTSTATUS PagingRead(nt::DeviceObject* volumeDevice, nt::FileObject* fo, int64_t offset, uint32_t length, uint8_t* buffer);
// The paging write the cache manager's lazy writer sends for a cached file.
NTSTATUS PagingWrite(nt::DeviceObject* volumeDevice, nt::FileObject* fo, int64_t offset, uint32_t length,
                     const uint8_t* buffer);

// ---------------------------------------------------------------------------------------------
// The volume timer: one tick a second alternates the idle write-back with the eject scan. The
// clock is injectable: tests call VolumeTimerTick directly instead of arming the timer.

void StartVolumeTimer(VCB& vcb, std::chrono::milliseconds first = std::chrono::seconds(3));
// Whether a mount arms the timer (on by default; tests that turn the clock themselves switch it
// off and call IdleWriteBack).
void SetVolumeTimerAtMount(bool on);
void StopVolumeTimer(VCB& vcb);
// Sets again every volume timer whose arm was refused memory (cheap when none was).
void RearmVolumeTimers();
void VolumeTimerTick(VCB& vcb);
// The idle write-back of one tick (commits when the volume was quiet since the last tick, or
// after 91 busy ticks with pending metadata).
void IdleWriteBack(VCB& vcb);
// The timer's other turn: while a control centre listens for eject requests the driver holds the
// door (and lets it go when none listens any more); a press of the eject button while the driver
// holds the door becomes an EjectRequest message for the control centre.
void MediaChangeScan(VCB& vcb);
// The door held for the control centre is let go (by the caller, for an eject); the next scan
// takes it again while the medium stays.
void LetDoorGoForEject(VCB& vcb);
// The EjectRequest payload of the volume (0x1 data not yet written, 0x2 the medium may be
// finalized now), and its message posted to the listeners.
uint32_t EjectRequestPayload(const VCB& vcb);
void PostEjectRequest(const VCB& vcb);

}  // namespace orv::driver
