// Sector, subchannel and CD-Text coding, checked against independent formulations: the EDC as a
// bit-by-bit CRC, the P/Q parity by the syndromes of ECMA-130's check matrices (rather than by
// generating parity the way the encoder does), Q fields decoded by hand.
#include "platform/cdtext/CdTextPacks.h"
#include "platform/vdrive/Medium.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/SectorCodecReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace orv::vdrive;

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, by shift-and-add (no tables).
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    b >>= 1;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
  }
  return r;
}
uint8_t GfPow(int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = GfMul(r, 2);
  return r;
}

// Syndromes of one RSPC code word c[0..n-1]: S0 = sum c_i, S1 = sum c_i alpha^(n-1-i).
bool CodewordOk(const std::vector<uint8_t>& c) {
  uint8_t s0 = 0, s1 = 0;
  const int n = static_cast<int>(c.size());
  for (int i = 0; i < n; ++i) {
    s0 ^= c[static_cast<size_t>(i)];
    s1 ^= GfMul(c[static_cast<size_t>(i)], GfPow(n - 1 - i));
  }
  return s0 == 0 && s1 == 0;
}

// Checks every P and Q code word of a sector (ECMA-130 annex A). The bytes from the header on
// (offset 12) form the 2,340-byte block; with zeroHeader the header counts as zero (Mode 2).
bool ParityOk(const uint8_t* sector, bool zeroHeader) {
  std::vector<uint8_t> b(sector + 12, sector + 2352);
  if (zeroHeader) std::memset(b.data(), 0, 4);
  // P: 86 columns of 24 bytes (stride 86), parity at 2064 + m and 2150 + m.
  for (int m = 0; m < 86; ++m) {
    std::vector<uint8_t> c;
    for (int k = 0; k < 24; ++k) c.push_back(b[static_cast<size_t>(m + 86 * k)]);
    c.push_back(b[static_cast<size_t>(2064 + m)]);
    c.push_back(b[static_cast<size_t>(2150 + m)]);
    if (!CodewordOk(c)) return false;
  }
  // Q: 52 diagonals of 43 bytes over the first 2,236 bytes (P parity included), parity at
  // 2236 + m and 2288 + m.
  for (int m = 0; m < 52; ++m) {
    std::vector<uint8_t> c;
    int idx = (m / 2) * 86 + (m % 2);
    for (int k = 0; k < 43; ++k) c.push_back(b[static_cast<size_t>((idx + 88 * k) % 2236)]);
    c.push_back(b[static_cast<size_t>(2236 + m)]);
    c.push_back(b[static_cast<size_t>(2288 + m)]);
    if (!CodewordOk(c)) return false;
  }
  return true;
}

using codec::reference::EdcStep;
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

}  // namespace

TEST(VDriveCodec, Mode1SectorsHaveValidEdcAndParity) {
  for (int32_t lba : {-150, 0, 16, 4499, 359848}) {
    uint8_t s[2352] = {};
    auto data = RandomBytes(2048, static_cast<unsigned>(lba + 1000));
    std::memcpy(s + 16, data.data(), 2048);
    codec::EncodeMode1(s, lba);
    // Header: BCD MSF of lba + 150, mode 1.
    int f = lba + 150;
    EXPECT_EQ(s[12], codec::ToBcd(f / 4500));
    EXPECT_EQ(s[13], codec::ToBcd(f / 75 % 60));
    EXPECT_EQ(s[14], codec::ToBcd(f % 75));
    EXPECT_EQ(s[15], 1);
    EXPECT_EQ(Le32(s + 2064), codec::reference::Edc(s, 2064)) << lba;
    for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0);
    EXPECT_TRUE(ParityOk(s, false)) << lba;
    EXPECT_TRUE(codec::CheckSector(s));
    // One flipped bit anywhere is caught.
    s[100] ^= 0x10;
    std::string why;
    EXPECT_FALSE(codec::CheckSector(s, &why));
    EXPECT_NE(why.find("EDC"), std::string::npos);
  }
}

