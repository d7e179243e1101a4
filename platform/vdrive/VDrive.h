// Virtual optical drives, recorders and changers.
//
// A drive set lives in one folder (orv::paths::VDriveDir(), i.e. $ORV_VDRIVE_DIR): one sub-folder
// per drive, named by its letter, holding "drive.conf" (identity, tray, faults) and, while a disc
// is in the tray, a "medium" folder ("medium.conf" with the layout, "sectors.img" with the written
// sectors, sparse where nothing was written). A changer is a drive folder with slot folders
// "slot-NNN" beside it, each possibly holding a medium folder; moving a disc renames the folder.
//
// The model behaves as an MMC drive does towards its host:
//  - CD sectors are stored raw: 2352 bytes (sync, header, user data, EDC/ECC as ECMA-130 encodes
//    them; audio as is) followed by 96 bytes of raw (interleaved) P-W subchannel that the recorder
//    generates (P = pause flag, Q mode 1 position, mode 2 catalog number, mode 3 ISRC, CRC-16), or
//    that the host gave in a raw write. DVD sectors are stored as their 2048 user bytes.
//  - Recording follows the cue sheet the host sends, in track-at-once, session-at-once, disc-at-once
//    or raw (96-byte subchannel) mode, with recorder-generated pre- and post-gaps, run-out blocks
//    after track-at-once tracks, lead-in (TOC and CD-Text) and lead-out when a session is closed,
//    and the session overheads of real media (first session: lead-out 6,750 + next lead-in 4,500
//    + pre-gap 150 sectors; later sessions: 2,250 + 4,500 + 150). DVD±R sessions (borders) take
//    16,384 sectors after the first and 4,096 after later ones, a round approximation.
//  - Failures are DriveError exceptions carrying SCSI sense data (key / ASC / ASCQ); the last sense
//    of a drive is also kept for a later LastSense() call, as REQUEST SENSE gives it.
//
// Addresses are logical block addresses (LBA): MSF time less 150 sectors; track 1's pre-gap is at
// LBA -150 .. -1. Counts are sectors unless named otherwise.
//
// Thread safety: every Drive and Changer has its own lock; all their public members may be called
// from any thread at once (a writer, readers, a status poller). Calls on different drives never
// wait for each other, except a changer move, which locks the changer, then the drive it involves.
// The DriveSet is safe to use from several threads as well. Objects stay valid while a shared_ptr
// to them is held, also after the set was reloaded.
//
// Several processes may use the same folder (the `vdrive` tool beside a running program): each
// call of a drive first notices when another process replaced its files (by rename) and reloads
// them; it looks at the files again only after the kernel reported a change in the drive's
// folders (inotify), so a call costs no file-system look while nothing changed. A job reserves a
// recorder for its whole length (Drive::Reserve, an advisory flock on the drive's folder and its
// tray, dropped by the kernel when the holder dies); while another holder has it, every call that
// would change the medium or the tray (writing, erasing, eject, load, insert, changer moves) fails
// with DriveInUse and changes nothing. A holder that leaves the tray to the user (a mounted file
// system) keeps only writing, erasing and formatting to itself. Reading and fault injection stay
// open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::vdrive {

// ---------------------------------------------------------------------------------------------
// Sense data

// SCSI sense key / additional sense code / qualifier of a failed command, plus the block address
// the failure refers to (the INFORMATION field) where there is one.
struct Sense {
  uint8_t key = 0;    // 0 no sense, 2 not ready, 3 medium error, 5 illegal request, 6 unit attention
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool infoValid = false;
  int32_t info = 0;   // LBA of the failing sector when infoValid

  bool Ok() const { return key == 0 && asc == 0 && ascq == 0; }
  // Fixed-format sense data (response code 0x70): n bytes (up to 18) written to out; bytes past
  // 18 are zero. Byte 2 key, bytes 3-6 info (big-endian, valid bit 0x80 in byte 0), byte 7
  // additional length 10, byte 12 ASC, byte 13 ASCQ.
  void EncodeFixed(uint8_t* out, size_t n) const;
  // "03/0C/00"-style text with a short meaning, for messages and logs.
  std::string Text() const;
};

// The sense values this layer reports. Each one's meaning is the SCSI/MMC meaning.
namespace sense {
inline constexpr Sense NoSense{0, 0x00, 0x00};
inline constexpr Sense NotReadyCauseNotReportable{2, 0x04, 0x00};  // fault "not-ready"
inline constexpr Sense NotReadyLongWrite{2, 0x04, 0x08};           // busy: a write is in progress
inline constexpr Sense MediumNotPresent{2, 0x3A, 0x00};            // fault "removed", empty drive
inline constexpr Sense MediumNotPresentTrayOpen{2, 0x3A, 0x02};
inline constexpr Sense WriteError{3, 0x0C, 0x00};                  // fault "write-error"
inline constexpr Sense LossOfStreaming{3, 0x0C, 0x09};             // fault "underrun"
inline constexpr Sense UnrecoveredReadError{3, 0x11, 0x00};        // fault "read-error"
inline constexpr Sense InvalidCommandOperation{5, 0x20, 0x00};     // e.g. a write on a reader
inline constexpr Sense LbaOutOfRange{5, 0x21, 0x00};
inline constexpr Sense InvalidAddressForWrite{5, 0x21, 0x02};
inline constexpr Sense InvalidFieldInCdb{5, 0x24, 0x00};
inline constexpr Sense InvalidFieldInParameterList{5, 0x26, 0x00};  // bad cue sheet
inline constexpr Sense CommandSequenceError{5, 0x2C, 0x00};
inline constexpr Sense IncompatibleMedium{5, 0x30, 0x00};
inline constexpr Sense CannotWriteIncompatibleFormat{5, 0x30, 0x05};
inline constexpr Sense CannotFormatIncompatibleMedium{5, 0x30, 0x06};
inline constexpr Sense MediumRemovalPrevented{5, 0x53, 0x02};
inline constexpr Sense IllegalModeForThisTrack{5, 0x64, 0x00};
inline constexpr Sense EmptyOrPartiallyWrittenReservedTrack{5, 0x72, 0x04};
inline constexpr Sense SessionFixationError{3, 0x72, 0x00};
inline constexpr Sense NoMoreTrackReservationsAllowed{5, 0x72, 0x05};
inline constexpr Sense EndOfUserAreaEncountered{5, 0x63, 0x00};     // no room left on the medium
}  // namespace sense

