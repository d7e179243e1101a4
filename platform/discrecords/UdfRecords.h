// ECMA-167 and OSTA UDF records with named fields: the descriptor tag (checksum and CRC), the
// address and extent types, regid, charspec, timestamp, d-strings, the volume recognition
// sequence, the anchor and the volume descriptors, partition maps (type 1, and type 2 for the
// virtual, sparable and metadata partitions), the logical volume integrity descriptor, the file
// set descriptor, the file identifier, file entry and extended file entry, the space bitmap, the
// virtual allocation table header and the sparing table.
//
// Every record encodes into and decodes from bytes explicitly. A descriptor's Encode writes the
// whole descriptor and finishes its tag (checksum, CRC and CRC length over the descriptor's own
// bytes) and returns its length; Decode checks the tag's identifier, checksum and CRC and every
// length against the bytes at hand, and answers std::nullopt for bytes that do not hold the
// record. Numbers are little-endian throughout (ECMA-167 1/7.1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/discrecords/ByteOrder.h"

namespace orv::discrec {

// ECMA-167 3/7.2.1: tag identifiers.
enum class TUdfTagId : std::uint16_t {
  PrimaryVolume = 1, AnchorPointer = 2, VolumePointer = 3, ImplementationUse = 4, Partition = 5,
  LogicalVolume = 6, UnallocatedSpace = 7, Terminating = 8, LogicalVolumeIntegrity = 9,
  FileSet = 256, FileIdentifier = 257, AllocationExtent = 258, IndirectEntry = 259,
  TerminalEntry = 260, FileEntry = 261, ExtendedAttributeHeader = 262, UnallocatedSpaceEntry = 263,
  SpaceBitmap = 264, PartitionIntegrity = 265, ExtendedFileEntry = 266,
  SparingTable = 0,   // UDF 2.2.12: the sparing table's tag identifier is 0
};

// ECMA-167 3/7.2: descriptor tag, 16 bytes. The checksum, CRC and CRC length are computed when
// the descriptor is finished, never stored in the record.
struct TUdfTag {
  static constexpr std::size_t kSize = 16;
  std::uint16_t id = 0;
  std::uint16_t version = 2;       // 2 for NSR02 (UDF 1.xx), 3 for NSR03 (UDF 2.00 and later)
  std::uint16_t serial = 0;
  std::uint32_t location = 0;      // the descriptor's own logical sector or block
  std::uint16_t crcLength = 0;     // filled in by Decode

