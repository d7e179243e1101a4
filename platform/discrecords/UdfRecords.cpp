/*
 * Converts UDF disc structures between their little-endian byte layout and C++ structs, one Encode
 * and Decode pair per structure. Tagged descriptors follow one pattern: the encoder zeroes the
 * area, places its fields at fixed offsets and calls TUdfTag::Finish last, because the tag carries
 * a CRC over the bytes behind it. The matching decoder has the tag verified before it builds a
 * result, and gives nullopt when the tag, a length or a string does not hold up. Encoders of
 * variable-length records take the available room and return 0 when the record does not fit. Small
 * building blocks such as identifiers, timestamps and extent addresses work on bare pointers
 * without bounds checks, so the enclosing descriptor must have established the size first.
 */
#include "platform/discrecords/UdfRecords.h"

#include <algorithm>

#include "platform/sectorcodec/SectorCodec.h"

namespace orv::discrec {

namespace {

constexpr char kOstaCs0[] = "OSTA Compressed Unicode";

// The descriptor at the start of w, tag checked; nullopt when w is shorter than `fixed` bytes.
std::optional<TUdfTag> Tagged(TByteWindow w, TUdfTagId id, std::size_t fixed) {
  // This check is what lets callers read any offset below `fixed` through a bare pointer
  // afterwards. The tag's own CRC length cannot stand in for it, since a descriptor may state a
  // CRC that covers less than its fields.
  if (!w.Has(0, fixed)) return std::nullopt;
  return TUdfTag::Decode(w, id);
}

// Turns the enumerator into the raw 16-bit form in which tag ids are stored and compared.
std::uint16_t Id(TUdfTagId id) { return static_cast<std::uint16_t>(id); }

}  // namespace

// Adds the 16 tag bytes modulo 256, leaving out byte 4 because that is where the sum itself is
// stored. Finish and CheckUdfTag share this function, so writer and reader cannot drift apart.
std::uint8_t UdfTagChecksum(const std::uint8_t* p) {
  std::uint8_t sum = 0;
  // The bound is the tag's length, so p must point to at least 16 readable bytes.
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = std::uint8_t(sum + p[i]);
  return sum;
}

// Writes the tag in front of a body that is already complete. A body byte changed after this call
// makes the stored CRC wrong, which is why encoders call it as their last step. `total` counts the
// tag too: 512 gives a CRC over the 496 bytes that follow it. The crcLength member is not
// consulted; the length is derived from `total`.
void TUdfTag::Finish(std::uint8_t* p, std::size_t total) const {
  PutLE16(p, id);
  PutLE16(p + 2, version);
  p[4] = 0;
  // Byte 5 is reserved but still counts in the checksum, so it needs a defined value before the
  // sum is taken.
  p[5] = 0;
  PutLE16(p + 6, serial);
  // Without the comparison, a total below the tag size would wrap around to a huge unsigned
  // length.
  const std::size_t crcLen = total > kSize ? total - kSize : 0;
  PutLE16(p + 8, orv::vdrive::codec::Crc16(p + kSize, crcLen));
  PutLE16(p + 10, std::uint32_t(crcLen));
  PutLE32(p + 12, location);
  // Has to come after the other tag fields, the CRC and its length included, since the sum runs
  // over them.
  p[4] = UdfTagChecksum(p);
}

// Names the first test that fails, going from cheap to costly. The checksum comes before the CRC
// length is used, so a block that is not a tag is normally turned away before its random length
// field matters. The tag's location is not compared with anything here; a caller that knows where
// the block was read can do that.
TUdfTagCheck CheckUdfTag(TByteWindow w) {
  if (!w.Has(0, TUdfTag::kSize)) return TUdfTagCheck::Short;
  const std::uint8_t* p = w.data();
  if (p[4] != UdfTagChecksum(p)) return TUdfTagCheck::Checksum;
  const std::uint16_t crcLength = GetLE16(p + 10);
  // The stored length decides how many bytes the CRC covers, so it must fit in the window before
  // Crc16 may read that far. A window cut shorter than the covered body therefore fails here even
  // when the tag itself is intact.
  if (!w.Has(TUdfTag::kSize, crcLength)) return TUdfTagCheck::CrcLength;
  if (orv::vdrive::codec::Crc16(p + TUdfTag::kSize, crcLength) != GetLE16(p + 8)) return TUdfTagCheck::Crc;
  return TUdfTagCheck::Ok;
}

// Accepts a tag of any id and drops the reason for a failure; CheckUdfTag gives that reason.
std::optional<TUdfTag> TUdfTag::Decode(TByteWindow w) {
  if (CheckUdfTag(w) != TUdfTagCheck::Ok) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfTag t;
  t.id = GetLE16(p);
  t.version = GetLE16(p + 2);
  t.serial = GetLE16(p + 6);
  t.crcLength = GetLE16(p + 10);
  t.location = GetLE32(p + 12);
  return t;
}

// A valid tag with another id is reported in the same way as a damaged one, so nullopt alone does
// not tell the two apart.
std::optional<TUdfTag> TUdfTag::Decode(TByteWindow w, TUdfTagId id) {
  auto t = Decode(w);
  if (!t || t->id != Id(id)) return std::nullopt;
  return t;
}

// Layout: length in bytes 0 to 3, block address in 4 to 9, implementation use from 10. The length
// is written as it stands, so the extent type that the standard keeps in its top two bits passes
// through untouched, here and in Decode.
void TUdfLongAd::Encode(std::uint8_t* p) const {
  PutLE32(p, length);
  location.Encode(p + 4);
  std::memcpy(p + 10, implUse.data(), implUse.size());
}

TUdfLongAd TUdfLongAd::Decode(const std::uint8_t* p) {
  TUdfLongAd a;
  a.length = GetLE32(p);
  a.location = TUdfLbAddr::Decode(p + 4);
  std::memcpy(a.implUse.data(), p + 10, a.implUse.size());
  return a;
}

// Cuts an identifier that is too long and ignores surplus suffix bytes instead of failing. Bytes
// that neither argument reaches keep the values a new TUdfRegid starts with.
TUdfRegid TUdfRegid::Make(const char* id, std::initializer_list<std::uint8_t> suffixBytes) {
  TUdfRegid r;
  std::memcpy(r.identifier.data(), id, std::min<std::size_t>(std::strlen(id), r.identifier.size()));
  std::size_t i = 0;
  for (std::uint8_t b : suffixBytes)
    if (i < r.suffix.size()) r.suffix[i++] = b;
  return r;
}

// An identifier that fills the whole field has no terminating zero, hence the bounded length
// search.
std::string TUdfRegid::Identifier() const {
  const char* p = reinterpret_cast<const char*>(identifier.data());
  return std::string(p, strnlen(p, identifier.size()));
}

// Takes 32 bytes: flags at 0, identifier from 1, suffix from 24. Callers step over it by that
// amount.
void TUdfRegid::Encode(std::uint8_t* p) const {
  p[0] = flags;
  std::memcpy(p + 1, identifier.data(), identifier.size());
  std::memcpy(p + 24, suffix.data(), suffix.size());
}

TUdfRegid TUdfRegid::Decode(const std::uint8_t* p) {
  TUdfRegid r;
  r.flags = p[0];
  std::memcpy(r.identifier.data(), p + 1, r.identifier.size());
  std::memcpy(r.suffix.data(), p + 24, r.suffix.size());
  return r;
}

TUdfCharspec TUdfCharspec::OstaCompressedUnicode() {
  TUdfCharspec c;
  // The `- 1` leaves out the literal's terminating zero, so just the text is copied.
  std::memcpy(c.information.data(), kOstaCs0, sizeof kOstaCs0 - 1);
  return c;
}

// Compares with a freshly built charspec, which keeps the definition of the expected value in a
// single place.
bool TUdfCharspec::IsOstaCompressedUnicode() const { return *this == OstaCompressedUnicode(); }

void TUdfCharspec::Encode(std::uint8_t* p) const {
  p[0] = type;
  std::memcpy(p + 1, information.data(), information.size());
}

TUdfCharspec TUdfCharspec::Decode(const std::uint8_t* p) {
  TUdfCharspec c;
  c.type = p[0];
  std::memcpy(c.information.data(), p + 1, c.information.size());
  return c;
}

// The low 12 bits hold a signed count of minutes and the top four bits hold the type, which is
// masked off. For 0x1FC4 the masked value is 0xFC4, or 4036; its sign bit 0x0800 is set, so
// subtracting 4096 gives -60, one hour behind UTC.
std::optional<int> TUdfTimestamp::OffsetMinutes() const {
  int v = typeAndTimezone & 0x0FFF;
  if (v & 0x0800) v -= 0x1000;
  // -2047 is the standard's marker for "no time zone given". It is stored as 0x801, and the test
  // works only after the sign has been extended.
  if (v == -2047) return std::nullopt;
  return v;
}

// Fills 12 bytes. The values are written as given, with no check that the month, day or hour lies
// in range.
void TUdfTimestamp::Encode(std::uint8_t* p) const {
  PutLE16(p, typeAndTimezone);
  PutLE16(p + 2, std::uint16_t(year));
  p[4] = month; p[5] = day; p[6] = hour; p[7] = minute; p[8] = second;
  p[9] = centiseconds; p[10] = hundredsOfMicroseconds; p[11] = microseconds;
}

TUdfTimestamp TUdfTimestamp::Decode(const std::uint8_t* p) {
  TUdfTimestamp t;
  t.typeAndTimezone = GetLE16(p);
  // The year is a signed 16-bit field, so the cast brings negative years back.
  t.year = std::int16_t(GetLE16(p + 2));
  t.month = p[4]; t.day = p[5]; t.hour = p[6]; t.minute = p[7]; t.second = p[8];
  t.centiseconds = p[9]; t.hundredsOfMicroseconds = p[10]; t.microseconds = p[11];
  return t;
}

// True when each UTF-16 unit fits in one byte, which also holds for the empty string.
bool IsNarrow(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// Writes a compression ID, 8 for one byte per character or 16 for two, and then the characters.
// Returns the bytes used with the ID included: "AB" gives 8, 0x41, 0x42 and returns 3. An empty
// string takes no bytes at all, not even the ID. Text that does not fit is cut at a whole UTF-16
// unit: a room of 31 holds 30 narrow units or 15 wide ones.
std::size_t EncodeDchars(std::uint8_t* p, std::size_t room, const std::u16string& s) {
  if (s.empty() || room < 2) return 0;
  // One unit above 0xFF switches the whole string to two bytes per unit, which halves what fits in
  // the field.
  const bool narrow = IsNarrow(s);
  p[0] = narrow ? 8 : 16;
  std::size_t n = 1;
  for (char16_t c : s) {
    if (narrow) {
      if (n + 1 > room) break;
      p[n++] = std::uint8_t(c);
    } else {
      if (n + 2 > room) break;
      // Wide characters are stored high byte first, unlike the little-endian numbers in the rest
      // of the descriptor.
      p[n++] = std::uint8_t(c >> 8);
      p[n++] = std::uint8_t(c);
    }
  }
  return n;
}

// Reverses EncodeDchars. No bytes at all means an empty string, which is a success and not an
// error. A compression ID other than 8 or 16 gives nullopt.
std::optional<std::u16string> DecodeDchars(Bytes b) {
  std::u16string out;
  if (b.empty()) return out;
  if (b[0] == 8) {
    for (std::size_t i = 1; i < b.size(); ++i) out += char16_t(b[i]);
    return out;
  }
  if (b[0] == 16) {
    // After the ID byte, wide text must consist of whole pairs, so an odd remainder is an error.
    if ((b.size() - 1) % 2 != 0) return std::nullopt;
    // High byte first: the pair 0x30, 0x42 becomes U+3042.
    for (std::size_t i = 1; i + 1 < b.size(); i += 2) out += char16_t((b[i] << 8) | b[i + 1]);
    return out;
  }
  return std::nullopt;
}

// A d-string is a field of fixed width whose last byte holds the number of used bytes, compression
// ID included. Characters thus have width - 1 bytes, and longer text is cut without notice to the
// caller. In a 32-byte field "AB" puts 3 into byte 31, while an empty string leaves the field all
// zero. The width must be at least 1, and at most 256 for the count to fit in its byte.
void EncodeDstring(std::uint8_t* p, std::size_t width, const std::u16string& s) {
  std::memset(p, 0, width);
  const std::size_t n = EncodeDchars(p, width - 1, s);
  p[width - 1] = std::uint8_t(n);
}

// Bytes between the used part and the length byte are not looked at, so non-zero padding is
// accepted. The caller must have made sure that `width` bytes are readable.
std::optional<std::u16string> DecodeDstring(const std::uint8_t* p, std::size_t width) {
  const std::size_t n = p[width - 1];
  // The count may not include the length byte itself; in a 32-byte field 31 is the largest valid
  // value.
  if (n > width - 1) return std::nullopt;
  return DecodeDchars(Bytes(p, n));
}

// This record has no tag, so there is no CRC to finish. Byte 0, the structure type, stays zero,
// the identifier takes bytes 1 to 5 and the version in byte 6 is 1. A shorter identifier is padded
// with zeros, a longer one cut to five characters.
void TUdfVolumeStructure::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  std::memcpy(p + 1, identifier.data(), std::min<std::size_t>(identifier.size(), 5));
  p[6] = 1;
}

// Needs just the seven header bytes and does not judge them: the five identifier characters are
// returned as read, and it is for the caller to decide whether they name a known structure.
std::optional<TUdfVolumeStructure> TUdfVolumeStructure::Decode(TByteWindow w) {
  if (!w.Has(0, 7)) return std::nullopt;
  TUdfVolumeStructure v;
  v.identifier.assign(reinterpret_cast<const char*>(w.data() + 1), 5);
  return v;
}

// The caller supplies kSize writable bytes. The tag id and location come from the `tag` member, so
// they must be set before encoding.
std::size_t TUdfAnchor::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  mainSequence.Encode(p + 16);
  reserveSequence.Encode(p + 24);
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfAnchor> TUdfAnchor::Decode(TByteWindow w) {
  // 32 bytes cover the tag and the two 8-byte extents. The reserved remainder need not be in the
  // window unless the tag's CRC covers it.
  auto t = Tagged(w, TUdfTagId::AnchorPointer, 32);
  if (!t) return std::nullopt;
  TUdfAnchor a;
  a.tag = *t;
  a.mainSequence = TUdfExtentAd::Decode(w.data() + 16);
  a.reserveSequence = TUdfExtentAd::Decode(w.data() + 24);
  return a;
}

// Writes kSize bytes at p. Reserved gaps are never stored explicitly; they rely on the initial
// memset, and the CRC covers them as well.
std::size_t TUdfPrimaryVolume::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  PutLE32(p + 16, sequenceNumber);
  PutLE32(p + 20, primaryNumber);
  EncodeDstring(p + kOffVolumeId, 32, volumeId);
  PutLE16(p + 56, volumeSequenceNumber);
  PutLE16(p + 58, maxVolumeSequenceNumber);
  PutLE16(p + 60, interchangeLevel);
  PutLE16(p + 62, maxInterchangeLevel);
  PutLE32(p + 64, charsetList);
  PutLE32(p + 68, maxCharsetList);
  EncodeDstring(p + kOffVolumeSetId, 128, volumeSetId);
  descriptorCharset.Encode(p + kOffCharset);
  explanatoryCharset.Encode(p + kOffExplanatoryCharset);
  volumeAbstract.Encode(p + kOffAbstract);
  volumeCopyright.Encode(p + kOffCopyright);
  applicationId.Encode(p + kOffApplicationId);
  recorded.Encode(p + kOffRecorded);
  implementationId.Encode(p + kOffImplementationId);
  std::memcpy(p + kOffImplementationUse, implementationUse.data(), implementationUse.size());
  PutLE32(p + kOffPredecessor, predecessorLocation);
  PutLE16(p + kOffFlags, flags);
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfPrimaryVolume> TUdfPrimaryVolume::Decode(TByteWindow w) {
  // The flags are the last field that is read, so the window has to reach two bytes past their
  // offset; the reserved tail behind them is not required.
  auto t = Tagged(w, TUdfTagId::PrimaryVolume, kOffFlags + 2);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfPrimaryVolume d;
  d.tag = *t;
  d.sequenceNumber = GetLE32(p + 16);
  d.primaryNumber = GetLE32(p + 20);
  auto vid = DecodeDstring(p + kOffVolumeId, 32);
  auto vsid = DecodeDstring(p + kOffVolumeSetId, 128);
  // One malformed d-string rejects the whole descriptor, so a caller does not get a volume with a
  // silently blank name.
  if (!vid || !vsid) return std::nullopt;
  d.volumeId = *vid;
  d.volumeSetId = *vsid;
  d.volumeSequenceNumber = GetLE16(p + 56);
  d.maxVolumeSequenceNumber = GetLE16(p + 58);
  d.interchangeLevel = GetLE16(p + 60);
  d.maxInterchangeLevel = GetLE16(p + 62);
  d.charsetList = GetLE32(p + 64);
  d.maxCharsetList = GetLE32(p + 68);
  d.descriptorCharset = TUdfCharspec::Decode(p + kOffCharset);
  d.explanatoryCharset = TUdfCharspec::Decode(p + kOffExplanatoryCharset);
  d.volumeAbstract = TUdfExtentAd::Decode(p + kOffAbstract);
  d.volumeCopyright = TUdfExtentAd::Decode(p + kOffCopyright);
  d.applicationId = TUdfRegid::Decode(p + kOffApplicationId);
  d.recorded = TUdfTimestamp::Decode(p + kOffRecorded);
  d.implementationId = TUdfRegid::Decode(p + kOffImplementationId);
  std::memcpy(d.implementationUse.data(), p + kOffImplementationUse, d.implementationUse.size());
  d.predecessorLocation = GetLE32(p + kOffPredecessor);
  d.flags = GetLE16(p + kOffFlags);
  return d;
}

// Writes the "LV Info" layout whatever implementationId holds, so the strings are stored as
// d-strings in each case.
std::size_t TUdfImplementationUseVolume::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  PutLE32(p + 16, sequenceNumber);
  implementationId.Encode(p + kOffImplementationId);
  lvCharset.Encode(p + kOffCharset);
  EncodeDstring(p + kOffLvId, 128, logicalVolumeId);
  EncodeDstring(p + kOffInfo1, 36, lvInfo1);
  EncodeDstring(p + kOffInfo2, 36, lvInfo2);
  EncodeDstring(p + kOffInfo3, 36, lvInfo3);
  lvImplementationId.Encode(p + kOffLvImplementationId);
  std::memcpy(p + kOffLvImplementationUse, lvImplementationUse.data(), lvImplementationUse.size());
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfImplementationUseVolume> TUdfImplementationUseVolume::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::ImplementationUse, kSize);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfImplementationUseVolume d;
  d.tag = *t;
  d.sequenceNumber = GetLE32(p + 16);
  d.implementationId = TUdfRegid::Decode(p + kOffImplementationId);
  d.lvCharset = TUdfCharspec::Decode(p + kOffCharset);
  // Only the "*UDF LV Info" use has d-strings; another implementation's bytes are its own.
  if (d.implementationId.Is(kUdfLvInfoId)) {
    auto lv = DecodeDstring(p + kOffLvId, 128);
    auto i1 = DecodeDstring(p + kOffInfo1, 36);
    auto i2 = DecodeDstring(p + kOffInfo2, 36);
    auto i3 = DecodeDstring(p + kOffInfo3, 36);
    // Reached only for the identifier whose layout is known. For other identifiers the four
    // strings keep their initial values and the descriptor still decodes.
    if (!lv || !i1 || !i2 || !i3) return std::nullopt;
    d.logicalVolumeId = *lv;
    d.lvInfo1 = *i1;
    d.lvInfo2 = *i2;
    d.lvInfo3 = *i3;
  }
  // Read for all identifiers, because a fixed-size identifier and raw bytes can be copied out
  // without interpreting them.
  d.lvImplementationId = TUdfRegid::Decode(p + kOffLvImplementationId);
  std::memcpy(d.lvImplementationUse.data(), p + kOffLvImplementationUse, d.lvImplementationUse.size());
  return d;
}

