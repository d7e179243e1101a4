// ISO 9660 (ECMA-119) records with named fields: dates, the directory record, the path table
// record and the volume descriptors (primary, supplementary/Joliet, boot record, terminator),
// plus the El Torito boot catalog entries and the CD-ROM XA directory extension that go with them.
//
// Each record encodes into and decodes from bytes explicitly (no struct overlays). Decoders take a
// TByteWindow and answer std::nullopt for bytes that do not hold the record: every length read
// from the disc is checked against the bytes at hand first. Records that carry variable-length
// parts (identifiers, system use) keep them as spans into the bytes they were decoded from, or
// that the caller supplies for encoding: valid as long as those bytes are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/discrecords/ByteOrder.h"

namespace orv::discrec {

constexpr std::size_t kIsoSectorSize = 2048;
constexpr std::uint32_t kIsoFirstDescriptorSector = 16;   // ECMA-119 6.2.1: the system area is 16 sectors

// ECMA-119 9.1.5: recording date and time of a directory record, seven bytes.
struct TIsoShortDate {
  int year = 1900;          // 1900..2155
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int gmtOffset = 0;        // in 15-minute intervals, -48..52

  static constexpr std::size_t kSize = 7;
  void Encode(std::uint8_t* p) const;
  static TIsoShortDate Decode(const std::uint8_t* p);
  bool operator==(const TIsoShortDate&) const = default;
};

// ECMA-119 8.4.26.1: volume date and time, sixteen digits and the offset byte. All digits '0'
// and offset 0 mean "not specified".
struct TIsoLongDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  int gmtOffset = 0;
  bool specified = false;

  static constexpr std::size_t kSize = 17;
  void Encode(std::uint8_t* p) const;
  // nullopt when the digits are not digits.
  static std::optional<TIsoLongDate> Decode(const std::uint8_t* p);
  bool operator==(const TIsoLongDate&) const = default;
};

// ECMA-119 9.1.6: file flags of a directory record.
enum : std::uint8_t {
  kIsoFlagHidden = 0x01,
  kIsoFlagDirectory = 0x02,
  kIsoFlagAssociated = 0x04,
  kIsoFlagRecord = 0x08,
  kIsoFlagProtection = 0x10,
  kIsoFlagMultiExtent = 0x80,
};

// ECMA-119 9.1: directory record.
//   0 length, 1 extended attribute record length, 2 extent (both), 10 data length (both),
//   18 date (7), 25 flags, 26 file unit size, 27 interleave gap, 28 volume sequence number
//   (both), 32 identifier length, 33 identifier, a padding byte when the identifier length is
//   even, then system use up to the record's length.
struct TIsoDirRecord {
  static constexpr std::size_t kFixedSize = 33;
  static constexpr std::size_t kOffExtent = 2, kOffDataLength = 10, kOffDate = 18, kOffFlags = 25,
                               kOffVolumeSequence = 28, kOffIdentifierLength = 32;
  static_assert(kOffDate + TIsoShortDate::kSize == kOffFlags);
  static_assert(kOffIdentifierLength + 1 == kFixedSize);

  std::uint8_t extAttrLength = 0;
  std::uint32_t extent = 0;
  std::uint32_t dataLength = 0;
  TIsoShortDate date;
  std::uint8_t flags = 0;
  std::uint8_t fileUnitSize = 0;
  std::uint8_t interleaveGap = 0;
  std::uint16_t volumeSequence = 1;
  Bytes identifier;   // 0x00 for ".", 0x01 for ".."
  Bytes systemUse;

  // The record's length for an identifier and system use of these sizes.
  static constexpr std::size_t SizeFor(std::size_t idLength, std::size_t systemUseLength) {
    return kFixedSize + idLength + (idLength % 2 == 0 ? 1 : 0) + systemUseLength;
  }
  std::size_t Size() const { return SizeFor(identifier.size(), systemUse.size()); }
  bool IsDirectory() const { return (flags & kIsoFlagDirectory) != 0; }
  bool IsDot() const { return identifier.size() == 1 && identifier[0] == 0; }
  bool IsDotDot() const { return identifier.size() == 1 && identifier[0] == 1; }

