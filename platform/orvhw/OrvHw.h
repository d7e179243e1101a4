// The hardware-access library ORVHW: device interfaces and the records they exchange.
//
// The suite reaches drives, recorders and disc changers only through these COM-style interfaces,
// handed out by libORVHW.so (loaded by name; entry points DWRDriverInit / DWRDriverDone below).
// Interfaces keep the library's slot order; the slot number of each method (counting IUnknown's
// three) is given beside it. Slots the suite never calls are not declared.
//
// Records come in two kinds:
//  - records with a fixed byte layout (device, disc, track, recorder and capability information,
//    table of contents, sense data, SCSI request block): packed structs of explicit-endian fields,
//    sizes and offsets checked at compile time. Fields not named by the suite are reserved bytes.
//  - records that carry pointers and only pass in memory (cue sheet, init record, request records
//    with pointers): plain structs with the fields in the library's order; pointers take the
//    platform's width, so their sizes differ from the 32-bit layout; their StructSize fields still
//    hold the library's numbers (21, 56, ...), which identify the record kind.
//
// Names: records, enumerations and interfaces are global, as the library names them, except the
// track record orv::hw::TTrackInfo (the disc project has a TTrackInfo of its own) and the field
// helpers, which live in orv::hw.
//
// Results: unless said otherwise a method answers 0 for success or one of the THwResult codes.
// Every object may be called from several threads at once.
//
// Addresses. Every address is a logical block address (LBA): the disc's MSF time less 150
// sectors, so index 1 of a CD's track 1 is LBA 0 and its pre-gap is LBA -150 .. -1; a DVD starts
// at LBA 0 and has no gaps.
//  - The start of the next track, S, is the first address the host names for it: on a CD where
//    its pre-gap begins, on a DVD its first sector. The disc information's +10 holds S + 150:
//      blank CD            S = -150, +10 = 0 (track 1's data at LBA 0);
//      appendable CD       S = where the next track's pre-gap begins: after a closed session
//                          with its lead-out at L, L + 11,250 after the first session and
//                          L + 6,750 after later ones (lead-out, next lead-in); in a session
//                          left open, the end of the last track (its run-out blocks included);
//                          +10 is then where that track's data goes behind a 150-sector pre-gap;
//      blank DVD           S = 0, +10 = 150;
//      appendable DVD      S = the first sector after the last track or border, +10 = S + 150.
//    A data track written next is laid out from S + its pre-gap (0 on a DVD).
//  - The cue sheet's first TrackStart is S; each entry's start is the previous start + pre-gap
//    + length + post-gap, and on a CD written track-at-once + 2 run-out blocks after a data track
//    (the recorder places track-at-once tracks itself and checks only the first start).
//    A CD session's first track has a pre-gap of at least 150 sectors. A DVD has no gaps: an
//    entry with a pre-gap or post-gap is refused.
//  - Track-at-once on a CD: the recorder writes each track's pre-gap on command 2 (and at
//    command 3 when no pre-gap command came first), as real recorders do: the entry's
//    PreGapLength sectors, at least 150 (+45 of the recorder information is 1, so an entry may
//    give 0). The host sends no pre-gap sectors of its own. A data track is closed with 2
//    run-out blocks the recorder writes; the next track's pre-gap starts behind them.
//  - Session-at-once, disc-at-once and raw: the recorder writes what the cue sheet says; the
//    pre-gap of command 2 is the entry's PreGapLength, the post-gap of command 5 its
//    PostGapLength.
//  - Command 1 (lead-in) names S; the write procedure names the address of its first sector,
//    which must be the recorder's next writable address: the address where its previous write
//    or generated gap ended. Any other address is refused with sense 5/21/02 (INVALID ADDRESS
//    FOR WRITE, information field = the address named) and nothing is written.
//  - A failed write reports in its sense data's information field the address of the sector
//    that failed; GetWriteErrorInfo gives the same address.
//  - GetTrackInfo: Start is where the track's pre-gap begins (index 0, or index 1 when it has
//    none); its data begins at Start + Pregap; Length counts the readable sectors from index 1
//    (post-gap included, run-out blocks not). GetDiskInfo: +6 capacity, +14 the sectors left
//    behind S and the first track's standard pre-gap.
//  - The sense of a refusal names the recorder's own reason: QueryInfo(QI_ERROR_TEXT) gives its
//    name and, for the last failure of this device, the recorder's own words.
//
// Plain C++ (UTF-8), no Qt.
#pragma once

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/com/Com.h"
#include "platform/vcl/Bytes.h"

namespace orv::hw {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// ---------------------------------------------------------------------------------------------
// Explicit-endian field types for packed records: byte arrays with conversions, so a record reads
// the same on any host and has no alignment.

template <class T, bool Big>
struct EndianField {
  static_assert(std::is_integral_v<T>);
  std::uint8_t b[sizeof(T)];   // no initializer: records stay trivial (value-initialise them)

  EndianField() = default;
  constexpr EndianField(T v) { Set(v); }
  constexpr T Get() const {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::size_t k = Big ? i : sizeof(T) - 1 - i;
      v = static_cast<U>((v << 8) | b[k]);
    }
    return static_cast<T>(v);
  }
  constexpr void Set(T value) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::size_t k = Big ? sizeof(T) - 1 - i : i;
      b[k] = static_cast<std::uint8_t>(v & 0xFF);
      v = static_cast<U>(v >> 8);
    }
  }
  constexpr operator T() const { return Get(); }
  constexpr EndianField& operator=(T v) {
    Set(v);
    return *this;
  }
};

