// The one cut form of a Joliet name over its limit, shared by the layout library (names nobody
// answered for), the long-name dialog and the project's layout walk: the first
// limit - 5 - length(ext) characters, "#", the CRC-16 of the name as four upper-case hexadecimal
// digits, and the extension with its dot. A name whose cut form is taken in its folder takes the
// checksum of the name followed by "#" and a number (1, 2, ...), so it keeps the same form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sectorcodec/SectorCodec.h"
#include "platform/zederu/Utf8.h"

namespace zederu {

// CRC-16, polynomial $1021, initial value 0, most significant bit first, over the bytes: the
// suite's one CRC-16 (the one UDF descriptor tags take).
inline uint16_t NameChecksum(std::string_view bytes) {
  return orv::vdrive::codec::Crc16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The cut form of Name for Limit UTF-16 units (Limit > 5). A name within the limit is returned
// as it is unless Salt is given. The checksum is taken over the name's UTF-8 bytes (with "#" and
// Salt appended when Salt > 0). An extension too long to keep is dropped; a surrogate pair is
// never split.
inline std::u16string CutJolietName(std::u16string_view name, size_t limit, uint64_t salt = 0) {
  if (name.size() <= limit && salt == 0) return std::u16string(name);
  if (limit <= 5) limit = 6;
  const size_t dot = name.find_last_of(u'.');
  std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
  if (ext.size() + 5 >= limit) ext = {};
  size_t keep = std::min(name.size(), limit - 5 - ext.size());
  if (keep > 0 && keep < name.size() && name[keep - 1] >= 0xD800 && name[keep - 1] < 0xDC00) --keep;
  std::string bytes = Utf8FromUtf16(name);
  if (salt != 0) {
    bytes += '#';
    bytes += std::to_string(salt);
  }
  const uint16_t crc = NameChecksum(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out(name.substr(0, keep));
  out += u'#';
  for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(kHex[(crc >> shift) & 0xF]);
  out += ext;
  return out;
}

// The UDF form of a name: whole within UDF's limit (254 characters where each fits in 8 bits,
// else 127), over it cut as a Joliet name is, so that names that differ only past the limit stay
// apart and keep their extension.
inline std::u16string UdfName(std::u16string_view name) {
  const bool narrow = std::all_of(name.begin(), name.end(), [](char16_t c) { return c <= 0xFF; });
  return CutJolietName(name, narrow ? 254 : 127);
}

}  // namespace zederu
