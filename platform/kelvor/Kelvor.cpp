#include "platform/kelvor/Kelvor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/win/Memory.h"

namespace orv::kelvor {

using namespace orv::nt;
using vdrive::MediumKind;

namespace {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutText(uint8_t* p, size_t n, const std::string& s) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}

constexpr size_t kLogLines = 1000;

// Whether the drive writes media of this kind (a reader writes none, nobody writes a pressed disc).
bool DriveWrites(const vdrive::Capabilities& c, MediumKind kind) {
  switch (kind) {
    case MediumKind::CdR: return c.writesCdR;
    case MediumKind::CdRw: return c.writesCdRw;
    case MediumKind::DvdMinusR:
    case MediumKind::DvdMinusRw: return c.writesDvdMinus;
    case MediumKind::DvdPlusR:
    case MediumKind::DvdPlusRw: return c.writesDvdPlus;
    case MediumKind::DvdRam: return c.writesDvdRam;
    default: return false;
  }
}

}  // namespace

KelvorChoices ChoicesFor(MediumKind kind) {
  switch (kind) {
    case MediumKind::CdRom: return {0, 1, 32, 152};
    case MediumKind::DvdRom: return {16, 1, 16, 0};
    case MediumKind::CdR: return {1, 2, 32, 152};
    case MediumKind::DvdMinusR:
    case MediumKind::DvdPlusR: return {48, 2, 16, 0};
    case MediumKind::CdRw: return {2, 3, 32, 152};
    case MediumKind::DvdMinusRw: return {49, 3, 16, 0};
    case MediumKind::DvdPlusRw: return {33, 0, 16, 0};
    case MediumKind::DvdRam: return {32, 0, 16, 0};
    case MediumKind::None: break;
  }
  return {0, 1, 32, 0};
}

KelvorDevice::KelvorDevice(std::shared_ptr<vdrive::Drive> drive, uint8_t driveIndex)
    : FDrive(std::move(drive)), FCapabilities(FDrive->GetCapabilities()), FIndex(driveIndex) {
  FDriver.name = "\\Driver\\kelvor";
  auto dispatch = [this](DeviceObject* d, Irp* irp) { return Dispatch(d, irp); };
  FDriver.majorFunction[IRP_MJ_READ] = dispatch;
  FDriver.majorFunction[IRP_MJ_WRITE] = dispatch;
  FDriver.majorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
  FDriver.majorFunction[IRP_MJ_FLUSH_BUFFERS] = dispatch;
  FDriver.majorFunction[IRP_MJ_PNP] = dispatch;
  FDriver.majorFunction[IRP_MJ_SHUTDOWN] = dispatch;
  FDevice.driver = &FDriver;
  FDevice.deviceType = FILE_DEVICE_CD_ROM;
  FDevice.name = "\\Device\\CdRom" + std::to_string(driveIndex);
  FDevice.stackSize = 1;
  // The request log's ring is had at once: a request whose log entry found no memory would fail.
  FLog.reserve(kLogLines);
  const vdrive::DeviceInformation info = FDrive->Info();
  FDeviceRecord[4] = driveIndex;
  FDeviceRecord[5] = 1;     // the file system may mount this drive's media
  FDeviceRecord[6] = 0;     // no automatic format
  FDeviceRecord[7] = 0;     // no write verification
  PutU16(FDeviceRecord + 10, 0);
  PutU16(FDeviceRecord + 12, 150);
  PutText(FDeviceRecord + 16, 8, info.vendor);
  PutText(FDeviceRecord + 24, 16, info.product);
  PutText(FDeviceRecord + 40, 4, info.revision);
  // Write-once media are written as one growing track, without track limits, unless the drive
  // cannot write open-ended tracks (then the file system writes tracks of the track length).
  const bool openWriting = FDrive->OpenWriting();
  FDeviceRecord[44] = openWriting ? 1 : 0;
  FDeviceRecord[46] = openWriting ? 1 : 0;
  FDeviceRecord[51] = 1;    // eject button handling on
  // Whether the file system may write its metadata across the drive's packets (off: it ends a
  // packet first when a descriptor would cross one's end).
  FDeviceRecord[78] = FDrive->PacketCrossing() ? 1 : 0;
  FSeenChanges = FDrive->MediaChangeCount();
  FSeenPresses = FDrive->EjectButtonPresses();
}

// The holds on the door taken through this device (the file system's lock, an application's
// prevent passed down) go with it: the drive stays with the process's other users, and a door
// held on would keep the disc in a drive nothing serves any more, refusing every eject, until the
// process ended.
KelvorDevice::~KelvorDevice() {
  if (FDoorLocked) FDrive->PreventRemoval(false);
  if (FCallerPrevents) FDrive->PreventRemoval(false);
}