using le16 = EndianField<std::uint16_t, false>;
using le32 = EndianField<std::uint32_t, false>;
using le16s = EndianField<std::int16_t, false>;
using le32s = EndianField<std::int32_t, false>;
using be16 = EndianField<std::uint16_t, true>;
using be32 = EndianField<std::uint32_t, true>;
using be32s = EndianField<std::int32_t, true>;
static_assert(sizeof(le32) == 4 && alignof(le32) == 1 && std::is_trivial_v<le32>);

// Fixed-width text fields: copied in up to their width (cut at a UTF-8 character boundary),
// zero-padded; read up to the first zero byte.
inline void SetFixedText(char* field, std::size_t width, const std::string& text) {
  const std::size_t n = orv::bytes::Utf8CutLength(text, width);
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), n);
}
inline std::string GetFixedText(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(field, n);
}
template <std::size_t N>
void SetFixedText(char (&field)[N], const std::string& text) {
  SetFixedText(field, N, text);
}
template <std::size_t N>
std::string GetFixedText(const char (&field)[N]) {
  return GetFixedText(field, N);
}

}  // namespace orv::hw

// ---------------------------------------------------------------------------------------------
// Results of the library's methods.
enum THwResult : std::int32_t {
  HW_OK = 0,
  HW_FAILED = 1,          // the operation failed (sense data tells more: GetLastError)
  HW_INVALID_ARGUMENT = 2,
  HW_NOT_SUPPORTED = 3,   // the drive or medium cannot do this
  HW_NO_MEDIUM_SPACE = 4, // a write beyond the medium's capacity
  HW_BUSY = 16,           // another thread or process holds the device
  HW_NOT_READY = 17,      // no medium, or the medium is not ready
};

// Medium kinds (byte +3 of the disc information; the automation enumeration MediumType).
enum TMediumType : std::uint8_t {
  mtCDROM = 0, mtCDR = 1, mtCDRW = 2, mtDVDROM = 3, mtDVDR = 4,
  mtDVDPRW = 5, mtDVDRAM = 6, mtDVDRW = 7, mtDDCDR = 8, mtDDCDRW = 9,
  mtUnknown = 254,
};

// Whether a medium type is one of the DVD kinds (DVD-ROM to DVD-RW).
constexpr bool IsDvdMediumType(std::uint8_t type) { return type >= mtDVDROM && type <= mtDVDRW; }

// Disc states (bits 0-1 of the disc information's status byte).
enum TDiscState : std::uint8_t { dsBlank = 0, dsAppendable = 1, dsComplete = 2 };

// Write methods (InitWrite, the recorder information's blocks).
enum TWriteMethod : std::int32_t { wmTAO = 0, wmSAO = 1, wmDAO = 2, wmRAW = 3 };

// Commands of the command procedure (GetCommandProc).
enum TWriteCommand : std::int32_t {
  wcLeadIn = 1, wcPregap = 2, wcStartTrack = 3, wcFinishTrack = 4, wcPostgap = 5, wcLeadOut = 6,
  wcErrorDetails = 7, wcBeforeLeadIn = 8, wcPregapDataBegin = 9, wcPregapDataEnd = 10,
  wcPostgapDataBegin = 11, wcPostgapDataEnd = 12, wcCancel = 13,
};

#pragma pack(push, 1)

// Device information (GetDeviceInfo), 181 bytes. Two devices are the same device when their
// records are equal.
struct TDeviceInfo {
  std::uint8_t HaId;              // +0 host adapter
  std::uint8_t Target;            // +1 target id
  std::uint8_t Lun;               // +2 logical unit
  orv::hw::le32 ElementAddress;   // +3 element address inside a changer, 0 stand-alone
  char DriveLetter;               // +7
  std::uint8_t ReadOnly;          // +8 non-zero: a reader that cannot write
  char Identification[40];        // +9 identification (key of the device settings)
  char DriverId[40];              // +49 identification of the writer driver in use
  char Name[60];                  // +89 display name
  std::uint8_t Reserved149;       // +149
  std::uint8_t DeviceType;        // +150 peripheral device type (1 tape, 4 WORM, 5 CD/DVD)
  std::uint8_t Reserved151;       // +151
  char Vendor[8];                 // +152 } vendor, product and revision text
  char Product[16];               // +160 } (29 characters from +152)
  char Revision[4];               // +176 }
  char Reserved180;               // +180
};
static_assert(sizeof(TDeviceInfo) == 181);
static_assert(offsetof(TDeviceInfo, Identification) == 9 && offsetof(TDeviceInfo, DriverId) == 49);
static_assert(offsetof(TDeviceInfo, Name) == 89 && offsetof(TDeviceInfo, DeviceType) == 150);
static_assert(offsetof(TDeviceInfo, Vendor) == 152 && offsetof(TDeviceInfo, Revision) == 176);

