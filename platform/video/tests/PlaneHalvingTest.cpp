// A plane halved in height with the scaler's kernel, against libswscale halving the same plane's
// height with that kernel, on every road the processor offers; a plane halved both ways by 2x2
// means, once and twice, against those means sample by sample.
#include "platform/video/PlaneHalving.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using orv::video::HalvePlane;
using orv::video::HalvePlaneDown;
using orv::video::HalvingTaps;
using orv::video::THalvingKernel;
using orv::video::THalvingRoad;

// A plane of w x h samples with rows of stride bytes (the padding filled with 0xEE: read, it
// would show).
struct TPlane {
  int W = 0, H = 0, Stride = 0;
  std::vector<std::uint8_t> Data;
  std::uint8_t* Row(int y) { return Data.data() + static_cast<std::size_t>(y) * Stride; }
};

TPlane MakePlane(int w, int h, const std::function<std::uint8_t(int, int)>& sample) {
  TPlane p{w, h, w + 37, {}};
  p.Data.assign(static_cast<std::size_t>(p.Stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Row(y)[x] = sample(x, y);
  return p;
}

// The plane's height halved by libswscale (its height alone: the width stays, so only its rows
// are filtered).
std::vector<std::uint8_t> Swscale(TPlane& p, int flags, double b, double c) {
  const double params[2] = {b, c};
  SwsContext* s = sws_getContext(p.W, p.H, AV_PIX_FMT_GRAY8, p.W, p.H / 2, AV_PIX_FMT_GRAY8, flags | SWS_ACCURATE_RND, nullptr,
                                 nullptr, params);
  EXPECT_NE(s, nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(p.W) * (p.H / 2));
  const std::uint8_t* src[4] = {p.Data.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {p.Stride, 0, 0, 0};
  std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {p.W, 0, 0, 0};
  if (s != nullptr) sws_scale(s, src, srcStride, 0, p.H, dst, dstStride);
  sws_freeContext(s);
  return out;
}

std::vector<std::uint8_t> Halved(TPlane& p, const std::vector<int>& taps, THalvingRoad road) {
  // Rows of their own stride, with bytes past each row that must stay as they are.
  const int stride = p.W + 5;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * (p.H / 2), 0x5A);
  HalvePlaneDown(p.Data.data(), p.Stride, p.W, p.H, taps, out.data(), stride, road);
  std::vector<std::uint8_t> packed;
  for (int y = 0; y < p.H / 2; ++y) {
    const auto row = out.begin() + static_cast<std::ptrdiff_t>(y) * stride;
    packed.insert(packed.end(), row, row + p.W);
    EXPECT_TRUE(std::all_of(row + p.W, row + stride, [](std::uint8_t v) { return v == 0x5A; })) << "row " << y;
  }
  return packed;
}

// The kernels of the quality filters that halve a height apart: the scaler's cubics (its own
// B = 0, C = 0.6; Hermite; B-spline; Mitchell) and its linear one.
struct TKernel {
  const char* Name;
  THalvingKernel Kind;
  int Flags;
  double B, C;
};
const TKernel kKernels[] = {
    {"cubic", THalvingKernel::Cubic, SWS_BICUBIC, 0.0, 0.6},
    {"hermite", THalvingKernel::Cubic, SWS_BICUBIC, 0.0, 0.0},
    {"b-spline", THalvingKernel::Cubic, SWS_BICUBIC, 1.0, 0.0},
    {"mitchell", THalvingKernel::Cubic, SWS_BICUBIC, 1.0 / 3, 1.0 / 3},
    {"linear", THalvingKernel::Linear, SWS_BILINEAR, 0.0, 0.0},
};

// The pictures where a fault shows: flat white and black (a sum that overflows turns white grey),
// rows black and white by turns (an interlaced picture's combing: every tap's sign at its
// extreme), a hard edge across (the kernel's ringing), noise (every tap against every other), and
// widths that leave the wide roads' tails (32 and 16 samples at a time) of every length.
TEST(PlaneHalving, HalvesAPlanesHeightAsTheScalerDoes) {
  std::mt19937 random(76);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Picture {
    const char* Name;
    std::function<std::uint8_t(int, int)> Sample;
    int MaxDiff;  // largest difference allowed from libswscale's sample (its taps are finer)
  } pictures[] = {
      {"white", [](int, int) { return std::uint8_t{255}; }, 0},
      {"black", [](int, int) { return std::uint8_t{0}; }, 0},
      {"combed", [](int, int y) { return std::uint8_t(y % 2 ? 255 : 0); }, 3},
      {"edge", [](int x, int y) { return std::uint8_t(y < 9 + x % 5 ? 16 : 235); }, 2},
      {"noise", [&](int, int) { return std::uint8_t(byte(random)); }, 4},
  };
  // Heights of 10 rows and more: libswscale shortens its filter for planes of fewer rows than it has
  // taps plus two.
  const std::pair<int, int> sizes[] = {{1, 12}, {15, 10}, {33, 14}, {63, 10}, {720, 576}, {737, 18}};
  for (const TKernel& k : kKernels) {
    const std::vector<int> taps = HalvingTaps(k.Kind, k.B, k.C);
    ASSERT_EQ(taps.size(), 4u) << k.Name;
    EXPECT_EQ(taps[0] + taps[1] + taps[2] + taps[3], 64) << k.Name;
    for (auto& picture : pictures) {
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::string(k.Name) + ", " + picture.Name + ", " + std::to_string(w) + " x " + std::to_string(h));
        TPlane plane = MakePlane(w, h, picture.Sample);
        const std::vector<std::uint8_t> expected = Swscale(plane, k.Flags, k.B, k.C);
        const std::vector<std::uint8_t> widest = Halved(plane, taps, THalvingRoad::Widest);
        const std::vector<std::uint8_t> narrow = Halved(plane, taps, THalvingRoad::NarrowOnly);
        EXPECT_TRUE(widest == narrow);
        ASSERT_EQ(widest.size(), expected.size());
        int largest = 0;
        double total = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          largest = std::max(largest, std::abs(widest[i] - expected[i]));
          total += std::abs(widest[i] - expected[i]);
        }
        EXPECT_LE(largest, picture.MaxDiff);
        EXPECT_LT(total / static_cast<double>(expected.size()), 1.5);
      }
    }
  }
}

