/*
 * Checks the byte layout of the records shared with the hardware library and two small helpers:
 * fixed-size text fields holding UTF-8, and the auto-reset completion event.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/orvhw/OrvHw.h"

namespace {

TEST(OrvHwRecords, EndianFieldsStoreTheirBytesInOrder) {
  TDiscInfo d{};
  d.NextWritable = 0x01020304;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&d);
  EXPECT_EQ(b[10], 0x04);
  EXPECT_EQ(b[13], 0x01);
  TTOC toc{};
  toc.Descriptors[0].Address = -150;
  toc.DataLength = 0x0102;
  const auto* t = reinterpret_cast<const std::uint8_t*>(&toc);
  EXPECT_EQ(t[0], 0x01);
  EXPECT_EQ(t[1], 0x02);
  EXPECT_EQ(t[4 + 4], 0xFF);
  EXPECT_EQ(t[4 + 7], 0x6A);   // -150 = 0xFFFFFF6A, big-endian
  EXPECT_EQ(toc.Descriptors[0].Address, -150);
  static_assert(std::is_trivial_v<TDiscInfo> && std::is_trivial_v<TRecorderInfo> &&
                std::is_trivial_v<TSRB> && std::is_trivial_v<orv::hw::TTrackInfo>);
}

// The first text fills all five bytes, so a full field carries no terminator and must still read
// back whole. In the second, only half of é would fit after four bytes, so the text stops at four.
TEST(OrvHwRecords, FixedTextIsCutAtACharacterBoundary) {
  char f[5];
  orv::hw::SetFixedText(f, "ab\xc3\xa9xyz");   // "abéxyz": é is two bytes
  EXPECT_EQ(orv::hw::GetFixedText(f), "ab\xc3\xa9x");
  orv::hw::SetFixedText(f, "abcd\xc3\xa9");    // é would be cut in half
  EXPECT_EQ(orv::hw::GetFixedText(f), "abcd");
  orv::hw::SetFixedText(f, "a");
  EXPECT_EQ(orv::hw::GetFixedText(f), "a");
}

TEST(OrvHwRecords, CompletionEventWaitsWithABound) {
  TCompletionEvent e;
  EXPECT_FALSE(e.WaitFor(10));
  e.Set();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(0));   // auto-reset
}

}  // namespace