// Disc information (GetDiskInfo), 86 bytes.
struct TDiscInfo {
  std::uint8_t TrackCount;        // +0 tracks on the disc (the first new track is this + 1)
  std::uint8_t SessionCount;      // +1
  std::uint8_t FirstTrack;        // +2 number of the first track
  std::uint8_t MediumType;        // +3 TMediumType
  std::uint8_t Status;            // +4 bits 0-1 TDiscState; bit 2 an open session
  std::uint8_t DiscType;          // +5 session format (0 CD-DA/CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA)
  orv::hw::le32s DiscSize;        // +6 capacity in sectors
  orv::hw::le32s NextWritable;    // +10 next writable address + 150
  orv::hw::le32s FreeSectors;     // +14
  std::uint8_t LeadInFrame;       // +18 } start of the lead-in (ATIP), as a 32-bit value:
  std::uint8_t LeadInSecond;      // +19 }   minute << 16 | second << 8 | frame
  std::uint8_t LeadInMinute;      // +20 }
  std::uint8_t Reserved21;        // +21 }
  orv::hw::le32s DiscId;          // +22 disc identification number, 0 or less when none
  char UPC[13];                   // +26 catalog number (13 digits)
  std::uint8_t Reserved39[9];     // +39
  std::uint8_t UPCValid;          // +48
  std::uint8_t Erasable;          // +49 non-zero for a rewritable medium
  std::uint8_t Reserved50[36];    // +50
};
static_assert(sizeof(TDiscInfo) == 86);
static_assert(offsetof(TDiscInfo, NextWritable) == 10 && offsetof(TDiscInfo, FreeSectors) == 14);
static_assert(offsetof(TDiscInfo, DiscId) == 22 && offsetof(TDiscInfo, UPC) == 26);
static_assert(offsetof(TDiscInfo, UPCValid) == 48 && offsetof(TDiscInfo, Erasable) == 49);

// Track information (GetTrackInfo), 42 bytes; also the track description of SetReadMode.
// Declared in orv::hw, unlike the library's other records: the disc project has a track record of
// its own named TTrackInfo (project/PersistentData.h), and both must be usable in one unit.
namespace orv::hw {
struct TTrackInfo {
  std::uint8_t TrackNumber;       // +0
  std::uint8_t Session;           // +1
  std::uint8_t Control;           // +2 control bits (4 = data track)
  std::uint8_t TrackKind;         // +3 1 audio, 2 Mode 1, 3-6 Mode 2 forms (3 Mode 2, 4 XA
                                  //    Form 1, 5 XA Form 2, 6 XA mixed), 0 unknown
  std::uint8_t Status;            // +4 0 complete, 1 invisible, 4 incomplete, 8 damaged
  orv::hw::le32s Start;           // +5 logical block address of the first sector
  orv::hw::le32s Length;          // +9 sectors
  orv::hw::le32s Pregap;          // +13 pre-gap sectors, -1 when unknown
  orv::hw::le32s Postgap;         // +17 post-gap sectors, -1 when unknown
  char ISRC[12];                  // +21
  std::uint8_t ISRCValid;         // +33
  std::uint8_t Packets;           // +34 TTrackPackets bits: the track is written in packets
  orv::hw::le16 FixedPacketSize;  // +35 blocks per fixed packet, 0 for variable packets
  orv::hw::le32s Written;         // +37 sectors of Length written: Length, or less for an
                                  //     incomplete track (a reserved track not yet filled)
  std::uint8_t Reserved41;        // +41
};
static_assert(sizeof(TTrackInfo) == 42);
static_assert(offsetof(TTrackInfo, Start) == 5 && offsetof(TTrackInfo, Postgap) == 17);
static_assert(offsetof(TTrackInfo, ISRC) == 21 && offsetof(TTrackInfo, ISRCValid) == 33);
static_assert(offsetof(TTrackInfo, Packets) == 34 && offsetof(TTrackInfo, FixedPacketSize) == 35 &&
              offsetof(TTrackInfo, Written) == 37);
}  // namespace orv::hw

// Bits of orv::hw::TTrackInfo.Packets: written in packets (incremental recording), and in fixed
// ones. Between the packets of a track written in variable packets lie link blocks that no drive
// reads (CD: 2 run-out, 1 link, 4 run-in blocks).
enum TTrackPackets : std::uint8_t { tpkPacketWritten = 1, tpkFixedPackets = 2 };

// Track kinds of orv::hw::TTrackInfo.TrackKind.
enum TTrackKind : std::uint8_t {
  tkUnknown = 0, tkAudio = 1, tkMode1 = 2, tkMode2 = 3, tkMode2Form1 = 4, tkMode2Form2 = 5,
  tkMode2Mixed = 6,
};

// One write-method block of the recorder information, 47 bytes.
struct TWriteMethodInfo {
  std::uint8_t Supported;         // +0
  std::uint8_t CDText;            // +1
  std::uint8_t ISRC;              // +2
  std::uint8_t UPC;               // +3
  std::uint8_t Index;             // +4 index marks
  std::uint8_t Simulation;        // +5
  orv::hw::le32 SectorModes;      // +6 bit i = sector mode i can be written
  std::uint8_t BurnProof1;        // +10 buffer-underrun protection of kind 1
  std::uint8_t BurnProof4;        // +11 of kind 4
  std::uint8_t Reserved12[35];    // +12
};
static_assert(sizeof(TWriteMethodInfo) == 47);
static_assert(offsetof(TWriteMethodInfo, SectorModes) == 6);

