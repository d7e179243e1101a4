/*
 * Turns raw UDF fields into the values the driver works with and back: descriptor tags into status
 * codes, timestamps into 100 ns system times, compressed strings into UTF-16, long names into
 * short ones and hashes. Malformed input gets a status, a fallback, a count or a replacement
 * character, depending on the function. DecodeDString settles how many bytes count and passes them
 * to Cs0Decode; MakeShortName builds on the character helpers above it and on Crc16. The lasting
 * state touched here is the volume's unique id counter, which TrackUniqueId raises.
 */
#include "driver/udf/UdfPrimitives.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/discrecords/UdfRecords.h"
#include "platform/sectorcodec/SectorCodec.h"

namespace orv::driver {

uint16_t Crc16(const uint8_t* data, size_t n) { return vdrive::codec::Crc16(data, n); }

// Returns 0 or the code of the first check that fails. A zero `expectedSerial`, `expectedLocation`
// or `blockSize` switches off the check that uses it.
NTSTATUS VerifyDescriptorTag(const uint8_t* d, uint32_t expectedLocation, uint32_t blockSize, uint8_t expectedSerial,
                             size_t available) {
  // The tag itself is 16 bytes; the reads at offsets 6, 10 and 12 below rely on this.
  if (available < 16) return UDF_TAG_CRC_LENGTH;
  // The driver's own checks first: the serial and the location it expects.
  const uint16_t serial = Le16(d + 6);
  // A recorded serial of 0 passes, and just the low byte is compared: 0x0105 matches an expected
  // 5.
  if (expectedSerial != 0 && serial != 0 && (serial & 0xFF) != expectedSerial) return UDF_TAG_SERIAL;
  if (expectedLocation != 0 && blockSize != 0 && Le32(d + 12) != expectedLocation) return UDF_TAG_LOCATION;
  // Then the record module's checks of the tag itself, in its order, as the driver's codes: the
  // one place where they are mapped. A CRC length beyond the block is the driver's own bound; a
  // CRC length of 0 covers nothing and is not compared.
  const discrec::TUdfTagCheck check = discrec::CheckUdfTag(discrec::TByteWindow(d, available));
  // The checksum goes first because the CRC length is itself a tag field: with a bad checksum that
  // length means nothing.
  if (check == discrec::TUdfTagCheck::Checksum) return UDF_TAG_CHECKSUM;
  const uint16_t crcLength = Le16(d + 10);
  if (blockSize != 0 && blockSize < crcLength) return UDF_TAG_CRC_LENGTH;
  switch (check) {
    case discrec::TUdfTagCheck::Ok: return 0;
    case discrec::TUdfTagCheck::Short:
    case discrec::TUdfTagCheck::CrcLength: return UDF_TAG_CRC_LENGTH;
    case discrec::TUdfTagCheck::Crc: return crcLength == 0 ? 0 : UDF_TAG_CRC;
    case discrec::TUdfTagCheck::Checksum: break;
  }
  return UDF_TAG_CHECKSUM;
}

bool EntityIdEquals(const uint8_t* field, const char* text) {
  // The identifier up to its first NUL, flags and suffix not compared: any revision matches.
  return discrec::TUdfRegid::Decode(field).Is(text);
}

// 0 means a match and 255 none, so the result must not be read as a boolean.
int IsOstaCharspec(const uint8_t* field) {
  return (field[0] == 0 && std::memcmp(field + 1, "OSTA Compressed Unicode", 23) == 0) ? 0 : 255;
}

namespace {
constexpr int64_t kUnixEpochAs1601 = 116444736000000000LL;   // 100 ns units
}

int64_t SystemTimeToUnixNs(int64_t t) {
  const int64_t units = t - kUnixEpochAs1601;
  // Nanoseconds in 64 bits reach about 292 years either side of 1970. Times beyond that are
  // clamped instead of overflowing: system time 0 (the year 1601) gives -9223372036854775800.
  constexpr int64_t kLimit = INT64_MAX / 100;
  return units > kLimit ? kLimit * 100 : units < -kLimit ? -kLimit * 100 : units * 100;
}
int64_t UnixNsToSystemTime(int64_t ns) { return ns / 100 + kUnixEpochAs1601; }

// `fallback` comes back for an all-zero field and for a date or time part out of range.
int64_t TimestampToSystemTime(const uint8_t* ts, int64_t fallback) {
  bool zero = true;
  for (int i = 0; i < 12; ++i) zero = zero && ts[i] == 0;
  if (zero) return fallback;
  // Type in the top 4 bits, zone in the low 12: 0x103C is type 1, +60 minutes; 0x1FC4 is type 1,
  // -60.
  const uint16_t typeZone = Le16(ts);
  const int type = typeZone >> 12;
  int zone = typeZone & 0xFFF;
  if (zone & 0x800) zone -= 0x1000;   // 12-bit two's complement, minutes from UTC
  const int year = Le16(ts + 2);
  const int month = ts[4], day = ts[5], hour = ts[6], minute = ts[7], second = ts[8];
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return fallback;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  time_t secs;
  // -2047 marks an offset that was not specified. The offset is subtracted to reach UTC: 12:00 at
  // +60 is 11:00.
  if (type == 1 && zone != -2047 && zone >= -1440 && zone <= 1440) {
    secs = timegm(&tm) - static_cast<time_t>(zone) * 60;
  } else {
    // -1 lets mktime decide whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    secs = mktime(&tm);   // unspecified zone: the machine's local time
  }
  // Centiseconds, hundreds of microseconds, microseconds: 25, 50, 75 make 2550750 units, or
  // 0.255075 s. One part of 100 or more drops the whole fraction but keeps the second.
  const int64_t frac = ts[9] * 100000LL + ts[10] * 1000LL + ts[11] * 10LL;   // 100 ns units
  const int64_t fracClamped = (ts[9] < 100 && ts[10] < 100 && ts[11] < 100) ? frac : 0;
  return static_cast<int64_t>(secs) * 10000000LL + kUnixEpochAs1601 + fracClamped;
}

// The first byte selects one byte per character or big-endian pairs. Returns the number of UTF-16
// units, 0 when nothing follows that byte, -1 for an unknown selector; `out` is then empty.
int Cs0Decode(size_t byteCount, const uint8_t* cs0, std::u16string* out) {
  out->clear();
  if (byteCount <= 1) return 0;
  const uint8_t id = cs0[0];
  if (id == 8 || id == 254) {
    for (size_t i = 1; i < byteCount; ++i) out->push_back(cs0[i]);
  } else if (id == 16 || id == 255) {
    for (size_t i = 1; i < byteCount; i += 2) {
      const uint8_t hi = cs0[i];
      // An odd last byte becomes the high half of a character whose low half is 0.
      const uint8_t lo = i + 1 < byteCount ? cs0[i + 1] : 0;
      out->push_back(static_cast<char16_t>(hi << 8 | lo));
    }
  } else {
    return -1;
  }
  return static_cast<int>(out->size());
}

// The field's last byte holds the used length, which counts the selector byte; `fieldSize` must
// therefore be at least 1.
int DecodeDString(const uint8_t* field, size_t fieldSize, std::u16string* out, size_t byteLimit) {
  out->clear();
  size_t used = field[fieldSize - 1];
  if (used == 0) return 0;
  if (used > fieldSize - 1) used = fieldSize - 1;   // a length byte past its own field
  if (used > byteLimit) {
    // With the selector byte, whole 16-bit characters make an odd length: a limit of 16 becomes
    // 15, seven characters.
    used = byteLimit;
    // A string of 16-bit characters is cut between two of them, never inside one.
    if ((field[0] == 16 || field[0] == 255) && used % 2 == 0) --used;
  }
  return Cs0Decode(used, field, out);
}

// Keeps the counter above the ids it is given: at 17, id 40 moves it to 41 and id 5 leaves it
// alone.
void TrackUniqueId(VCB& vcb, uint64_t id) {
  if (id >= vcb.uniqueIdCounter) vcb.uniqueIdCounter = id + 1;
}

// ASCII letters only, unlike the nt::UpcaseUnicode that NameHash uses.
char16_t UpcaseChar(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// Space and dot pass here; MakeShortName drops them itself.
bool IsLegalNameChar(char16_t c) {
  static constexpr char16_t kIllegal[] = u"\"*+,/:;<=>?[\\]|";
  for (const char16_t* p = kIllegal; *p; ++p)
    if (*p == c) return false;
  return true;
}

int CharWidth(char16_t c) { return (c & 0xFF00) ? 2 : 1; }

// Hashes the upcased name, low byte first, so names that differ only in case share a hash. Equal
// hashes do not prove equal names.
uint16_t NameHash(std::u16string_view name) {
  std::vector<uint8_t> bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t c : name) {
    const char16_t u = nt::UpcaseUnicode(c);
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return Crc16(bytes.data(), bytes.size());
}

// Fits a name into 8 + 3 columns, where characters above 0xFF take two. Upcasing alone is no
// change: "readme.txt" gives "README.TXT". Any other loss puts '#' and three hash digits at the
// end of the base: "My Document.txt" gives "MYDO#", the digits, then ".TXT". Uniqueness within a
// folder is not checked here.
std::u16string MakeShortName(std::u16string_view longName) {
  // The single-byte form of the name, for the hash: characters above 0xFF become '?'.
  std::string ansi;
  // Hashed as given, not upcased, so the case of the long name affects the digits.
  ansi.reserve(longName.size());
  for (char16_t c : longName) ansi.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  const size_t dot = longName.rfind(u'.');
  const std::u16string_view baseSrc = dot == std::u16string_view::npos ? longName : longName.substr(0, dot);
  const std::u16string_view extSrc = dot == std::u16string_view::npos ? std::u16string_view() : longName.substr(dot + 1);
  bool changed = false;
  auto width = [](char16_t u) { return IsLegalNameChar(u) ? CharWidth(u) : 0; };

  std::u16string ext;
  if (dot != std::u16string_view::npos) {
    int units = 3;
    size_t i = 0;
    while (i < extSrc.size() && units > 0) {
      char16_t c = UpcaseChar(extSrc[i++]);
      if (c == u' ') {
        changed = true;
        continue;
      }
      int w = width(c);
      if (w == 0 || w > units) {
        c = u'_';
        w = 1;
        changed = true;
        while (i < extSrc.size() && width(UpcaseChar(extSrc[i])) == 0) ++i;
      }
      ext.push_back(c);
      units -= w;
    }
    // A name ending in a dot counts as changed too: "name." gives "NAME#" and the digits, with no
    // extension.
    if (i < extSrc.size() || ext.empty()) changed = true;
  }

  std::u16string base;
  int units = 8;
  size_t cut = 0;
  bool cutFixed = false, pad = false;
  size_t i = 0;
  while (i < baseSrc.size()) {
    if (units == 0) {
      changed = true;
      break;
    }
    char16_t c = UpcaseChar(baseSrc[i++]);
    if (c == u' ' || c == u'.') {
      changed = true;
      continue;
    }
    int w = width(c);
    if (w == 0 || w > units) {
      changed = true;
      while (i < baseSrc.size() && width(UpcaseChar(baseSrc[i])) == 0) ++i;
      if (i >= baseSrc.size() && w == 0) break;   // the run reached the end: no '_'
      c = u'_';
      w = 1;
    }
    const int before = units;
    base.push_back(c);
    units -= w;
    // `cut` is the longest prefix that leaves four columns for '#' and the digits. A two-column
    // character going from 5 columns left to 3 would straddle that point, so the prefix stops at
    // three columns and `pad` adds a '_' to fill all eight.
    if (!cutFixed) {
      if (units >= 4) {
        cut = base.size();
      } else {
        cutFixed = true;
        pad = before >= 5;
      }
    }
  }
  if (!cutFixed) cut = base.size();

  std::u16string result;
  if (base.empty() || changed) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#_~-@";
    // Twelve bits make three hexadecimal digits: 0xA3F gives "#A3F".
    const uint16_t h = Crc16(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()) & 0xFFF;
    result = base.substr(0, cut);
    if (pad) result.push_back(u'_');
    result.push_back(u'#');
    result.push_back(static_cast<char16_t>(kAlphabet[(h >> 8) & 15]));
    result.push_back(static_cast<char16_t>(kAlphabet[(h >> 4) & 15]));
    result.push_back(static_cast<char16_t>(kAlphabet[h & 15]));
  } else {
    result = base;
  }
  if (!ext.empty()) {
    result.push_back(u'.');
    result += ext;
  }
  if (result.size() > 12) result.resize(12);
  return result;
}

// The plain comparison is exact, so the caller must upcase the expression as well.
bool MatchName(std::u16string_view upcasedName, std::u16string_view expression, bool hasWildcards) {
  if (hasWildcards) return nt::IsNameInExpression(expression, upcasedName, false);
  return upcasedName == expression;
}

// Stops at the first character that is not a hex digit, so "0x10" gives 0. Beyond eight digits the
// last eight remain.
uint32_t ParseHexNumber(std::string_view text) {
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone half
      // becomes U+FFFD below.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    int n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out.push_back(0xFFFD); ++i; continue; }
    // Keeps the reads of the following bytes inside the string; a sequence cut off by the end
    // gives one U+FFFD.
    if (i + n > s.size()) { out.push_back(0xFFFD); break; }
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      const uint8_t cb = static_cast<uint8_t>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      c = c << 6 | (cb & 0x3F);
    }
    // After a bad continuation byte only the lead byte is skipped, so a good character behind it
    // survives: C3 41 gives U+FFFD and 'A'.
    i += ok ? n : 1;
    if (!ok) { out.push_back(0xFFFD); continue; }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace orv::driver
