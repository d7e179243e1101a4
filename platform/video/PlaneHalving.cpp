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

// The rows a and b of w samples halved into o ((w + 1) / 2 samples): each the rounded mean of a
// 2x2 block, the last of an odd width the mean of its own two. Every road gives the same bytes.
//
// The rows are asked for 512 bytes ahead: a decoder's picture comes out of other cores' caches
// while they decode the next ones, and the hardware's own prefetching leaves the halving waiting
// on it (a third of the halving's time in a conversion of 1080p on four cores).
constexpr int kRowsAhead = 512;

#if defined(__x86_64__)
// The 16 means of the 32 samples at p and the 32 at q: the pairs across added by a multiply-add
// with ones, the two rows' sums added, and (sum + 2) / 4 as a rounding multiply by 2^13 (its
// ((s * 2^13 >> 14) + 1) >> 1 is (s + 2) >> 2 for every sum of four samples).
__attribute__((target("avx2"), always_inline)) inline __m256i MeansWide(const std::uint8_t* p, const std::uint8_t* q) {
  const __m256i ones = _mm256_set1_epi8(1), quarter = _mm256_set1_epi16(1 << 13);
  const __m256i r = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), ones);
  const __m256i s = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), ones);
  return _mm256_mulhrs_epi16(_mm256_add_epi16(r, s), quarter);
}

// 32 means at a time from 64 samples of each row, as many as the row has; returns the means made.
__attribute__((target("avx2"))) int HalveRowWide(const std::uint8_t* a, const std::uint8_t* b, int pairs, std::uint8_t* o) {
  int x = 0;
  for (; x + 32 <= pairs; x += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(a + 2 * x + kRowsAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + 2 * x + kRowsAhead), _MM_HINT_T0);
    const __m256i packed = _mm256_packus_epi16(MeansWide(a + 2 * x, b + 2 * x), MeansWide(a + 2 * x + 32, b + 2 * x + 32));
    // Packing works within 128-bit lanes: the middle quarters change places.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return x;
}
#endif

void HalveRow(const std::uint8_t* a, const std::uint8_t* b, int w, std::uint8_t* o, bool wide) {
  const int pairs = w / 2;
  int x = 0;
#if defined(__x86_64__)
  if (wide) x = HalveRowWide(a, b, pairs, o);
#else
  (void)wide;
#endif
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF), two = _mm_set1_epi16(2);
  const auto sums = [&](const std::uint8_t* p, const std::uint8_t* q) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(r, low), _mm_srli_epi16(r, 8)),
                                      _mm_add_epi16(_mm_and_si128(s, low), _mm_srli_epi16(s, 8)));
    return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
  };
  for (; x + 16 <= pairs; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(a + 2 * x + kRowsAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + 2 * x + kRowsAhead), _MM_HINT_T0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x),
                     _mm_packus_epi16(sums(a + 2 * x, b + 2 * x), sums(a + 2 * x + 16, b + 2 * x + 16)));
  }
#endif
  for (; x < pairs; ++x) o[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  if ((w + 1) / 2 > pairs) o[pairs] = static_cast<std::uint8_t>((a[w - 1] + b[w - 1] + 1) >> 1);
}

// Whether the AVX2 roads are taken: on the widest road, where the processor has it.
bool Wide(THalvingRoad road) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && road == THalvingRoad::Widest;
#else
  (void)road;
  return false;
#endif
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
  const bool wide = Wide(road);
  const std::uint8_t* rows[8];
  for (int y = 0; y < h / 2; ++y) {
    for (int i = 0; i < 8; ++i) rows[i] = src + std::clamp(2 * y - 3 + i, 0, h - 1) * stride;
    HalveRowDown(rows, taps.data(), w, dst + y * dstStride, wide);
  }
}

void HalvePlane(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, std::uint8_t* dst, std::ptrdiff_t dstStride,
                bool twice, std::vector<std::uint8_t>& rows, THalvingRoad road) {
  const bool wide = Wide(road);
  const int halfWidth = (w + 1) / 2, halfHeight = (h + 1) / 2;
  const auto halfRow = [&](int y, std::uint8_t* o) {
    HalveRow(src + 2 * y * stride, src + std::min(2 * y + 1, h - 1) * stride, w, o, wide);
  };
  if (!twice) {
    for (int y = 0; y < halfHeight; ++y) halfRow(y, dst + y * dstStride);
    return;
  }
  rows.resize(2 * static_cast<std::size_t>(halfWidth));
  std::uint8_t* const upper = rows.data();
  std::uint8_t* const lower = upper + halfWidth;
  for (int y = 0; y < (halfHeight + 1) / 2; ++y) {
    const int second = std::min(2 * y + 1, halfHeight - 1);
    halfRow(2 * y, upper);
    if (second != 2 * y) halfRow(second, lower);
    HalveRow(upper, second != 2 * y ? lower : upper, halfWidth, dst + y * dstStride, wide);
  }
}

}  // namespace orv::video