void KelvorDevice::Note(const LogEntry& e) {
  if (FLog.size() < kLogLines) {
    FLog.push_back(e);
  } else {
    FLog[FLogNext] = e;
    FLogNext = (FLogNext + 1) % kLogLines;
  }
  if (!e.ok) ++FCounters.failures;
}

std::string KelvorDevice::Describe(const LogEntry& e) {
  char line[96];
  switch (e.byNumber ? 0xFF : e.major) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      std::snprintf(line, sizeof line, "%s %lld+%u key %04X", e.major == IRP_MJ_WRITE ? "WRITE" : "READ",
                    static_cast<long long>(e.block), e.count, e.key);
      break;
    case IRP_MJ_DEVICE_CONTROL:
      if (e.hasCommand)
        std::snprintf(line, sizeof line, "CONTROL %08X cmd %u", e.code, e.command);
      else
        std::snprintf(line, sizeof line, "CONTROL %08X", e.code);
      break;
    case IRP_MJ_FLUSH_BUFFERS:
      std::snprintf(line, sizeof line, "FLUSH");
      break;
    case IRP_MJ_SHUTDOWN:
      std::snprintf(line, sizeof line, "SHUTDOWN");
      break;
    default:
      std::snprintf(line, sizeof line, "MAJOR %u", e.major);
      break;
  }
  return std::string(line) + (e.ok ? " OK" : " FAILED");
}

KelvorDevice::Counters KelvorDevice::GetCounters() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FCounters;
}

std::vector<std::string> KelvorDevice::Log() const {
  std::lock_guard<std::mutex> g(FMutex);
  std::vector<std::string> out;
  out.reserve(FLog.size());
  for (size_t i = 0; i < FLog.size(); ++i) out.push_back(Describe(FLog[(FLogNext + i) % FLog.size()]));
  return out;
}

void KelvorDevice::ClearLog() {
  std::lock_guard<std::mutex> g(FMutex);
  FLog.clear();
  FLogNext = 0;
  FCounters = Counters{};
}

void KelvorDevice::AddDefect(uint32_t block) {
  std::lock_guard<std::mutex> g(FMutex);
  FDefects.insert(block);
}

void KelvorDevice::ClearDefects() {
  std::lock_guard<std::mutex> g(FMutex);
  FDefects.clear();
}

std::vector<uint8_t> KelvorDevice::MediaRecord() {
  std::lock_guard<std::mutex> g(FMutex);
  BuildMediaRecord();
  return {FMediaRecord, FMediaRecord + kMediaRecordSize};
}

NTSTATUS KelvorDevice::FromDriveError(const std::exception& e) {
  // Memory the process could not get says nothing of the drive or its medium: answered as not
  // ready, a caller would take the medium for gone (and a volume on it for given up).
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    nt::NoteRefusedAllocation("a request to the drive", "it fails with STATUS_INSUFFICIENT_RESOURCES");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (auto* de = dynamic_cast<const vdrive::DriveError*>(&e)) {
    FLastSense = de->sense();
    const auto& s = de->sense();
    if (s.key == 2 && s.asc == 0x3A) return STATUS_NO_MEDIA_IN_DEVICE;
    if (s.key == 2) return STATUS_DEVICE_NOT_READY;
    if (s.key == 3) return STATUS_DEVICE_DATA_ERROR;
    if (s.key == 6) return STATUS_VERIFY_REQUIRED;
    if (s.key == 7) return STATUS_MEDIA_WRITE_PROTECTED;
    return STATUS_INVALID_PARAMETER;
  }
  FLastSense = vdrive::sense::NotReadyCauseNotReportable;
  return STATUS_DEVICE_NOT_READY;
}

