/*
 * Packs ISO 9660, El Torito and XA records into bytes and reads them back field by field. The
 * directory and path encoders are told the room available and return 0 when it is too small; the
 * others that write through a pointer need the record's full fixed size there. Decoders given a
 * window or span check its length before reading, while the two date decoders take a bare pointer
 * and rely on their caller for that. Volume descriptors are built from the header, date and
 * directory record code, and decoded identifiers and system use stay views into the source bytes.
 */
#include "platform/discrecords/IsoRecords.h"

#include <algorithm>
#include <cstdio>

namespace orv::discrec {

namespace {

// Needs static storage: the root identifier of a default volume descriptor is a view of this byte.
constexpr std::uint8_t kRootId[1] = {0};
constexpr char kStandardId[] = "CD001";

int ClampInt(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// Reads n ASCII digits as a decimal number. On failure out keeps the part read so far, so callers
// must drop it.
bool Digits(const std::uint8_t* p, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + (p[i] - '0');
  }
  return true;
}

}  // namespace

void TIsoShortDate::Encode(std::uint8_t* p) const {
  // The byte counts years from 1900, so 2024 is stored as 124, and years outside 1900..2155 are
  // clamped to the nearest end.
  p[0] = std::uint8_t(ClampInt(year - 1900, 0, 255));
  p[1] = std::uint8_t(month);
  p[2] = std::uint8_t(day);
  p[3] = std::uint8_t(hour);
  p[4] = std::uint8_t(minute);
  p[5] = std::uint8_t(second);
  // Stored as a signed byte in quarter hours: five hours behind GMT is -20, written as 0xEC.
  p[6] = std::uint8_t(std::int8_t(ClampInt(gmtOffset, -48, 52)));
}

TIsoShortDate TIsoShortDate::Decode(const std::uint8_t* p) {
  TIsoShortDate d;
  d.year = 1900 + p[0];
  d.month = p[1];
  d.day = p[2];
  d.hour = p[3];
  d.minute = p[4];
  d.second = p[5];
  // The cast to a signed type restores negative offsets; without it 0xEC would read as 236 instead
  // of -20.
  d.gmtOffset = std::int8_t(p[6]);
  return d;
}

void TIsoLongDate::Encode(std::uint8_t* p) const {
  // Unspecified means sixteen '0' characters, not zero bytes, and whatever the other fields hold
  // is ignored.
  if (!specified) {
    std::memset(p, '0', 16);
    p[16] = 0;
    return;
  }
  char buf[40];
  // Clamping keeps each number to its width, 4 + 6 * 2 = 16 digits, so the copy below takes
  // exactly the digits. The lowest year is 1, which keeps a specified date from reading back as
  // unspecified.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%02d", ClampInt(year, 1, 9999),
                ClampInt(month, 0, 99), ClampInt(day, 0, 99), ClampInt(hour, 0, 99),
                ClampInt(minute, 0, 99), ClampInt(second, 0, 99), ClampInt(hundredths, 0, 99));
  std::memcpy(p, buf, 16);
  p[16] = std::uint8_t(std::int8_t(ClampInt(gmtOffset, -48, 52)));
}

std::optional<TIsoLongDate> TIsoLongDate::Decode(const std::uint8_t* p) {
  TIsoLongDate d;
  if (!Digits(p, 4, d.year) || !Digits(p + 4, 2, d.month) || !Digits(p + 6, 2, d.day) ||
      !Digits(p + 8, 2, d.hour) || !Digits(p + 10, 2, d.minute) || !Digits(p + 12, 2, d.second) ||
      !Digits(p + 14, 2, d.hundredths))
    return std::nullopt;
  d.gmtOffset = std::int8_t(p[16]);
  // One nonzero field, the offset included, is enough to make the date count as specified.
  d.specified = d.year != 0 || d.month != 0 || d.day != 0 || d.hour != 0 || d.minute != 0 ||
                d.second != 0 || d.hundredths != 0 || d.gmtOffset != 0;
  return d;
}