// Recorder information (GetRecorderInfo), 370 bytes.
struct TRecorderInfo {
  orv::hw::le32 Reserved0;        // +0
  orv::hw::le16 DriverVersion;    // +4 high byte major, low byte minor
  std::uint8_t DriverNameLength;  // +6 } short string: length byte and up to 30 characters
  char DriverName[30];            // +7 }
  orv::hw::le32 WriteSpeeds;      // +37 bit n-1 set: speed n offered
  orv::hw::le32s CurrentSpeed;    // +41
  std::uint8_t AddsTAOPregap;     // +45 track-at-once with pauses: the recorder adds the
                                  //     150-sector pre-gap of a TAO track itself
  TWriteMethodInfo Methods[6];    // +46 TAO, +93 SAO, +140 DAO, +187 RAW, +234 variable
                                  //     packet, +281 fixed packet
  std::uint8_t DirectWrite;       // +328
  std::uint8_t Recover;           // +329
  std::uint8_t CloseTrack;        // +330
  std::uint8_t EraseSupport;      // +331
  std::uint8_t AudioByteOrder;    // +332 byte order of audio samples it expects (1 little-endian)
  std::uint8_t PollBeforeVerify;  // +333 poll the disc after writing before verifying (and may
                                  //      write directly after a simulation)
  std::uint8_t Reserved334[4];    // +334
  std::uint8_t MediumClass;       // +338 0-2 CD, 3-7 DVD kinds, 254 both
  std::uint8_t Reserved339;       // +339
  orv::hw::le16s FeatureLevel;    // +340 DVD capability value
  std::uint8_t Reserved342[28];   // +342
};
static_assert(sizeof(TRecorderInfo) == 370);
static_assert(offsetof(TRecorderInfo, WriteSpeeds) == 37 && offsetof(TRecorderInfo, Methods) == 46);
static_assert(offsetof(TRecorderInfo, DirectWrite) == 328 &&
              offsetof(TRecorderInfo, AudioByteOrder) == 332);
static_assert(offsetof(TRecorderInfo, MediumClass) == 338 &&
              offsetof(TRecorderInfo, FeatureLevel) == 340);

// Capabilities of a drive (GetCapabilities), 64 bytes.
struct TCapabilities {
  orv::hw::le32 Reserved0;        // +0
  orv::hw::le32 AudioReadSpeeds;  // +4 bit n-1: speed n
  orv::hw::le32 DataReadSpeeds;   // +8 low 32 bits of the data read-speed mask
  std::uint8_t ReadUPC;           // +12
  std::uint8_t ReadISRC;          // +13
  std::uint8_t ReadBarCode;       // +14
  std::uint8_t AudioByteOrder;    // +15 1: audio is delivered little-endian; 0: big-endian
  orv::hw::le32 ReadSectorModes;  // +16 bit n: sector mode n can be read
  std::uint8_t ReadCDText;        // +20
  std::int8_t SubchannelOffset[3];   // +21 data, mode 2, audio tracks (16-byte subchannel)
  std::uint8_t Reserved24[6];     // +24
  std::int8_t SubchannelOffset96[3]; // +30 the same for 96-byte subchannel data
  std::uint8_t Reserved33[6];     // +33
  orv::hw::le16s FeatureLevel;    // +39 DVD capability value
  std::uint8_t MediumClass;       // +41 as the recorder information's
  std::uint8_t Reserved42[11];    // +42
  orv::hw::le32 DataReadSpeedsHigh;  // +53 high 32 bits of the data read-speed mask
  std::uint8_t Reserved57[7];     // +57
};
static_assert(sizeof(TCapabilities) == 64);
static_assert(offsetof(TCapabilities, AudioByteOrder) == 15 &&
              offsetof(TCapabilities, ReadSectorModes) == 16);
static_assert(offsetof(TCapabilities, FeatureLevel) == 39 &&
              offsetof(TCapabilities, DataReadSpeedsHigh) == 53);

// Table of contents (GetTOC): the MMC READ TOC format 0 answer, 804 bytes, big-endian.
struct TTOCDescriptor {
  std::uint8_t Reserved0;
  std::uint8_t AdrControl;        // +1 ADR in the high nibble, control in the low nibble
  std::uint8_t TrackNumber;       // +2 (0xAA for the lead-out)
  std::uint8_t Reserved3;
  orv::hw::be32s Address;         // +4 logical block address
};
static_assert(sizeof(TTOCDescriptor) == 8);

struct TTOC {
  orv::hw::be16 DataLength;       // +0 bytes that follow this field
  std::uint8_t FirstTrack;        // +2
  std::uint8_t LastTrack;         // +3
  TTOCDescriptor Descriptors[100];  // +4 tracks first..last, then the lead-out
};
static_assert(sizeof(TTOC) == 804);

// Fixed-format sense data, 16 bytes.
struct TSenseData {
  std::uint8_t ResponseCode;      // +0 0x70 current error
  std::uint8_t Obsolete;
  std::uint8_t SenseKey;          // +2 low nibble
  std::uint8_t Information[4];
  std::uint8_t AdditionalLength;  // +7
  std::uint8_t CommandInfo[4];
  std::uint8_t ASC;               // +12
  std::uint8_t ASCQ;              // +13
  std::uint8_t FRU;
  std::uint8_t SenseKeySpecific;
};
static_assert(sizeof(TSenseData) == 16);

namespace orv::hw {
// The information field of fixed-format sense data: for a failed write or read the address of the
// sector that failed. False when the field is not valid.
inline bool SenseInformation(const TSenseData& s, std::int32_t* lba) {
  if ((s.ResponseCode & 0x80) == 0) return false;
  const std::uint32_t v = static_cast<std::uint32_t>(s.Information[0]) << 24 |
                          static_cast<std::uint32_t>(s.Information[1]) << 16 |
                          static_cast<std::uint32_t>(s.Information[2]) << 8 | s.Information[3];
  if (lba) *lba = static_cast<std::int32_t>(v);
  return true;
}
}  // namespace orv::hw