std::size_t TUdfPartition::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  PutLE32(p + 16, sequenceNumber);
  PutLE16(p + 20, flags);
  PutLE16(p + 22, number);
  contents.Encode(p + kOffContents);
  // The contents-use area starts with five 8-byte short extents, at 0, 8, 16, 24 and 32. Decode
  // depends on the same order, as nothing in the bytes tells one from another.
  unallocatedSpaceTable.Encode(p + kOffContentsUse);
  unallocatedSpaceBitmap.Encode(p + kOffContentsUse + 8);
  partitionIntegrityTable.Encode(p + kOffContentsUse + 16);
  freedSpaceTable.Encode(p + kOffContentsUse + 24);
  freedSpaceBitmap.Encode(p + kOffContentsUse + 32);
  PutLE32(p + kOffAccessType, accessType);
  PutLE32(p + kOffStart, start);
  PutLE32(p + kOffLength, length);
  implementationId.Encode(p + kOffImplementationId);
  std::memcpy(p + kOffImplementationUse, implementationUse.data(), implementationUse.size());
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfPartition> TUdfPartition::Decode(TByteWindow w) {
  // The 128 bytes of implementation use are the last field copied, so the window has to reach
  // their end.
  auto t = Tagged(w, TUdfTagId::Partition, kOffImplementationUse + 128);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfPartition d;
  d.tag = *t;
  d.sequenceNumber = GetLE32(p + 16);
  d.flags = GetLE16(p + 20);
  d.number = GetLE16(p + 22);
  d.contents = TUdfRegid::Decode(p + kOffContents);
  d.unallocatedSpaceTable = TUdfShortAd::Decode(p + kOffContentsUse);
  d.unallocatedSpaceBitmap = TUdfShortAd::Decode(p + kOffContentsUse + 8);
  d.partitionIntegrityTable = TUdfShortAd::Decode(p + kOffContentsUse + 16);
  d.freedSpaceTable = TUdfShortAd::Decode(p + kOffContentsUse + 24);
  d.freedSpaceBitmap = TUdfShortAd::Decode(p + kOffContentsUse + 32);
  d.accessType = GetLE32(p + kOffAccessType);
  d.start = GetLE32(p + kOffStart);
  d.length = GetLE32(p + kOffLength);
  d.implementationId = TUdfRegid::Decode(p + kOffImplementationId);
  std::memcpy(d.implementationUse.data(), p + kOffImplementationUse, d.implementationUse.size());
  return d;
}