void KelvorDevice::BuildMediaRecord() {
  std::memset(FMediaRecord, 0, sizeof FMediaRecord);
  vdrive::Sense why;
  if (!FDrive->IsReady(&why)) return;
  const vdrive::DiscInformation di = FDrive->GetDiscInformation();
  const KelvorChoices c = ChoicesFor(di.kind);
  const std::vector<vdrive::TrackInformation> tracks = FDrive->Tracks();
  const bool writeOnce = c.volumeClass == 2;
  const bool rom = c.volumeClass == 1;
  const bool growing = writeOnce && !tracks.empty() && tracks.back().state == vdrive::TrackState::Open;
  uint32_t lastBlock = di.capacity > 0 ? static_cast<uint32_t>(di.capacity - 1) : 0;
  uint32_t recordedEnd = 0;
  for (const auto& t : tracks) recordedEnd = std::max<uint32_t>(recordedEnd, static_cast<uint32_t>(t.start + t.length));
  if (rom && recordedEnd > 0) lastBlock = recordedEnd - 1;
  // A formatted medium is addressable up to the end of its one track.
  const bool formatted = !writeOnce && !rom && !tracks.empty() && di.state == vdrive::DiscState::Complete;
  if (formatted) lastBlock = recordedEnd ? recordedEnd - 1 : 0;
  PutU32(FMediaRecord + 2, lastBlock);
  PutU32(FMediaRecord + 6, recordedEnd);
  PutU32(FMediaRecord + 10, recordedEnd);
  PutU16(FMediaRecord + 14, 2048);
  PutU16(FMediaRecord + 16, c.volumeClass);
  // Media written in fixed packets keep spare packets for blocks that wear out.
  FMediaRecord[18] = (di.kind == MediumKind::CdRw || di.kind == MediumKind::DvdMinusRw) ? 1 : 0;
  if (di.finalized) FMediaRecord[18] |= 0x8;   // a DVD-RW closed by a finalize
  PutU16(FMediaRecord + 22, c.packetLength);
  // The track being written: its next writable address follows its last block, or the link
  // blocks after it when a flush ended its last packet.
  PutU16(FMediaRecord + 24, static_cast<uint16_t>(growing ? tracks.back().pendingLink : c.linkGap));
  PutU16(FMediaRecord + 68, c.mediaTypeCode);
  if (writeOnce && di.state != vdrive::DiscState::Complete) FMediaRecord[70] = 0x2;
  if (di.kind == MediumKind::DvdPlusRw) {
    // Background format: 0 none (done), 2 running, 1 stopped before the end, as the disc
    // tells it (it runs from the physical format until the drive is told to stop it or the
    // disc leaves).
    FMediaRecord[74] = di.backgroundFormat;
  } else {
    PutU16(FMediaRecord + 74, static_cast<uint16_t>(di.firstTrack ? di.firstTrack : 1));
  }
  // The track being written incrementally is the last one; otherwise an appendable disc's last
  // track is the invisible one after its tracks.
  const int lastTrack = di.state == vdrive::DiscState::Appendable && !tracks.empty() && !growing
                            ? tracks.back().number + 1
                            : (tracks.empty() ? 1 : tracks.back().number);
  int firstOfLast = 1;
  if (!tracks.empty()) {
    const int lastSession = tracks.back().session;
    for (const auto& t : tracks)
      if (t.session == lastSession) {
        firstOfLast = t.number;
        break;
      }
    if (di.state == vdrive::DiscState::Appendable && di.lastSessionState == vdrive::SessionState::Empty)
      firstOfLast = lastTrack;
  }
  PutU16(FMediaRecord + 76, static_cast<uint16_t>(firstOfLast));
  PutU16(FMediaRecord + 78, static_cast<uint16_t>(lastTrack));
  const int32_t nwa = growing ? tracks.back().nextWritable : di.nextWritableAddress;
  PutU16(FMediaRecord + 82, static_cast<uint16_t>(nwa > 0 ? std::min<int32_t>(nwa, 0xFFFF) : 0));
  uint8_t discState = static_cast<uint8_t>(di.state);
  uint8_t sessionState = 0;
  if (di.state == vdrive::DiscState::Complete) sessionState = 3;
  else if (di.state == vdrive::DiscState::Appendable)
    sessionState = di.lastSessionState == vdrive::SessionState::Empty ? 0 : 1;
  FMediaRecord[84] = static_cast<uint8_t>(discState | (sessionState << 2));
  if (!tracks.empty()) PutU32(FMediaRecord + 87, static_cast<uint32_t>(tracks.back().start));
  PutU32(FMediaRecord + 91, nwa > 0 ? static_cast<uint32_t>(nwa) : 0);
  PutU32(FMediaRecord + 95, nwa > 0 ? static_cast<uint32_t>(nwa) : 0);
  PutU32(FMediaRecord + 99, 0);
}