std::size_t TIsoDirRecord::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  // The length must fit its single byte. This check comes before the first write, so a refused
  // record leaves the buffer untouched.
  if (len > 255 || len > room || identifier.size() > 255) return 0;
  std::memset(p, 0, len);
  p[0] = std::uint8_t(len);
  p[1] = extAttrLength;
  PutBoth32(p + kOffExtent, extent);
  PutBoth32(p + kOffDataLength, dataLength);
  date.Encode(p + kOffDate);
  p[kOffFlags] = flags;
  p[26] = fileUnitSize;
  p[27] = interleaveGap;
  PutBoth16(p + kOffVolumeSequence, volumeSequence);
  p[kOffIdentifierLength] = std::uint8_t(identifier.size());
  if (!identifier.empty()) std::memcpy(p + kFixedSize, identifier.data(), identifier.size());
  // System use is placed from the record's end, which leaves the zeroed padding byte in front of
  // it when there is one. With a 12-byte identifier and 14 bytes of system use the length is 33 +
  // 12 + 1 + 14 = 60: padding is at 45 and system use starts at 46.
  if (!systemUse.empty()) std::memcpy(p + len - systemUse.size(), systemUse.data(), systemUse.size());
  return len;
}

std::optional<TIsoDirRecord> TIsoDirRecord::Decode(TByteWindow w) {
  if (!w.Has(0, 1)) return std::nullopt;
  const std::uint8_t* p = w.data();
  const std::size_t len = p[0];
  // The minimum of 34 also turns away a zero length byte. Once len is known to lie within w, the
  // fixed offsets below can be read.
  if (len < kFixedSize + 1 || !w.Has(0, len)) return std::nullopt;
  const std::size_t idLen = p[kOffIdentifierLength];
  if (idLen == 0 || kFixedSize + idLen > len) return std::nullopt;
  TIsoDirRecord r;
  r.extAttrLength = p[1];
  r.extent = GetBoth32(p + kOffExtent);
  r.dataLength = GetBoth32(p + kOffDataLength);
  r.date = TIsoShortDate::Decode(p + kOffDate);
  r.flags = p[kOffFlags];
  r.fileUnitSize = p[26];
  r.interleaveGap = p[27];
  r.volumeSequence = GetBoth16(p + kOffVolumeSequence);
  r.identifier = Bytes(p + kFixedSize, idLen);
  // The minimum covers a record that ends right after an even-length identifier, without its
  // padding byte. For length 45 and a 12-byte identifier the start would be 46; it becomes 45 and
  // system use is empty, where the subtraction below would otherwise wrap around.
  const std::size_t suStart = std::min(len, kFixedSize + idLen + (idLen % 2 == 0 ? 1 : 0));
  r.systemUse = Bytes(p + suStart, len - suStart);
  return r;
}

std::array<std::uint8_t, TXaDirExtension::kSize> TXaDirExtension::Encode() const {
  std::array<std::uint8_t, kSize> x{};
  PutBE16(x.data() + 4, attributes);
  x[6] = 'X';
  x[7] = 'A';
  x[8] = fileNumber;
  return x;
}

std::optional<TXaDirExtension> TXaDirExtension::Decode(Bytes su) {
  // Recognised by size and signature alone; bytes beyond the first 14 are allowed and ignored.
  if (su.size() < kSize || su[6] != 'X' || su[7] != 'A') return std::nullopt;
  TXaDirExtension x;
  x.attributes = GetBE16(su.data() + 4);
  x.fileNumber = su[8];
  return x;
}

std::u16string DecodeUcs2BE(Bytes id) {
  std::u16string out;
  out.reserve(id.size() / 2);
  // Each byte pair becomes one code unit, high byte first: 00 41 gives 'A'. Surrogates are passed
  // on unpaired or not, as no validation is done.
  for (std::size_t i = 0; i + 1 < id.size(); i += 2) out += char16_t((id[i] << 8) | id[i + 1]);
  return out;
}

std::size_t TIsoPathRecord::Encode(std::uint8_t* p, std::size_t room, bool bigEndian) const {
  const std::size_t len = Size();
  // len includes the byte that pads an odd identifier, so 3 characters need 8 + 3 + 1 = 12 bytes
  // of room. The memset below supplies that padding byte.
  if (identifier.empty() || identifier.size() > 255 || len > room) return 0;
  std::memset(p, 0, len);
  p[0] = std::uint8_t(identifier.size());
  p[1] = extAttrLength;
  if (bigEndian) {
    PutBE32(p + 2, extent);
    PutBE16(p + 6, parent);
  } else {
    PutLE32(p + 2, extent);
    PutLE16(p + 6, parent);
  }
  std::memcpy(p + kFixedSize, identifier.data(), identifier.size());
  return len;
}

