// A synthetic source behind the encoder callbacks: a moving pattern as packed bottom-up BGR24
// frames (or as 4:2:0 planes, behind the header or referred to), and a sine tone in 1152-sample
// blocks, with the output sectors collected in memory.
#pragma once

#include "platform/video/DIBmap.h"
#include "platform/video/a2vIntf.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orv::test {

struct TSyntheticRun {
  TEncoderParams P{};
  int Width = 320;
  int Height = 240;
  int Frames = 50;          // frames the source holds
  int NextFrame = 0;
  int FailAtFrame = -1;     // -3 for this frame
  std::int64_t AudioBlocks = -1;  // blocks the source holds (-1: no end)
  std::int64_t AudioBlocksGiven = 0;
  int StopAfterCalls = -1;  // OnOutput answers -1 on this call (1 = the first)
  // Pictures other than the moving pattern: the top-left quarter white on black, or black
  // frames that turn white from FlashFrame on.
  bool Quarter = false;
  int FlashFrame = -1;
  // With FlashFrame: the left half carries the frame's number as its grey, 20 + 3 x index.
  bool NumberedFrames = false;
  std::int64_t BeepFrom = 0;  // the tone starts at this sample, silence before
  // How frames are handed: 24-bit rows; 4:2:0 planes behind the header (kPlanarFrameCompression);
  // or the references to planes kept elsewhere, their rows padded as a decoder pads them
  // (kPlanarReferenceCompression), with the padding filled so that a stride taken wrong shows.
  enum class TForm { Rows24, Planar, Referenced };
  TForm Form = TForm::Rows24;
  // Referenced: plane 0-2 handed as null, or with a stride one byte short of its rows (-1: none).
  int NullPlane = -1;
  int ShortStride = -1;
  std::vector<std::uint8_t> Planes;
  // The pixels' shape the frames tell (width to height; 0: not told).
  int PixelWidth = 0;
  int PixelHeight = 0;
  int OutputCalls = 0;
  std::string Output;
  std::vector<std::uint8_t> Frame;

  static TSyntheticRun*& Current() {
    static TSyntheticRun* run = nullptr;
    return run;
  }

  TSyntheticRun() {
    InitEncoderParams(P);
    Current() = this;
    P.OnVideoFrame = &VideoFrame;
    P.OnAudioBlock = &AudioBlock;
    P.OnOutput = &OutputSectors;
    P.VideoNorm = kVideoNormPal;
    P.HasAudio = 1;
    P.FrameRate = 25;
  }
  ~TSyntheticRun() {
    FreeEncoderParams(P);
    Current() = nullptr;
  }
  TSyntheticRun(const TSyntheticRun&) = delete;
  TSyntheticRun& operator=(const TSyntheticRun&) = delete;

  // A 352 x 288 source of black pictures that turn white at picture `flash`, silent until a tone
  // starts at the same moment (25 pictures a second), encoded whole.
  void FlashAndBeep(int frames, int flash) {
    Width = 352;
    Height = 288;
    Frames = frames;
    FlashFrame = flash;
    BeepFrom = static_cast<std::int64_t>(flash) * 44100 / 25;
    WholeSource();
  }

  // Duration of the whole source at the block's frame rate.
  void WholeSource() { P.Duration = Frames / P.FrameRate; }

