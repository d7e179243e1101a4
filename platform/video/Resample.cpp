#include "platform/video/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

float BoxFilter(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteFilter(float x) {
  const float t = std::fabs(x);
  return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

float BellFilter(float x) {
  const float t = std::fabs(x);
  if (t < 0.5f) return 0.75f - t * t;
  if (t < 1.5f) return (t - 1.5f) * (t - 1.5f) / 2.0f;
  return 0.0f;
}

float SplineFilter(float x) {
  const float t = std::fabs(x);
  if (t < 1.0f) return t * t * t / 2.0f - t * t + 2.0f / 3.0f;
  if (t < 2.0f) return (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f;
  return 0.0f;
}

namespace {

float Sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float px = x * static_cast<float>(M_PI);
  return std::sin(px) / px;
}

}  // namespace

float Lanczos3Filter(float x) {
  const float t = std::fabs(x);
  return t < 3.0f ? Sinc(t) * Sinc(t / 3.0f) : 0.0f;
}

float MitchellFilter(float x) {
  constexpr float B = 1.0f / 3.0f, C = 1.0f / 3.0f;
  const float t = std::fabs(x);
  if (t < 1.0f)
    return ((12.0f - 9.0f * B - 6.0f * C) * t * t * t + (-18.0f + 12.0f * B + 6.0f * C) * t * t + (6.0f - 2.0f * B)) / 6.0f;
  if (t < 2.0f)
    return ((-B - 6.0f * C) * t * t * t + (6.0f * B + 30.0f * C) * t * t + (-12.0f * B - 48.0f * C) * t + (8.0f * B + 24.0f * C)) /
           6.0f;
  return 0.0f;
}

const std::array<TResampleFilter, 7> ResampleFilters = {{
    {"Box", BoxFilter, 0.5f},
    {"Triangle", TriangleFilter, 1.0f},
    {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},
    {"B-Spline", SplineFilter, 2.0f},
    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
}};

namespace {

// Weights are fixed-point numbers of kWeightBits fractional bits: a pixel's weights add up to
// exactly 1 << kWeightBits, and a sum of weighted bytes is rounded back to a byte by adding half
// and shifting. With 14 bits a weight is within 1/32768 of its exact value, so a sum lies within
// a few hundredths of the exact one (the bytes match the single-precision sums but where those
// lie within that of a half).
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;
constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);

// The source pixels and weights of every destination column (or row), computed once per pass:
// entries [First[i], First[i + 1]) belong to destination i.
struct TContributors {
  std::vector<std::int32_t> First;
  std::vector<std::int32_t> Pixel;
  std::vector<std::int32_t> Weight;
};

float Scale(int dst, int src) {
  // With more than one pixel on both sides the first and last pixels meet; a single destination
  // pixel (dst - 1 = 0 would make every centre a division by zero) scales like a single source one.
  if (src > 1 && dst > 1) return static_cast<float>(dst - 1) / static_cast<float>(src - 1);
  return static_cast<float>(dst) / static_cast<float>(src);
}

TContributors Contributors(int dst, int src, float scale, TFilterProc filter, float support) {
  TContributors c;
  c.First.reserve(static_cast<std::size_t>(dst) + 1);
  const bool shrink = scale < 1.0f;
  const float w = shrink ? support / scale : support;
  const float fscale = shrink ? 1.0f / scale : 1.0f;
  std::vector<float> weights;
  for (int i = 0; i < dst; ++i) {
    c.First.push_back(static_cast<std::int32_t>(c.Pixel.size()));
    const float center = static_cast<float>(i) / scale;
    const int left = static_cast<int>(std::floor(center - w));
    const int right = static_cast<int>(std::ceil(center + w));
    const std::size_t start = c.Pixel.size();
    weights.clear();
    float sum = 0.0f;
    for (int j = left; j <= right; ++j) {
      const float weight = shrink ? filter((center - static_cast<float>(j)) / fscale) / fscale : filter(center - static_cast<float>(j));
      if (weight == 0.0f) continue;
      // Mirrored at the borders, and held inside the picture where the filter reaches further
      // than the picture is wide.
      int n = j < 0 ? -j : (j >= src ? 2 * src - 1 - j : j);
      n = std::clamp(n, 0, src - 1);
      c.Pixel.push_back(n);
      weights.push_back(weight);
      sum += weight;
    }
    if (weights.empty()) continue;
    // Weights that do not add up to one would brighten or darken the picture (by up to a fifth
    // with the box filter when shrinking): each pixel's weights are brought to a sum of one, and
    // what rounding leaves over goes to the largest weight, so the fixed-point sum is exactly one.
    const float norm = sum != 0.0f ? 1.0f / sum : 1.0f;
    std::int32_t total = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      const auto fixed = static_cast<std::int32_t>(std::lround(weights[k] * norm * kWeightOne));
      c.Weight.push_back(fixed);
      total += fixed;
      if (std::abs(weights[k]) > std::abs(weights[largest])) largest = k;
    }
    if (sum != 0.0f) c.Weight[start + largest] += kWeightOne - total;
  }
  c.First.push_back(static_cast<std::int32_t>(c.Pixel.size()));
  return c;
}

// A sum of weighted bytes back to a byte: rounded to the nearest, halves to even (as the sums in
// single precision were: a box filter's two equal weights meet halves half the time), clamped.
inline std::uint8_t ToByte(std::int32_t sum) {
  const std::int32_t v = (sum + kHalf - 1 + ((sum >> kWeightBits) & 1)) >> kWeightBits;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

void ResampleDIB(const TDIBMap& src, TDIBMap& dst, TFilterProc filter, float support) {
  const int sw = src.DibWidth(), sh = src.DibHeight();
  const int dw = dst.DibWidth(), dh = dst.DibHeight();
  if (sw < 1 || sh < 1) throw Exception("Source bitmap too small");
  if (dw < 1 || dh < 1) throw EDIBError("The destination picture has no pixels");

  TDIBMap work;
  work.SetDibHeight(sh);
  work.SetDibWidth(dw);

  // Along the rows: source row y into work row y.
  {
    const TContributors c = Contributors(dw, sw, Scale(dw, sw), filter, support);
    std::vector<std::int32_t> offset(c.Pixel.size());
    for (std::size_t k = 0; k < c.Pixel.size(); ++k) offset[k] = c.Pixel[k] * 3;
    for (int y = 0; y < sh; ++y) {
      const std::uint8_t* in = src.DibScanLine(y);
      std::uint8_t* out = work.DibScanLine(y);
      for (int i = 0; i < dw; ++i) {
        std::int32_t b = 0, g = 0, r = 0;
        for (std::int32_t k = c.First[i]; k < c.First[i + 1]; ++k) {
          const std::uint8_t* p = in + offset[k];
          const std::int32_t wk = c.Weight[k];
          b += wk * p[0];
          g += wk * p[1];
          r += wk * p[2];
        }
        out[3 * i] = ToByte(b);
        out[3 * i + 1] = ToByte(g);
        out[3 * i + 2] = ToByte(r);
      }
    }
  }

  // Along the columns: a whole destination row at a time (the sums run over the rows the cache
  // holds, and the compiler does many bytes in one instruction).
  {
    const TContributors c = Contributors(dh, sh, Scale(dh, sh), filter, support);
    const std::size_t n = static_cast<std::size_t>(dw) * 3;
    std::vector<std::int32_t> acc(n);
    for (int i = 0; i < dh; ++i) {
      std::fill(acc.begin(), acc.end(), 0);
      for (std::int32_t k = c.First[i]; k < c.First[i + 1]; ++k) {
        const std::uint8_t* row = work.DibScanLine(c.Pixel[k]);
        const std::int32_t wk = c.Weight[k];
        std::int32_t* a = acc.data();
        for (std::size_t x = 0; x < n; ++x) a[x] += wk * row[x];
      }
      std::uint8_t* out = dst.DibScanLine(i);
      for (std::size_t x = 0; x < n; ++x) out[x] = ToByte(acc[x]);
    }
  }
}