// Writes Size() bytes at p without a room check; the logical volume encoder has compared the total
// beforehand. Physical maps are type 1, while the other kinds share type 2 and are told apart by
// their identifier.
std::size_t TUdfPartitionMap::Encode(std::uint8_t* p) const {
  const std::size_t len = Size();
  std::memset(p, 0, len);
  p[0] = kind == Kind::Physical ? 1 : 2;
  p[1] = std::uint8_t(len);
  if (kind == Kind::Physical) {
    PutLE16(p + 2, volumeSequenceNumber);
    PutLE16(p + 4, partitionNumber);
    return len;
  }
  // An unrecognised map is written back from its raw bytes, identifier included, so it survives a
  // decode and encode unchanged. The named fields of such a map are ignored here, and editing them
  // has no effect.
  if (kind == Kind::OtherType2) {
    std::memcpy(p + 2, rawType2.data(), rawType2.size());
    return len;
  }
  // These three fields are common to the virtual, sparable and metadata kinds. A virtual map has
  // nothing more, so it matches neither branch below and its remaining bytes stay zero.
  identifier.Encode(p + 4);
  PutLE16(p + 36, volumeSequenceNumber);
  PutLE16(p + 38, partitionNumber);
  if (kind == Kind::Sparable) {
    PutLE16(p + 40, packetLength);
    // Four 32-bit locations from offset 48 end exactly at byte 64, the end of the map. Further
    // locations are left out, and the stored count matches what is written.
    const std::size_t n = std::min<std::size_t>(sparingTableLocations.size(), 4);
    p[42] = std::uint8_t(n);
    PutLE32(p + 44, sparingTableSize);
    for (std::size_t i = 0; i < n; ++i) PutLE32(p + 48 + 4 * i, sparingTableLocations[i]);
  } else if (kind == Kind::Metadata) {
    PutLE32(p + 40, metadataFile);
    PutLE32(p + 44, metadataMirrorFile);
    PutLE32(p + 48, metadataBitmapFile);
    PutLE32(p + 52, allocationUnitSize);
    PutLE16(p + 56, alignmentUnitSize);
    p[58] = metadataFlags;
  }
  return len;
}

