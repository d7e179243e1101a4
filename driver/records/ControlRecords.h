// The records of orvqm's control interface, byte for byte as the daemon and its clients exchange
// them (little-endian, no padding). One definition serves both sides.
//
// On the socket ($XDG_RUNTIME_DIR/orv/orvqm.sock, sequenced packets) every packet starts with a
// ControlPacketHead: a request carries the control code and the record; the reply echoes the
// code with the call's status (0, or STATUS_INVALID_PARAMETER for a code the daemon does not
// serve or a record of the wrong length) and the record as the daemon returns it. A packet with
// code CONTROL_SIGNAL and no record is the listener's event: a message waits to be fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::driver {

inline constexpr uint32_t CTL_REGISTER_LISTENER = 0xA0112000;
inline constexpr uint32_t CTL_UNREGISTER_LISTENER = 0xA0112004;
inline constexpr uint32_t CTL_FORMAT_VOLUME = 0xA0112008;
inline constexpr uint32_t CTL_CLOSE_MEDIUM = 0xA011200C;
inline constexpr uint32_t CTL_ERASE_MEDIUM = 0xA0112010;
inline constexpr uint32_t CTL_FORMAT_MEDIUM = 0xA0112014;
inline constexpr uint32_t CTL_QUERY_OPERATION = 0xA0112040;
inline constexpr uint32_t CTL_CANCEL_OPERATION = 0xA0112044;
inline constexpr uint32_t CTL_ACKNOWLEDGE_MESSAGE = 0xA0112048;
inline constexpr uint32_t CTL_FETCH_MESSAGE = 0xA011204C;
inline constexpr uint32_t CTL_QUERY_DEVICE_INFO = 0xA0112080;
inline constexpr uint32_t CTL_SET_DEVICE_INFO = 0xA0112084;
inline constexpr uint32_t CTL_REPAIR_VOLUME = 0xA01120C0;
inline constexpr uint32_t CTL_DEFRAGMENT_VOLUME = 0xA01120C4;
// The folder the daemon serves a drive on (MountPointRecord); asked by programs that work
// through the mount (qmcmd label and eject, the control centre).
inline constexpr uint32_t CTL_QUERY_MOUNT_POINT = 0xA0112088;
// Hands a drive to the running daemon (ServeDriveRecord): a later `orvqm --mount` has the daemon
// that owns the control socket serve its drive, so that every served drive is reached through
// the one socket (its listeners, its requests). Only the daemon's own user may send it.
inline constexpr uint32_t CTL_SERVE_DRIVE = 0xA011208C;
// Tells the daemon the virtual-drive folder the asking program works with (DriveSetRecord): one
// user's programs reach one daemon whatever their ORV_VDRIVE_DIR, and a drive letter names a drive
// of one set only. The daemon answers with its own folder, and refuses every later request of the
// connection that names a drive when the two differ.
inline constexpr uint32_t CTL_DRIVE_SET = 0xA0112090;
inline constexpr uint32_t CONTROL_SIGNAL = 0;
// The code of the answer to a packet that is no request (shorter than a head, longer than any
// record, or of the signal's own code): never the signal's, so no client takes it for one.
inline constexpr uint32_t CONTROL_NOT_A_REQUEST = 0xFFFFFFFF;

inline constexpr uint8_t REQ_DONE = 0;
inline constexpr uint8_t REQ_FAILED = 16;
inline constexpr uint8_t REQ_UNKNOWN = 19;      // listener, drive or mounted volume
inline constexpr uint8_t REQ_SUBTYPE = 20;
inline constexpr uint8_t REQ_NO_MESSAGE = 22;

// Message types.
enum MessageType : uint16_t {
  MediumBlank = 0, RepairOffer = 1, RepairProgress = 2, DefragFileProgress = 3, DefragStart = 4,
  DefragEnd = 5, ReadDirProgress = 6, ReadDirStart = 7, ReadDirEnd = 8, FinalizeStart = 9,
  FinalizeProgress = 10, FinalizeEnd = 11, DefragProgress = 12, SpareAreaError = 13, EjectRequest = 14,
  WriteError = 15, DriveIcon = 16, MediumArrived = 17, BatteryLow = 18,
  // The daemon could not write a volume back when its drive's mount ended: what was written to it
  // since its last commit is lost. Payload: at 8 the daemon's account of it, 8-bit text,
  // zero-filled.
  DataLost = 19,
  // The listener stopped fetching and its queue was full: messages posted since were dropped.
  // Payload: at 0 the u32 count of them. Always the last of the queue while it is full.
  MessagesDropped = 20,
};