// Kernels whose taps could not be added in 16 bits are refused (the scaler then halves the height
// itself); the usual ones are not.
TEST(PlaneHalving, TapsThatWouldOverflowAreRefused) {
  EXPECT_TRUE(HalvingTaps(THalvingKernel::Cubic, 0.0, 8.0).empty());
  EXPECT_TRUE(HalvingTaps(THalvingKernel::Cubic, 0.0, -8.0).empty());
  EXPECT_EQ(HalvingTaps(THalvingKernel::Cubic, 0.0, 0.6), (std::vector<int>{56, 15, -5, -2}));
  EXPECT_EQ(HalvingTaps(THalvingKernel::Linear, 0.0, 0.0), (std::vector<int>{48, 16, 0, 0}));
}

// The 2x2 means of a plane as they are defined: a block's four samples, at an odd width's end its
// column's two, at an odd height's end its row's two, alone at that corner, each rounded to the
// nearest with halves up.
TPlane MeansOf(TPlane& p) {
  TPlane half{(p.W + 1) / 2, (p.H + 1) / 2, (p.W + 1) / 2, {}};
  half.Data.resize(static_cast<std::size_t>(half.W) * half.H);
  for (int y = 0; y < half.H; ++y)
    for (int x = 0; x < half.W; ++x) {
      int sum = 0, n = 0;
      for (int dy = 0; dy < 2 && 2 * y + dy < p.H; ++dy)
        for (int dx = 0; dx < 2 && 2 * x + dx < p.W; ++dx, ++n) sum += p.Row(2 * y + dy)[2 * x + dx];
      half.Row(y)[x] = static_cast<std::uint8_t>((2 * sum + n) / (2 * n));
    }
  return half;
}

// Widths that leave every length of tail beside the wide roads' 32 and 16 samples at a time (and
// of the second halving's), a picture's own, odd heights; sums at their largest (white), noise,
// and a pattern whose means differ where a road would swap samples' places.
TEST(PlaneHalving, HalvesAPlaneBothWaysByTheMeansOfItsBlocks) {
  std::mt19937 random(1080);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::function<std::uint8_t(int, int)> samples[] = {
      [](int, int) { return std::uint8_t{255}; },
      [&](int, int) { return std::uint8_t(byte(random)); },
      [](int x, int y) { return std::uint8_t((x * 7 + y * 13) % 256); },
  };
  std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {1921, 1081}, {960, 7}, {1, 1}, {2, 3}};
  for (int w = 60; w <= 260; w += 7) sizes.emplace_back(w, 5 + w % 4);
  for (int w = 1; w <= 40; ++w) sizes.emplace_back(w, 2 + w % 3);
  std::vector<std::uint8_t> rows;
  for (const auto& sample : samples)
    for (const auto& [w, h] : sizes)
      for (const bool twice : {false, true})
        for (const THalvingRoad road : {THalvingRoad::Widest, THalvingRoad::NarrowOnly}) {
          SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (twice ? ", twice" : ", once") +
                       (road == THalvingRoad::Widest ? ", widest" : ", narrow"));
          TPlane plane = MakePlane(w, h, sample);
          TPlane expected = MeansOf(plane);
          if (twice) expected = MeansOf(expected);
          // Rows of their own stride, with bytes past each row that must stay as they are.
          const int stride = expected.W + 9;
          std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * expected.H, 0x5A);
          HalvePlane(plane.Data.data(), plane.Stride, w, h, out.data(), stride, twice, rows, road);
          int wrong = 0, padding = 0;
          for (int y = 0; y < expected.H; ++y) {
            const std::uint8_t* row = out.data() + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < expected.W; ++x) wrong += row[x] != expected.Row(y)[x];
            for (int x = expected.W; x < stride; ++x) padding += row[x] != 0x5A;
          }
          EXPECT_EQ(wrong, 0);
          EXPECT_EQ(padding, 0);
        }
}

}  // namespace