// Accepts just the two shapes that UDF uses: type 1 with length 6 and type 2 with length 64. Since
// the length is fixed per type, a caller can advance by Size() after a success.
std::optional<TUdfPartitionMap> TUdfPartitionMap::Decode(TByteWindow w) {
  if (!w.Has(0, 2)) return std::nullopt;
  const std::uint8_t* p = w.data();
  const std::uint8_t type = p[0], len = p[1];
  TUdfPartitionMap m;
  if (type == 1) {
    if (len != 6 || !w.Has(0, 6)) return std::nullopt;
    m.volumeSequenceNumber = GetLE16(p + 2);
    m.partitionNumber = GetLE16(p + 4);
    // `kind` is not assigned here; a newly made map counts as physical, and Physical() depends on
    // that too.
    return m;
  }
  if (type != 2 || len != 64 || !w.Has(0, 64)) return std::nullopt;
  // Kept for recognised kinds as well, although Encode uses it only for OtherType2.
  std::memcpy(m.rawType2.data(), p + 2, m.rawType2.size());
  m.identifier = TUdfRegid::Decode(p + 4);
  // Read before the kind is known. For an unrecognised identifier these two values are merely what
  // lies at the usual offsets and may mean something else in that layout.
  m.volumeSequenceNumber = GetLE16(p + 36);
  m.partitionNumber = GetLE16(p + 38);
  if (m.identifier.Is(kUdfVirtualPartitionId)) {
    m.kind = Kind::Virtual;
  } else if (m.identifier.Is(kUdfSparablePartitionId)) {
    m.kind = Kind::Sparable;
    m.packetLength = GetLE16(p + 40);
    const std::size_t n = p[42];
    // Checked before the loop because the map has space for four locations; a larger count would
    // read past its 64 bytes. A sparable map without any table is refused as well.
    if (n < 1 || n > 4) return std::nullopt;
    m.sparingTableSize = GetLE32(p + 44);
    for (std::size_t i = 0; i < n; ++i) m.sparingTableLocations.push_back(GetLE32(p + 48 + 4 * i));
  } else if (m.identifier.Is(kUdfMetadataPartitionId)) {
    m.kind = Kind::Metadata;
    m.metadataFile = GetLE32(p + 40);
    m.metadataMirrorFile = GetLE32(p + 44);
    m.metadataBitmapFile = GetLE32(p + 48);
    m.allocationUnitSize = GetLE32(p + 52);
    m.alignmentUnitSize = GetLE16(p + 56);
    m.metadataFlags = p[58];
  } else {
    m.kind = Kind::OtherType2;
  }
  return m;
}

TUdfPartitionMap TUdfPartitionMap::Physical(std::uint16_t partitionNumber) {
  TUdfPartitionMap m;
  m.partitionNumber = partitionNumber;
  return m;
}

namespace {
// UDF 2.1.5.3: the UDF identifier suffix, the revision then OS class and identifier (0: none).
TUdfRegid UdfSuffixed(const char* id, std::uint16_t revision) {
  // The revision goes in low byte first: 0x0150 becomes 0x50, 0x01.
  return TUdfRegid::Make(id, {std::uint8_t(revision), std::uint8_t(revision >> 8)});
}
}  // namespace

TUdfPartitionMap TUdfPartitionMap::Virtual(std::uint16_t partitionNumber, std::uint16_t rev) {
  TUdfPartitionMap m;
  m.kind = Kind::Virtual;
  m.partitionNumber = partitionNumber;
  m.identifier = UdfSuffixed(kUdfVirtualPartitionId, rev);
  return m;
}

// All given locations are kept in the struct, but Encode stores no more than the first four.
TUdfPartitionMap TUdfPartitionMap::Sparable(std::uint16_t partitionNumber, std::uint16_t rev,
                                            std::uint16_t packetLength, std::uint32_t tableSize,
                                            std::vector<std::uint32_t> tableLocations) {
  TUdfPartitionMap m;
  m.kind = Kind::Sparable;
  m.partitionNumber = partitionNumber;
  m.identifier = UdfSuffixed(kUdfSparablePartitionId, rev);
  m.packetLength = packetLength;
  m.sparingTableSize = tableSize;
  m.sparingTableLocations = std::move(tableLocations);
  return m;
}