// SCSI request block of one command (the 80-byte execute-command layout): the write procedure
// reports its completion here.
struct TSRB {
  std::uint8_t Command;           // +0 request kind (2: execute a SCSI command)
  std::uint8_t Status;            // +1 0 pending, 1 done, other: error (SS_*)
  std::uint8_t HaId;              // +2
  std::uint8_t Flags;             // +3
  orv::hw::le32 Reserved4;        // +4
  std::uint8_t Target;            // +8
  std::uint8_t Lun;               // +9
  orv::hw::le32 BufferLength;     // +10
  std::uint8_t SenseLength;       // +14
  orv::hw::le32 Reserved15;       // +15 (the data buffer is passed beside the block)
  std::uint8_t Reserved19[2];     // +19
  std::uint8_t CDBLength;         // +21
  std::uint8_t HostStatus;        // +22
  std::uint8_t TargetStatus;      // +23
  std::uint8_t Reserved24[24];    // +24
  std::uint8_t CDB[16];           // +48
  TSenseData Sense;               // +64
};
static_assert(sizeof(TSRB) == 80);
static_assert(offsetof(TSRB, CDBLength) == 21 && offsetof(TSRB, CDB) == 48 &&
              offsetof(TSRB, Sense) == 64);

// Request-block status values.
enum TSRBStatus : std::uint8_t { SS_PENDING = 0, SS_COMP = 1, SS_ABORTED = 2, SS_ERR = 4 };

// InitWrite's out parameters, 8 bytes.
struct TWriteParameters {
  orv::hw::le32s Speed;           // +0 the speed the recorder writes at
  orv::hw::le32 Reserved4;
};
static_assert(sizeof(TWriteParameters) == 8);

// GetWriteErrorInfo, 8 bytes.
struct TWriteErrorInfo {
  orv::hw::le32 BytesNotWritten;  // +0
  orv::hw::le32s Address;         // +4 address of the failed write
};
static_assert(sizeof(TWriteErrorInfo) == 8);

// Audio play status (GetAudioStatus), 16 bytes.
struct TAudioStatus {
  std::uint8_t Reserved0;
  std::uint8_t AudioStatus;       // +1 17 while playing (0x11), 0x13 completed, 0x15 none
  std::uint8_t Reserved2[6];
  orv::hw::be32s Address;         // +8 current absolute address
  std::uint8_t Reserved12[4];
};
static_assert(sizeof(TAudioStatus) == 16);

// Changer element records (IJukeBox): element information, and the record of a magazine, an
// import/export port or a printer, 16 bytes each.
struct TElementInfo {
  std::uint8_t Error;             // +0 0 when the element answered
  std::uint8_t Present;           // +1 non-zero: present (a magazine is inserted)
  std::uint8_t Full;              // +2
  std::uint8_t Reserved3[2];
  std::uint8_t Changed;           // +5 changed: must be initialised
  std::uint8_t Reserved6[10];
};
static_assert(sizeof(TElementInfo) == 16);

struct TElementRecord {
  orv::hw::le32 ElementAddress;   // +0
  std::uint8_t Reserved4[8];
  std::uint8_t SlotCount;         // +12 slots of a magazine
  std::uint8_t Reserved13[3];
};
static_assert(sizeof(TElementRecord) == 16);

// Power status request (ExecuteRequest, code 4), 53 bytes.
struct TPowerStatusRequest {
  orv::hw::le32 Size;             // +0 53
  orv::hw::le32 Code;             // +4 4
  std::uint8_t BatteryPresent;    // +8
  std::uint8_t Reserved9[2];
  orv::hw::le16 Current;          // +11 low 15 bits the value
  orv::hw::le16 ReadMinutes;      // +13 } remaining minutes; a value counts only with its top bit
  orv::hw::le16 WriteMinutes;     // +15 }
  orv::hw::le16 PlayMinutes;      // +17 }
  orv::hw::le16 Total;            // +19
  std::uint8_t Reserved21[13];
  std::uint8_t PowerSource;       // +34
  std::uint8_t Reserved35[18];
};
static_assert(sizeof(TPowerStatusRequest) == 53);

// Reservation request (ExecuteRequest, code 5), 12 bytes: Reserve 1 reserves the device for one
// writing job, across programs, until a request with Reserve 0 (or the end of the process); while
// another holder has it, commands that would change its medium or tray answer HW_BUSY. The request
// itself answers HW_BUSY when another program or another job of this one holds the device.
struct TReserveRequest {
  orv::hw::le32 Size;             // +0 12
  orv::hw::le32 Code;             // +4 5
  std::uint8_t Reserve;           // +8 1 reserve, 0 give back
  std::uint8_t Reserved9[3];
};
static_assert(sizeof(TReserveRequest) == 12);

// QueryInfo code 1001: the last request block, 88 bytes.
struct TLastSRBRequest {
  orv::hw::le32 Size;             // +0 88
  orv::hw::le32 Code;             // +4 1001
  TSRB Srb;                       // +8
};
static_assert(sizeof(TLastSRBRequest) == 88);

#pragma pack(pop)

// QueryInfo code 1000: name and text of an error given by its sense data (in memory only: it
// carries a pointer).
struct TErrorTextRequest {
  std::uint32_t Size = 123;       // the library's record size
  std::uint32_t Code = 1000;
  const TSenseData* Sense = nullptr;
  std::uint8_t HasText = 0;       // set by the library when the texts are filled
  char ErrorName[30] = {};
  char ErrorText[80] = {};
};

