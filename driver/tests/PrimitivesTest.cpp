// The descriptor primitives, names and short names of the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "driver/udf/UdfPrimitives.h"

namespace orv::driver {
namespace {

// A tag with a body of `body` bytes after it, stamped as a writer stamps it.
std::vector<uint8_t> Tagged(uint16_t id, uint32_t location, uint16_t crcLength, size_t body = 496) {
  std::vector<uint8_t> d(16 + body, 0);
  for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 7);
  d[0] = static_cast<uint8_t>(id);
  d[1] = static_cast<uint8_t>(id >> 8);
  d[2] = 2;
  d[6] = 1;   // serial
  d[10] = static_cast<uint8_t>(crcLength);
  d[11] = static_cast<uint8_t>(crcLength >> 8);
  std::memcpy(d.data() + 12, &location, 4);
  // A CRC length that runs past the descriptor (a case of its own) is stored as given; the CRC
  // covers what the descriptor holds.
  const uint16_t crc = Crc16(d.data() + 16, std::min<size_t>(crcLength, d.size() - 16));
  d[8] = static_cast<uint8_t>(crc);
  d[9] = static_cast<uint8_t>(crc >> 8);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  d[4] = sum;
  return d;
}

TEST(PrimitivesTest, TagChecksInTheirOrder) {
  auto good = Tagged(TAG_PVD, 16, 496);
  EXPECT_EQ(VerifyDescriptorTag(good.data(), 16, 2048, 1, good.size()), 0);
  EXPECT_EQ(VerifyDescriptorTag(good.data(), 17, 2048, 0, good.size()), UDF_TAG_LOCATION);
  EXPECT_EQ(VerifyDescriptorTag(good.data(), 17, 0, 0, good.size()), 0);   // no block size: no location check
  EXPECT_EQ(VerifyDescriptorTag(good.data(), 16, 2048, 2, good.size()), UDF_TAG_SERIAL);
  auto sum = good;
  sum[4] ^= 1;
  EXPECT_EQ(VerifyDescriptorTag(sum.data(), 16, 2048, 0, sum.size()), UDF_TAG_CHECKSUM);
  auto crc = good;
  crc[100] ^= 1;
  EXPECT_EQ(VerifyDescriptorTag(crc.data(), 16, 2048, 0, crc.size()), UDF_TAG_CRC);
  // A CRC length beyond the block is refused before any CRC is computed; beyond what was read too.
  auto longCrc = Tagged(TAG_PVD, 16, 3000, 496);
  EXPECT_EQ(VerifyDescriptorTag(longCrc.data(), 16, 2048, 0, longCrc.size()), UDF_TAG_CRC_LENGTH);
  EXPECT_EQ(VerifyDescriptorTag(longCrc.data(), 0, 0, 0, longCrc.size()), UDF_TAG_CRC_LENGTH);
  auto noCrc = Tagged(TAG_FID, 0, 0, 24);
  noCrc[30] ^= 0xFF;
  EXPECT_EQ(VerifyDescriptorTag(noCrc.data(), 0, 0, 0, noCrc.size()), 0);
}

TEST(PrimitivesTest, EntityIdentifiersCharsetsAndCs0) {
  uint8_t id[32] = {};
  std::memcpy(id + 1, "*UDF Sparable Partition", 23);
  id[24] = 0x50;
  EXPECT_TRUE(EntityIdEquals(id, "*UDF Sparable Partition"));
  EXPECT_FALSE(EntityIdEquals(id, "*UDF Sparable"));
  uint8_t cs[64] = {};
  std::memcpy(cs + 1, "OSTA Compressed Unicode", 23);
  EXPECT_EQ(IsOstaCharspec(cs), 0);
  cs[0] = 1;
  EXPECT_NE(IsOstaCharspec(cs), 0);

  std::u16string out;
  const uint8_t eight[] = {8, 'A', 'b'};
  EXPECT_EQ(Cs0Decode(3, eight, &out), 2);
  EXPECT_EQ(out, u"Ab");
  const uint8_t sixteen[] = {16, 0x20, 0xAC, 0x00};   // '€' and a lone high byte
  EXPECT_EQ(Cs0Decode(4, sixteen, &out), 2);
  EXPECT_EQ(out, std::u16string(u"\u20AC\u0000", 2));
  const uint8_t bad[] = {17, 'x'};
  EXPECT_EQ(Cs0Decode(2, bad, &out), -1);
  uint8_t field[32] = {};
  EXPECT_EQ(DecodeDString(field, 32, &out, 32), 0);   // length 0: an empty name
  field[0] = 8;
  std::memcpy(field + 1, "LABEL", 5);
  field[31] = 200;   // a length past its own field is cut to the field
  EXPECT_GE(DecodeDString(field, 32, &out, 24), 0);
  EXPECT_EQ(out.substr(0, 5), u"LABEL");
}

TEST(PrimitivesTest, TimestampsHonourTheirZone) {
  auto ts = [](uint16_t typeZone, int y, int mo, int d, int h, int mi, int s, int cs) {
    std::vector<uint8_t> t(12, 0);
    t[0] = static_cast<uint8_t>(typeZone);
    t[1] = static_cast<uint8_t>(typeZone >> 8);
    t[2] = static_cast<uint8_t>(y);
    t[3] = static_cast<uint8_t>(y >> 8);
    t[4] = static_cast<uint8_t>(mo);
    t[5] = static_cast<uint8_t>(d);
    t[6] = static_cast<uint8_t>(h);
    t[7] = static_cast<uint8_t>(mi);
    t[8] = static_cast<uint8_t>(s);
    t[9] = static_cast<uint8_t>(cs);
    return t;
  };
  // 13:05:59.87 at UTC+01:00 is 12:05:59.87 UTC.
  const auto plusOne = ts(0x1000 | 60, 2024, 3, 1, 13, 5, 59, 87);
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  tm.tm_min = 5;
  tm.tm_sec = 59;
  const int64_t utc = static_cast<int64_t>(timegm(&tm));
  EXPECT_EQ(SystemTimeToUnixNs(TimestampToSystemTime(plusOne.data())), utc * 1000000000LL + 870000000LL);
  // A negative zone: UTC-05:00 (12-bit two's complement).
  const auto minusFive = ts(0x1000 | (0x1000 - 300), 2024, 3, 1, 7, 5, 59, 0);
  EXPECT_EQ(SystemTimeToUnixNs(TimestampToSystemTime(minusFive.data())), utc * 1000000000LL);
  // -2047: unspecified, taken as the machine's local time.
  const auto unspecified = ts(0x1000 | (0x1000 - 2047), 2024, 3, 1, 12, 5, 59, 0);
  std::tm local = tm;
  local.tm_isdst = -1;
  EXPECT_EQ(SystemTimeToUnixNs(TimestampToSystemTime(unspecified.data())) / 1000000000LL,
            static_cast<int64_t>(mktime(&local)));
  // All zero: the caller's value stays.
  const std::vector<uint8_t> zero(12, 0);
  EXPECT_EQ(TimestampToSystemTime(zero.data(), 1234), 1234);
}

TEST(PrimitivesTest, ShortNamesOfEightDotThreeCases) {
  EXPECT_EQ(ToUtf8(MakeShortName(u"readme.txt")), "README.TXT");
  const std::string doc = ToUtf8(MakeShortName(u"My Document.html"));
  ASSERT_EQ(doc.size(), 12u);
  EXPECT_EQ(doc.substr(0, 5), "MYDO#");
  EXPECT_EQ(doc.substr(8), ".HTM");
  const std::string plus = ToUtf8(MakeShortName(u"a+b.c"));
  EXPECT_EQ(plus.substr(0, 4), "A_B#");
  EXPECT_EQ(plus.substr(7), ".C");
  const std::string longNoDot = ToUtf8(MakeShortName(u"averyverylongname"));
  EXPECT_EQ(longNoDot.substr(0, 5), "AVER#");
  EXPECT_EQ(longNoDot.size(), 8u);
  const std::string dot = ToUtf8(MakeShortName(u".profile"));
  EXPECT_EQ(dot.substr(0, 1), "#");
  EXPECT_EQ(dot.substr(4), ".PRO");
  // Names of any length: no fixed buffer is involved.
  const std::u16string huge(5000, u'x');
  EXPECT_EQ(MakeShortName(huge).size(), 8u);
  EXPECT_EQ(NameHash(huge + u"A"), NameHash(huge + u"a"));
}

TEST(PrimitivesTest, HashesAndMatchingIgnoreCase) {
  EXPECT_EQ(NameHash(u"Notes.TXT"), NameHash(u"notes.txt"));
  EXPECT_EQ(NameHash(u"ÜBER"), NameHash(u"über"));
  EXPECT_NE(NameHash(u"notes.txt"), NameHash(u"notes.txu"));
  EXPECT_TRUE(MatchName(u"NOTES.TXT", u"*.TXT", true));
  EXPECT_FALSE(MatchName(u"NOTES.TXT", u"*.DOC", true));
  EXPECT_TRUE(MatchName(u"NOTES.TXT", u"NOTES.TXT", false));
  EXPECT_FALSE(IsLegalNameChar(u'+'));
  EXPECT_TRUE(IsLegalNameChar(u' '));
  EXPECT_EQ(ParseHexNumber("1a2B zz"), 0x1A2Bu);
  EXPECT_EQ(ParseHexNumber("xyz"), 0u);
  EXPECT_EQ(ParseHexNumber("123456789"), 0x23456789u);
}

TEST(PrimitivesTest, Utf8AndUtf16AtTheFront) {
  const std::string s = "Überschrift ĳ € 𝄞";
  EXPECT_EQ(ToUtf8(FromUtf8(s)), s);
  EXPECT_EQ(FromUtf8("\xFF").size(), 1u);   // an invalid byte becomes one replacement character
}

}  // namespace
}  // namespace orv::driver