// The allocation unit size, alignment unit size and flags are not parameters; they keep their
// initial values unless the caller sets them afterwards.
TUdfPartitionMap TUdfPartitionMap::Metadata(std::uint16_t partitionNumber, std::uint16_t rev,
                                            std::uint32_t file, std::uint32_t mirror,
                                            std::uint32_t bitmap) {
  TUdfPartitionMap m;
  m.kind = Kind::Metadata;
  m.partitionNumber = partitionNumber;
  m.identifier = UdfSuffixed(kUdfMetadataPartitionId, rev);
  m.metadataFile = file;
  m.metadataMirrorFile = mirror;
  m.metadataBitmapFile = bitmap;
  return m;
}

// Maps differ in length, so the size is a sum: one physical and one metadata map add 6 + 64 = 70
// bytes to the fixed part. Encode uses this figure for the room check, the table length and the
// CRC, so it must match what the maps really write.
std::size_t TUdfLogicalVolume::Size() const {
  std::size_t n = kFixedSize;
  for (const auto& m : maps) n += m.Size();
  return n;
}

std::size_t TUdfLogicalVolume::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  // Tested before the first write, so a return of 0 leaves the buffer untouched.
  if (len > room) return 0;
  std::memset(p, 0, len);
  PutLE32(p + 16, sequenceNumber);
  descriptorCharset.Encode(p + kOffCharset);
  EncodeDstring(p + kOffLvId, 128, logicalVolumeId);
  PutLE32(p + kOffBlockSize, blockSize);
  domainId.Encode(p + kOffDomain);
  fileSetLocation.Encode(p + kOffContentsUse);
  // The table length is in bytes and the next field counts maps; both are needed because the maps
  // are not of equal length.
  PutLE32(p + kOffMapTableLength, std::uint32_t(len - kFixedSize));
  PutLE32(p + kOffMapCount, std::uint32_t(maps.size()));
  implementationId.Encode(p + kOffImplementationId);
  std::memcpy(p + kOffImplementationUse, implementationUse.data(), implementationUse.size());
  integritySequence.Encode(p + kOffIntegrity);
  // Maps are packed back to back. kOffMaps has to equal kFixedSize, otherwise the sizes computed
  // above would not match the place where the maps end.
  std::size_t pos = kOffMaps;
  for (const auto& m : maps) pos += m.Encode(p + pos);
  tag.Finish(p, len);
  return len;
}

std::optional<TUdfLogicalVolume> TUdfLogicalVolume::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::LogicalVolume, kFixedSize);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfLogicalVolume d;
  d.tag = *t;
  d.sequenceNumber = GetLE32(p + 16);
  d.descriptorCharset = TUdfCharspec::Decode(p + kOffCharset);
  auto lv = DecodeDstring(p + kOffLvId, 128);
  if (!lv) return std::nullopt;
  d.logicalVolumeId = *lv;
  d.blockSize = GetLE32(p + kOffBlockSize);
  d.domainId = TUdfRegid::Decode(p + kOffDomain);
  d.fileSetLocation = TUdfLongAd::Decode(p + kOffContentsUse);
  const std::uint32_t tableLength = GetLE32(p + kOffMapTableLength);
  const std::uint32_t count = GetLE32(p + kOffMapCount);
  d.implementationId = TUdfRegid::Decode(p + kOffImplementationId);
  std::memcpy(d.implementationUse.data(), p + kOffImplementationUse, d.implementationUse.size());
  d.integritySequence = TUdfExtentAd::Decode(p + kOffIntegrity);
  const TByteWindow table = w.Sub(kOffMaps, tableLength);
  // A sub-window shorter than requested means that the stated table runs past the end of the
  // descriptor.
  if (table.size() != tableLength) return std::nullopt;
  std::size_t pos = 0;
  // Each map is decoded from what is left of the table, so an inflated count fails once the bytes
  // run out instead of reading on. For maps of 6 and 64 bytes pos goes 0, 6, 70. Bytes left over
  // after `count` maps are ignored.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto m = TUdfPartitionMap::Decode(table.Sub(pos, table.size() - pos));
    if (!m) return std::nullopt;
    pos += m->Size();
    d.maps.push_back(std::move(*m));
  }
  return d;
}

// The size follows the number of extents, 8 bytes each, and the CRC covers the list too.
std::size_t TUdfUnallocatedSpace::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room) return 0;
  std::memset(p, 0, len);
  PutLE32(p + 16, sequenceNumber);
  PutLE32(p + 20, std::uint32_t(extents.size()));
  for (std::size_t i = 0; i < extents.size(); ++i) extents[i].Encode(p + kFixedSize + 8 * i);
  tag.Finish(p, len);
  return len;
}

std::optional<TUdfUnallocatedSpace> TUdfUnallocatedSpace::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::UnallocatedSpace, kFixedSize);
  if (!t) return std::nullopt;
  TUdfUnallocatedSpace d;
  d.tag = *t;
  d.sequenceNumber = GetLE32(w.data() + 16);
  const std::uint32_t n = GetLE32(w.data() + 20);
  // Dividing the space instead of multiplying the count avoids an overflow when n is huge. The
  // subtraction cannot wrap, because Tagged has already guaranteed the fixed part. With 488 bytes
  // behind the fixed part, up to 61 extents are accepted.
  if ((w.size() - kFixedSize) / 8 < n) return std::nullopt;
  for (std::uint32_t i = 0; i < n; ++i) d.extents.push_back(TUdfExtentAd::Decode(w.data() + kFixedSize + 8 * i));
  return d;
}

// Carries no fields of its own: the tag is followed by zeros up to kSize, and the CRC covers those
// zeros.
std::size_t TUdfTerminating::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfTerminating> TUdfTerminating::Decode(TByteWindow w) {
  // The tag is all that gets read, so a 16-byte minimum is enough; the bytes its CRC covers must
  // still be in the window.
  auto t = Tagged(w, TUdfTagId::Terminating, TUdfTag::kSize);
  if (!t) return std::nullopt;
  TUdfTerminating d;
  d.tag = *t;
  return d;
}

// Two tables of 32-bit values, the fixed implementation-use fields and then any extra bytes.
// Encode relies on this sum for its bounds check.
std::size_t TUdfLogicalVolumeIntegrity::Size() const {
  return kFixedSize + 4 * freeSpace.size() + 4 * size.size() + kUdfImplementationUseSize +
         extraImplementationUse.size();
}

std::size_t TUdfLogicalVolumeIntegrity::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  // A single partition count is stored for both tables, so lists of different length cannot be
  // represented and are refused.
  if (len > room || size.size() != freeSpace.size()) return 0;
  std::memset(p, 0, len);
  recorded.Encode(p + 16);
  PutLE32(p + 28, integrityType);
  nextIntegrityExtent.Encode(p + 32);
  PutLE64(p + 40, nextUniqueId);
  PutLE32(p + 72, std::uint32_t(freeSpace.size()));
  // The stated length includes the extra bytes, which is how Decode finds out where they end.
  PutLE32(p + 76, std::uint32_t(kUdfImplementationUseSize + extraImplementationUse.size()));
  std::size_t pos = kFixedSize;
  // The free space values of all partitions come first, then all the sizes; they are not stored as
  // pairs.
  for (std::uint32_t v : freeSpace) { PutLE32(p + pos, v); pos += 4; }
  for (std::uint32_t v : size) { PutLE32(p + pos, v); pos += 4; }
  // From here on offsets are relative to pos, since the start of the implementation use moves with
  // the number of partitions.
  implementationId.Encode(p + pos);
  PutLE32(p + pos + 32, numberOfFiles);
  PutLE32(p + pos + 36, numberOfDirectories);
  PutLE16(p + pos + 40, minReadRevision);
  PutLE16(p + pos + 42, minWriteRevision);
  PutLE16(p + pos + 44, maxWriteRevision);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!extraImplementationUse.empty())
    std::memcpy(p + pos + kUdfImplementationUseSize, extraImplementationUse.data(), extraImplementationUse.size());
  tag.Finish(p, len);
  return len;
}

