// The driver's road to the drive: requests to the device below (its private control codes and
// sector transfers), the packet cache, and the medium probe with its track table and chunked
// block transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "driver/records/Records.h"
#include "platform/kelvor/Kelvor.h"

namespace orv::driver {

// Sends a buffered device-control request down and waits (bounded) for it. `info` receives what
// the target reports in the status block's information field.
NTSTATUS SendLowerRequest(IRP_CONTEXT* ctx, uint32_t code, nt::DeviceObject* target, const void* in, uint32_t inLength,
                          void* out, uint32_t outLength, bool overrideVerify, uint64_t* info = nullptr);

// The system's shutdown request for the drive below (IRP_MJ_SHUTDOWN), waited for (bounded):
// the drive records what it still holds before power goes.
NTSTATUS SendShutdown(IRP_CONTEXT* ctx, nt::DeviceObject* target);

NTSTATUS GetDeviceRecord(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint8_t record[220]);
NTSTATUS SetDeviceRecord(IRP_CONTEXT* ctx, nt::DeviceObject* target, const uint8_t record[220]);
NTSTATUS ExecuteDriveCommand(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint8_t block[256]);
NTSTATUS GetTrackInfo(IRP_CONTEXT* ctx, nt::DeviceObject* target, int track, uint8_t record[28]);
NTSTATUS GetTrackAddress(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint32_t track, uint32_t* address);
// PrepareTrack(track, step, 2048, 2, 150).
NTSTATUS PrepareTrack(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint32_t track, uint32_t step);
NTSTATUS GetDriveStatus(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint8_t status[14]);
NTSTATUS SetDoorLock(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint32_t mode);
// The media-change count (IOCTL_DISK_CHECK_VERIFY); *count 0 when fewer than 4 bytes came back.
NTSTATUS CheckVerify(IRP_CONTEXT* ctx, nt::DeviceObject* target, bool overrideVerify, uint32_t* count);

// One request for count × blockSize bytes at block × blockSize. Raises on a request that cannot
// be built; returns the transfer's status otherwise.
NTSTATUS ReadSectors(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                     uint32_t key, uint8_t* buffer);
NTSTATUS WriteSectors(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                      uint32_t key, const uint8_t* buffer);

// Waits while the drive reports a long operation in progress (not ready: format, rebuild,
// recalculation, operation or long write). Bounded: gives up after maxPasses passes of one
// second, or at once when *cancel becomes true; returns STATUS_IO_TIMEOUT or STATUS_CANCELLED then.
NTSTATUS WaitUntilReady(IRP_CONTEXT* ctx, VCB& vcb, const std::atomic<bool>* cancel = nullptr, int maxPasses = 120);

// A real-time file's transfer through the packet cache: what the cache holds goes out first, and
// the pieces of the file move with the real-time request key (0x4001) that the drive below reads
// as a flag; a write reaches the medium before the key returns to 0x4000. Held for one piece.
inline constexpr uint32_t kDriverKey = 0x4000, kRealTimeKey = 0x4001;
class RealTimeTransfer {
 public:
  RealTimeTransfer(IRP_CONTEXT* ctx, VCB& vcb, bool realTime, bool writing);
  ~RealTimeTransfer();
  // The status of the flushes (before, and for a write the one that ends the piece).
  NTSTATUS Begin() const { return FBegin; }
  NTSTATUS End();

 private:
  IRP_CONTEXT* FCtx;
  VCB& FVcb;
  bool FActive, FWriting, FEnded = false;
  NTSTATUS FBegin = 0;
};

// Stops a background format of a DVD+RW (or MRW) medium before the medium leaves or the system
// goes down: the medium record is asked afresh and, while a format runs (byte 74 = 2), the
// drive is told to stop it (CloseSession 0, 0) and waited for. Nothing on other media.
void StopBackgroundFormat(IRP_CONTEXT* ctx, VCB& vcb);
// At mount: a DVD+RW whose background format was stopped before its end (byte 74 = 1: an
// eject, a shutdown, power gone) under a writable partition has the drive restart it (drive
// command 5, format type 17); the data on the disc stays. Nothing on other media.
void RestartBackgroundFormat(IRP_CONTEXT* ctx, VCB& vcb);

// Switches the drive icon state in the device record; a change is told to the listeners.
void SetDriveIcon(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint16_t state);

// The packet cache: one packet slot and one scratch packet, whole-packet transfers with
// read-modify-write, sparing translation of each packet's first block. A packet the medium
// refuses twice is handed with its data to the volume (VCB::failedPackets) and the transfer goes
// on; the call then answers the drive's failure, and KeepFailedPackets writes the data elsewhere.
// Other failures (no medium, not ready) leave the slot holding its packet for a later retry.
class PacketCache {
 public:
  PacketCache(VCB& vcb, uint32_t blocksPerPacket, uint32_t blockSize);
  void SetKey(uint32_t key) { FKey = key; }
  uint32_t Key() const { return FKey; }
  NTSTATUS Read(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint64_t byteOffset, uint64_t byteCount, uint8_t* buffer);
  NTSTATUS Write(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t firstBlock, uint32_t blockCount, const uint8_t* buffer);
  NTSTATUS Flush(IRP_CONTEXT* ctx, const MEDIA_INFO& mi);
  void Invalidate();
  uint64_t MediumReads() const { return FMediumReads; }