// The names of a sense, from the one table of the suite (drives, hardware library, messages):
// the MMC name in capitals, the standard's words for the exact code, and a sentence for users.
// A field the table leaves out is null.
struct SenseNames {
  uint8_t key, asc;
  int ascq;               // -1: any qualifier
  const char* name;       // "INVALID WRITE ADDRESS"
  const char* words;      // "invalid address for write"
  const char* text;       // "The address is not the next writable address."
};
// The most precise entry for a sense, or nullptr.
const SenseNames* FindSenseNames(uint8_t key, uint8_t asc, uint8_t ascq);

// The failure of a drive command. what() is a short English text with the sense in it.
class DriveError : public std::runtime_error {
 public:
  DriveError(const Sense& s, const std::string& message);
  const Sense& sense() const { return FSense; }

 private:
  Sense FSense;
};

// A command that would change a drive another holder has reserved: "drive E is in use by another
// program" (or "... by another writing job" within one program). Nothing was changed.
class DriveInUse : public std::runtime_error {
 public:
  // sameProgram: the holder is another job of this process ("... in use by another writing job").
  explicit DriveInUse(const std::string& letter, bool sameProgram = false);
  const std::string& letter() const { return FLetter; }

 private:
  std::string FLetter;
};

// Failure of the drive set itself (its folder or a configuration file cannot be read or written,
// an unknown drive letter, a malformed cue sheet file). Not a device error: no sense data.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Media

enum class MediumKind : uint8_t {
  None = 0,   // no medium
  CdRom,      // pressed CD (made by DriveSet::LoadCue / Drive::LoadImage): read-only
  CdR,
  CdRw,
  DvdRom,     // pressed DVD: read-only
  DvdMinusR,
  DvdMinusRw,
  DvdPlusR,
  DvdPlusRw,
  DvdRam,
};
bool IsDvd(MediumKind k);
bool IsErasable(MediumKind k);      // CD-RW, DVD-RW, DVD+RW, DVD-RAM
bool IsWritable(MediumKind k);      // every kind but CD-ROM and DVD-ROM
// Tool names: "cd-rom", "cd-r", "cd-rw", "dvd-rom", "dvd-r", "dvd-rw", "dvd+r", "dvd+rw", "dvd-ram".
std::string MediumKindName(MediumKind k);
std::optional<MediumKind> MediumKindFromName(const std::string& name);  // case-insensitive

// Disc state: the values of bits 0-1 of MMC's disc-information status byte.
enum class DiscState : uint8_t { Blank = 0, Appendable = 1, Complete = 2 };
// State of the last session (bits 2-3 of that status byte).
enum class SessionState : uint8_t { Empty = 0, Incomplete = 1, Reserved = 2, Complete = 3 };

// Mode of a track's sectors. Values 1-6 are the track kinds of the device track record.
enum class TrackMode : uint8_t {
  Audio = 1,        // 2352 bytes of samples (16-bit little-endian stereo)
  Mode1 = 2,        // 2048 bytes user data (also every DVD track)
  Mode2 = 3,        // Mode 2 formless: 2336 bytes user data
  Mode2Form1 = 4,   // XA Form 1: subheader + 2048 + EDC/ECC
  Mode2Form2 = 5,   // XA Form 2: subheader + 2324 + EDC
  Mode2Mixed = 6,   // XA, form chosen per sector by the subheader
};

// Control nibble of a track (Q channel, TOC).
namespace control {
inline constexpr uint8_t PreEmphasis = 0x01;
inline constexpr uint8_t CopyPermitted = 0x02;
inline constexpr uint8_t Data = 0x04;
inline constexpr uint8_t FourChannel = 0x08;
}  // namespace control

// Format of sector data exchanged with WriteSectors / ReadSectors: the 26 sector modes of the
// writing engine, by the same index. The recorder encodes what a format leaves out (sync,
// header, subheader, EDC/ECC, subchannel) as a drive does; data that a format carries (a raw
// header, ECC bytes, a 96-byte subchannel) is stored as given. See SectorFormatSize.
enum class SectorFormat : uint8_t {
  Mode1 = 0,                  // 2048 user data
  Mode1Header = 1,            // 4 header + 2048
  Mode1EccEdc = 2,            // 2048 + 288 (EDC, zero, P/Q parity)
  Mode1HeaderEccEdc = 3,      // 4 + 2048 + 288
  XaForm1 = 4,                // 2048
  XaForm1Subheader = 5,       // 8 subheader + 2048
  XaForm1HeaderSubheader = 6, // 4 + 8 + 2048
  XaForm1SubheaderEccEdc = 7, // 8 + 2048 + 280
  XaForm1HeaderSubheaderEccEdc = 8,  // 4 + 2336
  XaForm2 = 9,                // 2324
  XaForm2Spare = 10,          // 2324 + 4 (EDC or spare)
  XaForm2SubheaderSpare = 11, // 8 + 2324 + 4
  XaForm2HeaderSubheaderSpare = 12,  // 4 + 2336
  Mode2Mixed = 13,            // 8 subheader + 2328 (form from the subheader's submode bit 5)
  Mode2 = 14,                 // 2336 formless
  Mode2Header = 15,           // 4 + 2336
  Mode1Raw = 16,              // 2352 raw
  Audio = 17,                 // 2352
  AudioPQ = 18,               // 2352 + 16 (formatted Q: bytes 0-11 Q with CRC, byte 15 bit 7 P)
  AudioPW = 19,               // 2352 + 96 raw P-W
  AudioPWRaw = 20,            // 2352 + 96 raw P-W
  Mode2Raw = 21,              // 2352 raw (XA or formless)
  Mode1PQ = 22,               // 2352 raw + 16
  Mode1PW = 23,               // 2352 raw + 96
  Mode2PQ = 24,               // 2352 raw + 16
  Mode2PW = 25,               // 2352 raw + 96
};
inline constexpr int kSectorFormatCount = 26;
uint32_t SectorFormatSize(SectorFormat f);   // bytes per sector of the format
// The track mode a format writes (Mode1 for 0-3, 16, 22, 23; Mode2Form1 for 4-8; Mode2Form2 for
// 9-12; Mode2Mixed for 13, 21, 24, 25; Mode2 for 14-15; Audio for 17-20).
TrackMode TrackModeOfFormat(SectorFormat f);
// Whether the format carries subchannel (16 or 96 bytes after 2352).
bool FormatHasSubchannel(SectorFormat f);

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kSubchannelSize = 96;
inline constexpr uint32_t kDvdSectorSize = 2048;