std::optional<TIsoPathRecord> TIsoPathRecord::Decode(TByteWindow w, bool bigEndian) {
  if (!w.Has(0, kFixedSize)) return std::nullopt;
  const std::uint8_t* p = w.data();
  const std::size_t idLen = p[0];
  // The padding byte is not required to be present, although Size() of the result counts it for an
  // odd identifier.
  if (idLen == 0 || !w.Has(kFixedSize, idLen)) return std::nullopt;
  TIsoPathRecord r;
  r.extAttrLength = p[1];
  r.extent = bigEndian ? GetBE32(p + 2) : GetLE32(p + 2);
  r.parent = bigEndian ? GetBE16(p + 6) : GetLE16(p + 6);
  r.identifier = Bytes(p + kFixedSize, idLen);
  return r;
}

void TIsoDescriptorHeader::Encode(std::uint8_t* p) const {
  p[0] = type;
  // Copies five characters, leaving out the terminating NUL, which would land on the version byte.
  std::memcpy(p + 1, kStandardId, 5);
  p[6] = version;
}

std::optional<TIsoDescriptorHeader> TIsoDescriptorHeader::Decode(TByteWindow w) {
  // Checks only these seven bytes, and passes type and version on unjudged. Callers that read
  // further must check for the whole sector themselves.
  if (!w.Has(0, kSize) || std::memcmp(w.data() + 1, kStandardId, 5) != 0) return std::nullopt;
  return TIsoDescriptorHeader{w.data()[0], w.data()[6]};
}

TIsoVolumeDescriptor::TIsoVolumeDescriptor() {
  // Makes the default root a valid directory record of 33 + 1 = 34 bytes, the exact size of its
  // field in the descriptor.
  root.identifier = Bytes(kRootId, 1);
  root.flags = kIsoFlagDirectory;
}

void TIsoVolumeDescriptor::Encode(std::uint8_t* p) const {
  // Must come first: the reserved ranges between the fields are not written again.
  std::memset(p, 0, kSize);
  TIsoDescriptorHeader{type, 1}.Encode(p);
  p[7] = volumeFlags;
  std::memcpy(p + kOffSystemId, systemId.data(), systemId.size());
  std::memcpy(p + kOffVolumeId, volumeId.data(), volumeId.size());
  PutBoth32(p + kOffSpaceSize, volumeSpaceSize);
  std::memcpy(p + kOffEscapes, escapeSequences.data(), escapeSequences.size());
  PutBoth16(p + kOffSetSize, volumeSetSize);
  PutBoth16(p + kOffSequence, volumeSequenceNumber);
  PutBoth16(p + kOffBlockSize, logicalBlockSize);
  PutBoth32(p + kOffPathTableSize, pathTableSize);
  // Type L table locations are little-endian and type M ones big-endian, each in a single byte
  // order, unlike the both-byte fields above.
  PutLE32(p + kOffPathL, typeLPathTable);
  PutLE32(p + kOffPathLOpt, optionalTypeLPathTable);
  PutBE32(p + kOffPathM, typeMPathTable);
  PutBE32(p + kOffPathMOpt, optionalTypeMPathTable);
  // The room of 34 keeps the root from running into the volume set identifier that follows it at
  // 190.
  root.Encode(p + kOffRoot, 34);
  std::memcpy(p + kOffVolumeSetId, volumeSetId.data(), volumeSetId.size());
  std::memcpy(p + kOffPublisherId, publisherId.data(), publisherId.size());
  std::memcpy(p + kOffPreparerId, dataPreparerId.data(), dataPreparerId.size());
  std::memcpy(p + kOffApplicationId, applicationId.data(), applicationId.size());
  std::memcpy(p + kOffCopyrightFile, copyrightFileId.data(), copyrightFileId.size());
  std::memcpy(p + kOffAbstractFile, abstractFileId.data(), abstractFileId.size());
  std::memcpy(p + kOffBibliographicFile, bibliographicFileId.data(), bibliographicFileId.size());
  creation.Encode(p + kOffCreation);
  modification.Encode(p + kOffModification);
  expiration.Encode(p + kOffExpiration);
  effective.Encode(p + kOffEffective);
  p[kOffStructureVersion] = fileStructureVersion;
  std::memcpy(p + kOffApplicationUse, applicationUse.data(), applicationUse.size());
}

