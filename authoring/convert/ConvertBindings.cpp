/*
 * Joins the conversion pump to the decoding source and to the encoder library. TDecodedSource
 * hands the pump frames, sound and rate from one file. TLibraryEncoder::Encode fills a parameter
 * block, publishes it and the sink in two globals, then runs the library; the callbacks take no
 * arguments, so they find both there and turn exceptions into return codes. The globals carry no
 * lock and hold one encoding at a time, so two must not overlap.
 */
#include "authoring/convert/ConvertBindings.h"

#include "platform/video/Dxshow.h"
#include "platform/video/a2vIntf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orv::convert {

namespace {

class TDecodedSource : public IFrameSource {
 public:
  explicit TDecodedSource(const QString& path) : FSource(::OpenVideoSource(path.toStdString())) {
    // A source that reports no frames is let through without a size; one that claims frames must
    // have a width and a height.
    if (FSource->FrameCount() > 0 && (FSource->Width() <= 0 || FSource->Height() <= 0))
      throw Exception(path.toStdString() + " holds no picture.");
  }
  int Width() const override { return FSource->Width(); }
  int Height() const override { return FSource->Height(); }
  std::int32_t FrameCount() const override { return FSource->FrameCount(); }
  double FrameRate() const override {
    if (FSource->FrameRateNum() > 0 && FSource->FrameRateDen() > 0)
      return double(FSource->FrameRateNum()) / FSource->FrameRateDen();
    // Time units per second over units per frame: 10,000,000 over 400,000 gives 25. A source with
    // neither figure counts as 25.
    return FSource->TimePerFrame() > 0 ? double(FSource->UnitsPerSecond()) / FSource->TimePerFrame() : 25.0;
  }
  // On false, num and den stay as the caller set them.
  bool FrameRateFraction(std::int32_t& num, std::int32_t& den) const override {
    if (FSource->FrameRateNum() <= 0 || FSource->FrameRateDen() <= 0) return false;
    num = FSource->FrameRateNum();
    den = FSource->FrameRateDen();
    return true;
  }
  const std::uint8_t* ReadFrameDIB(std::int32_t index) override {
    if (!FSource->ReadFrameDIB(index)) throw Exception(FSource->LastErrorMessage());
    return FSource->FrameBuffer();
  }
  // The decoder's own planes where it can (no copy of the picture on the way to the encoder).
  const std::uint8_t* ReadFrameForEncoder(std::int32_t index) override {
    if (!FSource->ReadFramePlanarReference(index)) throw Exception(FSource->LastErrorMessage());
    return FSource->FrameBuffer();
  }
  // Shared ownership lets the read-ahead queue hold several frames at once. A null becomes an
  // exception here, so the pump's fallback of copying the frame is not taken for this source.
  std::shared_ptr<const std::uint8_t> KeepFrameForEncoder(std::int32_t index) override {
    auto kept = FSource->ReadFramePlanarKept(index);
    if (!kept) throw Exception(FSource->LastErrorMessage());
    return kept;
  }
  std::int32_t ReadAudio(std::int16_t* destination, std::int32_t count) override {
    // The source fills the whole request (silence past the end) and says how much came from it.
    const std::int64_t real = FSource->ReadAudio(destination, FPosition, count);
    // Moves by the whole request, silence included, so a read after a short one lies past the end
    // and the pump's loop stops on 0.
    FPosition += count;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(real, 0, count));
  }
  // The duration counts 100-nanosecond units: 600,000,000 is 60 s.
  double StatedSeconds() const override { return FSource->StatedDuration() / 1e7; }

 private:
  std::unique_ptr<TDirectShowSource> FSource;
  std::int64_t FPosition = 0;
};

// The encoding under way: its block and the sink its callbacks forward to.
TEncoderParams* gParams = nullptr;
IEncoderSink* gSink = nullptr;

}  // namespace

std::unique_ptr<IFrameSource> OpenVideoSource(const QString& path) { return std::make_unique<TDecodedSource>(path); }