  // Writes the tag at p for a descriptor of `total` bytes already written at p: the CRC covers
  // bytes 16 to total, the checksum the tag's other fifteen bytes.
  void Finish(std::uint8_t* p, std::size_t total) const;
  // The tag at the start of w when its checksum is right, its CRC length stays inside w and the
  // CRC matches (and, when `id` is given, the identifier is that one).
  static std::optional<TUdfTag> Decode(TByteWindow w);
  static std::optional<TUdfTag> Decode(TByteWindow w, TUdfTagId id);
};

// The checksum of a tag's bytes other than the checksum itself.
std::uint8_t UdfTagChecksum(const std::uint8_t* tag);

// The first of a tag's checks that fails, in the order TUdfTag::Decode makes them, for readers
// that report the reason: fewer than 16 bytes, the checksum, a CRC length beyond the window, the
// CRC.
enum class TUdfTagCheck : std::uint8_t { Ok, Short, Checksum, CrcLength, Crc };
TUdfTagCheck CheckUdfTag(TByteWindow w);

// ECMA-167 3/7.1: extent_ad.
struct TUdfExtentAd {
  static constexpr std::size_t kSize = 8;
  std::uint32_t length = 0, location = 0;
  void Encode(std::uint8_t* p) const { PutLE32(p, length); PutLE32(p + 4, location); }
  static TUdfExtentAd Decode(const std::uint8_t* p) { return {GetLE32(p), GetLE32(p + 4)}; }
  bool operator==(const TUdfExtentAd&) const = default;
};

// ECMA-167 4/7.1: lb_addr.
struct TUdfLbAddr {
  static constexpr std::size_t kSize = 6;
  std::uint32_t block = 0;
  std::uint16_t partition = 0;
  void Encode(std::uint8_t* p) const { PutLE32(p, block); PutLE16(p + 4, partition); }
  static TUdfLbAddr Decode(const std::uint8_t* p) { return {GetLE32(p), GetLE16(p + 4)}; }
  bool operator==(const TUdfLbAddr&) const = default;
};

// ECMA-167 4/14.14.1.1: the extent types kept in the top two bits of an allocation length.
enum : std::uint32_t {
  kUdfExtentRecorded = 0, kUdfExtentAllocatedNotRecorded = 1, kUdfExtentNotAllocated = 2,
  kUdfExtentNextExtent = 3,
};

// ECMA-167 4/14.14.1: short_ad (a position in the descriptor's own partition).
struct TUdfShortAd {
  static constexpr std::size_t kSize = 8;
  std::uint32_t length = 0;        // bytes, the extent type in the top two bits
  std::uint32_t position = 0;
  std::uint32_t ByteCount() const { return length & 0x3FFFFFFF; }
  std::uint32_t Type() const { return length >> 30; }
  void Encode(std::uint8_t* p) const { PutLE32(p, length); PutLE32(p + 4, position); }
  static TUdfShortAd Decode(const std::uint8_t* p) { return {GetLE32(p), GetLE32(p + 4)}; }
  bool operator==(const TUdfShortAd&) const = default;
};

// ECMA-167 4/14.14.2: long_ad; UDF 2.3.4.3 keeps a file's unique id in bytes 2..5 of its use.
struct TUdfLongAd {
  static constexpr std::size_t kSize = 16;
  std::uint32_t length = 0;
  TUdfLbAddr location;
  std::array<std::uint8_t, 6> implUse{};
  std::uint32_t ByteCount() const { return length & 0x3FFFFFFF; }
  std::uint32_t Type() const { return length >> 30; }
  void SetUniqueId(std::uint32_t id) { PutLE32(implUse.data() + 2, id); }
  std::uint32_t UniqueId() const { return GetLE32(implUse.data() + 2); }
  void Encode(std::uint8_t* p) const;
  static TUdfLongAd Decode(const std::uint8_t* p);
  bool operator==(const TUdfLongAd&) const = default;
};

// ECMA-167 1/7.4 regid; UDF 2.1.5 gives the suffixes: domain (revision, flags), UDF (revision,
// OS class, OS identifier) and implementation (OS class, OS identifier, implementation use).
struct TUdfRegid {
  static constexpr std::size_t kSize = 32;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 23> identifier{};
  std::array<std::uint8_t, 8> suffix{};