std::optional<TUdfLogicalVolumeIntegrity> TUdfLogicalVolumeIntegrity::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::LogicalVolumeIntegrity, kFixedSize);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfLogicalVolumeIntegrity d;
  d.tag = *t;
  d.recorded = TUdfTimestamp::Decode(p + 16);
  d.integrityType = GetLE32(p + 28);
  d.nextIntegrityExtent = TUdfExtentAd::Decode(p + 32);
  d.nextUniqueId = GetLE64(p + 40);
  // Held in 64 bits so that 8 * n + iu below cannot overflow, whatever the two 32-bit fields
  // contain.
  const std::uint64_t n = GetLE32(p + 72);
  const std::uint64_t iu = GetLE32(p + 76);
  // The lower bound on iu protects the fixed fields read behind the tables. Each partition needs 8
  // bytes, 4 in each table: n = 2 and iu = 46 call for 62 bytes after the fixed part.
  if (iu < kUdfImplementationUseSize || (w.size() - kFixedSize) < 8 * n + iu) return std::nullopt;
  std::size_t pos = kFixedSize;
  for (std::uint64_t i = 0; i < n; ++i) { d.freeSpace.push_back(GetLE32(p + pos)); pos += 4; }
  for (std::uint64_t i = 0; i < n; ++i) { d.size.push_back(GetLE32(p + pos)); pos += 4; }
  d.implementationId = TUdfRegid::Decode(p + pos);
  d.numberOfFiles = GetLE32(p + pos + 32);
  d.numberOfDirectories = GetLE32(p + pos + 36);
  d.minReadRevision = GetLE16(p + pos + 40);
  d.minWriteRevision = GetLE16(p + pos + 42);
  d.maxWriteRevision = GetLE16(p + pos + 44);
  // Whatever lies beyond the fixed implementation-use fields is kept as raw bytes; the range is
  // empty when iu equals their size.
  d.extraImplementationUse.assign(p + pos + kUdfImplementationUseSize, p + pos + iu);
  return d;
}

std::size_t TUdfFileSet::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kSize);
  recorded.Encode(p + 16);
  PutLE16(p + 28, interchangeLevel);
  PutLE16(p + 30, maxInterchangeLevel);
  PutLE32(p + 32, charsetList);
  PutLE32(p + 36, maxCharsetList);
  PutLE32(p + 40, fileSetNumber);
  PutLE32(p + 44, fileSetDescriptorNumber);
  lvCharset.Encode(p + kOffLvCharset);
  EncodeDstring(p + kOffLvId, 128, logicalVolumeId);
  fileSetCharset.Encode(p + kOffFsCharset);
  EncodeDstring(p + kOffFsId, 32, fileSetId);
  EncodeDstring(p + kOffCopyright, 32, copyrightFileId);
  EncodeDstring(p + kOffAbstract, 32, abstractFileId);
  rootIcb.Encode(p + kOffRoot);
  domainId.Encode(p + kOffDomain);
  nextExtent.Encode(p + kOffNext);
  streamDirectoryIcb.Encode(p + kOffStreams);
  tag.Finish(p, kSize);
  return kSize;
}

std::optional<TUdfFileSet> TUdfFileSet::Decode(TByteWindow w) {
  // The stream directory address is the last field, so its end sets the minimum window.
  auto t = Tagged(w, TUdfTagId::FileSet, kOffStreams + TUdfLongAd::kSize);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfFileSet d;
  d.tag = *t;
  d.recorded = TUdfTimestamp::Decode(p + 16);
  d.interchangeLevel = GetLE16(p + 28);
  d.maxInterchangeLevel = GetLE16(p + 30);
  d.charsetList = GetLE32(p + 32);
  d.maxCharsetList = GetLE32(p + 36);
  d.fileSetNumber = GetLE32(p + 40);
  d.fileSetDescriptorNumber = GetLE32(p + 44);
  d.lvCharset = TUdfCharspec::Decode(p + kOffLvCharset);
  d.fileSetCharset = TUdfCharspec::Decode(p + kOffFsCharset);
  auto lv = DecodeDstring(p + kOffLvId, 128);
  auto fs = DecodeDstring(p + kOffFsId, 32);
  auto cf = DecodeDstring(p + kOffCopyright, 32);
  auto af = DecodeDstring(p + kOffAbstract, 32);
  // All four strings have to decode; an unused name stored as zeros passes, since it reads as an
  // empty string.
  if (!lv || !fs || !cf || !af) return std::nullopt;
  d.logicalVolumeId = *lv;
  d.fileSetId = *fs;
  d.copyrightFileId = *cf;
  d.abstractFileId = *af;
  d.rootIcb = TUdfLongAd::Decode(p + kOffRoot);
  d.domainId = TUdfRegid::Decode(p + kOffDomain);
  d.nextExtent = TUdfLongAd::Decode(p + kOffNext);
  d.streamDirectoryIcb = TUdfLongAd::Decode(p + kOffStreams);
  return d;
}

// `identifier` holds bytes that are already encoded, compression ID included, and is copied
// without conversion. The limits come from the stored fields: its length has one byte and the
// implementation-use length has two. Larger input returns 0 before anything is written.
std::size_t TUdfFileIdentifier::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room || identifier.size() > 255 || implementationUse.size() > 0xFFFF) return 0;
  std::memset(p, 0, len);
  PutLE16(p + 16, fileVersion);
  p[18] = characteristics;
  p[19] = std::uint8_t(identifier.size());
  icb.Encode(p + 20);
  PutLE16(p + 36, std::uint32_t(implementationUse.size()));
  if (!implementationUse.empty()) std::memcpy(p + kFixedSize, implementationUse.data(), implementationUse.size());
  if (!identifier.empty())
    std::memcpy(p + kFixedSize + implementationUse.size(), identifier.data(), identifier.size());
  // The CRC runs to len, so it includes any zero padding that Size() adds after the name.
  tag.Finish(p, len);
  return len;
}