std::optional<TIsoVolumeDescriptor> TIsoVolumeDescriptor::Decode(TByteWindow w) {
  auto h = TIsoDescriptorHeader::Decode(w);
  if (!h || !w.Has(0, kSize) || (h->type != 1 && h->type != 2)) return std::nullopt;
  const std::uint8_t* p = w.data();
  TIsoVolumeDescriptor d;
  d.type = h->type;
  d.volumeFlags = p[7];
  // The length comes from the destination array, so the array sizes in the struct must match the
  // on-disc field widths.
  auto copy = [&](auto& field, std::size_t off) { std::memcpy(field.data(), p + off, field.size()); };
  copy(d.systemId, kOffSystemId);
  copy(d.volumeId, kOffVolumeId);
  d.volumeSpaceSize = GetBoth32(p + kOffSpaceSize);
  copy(d.escapeSequences, kOffEscapes);
  d.volumeSetSize = GetBoth16(p + kOffSetSize);
  d.volumeSequenceNumber = GetBoth16(p + kOffSequence);
  d.logicalBlockSize = GetBoth16(p + kOffBlockSize);
  d.pathTableSize = GetBoth32(p + kOffPathTableSize);
  d.typeLPathTable = GetLE32(p + kOffPathL);
  d.optionalTypeLPathTable = GetLE32(p + kOffPathLOpt);
  d.typeMPathTable = GetBE32(p + kOffPathM);
  d.optionalTypeMPathTable = GetBE32(p + kOffPathMOpt);
  // The sub-window bounds the root to its field. The decoder needs at least 34 bytes and only 34
  // are there, so a length byte other than 34 fails, and with it the whole descriptor.
  auto root = TIsoDirRecord::Decode(w.Sub(kOffRoot, 34));
  if (!root) return std::nullopt;
  d.root = *root;
  copy(d.volumeSetId, kOffVolumeSetId);
  copy(d.publisherId, kOffPublisherId);
  copy(d.dataPreparerId, kOffPreparerId);
  copy(d.applicationId, kOffApplicationId);
  copy(d.copyrightFileId, kOffCopyrightFile);
  copy(d.abstractFileId, kOffAbstractFile);
  copy(d.bibliographicFileId, kOffBibliographicFile);
  // A date that is not digits reads as "not specified": it carries nothing a reader needs.
  d.creation = TIsoLongDate::Decode(p + kOffCreation).value_or(TIsoLongDate{});
  d.modification = TIsoLongDate::Decode(p + kOffModification).value_or(TIsoLongDate{});
  d.expiration = TIsoLongDate::Decode(p + kOffExpiration).value_or(TIsoLongDate{});
  d.effective = TIsoLongDate::Decode(p + kOffEffective).value_or(TIsoLongDate{});
  d.fileStructureVersion = p[kOffStructureVersion];
  copy(d.applicationUse, kOffApplicationUse);
  return d;
}

bool TIsoVolumeDescriptor::IsJoliet() const {
  // The type matters as well: a primary descriptor is not Joliet even if these bytes match.
  if (type != 2 || escapeSequences[0] != '%' || escapeSequences[1] != '/') return false;
  const std::uint8_t level = escapeSequences[2];
  return level == '@' || level == 'C' || level == 'E';
}

TIsoBootRecord TIsoBootRecord::ElTorito(std::uint32_t catalogSector) {
  TIsoBootRecord r;
  // Copies 23 characters; the rest of the 32-byte field stays zero from its initialiser.
  std::memcpy(r.bootSystemId.data(), kElTorito, std::strlen(kElTorito));
  r.catalogSector = catalogSector;
  return r;
}