// ATIP (CD) or physical-format identity (DVD) of a medium.
struct MediumIdentity {
  MediumKind kind = MediumKind::None;
  std::string manufacturer;      // e.g. "Ritek Co."
  std::string discType;          // CD: "Short strategy type (Phthalocyanine or similar)"; DVD: book
  int32_t leadInStart = 0;       // CD: ATIP start of lead-in (negative LBA); DVD: 0
  int32_t lastLeadOutStart = 0;  // last possible start of lead-out = capacity in sectors (LBA)
  bool erasable = false;
};

// One index mark: index number and its absolute LBA (index 0 = pre-gap start, 1 = track start).
struct IndexMark {
  int number = 1;
  int32_t lba = 0;
};

// State of one track as the drive reports it (READ TRACK INFORMATION).
enum class TrackState : uint8_t {
  Complete = 0,     // written and closed
  Open = 1,         // being written, or left incomplete by an interrupted write (unreadable end)
  Invisible = 2,    // the blank area after the last track of an appendable disc
  Reserved = 3,
};

struct TrackInformation {
  int number = 0;                 // 1..99; the invisible track gets last + 1
  int session = 0;
  TrackMode mode = TrackMode::Mode1;
  uint8_t control = 0;            // control:: bits
  TrackState state = TrackState::Complete;
  int32_t start = 0;              // LBA of index 1
  int32_t length = 0;             // sectors from index 1 to the next track's pre-gap or the lead-out
                                  // (includes post-gap and run-out blocks, as the TOC implies)
  int32_t pregap = -1;            // sectors before `start` that belong to the track; -1 none
  int32_t postgap = -1;           // sectors at the end of `length` written as post-gap; -1 none
  int32_t runOut = 0;             // unreadable link blocks at the end of `length` (TAO: 2)
  int32_t nextWritable = -1;      // open / invisible track: next writable address, else -1
  int32_t pendingLink = 0;        // open track: link blocks between its last written block and
                                  // its next writable address (a flush ended a packet)
  int32_t freeSectors = 0;        // open / invisible track: sectors left before the last lead-out
  // Blocks per packet of a track written in fixed packets, the track a format for random writing
  // lays (CD: 32, DVD: one ECC block of 16); 0 for a track recorded at once or in variable packets,
  // which the drive does not write at single blocks. A drive tells it by the track's packet and
  // fixed-packet bits and its fixed packet size.
  int32_t fixedPacketSize = 0;
  // Written in packets (a drive's packet bit): a track of fixed packets, or one recorded
  // incrementally whose packets a cache flush ended, with unreadable link blocks between them.
  bool packetWritten = false;
  std::string isrc;               // 12 characters or empty
  std::vector<IndexMark> indexes; // index 1 first, then 2, 3 ... (index 0 is start - pregap)
  bool writtenRaw = false;        // written with host-supplied subchannel (raw mode)
};

struct SessionInformation {
  int number = 0;
  int firstTrack = 0;
  int lastTrack = 0;
  int32_t firstTrackStart = 0;   // LBA of index 1 of its first track
  int32_t leadOutStart = 0;      // LBA of its lead-out (the end of its last track); valid when closed
  bool closed = false;
  uint8_t discType = 0;          // TOC disc type: 0x00 CD-DA/CD-ROM, 0x10 CD-i, 0x20 CD-ROM XA
};

// Disc information (READ DISC INFORMATION plus what a recorder needs to know).
struct DiscInformation {
  MediumKind kind = MediumKind::None;
  DiscState state = DiscState::Blank;
  SessionState lastSessionState = SessionState::Empty;
  bool erasable = false;
  int firstTrack = 1;            // number of the first track on the disc
  int tracks = 0;                // tracks on the disc (closed and open), not the invisible one
  int sessions = 0;              // sessions, the open one included
  int32_t nextWritableAddress = -1;  // NWA: LBA of index 1 of the next track when it has the
                                     // standard 150-sector pre-gap in front (blank CD: 0; after
                                     // a closed track-at-once data track: its end + 2 run-out +
                                     // 150); DVD: the next free sector; -1 when complete
  int32_t freeSectors = 0;       // sectors from nextWritableAddress to the last lead-out start
  int32_t capacity = 0;          // user sectors of the whole medium (last possible lead-out start)
  int32_t lastSessionLeadIn = 0; // LBA where the last (or next) session's lead-in starts
  int32_t leadInStart = 0;       // ATIP
  int32_t lastLeadOutStart = 0;  // ATIP
  std::string mcn;               // 13-digit catalog number or empty
  uint8_t discType = 0;          // TOC disc type of the first session
  bool writable = false;         // a recorder can write to it now (not complete, not ROM)
  bool finalized = false;        // a formatted DVD-RW closed for other readers
  // A DVD+RW's background format (recorded on the disc, as its disc information tells it): 0 none
  // or done, 1 stopped before the end (the disc reads and writes; the drive should be told to
  // restart it), 2 running.
  uint8_t backgroundFormat = 0;
};

// One descriptor of the table of contents (READ TOC format 0, or 2 for the full TOC).
struct TocEntry {
  int session = 1;
  int track = 0;                 // 1..99, 0xAA for a lead-out
  uint8_t adr = 1;
  uint8_t control = 0;
  int32_t lba = 0;
};

struct Toc {
  int firstTrack = 0;
  int lastTrack = 0;
  std::vector<TocEntry> entries;  // tracks in order, each session's lead-out after its tracks
};

// ---------------------------------------------------------------------------------------------
// Recording

enum class WriteMethod : uint8_t { TrackAtOnce = 0, SessionAtOnce = 1, DiscAtOnce = 2, Raw = 3 };