#pragma pack(push, 1)

struct ControlPacketHead {
  uint32_t code = 0;
  uint32_t status = 0;
};

struct DriverRequestHeader {
  uint32_t listenerHandle = 0;
  uint8_t driveIndex = 0;   // 0 = A:
  uint8_t reserved[3] = {};
  uint8_t replyCode = 0;
  uint8_t requestError = 0;
  // Zeroed by the daemon when it takes a request. An acknowledgement names its message here:
  // the message number its fetch handed out, at ackMessage (0: the oldest one waiting).
  uint8_t status[14] = {};
};

// Why the daemon itself refused a format, a session close or a finalize (REQ_FAILED): the status
// of the refusal in the first four status bytes, 0 when there is none. A finalize the drive
// refused carries the drive's sense data from the reply code on instead (the reply code then is
// the sense data's first byte, not the request's).
inline void SetRefusalStatus(DriverRequestHeader& h, uint32_t status) {
  for (int i = 0; i < 4; ++i) h.status[i] = static_cast<uint8_t>(status >> (8 * i));
}
inline uint32_t RefusalStatus(const DriverRequestHeader& h) {
  return h.status[0] | h.status[1] << 8 | h.status[2] << 16 | static_cast<uint32_t>(h.status[3]) << 24;
}

struct NotifyMessage {
  uint32_t driveIndex = 0;
  uint16_t type = 0;
  uint16_t flags = 0;   // bit 0: synchronous, the daemon waits for its acknowledgement
  uint8_t payload[268] = {};
};

struct RegisterListenerRecord {
  uint32_t routine = 0;   // not used on this platform
  uint32_t flags = 0;     // bit 0 a handle for requests, bit 1 notifications
  uint32_t mask = 0;      // bit n: messages of type n
  uint32_t listenerHandle = 0;
  char16_t eventName[260] = {};
};

struct FormatVolumeRecord {
  DriverRequestHeader head;
  char label[16] = {};
  uint32_t serial = 0;
  uint16_t revision = 0;
  uint16_t volumeClass = 0;
  uint16_t options = 0;
};

struct CloseMediumRecord {
  DriverRequestHeader head;
  uint8_t step = 0;   // 0 close the session, 1 finalize
  uint8_t reserved = 0;
};

struct EraseMediumRecord {
  DriverRequestHeader head;
  uint8_t quick = 0;
  uint8_t reserved[9] = {};
};

struct FormatMediumRecord {
  DriverRequestHeader head;
  uint8_t options = 0;
  uint8_t reserved[3] = {};
};

struct QueryOperationRecord {
  DriverRequestHeader head;
  uint8_t reserved[4] = {};
  uint8_t state = 0;
  uint8_t reserved2 = 0;
  uint16_t progress = 0;
};

struct FetchMessageRecord {
  DriverRequestHeader head;
  NotifyMessage message;
  uint32_t messageNumber = 0;   // to be named by the acknowledgement of a synchronous message
  uint8_t reserved[20] = {};
};

// QueryDeviceInfo: the largest answer (sub-type 3); the record's length depends on the sub-type.
struct QueryDeviceInfoRecord {
  DriverRequestHeader head;
  uint16_t subType = 0;
  uint16_t refresh = 0;   // bit 0: probe the medium again
  uint8_t answer[163] = {};
};

// SetDeviceInfo: the bits at 28 as in the settings answer of QueryDeviceInfo, so the record
// reaches them (32 bytes).
struct SetDeviceInfoRecord {
  DriverRequestHeader head;
  uint16_t subType = 0;
  uint16_t reserved = 0;
  uint8_t bits = 0;
  uint8_t reserved2[3] = {};
};

struct RepairVolumeRecord {
  DriverRequestHeader head;
  uint8_t fixedAreas[3] = {};
  uint8_t sessionScan = 0;
  uint8_t furtherAreas[2] = {};
  uint32_t sectorsLost = 0;
};

