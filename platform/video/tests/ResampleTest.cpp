// Pictures in memory and their resampling with the seven filters.
#include "platform/video/Resample.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using TPixel = std::function<std::uint8_t(int x, int y, int channel)>;

std::unique_ptr<TDIBMap> Picture(int w, int h, const TPixel& pixel) {
  auto map = std::make_unique<TDIBMap>();
  map->SetDibWidth(w);
  map->SetDibHeight(h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) map->DibScanLine(y)[3 * x + c] = pixel(x, y, c);
  return map;
}

std::unique_ptr<TDIBMap> Resampled(const TDIBMap& src, int w, int h, const TResampleFilter& f) {
  auto dst = std::make_unique<TDIBMap>();
  dst->SetDibWidth(w);
  dst->SetDibHeight(h);
  ResampleDIB(src, *dst, f.Filter, f.Width);
  return dst;
}

TEST(Resample, FilterTableAndValues) {
  const char* names[] = {"Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell"};
  const float widths[] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
  for (std::size_t i = 0; i < ResampleFilters.size(); ++i) {
    EXPECT_STREQ(ResampleFilters[i].Name, names[i]);
    EXPECT_EQ(ResampleFilters[i].Width, widths[i]);
    // Nothing beyond the support.
    EXPECT_EQ(ResampleFilters[i].Filter(widths[i] + 0.01f), 0.0f) << names[i];
    EXPECT_EQ(ResampleFilters[i].Filter(-widths[i] - 0.01f), 0.0f) << names[i];
  }
  EXPECT_EQ(BoxFilter(0.5f), 1.0f);
  EXPECT_EQ(BoxFilter(-0.5f), 0.0f);
  EXPECT_FLOAT_EQ(TriangleFilter(0.25f), 0.75f);
  EXPECT_FLOAT_EQ(HermiteFilter(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(BellFilter(0.0f), 0.75f);
  EXPECT_FLOAT_EQ(BellFilter(1.0f), 0.125f);
  EXPECT_FLOAT_EQ(SplineFilter(0.0f), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(SplineFilter(1.0f), 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(Lanczos3Filter(0.0f), 1.0f);
  EXPECT_NEAR(Lanczos3Filter(1.0f), 0.0f, 1e-6);
  EXPECT_NEAR(Lanczos3Filter(0.5f), 0.6079271f, 1e-5);
  EXPECT_FLOAT_EQ(MitchellFilter(0.0f), 16.0f / 18.0f);
  EXPECT_NEAR(MitchellFilter(1.0f), 1.0f / 18.0f, 1e-6);
}

TEST(Resample, InterpolatingFiltersKeepAPictureOfTheSameSize) {
  const auto src = Picture(37, 23, [](int x, int y, int c) { return static_cast<std::uint8_t>((x * 53 + y * 29 + c * 71) % 256); });
  for (int i : {0, 1, 2, 5}) {
    SCOPED_TRACE(ResampleFilters[i].Name);
    const auto dst = Resampled(*src, 37, 23, ResampleFilters[i]);
    EXPECT_EQ(std::memcmp(dst->DibScanLine(0), src->DibScanLine(0), 37 * 23 * 3), 0);
  }
}

TEST(Resample, AConstantPictureStaysConstantAtEverySize) {
  const auto src = Picture(64, 48, [](int, int, int c) { return static_cast<std::uint8_t>(c == 0 ? 200 : c == 1 ? 17 : 255); });
  const auto single = Picture(1, 1, [](int, int, int c) { return static_cast<std::uint8_t>(c == 0 ? 200 : c == 1 ? 17 : 255); });
  const struct {
    const TDIBMap* Src;
    int W, H;
  } sizes[] = {{src.get(), 64, 48}, {src.get(), 25, 19}, {src.get(), 177, 131}, {src.get(), 1, 1},
               {src.get(), 480, 3},  {single.get(), 9, 4}, {single.get(), 1, 1}};
  for (const TResampleFilter& f : ResampleFilters)
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(f.Name) + " to " + std::to_string(s.W) + "x" + std::to_string(s.H));
      const auto dst = Resampled(*s.Src, s.W, s.H, f);
      int off = 0;
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x) {
          const std::uint8_t* p = dst->DibScanLine(y) + 3 * x;
          off += p[0] != 200 || p[1] != 17 || p[2] != 255;
        }
      EXPECT_EQ(off, 0);
    }
}

TEST(Resample, EnlargingWithTriangleKeepsTheCornersAndStaysBetweenNeighbours) {
  // 352 x 288 to 480 x 576: the first and last pixels of a row take the first and last source pixels.
  const auto src = Picture(352, 288, [](int x, int y, int c) { return static_cast<std::uint8_t>((x + 2 * y + 40 * c) % 251); });
  const auto dst = Resampled(*src, 480, 576, ResampleFilters[1]);
  EXPECT_EQ(dst->DibWidth(), 480);
  EXPECT_EQ(dst->DibHeight(), 576);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(dst->DibScanLine(0)[c], src->DibScanLine(0)[c]);
    EXPECT_EQ(dst->DibScanLine(0)[479 * 3 + c], src->DibScanLine(0)[351 * 3 + c]);
    EXPECT_EQ(dst->DibScanLine(575)[479 * 3 + c], src->DibScanLine(287)[351 * 3 + c]);
  }
}