struct WriteParameters {
  WriteMethod method = WriteMethod::TrackAtOnce;
  bool testWrite = false;          // simulation: laser off; nothing is stored, state unchanged
  int speed = 0;                   // speed factor (CD 1x = 75 sectors/s, DVD 1x = 1,385 kB/s);
                                   // 0 or -1: highest; a value the drive lacks becomes the
                                   // nearest lower one it offers
  bool underrunProtection = false; // recover from a buffer underrun instead of failing
};

// One track of a cue sheet, in the order of the disc.
struct CueTrack {
  int number = 0;                   // 1..99, consecutive from the disc's next track number
  SectorFormat format = SectorFormat::Mode1;  // what the host will send for this track
  uint8_t control = 0;              // control:: bits
  bool rawDataType = false;         // data type 1: the host sends raw image data
  std::string isrc;                 // 12 characters (CCOOOYYSSSSS) or empty
  std::vector<int32_t> indexes;     // index 2, 3, ...: offsets in sectors from the track start
  int32_t pregap = 0;               // sectors (index 0)
  int32_t postgap = 0;              // sectors
  int32_t start = 0;                // LBA where the track's pre-gap starts. First track on a CD:
                                    // either NWA - 150 (the host's pre-gap covers the 150 sectors
                                    // before the next writable address, e.g. -150 on a blank
                                    // disc) or NWA (the recorder writes those 150 sectors as
                                    // index 0, and `pregap` adds to them). DVD: NWA. Later
                                    // tracks: the previous start + pregap + length + postgap.
                                    // Track-at-once places tracks itself and ignores starts
                                    // after the first.
  int32_t length = 0;               // sectors of track data
};

// The cue sheet of one session.
struct CueSheet {
  uint8_t discType = 0;             // 0x00 CD-DA/CD-ROM, 0x10 CD-i, 0x20 CD-ROM XA
  bool openNextSession = false;     // leave the disc appendable when the session is closed
  std::string mcn;                  // 13 digits or empty
  std::vector<uint8_t> cdTextPacks; // 18-byte CD-Text packs (with CRC) for the lead-in, or empty
  std::vector<CueTrack> tracks;
};

// Features of one write method of a recorder.
struct WriteMethodInfo {
  bool supported = false;
  bool isrc = false;                // ISRC can be written
  bool mcn = false;                 // catalog number can be written
  bool indexMarks = false;          // index marks can be written
  uint32_t formatMask = 0;          // bit i = SectorFormat i accepted
  bool underrunProtection = false;
};

// ---------------------------------------------------------------------------------------------
// Drives

enum class DriveType : uint8_t { Reader = 0, Recorder = 1 };

// Identity of a drive (INQUIRY and the device information record).
struct DeviceInformation {
  std::string letter;               // "E"
  DriveType type = DriveType::Reader;
  std::string vendor;               // 8 characters at most
  std::string product;              // 16 characters at most
  std::string revision;             // 4 characters at most
  std::string changer;              // letter of the changer the drive belongs to, or empty
  uint16_t changerElement = 0;      // its data-transfer element address in the changer, else 0
};

struct Capabilities {
  bool readsCd = true, readsDvd = true, readsCdText = true;
  bool writesCdR = false, writesCdRw = false, writesDvdMinus = false, writesDvdPlus = false,
       writesDvdRam = false;
  bool testWrite = false;
  bool recorderAddsTaoPregap = true;  // in TAO the recorder writes a track's 150-sector pre-gap
  bool audioBigEndian = false;        // byte order of audio samples the drive exchanges
  // Sectors by which the drive delivers subchannel data away from its main data when it reads
  // raw sectors with subchannel (buffer sector k carries the subchannel of sector k - offset):
  // for data, Mode 2 and audio tracks, with 16-byte (PQ) and with 96-byte (PW) subchannel.
  // Real drives differ here; 0 for a drive that keeps them together.
  std::array<int8_t, 3> subchannelOffset{}, subchannelOffset96{};
  uint32_t bufferSize = 0;            // bytes
  std::vector<int> cdReadSpeeds, cdWriteSpeeds, dvdReadSpeeds, dvdWriteSpeeds;  // factors, rising
  std::array<WriteMethodInfo, 4> writeMethods{};  // indexed by WriteMethod
};

enum class FaultKind : uint8_t { WriteError, ReadError, NotReady, Removed, Underrun, Hold, Slow, Cut };
// Tool names: "write-error", "read-error", "not-ready", "removed", "underrun", "hold", "slow",
// "cut".
std::string FaultKindName(FaultKind k);
std::optional<FaultKind> FaultKindFromName(const std::string& name);

// Sectors a fault can name: any LBA from the first pre-gap sector of a CD (-150) up, lead-out
// areas included.
inline constexpr int32_t kFaultFirstSector = -150;
inline constexpr int32_t kFaultLastSector = 10000000;

// An injected fault. It stays in the drive's configuration until cleared. `sector` names one LBA
// (pre-gaps and lead-out areas included); without one the fault hits every sector.
//  - WriteError: a write covering `sector` stores the sectors before it and fails there with
//    03/0C/00, info = the sector. A sector in the lead-out area of the session being closed makes
//    the closing fail the same way (the session stays open).
//  - ReadError: a read covering `sector` fails with 03/11/00, info = sector.
//  - NotReady: every medium command fails with 02/04/00.
//  - Removed: the drive reports no medium (02/3A/00); the medium stays stored. With a sector,
//    from the moment a write reaches it (that write stores the sectors before it and fails), or
//    a read has delivered it (the disc is taken out right after that read).
//  - Underrun: a write reaching `sector` fails with 03/0C/09 unless the write parameters asked
//    for underrun protection (then the drive recovers, as real ones do).
//  - Slow: a read covering `sector` takes kSlowReadMs longer, as a drive struggling with a
//    scratched area does; it still delivers the data.
//  - Hold: a write reaching `sector` stores the sectors before it, creates the file "held" in the
//    drive's folder and waits until the fault is cleared (by any process) or 120 s have passed,
//    then goes on. Tests use it to act while a write is certainly in progress. The file holds
//    that sector, then the first sector of the held write and the sector after its last.
//  - Cut: a power cut. A write reaching `sector` stores the sectors before it and no more (a
//    write from L cut after N of its sectors: the fault at L + N); the rest of that write is
//    lost and the drive stops: the write and every later command fail with 02/04/00 until the
//    fault is cleared (the drive reset). Once fired the fault loses its sector (in drive.conf
//    too, so every program sees the drive stopped); a cut without a sector is a drive stopped
//    now. What a cut leaves is what the medium holds: no link blocks end a packet it cut short.
// Write faults are met by every kind of write: sequential, random writes on formatted
// (rewritable) media and packets of incremental recording.
// `sense` overrides the default sense when not Ok().
// A fault with a sector may cover `count` sectors from it (a range, "1000-1063" in the tool and
// drive.conf); the sector it hits in a command is the first of the range inside the command.
inline constexpr int kSlowReadMs = 100;
struct Fault {
  FaultKind kind = FaultKind::WriteError;
  std::optional<int32_t> sector;   // none: every sector
  Sense sense{};
  int32_t count = 1;               // sectors from `sector` (at least 1)
};