  // Writes the record at p (room bytes there); returns its length, 0 when it does not fit in
  // `room` or in the 255 bytes a record may have.
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  // The record at the start of w. nullopt for a zero length byte (the rest of the sector is
  // padding), a length shorter than the fixed part or longer than the bytes at hand, or an
  // identifier that overruns the record.
  static std::optional<TIsoDirRecord> Decode(TByteWindow w);
};

// The 14-byte CD-ROM XA system use extension of a directory record on an XA disc: owner ids 0,
// the attributes (big-endian), the signature "XA" and file number 0.
struct TXaDirExtension {
  static constexpr std::size_t kSize = 14;
  static constexpr std::uint16_t kDirectory = 0x8D55, kForm1File = 0x0D55, kForm2File = 0x1555;
  std::uint16_t attributes = kForm1File;
  std::uint8_t fileNumber = 0;

  std::array<std::uint8_t, kSize> Encode() const;
  static std::optional<TXaDirExtension> Decode(Bytes systemUse);
};

// A Joliet identifier's text: big-endian UCS-2 (a trailing odd byte is dropped).
std::u16string DecodeUcs2BE(Bytes identifier);

// ECMA-119 9.4: path table record: 0 identifier length, 1 extended attribute length, 2 extent,
// 6 parent directory number (both in the table's byte order), 8 identifier, pad to even.
struct TIsoPathRecord {
  static constexpr std::size_t kFixedSize = 8;
  std::uint8_t extAttrLength = 0;
  std::uint32_t extent = 0;
  std::uint16_t parent = 1;
  Bytes identifier;

  static constexpr std::size_t SizeFor(std::size_t idLength) { return kFixedSize + idLength + idLength % 2; }
  std::size_t Size() const { return SizeFor(identifier.size()); }
  // Writes the record (type M table when bigEndian); returns its length, 0 when it does not fit.
  std::size_t Encode(std::uint8_t* p, std::size_t room, bool bigEndian) const;
  static std::optional<TIsoPathRecord> Decode(TByteWindow w, bool bigEndian);
};

// ECMA-119 8.1: the header every volume descriptor starts with.
enum class TIsoDescriptorType : std::uint8_t { BootRecord = 0, Primary = 1, Supplementary = 2, Partition = 3, Terminator = 255 };
struct TIsoDescriptorHeader {
  static constexpr std::size_t kSize = 7;
  std::uint8_t type = 0;
  std::uint8_t version = 1;
  void Encode(std::uint8_t* p) const;   // type, "CD001", version
  // nullopt when the standard identifier is not "CD001".
  static std::optional<TIsoDescriptorHeader> Decode(TByteWindow w);
};

// ECMA-119 8.4 (primary) and 8.5 (supplementary, type 2, which adds the volume flags at 7 and the
// escape sequences at 88: "%/@", "%/C", "%/E" for Joliet's UCS-2 levels 1 to 3). Text fields are
// the raw bytes of the field (a- or d-characters blank-padded, or big-endian UCS-2 for Joliet).
struct TIsoVolumeDescriptor {
  static constexpr std::size_t kSize = kIsoSectorSize;
  static constexpr std::size_t kOffSystemId = 8, kOffVolumeId = 40, kOffSpaceSize = 80,
      kOffEscapes = 88, kOffSetSize = 120, kOffSequence = 124, kOffBlockSize = 128,
      kOffPathTableSize = 132, kOffPathL = 140, kOffPathLOpt = 144, kOffPathM = 148,
      kOffPathMOpt = 152, kOffRoot = 156, kOffVolumeSetId = 190, kOffPublisherId = 318,
      kOffPreparerId = 446, kOffApplicationId = 574, kOffCopyrightFile = 702,
      kOffAbstractFile = 739, kOffBibliographicFile = 776, kOffCreation = 813,
      kOffModification = 830, kOffExpiration = 847, kOffEffective = 864,
      kOffStructureVersion = 881, kOffApplicationUse = 883;
  static_assert(kOffRoot + 34 == kOffVolumeSetId);
  static_assert(kOffBibliographicFile + 37 == kOffCreation);
  static_assert(kOffEffective + TIsoLongDate::kSize == kOffStructureVersion);
  static_assert(kOffApplicationUse + 512 + 653 == kSize);

