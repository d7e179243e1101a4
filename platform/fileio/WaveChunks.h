// The chunks of a RIFF/WAVE file: the one reader of its header that every user of wave files
// (CD-audio check, wave editor, format conversion, cue-sheet images, MP3 in a wave file) calls,
// each judging the format it finds by its own rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orv::fileio {

// Reads up to `count` bytes at `offset` of the file; returns how many came.
using TReadAt = std::function<std::size_t(std::int64_t offset, void* buffer, std::size_t count)>;

struct TWaveChunks {
  enum class TResult {
    Ok,
    NotWave,         // no "RIFF" (or "RF64", "BW64") ... "WAVE" header (or shorter than 12 bytes)
    FormatTooShort,  // a "fmt " chunk of less than 16 bytes
    FormatCutOff,    // the file ends inside the "fmt " chunk's first bytes
    NoFormat,        // no "fmt " chunk
    NoData,          // a "fmt " chunk but no "data" chunk
  };
  TResult Result = TResult::NotWave;

  // The format chunk: its stated size and its first 40 bytes (zeros past the chunk).
  std::uint32_t FormatSize = 0;
  std::array<std::uint8_t, 40> Format{};
  bool FormatFirst = false;       // the format chunk is the file's first chunk
  bool DataBeforeFormat = false;  // a data chunk came with no format chunk before it

  // The data chunk: its first byte, its stated size (an RF64 file's from its "ds64" chunk, at
  // most 0xFFFFFFFF here), and the bytes of it the file holds (less than stated when the file
  // was cut off).
  std::int64_t DataOffset = 0;
  std::uint32_t DataSize = 0;
  std::int64_t DataBytes = 0;

  std::uint16_t RawFormatTag() const;
  // The format tag; of WAVE_FORMAT_EXTENSIBLE (0xFFFE) the real format, which is the first two
  // bytes of its sub-format.
  std::uint16_t FormatTag() const;
  std::uint16_t Channels() const;
  std::uint32_t SampleRate() const;
  std::uint16_t BlockAlign() const;
  std::uint16_t BitsPerSample() const;
  // The speaker positions of an extensible format (bit 0 front left, 1 front right, 2 centre,
  // 3 low frequency, ...); 0 where the format names none.
  std::uint32_t ChannelMask() const;
};

// At most this many chunks are looked at before the data chunk: a file of endless empty chunks
// is no wave file, and its walk must not read it all eight bytes at a time.
constexpr int kMaxWaveChunks = 1000;

// Walks the chunks from byte 12 of a file of `fileSize` bytes until both the format and the data
// chunk are found, skipping others by their size and the pad byte of odd-sized ones.
TWaveChunks ReadWaveChunks(const TReadAt& readAt, std::int64_t fileSize);

}  // namespace orv::fileio