// "any", "1000" or "1000-1063" of a fault, and back (false for a text that is none of these or
// lies outside kFaultFirstSector..kFaultLastSector).
std::string FaultRangeText(const Fault& f);
bool ParseFaultRange(const std::string& text, Fault& f);

class DriveSet;
class Changer;

// One virtual drive. Obtained from a DriveSet; never constructed by callers.
class Drive {
 public:
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // --- Identity and status (never throw DriveError) --------------------------------------
  DeviceInformation Info() const;
  Capabilities GetCapabilities() const;
  // Sense of the last failed command of this drive (NoSense after a successful one), as REQUEST
  // SENSE returns it. Per drive, not per thread.
  Sense LastSense() const;
  // Whether a medium is present and readable (TEST UNIT READY); fills *why when not.
  bool IsReady(Sense* why = nullptr) const;
  bool TrayOpen() const;
  // Counts medium insertions, removals and tray movements; pollers compare it to notice a change.
  // A look at the drive's files that fails (a damaged file, memory refused) stays due for the
  // next poll, and the count known so far is the answer.
  uint64_t MediaChangeCount() const;
  // True while a write (BeginWrite .. EndWrite) is in progress.
  bool Writing() const;
  // True once the drive was taken away (`vdrive remove`): its folder is gone or belongs to a drive
  // of the same letter added since. From then on every command fails with 02/3A/00, as an
  // unplugged recorder's do, and nothing is written in the folder.
  bool Unplugged() const;

  // --- Tray and medium -------------------------------------------------------------------
  // Opens the tray; the medium stays in it (not ready, 02/3A/02) until LoadTray or RemoveMedium.
  // Fails with 05/53/02 while removal is prevented, 02/04/08 while writing.
  void Eject();
  // A press of the drive's eject button that did not open the tray (the door is locked by the
  // program using the drive): counted in the drive's folder, so that the holder, in another
  // process, sees it (EjectButtonPresses) and may ask its user what to do.
  void PressEjectButton();
  uint64_t EjectButtonPresses() const;
  // The system's shutdown request as the drive's driver passes it on: counted in the drive's
  // folder ("shutdown-requests"), so that another process sees that it came (ShutdownRequests),
  // and what a recorder still holds is recorded (SynchronizeCache) when a medium is ready.
  void TakeShutdownRequest();
  uint64_t ShutdownRequests() const;
  // Closes the tray (LOAD). No effect when closed.
  void LoadTray();
  // Takes the medium out and discards it (tray left open). No effect without a medium.
  void RemoveMedium();
  // Puts a new blank medium of `kind` into the drive (replacing none: fails with ConfigError when
  // a medium is present) and closes the tray. ROM kinds are refused (ConfigError). `capacity`
  // (sectors, 0 = the kind's standard) makes a shorter medium; more than the standard is refused.
  void InsertBlank(MediumKind kind, int32_t capacity = 0);
  // PREVENT/ALLOW MEDIUM REMOVAL. Counted: each Prevent(true) needs a Prevent(false). While
  // removal is prevented other programs' tray commands are refused too (DriveInUse), also when
  // this program's reservation left the tray to the user.
  void PreventRemoval(bool prevent);
  // Called, on the locking thread, each time a door's lock that another program's look holds
  // shared is about to be tried again (a test ends the look there); none by default.
  static void SetDoorRetryHook(std::function<void()> hook);
  // Who keeps the door locked, said to the user whose eject it refused.
  enum class DoorHolder {
    None,         // nobody, or a job holding the whole drive
    Program,      // another program holding the drive with the tray left to the user (a file
                  // system serving the drive, with data not yet written)
    AsksItsUser,  // such a program that asks its user at a press of the eject button
  };
  // Notes for other programs that this program, while it prevents removal, asks its user at a
  // press of the eject button (or no longer does). No effect while removal is not prevented.
  void NoteDoorAsksUser(bool asks);
  DoorHolder DoorLockedElsewhere() const;