  std::uint8_t type = 1;                      // 1 primary, 2 supplementary
  std::uint8_t volumeFlags = 0;
  std::array<std::uint8_t, 32> systemId{};
  std::array<std::uint8_t, 32> volumeId{};
  std::uint32_t volumeSpaceSize = 0;
  std::array<std::uint8_t, 32> escapeSequences{};
  std::uint16_t volumeSetSize = 1;
  std::uint16_t volumeSequenceNumber = 1;
  std::uint16_t logicalBlockSize = 2048;
  std::uint32_t pathTableSize = 0;
  std::uint32_t typeLPathTable = 0, optionalTypeLPathTable = 0;
  std::uint32_t typeMPathTable = 0, optionalTypeMPathTable = 0;
  TIsoDirRecord root;                          // 34 bytes, identifier 0x00
  std::array<std::uint8_t, 128> volumeSetId{};
  std::array<std::uint8_t, 128> publisherId{};
  std::array<std::uint8_t, 128> dataPreparerId{};
  std::array<std::uint8_t, 128> applicationId{};
  std::array<std::uint8_t, 37> copyrightFileId{};
  std::array<std::uint8_t, 37> abstractFileId{};
  std::array<std::uint8_t, 37> bibliographicFileId{};
  TIsoLongDate creation, modification, expiration, effective;
  std::uint8_t fileStructureVersion = 1;
  std::array<std::uint8_t, 512> applicationUse{};

  TIsoVolumeDescriptor();
  void Encode(std::uint8_t* p) const;           // the whole 2048-byte sector
  // nullopt when w is shorter than a sector, is not a type 1 or 2 descriptor, or its root
  // directory record is malformed. The root's identifier points into w.
  static std::optional<TIsoVolumeDescriptor> Decode(TByteWindow w);
  // The escape sequences name one of Joliet's UCS-2 levels.
  bool IsJoliet() const;
};

// ECMA-119 8.2: boot record; with the El Torito boot system identifier its boot system use
// starts with the catalog's sector (little-endian).
struct TIsoBootRecord {
  static constexpr std::size_t kSize = kIsoSectorSize;
  static constexpr std::size_t kOffBootSystemId = 7, kOffBootId = 39, kOffBootSystemUse = 71;
  static_assert(kOffBootId + 32 == kOffBootSystemUse);
  static constexpr const char* kElTorito = "EL TORITO SPECIFICATION";

  std::array<std::uint8_t, 32> bootSystemId{};
  std::array<std::uint8_t, 32> bootId{};
  std::uint32_t catalogSector = 0;

  static TIsoBootRecord ElTorito(std::uint32_t catalogSector);
  bool IsElTorito() const;
  void Encode(std::uint8_t* p) const;
  static std::optional<TIsoBootRecord> Decode(TByteWindow w);
};

// ECMA-119 8.3: volume descriptor set terminator.
struct TIsoTerminator {
  static void Encode(std::uint8_t* p);
};

// El Torito boot catalog: the validation entry (its 16-bit words sum to 0, key bytes 55 AA) and
// the initial/default entry, 32 bytes each.
struct TElToritoValidationEntry {
  static constexpr std::size_t kSize = 32;
  std::uint8_t platform = 0;          // 0 80x86
  std::array<std::uint8_t, 24> idString{};
  void Encode(std::uint8_t* p) const;
  static std::optional<TElToritoValidationEntry> Decode(TByteWindow w);
};
struct TElToritoDefaultEntry {
  static constexpr std::size_t kSize = 32;
  bool bootable = true;
  std::uint8_t media = 0;             // 0 no emulation, 1/2/3 diskette 1.2/1.44/2.88 MB, 4 hard disk
  std::uint16_t loadSegment = 0;      // 0: the default 0x7C0
  std::uint8_t systemType = 0;
  std::uint16_t sectorCount = 0;      // 512-byte sectors loaded
  std::uint32_t loadRba = 0;
  void Encode(std::uint8_t* p) const;
  static std::optional<TElToritoDefaultEntry> Decode(TByteWindow w);
};

}  // namespace orv::discrec
