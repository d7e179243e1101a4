#include "platform/video/PlaneHalving.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace orv::video {

namespace {

#if defined(__x86_64__)
// A row of w samples (32 or more) halved in height from its eight rows around it (rows[0] the
// farthest above, rows[7] the farthest below), 32 at a time, the last 32 ending at the row's end
// (some made twice, alike), as HalveRowDown makes them.
__attribute__((target("avx2"))) void HalveRowDownWide(const std::uint8_t* const rows[8], const int taps[4], int w,
                                                        std::uint8_t* o) {
  __m256i k[4];
  for (int i = 0; i < 4; ++i) k[i] = _mm256_set1_epi8(static_cast<char>(taps[i]));
  const __m256i round = _mm256_set1_epi16(64);
  for (int x = 0; x < w; x += 32) {
    const int from = std::min(x, w - 32);
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + from));
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      __m256i pair[4];
      for (int i = 0; i < 4; ++i)
        pair[i] = _mm256_maddubs_epi16(h == 0 ? _mm256_unpacklo_epi8(r[3 - i], r[4 + i]) : _mm256_unpackhi_epi8(r[3 - i], r[4 + i]),
                                       k[i]);
      const __m256i sum = _mm256_adds_epi16(_mm256_add_epi16(pair[0], pair[3]), _mm256_add_epi16(pair[1], pair[2]));
      half[h] = _mm256_srai_epi16(_mm256_adds_epi16(sum, round), 7);
    }
    // Unpacking and packing both work within 128-bit lanes: the samples come out in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + from), _mm256_packus_epi16(half[0], half[1]));
  }
}
#endif

// One row of w samples halved in height from its eight rows around it. Every road gives the same
// bytes: each pair of rows at one distance times its tap, the nearest and farthest pairs added and
// the two between, then those two sums with saturation, rounded.
void HalveRowDown(const std::uint8_t* const rows[8], const int taps[4], int w, std::uint8_t* o, bool wide) {
#if defined(__x86_64__)
  if (wide && w >= 32) {
    HalveRowDownWide(rows, taps, w, o);
    return;
  }
#else
  (void)wide;
#endif
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(64);
  __m128i k[4];
  for (int i = 0; i < 4; ++i) k[i] = _mm_set1_epi16(static_cast<short>(taps[i]));
  // 16 at a time, the last 16 ending at the row's end (some made twice, alike).
  for (; w >= 16 && x < w; x += 16) {
    const int from = std::min(x, w - 16);
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + from));
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      __m128i pair[4];
      for (int i = 0; i < 4; ++i) {
        const __m128i a = h == 0 ? _mm_unpacklo_epi8(r[3 - i], zero) : _mm_unpackhi_epi8(r[3 - i], zero);
        const __m128i b = h == 0 ? _mm_unpacklo_epi8(r[4 + i], zero) : _mm_unpackhi_epi8(r[4 + i], zero);
        pair[i] = _mm_mullo_epi16(_mm_add_epi16(a, b), k[i]);
      }
      const __m128i sum = _mm_adds_epi16(_mm_add_epi16(pair[0], pair[3]), _mm_add_epi16(pair[1], pair[2]));
      half[h] = _mm_srai_epi16(_mm_adds_epi16(sum, round), 7);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + from), _mm_packus_epi16(half[0], half[1]));
  }
#endif
  // Saturation above stands only for sums beyond what the clamp makes 255 or 0.
  for (; x < w; ++x) {
    int sum = 64;
    for (int i = 0; i < 4; ++i) sum += taps[i] * (rows[3 - i][x] + rows[4 + i][x]);
    o[x] = static_cast<std::uint8_t>(std::clamp(sum >> 7, 0, 255));
  }
}

}  // namespace

std::vector<int> HalvingTaps(THalvingKernel kernel, double b, double c) {
  double w[4];
  for (int i = 0; i < 4; ++i) {
    const double x = (i + 0.5) / 2;  // the distance in the unstretched kernel
    if (kernel == THalvingKernel::Linear)
      w[i] = std::max(0.0, 1 - x);
    else
      w[i] = x < 1 ? ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6
                   : ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  }
  const double sum = 2 * (w[0] + w[1] + w[2] + w[3]);
  if (!(sum > 0)) return {};
  std::vector<int> taps(4);
  int half = 0;
  for (int i = 0; i < 4; ++i) half += taps[i] = static_cast<int>(std::lround(w[i] / sum * 128));
  taps[0] += 64 - half;  // the rounding on the nearest pair
  // A pair of rows at one distance comes to at most 510 times its tap (a tap in a signed byte for
  // the widest road); the nearest and farthest pairs, and the two between, are added in 16 bits.
  const auto fits = [](int p, int q) {
    return 510 * (std::max(p, 0) + std::max(q, 0)) <= 32767 && 510 * (std::min(p, 0) + std::min(q, 0)) >= -32768;
  };
  for (int t : taps)
    if (t < -64 || t > 64) return {};
  if (!fits(taps[0], taps[3]) || !fits(taps[1], taps[2])) return {};
  return taps;
}

void HalvePlaneDown(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, const std::vector<int>& taps,
                    std::uint8_t* dst, std::ptrdiff_t dstStride, THalvingRoad road) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool wide = avx2 && road == THalvingRoad::Widest;
#else
  const bool wide = false;
  (void)road;
#endif
  const std::uint8_t* rows[8];
  for (int y = 0; y < h / 2; ++y) {
    for (int i = 0; i < 8; ++i) rows[i] = src + std::clamp(2 * y - 3 + i, 0, h - 1) * stride;
    HalveRowDown(rows, taps.data(), w, dst + y * dstStride, wide);
  }
}

}  // namespace orv::video