void KelvorDevice::BuildTrackRecord(int track, uint8_t* out) {
  std::memset(out, 0, kTrackRecordSize);
  const vdrive::TrackInformation t = FDrive->GetTrackInformation(track);
  out[0] = 0;
  out[1] = 26;
  out[2] = static_cast<uint8_t>(t.number);
  out[3] = static_cast<uint8_t>(t.session);
  out[5] = static_cast<uint8_t>(t.control & 0x0F);
  const bool invisible = t.state == vdrive::TrackState::Invisible;
  uint8_t b6 = 0;
  if (invisible) b6 |= 0x40;
  // A reserved track is reported reserved, not blank: the file system looks for its volume
  // from a session's reserved first track while that track is still unwritten.
  if (t.state == vdrive::TrackState::Reserved) b6 |= 0x80;
  // A track written in fixed packets (a medium formatted for random writing) says so, with the
  // packet's size: only such a track takes writes at any address. A track recorded at once has
  // neither bit, and its medium takes no random writes until it is formatted.
  if (t.fixedPacketSize > 0) b6 |= 0x20 | 0x10;
  out[6] = b6;
  out[7] = t.nextWritable >= 0 ? 1 : 0;
  PutBe32(out + 8, static_cast<uint32_t>(t.start));
  PutBe32(out + 12, t.nextWritable >= 0 ? static_cast<uint32_t>(t.nextWritable) : 0);
  PutBe32(out + 16, static_cast<uint32_t>(std::max(0, t.freeSectors)));
  PutBe32(out + 20, static_cast<uint32_t>(std::max(0, t.fixedPacketSize)));
  PutBe32(out + 24, static_cast<uint32_t>(std::max(0, t.length)));
}