// Both EDC forms (folding where the processor has it, and the tables) and both widths of the
// row-wise parity give exactly the bytes of the plain forms: the EDC for every length (each count of whole
// 16- and 64-byte steps and every tail) at every start within a block, on random bytes and on
// all-ones (every table entry and product bit in play), the parity for random sectors, the raw
// subchannel for every Q byte.
TEST(VDriveCodec, FastFormsGiveTheBytesOfThePlainForms) {
  const std::vector<uint8_t> ones(2400 + 16, 0xFF);
  for (const std::vector<uint8_t>& data : {RandomBytes(2400 + 16, 7), ones}) {
    for (size_t at = 0; at < 16; ++at) {
      uint32_t plain = 0;  // the bit-by-bit EDC of the first n bytes
      for (size_t n = 0; n <= 2400; plain = EdcStep(plain, data[at + n]), ++n) {
        ASSERT_EQ(codec::ComputeEdc(data.data() + at, n), plain) << at << " " << n;
        ASSERT_EQ(codec::ComputeEdcPortable(data.data() + at, n), plain) << at << " " << n;
      }
    }
  }
  std::mt19937 g(11);
  for (int i = 0; i < 500; ++i) {
    auto bytes = RandomBytes(2352, static_cast<unsigned>(g()));
    const bool zeroHeader = i % 2 == 1;
    uint8_t fast[2352], portable[2352], plain[2352];
    std::memcpy(fast, bytes.data(), 2352);
    std::memcpy(portable, bytes.data(), 2352);
    std::memcpy(plain, bytes.data(), 2352);
    codec::ComputeEcc(fast, zeroHeader);
    codec::ComputeEccPortable(portable, zeroHeader);
    codec::reference::Ecc(plain, zeroHeader);
    ASSERT_EQ(0, std::memcmp(fast, plain, 2352)) << i;
    ASSERT_EQ(0, std::memcmp(portable, plain, 2352)) << i;
    EXPECT_TRUE(ParityOk(fast, zeroHeader)) << i;
  }
  // Raw subchannel: every Q byte value at every position, with and without the pause flag.
  for (uint32_t v = 0; v < 256; ++v) {
    uint8_t q[12];
    for (uint32_t i = 0; i < 12; ++i) q[i] = static_cast<uint8_t>(v + 23 * i);
    for (bool pause : {false, true}) {
      uint8_t fast[96], plain[96];
      codec::MakeRawSubchannel(fast, pause, q);
      codec::reference::RawSubchannel(plain, pause, q);
      ASSERT_EQ(0, std::memcmp(fast, plain, 96)) << v << " " << pause;
    }
  }
}

// The recorder's record of a host sector depends on the sector alone, never on what the buffer
// held before: every format (and one out of range, a zero sector) gives the same record encoded
// over zeros and over stale bytes, with the subchannel generated where the format has none.
TEST(VDriveCodec, EncodedRecordsLeaveNoStaleBytes) {
  const std::string isrc = "USABC2400001";
  detail::SubInfo sub;
  sub.track = 3;
  sub.index = 1;
  sub.start = 1000;
  sub.isrc = &isrc;
  for (int i = 0; i <= kSectorFormatCount; ++i) {
    const auto f = static_cast<SectorFormat>(i);
    SCOPED_TRACE(i);
    auto in = RandomBytes(2448, static_cast<unsigned>(i + 100));
    in[3] = 1;                      // the mode byte where the header is given
    in[18] = i % 2 ? 0x20 : 0x08;  // Mode2Mixed reads its form from the subheader
    for (int32_t lba : {1000, 1050}) {
      std::vector<uint8_t> overZero(2448, 0x00), overStale(2448, 0xA5);
      detail::EncodeCd(f, in.data(), lba, sub, overZero.data());
      detail::EncodeCd(f, in.data(), lba, sub, overStale.data());
      ASSERT_EQ(overZero, overStale) << lba;
      if (i == kSectorFormatCount) {
        EXPECT_EQ(std::vector<uint8_t>(2352, 0), std::vector<uint8_t>(overZero.begin(), overZero.begin() + 2352));
      }
      if (f == SectorFormat::Mode1 || f == SectorFormat::Mode1Header) {
        EXPECT_TRUE(codec::CheckSector(overZero.data()));
      }
    }
  }
}