  // --- Reading (any drive) ---------------------------------------------------------------
  // Each throws DriveError: 02/3A/00 without a medium, 02/04/00 not ready (fault), 05/21/00 for
  // an address outside the recorded area, 05/64/00 for a format the sector's mode cannot give.
  MediumIdentity Identity() const;
  DiscInformation GetDiscInformation() const;
  // The disc lying in the open tray (not readable until the tray closes); none when the tray is
  // closed or empty.
  std::optional<DiscInformation> DiscInOpenTray() const;
  // Whether a medium is in the drive, whatever the tray or an injected fault says.
  bool HoldsDisc() const;
  // Track n (1..99) or the invisible track (last + 1 on an appendable disc); 05/24/00 otherwise.
  TrackInformation GetTrackInformation(int track) const;
  std::vector<TrackInformation> Tracks() const;      // every track in order (not the invisible)
  std::vector<SessionInformation> Sessions() const;  // closed sessions and an open one
  // The TOC of every closed session (a recorder also shows tracks of an open session). 
  // A blank disc: 05/24/00 as a real drive answers READ TOC on a blank disc.
  Toc ReadToc() const;
  // CD-Text packs (18 bytes each, CRC included) of the first session's lead-in; empty when none.
  std::vector<uint8_t> ReadCdText() const;
  // Reads `count` sectors from `lba` in `format` into `buffer` (count × SectorFormatSize bytes,
  // at most `bufferSize`). Cooked formats 0 and 4 give the 2048 user bytes of Mode 1 and Form 1
  // sectors alike (as READ(10)); 14 gives bytes 16-2351 of any Mode 2 sector; 9 the 2324 bytes of
  // a Form 2 sector; 17 and the raw formats 16/21 give all 2352 bytes of any sector; PQ and PW
  // formats append the subchannel. DVD: formats 0 and 4 only. Pre-gaps and post-gaps are
  // readable; run-out blocks and unwritten sectors fail with 03/11/00 (info = the sector).
  void ReadSectors(int32_t lba, uint32_t count, SectorFormat format, void* buffer,
                   size_t bufferSize) const;
  // The same, also giving the media-change count of the medium the sectors were read from: one
  // look at the drive for both (a host that checks for a change before each read).
  void ReadSectors(int32_t lba, uint32_t count, SectorFormat format, void* buffer, size_t bufferSize,
                   uint64_t* changeCount) const;
  // Where `count` 2048-byte sectors from `lba` lie in the medium's sector file, for a reader that
  // takes them from the file without a copy (splice): checked and failing as ReadSectors in
  // format 0 does (faults included), then true with a descriptor of the file (*fd, the caller's
  // to close) and the byte offset of the first sector; false when the sectors are not stored as
  // they are read (a CD's sectors are stored raw) or not all in the file (unwritten ones read as
  // zeros): ReadSectors reads them. `changeCount` as ReadSectors gives it.
  bool MapSectors(int32_t lba, uint32_t count, int* fd, int64_t* offset, uint64_t* changeCount) const;
  // 96 bytes of raw P-W subchannel per sector, as stored.
  void ReadSubchannel(int32_t lba, uint32_t count, void* buffer, size_t bufferSize) const;
  // -1 (or 0): the drive's choice. A factor above the drive's fastest read speed is refused
  // (05/24/00) and the speed stays as it was.
  void SetReadSpeed(int factor);
  int ReadSpeed() const;

  // --- Recording (recorders only: others fail with 05/20/00) ------------------------------
  // The sequence a host follows for one disc:
  //   BeginWrite, then per session: SendCueSheet, StartSession, then per track:
  //     [WriteGeneratedPregap | BeginPregapData, WriteSectors..., EndPregapData],
  //     BeginTrackData, WriteSectors..., FinishTrack,
  //     [WriteGeneratedPostgap | BeginPostgapData, WriteSectors..., EndPostgapData],
  //   CloseSession (or nothing: the session stays open and appendable), and EndWrite.
  // Steps out of order fail with 05/2C/00. Each write goes to the next writable address exactly
  // (05/21/02 otherwise). With testWrite every step is checked and addresses advance in a copy of
  // the layout; EndWrite drops it, so nothing is stored and the medium is unchanged.
  //
  // Starts a write: the medium must be writable with the method (DAO: blank; 05/30/05 when the
  // kind cannot take it or it is formatted for random writing; 05/21/02 for a complete disc, or
  // for SAO/DAO/RAW while the last session is open; 02/04/08 while a write runs). A track left
  // incomplete by an interrupted write is closed first. Returns the speed chosen.
  int BeginWrite(const WriteParameters& params);
  // Sends the cue sheet of the next session (checked: track numbers from the disc's next one, the
  // first start (see CueTrack::start), consecutive starts, formats the method accepts (see
  // Capabilities), the data bit of the control against the mode, ISRC and catalog number form:
  // 05/26/00; room on the medium: 05/63/00, except in a simulation, which fails where the medium
  // ends). TAO: a new cue sheet may follow between tracks.
  void SendCueSheet(const CueSheet& cue);
  // Opens the session (its lead-in is written when it is closed). SAO/DAO/RAW: `start` must equal
  // the first cue track's start; TAO: NWA or NWA - 150, and an open session is continued.
  void StartSession(int32_t start);
  // Recorder-generated pre-gap of the next cue track: its `pregap` sectors of silence (audio) or
  // zeroed user data in the track's mode, at the current address.
  void WriteGeneratedPregap();
  // Pre-gap written by the host: sectors written between these two calls form index 0.
  void BeginPregapData();
  void EndPregapData();
  // Index 1 of the next cue track begins at the current address.
  void BeginTrackData();
  // Writes `count` sectors of `format` at `lba` (the current address) from `data`
  // (count × SectorFormatSize bytes). Formats must match the cue track's mode. Returns when
  // stored (the OS page cache; no flush per call). A write that runs past the end of the medium
  // stores the sectors that fit and fails with 05/63/00 naming the first sector that does not
  // (LastWriteShortfall: the rest).
  void WriteSectors(int32_t lba, SectorFormat format, const void* data, uint32_t count);
  // The track's data ends here. The track is closed when the next track begins, the session is
  // closed or the write ends; in TAO a CD data track then gets its 2 run-out blocks.
  void FinishTrack();
  // Recorder-generated post-gap of the current track (its cue `postgap` sectors).
  void WriteGeneratedPostgap();
  void BeginPostgapData();
  void EndPostgapData();
  // Closes the session: lead-in with TOC (and CD-Text, catalog number) and lead-out. closeDisc
  // finalizes (complete); otherwise the disc stays appendable when a further session fits.
  // (A session-at-once write that ends without this call is closed by EndWrite as its cue
  // sheet's openNextSession says.) In track-at-once, a session an earlier write left open can be
  // closed right after BeginWrite, without a cue sheet. 05/72/04 when the session has no track.
  void CloseSession(bool closeDisc);
  // Abandons the current write (cancel): what was written stays, the open track is closed as an
  // incomplete track (TAO) or the session is left open. No effect when not writing.
  void CancelWrite();
  // Ends the write started by BeginWrite and releases the drive; flushes written data to disk.
  // A simulation's layout is dropped here.
  void EndWrite();
  // CloseSession and EndWrite as one command: the medium is saved once, after the flush, instead
  // of after each step. When the closing fails, what was done before it is saved and the write
  // stays open (EndWrite or CancelWrite ends it), as with CloseSession.
  void CloseSessionAndEndWrite(bool closeDisc);
  // The address the next WriteSectors must use (the current write address while writing, else the
  // disc's next writable address; -1 when none).
  int32_t NextWritableAddress() const;
  // Sectors of the last failed write that were not stored (for GetWriteErrorInfo).
  uint32_t LastWriteShortfall() const;
  // Erases a rewritable medium (CD-RW, DVD-RW; DVD+RW and DVD-RAM are formatted blank): fast
  // erases the TOC/PMA only, complete the whole disc; both leave a blank medium. 05/30/06 for
  // media that cannot be erased.
  void Erase(bool fast);
  // Formats an overwritable medium (CD-RW, DVD-RW, DVD+RW, DVD-RAM) as one track over the whole
  // capacity that can then be written at any address with 2048-byte sectors (packet writing).
  void FormatOverwritable();
  // Closes a DVD-RW formatted for random writing for other readers (its lead-out written, as a
  // drive's CLOSE SESSION does on restricted overwrite); it stays writable at any address, and a
  // new format opens it again. 05/30/05 on any other medium.
  void FinalizeOverwritable();
  // A DVD+RW's format goes on in the background once FormatOverwritable returned (see
  // DiscInformation::backgroundFormat) until the drive is told to stop it, or the disc leaves
  // the drive (an eject stops it too). Stopping one that does not run does nothing. A restart
  // takes a stopped one up again where it was, the data on the disc untouched; 05/30/06 on a disc
  // without a stopped background format.
  void StopBackgroundFormat();
  void RestartBackgroundFormat();
  // Random-access write of `count` 2048-byte sectors on a formatted overwritable medium.
  void WriteRandom(int32_t lba, const void* data, uint32_t count);