  static TUdfRegid Make(const char* id, std::initializer_list<std::uint8_t> suffix = {});
  std::string Identifier() const;       // without the NUL padding
  bool Is(const char* id) const { return Identifier() == id; }
  std::uint16_t UdfRevision() const { return GetLE16(suffix.data()); }   // domain and UDF suffixes
  void Encode(std::uint8_t* p) const;
  static TUdfRegid Decode(const std::uint8_t* p);
  bool operator==(const TUdfRegid&) const = default;
};

// Identifiers OSTA UDF gives regids.
inline constexpr const char* kUdfDomainId = "*OSTA UDF Compliant";
inline constexpr const char* kUdfLvInfoId = "*UDF LV Info";
inline constexpr const char* kUdfVirtualPartitionId = "*UDF Virtual Partition";
inline constexpr const char* kUdfSparablePartitionId = "*UDF Sparable Partition";
inline constexpr const char* kUdfMetadataPartitionId = "*UDF Metadata Partition";
inline constexpr const char* kUdfSparingTableId = "*UDF Sparing Table";
inline constexpr const char* kUdfVatId = "*UDF Virtual Alloc Tbl";
// UDF 2.2.2.4: domain flags.
enum : std::uint8_t { kUdfHardWriteProtect = 0x01, kUdfSoftWriteProtect = 0x02 };

// ECMA-167 1/7.2.1 charspec; UDF 2.1.2: always CS0 "OSTA Compressed Unicode".
struct TUdfCharspec {
  static constexpr std::size_t kSize = 64;
  std::uint8_t type = 0;
  std::array<std::uint8_t, 63> information{};
  static TUdfCharspec OstaCompressedUnicode();
  bool IsOstaCompressedUnicode() const;
  void Encode(std::uint8_t* p) const;
  static TUdfCharspec Decode(const std::uint8_t* p);
  bool operator==(const TUdfCharspec&) const = default;
};

// ECMA-167 1/7.3 timestamp; UDF 2.1.4: type 1 (local time) with the offset from UTC in minutes
// (-1440..1440, or -2047 for "not specified") in the low twelve bits.
struct TUdfTimestamp {
  static constexpr std::size_t kSize = 12;
  std::uint16_t typeAndTimezone = 0x1000;
  std::int16_t year = 1;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint8_t centiseconds = 0, hundredsOfMicroseconds = 0, microseconds = 0;
  int Type() const { return typeAndTimezone >> 12; }
  // The offset in minutes, nullopt when not specified.
  std::optional<int> OffsetMinutes() const;
  void Encode(std::uint8_t* p) const;
  static TUdfTimestamp Decode(const std::uint8_t* p);
  bool operator==(const TUdfTimestamp&) const = default;
};

// OSTA compressed unicode (UDF 2.1.1): compression id 8 (one byte a character) when every
// character fits in a byte, else 16 (big-endian two bytes a character), then the characters.
// Writes at most `room` bytes at p and returns how many; characters that do not fit are left
// out, whole. The empty text is written as no bytes at all.
std::size_t EncodeDchars(std::uint8_t* p, std::size_t room, const std::u16string& text);
// The text of d-characters; nullopt for an unknown compression id or an odd 16-bit length.
std::optional<std::u16string> DecodeDchars(Bytes bytes);
// ECMA-167 1/7.2.12 dstring: a field of `width` bytes whose last byte holds the used length.
void EncodeDstring(std::uint8_t* p, std::size_t width, const std::u16string& text);
// nullopt when the stored length does not fit in the field or the characters do not decode.
std::optional<std::u16string> DecodeDstring(const std::uint8_t* p, std::size_t width);
// True when every character fits in one byte (compression id 8).
bool IsNarrow(const std::u16string& text);

// ECMA-167 2/9.1: volume structure descriptor of the volume recognition sequence: type 0, a
// five-letter identifier ("BEA01", "NSR02", "NSR03", "TEA01", or "CD001" of ISO 9660), version 1.
struct TUdfVolumeStructure {
  static constexpr std::size_t kSize = 2048;
  std::string identifier;
  void Encode(std::uint8_t* p) const;    // the whole sector
  static std::optional<TUdfVolumeStructure> Decode(TByteWindow w);
};

// ECMA-167 3/10.2: anchor volume descriptor pointer.
struct TUdfAnchor {
  static constexpr std::size_t kSize = 512;
  TUdfTag tag{std::uint16_t(TUdfTagId::AnchorPointer)};
  TUdfExtentAd mainSequence, reserveSequence;
  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfAnchor> Decode(TByteWindow w);
};

// ECMA-167 3/10.1: primary volume descriptor.
struct TUdfPrimaryVolume {
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kOffVolumeId = 24, kOffVolumeSetId = 72, kOffCharset = 200,
      kOffExplanatoryCharset = 264, kOffAbstract = 328, kOffCopyright = 336, kOffApplicationId = 344,
      kOffRecorded = 376, kOffImplementationId = 388, kOffImplementationUse = 420,
      kOffPredecessor = 484, kOffFlags = 488;
  static_assert(kOffVolumeSetId + 128 == kOffCharset && kOffApplicationId + TUdfRegid::kSize == kOffRecorded);
  static_assert(kOffImplementationUse + 64 == kOffPredecessor && kOffFlags + 2 + 22 == kSize);

