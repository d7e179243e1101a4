// The plain, byte-at-a-time forms of the EDC, of the RSPC parity and of the raw subchannel: the
// sector codec's fast forms must give the same bytes. Used by the codec tests and the sector codec benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orv::vdrive::codec::reference {

// EDC: CRC-32 with x^32+x^31+x^16+x^15+x^4+x^3+x+1, least significant bit first, bit by bit.
inline uint32_t EdcStep(uint32_t edc, uint8_t byte) {
  edc ^= byte;
  for (int k = 0; k < 8; ++k) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
  return edc;
}
inline uint32_t Edc(const uint8_t* data, size_t n) {
  uint32_t edc = 0;
  for (size_t i = 0; i < n; ++i) edc = EdcStep(edc, data[i]);
  return edc;
}

inline uint8_t Alpha(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1D : 0)); }

// One parity pass walking each word through the sector with the RSPC stride (wrapping at the end).
inline void Block(const uint8_t* src, uint32_t majorCount, uint32_t minorCount, uint32_t majorMult,
                  uint32_t minorInc, uint8_t* dest) {
  uint8_t inverse[256];
  for (uint32_t i = 0; i < 256; ++i) inverse[i ^ Alpha(static_cast<uint8_t>(i))] = static_cast<uint8_t>(i);
  const uint32_t size = majorCount * minorCount;
  for (uint32_t major = 0; major < majorCount; ++major) {
    uint32_t index = (major >> 1) * majorMult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minorCount; ++minor) {
      uint8_t v = src[index];
      index += minorInc;
      if (index >= size) index -= size;
      a = Alpha(static_cast<uint8_t>(a ^ v));
      b ^= v;
    }
    a = inverse[Alpha(a) ^ b];
    dest[major] = a;
    dest[major + majorCount] = static_cast<uint8_t>(a ^ b);
  }
}

inline void Ecc(uint8_t* sector, bool zeroHeader) {
  uint8_t saved[4];
  std::memcpy(saved, sector + 12, 4);
  if (zeroHeader) std::memset(sector + 12, 0, 4);
  Block(sector + 12, 86, 24, 2, 86, sector + 2076);
  Block(sector + 12, 52, 43, 86, 88, sector + 2248);
  std::memcpy(sector + 12, saved, 4);
}

// P (0x80 in every byte when pause) and Q bit by bit into 96 raw subchannel bytes.
inline void RawSubchannel(uint8_t out[96], bool pause, const uint8_t q[12]) {
  for (int i = 0; i < 96; ++i) {
    uint8_t b = pause ? 0x80 : 0;
    if (q[i / 8] & (0x80 >> (i % 8))) b |= 0x40;
    out[i] = b;
  }
}

}  // namespace orv::vdrive::codec::reference