// Entries in a directory follow one another, so w may hold more than this one. The two length
// fields are therefore read first, before the tag has been verified, to find where the entry ends.
std::optional<TUdfFileIdentifier> TUdfFileIdentifier::Decode(TByteWindow w) {
  if (!w.Has(0, kFixedSize)) return std::nullopt;
  const std::uint8_t* p = w.data();
  const std::size_t lfi = p[19];
  const std::size_t liu = GetLE16(p + 36);
  // At most 65535 + 255 bytes, so the sum cannot overflow, and unverified lengths cannot lead a
  // read outside the window.
  if (!w.Has(kFixedSize, liu + lfi)) return std::nullopt;
  // Cutting the window to this entry makes a CRC length that reaches into the next entry fail.
  // SizeFor can exceed the bytes checked above, so the smaller value is taken to accept a last
  // entry whose padding is missing.
  auto t = TUdfTag::Decode(w.Sub(0, std::min(w.size(), SizeFor(liu, lfi))), TUdfTagId::FileIdentifier);
  if (!t) return std::nullopt;
  TUdfFileIdentifier d;
  d.tag = *t;
  d.fileVersion = GetLE16(p + 16);
  d.characteristics = p[18];
  d.icb = TUdfLongAd::Decode(p + 20);
  d.implementationUse = Bytes(p + kFixedSize, liu);
  d.identifier = Bytes(p + kFixedSize + liu, lfi);
  return d;
}

// Fills 20 bytes, with the parent address in 12 to 17. Byte 10 is reserved, which is why Decode
// skips it.
void TUdfIcbTag::Encode(std::uint8_t* p) const {
  PutLE32(p, priorDirectEntries);
  PutLE16(p + 4, strategyType);
  PutLE16(p + 6, strategyParameter);
  PutLE16(p + 8, maxEntries);
  p[10] = 0;
  p[11] = fileType;
  parent.Encode(p + 12);
  PutLE16(p + 18, flags);
}

TUdfIcbTag TUdfIcbTag::Decode(const std::uint8_t* p) {
  TUdfIcbTag t;
  t.priorDirectEntries = GetLE32(p);
  t.strategyType = GetLE16(p + 4);
  t.strategyParameter = GetLE16(p + 6);
  t.maxEntries = GetLE16(p + 8);
  t.fileType = p[11];
  t.parent = TUdfLbAddr::Decode(p + 12);
  t.flags = GetLE16(p + 18);
  return t;
}

// Counts just the list that the ICB flags select. Descriptors put in one of the other lists are
// neither counted nor written, so a change of allocation kind has to go together with a change of
// the flags.
std::size_t TUdfFileEntry::AllocationBytes() const {
  switch (icbTag.AdKind()) {
    case TUdfIcbTag::kShortAds: return shortAds.size() * TUdfShortAd::kSize;
    case TUdfIcbTag::kLongAds: return longAds.size() * TUdfLongAd::kSize;
    case TUdfIcbTag::kEmbedded: return embedded.size();
    default: return 0;
  }
}

// One routine handles both the plain and the extended file entry. They agree up to offset 64; from
// there a running offset steps over the fields that only the extended form has: object size 8,
// creation time 12, reserved 4 and stream directory 16. The fixed part thus ends at 176 or, 40
// bytes later, at 216. Decode must take the same steps in the same order.
std::size_t TUdfFileEntry::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room) return 0;
  std::memset(p, 0, len);
  icbTag.Encode(p + 16);
  PutLE32(p + 36, uid);
  PutLE32(p + 40, gid);
  PutLE32(p + 44, permissions);
  PutLE16(p + 48, linkCount);
  p[50] = recordFormat;
  p[51] = recordDisplayAttributes;
  PutLE32(p + 52, recordLength);
  PutLE64(p + 56, informationLength);
  std::size_t o = 64;           // the first field whose place differs between the two forms
  if (extended) { PutLE64(p + o, objectSize); o += 8; }
  PutLE64(p + o, blocksRecorded); o += 8;
  accessTime.Encode(p + o); o += 12;
  modificationTime.Encode(p + o); o += 12;
  if (extended) { creationTime.Encode(p + o); o += 12; }
  attributeTime.Encode(p + o); o += 12;
  PutLE32(p + o, checkpoint); o += 4;
  if (extended) o += 4;         // reserved
  extendedAttributeIcb.Encode(p + o); o += 16;
  if (extended) { streamDirectoryIcb.Encode(p + o); o += 16; }
  implementationId.Encode(p + o); o += 32;
  PutLE64(p + o, uniqueId); o += 8;
  PutLE32(p + o, std::uint32_t(extendedAttributes.size())); o += 4;
  // Derived from the selected list, not stored as a member, so it always agrees with what the
  // switch below writes.
  PutLE32(p + o, std::uint32_t(AllocationBytes())); o += 4;
  if (!extendedAttributes.empty()) std::memcpy(p + o, extendedAttributes.data(), extendedAttributes.size());
  o += extendedAttributes.size();
  switch (icbTag.AdKind()) {
    case TUdfIcbTag::kShortAds:
      for (const auto& a : shortAds) { a.Encode(p + o); o += TUdfShortAd::kSize; }
      break;
    case TUdfIcbTag::kLongAds:
      for (const auto& a : longAds) { a.Encode(p + o); o += TUdfLongAd::kSize; }
      break;
    case TUdfIcbTag::kEmbedded:
      if (!embedded.empty()) std::memcpy(p + o, embedded.data(), embedded.size());
      break;
    default:
      break;
  }
  // Works on a copy because the method is const and the id must follow `extended`; an id set in
  // the `tag` member is overridden.
  TUdfTag t = tag;
  t.id = Id(extended ? TUdfTagId::ExtendedFileEntry : TUdfTagId::FileEntry);
  t.Finish(p, len);
  return len;
}

// The raw id is looked at first because it decides the size of the fixed part, which in turn says
// where the lengths are. The tag is verified only once the full extent of the entry is known.
std::optional<TUdfFileEntry> TUdfFileEntry::Decode(TByteWindow w) {
  if (!w.Has(0, TUdfTag::kSize)) return std::nullopt;
  const std::uint16_t id = GetLE16(w.data());
  TUdfFileEntry e;
  e.extended = id == Id(TUdfTagId::ExtendedFileEntry);
  if (!e.extended && id != Id(TUdfTagId::FileEntry)) return std::nullopt;
  const std::size_t fixed = e.FixedSize();
  if (!w.Has(0, fixed)) return std::nullopt;
  const std::uint8_t* p = w.data();
  // In both forms the two lengths are the last eight bytes of the fixed part: 168 and 172 in the
  // plain form, 208 and 212 in the extended one. 64-bit variables keep their sum from wrapping.
  const std::uint64_t lea = GetLE32(p + fixed - 8);
  const std::uint64_t lad = GetLE32(p + fixed - 4);
  if (lea + lad > w.size() - fixed) return std::nullopt;
  // The window is cut to the entry's own length, so the CRC cannot take in bytes behind it. The
  // overload without an id is enough, since the same two id bytes were compared above.
  auto t = TUdfTag::Decode(w.Sub(0, fixed + std::size_t(lea + lad)));
  if (!t) return std::nullopt;
  e.tag = *t;
  e.icbTag = TUdfIcbTag::Decode(p + 16);
  e.uid = GetLE32(p + 36);
  e.gid = GetLE32(p + 40);
  e.permissions = GetLE32(p + 44);
  e.linkCount = GetLE16(p + 48);
  e.recordFormat = p[50];
  e.recordDisplayAttributes = p[51];
  e.recordLength = GetLE32(p + 52);
  e.informationLength = GetLE64(p + 56);
  std::size_t o = 64;
  if (e.extended) { e.objectSize = GetLE64(p + o); o += 8; }
  e.blocksRecorded = GetLE64(p + o); o += 8;
  e.accessTime = TUdfTimestamp::Decode(p + o); o += 12;
  e.modificationTime = TUdfTimestamp::Decode(p + o); o += 12;
  if (e.extended) { e.creationTime = TUdfTimestamp::Decode(p + o); o += 12; }
  e.attributeTime = TUdfTimestamp::Decode(p + o); o += 12;
  e.checkpoint = GetLE32(p + o); o += 4;
  if (e.extended) o += 4;
  e.extendedAttributeIcb = TUdfLongAd::Decode(p + o); o += 16;
  if (e.extended) { e.streamDirectoryIcb = TUdfLongAd::Decode(p + o); o += 16; }
  e.implementationId = TUdfRegid::Decode(p + o); o += 32;
  e.uniqueId = GetLE64(p + o); o += 8;
  o += 8;   // the two lengths, read above
  e.extendedAttributes.assign(p + o, p + o + lea);
  o += lea;
  const std::uint8_t* ad = p + o;
  switch (e.icbTag.AdKind()) {
    case TUdfIcbTag::kShortAds:
      // A remainder would mean a partial descriptor at the end, and the loop would read past the
      // stated length to complete it.
      if (lad % TUdfShortAd::kSize != 0) return std::nullopt;
      for (std::size_t i = 0; i < lad; i += TUdfShortAd::kSize) e.shortAds.push_back(TUdfShortAd::Decode(ad + i));
      break;
    case TUdfIcbTag::kLongAds:
      if (lad % TUdfLongAd::kSize != 0) return std::nullopt;
      for (std::size_t i = 0; i < lad; i += TUdfLongAd::kSize) e.longAds.push_back(TUdfLongAd::Decode(ad + i));
      break;
    case TUdfIcbTag::kEmbedded:
      e.embedded.assign(ad, ad + lad);
      break;
    default:
      // Allocation kinds that this struct has no list for are refused, since their extents would
      // otherwise be lost unnoticed.
      return std::nullopt;
  }
  return e;
}

