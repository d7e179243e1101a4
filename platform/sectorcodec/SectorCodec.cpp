#include "platform/sectorcodec/SectorCodec.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define ORV_EDC_FOLD 1
#endif

namespace orv::vdrive::codec {
namespace {

// Shapes of the two parity passes.
constexpr uint32_t kPWords = 86, kPRows = 24;
constexpr uint32_t kQWords = 52, kQRows = 43, kQLines = kQWords / 2;

constexpr size_t kEdcSlices = 16;

// x^n mod the EDC polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, bit k the coefficient of x^k.
uint64_t EdcXPow(uint32_t n) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x18001801BULL;
  }
  return r;
}

uint64_t Reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// The folding constants of the carry-less EDC for a distance of `bits`: a 128-bit block X (bit i
// the coefficient of x^(127-i), as the EDC takes bits least significant first) moved `bits`
// further is X_lo x^(bits+64) + X_hi x^bits; each half is multiplied by its power of x reduced
// to 32 bits, written reversed in 64 bits. A carry-less product of two such reversed halves comes
// out one place short of the reversed 128-bit form, so the powers are taken one lower.
struct FoldConstants {
  uint64_t low = 0, high = 0;
  explicit FoldConstants(uint32_t bits)
      : low(Reverse64(EdcXPow(bits + 64 - 1))), high(Reverse64(EdcXPow(bits - 1))) {}
  FoldConstants() = default;
};

// Lookup tables of the EDC (CRC-32, reflected polynomial 0xD8018001) in slice-by-16 form with
// its folding constants.
struct Tables {
  std::array<std::array<uint32_t, 256>, kEdcSlices> edc{};
  FoldConstants fold1{128}, fold4{512};
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[0][i] = e;
    }
    for (size_t t = 1; t < kEdcSlices; ++t)
      for (size_t i = 0; i < 256; ++i) edc[t][i] = (edc[t - 1][i] >> 8) ^ edc[0][edc[t - 1][i] & 0xFF];
  }
};
const Tables& T() {
  static const Tables t;
  return t;
}

// Sixteen or, where the processor has AVX2, thirty-two bytes handled as one; the parity passes
// work on whole rows of words at once. The helpers are always inlined so that each lane width is
// compiled for the processor its entry point is built for, and take their vectors by reference
// (a 32-byte vector passed by value would depend on the calling convention of AVX).
typedef uint8_t Lanes16 __attribute__((vector_size(16)));
typedef uint8_t Lanes32 __attribute__((vector_size(32)));
#define ORV_LANES_INLINE [[gnu::always_inline]] inline

// Multiplication by alpha in GF(2^8) (x^8+x^4+x^3+x^2+1) of every lane, in place: doubled, and
// reduced where the top bit was set (a lane compare makes the mask; the processors have no byte
// shift or multiply to do it otherwise).
template <typename Lanes>
ORV_LANES_INLINE void MulAlpha(Lanes& x) {
  typedef int8_t Signed __attribute__((vector_size(sizeof(Lanes))));
  const Lanes top = reinterpret_cast<Lanes>(reinterpret_cast<Signed>(x) < 0);
  x = (x + x) ^ (top & static_cast<uint8_t>(0x1D));
}

// GF(2^8) product, shift and add.
constexpr uint8_t GfMul(uint8_t x, uint8_t y) {
  uint8_t r = 0;
  for (; y; y >>= 1, x = static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1D : 0)))
    if (y & 1) r ^= x;
  return r;
}
constexpr uint8_t kInverseOfOnePlusAlpha = [] {
  uint8_t c = 1;
  while (GfMul(c, 3) != 1) ++c;
  return c;
}();

// Every lane times the constant C, its bits from the top taken by Horner.
template <uint8_t C, typename Lanes>
ORV_LANES_INLINE void MulConst(const Lanes& x, Lanes& r) {
  r = Lanes{};
  for (int k = 7; k >= 0; --k) {
    MulAlpha(r);
    if ((C >> k) & 1) r ^= x;
  }
}

