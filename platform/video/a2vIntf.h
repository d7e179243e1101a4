// The encoder libraries' binding: the parameter block handed to an encoder library's single entry
// point MPEGEncode, and the binding of the library of a disc type by file name from the program's
// library folder (orv::paths::ProgramLibraryDir, as libreadcomp.so is bound).
//
// An encoding pulls video frames and audio blocks through the block's callbacks and pushes finished
// 2324-byte sectors (the user data of a Mode 2 Form 2 sector) back; each MPEGEncode call writes one
// complete stream. Calling order: LoadEncoder, InitEncoderParams, fill the caller's fields,
// EncodeWithBoundEncoder (calls back repeatedly), FreeEncoderParams, UnloadEncoder.
//
// The block lives only in memory between this program and the libraries it loads, so its pointer
// fields take the platform's width: the record's field order, buffer sizes and marker values are
// kept, the offsets follow from the pointer width (checked below for 64-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// A callback of the encoder: no arguments, a 32-bit result (meanings below). It finds its data
// through the parameter block and the object that owns the run.
typedef std::int32_t (*TEncoderCallback)(void);

// Results of the callbacks.
constexpr std::int32_t kEncoderFrameDelivered = 0;  // OnVideoFrame: FrameData holds the next frame
constexpr std::int32_t kEncoderNoMoreData = -2;     // OnVideoFrame/OnAudioBlock: nothing (more)
constexpr std::int32_t kEncoderReadFailed = -3;     // OnVideoFrame: reading the frame failed
constexpr std::int32_t kEncoderAudioBlock = 1152;   // OnAudioBlock: samples per channel delivered
constexpr std::int32_t kEncoderContinue = 0;        // OnOutput: go on
constexpr std::int32_t kEncoderStop = -1;           // OnOutput: stop the encoder now

// Sizes of the buffers InitEncoderParams allocates, and of one output sector.
constexpr std::size_t kEncoderSampleBufferBytes = 18688;  // LeftSamples, RightSamples each
constexpr std::size_t kEncoderOutputBufferBytes = 53568;  // OutputBuffer
constexpr std::int32_t kEncoderSectorBytes = 2324;
// Values InitEncoderParams sets in the two marker fields.
constexpr std::int32_t kEncoderSectorsPerOutput = 16;
constexpr std::int32_t kEncoderEndMark = -1;

// Video norms.
constexpr std::int32_t kVideoNormPal = 2;
constexpr std::int32_t kVideoNormNtsc = 3;

// ScaleFilter: the encoder's own filter, and the last of the quality rows.
constexpr std::int32_t kScaleFilterOwn = 0;
constexpr std::int32_t kScaleFilterLast = 6;

// The parameter block. All fields not named by a caller are zero after InitEncoderParams.
struct TEncoderParams {
  // Sets FrameData to the next frame: 0 delivered, -2 none, -3 reading it failed.
  TEncoderCallback OnVideoFrame;
  // Writes 1152 samples of each channel (16-bit signed, 44,100 Hz) to LeftSamples and
  // RightSamples: 1152, or -2 when no audio could be delivered. Null for a still.
  TEncoderCallback OnAudioBlock;
  // Takes OutputSectors x 2324 bytes from OutputBuffer: 0 to go on, -1 to stop the encoder.
  TEncoderCallback OnOutput;
  std::int32_t StillPicture;  // 0 a video conversion, 1 a still
  // The filter a video's pictures are scaled with to the disc's size (the one scaling they get):
  // 0 the encoder's own (bicubic); 1 to 6 the quality rows of the resampler's filter table
  // (kScaleFilter...). Stills ignore it.
  std::int32_t ScaleFilter;
  // The source's exact rate, FrameRateNum / FrameRateDen frames per second, in the place of the
  // design's second and third unnamed fields (FrameRateDen behind VideoNorm); both 0 where only
  // the whole FrameRate is known. An encoder that reads a rate other than the source's own drops
  // and repeats pictures against the sound: a 29.97 clip taken as 30 drifts 60 ms a minute.
  std::int32_t FrameRateNum;
  // Frames per second of the source, rounded to a whole number (25, 30, ...); 0 for a still.
  // Under NTSC the whole rates 24, 30 and 60 stand for 24000/1001, 30000/1001 and 60000/1001
  // where FrameRateNum and FrameRateDen are 0.
  double FrameRate;
  // Seconds to encode (frame count / FrameRate); 2.0 for a still. 0.0 on a continuation call
  // after a split output: the encoder then goes on until the source ends.
  double Duration;
  std::int32_t VideoNorm;  // 2 PAL, 3 NTSC
  std::int32_t FrameRateDen;  // see FrameRateNum
  std::int32_t HasAudio;   // 1 for a video conversion (OnAudioBlock present), 0 for a still
  // The frame handed to the encoder (set by OnVideoFrame): a 40-byte BITMAPINFOHEADER (size 40,
  // width, height, planes 1, 24 bits, no compression, image size) followed by the rows, bottom
  // row first, blue-green-red, each row exactly width x 3 bytes without padding; or a planar
  // 4:2:0 picture behind a header of compression "I420" and 12 bits (kPlanarFrameCompression),
  // or the references to such a picture's planes ("I42R", kPlanarReferenceCompression). The
  // frame stays valid until the next OnVideoFrame call. The header's pels per metre tell the
  // pixel's shape (its width to its height is biYPelsPerMeter : biXPelsPerMeter; both 0: not
  // known): a video's pictures keep their shape on the disc, letterboxed where they need it.
  const void* FrameData;
  std::int16_t* LeftSamples;   // 18,688 bytes, allocated by InitEncoderParams
  std::int16_t* RightSamples;  // 18,688 bytes, allocated by InitEncoderParams
  std::uint8_t* OutputBuffer;  // 53,568 bytes, allocated by InitEncoderParams
  // The most sectors the encoder hands over in one OnOutput call (16; never more than the buffer
  // holds).
  std::int32_t SectorsPerOutput;
  std::int32_t OutputSectors;  // set by the encoder: sectors in OutputBuffer for this OnOutput call
  std::int32_t EndMark;        // -1
};

