#include "driver/core/Device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "driver/core/Driver.h"
#include "driver/core/Notify.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/win/Memory.h"

namespace orv::driver {

using namespace orv::nt;
using namespace orv::kelvor;

namespace {

// Every lower request completes within this bound (a drive that does not answer is a failure,
// never a hang).
constexpr auto kLowerBound = std::chrono::seconds(60);

NTSTATUS CallAndWait(DeviceObject* target, Irp& irp) {
  IoCallDriver(target, &irp);
  if (!irp.WaitForCompletion(kLowerBound)) return STATUS_IO_TIMEOUT;
  return irp.ioStatus.status;
}

NTSTATUS Transfer(IRP_CONTEXT*, DeviceObject* target, bool write, uint64_t block, uint32_t count,
                  uint32_t blockSize, uint32_t key, uint8_t* buffer, uint8_t minor = 0) {
  if (!target) return STATUS_NO_SUCH_DEVICE;
  const uint64_t bytes = static_cast<uint64_t>(count) * blockSize;
  if (bytes > UINT32_MAX) return STATUS_INVALID_PARAMETER;
  Irp irp(target->stackSize + 1);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = write ? IRP_MJ_WRITE : IRP_MJ_READ;
  sl.minorFunction = minor;
  sl.flags = write ? SL_WRITE_THROUGH : SL_OVERRIDE_VERIFY_VOLUME;
  sl.readWrite.byteOffset = static_cast<int64_t>(block * blockSize);
  sl.readWrite.length = static_cast<uint32_t>(bytes);
  sl.readWrite.key = key;
  irp.userBuffer = buffer;
  irp.flags = IRP_NOCACHE;
  return CallAndWait(target, irp);
}

}  // namespace

NTSTATUS SendLowerRequest(IRP_CONTEXT*, uint32_t code, DeviceObject* target, const void* in, uint32_t inLength,
                          void* out, uint32_t outLength, bool overrideVerify, uint64_t* info) {
  if (!target) return STATUS_NO_SUCH_DEVICE;
  std::vector<uint8_t> buffer(std::max(inLength, outLength) + 8, 0);
  if (in && inLength) std::memcpy(buffer.data(), in, inLength);
  Irp irp(target->stackSize + 1);
  IoStackLocation& sl = irp.Next();
  sl.majorFunction = IRP_MJ_DEVICE_CONTROL;
  sl.flags = overrideVerify ? SL_OVERRIDE_VERIFY_VOLUME : 0;
  sl.control.code = code;
  sl.control.inputLength = inLength;
  sl.control.outputLength = outLength;
  irp.systemBuffer = buffer.data();
  irp.ioStatus.information = inLength;
  const NTSTATUS s = CallAndWait(target, irp);
  if (info) *info = irp.ioStatus.information;
  if (NT_SUCCESS(s) && out && outLength)
    std::memcpy(out, buffer.data(), std::min<uint64_t>(outLength, irp.ioStatus.information));
  return s;
}

NTSTATUS SendShutdown(IRP_CONTEXT*, DeviceObject* target) {
  if (!target) return STATUS_NO_SUCH_DEVICE;
  Irp irp(target->stackSize + 1);
  irp.Next().majorFunction = IRP_MJ_SHUTDOWN;
  irp.flags |= IRP_SYNCHRONOUS_API;
  return CallAndWait(target, irp);
}

NTSTATUS GetDeviceRecord(IRP_CONTEXT* ctx, DeviceObject* target, uint8_t record[220]) {
  std::memset(record, 0, 220);
  return SendLowerRequest(ctx, IOCTL_GET_DEVICE_RECORD, target, nullptr, 0, record, 220, false);
}

NTSTATUS SetDeviceRecord(IRP_CONTEXT* ctx, DeviceObject* target, const uint8_t record[220]) {
  return SendLowerRequest(ctx, IOCTL_SET_DEVICE_RECORD, target, record, 220, nullptr, 0, false);
}

NTSTATUS ExecuteDriveCommand(IRP_CONTEXT* ctx, DeviceObject* target, uint8_t block[256]) {
  return SendLowerRequest(ctx, IOCTL_EXECUTE_DRIVE_COMMAND, target, block, 256, block, 256, false);
}

NTSTATUS GetTrackInfo(IRP_CONTEXT* ctx, DeviceObject* target, int track, uint8_t record[28]) {
  std::memset(record, 0, 28);
  record[2] = static_cast<uint8_t>(track);
  return SendLowerRequest(ctx, IOCTL_GET_TRACK_INFO, target, record, 28, record, 28, false);
}

NTSTATUS PrepareTrack(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t track, uint32_t step) {
  const uint32_t prep[5] = {track, step, 2048, 2, 150};
  return SendLowerRequest(ctx, IOCTL_PREPARE_TRACK, target, prep, 20, nullptr, 0, false);
}

NTSTATUS GetTrackAddress(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t track, uint32_t* address) {
  *address = 0;
  uint8_t b[8] = {};
  std::memcpy(b, &track, 4);
  const NTSTATUS s = SendLowerRequest(ctx, IOCTL_GET_TRACK_ADDRESS, target, b, 8, b, 8, false);
  if (NT_SUCCESS(s)) *address = Le32(b + 4);
  return s;
}

NTSTATUS GetDriveStatus(IRP_CONTEXT* ctx, DeviceObject* target, uint8_t status[14]) {
  std::memset(status, 0, 14);
  return SendLowerRequest(ctx, IOCTL_GET_DRIVE_STATUS, target, nullptr, 0, status, 14, false);
}

NTSTATUS SetDoorLock(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t mode) {
  return SendLowerRequest(ctx, IOCTL_SET_DOOR_LOCK, target, &mode, 4, nullptr, 0, false);
}

NTSTATUS CheckVerify(IRP_CONTEXT* ctx, DeviceObject* target, bool overrideVerify, uint32_t* count) {
  uint8_t b[4] = {};
  uint64_t info = 0;
  const NTSTATUS s = SendLowerRequest(ctx, IOCTL_DISK_CHECK_VERIFY, target, nullptr, 0, b, 4, overrideVerify, &info);
  *count = (NT_SUCCESS(s) && info >= 4) ? Le32(b) : 0;
  return s;
}

NTSTATUS ReadSectors(IRP_CONTEXT* ctx, DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                     uint32_t key, uint8_t* buffer) {
  return Transfer(ctx, target, false, block, count, blockSize, key, buffer);
}

NTSTATUS WriteSectors(IRP_CONTEXT* ctx, DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                      uint32_t key, const uint8_t* buffer) {
  return Transfer(ctx, target, true, block, count, blockSize, key, const_cast<uint8_t*>(buffer));
}

NTSTATUS WaitUntilReady(IRP_CONTEXT* ctx, VCB& vcb, const std::atomic<bool>* cancel, int maxPasses) {
  for (int pass = 0; pass < maxPasses; ++pass) {
    SendLowerRequest(ctx, IOCTL_TEST_DRIVE_READY, vcb.targetDevice, nullptr, 0, nullptr, 0, false);
    uint8_t st[14];
    GetDriveStatus(ctx, vcb.targetDevice, st);
    const bool busy = st[12] == 4 && st[13] >= 4 && st[13] <= 8;
    if (!busy) return STATUS_SUCCESS;
    for (int tick = 0; tick < 10; ++tick) {
      if (cancel && cancel->load()) return STATUS_CANCELLED;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return STATUS_IO_TIMEOUT;
}

void StopBackgroundFormat(IRP_CONTEXT* ctx, VCB& vcb) {
  const uint16_t type = vcb.media.record.MediaType();
  if (type != 3 && type != 33) return;
  uint8_t cmd[256] = {};
  cmd[0] = 13;
  if (!NT_SUCCESS(ExecuteDriveCommand(ctx, vcb.targetDevice, cmd))) return;
  uintptr_t p = 0;
  std::memcpy(&p, cmd + 4, sizeof p);
  if (!p) return;
  vcb.media.record.raw[74] = reinterpret_cast<const uint8_t*>(p)[74];
  if (vcb.media.record.raw[74] != 2) return;
  const uint32_t args[2] = {0, 0};
  const NTSTATUS s = SendLowerRequest(ctx, IOCTL_CLOSE_SESSION, vcb.targetDevice, args, 8, nullptr, 0, false);
  if (!NT_SUCCESS(s)) {
    Driver::Global().Log("the background format could not be stopped: " + StatusText(s));
    return;
  }
  WaitUntilReady(ctx, vcb, nullptr, 30);
}

void RestartBackgroundFormat(IRP_CONTEXT* ctx, VCB& vcb) {
  if (vcb.media.record.MediaType() != 33 || vcb.media.record.raw[74] != 1) return;
  if (vcb.partitions.empty() || vcb.partitions.front().accessType <= 1) return;
  uint8_t cmd[256] = {};
  cmd[0] = 5;
  cmd[4] = 17;   // restart the background format; size, parameter and flag 0
  const NTSTATUS s = ExecuteDriveCommand(ctx, vcb.targetDevice, cmd);
  if (!NT_SUCCESS(s)) {
    Driver::Global().Log("the stopped background format could not be restarted: " + StatusText(s));
    return;
  }
  vcb.media.record.raw[74] = 2;
  Driver::Global().Log("the background format of the DVD+RW, stopped before its end, is restarted");
}

void SetDriveIcon(IRP_CONTEXT* ctx, DeviceObject* target, uint16_t state) {
  uint8_t rec[220];
  if (!NT_SUCCESS(GetDeviceRecord(ctx, target, rec))) return;
  if (Le16(rec + 48) == state) return;
  rec[48] = static_cast<uint8_t>(state);
  rec[49] = static_cast<uint8_t>(state >> 8);
  SetDeviceRecord(ctx, target, rec);
  PostMessage(rec[4], MSG_DRIVE_ICON, state);
}

// ---------------------------------------------------------------------------------------------
// Packet cache

PacketCache::PacketCache(VCB& vcb, uint32_t blocksPerPacket, uint32_t blockSize)
    : FVcb(vcb), FCreatePacket(blocksPerPacket), FCreateBlock(blockSize),
      FScratch(static_cast<size_t>(blocksPerPacket) * blockSize), FSlot(FScratch.size()), FPresent(blocksPerPacket) {}

uint32_t PacketCache::Clamp(const MEDIA_INFO& mi, uint32_t packet) const {
  const uint32_t len = mi.record.PacketLength();
  const uint32_t last = mi.record.LastBlock();
  if (packet > last) return 0;
  if (static_cast<uint64_t>(packet) + len > static_cast<uint64_t>(last) + 1) return last - packet + 1;
  return len;
}

uint32_t PacketCache::Translate(uint32_t packet) const { return SparingLookup(FVcb, packet); }

NTSTATUS PacketCache::Complete(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t n) {
  const uint32_t bs = mi.blockSize;
  bool all = true;
  for (uint32_t i = 0; i < mi.record.PacketLength(); ++i) all = all && FPresent[i] == 255;
  if (all) return STATUS_SUCCESS;
  if (FScratchPacket != FSlotPacket) {
    ++FMediumReads;
    const NTSTATUS s = ReadSectors(ctx, mi.target, Translate(FSlotPacket), n, bs, FKey, FScratch.data());
    if (!NT_SUCCESS(s)) return s;
    FScratchPacket = FSlotPacket;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* slot = FSlot.data() + static_cast<size_t>(i) * bs;
    uint8_t* scratch = FScratch.data() + static_cast<size_t>(i) * bs;
    if (FPresent[i] == 255) {
      std::memcpy(scratch, slot, bs);
    } else {
      std::memcpy(slot, scratch, bs);
      FPresent[i] = 255;
    }
  }
  return STATUS_SUCCESS;
}

namespace {
// A write the medium refused (rather than a drive without a medium or not ready): its packet is
// defective, and what it held can be written elsewhere.
bool MediumRefusedWrite(NTSTATUS s) { return s == STATUS_DEVICE_DATA_ERROR; }
}  // namespace

NTSTATUS WriteSparingTables(IRP_CONTEXT* ctx, VCB& vcb, const MEDIA_INFO& mi) {
  const uint32_t bs = mi.blockSize;
  const uint32_t len = std::max<uint32_t>(1, mi.record.PacketLength());
  ++vcb.sparingSequence;
  NTSTATUS result = STATUS_SUCCESS;
  size_t written = 0;
  for (const uint32_t at : vcb.sparingLocations) {
    const std::vector<uint8_t> table = BuildSparingTable(vcb, at);
    const uint32_t blocks = static_cast<uint32_t>(table.size() / bs);
    // Media written in fixed packets take whole packets: the table's packets are read, the
    // table put in, and written back.
    const uint32_t first = at - at % len;
    const uint32_t count = (at + blocks - first + len - 1) / len * len;
    std::vector<uint8_t> packets(static_cast<size_t>(count) * bs);
    NTSTATUS s = ReadSectors(ctx, mi.target, first, count, bs, 0x4000, packets.data());
    if (NT_SUCCESS(s)) {
      std::memcpy(packets.data() + static_cast<size_t>(at - first) * bs, table.data(), table.size());
      s = WriteSectors(ctx, mi.target, first, count, bs, 0x4000, packets.data());
    }
    if (NT_SUCCESS(s)) ++written;
    else if (NT_SUCCESS(result)) result = s;
  }
  // One table written is enough for readers (they take the first that reads).
  if (written == 0) return NT_SUCCESS(result) ? UDF_SPARING : result;
  vcb.media.volumeFlags &= ~VolumeFlag::kSparingChanged;
  return STATUS_SUCCESS;
}

NTSTATUS PacketCache::WritePacketsOnce(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t packet, uint32_t n,
                                       const uint8_t* data) {
  const uint32_t bs = mi.blockSize;
  NTSTATUS s = WriteSectors(ctx, mi.target, Translate(packet), n, bs, FKey, data);
  if (NT_SUCCESS(s)) return s;
  SendLowerRequest(ctx, IOCTL_FLUSH_DRIVE_CACHE, mi.target, nullptr, 0, nullptr, 0, false);
  s = WriteSectors(ctx, mi.target, Translate(packet), n, bs, FKey, data);
  if (NT_SUCCESS(s) || !MediumRefusedWrite(s)) return s;
  const uint32_t len = std::max<uint32_t>(1, mi.record.PacketLength());
  NTSTATUS result = STATUS_SUCCESS;
  for (uint32_t at = 0; at < n; at += len) {
    const uint32_t m = std::min(len, n - at);
    const uint8_t* d = data + static_cast<size_t>(at) * bs;
    // A run of several packets failed somewhere: each packet is tried on its own.
    NTSTATUS t = n > len ? WriteSectors(ctx, mi.target, Translate(packet + at), m, bs, FKey, d) : s;
    // On a sparable volume the packet goes to a spare packet (another one when a spare fails).
    // The data is written to the spare first: the tables on the medium name a spare only once it
    // holds the data, so a spare that fails too never hides the packet's last written content.
    const auto unspared = FVcb.sparingMap;
    const uint32_t unsparedSequence = FVcb.sparingSequence;
    bool spared = false;
    for (int spare = 0; !NT_SUCCESS(t) && MediumRefusedWrite(t) && FVcb.sparingLoaded && spare < 4; ++spare) {
      NTSTATUS r = ReserveSpare(FVcb, packet + at);
      if (!NT_SUCCESS(r)) {
        if (r == UDF_NO_SPARE && !FVcb.spareAreaTold) {
          FVcb.spareAreaTold = true;
          PostMessage(FVcb.deviceRecord.size() > 4 ? FVcb.deviceRecord[4] : 0, MSG_SPARE_AREA_ERROR);
          Driver::Global().Log("no spare packet is left on the medium");
        }
        break;
      }
      t = WriteSectors(ctx, mi.target, Translate(packet + at), m, bs, FKey, d);
      if (!NT_SUCCESS(t)) continue;   // the next try takes another spare
      r = WriteSparingTables(ctx, FVcb, mi);
      if (!NT_SUCCESS(r)) {
        t = STATUS_DEVICE_DATA_ERROR;   // the medium keeps the old tables: the packet is refused
        break;
      }
      spared = true;
      // Nothing was lost: the spare holds the data and the tables lead to it. Only the log says
      // so; the control centre's damaged-sectors box is for data the disc did not take.
      Driver::Global().Log("the packet at sector " + std::to_string(packet + at) + " was moved to the spare packet at " +
                           std::to_string(Translate(packet + at)));
    }
    if (!spared && FVcb.sparingMap != unspared) {
      // No spare took it: the volume maps the packet as the medium's tables do.
      FVcb.sparingMap = unspared;
      FVcb.sparingSequence = unsparedSequence;
    }
    if (NT_SUCCESS(t)) continue;
    if (!MediumRefusedWrite(t)) {
      if (NT_SUCCESS(result)) result = t;
      continue;
    }
    // Refused for good: the data is kept for the volume to write elsewhere, so that a defective
    // packet never holds the cache (and every later commit) hostage. A packet refused before
    // and still waiting already took every block written since (Write copies them there); the
    // rest of this attempt came from the medium, which never got the packet: it is not kept twice.
    bool waiting = false;
    FVcb.ForEachWaitingPacket([&](const VCB::FailedPacket& w) { waiting = waiting || (w.sector == packet + at && w.count == m); });
    if (waiting) {
      if (NT_SUCCESS(result)) result = t;
      continue;
    }
    VCB::FailedPacket f;
    f.sector = packet + at;
    f.count = m;
    f.data.assign(d, d + static_cast<size_t>(m) * bs);
    FVcb.failedPackets.push_back(std::move(f));
    if (NT_SUCCESS(result)) result = t;
  }
  return result;
}

NTSTATUS PacketCache::WriteBack(IRP_CONTEXT* ctx, const MEDIA_INFO& mi) {
  const uint32_t n = Clamp(mi, FSlotPacket);
  NTSTATUS s = Complete(ctx, mi, n);
  if (!NT_SUCCESS(s)) return s;
  s = WritePacketsOnce(ctx, mi, FSlotPacket, n, FSlot.data());
  if (!NT_SUCCESS(s) && MediumRefusedWrite(s)) {
    // Handed to the volume with its data: the slot is free for the next packet.
    std::fill(FPresent.begin(), FPresent.end(), 0);
    FSlotPacket = 0xFFFFFFFF;
  }
  return s;
}

NTSTATUS PacketCache::Read(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint64_t offset, uint64_t count, uint8_t* out) {
  const uint32_t bs = mi.blockSize;
  const uint32_t len = mi.record.PacketLength();
  if (len == 0 || len > FCreatePacket || bs == 0 || bs > FCreateBlock) return STATUS_INVALID_PARAMETER;
  ResourceGuard g(FResource, true);
  uint64_t first = offset / bs;
  uint64_t packet = first - first % len;
  while (count > 0) {
    if (packet > 0xFFFFFFFFu) return STATUS_INVALID_PARAMETER;
    const uint32_t p = static_cast<uint32_t>(packet);
    const uint32_t n = Clamp(mi, p);
    if (n == 0) return STATUS_END_OF_FILE;
    const uint8_t* source;
    if (FSlotPacket == p) {
      const NTSTATUS s = Complete(ctx, mi, n);
      if (!NT_SUCCESS(s)) return s;
      source = FSlot.data();
    } else {
      if (FScratchPacket != p) {
        ++FMediumReads;
        const NTSTATUS s = ReadSectors(ctx, mi.target, Translate(p), n, bs, FKey, FScratch.data());
        if (!NT_SUCCESS(s)) return s;
        FScratchPacket = p;
      }
      source = FScratch.data();
    }
    const uint64_t pos = offset % bs + (first - packet) * bs;
    const uint64_t avail = static_cast<uint64_t>(n) * bs - pos;
    const uint64_t piece = std::min(count, avail);
    std::memcpy(out, source + pos, piece);
    // Blocks of a packet the drive refused hold what the medium never got: their newest data
    // waits with the volume (Write keeps it current there) until it is written elsewhere.
    const uint64_t begin = static_cast<uint64_t>(p) * bs + pos;
    FVcb.ForEachWaitingPacket([&](const VCB::FailedPacket& f) {
      const uint64_t from = std::max<uint64_t>(begin, uint64_t(f.sector) * bs);
      const uint64_t to = std::min<uint64_t>(begin + piece, (uint64_t(f.sector) + f.count) * bs);
      if (from < to) std::memcpy(out + (from - begin), f.data.data() + (from - uint64_t(f.sector) * bs), to - from);
    });
    out += piece;
    offset += piece;
    count -= piece;
    packet += n;
    first = offset / bs;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PacketCache::Write(IRP_CONTEXT* ctx, const MEDIA_INFO& mi, uint32_t block, uint32_t count, const uint8_t* in) {
  const uint32_t bs = mi.blockSize;
  const uint32_t len = mi.record.PacketLength();
  if (len == 0 || len > FCreatePacket || bs == 0 || bs > FCreateBlock) return STATUS_INVALID_PARAMETER;
  // Blocks past the medium's last one have nowhere to go (the drive refuses them, and a packet
  // there is cut to what the medium holds): the write is refused whole before the cache takes any
  // of it, as a read there is.
  if (count && static_cast<uint64_t>(block) + count - 1 > mi.record.LastBlock()) return STATUS_END_OF_FILE;
  ResourceGuard g(FResource, true);
  FScratchPacket = 0xFFFFFFFF;
  // Blocks of a packet the drive refused whose data still waits to be written elsewhere: the
  // waiting copy takes the newer data too, so that moving it never brings older data back.
  FVcb.ForEachWaitingPacket([&](VCB::FailedPacket& f) {
    const uint64_t from = std::max<uint64_t>(block, f.sector), to = std::min<uint64_t>(uint64_t(block) + count, uint64_t(f.sector) + f.count);
    if (from < to)
      std::memcpy(f.data.data() + (from - f.sector) * bs, in + (from - block) * bs, static_cast<size_t>(to - from) * bs);
  });
  NTSTATUS failed = STATUS_SUCCESS;
  uint32_t packet = block - block % len;
  while (count > 0) {
    // Whole packets go to the medium at once, as many in one request as lie side by side there
    // (none of them spared elsewhere); a slot holding one of them is superseded.
    if (block == packet && count >= len) {
      uint32_t n = 0;
      while (n + len <= count && n < 512 && Clamp(mi, packet + n) == len && Translate(packet + n) == Translate(packet) + n)
        n += len;
      if (n > 0) {
        if (FSlotPacket != 0xFFFFFFFF && FSlotPacket >= packet && FSlotPacket < packet + n) {
          std::fill(FPresent.begin(), FPresent.end(), 0);
          FSlotPacket = 0xFFFFFFFF;
        }
        const NTSTATUS s = WritePacketsOnce(ctx, mi, packet, n, in);
        if (!NT_SUCCESS(s)) {
          if (!MediumRefusedWrite(s)) return s;
          if (NT_SUCCESS(failed)) failed = s;   // handed to the volume; the rest goes on
        }
        in += static_cast<size_t>(n) * bs;
        block += n;
        count -= n;
        packet += n;
        continue;
      }
    }
    if (FSlotPacket != 0xFFFFFFFF && FSlotPacket != packet) {
      const NTSTATUS s = WriteBack(ctx, mi);
      if (!NT_SUCCESS(s)) {
        if (!MediumRefusedWrite(s)) return s;
        if (NT_SUCCESS(failed)) failed = s;
      }
      std::fill(FPresent.begin(), FPresent.end(), 0);
    }
    FSlotPacket = packet;
    const uint32_t at = block - packet;
    const uint32_t n = std::min(count, len - at);
    std::memcpy(FSlot.data() + static_cast<size_t>(at) * bs, in, static_cast<size_t>(n) * bs);
    for (uint32_t i = 0; i < n; ++i) FPresent[at + i] = 255;
    in += static_cast<size_t>(n) * bs;
    block += n;
    count -= n;
    packet += len;
  }
  return failed;
}

RealTimeTransfer::RealTimeTransfer(IRP_CONTEXT* ctx, VCB& vcb, bool realTime, bool writing)
    : FCtx(ctx), FVcb(vcb), FActive(realTime && vcb.packetCache), FWriting(writing) {
  if (!FActive) return;
  FBegin = FVcb.packetCache->Flush(FCtx, FVcb.media);
  FVcb.packetCache->SetKey(kRealTimeKey);
}

NTSTATUS RealTimeTransfer::End() {
  if (!FActive || FEnded) return STATUS_SUCCESS;
  FEnded = true;
  const NTSTATUS s = FWriting ? FVcb.packetCache->Flush(FCtx, FVcb.media) : STATUS_SUCCESS;
  FVcb.packetCache->SetKey(kDriverKey);
  return s;
}

RealTimeTransfer::~RealTimeTransfer() {
  if (!FActive || FEnded) return;
  // Ended by a failure or an exception: the key goes back whatever happened; what a failed
  // write left in the cache goes out with the normal key later, as any other data.
  FVcb.packetCache->SetKey(kDriverKey);
}

NTSTATUS PacketCache::Flush(IRP_CONTEXT* ctx, const MEDIA_INFO& mi) {
  ResourceGuard g(FResource, true);
  if (FSlotPacket == 0xFFFFFFFF) return STATUS_SUCCESS;
  const NTSTATUS s = WriteBack(ctx, mi);
  if (!NT_SUCCESS(s)) return s;
  std::fill(FPresent.begin(), FPresent.end(), 0);
  FSlotPacket = 0xFFFFFFFF;
  return STATUS_SUCCESS;
}

void PacketCache::Invalidate() {
  ResourceGuard g(FResource, true);
  std::fill(FPresent.begin(), FPresent.end(), 0);
  FSlotPacket = 0xFFFFFFFF;
}

// ---------------------------------------------------------------------------------------------
// Medium

NTSTATUS ReadBlocksChunked(IRP_CONTEXT* ctx, DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                           uint8_t* buffer) {
  while (count > 0) {
    const uint32_t n = std::min<uint32_t>(count, 16);
    NTSTATUS s = ReadSectors(ctx, target, block, n, blockSize, 0x4000, buffer);
    if (!NT_SUCCESS(s)) s = ReadSectors(ctx, target, block, n, blockSize, 0x4000, buffer);
    if (!NT_SUCCESS(s)) return s;
    block += n;
    count -= n;
    buffer += static_cast<size_t>(n) * blockSize;
  }
  return STATUS_SUCCESS;
}

void ClosePieces(std::vector<MappedPiece>& pieces) {
  for (const MappedPiece& p : pieces)
    if (p.fd >= 0) ::close(p.fd);
  pieces.clear();
}

NTSTATUS MapBlocks(IRP_CONTEXT* ctx, DeviceObject* target, uint64_t block, uint32_t count, uint32_t blockSize,
                   kelvor::SectorMapping* out) {
  auto* buffer = reinterpret_cast<uint8_t*>(out);
  NTSTATUS s = Transfer(ctx, target, false, block, count, blockSize, 0x4000, buffer, IRP_MN_MDL);
  if (!NT_SUCCESS(s) && s != STATUS_NOT_SUPPORTED)
    s = Transfer(ctx, target, false, block, count, blockSize, 0x4000, buffer, IRP_MN_MDL);
  return s;
}

NTSTATUS ReadVolumeBlocks(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block, uint32_t count, uint8_t* buffer) {
  const uint16_t cls = vcb.media.record.VolumeClass();
  if ((cls == 0 || cls == 3) && vcb.packetCache)
    return vcb.packetCache->Read(ctx, vcb.media, static_cast<uint64_t>(block) * vcb.media.blockSize,
                                 static_cast<uint64_t>(count) * vcb.media.blockSize, buffer);
  return ReadBlocksChunked(ctx, vcb.media.target, block, count, vcb.media.blockSize, buffer);
}

namespace {

bool HasIsoVolume(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t start) {
  std::vector<uint8_t> b(2048);
  if (!NT_SUCCESS(ReadSectors(ctx, mi.target, start + 16, 1, 2048, 0x4000, b.data()))) return false;
  return b[0] == 1 && std::memcmp(b.data() + 1, "CD001", 5) == 0;
}

bool HasFatVolume(IRP_CONTEXT* ctx, MEDIA_INFO& mi) {
  std::vector<uint8_t> b(2048);
  uint32_t found = 0;
  bool any = false;
  for (uint32_t blk : {0u, 1u, 63u}) {
    if (!NT_SUCCESS(ReadSectors(ctx, mi.target, blk, 1, 2048, 0x4000, b.data()))) continue;
    if (b[510] == 0x55 && b[511] == 0xAA &&
        (std::memcmp(b.data() + 54, "FAT", 3) == 0 || std::memcmp(b.data() + 82, "FAT", 3) == 0)) {
      found = blk;
      any = true;
      break;
    }
  }
  uint8_t cmd[256] = {};
  cmd[0] = 11;
  std::memcpy(cmd + 4, &found, 4);
  ExecuteDriveCommand(ctx, mi.target, cmd);
  return any;
}

uint32_t Be32(const uint8_t* p) { return discrec::GetBE32(p); }

const uint8_t* TrackRec(const MEDIA_INFO& mi, int number) {
  const int i = number - mi.firstTrackNumber;
  if (i < 0 || i >= static_cast<int>(mi.trackTable.size())) return nullptr;
  return mi.trackTable[static_cast<size_t>(i)].data();
}

void BuildTrackTable(IRP_CONTEXT* ctx, MEDIA_INFO& mi, int first, int last) {
  mi.trackTable.clear();
  mi.firstTrackNumber = static_cast<uint16_t>(first);
  if (first < 1 || last < first || last - first > 99) return;
  for (int t = first; t <= last; ++t) {
    std::array<uint8_t, 28> r{};
    if (!NT_SUCCESS(GetTrackInfo(ctx, mi.target, t, r.data()))) {
      r.fill(0);
      r[1] = 32;
      r[2] = static_cast<uint8_t>(t);
      r[3] = 1;
      r[5] = 4;
      r[6] = 2;
    }
    RefuseWhereSwitchedOn("the medium's track table");
    mi.trackTable.push_back(r);
  }
}

void SelectDataTrack(IRP_CONTEXT* ctx, MEDIA_INFO& mi, int first, int last, int third) {
  int highest = -1;
  const uint8_t* candidate = nullptr;
  for (int t = first; t <= last; ++t) {
    const uint8_t* r = TrackRec(mi, t);
    // A blank track holds no volume: the empty session a closed disc opens for the next one
    // (its invisible track) must not hide the volume of the session before it.
    if (!r || (r[6] & 0x40)) continue;
    if (r[3] > highest || (highest < 0 && r[3] == 0)) {
      highest = r[3];
      const bool data = r[5] & 4, blank = r[6] & 0x40;
      candidate = (data && !blank) ? r : nullptr;
    }
  }
  if (third >= 2 && last - third == 1) {
    const uint8_t* a = TrackRec(mi, last - 1);
    const uint8_t* b = TrackRec(mi, last);
    if (a && b && Be32(b + 8) - Be32(a + 8) == 512 && (b[5] & 4) && !(b[6] & 0x40) && FindAnchor(ctx, mi, Be32(a + 8))) {
      mi.sessionStart = Be32(a + 8);
      mi.mediumFlags |= 0x8 | 0x80;
      return;
    }
  }
  if (candidate) {
    const uint32_t start = Be32(candidate + 8);
    if ((candidate[6] & 0xC0) != 0xC0 && HasIsoVolume(ctx, mi, start)) mi.mediumFlags |= 0x10;
    if (FindAnchor(ctx, mi, start)) {
      mi.mediumFlags |= 0x8;
      mi.sessionStart = start;
      const uint8_t* r3 = TrackRec(mi, third);
      if (r3 && (r3[6] & 0xC0) == 0xC0) mi.mediumFlags |= 0x80;
    }
  }
}

}  // namespace

void ReserveTrack(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t track) {
  uint32_t prep[5] = {track, 0, 2048, 2, 150};
  for (int i = 0; i < 4; ++i)
    if (NT_SUCCESS(SendLowerRequest(ctx, IOCTL_PREPARE_TRACK, mi.target, prep, 20, nullptr, 0, false))) break;
  uint32_t address = 0;
  for (int i = 0; i < 3; ++i)
    if (NT_SUCCESS(GetTrackAddress(ctx, mi.target, track, &address))) break;
  mi.record.SetU32(91, address);
}

namespace {

void AnalyseWriteOnceDisc(IRP_CONTEXT* ctx, MEDIA_INFO& mi) {
  const uint8_t state = mi.record.raw[84];
  const int first = mi.record.U16(74);
  switch (state & 3) {
    case 0:
      mi.mediumFlags |= 0x40;
      mi.currentTrack = 0;
      break;
    case 1: {
      const int sessionState = (state >> 2) & 3;
      if (sessionState == 0) {
        mi.mediumFlags |= 0x40 | 0x100;
        mi.currentTrack = static_cast<uint16_t>(mi.record.U16(76) - 1);
        uint8_t cmd[256] = {};
        cmd[0] = 14;
        ExecuteDriveCommand(ctx, mi.target, cmd);
        mi.record.SetU32(91, mi.record.U16(82) + Le32(cmd + 4) + 1);
      } else if (sessionState == 1) {
        int last = mi.record.U16(78);
        const uint8_t* r = TrackRec(mi, last);
        if (r && (r[6] & 0x40) && !(r[6] & 0x80) && last > first) {
          --last;
          mi.record.SetU16(78, static_cast<uint16_t>(last));
        }
        const uint8_t* lr = TrackRec(mi, last);
        // The volume grows in a data track that still takes writes (its next writable address
        // is valid). A finished one, as a track-at-once burn or a track closed earlier leaves
        // it, takes nothing more: the disc goes on in the track after it, and a track number
        // kept from before would name the finished track's end as where to write next.
        const bool writable = lr && (lr[5] & 4) && (lr[7] & 1);
        mi.currentTrack = static_cast<uint16_t>(last + (writable ? 0 : 1));
        ReserveTrack(ctx, mi, mi.currentTrack);
      }
      SelectDataTrack(ctx, mi, first, mi.record.U16(78), mi.record.U16(76));
      if (!(mi.mediumFlags & 0x8)) mi.mediumFlags &= ~0x100u;
      // A volume in a closed session: the disc is not blank (nothing is formatted over it).
      else if (sessionState == 0) mi.mediumFlags &= ~0x40u;
      break;
    }
    case 2:
      mi.currentTrack = mi.record.U16(78);
      SelectDataTrack(ctx, mi, first, mi.record.U16(78), mi.record.U16(76));
      break;
    default:
      break;
  }
}

}  // namespace

// The medium's protection state as the drive tells it (drive command 4).
bool DriveSaysWriteProtected(IRP_CONTEXT* ctx, DeviceObject* target) {
  uint8_t prot[256] = {};
  prot[0] = 4;
  return NT_SUCCESS(ExecuteDriveCommand(ctx, target, prot)) && (prot[4] || prot[6]);
}

namespace {

// Whether a rewritable medium holding data was formatted for random writing: its (one) track is
// written in fixed packets, as the track's packet and fixed-packet bits say. A medium recorded at
// once (a disc copy, a burn) has a track without them, and the drive refuses writes at single
// blocks on it. A drive that gives no track record is taken at its medium's word, as before.
bool WrittenInFixedPackets(IRP_CONTEXT* ctx, DeviceObject* target) {
  uint8_t r[28];
  if (!NT_SUCCESS(GetTrackInfo(ctx, target, 1, r))) return true;
  return (r[6] & 0x30) == 0x30;
}

}  // namespace

uint32_t NewVolumeIdentifier() {
  static std::atomic<uint32_t> last{0};
  const uint32_t mixed = static_cast<uint32_t>(CurrentSystemTime()) ^ 0x4F525600u;
  uint32_t previous = last.load();
  uint32_t id;
  do id = mixed == previous ? previous + 1 : mixed;
  while (!last.compare_exchange_weak(previous, id));
  return id;
}

uint32_t ProbeMedium(IRP_CONTEXT* ctx, MEDIA_INFO& mi, DeviceObject* target) {
  const uint32_t kept95 = mi.record.U32(95), kept99 = mi.record.U32(99);
  mi.target = target;
  mi.mediumFlags = 3;
  uint8_t cmd[256] = {};
  cmd[0] = 13;
  if (!NT_SUCCESS(ExecuteDriveCommand(ctx, target, cmd))) return 3;
  uintptr_t p = 0;
  std::memcpy(&p, cmd + 4, sizeof p);
  if (!p) return 3;
  std::memcpy(mi.record.raw, reinterpret_cast<const uint8_t*>(p), sizeof mi.record.raw);
  mi.volumeSerial = NewVolumeIdentifier();
  mi.blockSize = mi.record.U16(14) ? mi.record.U16(14) : 2048;
  const uint16_t cls = mi.record.VolumeClass();
  switch (cls) {
    case 0:
    case 3: {
      mi.mediumFlags = 2;
      mi.currentTrack = 1;
      if (DriveSaysWriteProtected(ctx, target)) mi.volumeFlags |= VolumeFlag::kWriteProtected;
      else if (mi.record.U32(6) != 0 && !WrittenInFixedPackets(ctx, target))
        mi.volumeFlags |= VolumeFlag::kWriteProtected | VolumeFlag::kNotFormattedForRandomWrites;
      if (mi.record.U32(6) != 0) {
        if (HasIsoVolume(ctx, mi, 0)) mi.mediumFlags |= 0x10;
        if (FindAnchor(ctx, mi, 0)) mi.mediumFlags |= 0x8;
        if (cls == 0 && !(mi.mediumFlags & 0x18) && HasFatVolume(ctx, mi)) mi.mediumFlags |= 0x20;
      }
      if (mi.record.U32(6) == 0) mi.mediumFlags |= 0x40;
      break;
    }
    case 1:
      mi.mediumFlags = 2;
      BuildTrackTable(ctx, mi, mi.record.U16(74), mi.record.U16(76));
      SelectDataTrack(ctx, mi, mi.record.U16(74), mi.record.U16(76), mi.record.U16(78));
      break;
    case 2:
      mi.mediumFlags = (mi.record.raw[84] & 3) == 0 ? 0 : 2;
      BuildTrackTable(ctx, mi, mi.record.U16(74), mi.record.U16(78));
      mi.record.SetU32(95, kept95 ? kept95 : mi.record.U32(95));
      mi.record.SetU32(99, kept99);
      // A write-once disc in a drive that cannot write it (a reader) is write protected, as a
      // rewritable one is: served for reading, never offered a change the drive would refuse.
      if (DriveSaysWriteProtected(ctx, target)) mi.volumeFlags |= VolumeFlag::kWriteProtected;
      AnalyseWriteOnceDisc(ctx, mi);
      if (mi.record.LastBlock() > mi.record.NextWritable() + 8200)
        mi.freeBlocks = mi.record.LastBlock() - mi.record.NextWritable() - 8200;
      break;
    default:
      break;
  }
  return mi.mediumFlags & 0xFFFF;
}

NTSTATUS LockDoor(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t mode) {
  if (mi.doorLock & 1) return STATUS_INVALID_PARAMETER;
  const NTSTATUS s = SetDoorLock(ctx, mi.target, mode);
  if (NT_SUCCESS(s)) mi.doorLock |= 1;
  return s;
}

void ReleaseDoor(IRP_CONTEXT* ctx, MEDIA_INFO& mi) {
  if (!(mi.doorLock & 1)) return;
  SetDoorLock(ctx, mi.target, 2);
  for (int i = 0; i < 3; ++i)
    if (NT_SUCCESS(SetDoorLock(ctx, mi.target, 0))) break;
  mi.doorLock &= ~1u;
}

}  // namespace orv::driver
