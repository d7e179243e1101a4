// Numbers in on-disc byte order: little-endian, big-endian and the "both-byte order" fields of
// ISO 9660 (the little-endian copy followed by the big-endian one), and a bounded view over bytes
// that a record decoder reads through, so a length or offset read from a disc never reaches past
// the bytes actually at hand. Plain C++, header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace orv::discrec {

using Bytes = std::span<const std::uint8_t>;

inline void PutLE16(std::uint8_t* p, std::uint32_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void PutLE32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i)); }
inline void PutLE64(std::uint8_t* p, std::uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i)); }
inline void PutBE16(std::uint8_t* p, std::uint32_t v) { p[0] = std::uint8_t(v >> 8); p[1] = std::uint8_t(v); }
inline void PutBE32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i)); }
// ECMA-119 7.2.3 / 7.3.3: both-byte orders.
inline void PutBoth16(std::uint8_t* p, std::uint32_t v) { PutLE16(p, v); PutBE16(p + 2, v); }
inline void PutBoth32(std::uint8_t* p, std::uint32_t v) { PutLE32(p, v); PutBE32(p + 4, v); }

inline std::uint16_t GetLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t GetLE64(const std::uint8_t* p) { return GetLE32(p) | (std::uint64_t(GetLE32(p + 4)) << 32); }
inline std::uint16_t GetBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t GetBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
// The little-endian half of a both-byte field (what readers use; the halves may disagree on
// discs from careless writers, and the little-endian one is what every common reader takes).
inline std::uint16_t GetBoth16(const std::uint8_t* p) { return GetLE16(p); }
inline std::uint32_t GetBoth32(const std::uint8_t* p) { return GetLE32(p); }
inline bool BothAgree16(const std::uint8_t* p) { return GetLE16(p) == GetBE16(p + 2); }
inline bool BothAgree32(const std::uint8_t* p) { return GetLE32(p) == GetBE32(p + 4); }

// `n` bytes of p as text, without the trailing blanks or NULs padding a fixed-width field.
inline std::string GetPadded(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A window onto bytes read from a disc: every read is checked against the window's size, so a
// decoder that follows an offset or a length found in the data fails instead of reading past it.
class TByteWindow {
 public:
  TByteWindow() = default;
  explicit TByteWindow(Bytes b) : FBytes(b) {}
  TByteWindow(const std::uint8_t* p, std::size_t n) : FBytes(p, n) {}

  std::size_t size() const { return FBytes.size(); }
  const std::uint8_t* data() const { return FBytes.data(); }
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= FBytes.size() && count <= FBytes.size() - offset;
  }
  // The sub-window [offset, offset + count), or an empty window when that leaves the bytes.
  TByteWindow Sub(std::size_t offset, std::size_t count) const {
    return Has(offset, count) ? TByteWindow(FBytes.subspan(offset, count)) : TByteWindow();
  }
  Bytes span() const { return FBytes; }

 private:
  Bytes FBytes;
};

}  // namespace orv::discrec