  TUdfTag tag{std::uint16_t(TUdfTagId::PrimaryVolume)};
  std::uint32_t sequenceNumber = 0;
  std::uint32_t primaryNumber = 0;
  std::u16string volumeId;               // dstring[32]
  std::uint16_t volumeSequenceNumber = 1, maxVolumeSequenceNumber = 1;
  std::uint16_t interchangeLevel = 2, maxInterchangeLevel = 2;
  std::uint32_t charsetList = 1, maxCharsetList = 1;
  std::u16string volumeSetId;            // dstring[128]
  TUdfCharspec descriptorCharset = TUdfCharspec::OstaCompressedUnicode();
  TUdfCharspec explanatoryCharset = TUdfCharspec::OstaCompressedUnicode();
  TUdfExtentAd volumeAbstract, volumeCopyright;
  TUdfRegid applicationId;
  TUdfTimestamp recorded;
  TUdfRegid implementationId;
  std::array<std::uint8_t, 64> implementationUse{};
  std::uint32_t predecessorLocation = 0;
  std::uint16_t flags = 0;

  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfPrimaryVolume> Decode(TByteWindow w);
};

// ECMA-167 3/10.4 implementation use volume descriptor, with UDF 2.2.7's "*UDF LV Info" use.
struct TUdfImplementationUseVolume {
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kOffImplementationId = 20, kOffCharset = 52, kOffLvId = 116,
      kOffInfo1 = 244, kOffInfo2 = 280, kOffInfo3 = 316, kOffLvImplementationId = 352,
      kOffLvImplementationUse = 384;
  static_assert(kOffInfo3 + 36 == kOffLvImplementationId && kOffLvImplementationUse + 128 == kSize);

  TUdfTag tag{std::uint16_t(TUdfTagId::ImplementationUse)};
  std::uint32_t sequenceNumber = 0;
  TUdfRegid implementationId;            // "*UDF LV Info" with the UDF suffix
  TUdfCharspec lvCharset = TUdfCharspec::OstaCompressedUnicode();
  std::u16string logicalVolumeId;        // dstring[128]
  std::u16string lvInfo1, lvInfo2, lvInfo3;   // dstring[36] each
  TUdfRegid lvImplementationId;
  std::array<std::uint8_t, 128> lvImplementationUse{};

  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfImplementationUseVolume> Decode(TByteWindow w);
};

// ECMA-167 3/10.5: partition descriptor.
struct TUdfPartition {
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kOffContents = 24, kOffContentsUse = 56, kOffAccessType = 184,
      kOffStart = 188, kOffLength = 192, kOffImplementationId = 196, kOffImplementationUse = 228;
  static_assert(kOffContentsUse + 128 == kOffAccessType && kOffImplementationUse + 128 + 156 == kSize);
  // 3/10.5.7: access types.
  enum : std::uint32_t { kAccessReadOnly = 1, kAccessWriteOnce = 2, kAccessRewritable = 3, kAccessOverwritable = 4 };