struct DefragmentVolumeRecord {
  DriverRequestHeader head;
  uint8_t reserved[4] = {};
};

// The answer: the absolute folder, zero-terminated. REQ_UNKNOWN when the daemon serves no mount
// of the drive (the folder then holds why the daemon refused the drive when it was asked to serve
// it, else nothing), REQ_FAILED when the folder's name does not fit (the caller then reads the
// mount table).
struct MountPointRecord {
  DriverRequestHeader head;
  char folder[960] = {};
};

// The request: the folder to mount the drive on (absolute, zero-terminated) and the virtual-drive
// folder the asking program works with (the daemon serves only drives of its own set). The
// answer: REQ_DONE once the drive is mounted, else REQ_FAILED with the reason in `folder`.
struct ServeDriveRecord {
  DriverRequestHeader head;
  char folder[480] = {};
  char driveSet[480] = {};
};

// The request: the asking program's virtual-drive folder, zero-terminated. The answer: the
// daemon's own, REQ_DONE when both are the same folder, else REQ_FAILED.
struct DriveSetRecord {
  DriverRequestHeader head;
  char folder[960] = {};
};

#pragma pack(pop)

static_assert(sizeof(ControlPacketHead) == 8);
static_assert(sizeof(DriverRequestHeader) == 24);
static_assert(offsetof(DriverRequestHeader, replyCode) == 8 && offsetof(DriverRequestHeader, status) == 10);
static_assert(sizeof(NotifyMessage) == 276);
static_assert(sizeof(RegisterListenerRecord) == 536 && offsetof(RegisterListenerRecord, eventName) == 16);
static_assert(sizeof(FormatVolumeRecord) == 50 && offsetof(FormatVolumeRecord, volumeClass) == 46);
static_assert(sizeof(CloseMediumRecord) == 26);
static_assert(sizeof(MountPointRecord) == 984);
static_assert(sizeof(EraseMediumRecord) == 34);
static_assert(sizeof(FormatMediumRecord) == 28);
static_assert(sizeof(QueryOperationRecord) == 32 && offsetof(QueryOperationRecord, progress) == 30);
static_assert(sizeof(FetchMessageRecord) == 324 && offsetof(FetchMessageRecord, messageNumber) == 300);
static_assert(sizeof(QueryDeviceInfoRecord) == 191);
static_assert(sizeof(SetDeviceInfoRecord) == 32 && offsetof(SetDeviceInfoRecord, bits) == 28);
static_assert(sizeof(RepairVolumeRecord) == 34 && offsetof(RepairVolumeRecord, sectorsLost) == 30);
static_assert(sizeof(DefragmentVolumeRecord) == 28);
static_assert(sizeof(ServeDriveRecord) == 984);
static_assert(sizeof(DriveSetRecord) == 984);

// Where an acknowledgement names its message: the u32 at this offset of the header.
inline constexpr size_t kAckMessageOffset = 12;

// The returned length of a QueryDeviceInfo answer by sub-type (1 to 8); 28 for the others.
inline uint32_t DeviceInfoLength(uint16_t subType) {
  static const uint32_t lengths[] = {94, 40, 191, 28, 52, 30, 28, 56};
  return subType >= 1 && subType <= 8 ? lengths[subType - 1] : 28;
}

// The socket of the daemon run by the calling user (created folder: 0700).
std::string ControlSocketPath();

// The short name of a medium record's media type code, as the control centre and qmcmd show it.
inline const char* MediumTypeName(uint16_t code) {
  switch (code) {
    case 0: case 64: return "CD-ROM";
    case 1: case 65: return "CDR";
    case 2: case 66: return "CDRW";
    case 3: return "MRW";
    case 16: return "DVD-ROM";
    case 32: return "DVD-RAM";
    case 33: return "DVD+RW";
    case 48: return "DVD-R";
    case 49: return "DVD-RW";
    default: return "unknown";
  }
}

// The name of a medium record's volume class, as the control centre and qmcmd show it.
inline const char* VolumeClassName(uint16_t volumeClass) {
  switch (volumeClass) {
    case 0: return "DVD-RAM";
    case 1: return "Read-only";
    case 2: return "Incremental";
    case 3: return "Random";
    default: return "unknown";
  }
}

}  // namespace orv::driver
