// The MPEG audio decoder library (libreadcomp.so): one MPEG audio file (MPEG-1/2, Layer I to III)
// decoded to CD audio, 44,100 Hz, 16-bit, stereo, little-endian, in blocks of 1,152 samples
// (4608 bytes), whatever the file's own rate and frame size: a 32 kHz or a Layer I file would
// not fit one frame's output into 4608 bytes. Blocks are numbered from 0; the last one may be
// shorter. One file is open at a time per process; the calls are serialised.
#pragma once

#include <cstdint>

extern "C" {

// The 48-byte record ProcessHeader fills; callers need not interpret it.
struct TReadCompHeader {
  std::int32_t Size;            // 48
  std::int32_t SourceRate;      // sample rate of the file in Hz
  std::int32_t SourceChannels;  // 1 or 2
  std::int32_t Block;           // the block described
  std::int32_t BlockBytes;      // bytes of CD audio the block holds (4608, or fewer for the last)
  std::int32_t Reserved0;
  std::int64_t TotalSamples;    // stereo samples at 44,100 Hz of the whole file
  std::int64_t Reserved[2];
};
static_assert(sizeof(TReadCompHeader) == 48);

// 0 when the file can be decoded (it is then held until FinishDecode); non-zero otherwise
// (1 no file name, 2 the file holds no decodable MPEG audio or cannot be opened).
std::int32_t InitDecode(const char* fileName);
// 0 when block FrameIndex exists; Header then describes it. Non-zero past the end, without an
// open file or on a decoding error.
std::int32_t ProcessHeader(void* header, std::int32_t frameIndex);
// 0 when block FrameIndex was decoded into Buffer (room for 4608 bytes); Length receives its
// byte count. Non-zero past the end, without an open file or on a decoding error.
std::int32_t Layer3Frame(void* header, std::int32_t frameIndex, void* buffer, std::int32_t* length);
// Ends the decoding and releases the file: 0, or 1 when no file was open.
std::int32_t FinishDecode();

}
