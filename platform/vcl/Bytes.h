// Byte-level helpers every layer shares: little-endian numbers in byte buffers, and the length
// to which UTF-8 text can be cut without splitting a character. Plain C++, header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::bytes {

// The `size`-byte little-endian number at p (size 1 to 8).
inline std::uint64_t GetLE(const void* p, int size) {
  const auto* b = static_cast<const unsigned char*>(p);
  std::uint64_t v = 0;
  for (int k = 0; k < size; ++k) v |= static_cast<std::uint64_t>(b[k]) << (8 * k);
  return v;
}
inline std::uint16_t GetLE16(const void* p) { return static_cast<std::uint16_t>(GetLE(p, 2)); }
inline std::uint32_t GetLE32(const void* p) { return static_cast<std::uint32_t>(GetLE(p, 4)); }
inline std::uint64_t GetLE64(const void* p) { return GetLE(p, 8); }

// Writes v as `size` little-endian bytes at p.
inline void PutLE(void* p, std::uint64_t v, int size) {
  auto* b = static_cast<unsigned char*>(p);
  for (int k = 0; k < size; ++k) b[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xFF);
}

// Appends v as `size` little-endian bytes to a byte container (std::string, QByteArray, ...).
template <class Container>
void AppendLE(Container& out, std::uint64_t v, int size) {
  for (int k = 0; k < size; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The number of bytes of UTF-8 text that fit in `limit` bytes: all of it when it fits, else
// `limit` stepped back over continuation bytes to the start of the character it would split.
inline std::size_t Utf8CutLength(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace orv::bytes