// Unlike the other tagged descriptors, this one finishes its tag over the fixed part only, so the
// CRC covers the two counts and not the bitmap. A bitmap can be far longer than a 16-bit CRC
// length can express. Only the fixed part is zeroed, as the copy fills the rest.
std::size_t TUdfSpaceBitmap::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room) return 0;
  std::memset(p, 0, kFixedSize);
  PutLE32(p + 16, bits);
  PutLE32(p + 20, std::uint32_t(bitmap.size()));
  if (!bitmap.empty()) std::memcpy(p + kFixedSize, bitmap.data(), bitmap.size());
  tag.Finish(p, kFixedSize);
  return len;
}

std::optional<TUdfSpaceBitmap> TUdfSpaceBitmap::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::SpaceBitmap, kFixedSize);
  if (!t) return std::nullopt;
  TUdfSpaceBitmap d;
  d.tag = *t;
  d.bits = GetLE32(w.data() + 16);
  const std::uint32_t bytes = GetLE32(w.data() + 20);
  // The byte count must hold all bits, rounded up: 17 bits need 3 bytes. Spare bytes are allowed
  // and kept. The 64-bit cast stops the + 7 from wrapping when the bit count is close to its
  // maximum.
  if (bytes < (std::uint64_t(d.bits) + 7) / 8 || !w.Has(kFixedSize, bytes)) return std::nullopt;
  d.bitmap.assign(w.data() + kFixedSize, w.data() + kFixedSize + bytes);
  return d;
}

// This header has no descriptor tag; it begins directly with its own length. That length is a
// 16-bit field, which is why a total above 0xFFFF is refused in addition to the room check.
std::size_t TUdfVatHeader::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room || len > 0xFFFF) return 0;
  std::memset(p, 0, len);
  PutLE16(p, std::uint32_t(len));
  PutLE16(p + 2, std::uint32_t(implementationUse.size()));
  EncodeDstring(p + 4, 128, logicalVolumeId);
  PutLE32(p + 132, previousVatIcb);
  PutLE32(p + 136, numberOfFiles);
  PutLE32(p + 140, numberOfDirectories);
  PutLE16(p + 144, minReadRevision);
  PutLE16(p + 146, minWriteRevision);
  PutLE16(p + 148, maxWriteRevision);
  if (!implementationUse.empty()) std::memcpy(p + kFixedSize, implementationUse.data(), implementationUse.size());
  return len;
}

std::optional<TUdfVatHeader> TUdfVatHeader::Decode(TByteWindow w) {
  if (!w.Has(0, kFixedSize)) return std::nullopt;
  const std::uint8_t* p = w.data();
  const std::size_t lhd = GetLE16(p), liu = GetLE16(p + 2);
  // With no CRC to rely on, the two stored lengths are checked against each other: the header must
  // be exactly the fixed part plus the implementation use. The window may extend further, and
  // those bytes are left alone.
  if (lhd != kFixedSize + liu || !w.Has(0, lhd)) return std::nullopt;
  auto lv = DecodeDstring(p + 4, 128);
  if (!lv) return std::nullopt;
  TUdfVatHeader h;
  h.logicalVolumeId = *lv;
  h.previousVatIcb = GetLE32(p + 132);
  h.numberOfFiles = GetLE32(p + 136);
  h.numberOfDirectories = GetLE32(p + 140);
  h.minReadRevision = GetLE16(p + 144);
  h.minWriteRevision = GetLE16(p + 146);
  h.maxWriteRevision = GetLE16(p + 148);
  h.implementationUse.assign(p + kFixedSize, p + lhd);
  return h;
}

// Each entry takes 8 bytes, the original address followed by the mapped one, in the order of the
// vector. The count is a 16-bit field, so more than 65535 entries cannot be stored.
std::size_t TUdfSparingTable::Encode(std::uint8_t* p, std::size_t room) const {
  const std::size_t len = Size();
  if (len > room || entries.size() > 0xFFFF) return 0;
  std::memset(p, 0, len);
  identifier.Encode(p + 16);
  PutLE16(p + 48, std::uint32_t(entries.size()));
  PutLE32(p + 52, sequenceNumber);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PutLE32(p + kFixedSize + 8 * i, entries[i].original);
    PutLE32(p + kFixedSize + 8 * i + 4, entries[i].mapped);
  }
  tag.Finish(p, len);
  return len;
}

std::optional<TUdfSparingTable> TUdfSparingTable::Decode(TByteWindow w) {
  auto t = Tagged(w, TUdfTagId::SparingTable, kFixedSize);
  if (!t) return std::nullopt;
  const std::uint8_t* p = w.data();
  TUdfSparingTable d;
  d.tag = *t;
  d.identifier = TUdfRegid::Decode(p + 16);
  // A matching tag id is not sufficient here; the identifier must name a sparing table too before
  // the entries are interpreted.
  if (!d.identifier.Is(kUdfSparingTableId)) return std::nullopt;
  const std::size_t n = GetLE16(p + 48);
  // n comes from a 16-bit field, so 8 * n stays below 524288 and cannot overflow. Entries are
  // returned in stored order, with no check for sorting or duplicates.
  if (!w.Has(kFixedSize, 8 * n)) return std::nullopt;
  d.sequenceNumber = GetLE32(p + 52);
  for (std::size_t i = 0; i < n; ++i)
    d.entries.push_back({GetLE32(p + kFixedSize + 8 * i), GetLE32(p + kFixedSize + 8 * i + 4)});
  return d;
}

}  // namespace orv::discrec