// Read requests of a track copy (ExecuteRequest codes 10 to 16), in memory only (they carry
// pointers); their Size fields keep the library's record sizes (65, 73, 81). A track is read in
// parts (0 pre-gap, 1 data, 2 post-gap): code 10 starts the track read, 12 begins a part, 13
// reads sectors, 11 reads subchannel data only, 16 prepares read sectors for writing, 14
// finishes a part. Positions count from the track's first data sector (its pre-gap is
// negative); the track's data begins at the record's Start + Pregap.
constexpr std::uint32_t ER_READ_TRACK_START = 10;
constexpr std::uint32_t ER_READ_SUBCHANNEL = 11;
constexpr std::uint32_t ER_READ_PART_BEGIN = 12;
constexpr std::uint32_t ER_READ_SECTORS = 13;
constexpr std::uint32_t ER_READ_PART_FINISH = 14;
constexpr std::uint32_t ER_READ_PREPARE = 16;

// Codes 10, 12 and 14.
struct TReadPartRequest {
  std::uint32_t Size = 65;
  std::uint32_t Code = ER_READ_TRACK_START;
  const orv::hw::TTrackInfo* Track = nullptr;
  std::uint8_t Part = 0;               // 0 pre-gap, 1 data, 2 post-gap
  std::int32_t SectorMode = 0;         // index into the 26 sector modes
  std::int32_t SectorSize = 0;         // bytes per sector of the mode
};

// Codes 11 and 13. Code 13: Count sectors from Position in the sector mode; with a mode that
// carries subchannel data the drive delivers it shifted by its capability offsets, as real
// drives do. Code 11: the subchannel data alone (SectorSize - 2352 bytes a sector, packed) of
// Count sectors from Position, or, with a negative Count, of the -Count sectors before
// Position, as they lie on the disc (not shifted); a sector without any is given the
// subchannel its position calls for.
struct TReadSectorsRequest {
  std::uint32_t Size = 73;
  std::uint32_t Code = ER_READ_SECTORS;
  const orv::hw::TTrackInfo* Track = nullptr;
  std::uint8_t Part = 0;
  std::int32_t SectorMode = 0;
  std::int32_t SectorSize = 0;
  std::int32_t Count = 0;
  std::int32_t Position = 0;           // track-relative
  std::uint8_t* Buffer = nullptr;
};

// Code 16: sectors read by code 13 (Count from Position, Buffer) made ready for the recorder
// before they are written: Info holds InfoStep bytes per sector (byte 0: 1 write the sector as
// unreadable, 2 a read error was passed over). Unless NoRepair, the subchannel of a 96-byte
// raw sector whose Q channel fails its check is rebuilt from the sector's position.
struct TPrepareDataRequest {
  std::uint32_t Size = 81;
  std::uint32_t Code = ER_READ_PREPARE;
  const orv::hw::TTrackInfo* Track = nullptr;
  std::uint8_t Part = 0;
  std::int32_t SectorMode = 0;
  std::int32_t SectorSize = 0;
  std::int32_t Count = 0;
  std::int32_t Position = 0;
  std::uint8_t* Buffer = nullptr;
  std::int32_t NoRepair = 0;           // 1: the subchannel is not to be repaired
  std::uint8_t* Info = nullptr;
  std::int32_t InfoStep = 41;          // bytes of information per sector
};

constexpr std::uint32_t QI_ERROR_TEXT = 1000;
constexpr std::uint32_t QI_LAST_SRB = 1001;
constexpr std::uint32_t ER_POWER_STATUS = 4;
constexpr std::uint32_t ER_RESERVE = 5;

// Cue sheet sent to a recorder (SendCueSheet): a header and up to 100 entries, one per track of
// the session to write, in the library's field order. In memory only (it carries pointers).
constexpr std::uint32_t CUE_HEADER_SIZE = 21;   // StructSize of the header
constexpr std::uint32_t CUE_ENTRY_SIZE = 56;    // StructSize of an entry
constexpr int CUE_MAX_ENTRIES = 100;

// Index marks of a track (the entry's pointer): Count positions relative to the track start.
struct TCueIndexList {
  std::int32_t Count = 0;
  std::int32_t Positions[98] = {};
};

#pragma pack(push, 1)
struct TCueSheetEntry {
  std::uint32_t StructSize;       // 56
  std::uint8_t TrackNr;
  std::uint8_t SectorMode;        // index into the 26 sector modes
  std::uint8_t Ctrl;
  std::uint8_t DataType;          // 1: image track of the raw kind
  std::uint8_t ISRCCodeValid;     // 255 when ISRC holds 12 characters
  std::uint8_t NumOfIndexs;
  std::uint16_t Reserved2;
  std::uint16_t PreGapLength;
  std::uint16_t PostGapLength;
  std::int32_t TrackStart;
  std::int32_t TrackLength;
  char ISRC[12];
  const TCueIndexList* Indexes;
  std::uint8_t Reserved[16];
};

struct TCueSheetHeader {
  std::uint32_t StructSize;       // 21
  std::uint8_t NumOfTracks;
  std::uint8_t ONP;               // open the next program area
  std::uint8_t DiscType;
  std::uint8_t Reserved7;
  std::uint8_t Reserved1;
  std::uint8_t Reserved2;
  std::uint8_t Reserved10;
  std::uint16_t Reserved0;        // buffer-underrun protection kind (0, 1 or 4)
  const std::uint8_t* CDTextPacks;  // CD-Text pack block (4-byte header, then packs) or null
  const char* CatalogNumber;      // 13 digits or null
};