// One RSPC pass over `rows` rows of `words` bytes each (rows handed over by `row`, padded to
// whole lanes; the padding lanes are computed and dropped). a holds the sum of the bytes of each
// word weighted by powers of alpha (Horner), b their plain sum; the parity words go to dest and
// dest + words.
template <typename Lanes, uint32_t Words, uint32_t Rows, typename RowAt>
ORV_LANES_INLINE void Parity(RowAt row, uint8_t* dest) {
  constexpr uint32_t kWidth = sizeof(Lanes), kLanes = (Words + kWidth - 1) / kWidth;
  Lanes a[kLanes] = {}, b[kLanes] = {};
  for (uint32_t r = 0; r < Rows; ++r) {
    const uint8_t* bytes = row(r);
    for (uint32_t l = 0; l < kLanes; ++l) {
      Lanes v;
      std::memcpy(&v, bytes + kWidth * l, kWidth);
      a[l] ^= v;
      MulAlpha(a[l]);
      b[l] ^= v;
    }
  }
  // The parity pair (p, p + b) of a word zeroes both syndromes: p = (alpha a + b) / (1 + alpha).
  Lanes first[kLanes], second[kLanes];
  for (uint32_t l = 0; l < kLanes; ++l) {
    MulAlpha(a[l]);
    a[l] ^= b[l];
    MulConst<kInverseOfOnePlusAlpha>(a[l], first[l]);
    second[l] = first[l] ^ b[l];
  }
  std::memcpy(dest, first, Words);
  std::memcpy(dest + Words, second, Words);
}

// P parity: 86 columns of 24 bytes, the rows lying one after another from the header on. A row
// read as whole lanes runs 10 bytes past its end, still inside the 2,340 bytes from the header.
template <typename Lanes>
ORV_LANES_INLINE void EccP(const uint8_t* src, uint8_t* dest) {
  Parity<Lanes, kPWords, kPRows>([src](uint32_t r) { return src + r * kPWords; }, dest);
}

// Eight two-byte pairs handled as one, and views of them as four and two wider units, for the
// transposition of the Q rows.
typedef uint16_t Pairs __attribute__((vector_size(16)));
typedef uint32_t Quads __attribute__((vector_size(16)));
typedef uint64_t Octs __attribute__((vector_size(16)));