  TUdfTag tag{std::uint16_t(TUdfTagId::Partition)};
  std::uint32_t sequenceNumber = 0;
  std::uint16_t flags = 1;               // bit 0: space allocated
  std::uint16_t number = 0;
  TUdfRegid contents;                    // "+NSR02" / "+NSR03"
  // 4/14.3 partition header descriptor: the unallocated space table and bitmap, freed table
  // and bitmap (short_ads), the first 80 bytes of the contents use.
  TUdfShortAd unallocatedSpaceTable, unallocatedSpaceBitmap, partitionIntegrityTable,
      freedSpaceTable, freedSpaceBitmap;
  std::uint32_t accessType = kAccessReadOnly;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  TUdfRegid implementationId;
  std::array<std::uint8_t, 128> implementationUse{};

  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfPartition> Decode(TByteWindow w);
};

// ECMA-167 3/10.7 partition maps. Type 1 names a partition by number; type 2 carries a UDF
// identifier (2.2.8 virtual, 2.2.9 sparable, 2.2.10 metadata).
struct TUdfPartitionMap {
  enum class Kind { Physical, Virtual, Sparable, Metadata, OtherType2 };
  Kind kind = Kind::Physical;
  std::uint16_t volumeSequenceNumber = 1;
  std::uint16_t partitionNumber = 0;
  TUdfRegid identifier;                   // type 2 maps: whose map it is, with the UDF suffix
  // Sparable
  std::uint16_t packetLength = 32;
  std::uint32_t sparingTableSize = 0;
  std::vector<std::uint32_t> sparingTableLocations;   // 1 to 4
  // Metadata
  std::uint32_t metadataFile = 0, metadataMirrorFile = 0, metadataBitmapFile = 0;
  std::uint32_t allocationUnitSize = 32;
  std::uint16_t alignmentUnitSize = 1;
  std::uint8_t metadataFlags = 0;         // bit 0: the mirror is a copy of the metadata file
  std::array<std::uint8_t, 62> rawType2{};   // an unknown type 2 map's bytes, kept as they are

  std::size_t Size() const { return kind == Kind::Physical ? 6 : 64; }
  std::size_t Encode(std::uint8_t* p) const;
  // The map at the start of w: nullopt for a map type other than 1 and 2, a length that is not
  // 6 or 64, or one that runs past w.
  static std::optional<TUdfPartitionMap> Decode(TByteWindow w);
  static TUdfPartitionMap Physical(std::uint16_t partitionNumber);
  static TUdfPartitionMap Virtual(std::uint16_t partitionNumber, std::uint16_t udfRevision);
  static TUdfPartitionMap Sparable(std::uint16_t partitionNumber, std::uint16_t udfRevision,
                                   std::uint16_t packetLength, std::uint32_t tableSize,
                                   std::vector<std::uint32_t> tableLocations);
  static TUdfPartitionMap Metadata(std::uint16_t partitionNumber, std::uint16_t udfRevision,
                                   std::uint32_t file, std::uint32_t mirror, std::uint32_t bitmap);
};

// ECMA-167 3/10.6: logical volume descriptor; UDF 2.2.4 puts the file set descriptor's long_ad
// in the contents use.
struct TUdfLogicalVolume {
  static constexpr std::size_t kFixedSize = 440;
  static constexpr std::size_t kOffCharset = 20, kOffLvId = 84, kOffBlockSize = 212, kOffDomain = 216,
      kOffContentsUse = 248, kOffMapTableLength = 264, kOffMapCount = 268, kOffImplementationId = 272,
      kOffImplementationUse = 304, kOffIntegrity = 432, kOffMaps = 440;
  static_assert(kOffLvId + 128 == kOffBlockSize && kOffContentsUse + TUdfLongAd::kSize == kOffMapTableLength);
  static_assert(kOffImplementationUse + 128 == kOffIntegrity && kOffIntegrity + TUdfExtentAd::kSize == kFixedSize);

  TUdfTag tag{std::uint16_t(TUdfTagId::LogicalVolume)};
  std::uint32_t sequenceNumber = 0;
  TUdfCharspec descriptorCharset = TUdfCharspec::OstaCompressedUnicode();
  std::u16string logicalVolumeId;         // dstring[128]
  std::uint32_t blockSize = 2048;
  TUdfRegid domainId;
  TUdfLongAd fileSetLocation;
  TUdfRegid implementationId;
  std::array<std::uint8_t, 128> implementationUse{};
  TUdfExtentAd integritySequence;
  std::vector<TUdfPartitionMap> maps;