bool TIsoBootRecord::IsElTorito() const {
  // Compares the 23 characters only, so the padding after them may be anything.
  return std::memcmp(bootSystemId.data(), kElTorito, std::strlen(kElTorito)) == 0;
}

void TIsoBootRecord::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  TIsoDescriptorHeader{0, 1}.Encode(p);
  std::memcpy(p + kOffBootSystemId, bootSystemId.data(), bootSystemId.size());
  std::memcpy(p + kOffBootId, bootId.data(), bootId.size());
  PutLE32(p + kOffBootSystemUse, catalogSector);
}

std::optional<TIsoBootRecord> TIsoBootRecord::Decode(TByteWindow w) {
  auto h = TIsoDescriptorHeader::Decode(w);
  if (!h || h->type != 0 || !w.Has(0, kSize)) return std::nullopt;
  TIsoBootRecord r;
  std::memcpy(r.bootSystemId.data(), w.data() + kOffBootSystemId, 32);
  std::memcpy(r.bootId.data(), w.data() + kOffBootId, 32);
  // Read whatever the boot system identifier says; it is a catalog sector only if IsElTorito()
  // holds.
  r.catalogSector = GetLE32(w.data() + kOffBootSystemUse);
  return r;
}

void TIsoTerminator::Encode(std::uint8_t* p) {
  // Clears a full sector, so p must have 2048 bytes although only the seven header bytes carry
  // data.
  std::memset(p, 0, kIsoSectorSize);
  TIsoDescriptorHeader{255, 1}.Encode(p);
}

void TElToritoValidationEntry::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  p[0] = 1;
  p[1] = platform;
  std::memcpy(p + 4, idString.data(), idString.size());
  p[0x1E] = 0x55;
  p[0x1F] = 0xAA;
  std::uint32_t sum = 0;
  // The checksum word at 0x1C is still zero here, so the sum covers everything else and has to be
  // taken after the other fields are set.
  for (std::size_t i = 0; i < kSize; i += 2) sum += GetLE16(p + i);
  // Stores the two's complement of the sum. With platform 0 and a zero idString the words are
  // 0x0001 + 0xAA55 = 0xAA56, so 0x55AA is stored and the total wraps to 0. The last mask turns
  // 0x10000 into 0 when the sum is already 0.
  PutLE16(p + 0x1C, std::uint32_t(0x10000 - (sum & 0xFFFF)) & 0xFFFF);
}

std::optional<TElToritoValidationEntry> TElToritoValidationEntry::Decode(TByteWindow w) {
  if (!w.Has(0, kSize)) return std::nullopt;
  const std::uint8_t* p = w.data();
  std::uint32_t sum = 0;
  // This time the stored checksum is included, so an intact entry adds up to 0 modulo 0x10000.
  for (std::size_t i = 0; i < kSize; i += 2) sum += GetLE16(p + i);
  if (p[0] != 1 || p[0x1E] != 0x55 || p[0x1F] != 0xAA || (sum & 0xFFFF) != 0) return std::nullopt;
  TElToritoValidationEntry e;
  e.platform = p[1];
  std::memcpy(e.idString.data(), p + 4, e.idString.size());
  return e;
}

void TElToritoDefaultEntry::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  p[0] = bootable ? 0x88 : 0x00;
  p[1] = media;
  PutLE16(p + 2, loadSegment);
  p[4] = systemType;
  PutLE16(p + 6, sectorCount);
  PutLE32(p + 8, loadRba);
}

std::optional<TElToritoDefaultEntry> TElToritoDefaultEntry::Decode(TByteWindow w) {
  // Only the two boot indicator values that Encode writes are accepted. An all-zero entry
  // therefore decodes, as one that is not bootable.
  if (!w.Has(0, kSize) || (w.data()[0] != 0x88 && w.data()[0] != 0)) return std::nullopt;
  const std::uint8_t* p = w.data();
  TElToritoDefaultEntry e;
  e.bootable = p[0] == 0x88;
  e.media = p[1];
  e.loadSegment = GetLE16(p + 2);
  e.systemType = p[4];
  e.sectorCount = GetLE16(p + 6);
  e.loadRba = GetLE32(p + 8);
  return e;
}

}  // namespace orv::discrec