// Transposes eight rows of eight pairs (x[i] row i) into eight columns (x[j] column j), by
// interleaving pairs, then two-pair and four-pair units.
ORV_LANES_INLINE void TransposePairs(Pairs x[8]) {
  Pairs a[8];
  for (int i = 0; i < 8; i += 2) {
    a[i / 2] = __builtin_shufflevector(x[i], x[i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
    a[4 + i / 2] = __builtin_shufflevector(x[i], x[i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
  }
  // a[0..3]: columns 0-3 of row pairs (0,1) (2,3) (4,5) (6,7); a[4..7]: columns 4-7.
  Quads b[8];
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 2; ++k) {
      const Quads lo = reinterpret_cast<Quads>(a[4 * h + 2 * k]), hi = reinterpret_cast<Quads>(a[4 * h + 2 * k + 1]);
      b[4 * h + k] = __builtin_shufflevector(lo, hi, 0, 4, 1, 5);      // columns 4h, 4h+1
      b[4 * h + 2 + k] = __builtin_shufflevector(lo, hi, 2, 6, 3, 7);  // columns 4h+2, 4h+3
    }
  }
  // b[4h + 2c + k]: columns 4h+2c and 4h+2c+1 of rows 4k..4k+3.
  for (int h = 0; h < 2; ++h) {
    for (int c = 0; c < 2; ++c) {
      const Octs top = reinterpret_cast<Octs>(b[4 * h + 2 * c]), bottom = reinterpret_cast<Octs>(b[4 * h + 2 * c + 1]);
      x[4 * h + 2 * c] = reinterpret_cast<Pairs>(__builtin_shufflevector(top, bottom, 0, 2));
      x[4 * h + 2 * c + 1] = reinterpret_cast<Pairs>(__builtin_shufflevector(top, bottom, 1, 3));
    }
  }
}

// Q parity: 52 diagonals of 43 bytes over the header, the user data and the P parity. The 2,236
// bytes are 26 lines of 43 two-byte pairs (the P rows); byte e of pair d of Q row r lies at
// (86 d + 88 r + e) mod 2236 = 86 ((d + r) mod 26) + 2 r + e, so row r is pair column r read
// down the lines from line r mod 26 on, wrapping to line 0. The pair matrix is transposed once,
// eight lines by eight pairs at a time (the last two lines pair by pair), each column written
// twice in a row of 64 pairs, so that every Q row is one read at its rotation.
template <typename Lanes>
ORV_LANES_INLINE void EccQ(const uint8_t* src, uint8_t* dest) {
  constexpr uint32_t kCols = kQRows, kBlockLines = kQLines / 8 * 8;
  uint16_t columns[kCols][64];
  auto put = [&columns](uint32_t col, uint32_t line, const void* from, size_t bytes) {
    std::memcpy(&columns[col][line], from, bytes);
    std::memcpy(&columns[col][line + kQLines], from, bytes);
  };
  for (uint32_t line = 0; line < kBlockLines; line += 8) {
    for (uint32_t col = 0; col < kCols; col += 8) {
      Pairs x[8];  // the last block runs past the line's 43 pairs into the next line; dropped
      for (uint32_t i = 0; i < 8; ++i) std::memcpy(&x[i], src + (line + i) * kPWords + 2 * col, 16);
      TransposePairs(x);
      for (uint32_t j = 0; j < 8 && col + j < kCols; ++j) put(col + j, line, &x[j], 16);
    }
  }
  for (uint32_t line = kBlockLines; line < kQLines; ++line)
    for (uint32_t col = 0; col < kCols; ++col) put(col, line, src + line * kPWords + 2 * col, 2);
  for (auto& row : columns) std::memset(&row[2 * kQLines], 0, sizeof row - 4 * kQLines);
  Parity<Lanes, kQWords, kQRows>(
      [&columns](uint32_t r) { return reinterpret_cast<const uint8_t*>(&columns[r][r % kQLines]); }, dest);
}

// P then Q parity of the 2,340 bytes from the header, written from dest on (Q behind P).
void EccBlock16(const uint8_t* src, uint8_t* dest) {
  EccP<Lanes16>(src, dest);
  EccQ<Lanes16>(src, dest + 2 * kPWords);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void EccBlock32(const uint8_t* src, uint8_t* dest) {
  EccP<Lanes32>(src, dest);
  EccQ<Lanes32>(src, dest + 2 * kPWords);
}
#endif

void ComputeEccWith(void (*block)(const uint8_t*, uint8_t*), uint8_t* sector, bool zeroHeader) {
  uint8_t saved[4] = {};
  if (zeroHeader) {
    std::memcpy(saved, sector + 12, 4);
    std::memset(sector + 12, 0, 4);
  }
  block(sector + 12, sector + 2076);  // Q covers the P parity
  if (zeroHeader) std::memcpy(sector + 12, saved, 4);
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The EDC from state `edc` on, sixteen bytes a step: table k holds a byte's remainder followed
// by k zero bytes, so the sixteen bytes are looked up independently.
uint32_t EdcTables(uint32_t edc, const uint8_t* data, size_t n) {
  const auto& t = T().edc;
  for (; n >= 16; n -= 16, data += 16) {
    const uint32_t w0 = edc ^ Le32(data), w1 = Le32(data + 4), w2 = Le32(data + 8), w3 = Le32(data + 12);
    edc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
  }
  for (; n > 0; --n, ++data) edc = (edc >> 8) ^ t[0][(edc ^ *data) & 0xFF];
  return edc;
}

#ifdef ORV_EDC_FOLD
// Carry-less multiplication folding: four 16-byte blocks at a time are carried 64 bytes on
// (x^512) and added to the next four, then into one another, then block by block. The EDC only
// depends on the data modulo its polynomial, so the last block (which is congruent to all the
// data before it) and the tail give the EDC of the whole through the tables.
__attribute__((target("pclmul"))) __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) uint32_t EdcFold(const uint8_t* data, size_t n) {
  if (n < 64) return EdcTables(0, data, n);
  const Tables& t = T();
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(t.fold4.high), static_cast<long long>(t.fold4.low));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(t.fold1.high), static_cast<long long>(t.fold1.low));
  __m128i x0 = load(data), x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  for (data += 64, n -= 64; n >= 64; data += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, k4), load(data));
    x1 = _mm_xor_si128(Fold(x1, k4), load(data + 16));
    x2 = _mm_xor_si128(Fold(x2, k4), load(data + 32));
    x3 = _mm_xor_si128(Fold(x3, k4), load(data + 48));
  }
  x1 = _mm_xor_si128(Fold(x0, k1), x1);
  x2 = _mm_xor_si128(Fold(x1, k1), x2);
  x3 = _mm_xor_si128(Fold(x2, k1), x3);
  for (; n >= 16; data += 16, n -= 16) x3 = _mm_xor_si128(Fold(x3, k1), load(data));
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x3);
  return EdcTables(EdcTables(0, last, 16), data, n);
}
#endif