struct TCueSheet {
  TCueSheetHeader Header;
  TCueSheetEntry Entries[CUE_MAX_ENTRIES];
};
#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Procedures a device hands out ({Proc, Handle}); the handle stays valid while the device object
// lives. Every procedure answers 0 for success.

// Auto-reset completion event of an asynchronous write.
class TCompletionEvent {
 public:
  // Notifies under the lock: a waiter that wakes may free the event at once, so the setter must
  // not touch it after unlocking.
  void Set() {
    std::lock_guard<std::mutex> l(FMutex);
    FSignalled = true;
    FCond.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> l(FMutex);
    FSignalled = false;
  }
  // Waits at most `ms` milliseconds; true when the event was set (and resets it).
  bool WaitFor(std::uint32_t ms) {
    std::unique_lock<std::mutex> l(FMutex);
    bool ok = FCond.wait_for(l, std::chrono::milliseconds(ms), [this] { return FSignalled; });
    if (ok) FSignalled = false;
    return ok;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};

using TCommandProc = std::int32_t (*)(void* handle, std::int32_t command, std::int32_t* address);
using TPrepareProc = std::int32_t (*)(void* handle, std::int32_t address, std::int32_t sectorMode,
                                      std::uint8_t* data, std::int32_t byteCount, bool lastBuffer,
                                      std::uint8_t* infoArea, std::int32_t infoStep);
using TWriteProc = std::int32_t (*)(void* handle, std::int32_t address, std::int32_t sectorMode,
                                    const std::uint8_t* data, std::int32_t byteCount,
                                    TCompletionEvent* event, TSRB* srb, bool lastBuffer,
                                    std::uint8_t* infoArea, std::int32_t infoStep);
using TReadProc = std::int32_t (*)(void* handle, std::int32_t address, std::int32_t count,
                                   std::int32_t readMode, std::uint8_t* buffer);

template <class P>
struct TProcEntry {
  P Proc = nullptr;
  void* Handle = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Interfaces.

// A block device: identification, reservation, readiness and sense data.
struct IBlockDevice : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{435F8C80-9A8C-11D2-B32C-006097AD0D54}");
  using InterfaceBase = IUnknown;
  virtual std::int32_t GetDeviceInfo(TDeviceInfo* info) = 0;           // 3
  virtual std::int32_t Lock() = 0;                                     // 4 reserve the drive
  virtual std::int32_t Unlock() = 0;                                   // 5
  virtual std::int32_t SetMediaEvents(bool enable) = 0;                // 6 medium-change events
  virtual std::int32_t SetMonitor(bool on) = 0;                        // 7
  virtual std::int32_t IsReady() = 0;                                  // 8 low byte non-zero: ready
  virtual std::int32_t Reset() = 0;                                    // 9
  virtual std::int32_t Eject() = 0;                                    // 14
  virtual std::int32_t GetLastError(TSenseData* sense) = 0;            // 15 sense of the last failure
  virtual std::int32_t LoadMedium() = 0;                               // 16 closes the tray
  // 17: QI_ERROR_TEXT (TErrorTextRequest) or QI_LAST_SRB (TLastSRBRequest); the record's first
  // 32-bit field is its size, the second its code.
  virtual std::int32_t QueryInfo(void* request) = 0;
  virtual std::int32_t GetCapabilities(TCapabilities* caps) = 0;       // 18
};

// A drive that reads CDs and DVDs.
struct ICDRomDevice : IBlockDevice {
  static constexpr TGUID IID = TGUID::Parse("{435F8C81-9A8C-11D2-B32C-006097AD0D54}");
  using InterfaceBase = IBlockDevice;
  // 23: completes the pre-gaps of the disc's track records (flag 1: read them from the subchannel).
  virtual std::int32_t CorrectGaps(TDiscInfo* discInfo, std::int32_t flag) = 0;
  virtual std::int32_t GetTrackInfo(std::int32_t track, orv::hw::TTrackInfo* info,
                                    std::int32_t options) = 0;         // 24
  virtual std::int32_t GetDiskInfo(TDiscInfo* info, std::int32_t options) = 0;  // 25 (17 not ready)
  virtual bool GetTOC(TTOC* toc) = 0;                                  // 26 true when read
  // 28: the disc's CD-Text as the drive returns it: 4-byte header (big-endian length of what
  // follows it + 2) then 18-byte packs; at most `size` bytes are stored.
  virtual std::int32_t ReadCDText(std::int32_t size, std::uint8_t* buffer) = 0;
  virtual std::int32_t SetReadMode(const orv::hw::TTrackInfo* track, std::int32_t mode) = 0;  // 29
  virtual std::int32_t GetReadProc(TProcEntry<TReadProc>* entry) = 0;  // 30
  virtual bool SetReadSpeed(std::int32_t speed) = 0;                   // 32 -1: the drive's choice
  virtual std::int32_t SetReadRetries(std::int32_t retries) = 0;       // 34
  virtual std::int32_t GetAudioStatus(TAudioStatus* status) = 0;       // 35
  virtual std::int32_t PlayAudio(std::int32_t start, std::int32_t count) = 0;  // 36
  // 47: a request record whose first 32-bit field is its size and second its code
  // (ER_POWER_STATUS: TPowerStatusRequest; ER_RESERVE: TReserveRequest).
  virtual std::int32_t ExecuteRequest(void* request) = 0;
};

// A recorder.
struct ICDRDevice : ICDRomDevice {
  static constexpr TGUID IID = TGUID::Parse("{435F8C82-9A8C-11D2-B32C-006097AD0D54}");
  using InterfaceBase = ICDRomDevice;
  virtual std::int32_t GetRecorderInfo(TRecorderInfo* info) = 0;       // 48 (16 busy)
  virtual std::int32_t InitWrite(std::int32_t speed, bool testWrite, std::int32_t method,
                                 TWriteParameters* params) = 0;       // 49
  virtual std::int32_t RecoverTrack(std::int32_t track) = 0;          // 50
  virtual std::int32_t CloseSession(std::int32_t type, bool leaveOpen) = 0;  // 53
  virtual std::int32_t EraseDisc(std::int32_t method) = 0;            // 54 0 complete, 1 fast
  virtual std::int32_t SendCueSheet(const TCueSheet* cueSheet) = 0;   // 55
  virtual bool CheckWriteRetry(const TSRB* srb) = 0;                  // 56 true: issue it again
  // 57: 0 when QueryInfo(QI_ERROR_TEXT) can name the error of this sense data.
  virtual std::int32_t GetRecorderLastError(const TSenseData* sense) = 0;
  virtual std::int32_t GetWriteErrorInfo(TWriteErrorInfo* info) = 0;  // 58
  virtual std::int32_t GetCommandProc(TProcEntry<TCommandProc>* entry) = 0;  // 59
  virtual std::int32_t GetWriteProc2(TProcEntry<TPrepareProc>* entry) = 0;   // 60
  virtual std::int32_t GetWriteProc(TProcEntry<TWriteProc>* entry) = 0;      // 61
};

// A list of devices or changers (the init record hands out one of each).
struct IHardwareList : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{435F8C83-9A8C-11D2-B32C-006097AD0D54}");
  using InterfaceBase = IUnknown;
  // 7: a new reference to item `index` (ICDRomDevice/ICDRDevice, or IJukeBox in a changer list).
  virtual HRESULT GetItem(std::int32_t index, IUnknown** item) = 0;
  virtual std::int32_t GetCount() = 0;                                 // 8
};

