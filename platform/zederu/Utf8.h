// The one UTF-8 reader of the layout library and of the tools that feed it. 8-bit texts and file
// names are UTF-8; a byte that does not start a well-formed sequence (a stray continuation byte, a
// lead byte without its continuation bytes, an overlong form, a surrogate or a value past U+10FFFF)
// stands for itself, the Latin-1 character of the same number, so a Windows-1252 or Latin-1 name
// keeps its letters and never turns into another character or a lone surrogate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zederu {

// Decodes one character at s[i]; sets `len` to the bytes it took (at least 1).
inline uint32_t Utf8CodePoint(std::string_view s, size_t i, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0xC2 || c > 0xF4) return c;
  const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + need > s.size()) return c;
  uint32_t v = c & (0x7Fu >> need);
  for (size_t k = 1; k < need; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return c;
    v = (v << 6) | (d & 0x3Fu);
  }
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return c;
  len = need;
  return v;
}

// UTF-16 of a UTF-8 text, by the rule above.
inline std::u16string Utf16FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    uint32_t cp = Utf8CodePoint(s, i, len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// UTF-8 of a UTF-16 text (messages); a lone surrogate becomes U+FFFD.
inline std::string Utf8FromUtf16(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Code-unit order of two UTF-16 texts (that of operator<), eight bytes at a time: names sharing a
// long beginning (numbered forms of one long name) compare as fast as names that differ early.
inline bool Utf16Less(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return a.size() < b.size();
}

}  // namespace zederu