void PutEdc(uint8_t* at, uint32_t edc) {
  at[0] = static_cast<uint8_t>(edc);
  at[1] = static_cast<uint8_t>(edc >> 8);
  at[2] = static_cast<uint8_t>(edc >> 16);
  at[3] = static_cast<uint8_t>(edc >> 24);
}
uint32_t GetEdc(const uint8_t* at) { return Le32(at); }

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void MsfOf(int32_t frames, uint8_t out[3]) {
  if (frames < 0) frames += 450000;  // lead-in addresses wrap below 0 (90:00:00)
  out[0] = ToBcd(frames / 4500 % 100);
  out[1] = ToBcd(frames / 75 % 60);
  out[2] = ToBcd(frames % 75);
}

// ISRC characters as the 6-bit code of the Q channel: '0'-'9' → 0-9, 'A'-'Z' → 17-42.
uint8_t IsrcChar(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 17);
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 17);
  return 0;
}

}  // namespace

uint8_t ToBcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

void LbaToBcdMsf(int32_t lba, uint8_t out[3]) { MsfOf(lba + 150, out); }

uint32_t ComputeEdc(const uint8_t* data, size_t n) {
#ifdef ORV_EDC_FOLD
  static const bool fold = __builtin_cpu_supports("pclmul");
  if (fold) return EdcFold(data, n);
#endif
  return EdcTables(0, data, n);
}

uint32_t ComputeEdcPortable(const uint8_t* data, size_t n) { return EdcTables(0, data, n); }

void WriteSyncHeader(uint8_t* sector, int32_t lba, uint8_t mode) {
  std::memcpy(sector, kSync, 12);
  LbaToBcdMsf(lba, sector + 12);
  sector[15] = mode;
}

void ComputeEcc(uint8_t* sector, bool zeroHeader) {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return ComputeEccWith(EccBlock32, sector, zeroHeader);
#endif
  ComputeEccWith(EccBlock16, sector, zeroHeader);
}

void ComputeEccPortable(uint8_t* sector, bool zeroHeader) { ComputeEccWith(EccBlock16, sector, zeroHeader); }

void EncodeMode1(uint8_t* sector, int32_t lba) {
  WriteSyncHeader(sector, lba, 1);
  PutEdc(sector + 2064, ComputeEdc(sector, 2064));
  std::memset(sector + 2068, 0, 8);
  ComputeEcc(sector, false);
}

void EncodeMode2Form1(uint8_t* sector, int32_t lba) {
  WriteSyncHeader(sector, lba, 2);
  PutEdc(sector + 2072, ComputeEdc(sector + 16, 2056));
  ComputeEcc(sector, true);
}

void EncodeMode2Form2(uint8_t* sector, int32_t lba) {
  WriteSyncHeader(sector, lba, 2);
  PutEdc(sector + 2348, ComputeEdc(sector + 16, 2332));
}

void EncodeMode2Formless(uint8_t* sector, int32_t lba) { WriteSyncHeader(sector, lba, 2); }

bool CheckSector(const uint8_t* sector, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (std::memcmp(sector, kSync, 12) != 0) return fail("no sync pattern");
  uint8_t copy[2352];
  std::memcpy(copy, sector, 2352);
  switch (sector[15]) {
    case 1:
      if (GetEdc(sector + 2064) != ComputeEdc(sector, 2064)) return fail("Mode 1 EDC mismatch");
      ComputeEcc(copy, false);
      if (std::memcmp(copy + 2076, sector + 2076, 276) != 0) return fail("Mode 1 ECC mismatch");
      return true;
    case 2: {
      if (std::memcmp(sector + 16, sector + 20, 4) != 0) return true;  // formless Mode 2
      if (sector[18] & 0x20) {
        uint32_t stored = GetEdc(sector + 2348);
        if (stored != 0 && stored != ComputeEdc(sector + 16, 2332)) return fail("Form 2 EDC mismatch");
        return true;
      }
      if (GetEdc(sector + 2072) != ComputeEdc(sector + 16, 2056)) return fail("Form 1 EDC mismatch");
      ComputeEcc(copy, true);
      if (std::memcmp(copy + 2076, sector + 2076, 276) != 0) return fail("Form 1 ECC mismatch");
      return true;
    }
    default:
      return fail("unknown mode byte");
  }
}

// CCITT polynomial x^16+x^12+x^5+1, initial 0, eight bytes at a time: table k holds a byte's
// remainder followed by k zero bytes, so the eight bytes' parts are looked up independently
// (descriptor tags take their CRC over whole sectors, which made the byte-at-a-time loop show).
constexpr std::array<std::array<uint16_t, 256>, 8> kCrc16Tables = [] {
  std::array<std::array<uint16_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint16_t crc = static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    t[0][b] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}();