  // --- Incremental recording (packet writing on CD-R, DVD-R, DVD+R) ----------------------
  // Commands of their own, outside BeginWrite .. EndWrite, as a drive takes RESERVE TRACK, a
  // write at a track's next writable address, CLOSE TRACK and CLOSE SESSION: each is stored when
  // it returns. Tracks are data tracks of 2048-byte blocks (CD: XA Form 1 sectors); on a CD each
  // track gets the recorder's 150-sector pre-gap in front and, when closed, 2 run-out blocks.
  // Several tracks of the open session may be open at once (reserved ones and the incomplete
  // last one); each is written sequentially from its own next writable address.
  // Refused: 02/04/08 while a BeginWrite write runs; 05/30/05 on media that cannot be recorded
  // this way (ROM kinds, media formatted for random writing); 05/21/02 on a complete disc.
  //
  // Reserves the invisible track with `length` sectors of data (from its index 1) and returns
  // its number; a session is opened when none is. 05/72/05 while the last track is an open
  // incomplete track, 05/63/00 when it does not fit, 05/24/00 for a length below 1.
  int ReserveTrack(int32_t length);
  // Writes `count` 2048-byte blocks at `lba`: the next writable address of an open track, or
  // the invisible track's start (a new incomplete track begins there, and a session when none
  // is open). 05/21/02 anywhere else, and for blocks beyond a reserved track's length; write
  // faults as WriteSectors has them (the blocks before the faulty one are stored); a refused
  // block stays in the track, unreadable, and the next writable address moves past it.
  void WritePackets(int32_t lba, const void* data, uint32_t count);
  // SYNCHRONIZE CACHE: what the drive holds is recorded, and a variable packet being written
  // ends there: its track's next writable address moves past the link blocks (CD: 2 run-out,
  // 1 link, 4 run-in; DVD-R: the partly written ECC block padded and one ECC block of link;
  // DVD+R: the padding alone), which read as unreadable once the next packet is written. A
  // flush with no packet being written, or during a BeginWrite .. EndWrite recording, changes
  // nothing.
  void SynchronizeCache();
  // Closes open track `track`: a reserved track's unwritten rest is recorded as zero blocks,
  // an incomplete track ends after its last written block. 05/24/00 when no open track has
  // that number.
  void CloseTrack(int track);
  // Closes the open session as CloseSession does (TOC, lead-out; CD: the next session's
  // lead-in), closing its open tracks first; closeDisc finalizes the disc, otherwise it stays
  // appendable while another session fits. 05/2C/00 when no session is open.
  void CloseOpenSession(bool closeDisc);

  // --- Reservation across processes ------------------------------------------------------
  // Reserves the drive for one job until Release (or the end of the process): an exclusive flock
  // on the drive's folder, and one on its tray (the file "tray.lock" beside drive.conf). Throws
  // DriveInUse when another program or another job of this one holds it, ConfigError when the
  // folder cannot be opened.
  // A reservation that leaves the tray (what a file system serving the disc takes) keeps other
  // programs from writing, erasing and formatting, but leaves them the tray, as a drive's own
  // eject button is: eject, load and insert go on, and the holder notices the change through
  // MediaChangeCount as a drive reports it.
  enum class Tray : uint8_t { Held, LeftToUser };
  void Reserve(Tray tray = Tray::Held);
  // Gives the reservation back; no effect when this process does not hold it.
  void Release();
  // Whether this process holds the reservation.
  bool Reserved() const;

  // --- Fault injection ------------------------------------------------------------------
  void AddFault(const Fault& f);   // persisted in drive.conf
  // The subchannel offsets of GetCapabilities (persisted in drive.conf), -99..99 each.
  void SetSubchannelOffsets(const std::array<int8_t, 3>& pq, const std::array<int8_t, 3>& pw);
  // Open writing (persisted in drive.conf, on by default): a write-once medium may be written as
  // one growing track. Off, the file system above writes it in tracks of its track length, as
  // with a drive that cannot write open-ended tracks.
  void SetOpenWriting(bool on);
  bool OpenWriting() const;
  // Packet crossing (persisted in drive.conf, off by default): the drive lets the file system
  // above write its metadata across the drive's packets; off, the file system ends a packet
  // (a cache flush) before a descriptor that would cross the end of its packet.
  void SetPacketCrossing(bool on);
  bool PacketCrossing() const;
  void ClearFaults();
  // Replaces every fault at once (one write of drive.conf: a reader never meets a state between).
  void SetFaults(const std::vector<Fault>& faults);
  std::vector<Fault> Faults() const;

  // Folder of the drive (its drive.conf and medium folder).
  std::string Folder() const;

  struct Impl;  // implementation detail

