#include "base/tools/CDAudioWave.h"

#include <cstring>

#include "base/streams/Bigfiles.h"
#include "platform/vcl/Bytes.h"

namespace {

std::uint32_t Le32(const std::uint8_t* p) { return orv::bytes::GetLE32(p); }
std::uint16_t Le16(const std::uint8_t* p) { return orv::bytes::GetLE16(p); }
void Put32(std::uint8_t* p, std::uint32_t v) { orv::bytes::PutLE(p, v, 4); }
void Put16(std::uint8_t* p, std::uint16_t v) { orv::bytes::PutLE(p, v, 2); }

}  // namespace

TDateTime ISODateToDateTime(const TISODate& r) {
  TDateTime result;
  if (TryEncodeDateTime(1900 + r[0], r[1], r[2], r[3], r[4], r[5], 0, result)) return result;
  return Now();
}

void DateTimeToISODate(TISODate& record, TDateTime dateTime) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  record[0] = static_cast<std::uint8_t>(y - 1900);
  record[1] = static_cast<std::uint8_t>(mo);
  record[2] = static_cast<std::uint8_t>(d);
  record[3] = static_cast<std::uint8_t>(h);
  record[4] = static_cast<std::uint8_t>(mi);
  record[5] = static_cast<std::uint8_t>(s);
}

void MakeCDAudioWaveHeader(std::uint32_t dataSize, TWaveHeader& h) {
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], dataSize + 36);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], 1);       // PCM
  Put16(&h[22], 2);       // channels
  Put32(&h[24], 44100);   // samples per second
  Put32(&h[28], 176400);  // bytes per second
  Put16(&h[32], 4);       // block align
  Put16(&h[34], 16);      // bits per sample
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], dataSize);
}

std::int32_t CheckCDAudioWave(TLargeStream& s) {
  std::uint8_t b[16];
  if (s.Read(b, 8) != 8 || std::memcmp(b, "RIFF", 4) != 0) return -1;
  if (s.Read(b, 4) != 4 || std::memcmp(b, "WAVE", 4) != 0) return -1;
  if (s.Read(b, 8) != 8 || std::memcmp(b, "fmt ", 4) != 0) return -1;
  std::uint32_t fmtSize = Le32(b + 4);
  if (fmtSize < 16) return -1;
  if (s.Read(b, 16) != 16) return -1;
  if (Le16(b) != 1 || Le16(b + 2) != 2 || Le32(b + 4) != 44100 || Le16(b + 14) != 16) return -1;
  // The rest of the format chunk and its pad byte.
  std::int64_t skip = static_cast<std::int64_t>(fmtSize) - 16 + (fmtSize & 1);
  if (skip > 0 && s.Seek(skip, soFromCurrent) < 0) return -1;
  for (;;) {
    if (s.Read(b, 8) != 8) return -1;
    std::uint32_t size = Le32(b + 4);
    if (std::memcmp(b, "data", 4) == 0) return size > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(size);
    // RIFF chunks are word-aligned: an odd-sized chunk is followed by a pad byte.
    if (s.Seek(static_cast<std::int64_t>(size) + (size & 1), soFromCurrent) < 0) return -1;
  }
}
