/*
 * Checks the twelve-byte head of a wave file, then steps from chunk to chunk, copying the start of
 * the format chunk and noting where the data lies without reading it. The getters decode
 * little-endian fields from that copy on each call, so they give zeros until a format has been
 * read. Result is set when the walk ends or the format chunk fails, so it is to be looked at
 * before the other fields.
 */
#include "platform/fileio/WaveChunks.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/Bytes.h"

namespace orv::fileio {

using bytes::GetLE16;
using bytes::GetLE32;

std::uint16_t TWaveChunks::RawFormatTag() const { return GetLE16(Format.data()); }
std::uint16_t TWaveChunks::FormatTag() const {
  const std::uint16_t tag = RawFormatTag();
  // The sub-format's tag takes bytes 24 and 25, so a chunk stating fewer than 26 bytes keeps its
  // raw tag.
  return tag == 0xFFFE && FormatSize >= 26 ? GetLE16(Format.data() + 24) : tag;
}
std::uint16_t TWaveChunks::Channels() const { return GetLE16(Format.data() + 2); }
std::uint32_t TWaveChunks::SampleRate() const { return GetLE32(Format.data() + 4); }
std::uint16_t TWaveChunks::BlockAlign() const { return GetLE16(Format.data() + 12); }
std::uint16_t TWaveChunks::BitsPerSample() const { return GetLE16(Format.data() + 14); }
std::uint32_t TWaveChunks::ChannelMask() const {
  return RawFormatTag() == 0xFFFE && FormatSize >= 24 ? GetLE32(Format.data() + 20) : 0;
}

TWaveChunks ReadWaveChunks(const TReadAt& readAt, std::int64_t fileSize) {
  using R = TWaveChunks::TResult;
  TWaveChunks w;
  std::uint8_t head[12];
  if (fileSize < 12 || readAt(0, head, 12) != 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return w;
  // RF64 (and its broadcast twin BW64), which recorders write for takes that may pass 4 GiB:
  // the sizes that do not fit 32 bits (stated as 0xFFFFFFFF) are in the "ds64" chunk that
  // comes first.
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return w;
  std::int64_t ds64DataSize = -1;
  bool haveFormat = false, haveData = false;
  std::int64_t pos = 12;
  for (int n = 0; n < kMaxWaveChunks && pos + 8 <= fileSize && !(haveFormat && haveData); ++n) {
    std::uint8_t chunk[8];
    if (readAt(pos, chunk, 8) != 8) break;
    const std::uint32_t statedSize = GetLE32(chunk + 4);
    const std::int64_t body = pos + 8;
    const bool dataChunk = std::memcmp(chunk, "data", 4) == 0;
    // ds64DataSize stays -1 unless an RF64 or BW64 file's first chunk gave a size.
    const std::int64_t size = dataChunk && statedSize == 0xFFFFFFFFu && ds64DataSize >= 0 ? ds64DataSize : statedSize;
    if (rf64 && pos == 12 && std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      std::uint8_t sizes[16];
      if (readAt(body, sizes, 16) == 16) ds64DataSize = std::int64_t(bytes::GetLE64(sizes + 8) & INT64_MAX);
    } else if (!haveFormat && std::memcmp(chunk, "fmt ", 4) == 0) {
      w.FormatSize = statedSize;
      if (size < 16) {
        w.Result = R::FormatTooShort;
        return w;
      }
      const std::size_t want = std::min<std::size_t>(statedSize, w.Format.size());
      if (readAt(body, w.Format.data(), want) != want) {
        w.Result = R::FormatCutOff;
        return w;
      }
      w.FormatFirst = pos == 12;
      haveFormat = true;
    } else if (!haveData && dataChunk) {
      w.DataOffset = body;
      w.DataSize = static_cast<std::uint32_t>(std::min<std::int64_t>(size, 0xFFFFFFFFu));
      // A chunk stating 1000 bytes at offset 44 of a 48-byte file gives 4.
      w.DataBytes = std::clamp<std::int64_t>(fileSize - body, 0, size);
      w.DataBeforeFormat = !haveFormat;
      haveData = true;
    }
    // A 3-byte chunk whose body starts at 44 puts the next chunk at 44 + 3 + 1 = 48.
    pos = body + size + (size & 1);
  }
  // A missing format outranks missing data, so a file with data alone gives NoFormat with its data
  // fields filled.
  w.Result = !haveFormat ? R::NoFormat : !haveData ? R::NoData : R::Ok;
  return w;
}

}  // namespace orv::fileio
