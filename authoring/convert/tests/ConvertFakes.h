// Stand-ins for the decoding source and the encoder library: a source of plain frames (colour
// bars, the frame number in the first pixel) with sound that counts up sample by sample, and an
// encoder that writes one pack of a small MPEG-1 system stream per frame it pulls.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "authoring/convert/ConvertPump.h"
#include "authoring/core/tests/MpegFixture.h"
#include "platform/vcl/Exception.h"

namespace orv::test {

inline std::int32_t Le32(const std::uint8_t* p) { return std::int32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24); }

// A source of `frames` frames of the size; audio counts up sample by sample (audioFrames sample
// frames of it; -1: as long as the pictures).
class TFakeSource : public orv::convert::IFrameSource {
 public:
  TFakeSource(int w, int h, int frames, double rate, std::int32_t audioFrames = -1)
      : W(w), H(h), Frames(frames), Rate(rate),
        AudioLeft(audioFrames >= 0 ? audioFrames : std::int32_t(std::lround(frames * 44100 / rate))),
        Frame(std::size_t(40 + w * h * 3), 0) {
    Frame[0] = 40;
    std::memcpy(&Frame[4], &W, 4);
    std::memcpy(&Frame[8], &H, 4);
    Frame[12] = 1;
    Frame[14] = 24;
    // Eight colour bars (blue, green, red bytes).
    static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                            {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::memcpy(&Frame[std::size_t(40 + (y * w + x) * 3)], bars[x * 8 / w], 3);
  }
  int Width() const override { return W; }
  int Height() const override { return H; }
  std::int32_t FrameCount() const override { return Frames; }
  double FrameRate() const override { return Rate; }
  const std::uint8_t* ReadFrameDIB(std::int32_t index) override {
    if (index == FailAt) throw Exception("the decoder said no");
    Frame[40] = std::uint8_t(index);
    return Frame.data();
  }
  std::int32_t ReadAudio(std::int16_t* d, std::int32_t count) override {
    if (AudioFailAt >= 0 && Next + count > AudioFailAt) throw Exception("the sound decoder said no");
    const std::int32_t n = std::min(count, AudioLeft);
    for (std::int32_t i = 0; i < n; ++i, ++Next) {
      d[2 * i] = Tone ? std::int16_t(12000 * std::sin(Next * 0.02)) : std::int16_t(Next);
      d[2 * i + 1] = Tone ? std::int16_t(9000 * std::sin(Next * 0.05)) : std::int16_t(Next);
    }
    AudioLeft -= n;
    return n;
  }
  double StatedSeconds() const override { return Stated; }
  bool FrameRateFraction(std::int32_t& num, std::int32_t& den) const override {
    num = RateNum;
    den = RateDen;
    return RateNum > 0;
  }
  int W, H, Frames;
  double Rate;
  double Stated = 0;  // the length a container states, where the file ends before it
  std::int32_t RateNum = 0, RateDen = 0;  // the rate's fraction, where the source has one
  std::int32_t AudioLeft;
  std::int32_t Next = 1;
  int FailAt = -1;       // the frame that cannot be read
  int AudioFailAt = -1;  // the first sample that cannot be read
  bool Tone = false;  // sine waves instead of the count
  std::vector<std::uint8_t> Frame;
};

// Per call: one pack of a fresh MPEG-1 system stream per frame it pulls, with one audio block.
class TFakeEncoder : public orv::convert::IEncoder {
 public:
  bool Load(int type) override {
    LoadedType = type;
    return Loaded;
  }
  bool Bound() const override { return Loaded; }
  QString LibraryName() const override { return QStringLiteral("libavi2vcd.so"); }
  void Encode(const orv::convert::TEncodeJob& job, orv::convert::IEncoderSink& sink) override {
    Jobs.push_back(job);
    if (Throw) throw Exception("the encoder broke down");
    const std::string stream = orv::test::MakeMpeg({});
    std::int16_t left[1152], right[1152];
    for (int pack = 0;; ++pack) {
      const std::uint8_t* frame = nullptr;
      const int v = sink.SupplyVideoFrame(frame);
      if (v != 0) {
        VideoResults.push_back(v);
        return;
      }
      Widths.push_back(Le32(frame + 4));
      if (sink.SupplyAudioBlock(left, right) != 1152) return;
      FirstSamples.push_back(left[0]);
      if (AfterFrame) AfterFrame(pack);
      std::string sector = Garbage ? std::string(2324, 'x') : stream.substr(std::size_t(pack % 8) * 2324, 2324);
      if (sink.WriteOutputSectors(reinterpret_cast<const std::uint8_t*>(sector.data()), 1) != 0) return;
    }
  }
  bool Loaded = true, Throw = false, Garbage = false;
  std::function<void(int)> AfterFrame;  // after each frame pulled
  int LoadedType = -1;
  std::vector<orv::convert::TEncodeJob> Jobs;
  std::vector<int> Widths, VideoResults;
  std::vector<std::int16_t> FirstSamples;
};

}  // namespace orv::test