 private:
  uint32_t Clamp(const MEDIA_INFO& mi, uint32_t packet) const;
  uint32_t Translate(uint32_t packet) const;
  NTSTATUS Complete(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t n);
  NTSTATUS WriteBack(IRP_CONTEXT* ctx, const MEDIA_INFO& mi);
  // Writes n blocks of `packet` with one retry after a drive cache flush; a packet the medium
  // refuses both times goes to the volume's failed packets with its data.
  NTSTATUS WritePacketsOnce(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t packet, uint32_t n, const uint8_t* data);

  VCB& FVcb;
  nt::Resource FResource{nt::LockRank::PacketCache, "packet cache"};
  uint32_t FCreatePacket, FCreateBlock;
  std::vector<uint8_t> FScratch;
  uint32_t FScratchPacket = 0xFFFFFFFF;
  std::vector<uint8_t> FSlot;
  std::vector<uint8_t> FPresent;
  uint32_t FSlotPacket = 0xFFFFFFFF;
  uint32_t FKey = 0;
  uint64_t FMediumReads = 0;
};

// Writes the volume's sparing tables now, with the next sequence number (whole packets: each
// table's packets are read and written back); clears VolumeFlag::kSparingChanged once one is written.
NTSTATUS WriteSparingTables(IRP_CONTEXT* ctx, VCB& vcb, const MEDIA_INFO& mi);

// Prepares write-once track `track` and takes its next writable address into the medium record.
void ReserveTrack(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t track);

// A new volume serial: the low 32 bits of the system time (100 ns units) XORed with a fixed
// constant, so that volumes made in different runs (and probes of media without one) differ; never
// the one this process handed out last.
uint32_t NewVolumeIdentifier();
// Medium probe: fills the MEDIA_INFO and returns the low 16 bits of the medium flags.
uint32_t ProbeMedium(IRP_CONTEXT* ctx, MEDIA_INFO& mi, nt::DeviceObject* target);
// The drive cannot write its medium: a reader, or a medium whose protection is set.
bool DriveSaysWriteProtected(IRP_CONTEXT* ctx, nt::DeviceObject* target);
// A piece of a file's bytes as a mapping read gives them: `length` bytes at `offset` of the
// descriptor `fd` (the reader's to close), or zeros where fd is -1.
struct MappedPiece {
  int fd = -1;
  int64_t offset = 0;
  uint64_t length = 0;
};
// Closes the pieces' descriptors and empties the list.
void ClosePieces(std::vector<MappedPiece>& pieces);
// Where `count` blocks from `block` lie in the drive's sector file (see kelvor::SectorMapping),
// tried twice as ReadBlocksChunked tries a read; STATUS_NOT_SUPPORTED when the device cannot tell.
NTSTATUS MapBlocks(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                   kelvor::SectorMapping* out);
// At most 16 blocks per request, each piece tried twice.
NTSTATUS ReadBlocksChunked(IRP_CONTEXT* ctx, nt::DeviceObject* target, uint64_t block, uint32_t count,
                           uint32_t blockSize, uint8_t* buffer);
// Classes 1 and 2 read directly, classes 0 and 3 through the packet cache.
NTSTATUS ReadVolumeBlocks(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block, uint32_t count, uint8_t* buffer);
NTSTATUS LockDoor(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t mode);
void ReleaseDoor(IRP_CONTEXT* ctx, MEDIA_INFO& mi);

}  // namespace orv::driver