#if INTPTR_MAX == INT64_MAX
static_assert(sizeof(TEncoderParams) == 120);
static_assert(offsetof(TEncoderParams, StillPicture) == 24);
static_assert(offsetof(TEncoderParams, ScaleFilter) == 28);
static_assert(offsetof(TEncoderParams, FrameRateNum) == 32);
static_assert(offsetof(TEncoderParams, FrameRateDen) == 60);
static_assert(offsetof(TEncoderParams, FrameRate) == 40);
static_assert(offsetof(TEncoderParams, Duration) == 48);
static_assert(offsetof(TEncoderParams, VideoNorm) == 56);
static_assert(offsetof(TEncoderParams, HasAudio) == 64);
static_assert(offsetof(TEncoderParams, FrameData) == 72);
static_assert(offsetof(TEncoderParams, OutputBuffer) == 96);
static_assert(offsetof(TEncoderParams, SectorsPerOutput) == 104);
static_assert(offsetof(TEncoderParams, OutputSectors) == 108);
static_assert(offsetof(TEncoderParams, EndMark) == 112);
#endif

// The entry point every encoder library exports. Returns when the whole duration is encoded, the
// source ended, OnOutput stopped it, or it failed: 0 finished, 1 stopped by OnOutput, -1 failed
// (the reason from MPEGEncodeLastError).
typedef std::int32_t (*TMPEGEncode)(TEncoderParams* params);
// Exported beside MPEGEncode: the text of the last failure of MPEGEncode in this thread ("" after
// a call that did not fail). The pointer stays valid until the next MPEGEncode call of the thread.
typedef const char* (*TMPEGEncodeLastError)(void);

}  // extern "C"

namespace orv::video {

// Results of EncodeWithBoundEncoder.
constexpr std::int32_t kEncodeFinished = 0;
constexpr std::int32_t kEncodeStopped = 1;
constexpr std::int32_t kEncodeFailed = -1;

// The library file of an encoder type (0 and 1 Video CD, 2 Super Video CD, 3 stills, 4 DVD);
// "" outside 0 to 4. The libraries tell their own target by it.
inline const char* EncoderLibraryFile(std::int32_t type) {
  switch (type) {
    case 0:
    case 1:
      return "libavi2vcd.so";
    case 2:
      return "libavi2svcd.so";
    case 3:
      return "libbmp2vcd.so";
    case 4:
      return "libavi2dvd.so";
    default:
      return "";
  }
}
inline std::string EncoderLibraryName(std::int32_t type) { return EncoderLibraryFile(type); }

}  // namespace orv::video

// Binds the library of the type and takes its export MPEGEncode: true when the entry point was
// found; false when the library could not be loaded or lacks the export (the text of
// EncoderLoadError tells which module). A type outside 0 to 4 loads nothing and keeps the library
// bound before (false when there is none). A library bound by an earlier call is released.
bool LoadEncoder(std::int32_t type);
// Clears the entry point and releases the bound library.
void UnloadEncoder();
// True while an entry point is bound.
bool EncoderBound();
// "Module "libavi2vcd.so" could not be loaded." after a failed LoadEncoder, "" otherwise.
std::string EncoderLoadError();
// Zeroes the block, allocates the three buffers, sets SectorsPerOutput 16 and EndMark -1.
void InitEncoderParams(TEncoderParams& params);
// Frees the three buffers and zeroes the block.
void FreeEncoderParams(TEncoderParams& params);
// Runs the bound entry point on the block: kEncodeFinished, kEncodeStopped, or kEncodeFailed with
// the text in error (also when no entry point is bound: nothing is ever called through an unbound
// one).
std::int32_t EncodeWithBoundEncoder(TEncoderParams& params, std::string* error = nullptr);
