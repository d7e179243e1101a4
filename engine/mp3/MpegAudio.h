// MPEG audio frame headers, the file scan and the binding of the decoder library.
//
// ReadMpegFileInfo finds an MPEG audio file's frames without decoding them: it skips an ID3
// version 2 tag (2.2, 2.3 and 2.4, with the 2.4 footer), reads each frame header, seeks over the
// frame's data and counts the frames that lie wholly before the file's end (or before an ID3
// version 1 tag). A header counts only when its bit rate and sample rate come from the tables;
// anything else is searched past, up to 4096 bytes at a time. An MP3 inside a RIFF WAVE file
// (format tag 85) is scanned from its data chunk.
//
// The decoder library libreadcomp.so (platform/readcomp) is loaded by name from the program's
// library folder by InitMpegDecoder and freed by FinishMpegDecoder; the entry points in
// ReadComp are valid in between. One decoding at a time per process.
#pragma once

#include <cstdint>
#include <string>

// One parsed frame header: each field holds the bit field of the same name (ISO/IEC 11172-3
// 2.4.1.3, ISO/IEC 13818-3 2.4.1.3).
struct TMpegHeader {
  std::int32_t ID = 0;  // 1 MPEG-1, 0 MPEG-2 (low sampling frequencies)
  std::int32_t Layer = 0;  // layer code: 3 Layer I, 2 Layer II, 1 Layer III
  std::int32_t ProtectionBit = 0;
  std::int32_t BitrateIndex = 0;
  std::int32_t SamplingIndex = 0;
  std::int32_t PaddingBit = 0;
  std::int32_t PrivateBit = 0;
  std::int32_t Mode = 0;
  std::int32_t ModeExtension = 0;
  std::int32_t CopyBit = 0;
  std::int32_t HomeBit = 0;
  std::int32_t Emphasis = 0;
};

struct TMpegFileInfo {
  std::int32_t FrameCount = 0;   // frames counted (quick scan: estimated)
  std::int32_t SampleRate = 0;   // highest sample rate in Hz among the frames scanned
  std::int32_t BitRate = 0;      // highest bit rate in kbit/s among the frames scanned
  std::int32_t DataBytes = 0;    // sum of the lengths of the frames counted
  std::uint32_t DataStart = 0;   // file offset of the first frame header
  std::uint8_t Layer = 0;        // layer of the last frame scanned: 1, 2 or 3
  bool HasID3v1 = false;         // the last 128 bytes begin with "TAG"
  bool HasID3v2 = false;         // an ID3 version 2 tag was skipped at the start
  std::int32_t SamplesPerFrame = 0;  // of the last frame scanned: 384, 1152 or 576
};

// The next Count bits (1 to 24) from BitPosition, most significant first; BitPosition advances.
std::uint32_t ReadBits(const std::uint8_t* buffer, std::int32_t& bitPosition, std::int32_t count);
// 0 when the four bytes at Buffer hold a sync word and a layer code other than 0, else -1.
// Mode 0 (stereo) clears ModeExtension.
std::int32_t ParseMpegHeader(const std::uint8_t* buffer, TMpegHeader& header);

// Sample rate in Hz and bit rate in kbit/s of a header; 0 when the tables have none
// (sampling index 3, bit rate index 0 free format or 15).
std::int32_t MpegSampleRate(const TMpegHeader& header);
std::int32_t MpegBitRate(const TMpegHeader& header);
// Samples one frame of this header holds: 384 (Layer I), 1152 (Layer II, MPEG-1 Layer III),
// 576 (MPEG-2 Layer III).
std::int32_t MpegSamplesPerFrame(const TMpegHeader& header);
// Frame length in bytes; for an unknown sample rate 34 bytes, plus 4 when LastPadding.
std::int32_t MpegFrameLength(const TMpegHeader& header, bool lastPadding = false);

// 0 when at least one frame header was found, -1 otherwise. Quick: stops after the first frame
// and estimates FrameCount from the file size. Raises EFOpenError when the file cannot be opened.
std::int32_t ReadMpegFileInfo(const std::string& fileName, TMpegFileInfo& info, bool quick);

// The decoder library's entry points (valid between InitMpegDecoder and FinishMpegDecoder).
// ProcessHeader(Header, N) is 0 when output block N exists; Layer3Frame(Header, N, Buffer,
// Length) fills Buffer (4608 bytes) with Length bytes of CD audio of block N. Blocks are asked
// for in order from 0. Header is a 48-byte record the caller does not interpret.
struct TReadCompEntries {
  std::int32_t (*DecodeMpeg)() = nullptr;
  std::int32_t (*InitDecode)(const char* fileName) = nullptr;
  std::int32_t (*ProcessHeader)(void* header, std::int32_t frameIndex) = nullptr;
  std::int32_t (*Layer3Frame)(void* header, std::int32_t frameIndex, void* buffer, std::int32_t* length) = nullptr;
  std::int32_t (*FinishDecode)() = nullptr;
};
extern TReadCompEntries ReadComp;

// Loads the library (raising Exception "Module "libreadcomp.so" could not be loaded." when it
// cannot, or when an entry point is missing) and returns InitDecode(FileName): 0 when the file
// can be decoded.
std::int32_t InitMpegDecoder(const std::string& fileName);
// Calls FinishDecode, frees the library and forgets the entry points; returns FinishDecode's
// result (0 when nothing was loaded).
std::int32_t FinishMpegDecoder();