void RateFraction(double rate, std::int32_t& num, std::int32_t& den) {
  num = den = 0;
  // Written as a negation so that NaN is refused too.
  if (!(rate > 0) || rate > 1000) return;
  // For 16.6667 (50/3) the terms 16, 1, 2 give 16/1, 17/1, then (2*17+16)/(2*1+1) = 50/3.
  std::int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;  // the two convergents before
  double x = rate;
  for (int term = 0; term < 64; ++term) {
    const double a = std::floor(x);
    const std::int64_t h = static_cast<std::int64_t>(a) * h1 + h0, k = static_cast<std::int64_t>(a) * k1 + k0;
    // Tested before the shift below, so the last convergent that fitted 32 bits remains the
    // answer.
    if (h > std::numeric_limits<std::int32_t>::max() || k > std::numeric_limits<std::int32_t>::max()) break;
    h0 = h1, h1 = h, k0 = k1, k1 = k;
    // The second test also keeps the next line from dividing by zero.
    if (std::fabs(static_cast<double>(h) / static_cast<double>(k) - rate) <= rate * 1e-12 || x - a <= 0) break;
    x = 1 / (x - a);
  }
  if (k1 <= 0) return;
  num = static_cast<std::int32_t>(h1);
  den = static_cast<std::int32_t>(k1);
}

void SetBlockRate(const TEncodeJob& job, TEncoderParams& params) {
  params.FrameRate = std::round(job.FrameRate);
  if (job.FrameRateNum > 0 && job.FrameRateDen > 0) {
    params.FrameRateNum = job.FrameRateNum;
    params.FrameRateDen = job.FrameRateDen;
  } else {
    RateFraction(job.FrameRate, params.FrameRateNum, params.FrameRateDen);
  }
}

bool TLibraryEncoder::Load(int type) {
  // Kept even when loading fails, so that LibraryName can name the library in the pump's message.
  FType = type;
  return LoadEncoder(type);
}
bool TLibraryEncoder::Bound() const { return EncoderBound(); }
QString TLibraryEncoder::LibraryName() const { return QString::fromStdString(orv::video::EncoderLibraryName(FType)); }
QString TLibraryEncoder::LoadError() const { return QString::fromStdString(EncoderLoadError()); }

void TLibraryEncoder::Encode(const TEncodeJob& job, IEncoderSink& sink) {
  TEncoderParams params;
  InitEncoderParams(params);
  params.OnVideoFrame = &EncoderVideoCallback;
  params.OnAudioBlock = &EncoderAudioCallback;
  params.OnOutput = &EncoderOutputCallback;
  params.StillPicture = 0;
  params.ScaleFilter = std::clamp(job.ScaleFilter, kScaleFilterOwn, kScaleFilterLast);
  SetBlockRate(job, params);
  // Not to be derived from the rounded FrameRate: 3000 pictures at 30000/1001 last 100.1 s, not
  // 100.
  params.Duration = job.Duration;  // of the exact rate
  params.VideoNorm = job.VideoNorm;
  params.HasAudio = job.HasAudio ? 1 : 0;
  gParams = &params;
  gSink = &sink;
  std::string error;
  const std::int32_t result = EncodeWithBoundEncoder(params, &error);
  // Cleared before the block is freed; a callback without them returns its stop code.
  gParams = nullptr;
  gSink = nullptr;
  FreeEncoderParams(params);
  // Other results return normally; the pump tells a cancel from a full part by its own flags and
  // byte count.
  if (result == orv::video::kEncodeFailed)
    throw Exception(error.empty() ? LibraryName().toStdString() + " failed." : error);
}

std::int32_t EncoderVideoCallback() {
  if (!gSink || !gParams) return kEncoderReadFailed;
  try {
    const std::uint8_t* frame = nullptr;
    const int r = gSink->SupplyVideoFrame(frame);
    // The block's frame pointer changes only on success; the sink's other codes pass through.
    if (r == 0) gParams->FrameData = frame;
    return r;
  } catch (...) {
    return kEncoderReadFailed;
  }
}

std::int32_t EncoderAudioCallback() {
  if (!gSink || !gParams) return kEncoderNoMoreData;
  try {
    return gSink->SupplyAudioBlock(gParams->LeftSamples, gParams->RightSamples);
  } catch (...) {
    // The library sees an ordinary end of sound, so a sink must record the error itself, as the
    // pump does in FLastError.
    return kEncoderNoMoreData;
  }
}

std::int32_t EncoderOutputCallback() {
  if (!gSink || !gParams) return kEncoderStop;
  const std::int32_t n = gParams->OutputSectors;
  // Keeps the sink from reading beyond the output buffer; zero sectors pass.
  if (n < 0 || std::size_t(n) * kEncoderSectorBytes > kEncoderOutputBufferBytes) return kEncoderStop;
  try {
    return gSink->WriteOutputSectors(gParams->OutputBuffer, n);
  } catch (...) {
    return kEncoderStop;
  }
}

}  // namespace orv::convert
