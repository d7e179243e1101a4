// Our CD-Text packs decoded by libcdio's own parser (cdtext_data_init), an implementation
// independent of ours.
#include <gtest/gtest.h>

#include <cdio/cdtext.h>

#include <vector>

#include "engine/CDText.h"

namespace {

TEST(CDTextLibcdio, LibcdioDecodesOurPacks) {
  TCDTextProperties t;
  t.SetTrackCount(3);
  t.SetTitle(0, QStringLiteral("An album title longer than twelve"));
  t.SetPerformer(0, QStringLiteral("The Band"));
  t.SetMessage(0, QStringLiteral("Made with discwright"));
  const char* titles[] = {"One", "ABCDEFGHIJKL", "Caf\u00e9"};
  for (int i = 1; i <= 3; ++i) {
    t.SetTitle(i, QString::fromUtf8(titles[i - 1]));
    t.SetPerformer(i, QStringLiteral("Singer %1").arg(i));
  }
  std::vector<std::uint8_t> block(CDTextBlockSize, 0);
  TCDTextBuildResult r = t.BuildPacks(block.data(), block.size());
  ASSERT_GT(r.PackCount, 0);

  cdtext_t* c = cdtext_init();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(cdtext_data_init(c, block.data() + 4, static_cast<std::size_t>(r.PackCount) * 18), 0);
  EXPECT_EQ(cdtext_get_first_track(c), 1);
  EXPECT_EQ(cdtext_get_last_track(c), 3);
  auto get = [&](cdtext_field_t f, int track) {
    const char* s = cdtext_get_const(c, f, static_cast<track_t>(track));
    return std::string(s ? s : "(null)");
  };
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 0), "An album title longer than twelve");
  EXPECT_EQ(get(CDTEXT_FIELD_PERFORMER, 0), "The Band");
  EXPECT_EQ(get(CDTEXT_FIELD_MESSAGE, 0), "Made with discwright");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 1), "One");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 2), "ABCDEFGHIJKL");
  EXPECT_EQ(get(CDTEXT_FIELD_TITLE, 3), "Caf\u00e9");   // libcdio gives UTF-8
  EXPECT_EQ(get(CDTEXT_FIELD_PERFORMER, 3), "Singer 3");
  cdtext_destroy(c);
}

}  // namespace