  std::size_t Size() const;
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;   // 0 when it does not fit
  static std::optional<TUdfLogicalVolume> Decode(TByteWindow w);
};

// ECMA-167 3/10.8: unallocated space descriptor.
struct TUdfUnallocatedSpace {
  static constexpr std::size_t kFixedSize = 24;
  TUdfTag tag{std::uint16_t(TUdfTagId::UnallocatedSpace)};
  std::uint32_t sequenceNumber = 0;
  std::vector<TUdfExtentAd> extents;
  std::size_t Size() const { return kFixedSize + 8 * extents.size(); }
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  static std::optional<TUdfUnallocatedSpace> Decode(TByteWindow w);
};

// ECMA-167 3/10.9: terminating descriptor (4/14.2 in a file set sequence is the same bytes).
struct TUdfTerminating {
  static constexpr std::size_t kSize = 512;
  TUdfTag tag{std::uint16_t(TUdfTagId::Terminating)};
  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfTerminating> Decode(TByteWindow w);
};

// ECMA-167 3/10.10: logical volume integrity descriptor, with UDF 2.2.6.4's implementation use
// (implementation id, file and directory counts, UDF revisions) and UDF 3.2.1's next unique id
// in the contents use.
struct TUdfLogicalVolumeIntegrity {
  static constexpr std::size_t kFixedSize = 80;
  static constexpr std::size_t kUdfImplementationUseSize = 46;
  enum : std::uint32_t { kOpen = 0, kClose = 1 };
  TUdfTag tag{std::uint16_t(TUdfTagId::LogicalVolumeIntegrity)};
  TUdfTimestamp recorded;
  std::uint32_t integrityType = kClose;
  TUdfExtentAd nextIntegrityExtent;
  std::uint64_t nextUniqueId = 16;
  std::vector<std::uint32_t> freeSpace;   // one per partition
  std::vector<std::uint32_t> size;        // as many as freeSpace
  TUdfRegid implementationId;
  std::uint32_t numberOfFiles = 0, numberOfDirectories = 0;
  std::uint16_t minReadRevision = 0x0102, minWriteRevision = 0x0102, maxWriteRevision = 0x0102;
  std::vector<std::uint8_t> extraImplementationUse;   // after the 46 bytes UDF defines

  std::size_t Size() const;
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  // nullopt when the partition count or the implementation use length runs past w, or the
  // implementation use is shorter than UDF's 46 bytes.
  static std::optional<TUdfLogicalVolumeIntegrity> Decode(TByteWindow w);
};

// ECMA-167 4/14.1: file set descriptor.
struct TUdfFileSet {
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kOffLvCharset = 48, kOffLvId = 112, kOffFsCharset = 240, kOffFsId = 304,
      kOffCopyright = 336, kOffAbstract = 368, kOffRoot = 400, kOffDomain = 416, kOffNext = 448,
      kOffStreams = 464;
  static_assert(kOffLvId + 128 == kOffFsCharset && kOffAbstract + 32 == kOffRoot);
  static_assert(kOffStreams + TUdfLongAd::kSize + 32 == kSize);

  TUdfTag tag{std::uint16_t(TUdfTagId::FileSet)};
  TUdfTimestamp recorded;
  std::uint16_t interchangeLevel = 3, maxInterchangeLevel = 3;
  std::uint32_t charsetList = 1, maxCharsetList = 1;
  std::uint32_t fileSetNumber = 0, fileSetDescriptorNumber = 0;
  TUdfCharspec lvCharset = TUdfCharspec::OstaCompressedUnicode();
  std::u16string logicalVolumeId;          // dstring[128]
  TUdfCharspec fileSetCharset = TUdfCharspec::OstaCompressedUnicode();
  std::u16string fileSetId, copyrightFileId, abstractFileId;   // dstring[32] each
  TUdfLongAd rootIcb;
  TUdfRegid domainId;
  TUdfLongAd nextExtent;
  TUdfLongAd streamDirectoryIcb;

