// The pump's real partners: the FFmpeg decoding source (TDirectShowSource) as IFrameSource, the
// encoder libraries (LoadEncoder, MPEGEncode) as IEncoder, and the picture resampler for the
// enlargement of small frames.
#pragma once

#include "authoring/convert/ConvertPump.h"

#include <cstdint>

struct TEncoderParams;

namespace orv::convert {

// Opens a file through the decoding source: ".VOB" as a DVD file (audio from the title's first
// audio stream), ".IFO" as its title set's VOB files, anything else as a plain file.
std::unique_ptr<IFrameSource> OpenVideoSource(const QString& path);

// A frame rate as the fraction it was made of, for the encoder's block: the first convergent of
// its continued fraction within a million-millionth of it (30000/1001, 24000/1001, 50/3 for a
// variable rate's average of 100 pictures in 6 s), so that its multiples fall on whole pictures
// as the source counts them; 0/0 for none (0, negative, over 1000).
void RateFraction(double rate, std::int32_t& num, std::int32_t& den);

// The rate fields of the encoder's block for a job: the whole rate (an NTSC 30 stands for
// 30000/1001), and the exact one beside it: the source's fraction, or RateFraction of the rate
// where the source has none.
void SetBlockRate(const TEncodeJob& job, TEncoderParams& params);

// The encoder library of a disc type, bound by file name from the program's library folder. The
// library calls back through the global callbacks below, which forward to the sink of the
// encoding under way (one at a time, on the calling thread).
class TLibraryEncoder : public IEncoder {
 public:
  bool Load(int type) override;
  bool Bound() const override;
  QString LibraryName() const override;
  // The reason the last Load failed ("" when it did not).
  QString LoadError() const;
  void Encode(const TEncodeJob& job, IEncoderSink& sink) override;

 private:
  int FType = 0;
};

// The callbacks stored in the parameter block.
std::int32_t EncoderVideoCallback();
std::int32_t EncoderAudioCallback();
std::int32_t EncoderOutputCallback();

}  // namespace orv::convert
