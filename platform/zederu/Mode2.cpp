// Mode 2 (CD-ROM XA) sectors of 2336 bytes: the 8-byte sub-header, then Form 1 (2048 data
// bytes, EDC, P and Q parity) or Form 2 (2324 data bytes, EDC). ECMA-130 annex A/B: the EDC is a
// 32-bit CRC (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, LSB first) and the parity bytes are
// Reed-Solomon codes over GF(2^8); in Mode 2 the header bytes count as zero for the parity.
#include "platform/zederu/Layout.h"

#include <cstring>

#include "platform/sectorcodec/SectorCodec.h"

namespace zederu {
namespace {

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void CompleteMode2(uint8_t* s, uint8_t submode, bool form2) {
  namespace codec = orv::vdrive::codec;
  if (form2) submode |= 0x20;
  const uint8_t sub[4] = {0, 0, submode, 0};
  std::memcpy(s, sub, 4);
  std::memcpy(s + 4, sub, 4);
  if (form2) {
    PutLE32(s + 2332, codec::ComputeEdc(s, 2332));
    return;
  }
  PutLE32(s + 2056, codec::ComputeEdc(s, 2056));
  // The parity covers the raw sector from the header on, the header counting as zero in Mode 2:
  // place the 2336 bytes in a raw sector and take its P and Q bytes back.
  uint8_t raw[2352] = {};
  std::memcpy(raw + 16, s, 2060);
  codec::ComputeEcc(raw, true);
  std::memcpy(s + 2060, raw + 2076, 276);
}

}  // namespace zederu