  std::size_t Encode(std::uint8_t* p) const;
  static std::optional<TUdfFileSet> Decode(TByteWindow w);
};

// ECMA-167 4/14.4.3: file characteristics.
enum : std::uint8_t {
  kUdfFidHidden = 0x01, kUdfFidDirectory = 0x02, kUdfFidDeleted = 0x04, kUdfFidParent = 0x08,
  kUdfFidMetadata = 0x10,
};

// ECMA-167 4/14.4: file identifier descriptor, padded to a multiple of four bytes.
struct TUdfFileIdentifier {
  static constexpr std::size_t kFixedSize = 38;
  TUdfTag tag{std::uint16_t(TUdfTagId::FileIdentifier)};
  std::uint16_t fileVersion = 1;
  std::uint8_t characteristics = 0;
  TUdfLongAd icb;
  Bytes implementationUse;     // L_IU bytes
  Bytes identifier;            // L_FI bytes of d-characters (see EncodeDchars), empty for the parent

  static constexpr std::size_t SizeFor(std::size_t implUse, std::size_t identifier) {
    return (kFixedSize + implUse + identifier + 3) / 4 * 4;
  }
  std::size_t Size() const { return SizeFor(implementationUse.size(), identifier.size()); }
  // 0 when it does not fit in room or the identifier is longer than 255 bytes.
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  // The descriptor at the start of w; identifier and implementation use point into w.
  static std::optional<TUdfFileIdentifier> Decode(TByteWindow w);
  std::optional<std::u16string> Name() const { return DecodeDchars(identifier); }
};

// ECMA-167 4/14.6: ICB tag, 20 bytes.
struct TUdfIcbTag {
  static constexpr std::size_t kSize = 20;
  // 4/14.6.6 file types (and UDF's 248..250 for the VAT and metadata files).
  enum : std::uint8_t {
    kUnallocatedSpaceEntry = 1, kPartitionIntegrityEntry = 2, kIndirect = 3, kDirectory = 4,
    kFile = 5, kBlockDevice = 6, kCharDevice = 7, kExtendedAttributes = 8, kFifo = 9, kSocket = 10,
    kTerminal = 11, kSymlink = 12, kStreamDirectory = 13, kVat = 248, kRealTime = 249,
    kMetadataFile = 250, kMetadataMirrorFile = 251, kMetadataBitmapFile = 252,
  };
  // 4/14.6.8: allocation descriptor kinds in the low three bits of the flags.
  enum : std::uint16_t { kShortAds = 0, kLongAds = 1, kExtendedAds = 2, kEmbedded = 3 };
  std::uint32_t priorDirectEntries = 0;
  std::uint16_t strategyType = 4;
  std::uint16_t strategyParameter = 0;
  std::uint16_t maxEntries = 1;
  std::uint8_t fileType = kFile;
  TUdfLbAddr parent;
  std::uint16_t flags = kLongAds;
  std::uint16_t AdKind() const { return flags & 7; }
  void Encode(std::uint8_t* p) const;
  static TUdfIcbTag Decode(const std::uint8_t* p);
};

// ECMA-167 4/14.9 file entry and 4/14.17 extended file entry in one record: `extended` chooses
// the form (the extended one adds the object size, creation time and stream directory).
struct TUdfFileEntry {
  static constexpr std::size_t kFixedSize = 176, kExtendedFixedSize = 216;
  bool extended = false;
  TUdfTag tag{std::uint16_t(TUdfTagId::FileEntry)};
  TUdfIcbTag icbTag;
  std::uint32_t uid = 0xFFFFFFFF, gid = 0xFFFFFFFF;
  std::uint32_t permissions = 0;
  std::uint16_t linkCount = 1;
  std::uint8_t recordFormat = 0, recordDisplayAttributes = 0;
  std::uint32_t recordLength = 0;
  std::uint64_t informationLength = 0;
  std::uint64_t objectSize = 0;             // extended only
  std::uint64_t blocksRecorded = 0;
  TUdfTimestamp accessTime, modificationTime, creationTime /* extended only */, attributeTime;
  std::uint32_t checkpoint = 1;
  TUdfLongAd extendedAttributeIcb;
  TUdfLongAd streamDirectoryIcb;            // extended only
  TUdfRegid implementationId;
  std::uint64_t uniqueId = 0;
  std::vector<std::uint8_t> extendedAttributes;
  // The allocation: as the ICB tag's flags say, short_ads, long_ads or the data itself.
  std::vector<TUdfShortAd> shortAds;
  std::vector<TUdfLongAd> longAds;
  std::vector<std::uint8_t> embedded;

