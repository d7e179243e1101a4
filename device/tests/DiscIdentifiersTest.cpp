#include <gtest/gtest.h>

#include <vector>

#include "device/SCSIDeviceIO.h"

namespace {

// A table of contents of tracks starting at the given addresses (track `first` on), the last
// address being the lead-out; `data` marks data tracks by number.
TTOC MakeToc(int first, const std::vector<std::int32_t>& addresses, std::vector<int> data = {}) {
  TTOC toc{};
  const int count = static_cast<int>(addresses.size()) - 1;
  toc.FirstTrack = static_cast<std::uint8_t>(first);
  toc.LastTrack = static_cast<std::uint8_t>(first + count - 1);
  toc.DataLength = static_cast<std::uint16_t>(2 + 8 * (count + 1));
  for (int i = 0; i <= count; ++i) {
    TTOCDescriptor& d = toc.Descriptors[i];
    d.TrackNumber = static_cast<std::uint8_t>(i < count ? first + i : 0xAA);
    bool isData = false;
    for (int t : data) isData |= t == first + i;
    d.AdrControl = isData ? 0x14 : 0x10;
    d.Address = addresses[static_cast<std::size_t>(i)];
  }
  return toc;
}

struct Case {
  const char* name;
  TTOC toc;
  std::uint32_t discId;
  const char* query;
  const char* titleKey;
};

TEST(DiscIdentifiers, CDDBIdQueryAndTitleKey) {
  const Case cases[] = {
      // Three audio tracks of 10 s, 20.49 s and 30 s (the id libdiscid gives: 0a003c03).
      {"three audio", MakeToc(1, {0, 750, 2287, 4537}), 0x0A003C03u,
       "cddb query 0a003c03 3 150 900 2437 62\r\n", "0000000000008CA00601002EE011B9"},
      // Seven tracks, track 2 data: the key holds the total and the first five lengths only,
      // the data bit (0x100000) on the length after the data track's start.
      {"seven tracks", MakeToc(1, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}, {2}), 0x3A005D07u,
       "cddb query 3a005d07 7 150 1150 2150 3150 4150 5150 6150 95\r\n",
       "003E8003E8003E8003E81003E801B58"},
  };
  for (const Case& c : cases) {
    orv::device::TDiscIdentifiers ids;
    ASSERT_TRUE(orv::device::ComputeDiscIdentifiers(c.toc, &ids)) << c.name;
    EXPECT_EQ(ids.DiscId, c.discId) << c.name << std::hex << " got " << ids.DiscId;
    EXPECT_EQ(ids.CDDBQuery.toStdString(), c.query) << c.name;
    EXPECT_EQ(ids.TitleKey.toStdString(), c.titleKey) << c.name;
  }
}

TEST(DiscIdentifiers, InconsistentTablesAreRefused) {
  orv::device::TDiscIdentifiers ids;
  TTOC toc = MakeToc(1, {0, 750, 1500});
  toc.LastTrack = 0;
  EXPECT_FALSE(orv::device::ComputeDiscIdentifiers(toc, &ids));
  toc = MakeToc(1, {0, 750, 1500});
  toc.DataLength = 2 + 8;   // no room for the lead-out
  EXPECT_FALSE(orv::device::ComputeDiscIdentifiers(toc, &ids));
  toc = MakeToc(98, {0, 750, 1500, 1600});   // would end at track 100
  EXPECT_FALSE(orv::device::ComputeDiscIdentifiers(toc, &ids));
  toc = MakeToc(1, {5000, 750});   // lead-out before the first track
  EXPECT_FALSE(orv::device::ComputeDiscIdentifiers(toc, &ids));
}

}  // namespace