TEST(VDriveCodec, Mode2FormsFollowTheXaLayout) {
  uint8_t s[2352] = {};
  const uint8_t sub1[8] = {1, 2, 0x08, 0, 1, 2, 0x08, 0};
  std::memcpy(s + 16, sub1, 8);
  auto data = RandomBytes(2048, 7);
  std::memcpy(s + 24, data.data(), 2048);
  codec::EncodeMode2Form1(s, 1234);
  EXPECT_EQ(s[15], 2);
  EXPECT_EQ(Le32(s + 2072), codec::reference::Edc(s + 16, 2056));
  EXPECT_TRUE(ParityOk(s, true));   // computed with the header as zero
  EXPECT_FALSE(ParityOk(s, false));
  EXPECT_TRUE(codec::CheckSector(s));

  uint8_t t[2352] = {};
  const uint8_t sub2[8] = {1, 2, 0x20, 0, 1, 2, 0x20, 0};
  std::memcpy(t + 16, sub2, 8);
  auto d2 = RandomBytes(2324, 8);
  std::memcpy(t + 24, d2.data(), 2324);
  codec::EncodeMode2Form2(t, 99);
  EXPECT_EQ(Le32(t + 2348), codec::reference::Edc(t + 16, 2332));
  EXPECT_TRUE(codec::CheckSector(t));
  t[500] ^= 1;
  EXPECT_FALSE(codec::CheckSector(t));
}

TEST(VDriveCodec, QChannelFields) {
  uint8_t q[12];
  // Position in the pre-gap of track 2: index 0, relative time counting down to the start.
  codec::MakeQPosition(q, control::Data, 2, 0, 1000 - 1075, 1000);
  EXPECT_EQ(q[0], 0x41);
  EXPECT_EQ(q[1], 0x02);
  EXPECT_EQ(q[2], 0x00);
  EXPECT_EQ(q[3], 0x00);
  EXPECT_EQ(q[4], 0x01);  // 75 frames = 00:01:00
  EXPECT_EQ(q[5], 0x00);
  EXPECT_EQ(q[7], 0x00);  // absolute 1150 = 00:15:25
  EXPECT_EQ(q[8], 0x15);
  EXPECT_EQ(q[9], 0x25);
  // CRC-16 (x^16 + x^12 + x^5 + 1) of bytes 0-9, inverted, big-endian: bit by bit.
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i)
    for (int b = 7; b >= 0; --b) {
      bool bit = ((q[i] >> b) & 1) ^ ((crc >> 15) & 1);
      crc = static_cast<uint16_t>(crc << 1);
      if (bit) crc ^= 0x1021;
    }
  crc = static_cast<uint16_t>(~crc);
  EXPECT_EQ(q[10], crc >> 8);
  EXPECT_EQ(q[11], crc & 0xFF);

  codec::MakeQCatalog(q, 0, "1234567890123", 0);
  EXPECT_EQ(q[0], 0x02);
  const uint8_t mcn[7] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x30};
  EXPECT_EQ(0, std::memcmp(q + 1, mcn, 7));

  codec::MakeQIsrc(q, 0, "USABC2400001", 0);
  EXPECT_EQ(q[0], 0x03);
  // Five 6-bit characters: U=37 S=35 A=17 B=18 C=19.
  uint32_t bits = uint32_t(q[1]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 8 | q[4];
  EXPECT_EQ((bits >> 26) & 63, 37u);
  EXPECT_EQ((bits >> 20) & 63, 35u);
  EXPECT_EQ((bits >> 14) & 63, 17u);
  EXPECT_EQ((bits >> 8) & 63, 18u);
  EXPECT_EQ((bits >> 2) & 63, 19u);
  EXPECT_EQ(q[5], 0x24);
  EXPECT_EQ(q[6], 0x00);
  EXPECT_EQ(q[7], 0x00);
  EXPECT_EQ(q[8], 0x10);

  // Raw interleaving: P in bit 7, Q in bit 6, back and forth.
  uint8_t raw[96];
  codec::MakeQPosition(q, 0, 5, 1, 10, 500);
  codec::MakeRawSubchannel(raw, true, q);
  for (int i = 0; i < 96; ++i) EXPECT_EQ(raw[i] & 0x3F, 0);
  uint8_t back[12];
  bool pause = false;
  codec::SplitRawSubchannel(raw, back, &pause);
  EXPECT_TRUE(pause);
  EXPECT_EQ(0, std::memcmp(q, back, 12));
}

