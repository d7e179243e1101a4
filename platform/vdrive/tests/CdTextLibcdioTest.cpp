// CD-Text packs of the image loader decoded by libcdio's own parser (cdtext_data_init), an
// implementation independent of ours.
#include "platform/cdtext/CdTextPacks.h"

#include <gtest/gtest.h>

#include <cdio/cdtext.h>

#include <string>

using namespace orv::vdrive;

TEST(VDriveCdTextLibcdio, LibcdioDecodesOurPacks) {
  cdtext::Block b;
  b.firstTrack = 1;
  b.lastTrack = 3;
  b.title = {"An album title longer than twelve", "One", "ABCDEFGHIJKL", "Caf\u00e9"};
  b.performer = {"The Band", "Singer 1", "", "Singer 3"};
  // libcdio skips empty strings without counting them, so every entry has a text here (our
  // own decoder's handling of empty entries is checked in CodecTest).
  b.songwriter = {"Composer A", "W1", "Writer 2", "W3"};
  std::vector<uint8_t> packs = cdtext::EncodePacks(b);

  cdtext_t* c = cdtext_init();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(cdtext_data_init(c, packs.data(), packs.size()), 0);
  EXPECT_EQ(cdtext_get_first_track(c), 1);
  EXPECT_EQ(cdtext_get_last_track(c), 3);
  auto get = [&](cdtext_field_t f, int track) {
    const char* s = cdtext_get_const(c, f, static_cast<track_t>(track));
    return std::string(s ? s : "(null)");
  };
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 0), "An album title longer than twelve");
  EXPECT_EQ(get(CDTEXT_FIELD_PERFORMER, 0), "The Band");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 1), "One");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 2), "ABCDEFGHIJKL");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 3), "Caf\u00e9");
  EXPECT_EQ(get(CDTEXT_FIELD_PERFORMER, 1), "Singer 1");
  EXPECT_EQ(get(CDTEXT_FIELD_PERFORMER, 3), "Singer 3");
  EXPECT_EQ(get(CDTEXT_FIELD_SONGWRITER, 2), "Writer 2");
  cdtext_destroy(c);
}