// Element-address base of storage slots: magazine index * slots per magazine + slot index + base.
constexpr std::uint32_t JUKE_SLOT_BASE = 0x2000000;

// Element status values.
enum TElementStatus : std::int32_t { esUnknown = 0, esDisc = 1, esEmpty = 2, esFull = 3 };

// A disc changer.
struct IJukeBox : IUnknown {
  static constexpr TGUID IID = TGUID::Parse("{435F8C84-9A8C-11D2-B32C-006097AD0D54}");
  using InterfaceBase = IUnknown;
  virtual std::int32_t InitializeElements() = 0;                       // 4
  virtual std::int32_t MoveMedium(std::uint32_t from, std::uint32_t to) = 0;  // 5
  virtual std::int32_t GetElementInfo(std::uint32_t element, TElementInfo* info) = 0;  // 6
  virtual std::int32_t ReadElementStatus(std::uint32_t element) = 0;   // 7 re-reads; TElementStatus
  virtual std::int32_t GetElementStatus(std::uint32_t element) = 0;    // 8 TElementStatus
  virtual std::int32_t GetElementName(std::uint32_t element, char* buffer,
                                      std::int32_t size) = 0;          // 9 zero-terminated
  virtual std::int32_t GetMagazineCount() = 0;                         // 10
  virtual std::int32_t GetMagazine(std::int32_t index, TElementRecord* rec) = 0;  // 11
  virtual std::int32_t GetPortCount() = 0;                             // 12
  virtual std::int32_t GetPort(std::int32_t index, TElementRecord* rec) = 0;      // 13
  virtual std::int32_t GetPrinterCount() = 0;                          // 14
  virtual std::int32_t GetPrinter(std::int32_t index, TElementRecord* rec) = 0;   // 15
  virtual std::int32_t GetDriveCount() = 0;                            // 16
  virtual HRESULT GetDevice(ICDRomDevice** device) = 0;                // 17 the changer's device
  virtual HRESULT GetDrives(IHardwareList** drives) = 0;               // 19
  virtual std::int32_t GetName(char* buffer, std::int32_t size) = 0;  // 20
  virtual std::int32_t InitElementStatus(std::uint32_t element) = 0;   // 23
  virtual std::int32_t CanMoveMedium(std::uint32_t from, std::uint32_t to) = 0;  // 24 non-zero: can
};

// ---------------------------------------------------------------------------------------------
// Entry points of libORVHW.so.

constexpr std::uint32_t DWR_DRIVER_VERSION = 7;

// Init record of DWRDriverInit: zero-filled by the caller, Size and Version set. In memory only.
struct TDriverInitRecord {
  std::uint32_t Size = 48;            // the library's record size
  std::uint32_t Version = DWR_DRIVER_VERSION;
  std::uint32_t Kind = 0;             // programming-interface type (in/out)
  IHardwareList* Changers = nullptr;  // out: a reference the caller releases
  IHardwareList* Devices = nullptr;   // out: a reference the caller releases
  std::uint32_t CallerValue = 0;
};

// Results of DWRDriverInit.
enum TDriverInitResult : std::int32_t {
  DWR_INIT_OK = 0,
  DWR_INIT_FAILED = 1,
  DWR_INIT_NO_INTERFACE = 2,   // the programming interface could not be initialised
  DWR_INIT_WRONG_VERSION = 3,
};

extern "C" {
using TDWRDriverInit = std::int32_t (*)(TDriverInitRecord* record);
using TDWRDriverDone = void (*)();
}