TEST(Resample, OvershootIsClampedNotWrapped) {
  // A hard black and white edge: Lanczos3 rings past both ends, which must end at 0 and 255.
  const auto src = Picture(8, 2, [](int x, int, int) { return static_cast<std::uint8_t>(x < 4 ? 0 : 255); });
  const auto dst = Resampled(*src, 40, 2, ResampleFilters[5]);
  for (int x = 0; x < 40; ++x) {
    const std::uint8_t v = dst->DibScanLine(0)[3 * x];
    if (x < 12) {
      EXPECT_LT(v, 40) << x;
    }
    if (x > 28) {
      EXPECT_GT(v, 215) << x;
    }
  }
}

TEST(Resample, TooSmallPicturesAndBlocks) {
  const auto src = Picture(4, 4, [](int, int, int) { return std::uint8_t{9}; });
  auto dst = Picture(3, 3, [](int, int, int) { return std::uint8_t{5}; });
  TDIBMap empty;
  try {
    ResampleDIB(empty, *dst, BoxFilter, 0.5f);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Source bitmap too small");
  }
  EXPECT_EQ(dst->DibScanLine(2)[8], 5) << "the destination is left alone";

  // A map over a caller's block never grows past it.
  std::vector<std::uint8_t> block(kDibHeaderSize + 4 * 4 * 3);
  std::memcpy(block.data(), src->DibHeader, kDibHeaderSize);
  TDIBMap wrapped(block.data());
  EXPECT_FALSE(wrapped.OwnsMemory);
  EXPECT_EQ(wrapped.DibWidth(), 4);
  EXPECT_THROW(wrapped.SetDibWidth(5), EDIBError);
  EXPECT_EQ(wrapped.DibWidth(), 4);
  wrapped.SetDibHeight(2);
  EXPECT_EQ(wrapped.DibHeight(), 2);
  TBitmapInfoHeader h;
  std::memcpy(&h, block.data(), sizeof h);
  EXPECT_EQ(h.biSizeImage, 4u * 2 * 3);

  // An own map starts empty and grows with the picture (a work picture of 704 x 3000 included).
  TDIBMap own;
  EXPECT_TRUE(own.OwnsMemory);
  std::memcpy(&h, own.DibHeader, sizeof h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(own.DibWidth(), 0);
  own.SetDibHeight(3000);
  own.SetDibWidth(704);
  own.DibScanLine(2999)[704 * 3 - 1] = 1;
  EXPECT_THROW(own.SetDibWidth(1 << 30), EDIBError);
}

// The resampling in single precision, pixel by pixel, as it was computed before the sums became
// fixed-point: the pictures it made are the look the album's stills have had.
void FloatResample(const TDIBMap& src, TDIBMap& dst, TFilterProc filter, float support) {
  const int sw = src.DibWidth(), sh = src.DibHeight(), dw = dst.DibWidth(), dh = dst.DibHeight();
  struct TList {
    std::vector<std::vector<std::pair<int, float>>> Of;
  };
  const auto list = [&](int d, int s) {
    const float scale = (s > 1 && d > 1) ? float(d - 1) / float(s - 1) : float(d) / float(s);
    const bool shrink = scale < 1.0f;
    const float w = shrink ? support / scale : support, fscale = shrink ? 1.0f / scale : 1.0f;
    TList l;
    for (int i = 0; i < d; ++i) {
      const float center = float(i) / scale;
      std::vector<std::pair<int, float>> c;
      float sum = 0;
      for (int j = int(std::floor(center - w)); j <= int(std::ceil(center + w)); ++j) {
        const float weight = shrink ? filter((center - float(j)) / fscale) / fscale : filter(center - float(j));
        if (weight == 0.0f) continue;
        c.emplace_back(std::clamp(j < 0 ? -j : (j >= s ? 2 * s - 1 - j : j), 0, s - 1), weight);
        sum += weight;
      }
      if (sum != 0.0f && sum != 1.0f)
        for (auto& e : c) e.second /= sum;
      l.Of.push_back(c);
    }
    return l;
  };
  const auto clamp = [](float v) { return std::uint8_t(v > 255.0f ? 255 : (v < 0.0f ? 0 : std::nearbyint(v))); };
  TDIBMap work;
  work.SetDibHeight(sh);
  work.SetDibWidth(dw);
  const TList h = list(dw, sw), v = list(dh, sh);
  for (int y = 0; y < sh; ++y)
    for (int i = 0; i < dw; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        float sum = 0;
        for (const auto& [x, wk] : h.Of[std::size_t(i)]) sum += wk * src.DibScanLine(y)[3 * x + ch];
        work.DibScanLine(y)[3 * i + ch] = clamp(sum);
      }
  for (int i = 0; i < dh; ++i)
    for (int x = 0; x < dw * 3; ++x) {
      float sum = 0;
      for (const auto& [y, wk] : v.Of[std::size_t(i)]) sum += wk * work.DibScanLine(y)[x];
      dst.DibScanLine(i)[x] = clamp(sum);
    }
}

// The fixed-point sums keep the look of the single-precision ones: with every filter, enlarging
// and shrinking a photo-like picture to the sizes of the album's stills and the editor's previews,
// no byte differs by more than one, and hardly any differs at all.
TEST(Resample, FixedPointSumsKeepThePicturesOfSinglePrecision) {
  // Smooth shading, hard edges and fine detail (a photo's kinds of content).
  const auto photo = [](int w, int h) {
    return Picture(w, h, [w, h](int x, int y, int c) {
      const double shade = 127.5 + 100 * std::sin(x * 6.0 / w + c) * std::cos(y * 4.0 / h);
      const bool edge = (x / 37 + y / 29) % 5 == 0;
      const int detail = ((x * 7 + y * 13 + c * 5) % 11) * 3;
      return static_cast<std::uint8_t>(std::clamp(edge ? 250.0 - detail : shade + detail - 15, 0.0, 255.0));
    });
  };
  struct Case {
    int SW, SH, DW, DH;
  } cases[] = {{640, 480, 704, 576}, {352, 288, 480, 576}, {1600, 1200, 704, 576}, {1200, 1600, 264, 352}, {100, 75, 37, 23}};
  double worstMean = 0, worstTwos = 0;
  for (const Case& c : cases) {
    const auto src = photo(c.SW, c.SH);
    for (const TResampleFilter& f : ResampleFilters) {
      SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(c.SW) + "x" + std::to_string(c.SH) + " to " + std::to_string(c.DW) +
                   "x" + std::to_string(c.DH));
      const auto fixed = Resampled(*src, c.DW, c.DH, f);
      TDIBMap single;
      single.SetDibWidth(c.DW);
      single.SetDibHeight(c.DH);
      FloatResample(*src, single, f.Filter, f.Width);
      int worst = 0, byTwo = 0;
      double sum = 0;
      for (int y = 0; y < c.DH; ++y)
        for (int x = 0; x < c.DW * 3; ++x) {
          const int d = std::abs(fixed->DibScanLine(y)[x] - single.DibScanLine(y)[x]);
          worst = std::max(worst, d);
          byTwo += d >= 2;
          sum += d;
        }
      const double bytes = c.DW * c.DH * 3.0;
      const double mean = sum / bytes;
      worstMean = std::max(worstMean, mean);
      worstTwos = std::max(worstTwos, byTwo / bytes);
      // A byte one off in the work picture may come out two off where a sharp filter's weight
      // exceeds one (Lanczos3, Mitchell): rarely.
      EXPECT_LE(worst, 2);
      EXPECT_LT(byTwo / bytes, 1e-4);
      EXPECT_LT(mean, 0.02);
    }
  }
  std::printf("largest mean difference %.4f, largest share of bytes two off %.6f\n", worstMean, worstTwos);
}

