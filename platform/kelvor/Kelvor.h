// The CD-R device driver below the file system: one device object per drive that answers the
// file system's private device requests, the disk requests it sends (media-change count,
// partition information) and sector reads and writes, from a virtual drive of platform/vdrive.
//
// What the records hold where the file system leaves a byte to the drive is chosen once, in one
// table (KelvorChoices below and docs/decisions/packet-writing-driver.md):
//
//   medium kind        MediaTypeCode  VOLUME_CLASS  packet  byte 74 (u8 or u16)
//   cd-rom             0              1 read only   32      u16 first track number (1)
//   dvd-rom            16             1 read only   16      u16 first track number (1)
//   cd-r               1              2 VAT         32      u16 first track number (1)
//   dvd-r, dvd+r       48             2 VAT         16      u16 first track number (1)
//   cd-rw              2              3 sparing     32      u16 first track number (1)
//   dvd-rw             49             3 sparing     16      u16 first track number (1)
//   dvd+rw             33             0 bitmap      16      u8 background format state: 0 done,
//                                                            1 stopped, 2 running (the disc's)
//   dvd-ram            32             0 bitmap      16      u16 first track number (1)
//
//   link gap, medium record u16 at 24 (blocks between the last recorded block and the next
//     writable address, less one): CD 152 (the two run-out blocks of an incremental track and the
//     next track's 150-block pre-gap, as the virtual recorder lays tracks out), DVD 0.
//   may cross packets, device record byte 78: 0 (metadata never crosses a packet).
//   medium record byte 78 (last track number): the last track of the last session, an appendable
//     disc's invisible track included, as the disc information gives it.
//   medium record u32 at 95: the next writable address when the record was made; u32 at 99: 0.
//   medium record byte 70 bit 1: set on write-once media that can still be written.
//   track record byte 6: 0x80 reserved, 0x40 blank, 0x20 packet and 0x10 fixed packets (with the
//     packet's size, big-endian u32 at 20) on the track of a medium formatted for random writing;
//     a rewritable medium recorded at once (a copy, a burn) has neither and takes no random writes.
//
// A medium change is reported as a real drive's unit attention is: the first transfer after it
// fails with STATUS_VERIFY_REQUIRED and the device is marked for verify while a volume is mounted
// on it; IOCTL_DISK_CHECK_VERIFY reports the new count (and so takes note of the change).
//
// Fixed packets: writes on CD-RW and DVD-RW must cover whole aligned packets (32 and 16 blocks);
// DVD-RAM and DVD+RW take any block. Write-once media are written incrementally: a write goes to
// the next writable address of an open track (a reserved one, or the growing last track), or
// starts a new track at the invisible track's address. PrepareTrack step 3 reserves a session's
// first track so that the next track starts SetDriveParameter(2, span) blocks after it (512 by
// default; CD: the reservation is 152 blocks shorter for the run-out and the next pre-gap);
// other steps check that the track can be written. CloseTrack closes an open track (a reserved
// one is filled up); CloseSession(1, n) closes the disc, (address, n) the session only. The
// device record switches for open writing (44, 46) follow the drive's open-writing setting (on: write-once media grow as one track). Injected defective blocks fail reads and writes that touch them with a medium error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/nt/Irp.h"
#include "platform/vdrive/VDrive.h"

namespace orv::kelvor {

// Private request codes (device type 0xA011, function 0x800 + n).
inline constexpr uint32_t IOCTL_GET_DEVICE_RECORD = 0xA0112008;
inline constexpr uint32_t IOCTL_SET_DEVICE_RECORD = 0xA011200C;
inline constexpr uint32_t IOCTL_TEST_DRIVE_READY = 0xA0112010;
inline constexpr uint32_t IOCTL_GET_TRACK_INFO = 0xA011201C;
inline constexpr uint32_t IOCTL_GET_TRACK_ADDRESS = 0xA0112020;
inline constexpr uint32_t IOCTL_EXECUTE_DRIVE_COMMAND = 0xA0112028;
inline constexpr uint32_t IOCTL_SET_DRIVE_PARAMETER = 0xA0112030;
inline constexpr uint32_t IOCTL_SET_DOOR_LOCK = 0xA0112034;
inline constexpr uint32_t IOCTL_FLUSH_DRIVE_CACHE = 0xA0112038;
inline constexpr uint32_t IOCTL_BLANK_MEDIUM = 0xA011203C;
inline constexpr uint32_t IOCTL_CLOSE_SESSION = 0xA0112044;
inline constexpr uint32_t IOCTL_CLOSE_TRACK = 0xA0112048;
inline constexpr uint32_t IOCTL_PREPARE_TRACK = 0xA011204C;
inline constexpr uint32_t IOCTL_GET_DRIVE_STATUS = 0xA0112050;
inline constexpr uint32_t IOCTL_GET_OPERATION_PROGRESS = 0xA0112058;
// The disk requests of the system's storage stack that the file system sends.
inline constexpr uint32_t IOCTL_DISK_CHECK_VERIFY = 0x00074800;
inline constexpr uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x00074004;
// Eject and media removal, as applications send them on a volume handle: the file system passes
// them down when it does not answer them itself.
inline constexpr uint32_t IOCTL_CDROM_EJECT_MEDIA = 0x00024808;
inline constexpr uint32_t IOCTL_DISK_MEDIA_REMOVAL = 0x00074804;
inline constexpr uint32_t IOCTL_STORAGE_MEDIA_REMOVAL = 0x002D4804;
inline constexpr uint32_t IOCTL_STORAGE_EJECT_MEDIA = 0x002D4808;

inline constexpr size_t kDeviceRecordSize = 220;
inline constexpr size_t kMediaRecordSize = 143;
inline constexpr size_t kTrackRecordSize = 28;
inline constexpr size_t kDriveCommandSize = 256;
inline constexpr size_t kDriveStatusSize = 14;

// The choices of the table above, as values the tests and the documentation share.
struct KelvorChoices {
  uint16_t mediaTypeCode;
  uint16_t volumeClass;
  uint16_t packetLength;
  uint32_t linkGap;
};
KelvorChoices ChoicesFor(vdrive::MediumKind kind);

// A read whose minor function is IRP_MN_MDL maps the sectors instead of copying them: its user
// buffer is a SectorMapping, which the device fills with where they lie in the drive's sector
// file (a descriptor the requester closes, and the byte offset of the first sector), for a reader
// that takes them from the file itself. Checked, counted and failing as the read of the same
// sectors; STATUS_NOT_SUPPORTED when they are not stored as they are read (the requester then
// reads them).
struct SectorMapping {
  int fd = -1;
  int64_t offset = 0;
};

class KelvorDevice {
 public:
  // driveIndex: 0 = A:. The drive must stay valid while the device lives.
  KelvorDevice(std::shared_ptr<vdrive::Drive> drive, uint8_t driveIndex);
  ~KelvorDevice();
  KelvorDevice(const KelvorDevice&) = delete;
  KelvorDevice& operator=(const KelvorDevice&) = delete;