uint16_t Crc16(const uint8_t* data, size_t n) {
  const auto& t = kCrc16Tables;
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8_t* d = data + i;
    crc = t[7][(crc >> 8) ^ d[0]] ^ t[6][(crc & 0xFF) ^ d[1]] ^ t[5][d[2]] ^ t[4][d[3]] ^
          t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
  }
  for (; i < n; ++i) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ data[i]];
  return static_cast<uint16_t>(crc);
}

uint16_t QCrc(const uint8_t* q10) { return static_cast<uint16_t>(~Crc16(q10, 10)); }

static void FinishQ(uint8_t q[12]) {
  uint16_t crc = QCrc(q);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

void MakeQPosition(uint8_t q[12], uint8_t control, int track, int index, int32_t relative,
                   int32_t lba) {
  q[0] = static_cast<uint8_t>((control & 0x0F) << 4 | 1);
  q[1] = track == 0xAA ? 0xAA : ToBcd(track);
  q[2] = ToBcd(index);
  int32_t rel = relative < 0 ? -relative : relative;
  q[3] = ToBcd(rel / 4500 % 100);
  q[4] = ToBcd(rel / 75 % 60);
  q[5] = ToBcd(rel % 75);
  q[6] = 0;
  MsfOf(lba + 150, q + 7);
  FinishQ(q);
}

void MakeQCatalog(uint8_t q[12], uint8_t control, const std::string& mcn, int32_t lba) {
  std::memset(q, 0, 12);
  q[0] = static_cast<uint8_t>((control & 0x0F) << 4 | 2);
  for (int i = 0; i < 13; ++i) {
    uint8_t d = i < static_cast<int>(mcn.size()) ? static_cast<uint8_t>((mcn[i] - '0') & 0x0F) : 0;
    if (i % 2 == 0) q[1 + i / 2] = static_cast<uint8_t>(d << 4);
    else q[1 + i / 2] |= d;
  }
  q[9] = ToBcd((lba + 150) % 75);
  FinishQ(q);
}

void MakeQIsrc(uint8_t q[12], uint8_t control, const std::string& isrc, int32_t lba) {
  std::memset(q, 0, 12);
  q[0] = static_cast<uint8_t>((control & 0x0F) << 4 | 3);
  auto ch = [&](size_t i) { return i < isrc.size() ? isrc[i] : '0'; };
  // Five 6-bit characters packed into 30 bits, then 2 zero bits.
  uint32_t bits = 0;
  for (size_t i = 0; i < 5; ++i) bits = bits << 6 | IsrcChar(ch(i));
  bits <<= 2;
  q[1] = static_cast<uint8_t>(bits >> 24);
  q[2] = static_cast<uint8_t>(bits >> 16);
  q[3] = static_cast<uint8_t>(bits >> 8);
  q[4] = static_cast<uint8_t>(bits);
  // Seven BCD digits (year 2, serial 5) and a zero nibble.
  for (size_t i = 0; i < 7; ++i) {
    uint8_t d = static_cast<uint8_t>((ch(5 + i) - '0') & 0x0F);
    if (i % 2 == 0) q[5 + i / 2] = static_cast<uint8_t>(d << 4);
    else q[5 + i / 2] |= d;
  }
  q[9] = ToBcd((lba + 150) % 75);
  FinishQ(q);
}

// A Q byte spread over eight subchannel bytes, its bits from the most significant on in bit 6.
constexpr std::array<uint64_t, 256> kQSpread = [] {
  std::array<uint64_t, 256> t{};
  for (uint32_t v = 0; v < 256; ++v) {
    std::array<uint8_t, 8> bytes{};
    for (uint32_t k = 0; k < 8; ++k) bytes[k] = (v & (0x80u >> k)) ? 0x40 : 0;
    t[v] = std::bit_cast<uint64_t>(bytes);
  }
  return t;
}();

void MakeRawSubchannel(uint8_t out[96], bool pause, const uint8_t q[12]) {
  const uint64_t p = pause ? 0x8080808080808080ULL : 0;
  for (int i = 0; i < 12; ++i) {
    const uint64_t eight = kQSpread[q[i]] | p;
    std::memcpy(out + 8 * i, &eight, 8);
  }
}

void SplitRawSubchannel(const uint8_t in[96], uint8_t q[12], bool* pause) {
  std::memset(q, 0, 12);
  bool p = false;
  for (int i = 0; i < 96; ++i) {
    if (in[i] & 0x80) p = true;
    if (in[i] & 0x40) q[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  if (pause) *pause = p;
}

}  // namespace orv::vdrive::codec