 private:
  friend class DriveSet;
  friend class Changer;
  friend struct DriveAccess;
  explicit Drive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

// ---------------------------------------------------------------------------------------------
// Changers

enum class ElementType : uint8_t { Transport = 1, Storage = 2, ImportExport = 3, DataTransfer = 4 };

// Element addresses: transport 0x0000; storage slots 0x0100 + slot index (0-based); the drive(s)
// 0x0200 + drive index; the one import/export slot 0x0300 (folder "port-001").
struct ElementInfo {
  uint16_t address = 0;
  ElementType type = ElementType::Storage;
  bool full = false;
  MediumKind kind = MediumKind::None;   // of the disc it holds
  std::string name;                     // "Slot 1", "Drive E", "Picker"
};

struct Magazine {
  uint16_t firstElement = 0;            // element address of its first slot
  int slotCount = 0;
};

class Changer {
 public:
  ~Changer();
  Changer(const Changer&) = delete;
  Changer& operator=(const Changer&) = delete;

  std::string Name() const;             // "Changer G" for the changer whose drive is G
  std::string Letter() const;           // its drive's letter
  std::vector<Magazine> Magazines() const;   // slots grouped by 25
  int SlotCount() const;
  std::vector<std::shared_ptr<Drive>> Drives() const;
  std::vector<ElementInfo> Elements() const;   // transport, slots, drives, import/export slot
  ElementInfo Element(uint16_t address) const; // ConfigError for an unknown address
  // Moves the disc of element `from` to element `to` (slots, drive, import/export slot). Fails with
  // DriveError 05/3B/0D (destination full), 05/3B/0E (source empty), 05/21/01 (bad element),
  // 05/53/02 when the drive prevents removal or is writing. The drive's tray is closed after.
  void MoveMedium(uint16_t from, uint16_t to);
  bool CanMoveMedium(uint16_t from, uint16_t to) const;
  // Puts a blank disc into an empty slot (slot index 0-based), or into the import/export slot as a
  // user does through its door.
  void InsertBlankInSlot(int slot, MediumKind kind);
  void InsertBlankInPort(MediumKind kind);

 private:
  friend class DriveSet;
  struct Impl;
  explicit Changer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

// ---------------------------------------------------------------------------------------------
// The drive set

class DriveSet {
 public:
  // Opens the drive folder (created when missing). A folder without drives gets the default set:
  // recorder "E" and reader "F". Within a process every Open of the same folder returns the same
  // set (re-read for drives added meanwhile), so all users share each drive's lock. Throws
  // ConfigError when the folder cannot be used.
  static std::shared_ptr<DriveSet> Open(const std::string& folder = std::string());  // "" = VDriveDir()
  ~DriveSet();

  std::string Folder() const;
  // Every drive, changer drives included, in letter order.
  std::vector<std::shared_ptr<Drive>> Drives() const;
  std::shared_ptr<Drive> FindDrive(const std::string& letter) const;  // nullptr when unknown
  std::vector<std::shared_ptr<Changer>> Changers() const;
  std::shared_ptr<Changer> FindChanger(const std::string& letter) const;
  // Adds a drive (letter A-Z, not in use; ConfigError otherwise).
  std::shared_ptr<Drive> AddDrive(const std::string& letter, DriveType type);
  // Adds a changer with one recorder `letter` and `slots` empty slots (1..500).
  std::shared_ptr<Changer> AddChanger(const std::string& letter, int slots);
  // Re-reads the folder (drives added or removed by another process).
  void Reload();

 private:
  struct Impl;
  DriveSet();
  std::unique_ptr<Impl> FImpl;
};

// ---------------------------------------------------------------------------------------------
// Images

// Loads a finished disc described by a cue sheet file into `drive` (which must be empty, or gets
// its medium replaced when `replace`): FILE (BINARY; WAVE files with a 44-byte-or-longer RIFF
// header), TRACK AUDIO | MODE1/2048 | MODE1/2352 | MODE2/2336 | MODE2/2352, PREGAP, POSTGAP,
// INDEX, CATALOG, ISRC, FLAGS (DCP 4CH PRE SCMS), TITLE/PERFORMER/SONGWRITER (CD-Text) and
// REM SESSION n (several sessions). Makes a CD-ROM (pressed) medium, or a complete CD-R when
// `asRecordable`. Throws ConfigError with file name and line for malformed input.
void LoadCueImage(Drive& drive, const std::string& cuePath, bool replace = false,
                  bool asRecordable = false);

// Writes the drive's CD as `<base>.cue` + `<base>.bin` (`cuePath` minus ".cue" is the base):
//  - the bin holds raw 2352-byte sectors (sync, header, EDC/ECC as stored; audio as is) from the
//    session's first track's index 1 to its lead-out; pre-gaps of later tracks are in the file
//    (INDEX 00), as are post-gaps and the run-out blocks between tracks (as zero sectors);
//  - the cue has one FILE line naming the bin by its bare name (readers resolve it against their
//    working folder or the cue's folder), TRACK nn AUDIO | MODE1/2352 | MODE2/2352, FLAGS
//    (DCP 4CH PRE), ISRC, INDEX 00/01/02..., CATALOG, and TITLE/PERFORMER/SONGWRITER from the
//    CD-Text of the disc and its tracks;
//  - a disc of several sessions gets one pair per session (readers take one session per cue):
//    session 1 as `<base>.cue`/`.bin`, session n as `<base>-s<n>.cue`/`.bin`; each starts with
//    "REM SESSION nn" and "REM FIRST TRACK nn" (the disc's number of its first track), and numbers
//    its tracks from 1 (tracks of session 1 keep theirs). CD-Text goes with session 1.
// Known reader limit: cdrdao's cue converter takes INDEX 02 and later as offsets from the track
// start rather than from the file start, so it refuses discs with index marks after the first
// track; cd-info reads them right.
// Returns the cue files written. Throws DriveError (no medium, blank disc, DVD) or ConfigError
// (a file cannot be written). Files are written under a temporary name and renamed.
std::vector<std::string> ExportCueImage(Drive& drive, const std::string& cuePath);

// The files ExportCueImage would write for the drive's disc (each session's cue sheet and bin),
// so that a caller can keep existing ones.
std::vector<std::string> CueExportFiles(Drive& drive, const std::string& cuePath);

// Writes the drive's DVD as a plain image of 2048-byte sectors from LBA 0 to the end of its last
// track (sectors that cannot be read as zeros), under a temporary name renamed to `path`.
// Returns `path`. Throws DriveError (no medium, blank disc, a CD) or ConfigError.
std::string ExportDvdImage(Drive& drive, const std::string& path);

}  // namespace orv::vdrive
