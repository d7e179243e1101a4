// The inside of the four encoder libraries (libavi2vcd.so, libavi2svcd.so, libavi2dvd.so,
// libbmp2vcd.so): one implementation over FFmpeg, each library's entry point naming its target.
// Video targets pull frames and audio blocks through the parameter block's callbacks, encode them
// with libavcodec (mpeg1video or mpeg2video, mp2) and multiplex them with libavformat's vcd, svcd
// or dvd muxer into 2324-byte packs; stills are one intra picture in a pack stream of our own with
// the still stream id (0xE1 normal resolution, 0xE2 high resolution).
#pragma once

#include "platform/video/a2vIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::video {

enum class TDiscTarget { VideoCD, SuperVideoCD, Dvd, Still };

// The work of MPEGEncode for a target: 0 finished, 1 stopped by OnOutput, -1 failed (the text
// from LastEncodeError). Never throws.
std::int32_t RunMpegEncode(TEncoderParams* params, TDiscTarget target) noexcept;
// The text of the last failure of RunMpegEncode in this thread, "" after a call that did not fail.
const char* LastEncodeError() noexcept;
// Records text as this thread's last failure; answers -1 (failed).
std::int32_t FailEncode(const char* text) noexcept;

// Picture size and rate of a target under a norm (2 PAL, 3 NTSC).
struct TTargetFormat {
  int Width = 0;
  int Height = 0;
  int RateNum = 0;  // frames per second as RateNum / RateDen
  int RateDen = 1;
};
TTargetFormat TargetFormat(TDiscTarget target, std::int32_t videoNorm);

// The still sizes: 352 x 288 / 352 x 240 normal, 704 x 576 / 704 x 480 high resolution. The size
// of a still frame of width x height under a norm: its own size when it is one of these, else the
// normal or high-resolution size of the norm by its width.
TTargetFormat StillFormat(int width, int height, std::int32_t videoNorm);

// A still's encoded picture (its elementary stream) as the packs of its segment: 2324 bytes
// each, a system header in the first, the still stream id (0xE2 high resolution, else 0xE1) and
// the end code in the last.
std::vector<std::uint8_t> StillPacks(const std::vector<std::uint8_t>& picture, bool highResolution);

// The source rate that the whole-number FrameRate of the block stands for, as num / den: under
// NTSC 24, 30 and 60 are 24000/1001, 30000/1001 and 60000/1001.
void SourceRate(double frameRate, std::int32_t videoNorm, int& num, int& den);

}  // namespace orv::video
