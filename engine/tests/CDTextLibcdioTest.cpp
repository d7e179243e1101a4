// Our CD-Text packs decoded by libcdio's own parser (cdtext_data_init), an implementation
// independent of ours.
#include <gtest/gtest.h>

#include <cdio/cdtext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/CDText.h"
#include "platform/cdtext/CdTextPacks.h"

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

namespace {

// Hand-made pack blocks as other mastering programs write them, where the texts' tracks are
// decided by the pack headers and the size information rather than by counting texts.
struct RawPack {
  std::uint8_t type, track, flags;   // flags: byte 3 (character position, block)
  const char* text;                  // twelve bytes (shorter ones padded with zeros)
  std::size_t length;
};

struct LayoutCase {
  const char* name;
  std::vector<RawPack> packs;
  int firstTrack, lastTrack;
  std::vector<const char*> titles;          // expected, nullptr for no text
};

std::vector<std::uint8_t> Packs(const LayoutCase& c) {
  std::vector<std::uint8_t> out;
  int seq = 0;
  auto add = [&](std::uint8_t type, std::uint8_t track, std::uint8_t flags, const char* text,
                 std::size_t n) {
    std::uint8_t p[18] = {};
    p[0] = type;
    p[1] = track;
    p[2] = static_cast<std::uint8_t>(seq++);
    p[3] = flags;
    std::memcpy(p + 4, text, std::min<std::size_t>(n, 12));
    const std::uint16_t crc = orv::engine::CDTextPackCRC(p);
    p[16] = static_cast<std::uint8_t>(crc >> 8);
    p[17] = static_cast<std::uint8_t>(crc & 0xFF);
    out.insert(out.end(), p, p + 18);
  };
  for (const RawPack& r : c.packs) add(r.type, r.track, r.flags, r.text, r.length);
  // Size information: character code 0, the track range, the title packs, three size packs,
  // the last sequence number, English.
  std::uint8_t info[36] = {};
  info[1] = static_cast<std::uint8_t>(c.firstTrack);
  info[2] = static_cast<std::uint8_t>(c.lastTrack);
  info[4] = static_cast<std::uint8_t>(c.packs.size());
  info[4 + 15] = 3;
  info[20] = static_cast<std::uint8_t>(seq + 2);
  info[28] = 9;
  for (std::uint8_t k = 0; k < 3; ++k) add(0x8F, k, 0, reinterpret_cast<const char*>(info + 12 * k), 12);
  return out;
}

// Each case was read differently by the engine's former reader and the image exporter's; libcdio
// is the referee, and both readers now give its answer.
TEST(CDTextLibcdio, TextLayoutsOfOtherMasteringProgramsReadAsLibcdioReadsThem) {
  const std::vector<LayoutCase> cases = {
      {"a pack naming a later track after a skipped one",
       {{0x80, 0, 0, "Disc\0\0\0\0\0\0\0\0", 12}, {0x80, 2, 0, "Second\0\0\0\0\0\0", 12}},
       1, 2, {"Disc", nullptr, "Second"}},
      {"texts beyond the size information's last track",
       {{0x80, 0, 0, "Disc\0One\0Two", 12}, {0x80, 2, 3, "\0Three\0\0\0\0\0\0", 12}},
       1, 2, {"Disc", "One", "Two", "Three"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> packs = Packs(c);
    cdtext_t* cd = cdtext_init();
    ASSERT_NE(cd, nullptr);
    ASSERT_EQ(cdtext_data_init(cd, const_cast<std::uint8_t*>(packs.data()), packs.size()), 0);
    std::vector<std::uint8_t> block(4 + packs.size());
    block[0] = static_cast<std::uint8_t>((packs.size() + 2) >> 8);
    block[1] = static_cast<std::uint8_t>((packs.size() + 2) & 0xFF);
    std::copy(packs.begin(), packs.end(), block.begin() + 4);
    const TCDTextProperties engine = TCDTextProperties::CreateFromBlock(block.data(), block.size());
    const orv::vdrive::cdtext::Block image = orv::vdrive::cdtext::DecodePacks(packs);
    EXPECT_EQ(engine.CRCErrors, 0);
    for (int track = 0; track <= 5; ++track) {
      SCOPED_TRACE(track);
      const char* ref = cdtext_get_const(cd, CDTEXT_FIELD_TITLE, static_cast<track_t>(track));
      const std::string want = track < static_cast<int>(c.titles.size()) && c.titles[track] ? c.titles[track] : "";
      EXPECT_EQ(ref ? std::string(ref) : std::string(), want) << "libcdio";
      EXPECT_EQ(engine.GetTitle(track).toStdString(), want) << "engine";
      const auto i = static_cast<std::size_t>(track);
      EXPECT_EQ(i < image.title.size() ? image.title[i] : std::string(), want) << "image";
    }
    cdtext_destroy(cd);
  }
}

}  // namespace