  // The 40-byte header and rows, bottom row first, rows width x 3 bytes.
  void Paint(int index) {
    const std::size_t row = static_cast<std::size_t>(Width) * 3;
    Frame.assign(40 + row * Height, 0);
    std::uint8_t* h = Frame.data();
    auto put32 = [](std::uint8_t* p, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(h, 40);
    put32(h + 4, static_cast<std::uint32_t>(Width));
    put32(h + 8, static_cast<std::uint32_t>(Height));
    h[12] = 1;
    h[14] = 24;
    put32(h + 20, static_cast<std::uint32_t>(row * Height));
    put32(h + 24, static_cast<std::uint32_t>(PixelHeight));  // pels per metre: inverse to the sides
    put32(h + 28, static_cast<std::uint32_t>(PixelWidth));
    for (int y = 0; y < Height; ++y) {
      std::uint8_t* p = h + 40 + row * (Height - 1 - y);  // top row stored last
      if (Quarter || FlashFrame >= 0) {
        for (int x = 0; x < Width; ++x) {
          const bool white = Quarter ? (x < Width / 2 && y < Height / 2) : index >= FlashFrame;
          const int grey = NumberedFrames && x < Width / 2 ? 20 + 3 * index : (white ? 255 : 0);
          p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = static_cast<std::uint8_t>(grey);
        }
        continue;
      }
      for (int x = 0; x < Width; ++x) {
        const bool box = ((x + index * 4) / 32 + y / 32) % 2 == 0;
        p[3 * x] = static_cast<std::uint8_t>(box ? 200 : (x * 255 / Width));
        p[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / Height);
        p[3 * x + 2] = static_cast<std::uint8_t>((index * 5) & 0xFF);
      }
    }
  }

  // The painted rows as 4:2:0 planes (studio-range BT.601, each chroma sample the mean of its
  // 2 x 2 pixels): behind the header, or in Planes with padded rows and referred to.
  void ToPlanes() {
    const std::size_t row = static_cast<std::size_t>(Width) * 3;
    const int cw = (Width + 1) / 2, ch = (Height + 1) / 2;
    const bool referenced = Form == TForm::Referenced;
    const int stride[3] = {referenced ? (Width + 63) / 64 * 64 + 32 : Width, referenced ? (cw + 63) / 64 * 64 + 16 : cw,
                           referenced ? (cw + 63) / 64 * 64 + 16 : cw};
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(stride[0]) * Height + 2 * static_cast<std::size_t>(stride[1]) * ch,
                                     0xAA);
    std::uint8_t* plane[3] = {planes.data(), planes.data() + static_cast<std::size_t>(stride[0]) * Height,
                              planes.data() + static_cast<std::size_t>(stride[0]) * Height + static_cast<std::size_t>(stride[1]) * ch};
    const auto pixel = [&](int x, int y) { return Frame.data() + 40 + row * (Height - 1 - y) + 3 * x; };
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        const std::uint8_t* p = pixel(x, y);
        plane[0][static_cast<std::size_t>(y) * stride[0] + x] = static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
      }
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        int b = 0, g = 0, red = 0, n = 0;
        for (int dy = 0; dy < 2 && 2 * y + dy < Height; ++dy)
          for (int dx = 0; dx < 2 && 2 * x + dx < Width; ++dx, ++n) {
            const std::uint8_t* p = pixel(2 * x + dx, 2 * y + dy);
            b += p[0];
            g += p[1];
            red += p[2];
          }
        b /= n;
        g /= n;
        red /= n;
        plane[1][static_cast<std::size_t>(y) * stride[1] + x] = static_cast<std::uint8_t>(((-38 * red - 74 * g + 112 * b + 128) >> 8) + 128);
        plane[2][static_cast<std::size_t>(y) * stride[2] + x] = static_cast<std::uint8_t>(((112 * red - 94 * g - 18 * b + 128) >> 8) + 128);
      }
    TBitmapInfoHeader h{};
    h.biSize = 40;
    h.biWidth = Width;
    h.biHeight = -Height;
    h.biPlanes = 1;
    h.biBitCount = 12;
    SetPixelShape(h, PixelWidth, PixelHeight);
    if (!referenced) {
      h.biCompression = kPlanarFrameCompression;
      h.biSizeImage = static_cast<std::uint32_t>(planes.size());
      Frame.assign(sizeof h + planes.size(), 0);
      std::memcpy(Frame.data(), &h, sizeof h);
      std::memcpy(Frame.data() + sizeof h, planes.data(), planes.size());
      return;
    }
    Planes = std::move(planes);
    TPlaneReferences refs{};
    for (int i = 0; i < 3; ++i) {
      refs.Plane[i] = i == NullPlane ? nullptr : Planes.data() + (plane[i] - plane[0]);
      refs.Stride[i] = i == ShortStride ? (i == 0 ? Width : cw) - 1 : stride[i];
    }
    h.biCompression = kPlanarReferenceCompression;
    h.biSizeImage = sizeof refs;
    Frame.assign(sizeof h + sizeof refs, 0);
    std::memcpy(Frame.data(), &h, sizeof h);
    std::memcpy(Frame.data() + sizeof h, &refs, sizeof refs);
  }

  static std::int32_t VideoFrame() {
    TSyntheticRun& r = *Current();
    if (r.NextFrame >= r.Frames) return kEncoderNoMoreData;
    if (r.NextFrame == r.FailAtFrame) return kEncoderReadFailed;
    r.Paint(r.NextFrame);
    if (r.Form != TForm::Rows24) r.ToPlanes();
    r.P.FrameData = r.Frame.data();
    ++r.NextFrame;
    return kEncoderFrameDelivered;
  }

  static std::int32_t AudioBlock() {
    TSyntheticRun& r = *Current();
    if (r.AudioBlocks >= 0 && r.AudioBlocksGiven >= r.AudioBlocks) return kEncoderNoMoreData;
    for (int i = 0; i < kEncoderAudioBlock; ++i) {
      const std::int64_t n = r.AudioBlocksGiven * kEncoderAudioBlock + i;
      const double t = static_cast<double>(n) / 44100.0;
      const double a = n >= r.BeepFrom ? 8000 : 0;
      r.P.LeftSamples[i] = static_cast<std::int16_t>(a * std::sin(2 * M_PI * 440 * t));
      r.P.RightSamples[i] = static_cast<std::int16_t>(a * std::sin(2 * M_PI * 660 * t));
    }
    ++r.AudioBlocksGiven;
    return kEncoderAudioBlock;
  }

  static std::int32_t OutputSectors() {
    TSyntheticRun& r = *Current();
    // As the conversion does: a stop is answered before the sectors are taken.
    ++r.OutputCalls;
    if (r.OutputCalls == r.StopAfterCalls) return kEncoderStop;
    r.Output.append(reinterpret_cast<const char*>(r.P.OutputBuffer),
                    static_cast<std::size_t>(r.P.OutputSectors) * kEncoderSectorBytes);
    return kEncoderContinue;
  }
};

}  // namespace orv::test