  nt::DeviceObject* Device() { return &FDevice; }
  vdrive::Drive& Drive() { return *FDrive; }
  uint8_t DriveIndex() const { return FIndex; }

  struct Counters {
    uint64_t reads = 0, readBlocks = 0, writes = 0, writeBlocks = 0, controls = 0, failures = 0;
    std::map<uint32_t, uint64_t> byCode;   // control requests by code
  };
  Counters GetCounters() const;
  // The last requests, oldest first: "READ 256+1 OK", "CONTROL A0112028 cmd 13 OK".
  std::vector<std::string> Log() const;
  void ClearLog();

  // Blocks whose reads and writes fail with a medium error (03/11/00, 03/0C/00).
  void AddDefect(uint32_t block);
  void ClearDefects();

  // The medium record as the next command 13 reports it (for tests and the probe tool).
  std::vector<uint8_t> MediaRecord();

 private:
  nt::NTSTATUS Dispatch(nt::DeviceObject* d, nt::Irp* irp);
  nt::NTSTATUS Control(nt::Irp* irp, uint32_t code, uint8_t* buf, uint32_t inLen, uint32_t outLen, uint64_t* info);
  // changes (reads): the media-change count of the medium read.
  nt::NTSTATUS Transfer(bool write, int64_t offset, uint32_t length, uint8_t* buffer, uint64_t* changes = nullptr);
  // The mapping read (see SectorMapping).
  nt::NTSTATUS Map(int64_t offset, uint32_t length, SectorMapping* out, uint64_t* changes = nullptr);
  // The sectors of a transfer of `length` bytes at `offset` (whole 2048-byte sectors), unless the
  // range is invalid or holds a defect (its sense kept, as the transfer fails).
  nt::NTSTATUS SectorsOf(bool write, int64_t offset, uint32_t length, int64_t* first, uint32_t* count);
  nt::NTSTATUS DriveCommand(uint8_t* block);
  // A recording request of the drive: its failure's sense is kept for GetDriveStatus.
  template <class F>
  nt::NTSTATUS Recording(F&& f);
  nt::NTSTATUS PrepareTrack(int track, uint32_t step);
  nt::NTSTATUS CloseTrack(int track);
  void BuildMediaRecord();
  void BuildTrackRecord(int track, uint8_t* out);
  nt::NTSTATUS FromDriveError(const std::exception& e);
  // One request of the log, kept as numbers and put in words when the log is read.
  struct LogEntry {
    uint8_t major = 0;
    bool ok = false;
    uint32_t code = 0, command = 0, count = 0, key = 0;
    bool hasCommand = false;
    bool byNumber = false;   // the request failed before it was taken apart: "MAJOR n"
    int64_t block = 0;
  };
  void Note(const LogEntry& e);
  static std::string Describe(const LogEntry& e);

  std::shared_ptr<vdrive::Drive> FDrive;
  vdrive::Capabilities FCapabilities;   // of the drive's type, which stays
  uint8_t FIndex;
  nt::DriverObject FDriver;
  nt::DeviceObject FDevice;
  mutable std::mutex FMutex;
  uint8_t FDeviceRecord[kDeviceRecordSize] = {};
  uint8_t FMediaRecord[kMediaRecordSize] = {};
  vdrive::Sense FLastSense;
  std::set<uint32_t> FDefects;
  Counters FCounters;
  std::vector<LogEntry> FLog;   // a ring of the last requests
  size_t FLogNext = 0;          // where the next entry goes once the ring is full
  bool FDoorLocked = false;
  bool FCallerPrevents = false;   // an application's media-removal prevent, passed down
  uint64_t FSeenChanges = 0;   // the drive's media-change count last reported upwards
  bool FButtonPressed = false;
  uint64_t FSeenPresses = 0;   // the drive's count of eject button presses last looked at
  uint32_t FReserveSpan = 512;   // set by SetDriveParameter(2, span)
};

}  // namespace orv::kelvor
