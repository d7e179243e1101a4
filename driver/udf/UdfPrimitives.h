// Small routines every reader of the on-disc structures shares: descriptor tags, entity
// identifiers, character sets, timestamps, OSTA compressed Unicode names, unique IDs, name
// hashes, short names and name matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/records/Records.h"
#include "platform/discrecords/ByteOrder.h"

namespace orv::driver {

inline uint16_t Le16(const uint8_t* p) { return discrec::GetLE16(p); }
inline uint32_t Le32(const uint8_t* p) { return discrec::GetLE32(p); }
inline uint64_t Le64(const uint8_t* p) { return discrec::GetLE64(p); }

// Descriptor tag identifiers.
enum TagId : uint16_t {
  TAG_PVD = 1, TAG_AVDP = 2, TAG_IUVD = 4, TAG_PD = 5, TAG_LVD = 6, TAG_USD = 7, TAG_TD = 8, TAG_LVID = 9,
  TAG_FSD = 256, TAG_FID = 257, TAG_AED = 258, TAG_FE = 261, TAG_EAHD = 262, TAG_SBD = 264, TAG_EFE = 266,
};

uint16_t Crc16(const uint8_t* data, size_t n);
// 0 or the first failure: 0x8006 serial, 0x8001 location, 0x8002 checksum, 0x8003 CRC length
// beyond the block, 0x8004 CRC. `available`: bytes readable from the tag on (the CRC never
// reads past them; 0x8003 when it would).
NTSTATUS VerifyDescriptorTag(const uint8_t* d, uint32_t expectedLocation, uint32_t blockSize, uint8_t expectedSerial,
                             size_t available);
inline uint16_t TagId(const uint8_t* d) { return Le16(d); }

bool EntityIdEquals(const uint8_t* field, const char* text);
// 0 when the charspec is CS0 "OSTA Compressed Unicode", 255 otherwise.
int IsOstaCharspec(const uint8_t* field);

// Timestamp → system time (100 ns units since 1601, UTC). The type-and-zone field is honoured:
// type 1 with a zone other than -2047 gives the time in that zone; otherwise the time is taken
// as the machine's local time. An all-zero timestamp leaves `fallback`.
int64_t TimestampToSystemTime(const uint8_t* ts, int64_t fallback = 0);
int64_t SystemTimeToUnixNs(int64_t t);   // for the front
int64_t UnixNsToSystemTime(int64_t ns);

// CS0 → UTF-16: -1 for an unknown compression identifier. The count includes the identifier.
int Cs0Decode(size_t byteCount, const uint8_t* cs0, std::u16string* out);
// d-string of `fieldSize` bytes: used length in the last byte, limited to byteLimit.
int DecodeDString(const uint8_t* field, size_t fieldSize, std::u16string* out, size_t byteLimit);

// The counter ends above every unique ID seen.
void TrackUniqueId(VCB& vcb, uint64_t id);

char16_t UpcaseChar(char16_t c);   // a-z only
bool IsLegalNameChar(char16_t c);
int CharWidth(char16_t c);
// CRC-16 of the upper-cased name (two bytes per character, little-endian). No length limit.
uint16_t NameHash(std::u16string_view name);

// The 8.3 name of a long name (any length).
std::u16string MakeShortName(std::u16string_view longName);
// With wildcards the case-insensitive expression match, else equal text. `upcasedName` and
// `expression` are upper-cased already.
bool MatchName(std::u16string_view upcasedName, std::u16string_view expression, bool hasWildcards);

uint32_t ParseHexNumber(std::string_view text);

// UTF-16 ↔ UTF-8 at the front ('\uFFFD' for units that do not pair).
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);

}  // namespace orv::driver
