// The wave format record (WAVEFORMATEX, 18 bytes, little-endian as a wave header stores it),
// shared by the MP3 streams and the video decoding source.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct TWaveFormatEx {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == 18);
