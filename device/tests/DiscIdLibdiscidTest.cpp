// The CDDB disc id and query offsets against libdiscid, an independent implementation of the
// published freedb algorithm.
#include <gtest/gtest.h>

#include <discid/discid.h>

#include <string>
#include <vector>

#include "device/SCSIDeviceIO.h"

namespace {

TEST(DiscIdLibdiscid, OurIdsAreFreedbIds) {
  const std::vector<std::vector<std::int32_t>> discs = {
      {0, 750, 2287, 4537},
      {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000},
      {0, 22367, 41107, 59292, 80987, 102362, 124472, 146847, 169817, 193142, 214772, 236020},
      {32, 18500, 37555, 76543, 99999, 333000},
  };
  for (const auto& addresses : discs) {
    // The last address of each list is the lead-out, so a list of n addresses has n - 1 tracks.
    const int count = static_cast<int>(addresses.size()) - 1;
    TTOC toc{};
    toc.FirstTrack = 1;
    toc.LastTrack = static_cast<std::uint8_t>(count);
    // Two bytes for the first and last track numbers and eight per descriptor, lead-out included:
    // 34 for three tracks.
    toc.DataLength = static_cast<std::uint16_t>(2 + 8 * (count + 1));
    int offsets[100] = {};
    for (int i = 0; i <= count; ++i) {
      toc.Descriptors[i].AdrControl = 0x10;
      toc.Descriptors[i].TrackNumber = static_cast<std::uint8_t>(i < count ? i + 1 : 0xAA);
      toc.Descriptors[i].Address = addresses[static_cast<std::size_t>(i)];
      // libdiscid takes the lead-out at index 0 and track n at index n, counted with the 150
      // frames (two seconds) before address 0: track 2 of the first disc, at 750, becomes 900.
      offsets[i < count ? i + 1 : 0] = addresses[static_cast<std::size_t>(i)] + 150;
    }
    orv::device::TDiscIdentifiers ids;
    ASSERT_TRUE(orv::device::ComputeDiscIdentifiers(toc, &ids));
    DiscId* d = discid_new();
    ASSERT_TRUE(discid_put(d, 1, count, offsets));
    char ours[9];
    std::snprintf(ours, sizeof ours, "%08x", ids.DiscId);
    EXPECT_EQ(std::string(ours), discid_get_freedb_id(d));
    // The 20 characters are the 11 of "cddb query ", the 8 of the id and a space.
    EXPECT_EQ(ids.CDDBQuery.left(20).toStdString(), std::string("cddb query ") + ours + " ");
    discid_free(d);
  }
}

}  // namespace
