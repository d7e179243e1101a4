// The source track list read from image cue sheets, without drives: where data files are looked
// up, how lengths and offsets come out, what is refused (naming its line), and the length and
// truncation rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "copier/ConsoleDisplay.h"
#include "copier/CopyTrack.h"
#include "copier/CopyTrackList.h"
#include "copier/Settings.h"
#include "tests/support/TestSupport.h"

namespace {

struct Image {
  std::string dir;
  orv::copier::TConsoleDisplay display{nullptr, nullptr};
  TCopyProfile profile{QStringLiteral("\\test"), false};
  std::unique_ptr<TCopyTrackList> list;

  explicit Image(const std::string& cue, const std::vector<std::pair<std::string, std::size_t>>& files = {}) {
    dir = orv::test::MakeTempDir("cue");
    for (const auto& [name, size] : files) orv::test::WriteFileBytes(dir + "/" + name, std::string(size, '\x11'));
    orv::test::WriteFileBytes(dir + "/image.cue", cue);
    list = std::make_unique<TCopyTrackList>(nullptr, &display, nullptr, profile);
    list->ImageMode = 2;
    list->CueSheetName = dir + "/image.cue";
  }
  TCopyCDTrack& Track(int i) { return *list->CopyTrack(i); }
};

std::string ErrorOf(Image& image) {
  try {
    image.list->Prepare();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

}  // namespace

TEST(CopyTrackList, MsfTexts) {
  EXPECT_EQ(orv::copier::FormatMSF(150), "00:02:00");
  EXPECT_EQ(orv::copier::FormatMSF(-150), "-00:02:00");
  EXPECT_EQ(orv::copier::FormatMSF(4500 * 80 + 75 * 59 + 74), "80:59:74");
  EXPECT_EQ(orv::copier::ParseMSF("00:02:00"), 150);
  EXPECT_EQ(orv::copier::ParseMSF("1:0:1"), 4501);
  EXPECT_THROW(orv::copier::ParseMSF("00:02"), Exception);
  EXPECT_THROW(orv::copier::ParseMSF("aa:02:00"), Exception);
}

TEST(CopyTrackList, OneFileWithStoredPregapsAndARestLength) {
  // Track 1: 10 Mode 1 sectors; track 2: audio with a stored 2-sector pre-gap; its length is the
  // rest of the file (3 sectors).
  Image image("FILE \"data.bin\" BINARY\r\n"
              "  TRACK 01 MODE1/2048\r\n"
              "    FLAGS DCP\r\n"
              "    index 01 00:00:00\r\n"
              "  TRACK 02 AUDIO\r\n"
              "    INDEX 00 00:00:10\r\n"
              "    INDEX 01 00:00:12\r\n"
              "    INDEX 02 00:00:13\r\n",
              {{"data.bin", 10 * 2048 + 5 * 2352}});
  ASSERT_EQ(ErrorOf(image), "");
  ASSERT_EQ(image.list->Count(), 2);
  EXPECT_EQ(image.Track(0).TrackInfo.Length, 10);
  EXPECT_EQ(image.Track(0).TrackInfo.Control & 0x06, 0x06) << "data track with its copy flag";
  EXPECT_EQ(image.Track(0).TrackInfo.Pregap, 150) << "the first track has at least 150";
  EXPECT_EQ(image.Track(1).TrackInfo.Length, 3);
  EXPECT_EQ(image.Track(1).TrackInfo.Pregap, 2);
  EXPECT_TRUE(image.Track(1).HasPregapData);
  EXPECT_EQ(image.Track(1).FileOffset, 10 * 2048);
  EXPECT_EQ(image.list->GetLengthFlags(0, 0, 0), 10 + 3 + 2);
  // On the disc a pre-gap takes its room once: read from the image, or made by the writer.
  const std::int32_t stored = image.list->GetLengthFlags(1, 0, 0);
  image.Track(1).HasPregapData = false;
  EXPECT_EQ(image.list->GetLengthFlags(1, 0, 0), stored);
}

TEST(CopyTrackList, TheFirstTracksIndex0LiesAtSectorZero) {
  // A hidden track of 10 sectors before track 1's start: the file holds it from the disc's sector
  // 0 on, and the 150 sectors before sector 0 are silence no file holds. Track 1 keeps all of its
  // 20 sectors, and the pre-gap written is 160.
  Image image("FILE \"a.bin\" BINARY\r\n"
              "  TRACK 01 AUDIO\r\n"
              "    INDEX 00 00:00:00\r\n"
              "    INDEX 01 00:00:10\r\n",
              {{"a.bin", 30 * 2352}});
  ASSERT_EQ(ErrorOf(image), "");
  ASSERT_EQ(image.list->Count(), 1);
  const TCopyCDTrack& t = image.Track(0);
  EXPECT_EQ(t.TrackInfo.Length, 20);
  EXPECT_EQ(t.TrackInfo.Pregap, 160);
  EXPECT_EQ(t.PregapUnstored, 150);
  EXPECT_TRUE(t.HasPregapData);
  EXPECT_EQ(t.FileOffset, 0);
  EXPECT_EQ(image.list->GetLengthFlags(1, 0, 0), 20 + 160);
}

// A wave file named by a cue sheet: its samples begin after its chunks (a list chunk of odd size
// before them here), and the last sector they do not fill belongs to the track.
TEST(CopyTrackList, AWaveFilesSamplesAreTheTrack) {
  std::string wave = "RIFF____WAVEfmt ";
  const auto le = [&wave](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wave += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(176400, 4), le(4, 2), le(16, 2);
  wave += "LIST";
  le(5, 4);
  wave += std::string("INFOx") + '\0';
  wave += "data";
  const std::uint32_t samples = 2 * 2352 + 1000;
  le(samples, 4);
  const std::size_t offset = wave.size();
  wave += std::string(samples, '\x22');
  Image image("FILE \"a.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  orv::test::WriteFileBytes(image.dir + "/a.wav", wave);
  ASSERT_EQ(ErrorOf(image), "");
  ASSERT_EQ(image.list->Count(), 1);
  EXPECT_EQ(image.Track(0).FileOffset, static_cast<std::int64_t>(offset));
  EXPECT_EQ(image.Track(0).TrackInfo.Length, 3);
}

TEST(CopyTrackList, FilesAreLookedUpBesideTheCueSheetOrWhereTheyAreNamed) {
  Image image("FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n", {{"a.bin", 4 * 2048}});
  const std::string elsewhere = orv::test::MakeTempDir("elsewhere") + "/b.bin";
  orv::test::WriteFileBytes(elsewhere, std::string(3 * 2352, '\0'));
  orv::test::WriteFileBytes(image.dir + "/image.cue", "FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
                                                      "FILE \"" + elsewhere + "\" MOTOROLA\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  ASSERT_EQ(ErrorOf(image), "");
  ASSERT_EQ(image.list->Count(), 2);
  EXPECT_EQ(image.Track(0).FileName, image.dir + "/a.bin");
  EXPECT_EQ(image.Track(1).FileName, elsewhere);
  EXPECT_EQ(image.Track(1).SourceByteOrder, 0) << "MOTOROLA: big-endian samples";
  EXPECT_EQ(image.Track(1).TrackInfo.Length, 3);
}

TEST(CopyTrackList, DamagedCueSheetsNameTheirLine) {
  struct Case {
    std::string cue;
    std::vector<std::pair<std::string, std::size_t>> files;
    std::string says;
  } cases[] = {
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE7/2048\r\n", {{"d.bin", 2048}}, "Sector mode \"MODE7/2048\" is unknown."},
      {"FILE \"missing.bin\" BINARY\r\n", {}, ":1: the data file"},
      {"FILE \"sub\" BINARY\r\n", {}, "missing or not a regular file"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:xx:00\r\n", {{"d.bin", 2048}}, ":3: "},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n    LENGTH 00:00:20\r\n",
       {{"d.bin", 2048 * 5}}, "is shorter than track 1"},
      // An image's own length of a precision that is not raw, its data file cut short: what is
      // missing is said.
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n    REM LENGTH 00:00:10\r\n",
       {{"d.bin", 5 * 2352 + 100}},
       ":2: the data file \"DIR/d.bin\" is shorter than track 1 needs: it holds 11,860 bytes, and the 11,660 bytes (5 "
       "sectors of 2,352 bytes) up to the end of track 1 are missing; the file may have been cut short"},
      // Without lengths (an image of an older build), the file ending in the last track's pre-gap.
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:10\r\n    INDEX 01 00:00:12\r\n",
       {{"d.bin", 10 * 2048 + 2352}},
       ":4: the data file \"DIR/d.bin\" (22,832 bytes) holds no whole sector of track 2, so the track's length cannot "
       "be derived: the file may have been cut short"},
      {"FILE \"d.bin\" COMPRESSED-DATA\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n", {{"d.bin", 100}},
       "a compressed track needs its LENGTH"},
      {"  TRACK 01 AUDIO\r\n", {}, "TRACK before any FILE"},
      {"REM nothing\r\n", {}, "describes no track"},
      // Cut inside its last line: what the line would have said is unknown.
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:0", {{"d.bin", 2048}},
       ":3: the cue sheet ends inside this line"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n  TRA", {{"d.bin", 2048}},
       ":4: the cue sheet ends inside this line"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 4294967297 MODE1/2048\r\n    INDEX 01 00:00:00\r\n", {{"d.bin", 2048}},
       ":2: \"4294967297\" is no track number"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 00 MODE1/2048\r\n", {{"d.bin", 2048}}, ":2: \"00\" is no track number"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK MODE1/2048\r\n", {{"d.bin", 2048}}, ":2: \"MODE1/2048\" is no track number"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 02 MODE1/2048\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n",
       {{"d.bin", 2048}}, ":4: track 2 does not follow track 2"},
      {"CATALOG 12345\r\nFILE \"d.bin\" BINARY\r\n", {{"d.bin", 2048}}, ":1: CATALOG needs 13 digits"},
      {"FILE \"d.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    ISRC US-ABC-12\r\n", {{"d.bin", 2352}},
       ":3: ISRC needs 12 letters and digits"},
      {"FILE \"d.bin\" BINARY\r\n    ISRC USABC1234567\r\n", {{"d.bin", 2352}}, ":2: ISRC before any TRACK"},
      {"CDTEXTFILE \"none.cdt\"\r\n", {}, ":1: the CD-Text file"},
      {"FILE \"w.wav\" WAVE\r\n", {{"w.wav", 2352}}, ":1: the wave file \""},
      {"FILE \"a.aif\" AIFF\r\n", {{"a.aif", 2352}}, ":1: AIFF files are not read"},
      {"CDTEXTFILE \"d.cdt\"\r\n", {{"d.cdt", 40}}, ":1: the CD-Text file \""},
  };
  for (const Case& c : cases) {
    Image image(c.cue, c.files);
    std::filesystem::create_directories(image.dir + "/sub");
    const std::string error = ErrorOf(image);
    std::string says = c.says;
    if (const auto at = says.find("DIR/"); at != std::string::npos) says.replace(at, 3, image.dir);
    EXPECT_NE(error.find(says), std::string::npos) << c.cue << "\n" << error;
    EXPECT_EQ(image.list->Count(), 0) << "nothing half-read is used";
  }
}

// Where a track's length comes from: a LENGTH line, the REM LENGTH line of an image of a
// precision that is not raw, or else the data file (a remark of another program's that is no
// time passes), and a data file ending inside a sector is told.
TEST(CopyTrackList, TrackLengthsFromLengthLinesOrTheDataFile) {
  struct Case {
    const char* name;
    std::string lengthLine;   // after INDEX 01
    std::size_t fileBytes;
    std::int32_t length;
    bool toldEndsInsideASector;
  } cases[] = {
      {"LENGTH", "    LENGTH 00:00:03\r\n", 5 * 2352, 3, false},
      {"REM LENGTH", "    REM LENGTH 00:00:03\r\n", 5 * 2352, 3, false},
      {"a remark of another program", "    REM LENGTH 3:45\r\n", 5 * 2352, 5, false},
      {"the rest of the file", "", 5 * 2352, 5, false},
      {"the rest of a file that ends inside a sector", "", 5 * 2352 + 100, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image("FILE \"d.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n" + c.lengthLine,
                {{"d.bin", c.fileBytes}});
    ASSERT_EQ(ErrorOf(image), "");
    ASSERT_EQ(image.list->Count(), 1);
    EXPECT_EQ(image.Track(0).TrackInfo.Length, c.length);
    EXPECT_EQ(image.display.HasLine("The data file \"" + image.dir + "/d.bin\" ends inside a sector: its last 100 bytes "
                                    "are left out"),
              c.toldEndsInsideASector);
  }
}

TEST(CopyTrackList, TruncationKeepsAShortenedTrackOnlyWhenEnoughIsLeft) {
  Image image("FILE \"d.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n    LENGTH 00:20:00\r\n"
              "  TRACK 02 AUDIO\r\n    INDEX 01 00:20:00\r\n    LENGTH 00:20:00\r\n",
              {{"d.bin", 3000u * 2352}});
  image.profile.SetWriteMethod(2);
  ASSERT_EQ(ErrorOf(image), "");
  for (int i = 0; i < 2; ++i) image.Track(i).Prepare(false);
  // Track 1 takes 150 + 1500 from -150 (up to 1500); track 2 has no pre-gap.
  image.list->TruncateTo(1500 + 301);
  EXPECT_TRUE(image.Track(1).Skip) << "301 sectors left: the track goes";
  image.Track(1).Skip = false;
  image.Track(1).Length = 1500;
  image.list->TruncateTo(1500 + 302);
  EXPECT_FALSE(image.Track(1).Skip);
  EXPECT_EQ(image.Track(1).Length, 302) << "302 left: a shortened track stays";
  EXPECT_EQ(image.list->GetLengthFlags(0, 0, 0), 1500 + 302);
  image.Track(1).Skip = true;
  EXPECT_EQ(image.list->GetLengthFlags(0, 0, 0), 1500);
  EXPECT_EQ(image.list->GetLengthFlags(2, 0, 0), 1500 + 302) << "flag 2 counts skipped tracks";
}

// What an image keeps of the disc beside its tracks: the catalog number, the ISRC codes and the
// CD-Text block (a file of its own: the packs as cue sheet readers take them, or, as older images
// hold it, the block as a drive reads it, 4-byte header first; a closing zero byte allowed). The
// list keeps the drive's form.
TEST(CopyTrackList, CatalogIsrcAndCdTextOfAnImage) {
  const std::string packs(36, '\x80');
  const std::string header = {'\0', '\x26', '\0', '\0'};
  for (const std::string& cdText : {header + packs + '\0', header + packs, packs, packs + '\0'}) {
    SCOPED_TRACE(cdText.size());
    Image image("CATALOG 1234567890123\r\nCDTEXTFILE \"t.cdt\"\r\nFILE \"d.bin\" BINARY\r\n"
                "  TRACK 01 AUDIO\r\n    ISRC USABC1234567\r\n    INDEX 01 00:00:00\r\n"
                "  TRACK 02 AUDIO\r\n    INDEX 01 00:00:02\r\n",
                {{"d.bin", 4 * 2352}});
    orv::test::WriteFileBytes(image.dir + "/t.cdt", cdText);
    ASSERT_EQ(ErrorOf(image), "");
    ASSERT_NE(image.list->GetCatalogNumber(), nullptr);
    EXPECT_STREQ(image.list->GetCatalogNumber(), "1234567890123");
    ASSERT_EQ(image.list->CDTextBlock.size(), 40u);
    EXPECT_EQ(std::string(image.list->CDTextBlock.begin(), image.list->CDTextBlock.end()), header + packs);
    EXPECT_EQ(image.list->CDTextPacks, image.list->CDTextBlock.data());
    EXPECT_TRUE(image.Track(0).TrackInfo.ISRCValid);
    EXPECT_EQ(std::string(image.Track(0).TrackInfo.ISRC, 12), "USABC1234567");
    EXPECT_FALSE(image.Track(1).TrackInfo.ISRCValid);
  }
}
