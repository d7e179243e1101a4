// Mode 2 (CD-ROM XA) sectors of 2336 bytes: the 8-byte sub-header, then Form 1 (2048 data
// bytes, EDC, P and Q parity) or Form 2 (2324 data bytes, EDC). ECMA-130 annex A/B: the EDC is a
// 32-bit CRC (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, LSB first) and the parity bytes are
// Reed-Solomon codes over GF(2^8); in Mode 2 the header bytes count as zero for the parity.
#include "platform/zederu/Layout.h"

#include <array>
#include <cstring>

namespace zederu {
namespace {

struct Tables {
  std::array<uint8_t, 256> f{}, b{};
  std::array<uint32_t, 256> edc{};
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      f[i] = static_cast<uint8_t>(j);
      b[i ^ j] = static_cast<uint8_t>(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

uint32_t Edc(const uint8_t* p, size_t n) {
  uint32_t e = 0;
  const auto& t = T();
  while (n--) e = (e >> 8) ^ t.edc[(e ^ *p++) & 0xFF];
  return e;
}

void EccBlock(const uint8_t* src, uint32_t majorCount, uint32_t minorCount, uint32_t majorMult,
              uint32_t minorInc, uint8_t* dest) {
  const auto& t = T();
  uint32_t size = majorCount * minorCount;
  for (uint32_t major = 0; major < majorCount; ++major) {
    uint32_t index = (major >> 1) * majorMult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minorCount; ++minor) {
      uint8_t v = src[index];
      index += minorInc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    dest[major + majorCount] = a ^ b;
  }
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void CompleteMode2(uint8_t* s, uint8_t submode, bool form2) {
  if (form2) submode |= 0x20;
  const uint8_t sub[4] = {0, 0, submode, 0};
  std::memcpy(s, sub, 4);
  std::memcpy(s + 4, sub, 4);
  if (form2) {
    PutLE32(s + 2332, Edc(s, 2332));
    return;
  }
  PutLE32(s + 2056, Edc(s, 2056));
  // Parity over header (zero in Mode 2) + sub-header + data + EDC: build the raw layout.
  uint8_t raw[2352 - 12];
  std::memset(raw, 0, 4);
  std::memcpy(raw + 4, s, 2060);
  EccBlock(raw, 86, 24, 2, 86, raw + 2064);    // P: 172 bytes at raw sector offset 2076
  EccBlock(raw, 52, 43, 86, 88, raw + 2236);   // Q: 104 bytes at raw sector offset 2248
  std::memcpy(s + 2060, raw + 2064, 276);
}

}  // namespace zederu