NTSTATUS KelvorDevice::DriveCommand(uint8_t* b) {
  const uint32_t cmd = GetU32(b);
  switch (cmd) {
    case 1:
    case 3:
    case 10:
    case 11:
      return STATUS_SUCCESS;   // write parameters and notes the drive takes without a reply
    case 2:
      PutU32(b + 8, 1385 * 16);
      PutU32(b + 12, 1385 * 16);
      PutU32(b + 16, 1385 * 8);
      PutU32(b + 20, 1385 * 8);
      return STATUS_SUCCESS;
    case 4: {
      // A medium the drive cannot write (a pressed disc, or any disc in a drive that only reads
      // its kind) is write protected, as the drive's own protection state.
      const auto kind = FDrive->IsReady() ? FDrive->GetDiscInformation().kind : MediumKind::None;
      b[4] = b[5] = (kind != MediumKind::None && !DriveWrites(FCapabilities, kind)) ? 1 : 0;
      b[6] = b[7] = 0;
      return STATUS_SUCCESS;
    }
    case 5:
      // Formats an overwritable medium for random writing: one track over its whole capacity
      // (a DVD+RW drive returns at once and goes on formatting in the background). Format type
      // 17 (byte 4) restarts a DVD+RW's stopped background format instead, keeping its data.
      try {
        if (b[4] == 17) FDrive->RestartBackgroundFormat();
        else FDrive->FormatOverwritable();
      } catch (const std::exception& e) {
        return FromDriveError(e);
      }
      return STATUS_SUCCESS;
    case 8: {
      // A press since the last query: the drive's own, or one another program passed on while
      // the door was locked.
      const uint64_t presses = FDrive->EjectButtonPresses();
      if (presses != FSeenPresses) FButtonPressed = true;
      FSeenPresses = presses;
      b[4] = FDoorLocked ? 1 : 0;
      b[5] = FButtonPressed ? 1 : 0;
      FButtonPressed = false;
      return STATUS_SUCCESS;
    }
    case 13: {
      vdrive::Sense why;
      if (!FDrive->IsReady(&why)) {
        FLastSense = why;
        return why.asc == 0x3A ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
      }
      BuildMediaRecord();
      const uintptr_t p = reinterpret_cast<uintptr_t>(FMediaRecord);
      std::memcpy(b + 4, &p, sizeof p);
      return STATUS_SUCCESS;
    }
    case 14: {
      // Blocks recorded in the track being written (none when no track is open).
      uint32_t recorded = 0;
      if (FDrive->IsReady()) {
        const auto tracks = FDrive->Tracks();
        if (!tracks.empty() && tracks.back().state == vdrive::TrackState::Open)
          recorded = static_cast<uint32_t>(tracks.back().nextWritable - tracks.back().start);
      }
      PutU32(b + 4, recorded);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS KelvorDevice::Control(Irp*, uint32_t code, uint8_t* buf, uint32_t inLen, uint32_t outLen, uint64_t* info) {
  *info = 0;
  auto need = [&](uint32_t in, uint32_t out) { return inLen >= in && outLen >= out && (in + out == 0 || buf); };
  if (code == IOCTL_BLANK_MEDIUM) {
    // Erases a rewritable medium (quick: the TOC only); the drive answers as its erase does.
    if (!need(4, 0)) return STATUS_BUFFER_TOO_SMALL;
    try {
      FDrive->Erase(GetU32(buf) != 0);
    } catch (const std::exception& e) {
      return FromDriveError(e);
    }
    FLastSense = vdrive::sense::NoSense;
    return STATUS_SUCCESS;
  }
  switch (code) {
    case IOCTL_GET_DEVICE_RECORD:
      if (!need(0, kDeviceRecordSize)) return STATUS_BUFFER_TOO_SMALL;
      nt::RefuseWhereSwitchedOn("the drive's device record");
      std::memcpy(buf, FDeviceRecord, kDeviceRecordSize);
      *info = kDeviceRecordSize;
      return STATUS_SUCCESS;
    case IOCTL_SET_DEVICE_RECORD:
      if (!need(kDeviceRecordSize, 0)) return STATUS_BUFFER_TOO_SMALL;
      buf[4] = FIndex;   // the drive's index is the drive's own
      std::memcpy(FDeviceRecord, buf, kDeviceRecordSize);
      return STATUS_SUCCESS;
    case IOCTL_TEST_DRIVE_READY: {
      vdrive::Sense why;
      if (FDrive->IsReady(&why)) {
        FLastSense = vdrive::sense::NoSense;
        return STATUS_SUCCESS;
      }
      FLastSense = why;
      return why.asc == 0x3A ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
    }
    case IOCTL_GET_TRACK_INFO:
      if (!need(kTrackRecordSize, kTrackRecordSize)) return STATUS_BUFFER_TOO_SMALL;
      BuildTrackRecord(buf[2], buf);
      *info = kTrackRecordSize;
      return STATUS_SUCCESS;
    case IOCTL_GET_TRACK_ADDRESS: {
      if (!need(8, 8)) return STATUS_BUFFER_TOO_SMALL;
      const int track = static_cast<int>(GetU32(buf));
      const vdrive::TrackInformation t = FDrive->GetTrackInformation(track);
      // A finished track's next writable address is where the disc goes on.
      int32_t nwa = t.nextWritable >= 0 ? t.nextWritable : FDrive->NextWritableAddress();
      if (nwa < 0) return STATUS_INVALID_PARAMETER;
      PutU32(buf + 4, static_cast<uint32_t>(nwa));
      *info = 8;
      return STATUS_SUCCESS;
    }
    case IOCTL_EXECUTE_DRIVE_COMMAND: {
      if (!need(kDriveCommandSize, kDriveCommandSize)) return STATUS_BUFFER_TOO_SMALL;
      NTSTATUS s = DriveCommand(buf);
      if (NT_SUCCESS(s)) *info = kDriveCommandSize;
      return s;
    }
    case IOCTL_SET_DOOR_LOCK: {
      if (!need(4, 0)) return STATUS_BUFFER_TOO_SMALL;
      const uint32_t mode = GetU32(buf);
      if (mode == 1 || mode == 3) {
        if (!FDoorLocked) FDrive->PreventRemoval(true);
        FDoorLocked = true;
        // Mode 3 locks it for the file system's eject handling: a press is its user's question.
        FDrive->NoteDoorAsksUser(mode == 3);
      } else if (mode == 0) {
        if (FDoorLocked) FDrive->PreventRemoval(false);
        FDoorLocked = false;
      }
      return STATUS_SUCCESS;
    }
    case IOCTL_CDROM_EJECT_MEDIA:
    case IOCTL_STORAGE_EJECT_MEDIA:
      try {
        FDrive->Eject();
      } catch (const vdrive::DriveError& e) {
        // 05/53/02: removal is prevented (the door is held): the drive is busy, not the request wrong.
        if (e.sense().key == 5 && e.sense().asc == 0x53) {
          FLastSense = e.sense();
          return STATUS_DEVICE_BUSY;
        }
        return FromDriveError(e);
      } catch (const std::exception& e) {
        return FromDriveError(e);
      }
      FLastSense = vdrive::sense::NoSense;
      return STATUS_SUCCESS;
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_MEDIA_REMOVAL: {
      if (!need(1, 0)) return STATUS_BUFFER_TOO_SMALL;
      const bool prevent = buf[0] != 0;
      if (prevent != FCallerPrevents) FDrive->PreventRemoval(prevent);
      FCallerPrevents = prevent;
      return STATUS_SUCCESS;
    }
    case IOCTL_FLUSH_DRIVE_CACHE: {
      // What the drive took reaches the medium before the flush answers. Write-once media are
      // written incrementally in variable packets: there the flush also ends the packet being
      // written, and the next writable address moves past the link blocks. A reader, or a drive
      // without a disc, has nothing to write; a drive that is not ready fails the flush.
      vdrive::Sense why;
      if (FDrive->Info().type != vdrive::DriveType::Recorder || (!FDrive->IsReady(&why) && why.asc == 0x3A))
        return STATUS_SUCCESS;
      return Recording([&] {
        FDrive->SynchronizeCache();
        return STATUS_SUCCESS;
      });
    }
    case IOCTL_SET_DRIVE_PARAMETER:
      // Parameter 2: the span from the start of a session's reserved first track to the start of
      // the track after it (the track is reserved that much shorter than the span by the link
      // between them).
      if (inLen >= 8 && buf && GetU32(buf) == 2) {
        const uint32_t span = GetU32(buf + 4);
        if (span < 300 || span > 65536) return STATUS_INVALID_PARAMETER;
        FReserveSpan = span;
      }
      return STATUS_SUCCESS;
    case IOCTL_GET_DRIVE_STATUS:
      if (!need(0, kDriveStatusSize)) return STATUS_BUFFER_TOO_SMALL;
      {
        uint8_t sense[18];
        FLastSense.EncodeFixed(sense, sizeof sense);
        std::memcpy(buf, sense, kDriveStatusSize);
      }
      *info = kDriveStatusSize;
      return STATUS_SUCCESS;
    case IOCTL_GET_OPERATION_PROGRESS:
      if (!need(0, 4)) return STATUS_BUFFER_TOO_SMALL;
      std::memset(buf, 0, 4);
      *info = 4;
      return STATUS_SUCCESS;
    case IOCTL_DISK_CHECK_VERIFY: {
      nt::RefuseWhereSwitchedOn("the drive's media-change check");
      vdrive::Sense why;
      if (!FDrive->IsReady(&why)) {
        FLastSense = why;
        return why.asc == 0x3A ? STATUS_NO_MEDIA_IN_DEVICE : STATUS_DEVICE_NOT_READY;
      }
      FSeenChanges = FDrive->MediaChangeCount();
      if (outLen >= 4 && buf) {
        PutU32(buf, static_cast<uint32_t>(FSeenChanges));
        *info = 4;
      }
      return STATUS_SUCCESS;
    }
    case IOCTL_DISK_GET_PARTITION_INFO:
      if (outLen >= 32 && buf) {
        std::memset(buf, 0, 32);
        *info = 32;
      }
      return STATUS_SUCCESS;
    case IOCTL_PREPARE_TRACK:
      if (!need(20, 0)) return STATUS_BUFFER_TOO_SMALL;
      return Recording([&] { return PrepareTrack(static_cast<int>(GetU32(buf)), GetU32(buf + 4)); });
    case IOCTL_CLOSE_TRACK:
      if (!need(4, 0)) return STATUS_BUFFER_TOO_SMALL;
      return Recording([&] { return CloseTrack(static_cast<int>(GetU32(buf))); });
    case IOCTL_CLOSE_SESSION:
      if (!need(8, 0)) return STATUS_BUFFER_TOO_SMALL;
      // (0, 0) on a DVD+RW stops a running background format (what is formatted stays usable).
      if (GetU32(buf) == 0 && GetU32(buf + 4) == 0 && FDrive->IsReady() &&
          FDrive->GetDiscInformation().kind == MediumKind::DvdPlusRw) {
        return Recording([&] {
          FDrive->StopBackgroundFormat();
          return STATUS_SUCCESS;
        });
      }
      return Recording([&] {
        const MediumKind kind = FDrive->GetDiscInformation().kind;
        if (kind == MediumKind::DvdMinusRw) {
          // A DVD-RW formatted for random writing: the session is closed for other readers.
          FDrive->FinalizeOverwritable();
          return STATUS_SUCCESS;
        }
        if (ChoicesFor(kind).volumeClass != 2) return STATUS_INVALID_DEVICE_REQUEST;
        // (1, n) closes the disc; (address, n) closes the session and leaves the disc appendable.
        FDrive->CloseOpenSession(GetU32(buf) == 1);
        return STATUS_SUCCESS;
      });
    case IOCTL_BLANK_MEDIUM:
      return STATUS_INVALID_DEVICE_REQUEST;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

template <class F>
NTSTATUS KelvorDevice::Recording(F&& f) {
  try {
    const NTSTATUS s = f();
    if (NT_SUCCESS(s)) FLastSense = vdrive::sense::NoSense;
    return s;
  } catch (const std::exception& e) {
    return FromDriveError(e);
  }
}

// Track preparation on write-once media. Step 3 reserves the session's first track (the
// invisible one) with the reservation span; every other step only checks that the track can be
// written: an open track or the invisible one.
NTSTATUS KelvorDevice::PrepareTrack(int track, uint32_t step) {
  const vdrive::DiscInformation di = FDrive->GetDiscInformation();
  if (ChoicesFor(di.kind).volumeClass != 2) return STATUS_INVALID_DEVICE_REQUEST;
  const vdrive::TrackInformation t = FDrive->GetTrackInformation(track);
  if (step == 3 && t.state == vdrive::TrackState::Invisible) {
    const uint32_t link = ChoicesFor(di.kind).linkGap;
    const int got = FDrive->ReserveTrack(static_cast<int32_t>(FReserveSpan - link));
    return got == track ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  if (t.state == vdrive::TrackState::Open || t.state == vdrive::TrackState::Reserved ||
      t.state == vdrive::TrackState::Invisible)
    return STATUS_SUCCESS;
  FLastSense = vdrive::sense::InvalidAddressForWrite;
  return STATUS_INVALID_PARAMETER;
}

// Closing a track that is already complete, or the blank invisible track, changes nothing.
NTSTATUS KelvorDevice::CloseTrack(int track) {
  const vdrive::TrackInformation t = FDrive->GetTrackInformation(track);
  if (t.state == vdrive::TrackState::Open || t.state == vdrive::TrackState::Reserved) FDrive->CloseTrack(track);
  return STATUS_SUCCESS;
}

NTSTATUS KelvorDevice::SectorsOf(bool write, int64_t offset, uint32_t length, int64_t* first, uint32_t* count) {
  if (offset < 0 || offset % 2048 != 0 || length % 2048 != 0) return STATUS_INVALID_PARAMETER;
  *first = offset / 2048;
  *count = length / 2048;
  if (*first > INT32_MAX - static_cast<int64_t>(*count)) return STATUS_INVALID_PARAMETER;
  if (auto d = FDefects.lower_bound(static_cast<uint32_t>(*first)); d != FDefects.end() && *d < *first + *count) {
    FLastSense = write ? vdrive::sense::WriteError : vdrive::sense::UnrecoveredReadError;
    FLastSense.infoValid = true;
    FLastSense.info = static_cast<int32_t>(*d);
    return STATUS_DEVICE_DATA_ERROR;
  }
  return STATUS_SUCCESS;
}

NTSTATUS KelvorDevice::Map(int64_t offset, uint32_t length, SectorMapping* out, uint64_t* changes) {
  if (!out) return STATUS_INVALID_PARAMETER;
  int64_t first = 0;
  uint32_t count = 0;
  if (const NTSTATUS s = SectorsOf(false, offset, length, &first, &count); !NT_SUCCESS(s)) return s;
  try {
    int fd = -1;
    int64_t at = 0;
    const bool mapped = FDrive->MapSectors(static_cast<int32_t>(first), count, &fd, &at, changes);
    FLastSense = vdrive::sense::NoSense;
    if (!mapped) return STATUS_NOT_SUPPORTED;
    out->fd = fd;
    out->offset = at;
    return STATUS_SUCCESS;
  } catch (const std::exception& e) {
    return FromDriveError(e);
  }
}

NTSTATUS KelvorDevice::Transfer(bool write, int64_t offset, uint32_t length, uint8_t* buffer, uint64_t* changes) {
  int64_t first = 0;
  uint32_t count = 0;
  if (const NTSTATUS s = SectorsOf(write, offset, length, &first, &count); !NT_SUCCESS(s)) return s;
  try {
    if (!write) {
      if (count)
        FDrive->ReadSectors(static_cast<int32_t>(first), count, vdrive::SectorFormat::Mode1, buffer, length, changes);
      else if (changes)
        *changes = FDrive->MediaChangeCount();
      FLastSense = vdrive::sense::NoSense;
      return STATUS_SUCCESS;
    }
    const auto di = FDrive->GetDiscInformation();
    const KelvorChoices c = ChoicesFor(di.kind);
    if (c.volumeClass == 1 || !DriveWrites(FCapabilities, di.kind)) {
      FLastSense = vdrive::sense::IncompatibleMedium;
      return STATUS_MEDIA_WRITE_PROTECTED;
    }
    if (c.volumeClass == 2) {
      // Write-once: packets at a track's next writable address only; the drive refuses others.
      if (count) FDrive->WritePackets(static_cast<int32_t>(first), buffer, count);
      FLastSense = vdrive::sense::NoSense;
      return STATUS_SUCCESS;
    }
    const bool fixedPackets = di.kind == MediumKind::CdRw || di.kind == MediumKind::DvdMinusRw;
    if (fixedPackets && (first % c.packetLength != 0 || count % c.packetLength != 0)) {
      FLastSense = vdrive::sense::InvalidFieldInCdb;
      return STATUS_INVALID_PARAMETER;
    }
    if (count) FDrive->WriteRandom(static_cast<int32_t>(first), buffer, count);
    FLastSense = vdrive::sense::NoSense;
    return STATUS_SUCCESS;
  } catch (const std::exception& e) {
    return FromDriveError(e);
  }
}

NTSTATUS KelvorDevice::Dispatch(DeviceObject*, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  NTSTATUS s = STATUS_SUCCESS;
  uint64_t info = 0;
  {
    std::lock_guard<std::mutex> g(FMutex);
    LogEntry entry;
    entry.major = sl.majorFunction;
    bool declined = false;
    try {
      switch (sl.majorFunction) {
        case IRP_MJ_READ:
        case IRP_MJ_WRITE: {
          const bool write = sl.majorFunction == IRP_MJ_WRITE;
          // Unit attention: the medium changed since the last look.
          auto changed = [&](uint64_t changes) {
            if (changes == FSeenChanges) return false;
            FSeenChanges = changes;
            if (FDevice.vpb && (FDevice.vpb->flags & VPB_MOUNTED)) FDevice.flags |= DO_VERIFY_VOLUME;
            return true;
          };
          const bool verifyFirst = (FDevice.flags & DO_VERIFY_VOLUME) && !(sl.flags & SL_OVERRIDE_VERIFY_VOLUME);
          SectorMapping* mapping =
              !write && sl.minorFunction == IRP_MN_MDL ? reinterpret_cast<SectorMapping*>(irp->userBuffer) : nullptr;
          const auto read = [&](uint64_t* changes) {
            return mapping ? Map(sl.readWrite.byteOffset, sl.readWrite.length, mapping, changes)
                           : Transfer(false, sl.readWrite.byteOffset, sl.readWrite.length, irp->userBuffer, changes);
          };
          if (!write && !verifyFirst) {
            // A read looks at the drive once: the read says which medium it read, and data of
            // a medium that changed meanwhile is not handed on.
            uint64_t changes = FSeenChanges;
            s = read(&changes);
            if (!NT_SUCCESS(s)) changes = FDrive->MediaChangeCount();
            if (changed(changes)) {
              if (NT_SUCCESS(s) && mapping) ::close(std::exchange(mapping->fd, -1));
              s = STATUS_VERIFY_REQUIRED;
            }
          } else if (changed(FDrive->MediaChangeCount()) || verifyFirst) {
            s = STATUS_VERIFY_REQUIRED;
          } else {
            s = write ? Transfer(write, sl.readWrite.byteOffset, sl.readWrite.length, irp->userBuffer) : read(nullptr);
          }
          if (NT_SUCCESS(s)) info = sl.readWrite.length;
          // A mapping the drive cannot give is no request of the medium: the sectors are read next.
          if (mapping && s == STATUS_NOT_SUPPORTED) {
            declined = true;
            break;
          }
          (write ? FCounters.writes : FCounters.reads) += 1;
          (write ? FCounters.writeBlocks : FCounters.readBlocks) += sl.readWrite.length / 2048;
          entry.block = sl.readWrite.byteOffset / 2048;
          entry.count = sl.readWrite.length / 2048;
          entry.key = sl.readWrite.key;
          break;
        }
        case IRP_MJ_DEVICE_CONTROL: {
          ++FCounters.controls;
          ++FCounters.byCode[sl.control.code];
          s = Control(irp, sl.control.code, irp->systemBuffer, sl.control.inputLength, sl.control.outputLength, &info);
          entry.code = sl.control.code;
          if (sl.control.code == IOCTL_EXECUTE_DRIVE_COMMAND && irp->systemBuffer) {
            entry.hasCommand = true;
            entry.command = GetU32(irp->systemBuffer);
          }
          break;
        }
        case IRP_MJ_FLUSH_BUFFERS:
        case IRP_MJ_PNP:   // the drive may be removed: nothing of its own to do
          break;
        case IRP_MJ_SHUTDOWN:
          // The system goes down: the drive records what it holds and takes note of it.
          FDrive->TakeShutdownRequest();
          break;
        default:
          s = STATUS_INVALID_DEVICE_REQUEST;
          break;
      }
    } catch (const std::exception& e) {
      s = FromDriveError(e);
      entry = LogEntry{};
      entry.major = sl.majorFunction;
      entry.byNumber = true;
    }
    entry.ok = NT_SUCCESS(s);
    if (!declined) Note(entry);
  }
  irp->ioStatus.status = s;
  irp->ioStatus.information = NT_SUCCESS(s) ? info : 0;
  IoCompleteRequest(irp);
  return s;
}

}  // namespace orv::kelvor
