/*
 * Checks CD-Text in both directions: texts are set on a TCDTextProperties, BuildPacks writes them
 * into a block, and CreateFromBlock reads them back for comparison. A block is a four-byte header
 * followed by packs of 18 bytes: type, track, sequence number, character position, twelve text
 * bytes and a CRC with its high byte first. Several tests look at those bytes directly, so that a
 * mistake shared by builder and reader still shows. SetTrackCount has to come before the setters,
 * because it creates the list entries they fill.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/CDText.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "TestSupport.h"
#include "platform/vcl/Exception.h"

namespace {

using orv::engine::CDTextPackCRC;

// A block buffer prefilled with 0xEE, so that a zero found after building must have been written
// by the builder. Pack does not check its index, which has to stay below the pack count.
struct Block {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(CDTextBlockSize, 0xEE);
  const std::uint8_t* Pack(int i) const { return bytes.data() + 4 + 18 * i; }
  int Length() const { return bytes[0] << 8 | bytes[1]; }
};

// Entry 0 belongs to the disc and entries 1 to tracks to the tracks. The titles run over pack
// borders: for three tracks they take 13 + 3 × 21 = 76 bytes with their terminators, which need
// seven packs.
TCDTextProperties Album(int tracks) {
  TCDTextProperties t;
  t.SetTrackCount(tracks);
  t.SetTitle(0, QStringLiteral("Kind of Blue"));
  t.SetPerformer(0, QStringLiteral("Miles Davis"));
  for (int i = 1; i <= tracks; ++i) {
    t.SetTitle(i, QStringLiteral("Track title number %1").arg(i));
    t.SetPerformer(i, QStringLiteral("Performer %1").arg(i));
  }
  return t;
}

TEST(CDText, CRCIsTheCCITTCheckValue) {
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x31C3 is the result for polynomial 0x1021 with a start value of 0 and no final inversion; a
  // start value of 0xFFFF would give 0x29B1.
  EXPECT_EQ(orv::vdrive::codec::Crc16(check, sizeof check), 0x31C3);
}

TEST(CDText, BuiltPacksReadBackWithValidCRCsAndSizeInformation) {
  TCDTextProperties t = Album(3);
  Block b;
  TCDTextBuildResult r = t.BuildPacks(b.bytes.data(), b.bytes.size());
  ASSERT_GT(r.PackCount, 3);
  EXPECT_FALSE(r.Truncated);
  // The length written by the builder covers the packs alone, not the two zero bytes after it.
  EXPECT_EQ(b.Length(), r.PackCount * 18);
  EXPECT_EQ(b.bytes[2], 0);
  EXPECT_EQ(b.bytes[3], 0);
  int titles = 0, performers = 0;
  for (int i = 0; i < r.PackCount; ++i) {
    const std::uint8_t* p = b.Pack(i);
    EXPECT_EQ(p[2], i) << "sequence number";
    EXPECT_EQ(p[16] << 8 | p[17], CDTextPackCRC(p));
    EXPECT_EQ(p[3] & 0xF0, 0) << "block 0, single-byte";
    titles += p[0] == 0x80;
    performers += p[0] == 0x81;
  }
  // Size packs: the last three, track numbers 0, 1, 2.
  const std::uint8_t* s0 = b.Pack(r.PackCount - 3);
  // The three size packs carry one 36-byte table, twelve bytes each from pack byte 4 on. Table
  // bytes 4 to 19 count the packs of types 0x80 to 0x8F, so the count for 0x8F is byte 19, found
  // in the second pack at 4 + 7. Byte 20, the last sequence number, is at 12 there, and byte 28,
  // the language, is at 8 in the third.
  const std::uint8_t* s1 = b.Pack(r.PackCount - 2);
  const std::uint8_t* s2 = b.Pack(r.PackCount - 1);
  EXPECT_EQ(s0[0], 0x8F);
  EXPECT_EQ(s0[1], 0);
  EXPECT_EQ(s1[1], 1);
  EXPECT_EQ(s2[1], 2);
  EXPECT_EQ(s0[4], 0);           // character code
  EXPECT_EQ(s0[5], 1);           // first track
  EXPECT_EQ(s0[6], 3);           // last track
  EXPECT_EQ(s0[8], titles);      // packs of 0x80
  EXPECT_EQ(s0[9], performers);  // packs of 0x81
  EXPECT_EQ(s0[10], 0);          // songwriters: all blank, not written
  EXPECT_EQ(s1[4 + 7], 3);       // packs of 0x8F
  EXPECT_EQ(s1[12], r.PackCount - 1);   // sequence number of the last pack
  EXPECT_EQ(s2[8], 9);           // language of block 0
  EXPECT_EQ(b.bytes[4 + 18 * r.PackCount], 0) << "zero after the packs";

  TCDTextProperties back = TCDTextProperties::CreateFromBlock(b.bytes.data(), b.bytes.size());
  EXPECT_TRUE(back.Valid);
  EXPECT_EQ(back.CRCErrors, 0);
  EXPECT_TRUE(back.Titles == t.Titles);
  EXPECT_TRUE(back.Performers == t.Performers);
  EXPECT_TRUE(back.Songwriters.isEmpty());
  EXPECT_EQ(back.GetTitle(2), QStringLiteral("Track title number 2"));
}

TEST(CDText, ATwelveCharacterTitleFillsOnePackAndItsTerminatorOpensTheNext) {
  TCDTextProperties t;
  t.SetTrackCount(1);
  t.SetTitle(0, QStringLiteral("ABCDEFGHIJKL"));
  t.SetTitle(1, QStringLiteral("X"));
  Block b;
  TCDTextBuildResult r = t.BuildPacks(b.bytes.data(), b.bytes.size());
  // Twelve letters, a terminator, X and its terminator make 15 bytes, hence two title packs,
  // followed by the three size packs.
  ASSERT_EQ(r.PackCount, 2 + 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Pack(0) + 4), 12), "ABCDEFGHIJKL");
  const std::uint8_t* p1 = b.Pack(1);
  EXPECT_EQ(p1[1], 0) << "the terminator belongs to entry 0";
  EXPECT_EQ(p1[3] & 0x0F, 12) << "twelve characters stored before";
  EXPECT_EQ(p1[4], 0);
  EXPECT_EQ(p1[5], 'X');
  TCDTextProperties back = TCDTextProperties::CreateFromBlock(b.bytes.data(), b.bytes.size());
  EXPECT_TRUE(back.Titles == (QStringList{"ABCDEFGHIJKL", "X"}));
}

// A track without a title (a data track before audio tracks) is written by other mastering
// programs as a lone terminator; the titles after it stay with their own tracks.
TEST(CDText, AnEmptyTextKeepsTheFollowingTextsAtTheirTracks) {
  // Titles: disc "Disc", track 1 empty, track 2 "Second", in two packs.
  const char texts[24] = {'D', 'i', 's', 'c', 0, 0, 'S', 'e', 'c', 'o', 'n', 'd', 0};
  std::vector<std::uint8_t> block(4 + 2 * 18, 0);
  // This length also counts the two bytes after it: 2 + 2 × 18 = 38.
  block[1] = 2 + 2 * 18;
  // The first twelve text bytes end with the whole word "Second", so the second pack starts at its
  // terminator: track 2, sequence number 1, six characters stored before.
  const std::uint8_t heads[2][4] = {{0x80, 0, 0, 0}, {0x80, 2, 1, 6}};
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* p = block.data() + 4 + 18 * i;
    std::memcpy(p, heads[i], 4);
    std::memcpy(p + 4, texts + 12 * i, 12);
    // The CRC comes last because it covers the header and text bytes copied above.
    const std::uint16_t crc = orv::engine::CDTextPackCRC(p);
    p[16] = static_cast<std::uint8_t>(crc >> 8);
    p[17] = static_cast<std::uint8_t>(crc & 0xFF);
  }
  TCDTextProperties back = TCDTextProperties::CreateFromBlock(block.data(), block.size());
  EXPECT_EQ(back.CRCErrors, 0);
  EXPECT_TRUE(back.Titles == (QStringList{"Disc", "", "Second"})) << back.Titles.join(QLatin1Char('|')).toStdString();
}

TEST(CDText, CharacterPositionStopsAt15AndTextsAreLatin1) {
  TCDTextProperties t;
  t.SetTrackCount(1);
  t.SetTitle(0, QString(40, QLatin1Char('a')));
  t.SetTitle(1, QStringLiteral("Caf\u00e9 \u4e00"));   // é fits ISO 8859-1, the ideogram not
  Block b;
  t.BuildPacks(b.bytes.data(), b.bytes.size());
  // The 40 letters spread over several packs: the second has 12 letters before it and the third
  // 24, which the four-bit position field can only give as 15.
  EXPECT_EQ(b.Pack(1)[3] & 0x0F, 12);
  EXPECT_EQ(b.Pack(2)[3] & 0x0F, 15);
  TCDTextProperties back = TCDTextProperties::CreateFromBlock(b.bytes.data(), b.bytes.size());
  EXPECT_EQ(back.GetTitle(1), QStringLiteral("Caf\u00e9 ?"));
}

TEST(CDText, TooMuchTextIsCutAtTheBlockLimitAndReported) {
  TCDTextProperties t = Album(20);
  for (int i = 0; i <= 20; ++i) {
    // Neighbouring tracks get different letters, so a text read back at the wrong track would fail
    // the prefix check below.
    t.SetComposer(i, QString(120, QChar('c' + i % 20)));
    t.SetMessage(i, QString(40, QLatin1Char('m')));
  }
  Block b;
  TCDTextBuildResult r = t.BuildPacks(b.bytes.data(), b.bytes.size());
  EXPECT_TRUE(r.Truncated);
  EXPECT_GT(r.CutTexts, 0);
  // Sequence numbers are one byte, which allows 256 packs. Three go to the size information,
  // leaving 253 for texts; titles need 37 and performers 22, so at most 194 of the 212 composer
  // packs fit. The cut falls among the composers, and the messages after them are dropped whole.
  EXPECT_EQ(r.PackCount, 256);
  EXPECT_EQ(b.Length(), 256 * 18);
  EXPECT_EQ(b.Pack(255)[2], 255);
  EXPECT_EQ(b.Pack(255)[0], 0x8F);
  TCDTextProperties back = TCDTextProperties::CreateFromBlock(b.bytes.data(), b.bytes.size());
  EXPECT_EQ(back.CRCErrors, 0);
  EXPECT_TRUE(back.Titles == t.Titles);
  EXPECT_TRUE(back.Performers == t.Performers);
  EXPECT_TRUE(back.Messages.isEmpty());
  ASSERT_FALSE(back.Composers.isEmpty());
  EXPECT_LT(back.Composers.size(), 21);
  // The text at the cut is a shortened copy of its original.
  const qsizetype last = back.Composers.size() - 1;
  EXPECT_TRUE(t.Composers[last].startsWith(back.Composers[last]));
  EXPECT_LT(back.Composers[last].size(), t.Composers[last].size());

  // A small block holds fewer packs still.
  std::vector<std::uint8_t> small(4 + 18 * 10, 0);
  // 4 + 18 × 10 bytes have room for exactly ten packs, so here the buffer sets the limit, not the
  // sequence number.
  r = t.BuildPacks(small.data(), small.size());
  EXPECT_EQ(r.PackCount, 10);
  EXPECT_TRUE(r.Truncated);
}

TEST(CDText, DiagnosticFileHoldsExactlyThePacks) {
  TCDTextProperties t = Album(2);
  Block b;
  TCDTextBuildResult r = t.BuildPacks(b.bytes.data(), b.bytes.size(), true);
  // The environment has to provide XDG_STATE_HOME before this runs, as a std::string cannot be
  // built from a null pointer.
  const std::string state = std::getenv("XDG_STATE_HOME");
  const std::string bin = orv::test::ReadFileBytes(state + "/orv/CDTEXT.BIN");
  ASSERT_EQ(bin.size(), static_cast<std::size_t>(r.PackCount) * 18);
  // The file leaves out the four-byte block header, so the comparison starts behind it.
  EXPECT_EQ(0, std::memcmp(bin.data(), b.bytes.data() + 4, bin.size()));
}

TEST(CDText, ReadingCountsBadCRCsAndRejectsShortHeaders) {
  TCDTextProperties t = Album(1);
  Block b;
  t.BuildPacks(b.bytes.data(), b.bytes.size());
  b.bytes[4 + 5] ^= 0x20;   // a changed text byte
  TCDTextProperties back = TCDTextProperties::CreateFromBlock(b.bytes.data(), b.bytes.size());
  EXPECT_EQ(back.CRCErrors, 1);

  // A length of 2 covers just the rest of the header, so there are no packs to read.
  std::uint8_t header[4] = {0, 2, 0, 0};
  TCDTextProperties none = TCDTextProperties::CreateFromBlock(header, sizeof header);
  EXPECT_FALSE(none.Valid);
  EXPECT_TRUE(none.Titles.isEmpty());

  // A length beyond the data read is bounded by the data.
  std::vector<std::uint8_t> cut(b.bytes.begin(), b.bytes.begin() + 4 + 18 * 2);
  // The copied header still announces the full length. The first pack is the damaged one, so a CRC
  // error does not make the result invalid.
  TCDTextProperties part = TCDTextProperties::CreateFromBlock(cut.data(), cut.size());
  EXPECT_TRUE(part.Valid);
}

TEST(CDText, AccessorsStayInsideTheLists) {
  TCDTextProperties t;
  EXPECT_TRUE(t.Valid);
  EXPECT_EQ(t.GetTitle(0), QString());
  t.SetTrackCount(2);
  // Two tracks make three entries with the disc's, and a new entry holds a single space, which
  // counts as blank when packs are built.
  EXPECT_EQ(t.Titles.size(), 3);
  EXPECT_EQ(t.GetTitle(2), QStringLiteral(" "));
  EXPECT_EQ(t.GetTitle(3), QString());
  EXPECT_EQ(t.GetTitle(-1), QString());
  // Reading outside the list gives an empty string, but writing there raises.
  EXPECT_THROW(t.SetTitle(3, QStringLiteral("x")), EListError);
  // Empty performers only: no 0x81 packs.
  Block b;
  t.SetTitle(0, QStringLiteral("Only a title"));
  // The performers are now a mix of spaces and an empty string; both are blank, so the type gets
  // no packs and its count in the size table stays 0.
  t.SetPerformer(1, QString());
  TCDTextBuildResult r = t.BuildPacks(b.bytes.data(), b.bytes.size());
  for (int i = 0; i < r.PackCount; ++i) EXPECT_NE(b.Pack(i)[0], 0x81);
  EXPECT_EQ(b.Pack(r.PackCount - 3)[9], 0);
}

}  // namespace