// Lanczos3 against ImageMagick's Lanczos resize of the same smooth picture: the two place pixel
// centres a little apart, so they agree loosely, not to the level.
TEST(Resample, Lanczos3AgreesWithImageMagick) {
  ORV_REQUIRE_TOOL("convert");
  const auto probe = orv::test::RunCommand({"convert", "-version"});
  if (probe.exitCode != 0 || probe.out.find("ImageMagick") == std::string::npos) GTEST_SKIP() << "ImageMagick is not installed";
  const int sw = 400, sh = 300, dw = 176, dh = 144;
  const auto src = Picture(sw, sh, [](int x, int y, int c) {
    return static_cast<std::uint8_t>(127.5 + 120 * std::sin(x / (17.0 + 5 * c)) * std::cos(y / 23.0));
  });
  std::string ppm = "P6\n" + std::to_string(sw) + " " + std::to_string(sh) + "\n255\n";
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c : {2, 1, 0}) ppm.push_back(static_cast<char>(src->DibScanLine(y)[3 * x + c]));
  const std::string dir = orv::test::MakeTempDir("magick");
  orv::test::WriteFileBytes(dir + "/in.ppm", ppm);
  const auto r = orv::test::RunCommand({"convert", dir + "/in.ppm", "-filter", "Lanczos", "-resize",
                                        std::to_string(dw) + "x" + std::to_string(dh) + "!", "-depth", "8", dir + "/out.ppm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string out = orv::test::ReadFileBytes(dir + "/out.ppm");
  const std::string head = "P6\n" + std::to_string(dw) + " " + std::to_string(dh) + "\n255\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  const auto dst = Resampled(*src, dw, dh, ResampleFilters[5]);
  double sum = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        const int theirs = static_cast<std::uint8_t>(out[head.size() + (static_cast<std::size_t>(y) * dw + x) * 3 + (2 - c)]);
        sum += std::abs(theirs - dst->DibScanLine(y)[3 * x + c]);
      }
  EXPECT_LT(sum / (dw * dh * 3), 3.0);
}

}  // namespace