  std::size_t FixedSize() const { return extended ? kExtendedFixedSize : kFixedSize; }
  std::size_t AllocationBytes() const;
  std::size_t Size() const { return FixedSize() + extendedAttributes.size() + AllocationBytes(); }
  // 0 when it does not fit in room; the tag identifier follows `extended`.
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  // Either form; nullopt when L_EA + L_AD runs past w, or L_AD is not a whole number of the
  // descriptors the ICB tag names (extended allocation descriptors are not read).
  static std::optional<TUdfFileEntry> Decode(TByteWindow w);
};

// ECMA-167 4/14.12: space bitmap descriptor (one bit a block, 1 = free).
struct TUdfSpaceBitmap {
  static constexpr std::size_t kFixedSize = 24;
  TUdfTag tag{std::uint16_t(TUdfTagId::SpaceBitmap)};
  std::uint32_t bits = 0;
  std::vector<std::uint8_t> bitmap;        // (bits + 7) / 8 bytes
  std::size_t Size() const { return kFixedSize + bitmap.size(); }
  // The tag's CRC covers only the descriptor's fixed part, since the bitmap may span many blocks.
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  static std::optional<TUdfSpaceBitmap> Decode(TByteWindow w);
};

// UDF 2.2.11: the header of a virtual allocation table of UDF 2.00 and later (the VAT file's
// first bytes; the entries, one 32-bit block number each, follow it).
struct TUdfVatHeader {
  static constexpr std::size_t kFixedSize = 152;
  std::u16string logicalVolumeId;         // dstring[128]
  std::uint32_t previousVatIcb = 0xFFFFFFFF;
  std::uint32_t numberOfFiles = 0, numberOfDirectories = 0;
  std::uint16_t minReadRevision = 0x0200, minWriteRevision = 0x0200, maxWriteRevision = 0x0200;
  std::vector<std::uint8_t> implementationUse;
  std::size_t Size() const { return kFixedSize + implementationUse.size(); }
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  static std::optional<TUdfVatHeader> Decode(TByteWindow w);
};

// UDF 2.2.12: sparing table.
struct TUdfSparingTable {
  static constexpr std::size_t kFixedSize = 56;
  struct Entry {
    std::uint32_t original = 0xFFFFFFFF;  // 0xFFFFFFFF free, 0xFFFFFFF0 defective
    std::uint32_t mapped = 0;
    bool operator==(const Entry&) const = default;
  };
  TUdfTag tag{std::uint16_t(TUdfTagId::SparingTable)};
  TUdfRegid identifier;                    // "*UDF Sparing Table" with the UDF suffix
  std::uint32_t sequenceNumber = 0;
  std::vector<Entry> entries;
  std::size_t Size() const { return kFixedSize + 8 * entries.size(); }
  std::size_t Encode(std::uint8_t* p, std::size_t room) const;
  static std::optional<TUdfSparingTable> Decode(TByteWindow w);
};

}  // namespace orv::discrec