// The CRC-16 of descriptors and Q subchannel, eight bytes at a time, gives the bit-by-bit CRC at
// every length and alignment, and the published check value of CRC-16/XMODEM for "123456789".
TEST(VDriveCodec, Crc16MatchesTheBitwiseCrc) {
  auto bitwise = [](const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      for (int bit = 7; bit >= 0; --bit) {
        const bool top = ((crc >> 15) ^ (p[i] >> bit)) & 1;
        crc = static_cast<uint16_t>((crc << 1) ^ (top ? 0x1021 : 0));
      }
    }
    return crc;
  };
  EXPECT_EQ(codec::Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(2048 + 8);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths{100, 499, 2040, 2047, 2048};
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t at = 0; at < 8; ++at) {
    for (size_t n : lengths) EXPECT_EQ(codec::Crc16(buf.data() + at, n), bitwise(buf.data() + at, n)) << at << " " << n;
  }
  std::vector<uint8_t> ones(64, 0xFF);
  EXPECT_EQ(codec::Crc16(ones.data(), ones.size()), bitwise(ones.data(), ones.size()));
}

TEST(VDriveCodec, CdTextPacksRoundTrip) {
  cdtext::Block b;
  b.firstTrack = 1;
  b.lastTrack = 3;
  b.title = {"An Album With A Long Title", "One", "", "Três"};
  b.performer = {"Band", "A", "B", "C"};
  auto packs = cdtext::EncodePacks(b);
  ASSERT_EQ(packs.size() % 18, 0u);
  for (size_t i = 0; i < packs.size(); i += 18) EXPECT_TRUE(cdtext::PackCrcOk(packs.data() + i));
  // Sequence numbers run 0, 1, 2 ...; the last three packs are the size information.
  for (size_t i = 0; i < packs.size() / 18; ++i) EXPECT_EQ(packs[i * 18 + 2], i);
  EXPECT_EQ(packs[packs.size() - 18], 0x8F);
  cdtext::Block d = cdtext::DecodePacks(packs);
  EXPECT_EQ(d.firstTrack, 1);
  EXPECT_EQ(d.lastTrack, 3);
  ASSERT_GE(d.title.size(), 4u);
  EXPECT_EQ(d.title[0], "An Album With A Long Title");
  EXPECT_EQ(d.title[1], "One");
  EXPECT_EQ(d.title[2], "");
  EXPECT_EQ(d.title[3], "Três");
  EXPECT_EQ(d.performer[2], "B");
  // A damaged pack is dropped, not misread.
  packs[4] ^= 0xFF;
  EXPECT_FALSE(cdtext::PackCrcOk(packs.data()));
}

// A pack with a wrong CRC is skipped and counted: the text it held part of is left out whole
// (its start, or its tail in the next pack, is never joined to another text), and the texts
// after it stay at their tracks.
TEST(VDriveCodec, CdTextDamagedPackLeavesOutOnlyItsText) {
  cdtext::Block b;
  b.firstTrack = 1;
  b.lastTrack = 3;
  b.title = {"An Album With A Long Title", "One", "Two", "Three"};
  b.performer = {"Band", "A", "B", "C"};
  const std::vector<uint8_t> packs = cdtext::EncodePacks(b);
  // Title packs: "An Album Wit", "h A Long Tit", "le\0One\0Two\0T", "hree\0".
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(packs.data() + 2 * 18 + 4), 12),
            std::string("le\0One\0Two\0T", 12));
  const struct {
    int damaged;
    std::vector<std::string> titles;
  } cases[] = {
      {0, {"", "One", "Two", "Three"}},
      {1, {"", "One", "Two", "Three"}},
      {2, {}},   // it holds a part of every title
      {3, {"An Album With A Long Title", "One", "Two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::vector<uint8_t> bad = packs;
    bad[static_cast<size_t>(c.damaged) * 18 + 6] ^= 0x01;
    const cdtext::TDecoded d = cdtext::Decode(bad.data(), bad.size() / 18);
    EXPECT_EQ(d.crcErrors, 1);
    EXPECT_EQ(d.block.title, c.titles);
    EXPECT_EQ(d.block.performer, b.performer);
    EXPECT_EQ(d.block.lastTrack, 3);
  }
  // Double-byte packs are counted and not read as ISO 8859-1.
  std::vector<uint8_t> wide = packs;
  wide[3] |= 0x80;
  uint8_t* p = wide.data();
  const uint16_t crc = static_cast<uint16_t>(~codec::Crc16(p, 16));
  p[16] = static_cast<uint8_t>(crc >> 8);
  p[17] = static_cast<uint8_t>(crc);
  const cdtext::TDecoded d = cdtext::Decode(wide.data(), wide.size() / 18);
  EXPECT_EQ(d.crcErrors, 0);
  EXPECT_EQ(d.doubleBytePacks, 1);
  EXPECT_EQ(d.block.title.at(0), "");
  EXPECT_EQ(d.block.title.at(1), "One");
}
