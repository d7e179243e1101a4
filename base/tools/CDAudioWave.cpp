#include "base/tools/CDAudioWave.h"

#include <cstring>

#include "base/streams/Bigfiles.h"
#include "platform/fileio/WaveChunks.h"
#include "platform/vcl/Bytes.h"

namespace {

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
  // Offsets count from where the stream stands: the header starts there.
  const std::int64_t start = s.GetPosition();
  const std::int64_t size = s.GetSize() - start;
  const auto readAt = [&](std::int64_t offset, void* buffer, std::size_t count) -> std::size_t {
    if (s.Seek(start + offset, soFromBeginning) < 0) return 0;
    const std::int64_t got = s.Read(buffer, static_cast<std::int64_t>(count));
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  };
  const orv::fileio::TWaveChunks w = orv::fileio::ReadWaveChunks(readAt, size);
  // A chunk before the format (a broadcast wave's "bext", the "JUNK" some editors reserve for a
  // later header) is skipped like one before the data: the samples are CD audio all the same.
  if (w.Result != orv::fileio::TWaveChunks::TResult::Ok) return -1;
  // Ids and the format tag compare exactly: an extensible format is no CD-audio file here.
  if (w.RawFormatTag() != 1 || w.Channels() != 2 || w.SampleRate() != 44100 || w.BitsPerSample() != 16) return -1;
  if (w.DataSize > 0x7FFFFFFFu || s.Seek(start + w.DataOffset, soFromBeginning) < 0) return -1;
  return static_cast<std::int32_t>(w.DataSize);
}
