// The image and audio track creators read what the track nodes describe: margins, data start,
// MPEG packs packed into Form 2 sectors with their subheaders, index marks, ISRCs; a source that
// ends before the track does is an error naming the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/tools/CDAudioWave.h"
#include "engine/StatusDisplay.h"
#include "engine/WritingError.h"
#include "project/AudioTrack.h"
#include "project/ProjectQuestions.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/jobs/CreateMediaTracks.h"
#include "project/jobs/tests/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

using namespace orv::jobstest;

namespace {

// An unsaved project to which a test appends tracks. The project owns the nodes, so the returned
// pointers are valid only while it lives.
struct TProject {
  std::unique_ptr<TTreeVCD> Project;
  explicit TProject(const std::string& dir) : Project(std::make_unique<TTreeVCD>(dir + "/p.vcd", true)) {
    Project->MarkLoaded();
  }
  TTreeImageTrack* Image(const std::string& file, std::uint8_t sectorMode, std::uint8_t kind = 255) {
    auto t = std::make_unique<TTreeImageTrack>(Project.get(), static_cast<int>(Project->ChildCount()) + 1, true);
    t->SetSectorMode(sectorMode);
    // 255 stands for "not given" and leaves the kind that the node was constructed with.
    if (kind != 255) t->FTrackKind = kind;
    t->SetSourceFile(file);
    return static_cast<TTreeImageTrack*>(Project->AddTrack(std::move(t)));
  }
  TTreeAudioTrack* Audio(const std::string& file) {
    auto t = std::make_unique<TTreeAudioTrack>(Project.get(), static_cast<int>(Project->ChildCount()) + 1, true);
    t->SetSourceFile(file);
    return static_cast<TTreeAudioTrack*>(Project->AddTrack(std::move(t)));
  }
};

// Every sector of one pass over the data part.
std::vector<std::uint8_t> ReadPass(TCreateCDTrack& track, int perCall = 7) {
  // Reads the way a job does: BeginPart, blocks of at most perCall sectors, EndPart. The last
  // block may be shorter: 40 sectors at 16 per call are read as 16, 16 and 8. Calling it again on
  // the same track relies on BeginPart to rewind.
  std::vector<std::uint8_t> out;
  track.BeginPart(tpData);
  for (int done = 0; done < track.Length;) {
    const int n = std::min(perCall, track.Length - done);
    // The filler is neither zero nor left to chance, so a margin or fill byte that the track
    // forgot to write shows up in the zero checks.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n) * track.SectorSize, 0xEE);
    EXPECT_EQ(track.ReadSectors(buffer.data(), n, track.SectorSize, nullptr, 0), n);
    out.insert(out.end(), buffer.begin(), buffer.end());
    done += n;
  }
  track.EndPart();
  return out;
}

// The lines a job's log gets, and of them the warnings.
struct TLog : TStatusDisplay {
  std::vector<QString> Lines;
  std::vector<QString> Warnings;
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int, int, int, std::int32_t) override {}
  void ShowStatusArgsEx(int, int, int, const TFormatArgs&, std::int32_t) override {}
  void SetText(int kind, int, const QString& text) override {
    // Warnings land in both lists, so a test that expects exactly one entry in Lines also rules
    // out an additional warning.
    Lines.push_back(text);
    if (kind == skWarning) Warnings.push_back(text);
  }
  void ShowException(const std::exception&) override {}
  int MessageBox(const QString&, const QString&, unsigned) override { return 0; }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 0; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

// Gives the message of what f threw, or an empty string if it threw nothing. The callers search
// the result for a non-empty text, so a missing exception fails the test too.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

TEST(MediaTrackCreators, IndexMarksBecomeSectorOffsets) {
  // Marks count samples, 588 to a sector, and the table holds sectors: 58800 / 588 = 100. A mark
  // in sector 0 adds no index, and two marks in the same sector give one. With a length of 300,
  // mark 300 * 588 falls on sector 300, which is already past the last one, 299.
  struct Row {
    const char* name;
    std::vector<std::int32_t> marks;
    std::vector<std::int32_t> positions;   // indexes 2, 3, ...
  } rows[] = {
      {"marks at 0, 58800, 117600", {0, 58800, 117600}, {100, 200}},
      {"rounded toward zero", {58800 + 587, 117600 + 1}, {100, 200}},
      {"out of order and repeated", {117600, 58800, 58801, 0, 100}, {100, 200}},
      {"at and beyond the end", {58800, 300 * 588, 301 * 588}, {100}},
  };
  for (const Row& r : rows) {
    const auto table = orv::jobs::IndexTableOfMarks(r.marks, 300);
    EXPECT_EQ(std::vector<std::int32_t>(table.Positions, table.Positions + table.Count), r.positions) << r.name;
  }
  std::vector<std::int32_t> many;
  // All 120 marks fall in different sectors inside the track, so only the table's limit can
  // shorten the list: indexes 2 to 99 are 98 entries.
  for (int i = 1; i <= 120; ++i) many.push_back(i * 588);
  EXPECT_EQ(orv::jobs::IndexTableOfMarks(many, 300).Count, 98);
}

TEST(MediaTrackCreators, IsrcTextsForTheCueSheet) {
  // A code is 12 characters: two for the country, three for the owner, two for the year and five
  // for the number. Hyphens are dropped and a four-digit year keeps its last two digits, so 2001
  // becomes 01. "DE-K25-01-42" fails because its number has two digits instead of five.
  struct Row {
    const char* text;
    const char* code;   // nullptr: none
  } rows[] = {
      {"DE-K25-2001-00042", "DEK250100042"},
      {"US-ABC-1999-12345", "USABC9912345"},
      {"USABC9912345", "USABC9912345"},
      {"", nullptr},
      {"DE-K25-01-42", nullptr},
      {"ENU-ORV-2026-00000", nullptr},
      // The subchannel holds upper-case letters and digits only: lower case is taken in upper
      // case, anything else is no code.
      {"usabc9912345", "USABC9912345"},
      {"de-k25-2001-00042", "DEK250100042"},
      {"US-AB!-99-12345", nullptr},
      {"US-ABC-99-1234A", nullptr},
      {"US-ABC-19X9-12345", nullptr},
      {"XX", nullptr},
  };
  for (const Row& r : rows) {
    // The code fills all 12 bytes and has no terminating zero, so it has to be compared with an
    // explicit length.
    char code[12] = {};
    const bool ok = ISRCCodeForCue(r.text, code);
    EXPECT_EQ(ok, r.code != nullptr) << r.text;
    // A wrong result has already been reported above; this check keeps a null expectation from
    // being made into a string.
    if (ok && r.code != nullptr) {
      EXPECT_EQ(std::string(code, 12), r.code) << r.text;
    }
  }
  // What the property sheet fills in for a track without a code means none.
  for (const char* none : {"", "EN-ORV-2026-00000", "DE-orv-1999-00000", "ENORV2600000"})
    EXPECT_TRUE(IsPlaceholderISRC(none)) << none;
  // Neither the owner ORV nor the number 00000 makes a placeholder by itself: the second code has
  // the owner with another number, the third the number with another owner.
  for (const char* real : {"DE-K25-2001-00042", "US-ORV-2026-00001", "GB-XY1-2024-00000"})
    EXPECT_FALSE(IsPlaceholderISRC(real)) << real;
}

// A code the user gave that does not go on the disc is told, naming the track: one that is no
// ISRC, or one of a data image. A placeholder is no code and is not told.
TEST(MediaTrackCreators, IsrcCodesLeftOffAreToldNamingTheTrack) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteWave(dir + "/a.wav", 300, 3);
  WriteImage(dir + "/audio.bin", 300, 2352, 4);
  WriteImage(dir + "/data.iso", 300, 2048, 5);
  struct Row {
    const char* name;
    bool image;
    const char* file;
    std::uint8_t sectorMode;
    const char* isrc;
    bool written;
    // Only a part of the warning is compared, so a row can leave out the words it does not care
    // about.
    const char* told;   // nullptr: nothing
  } rows[] = {
      {"audio track, valid code", false, "a.wav", 0, "DE-K25-2001-00042", true, nullptr},
      {"audio track, lower case", false, "a.wav", 0, "usabc9912345", true, nullptr},
      {"audio track, no code", false, "a.wav", 0, "XX", false, "Track 1: its ISRC \"XX\" is not written: it is no code"},
      {"audio track, letter in the number", false, "a.wav", 0, "US-ABC-99-1234A", false, "its ISRC \"US-ABC-99-1234A\""},
      {"audio track, placeholder", false, "a.wav", 0, "EN-ORV-2026-00000", false, nullptr},
      {"audio image, no code", true, "audio.bin", 17, "US-AB", false, "Track 1: its ISRC \"US-AB\" is not written"},
      {"audio image, valid code", true, "audio.bin", 17, "US-ABC-99-12345", true, nullptr},
      {"data image", true, "data.iso", 0, "US-ABC-99-12345", false,
       "Track 1: its ISRC \"US-ABC-99-12345\" is not written: only audio tracks carry one."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TProject p(dir);
    // Image nodes derive from audio nodes, which lets one pointer serve both kinds of row; the
    // creator below casts it back according to the same flag.
    TTreeAudioTrack* node = r.image ? static_cast<TTreeAudioTrack*>(p.Image(dir + "/" + r.file, r.sectorMode))
                                    : p.Audio(dir + "/" + r.file);
    node->FISRC = r.isrc;
    TLog log;
    // The audio creator derives from the image creator, so both kinds are held and driven through
    // the base type.
    std::unique_ptr<TCreateImageTrack> track =
        r.image ? std::make_unique<TCreateImageTrack>(nullptr, &log, static_cast<TTreeImageTrack*>(node))
                : std::make_unique<TCreateAudioTrack>(nullptr, &log, node);
    track->Prepare(false);
    TCueSheetEntry entry{};
    track->FillCueEntry(entry);
    // The valid flag is 255 for a code that is written, not 1.
    EXPECT_EQ(entry.ISRCCodeValid, r.written ? 255 : 0);
    if (r.written) {
      char code[12];
      // The expected code comes from the converter itself, whose results are pinned by the test of
      // the ISRC texts. Here it only matters that the entry carries that result.
      ASSERT_TRUE(ISRCCodeForCue(r.isrc, code));
      EXPECT_EQ(std::string(entry.ISRC, 12), std::string(code, 12));
    }
    if (r.told) {
      // The log is looked at after both Prepare and FillCueEntry, so a warning given by each of
      // them would count as two and fail.
      ASSERT_EQ(log.Warnings.size(), 1u);
      EXPECT_TRUE(log.Warnings[0].contains(QString::fromUtf8(r.told))) << log.Warnings[0].toStdString();
    } else {
      // The streamed text is evaluated only when the check fails, so front() is never called on an
      // empty list.
      EXPECT_TRUE(log.Warnings.empty()) << log.Warnings.front().toStdString();
    }
  }
}

// The project file keeps no length of an audio source: a source modified after the project was
// saved is written as it is now, and the job tells which track's source changed and its length.
TEST(MediaTrackCreators, SourceChangedAfterTheProjectWasSavedIsTold) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteWave(dir + "/kept.wav", 300, 3);
  WriteWave(dir + "/changed.wav", 450, 4);
  WriteImage(dir + "/changed.bin", 400, 2352, 5);
  {
    // The scope ends the first project before its sources are rewritten, and the test goes on with
    // the one loaded from the saved file.
    TProject p(dir);
    p.Audio(dir + "/kept.wav");
    p.Audio(dir + "/changed.wav");
    p.Image(dir + "/changed.bin", 17);
    p.Project->Save();
  }
  // Written again after the save, shorter (and the image longer); the times are set apart so
  // that the order does not hang on the clock's resolution.
  WriteWave(dir + "/changed.wav", 150, 4);
  WriteImage(dir + "/changed.bin", 500, 2352, 5);
  // Sets the access and modification times back by the given seconds. It has to run after the last
  // write to a file, since writing makes the modification time current again. A failed assertion
  // leaves only the lambda, not the test.
  const auto stamp = [](const std::string& file, int secondsAgo) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  };
  // The project file lies in the middle: kept.wav at 30 seconds ago is older than it, while the
  // two changed sources at 10 seconds ago are newer.
  stamp(dir + "/p.vcd", 20);
  stamp(dir + "/kept.wav", 30);
  stamp(dir + "/changed.wav", 10);
  stamp(dir + "/changed.bin", 10);
  TTreeVCD loaded(dir + "/p.vcd", false);
  orv::project::TFixedAnswers answers;
  loaded.SetQuestions(&answers);
  ASSERT_TRUE(loaded.LoadChildren()) << answers.Errors;
  ASSERT_EQ(loaded.GetTrackCount(), 3u);
  struct Row {
    std::int32_t length;
    // Times are minutes, seconds and frames at 75 sectors a second: 150 sectors are exactly 2
    // seconds, and 500 are 6 seconds (450 sectors) and 50 frames.
    const char* told;   // nullptr: nothing
  } rows[] = {
      {300, nullptr},
      {150, "the track is written as the file is now, 0:02.00 (150 sectors)."},
      {500, "the track is written as the file is now, 0:06.50 (500 sectors)."},
  };
  // Row i belongs to track i + 1, in the order in which the tracks were added before the save.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    auto* node = dynamic_cast<TTreeAudioTrack*>(loaded.GetTrack(i));
    ASSERT_NE(node, nullptr);
    TLog log;
    auto* image = dynamic_cast<TTreeImageTrack*>(node);
    std::unique_ptr<TCreateImageTrack> track = image ? std::make_unique<TCreateImageTrack>(nullptr, &log, image)
                                                     : std::make_unique<TCreateAudioTrack>(nullptr, &log, node);
    track->Prepare(false);
    EXPECT_EQ(track->Length, rows[i].length);
    if (rows[i].told) {
      ASSERT_EQ(log.Warnings.size(), 1u);
      const std::string text = log.Warnings[0].toStdString();
      // rfind from position 0 is a test of how the text starts. The modification time that follows
      // differs from run to run, so the comparison stops before it and the end of the text is
      // searched for separately.
      EXPECT_EQ(text.rfind("Track " + std::to_string(i + 1) + ": the source \"" + node->FFileName +
                               "\" was changed after the project was saved (modified ",
                           0),
                0u)
          << text;
      EXPECT_NE(text.find(rows[i].told), std::string::npos) << text;
    } else {
      EXPECT_TRUE(log.Warnings.empty()) << log.Warnings.front().toStdString();
    }
  }
  // A source set anew is the one the user chose: nothing to tell.
  auto* changed = dynamic_cast<TTreeAudioTrack*>(loaded.GetTrack(1));
  // Even the same file name counts as a new choice and clears the note made while loading.
  changed->SetSourceFile(changed->FFileName);
  EXPECT_EQ(changed->FSourceChange, "");
}

TEST(MediaTrackCreators, SubheadersOfMpegPacks) {
  // Builds an MPEG-1 pack: the pack header takes the first 12 bytes, with 0x21 in byte 4 marking
  // the older form, and the next start code follows at 12, so its id is byte 15.
  auto mpeg1 = [](std::uint8_t id) {
    std::vector<std::uint8_t> p(2324, 0);
    p[2] = 1; p[3] = 0xBA; p[4] = 0x21;
    p[12] = 0; p[13] = 0; p[14] = 1; p[15] = id;
    return p;
  };
  struct Row {
    const char* name;
    std::vector<std::uint8_t> pack;
    // The channel is the stream's number plus one, so 0xE0 gives 1 and 0xE1 gives 2; padding and
    // private streams have channel 0. The submodes share 0x60 and differ in the low bits: 2 for
    // video, 4 for audio, 1 for padding.
    std::uint8_t channel, submode, coding;
  };
  std::vector<Row> rows = {
      {"video", mpeg1(0xE0), 1, 0x62, 0x0F},
      {"second video", mpeg1(0xE1), 2, 0x62, 0x0F},
      {"audio", mpeg1(0xC0), 1, 0x64, 0x7F},
      {"padding", mpeg1(0xBE), 0, 0x61, 0x1F},
      {"private", mpeg1(0xBD), 0, 0x60, 0x00},
  };
  // A system header of 12 bytes (L < 16, not 9): the first stream id at 21 + L.
  auto system = mpeg1(0xBB);
  // Bytes 16 and 17 hold the length L, high byte first. With L = 12 the header ends before byte
  // 30, where the next start code begins, so its id is byte 21 + 12 = 33.
  system[16] = 0; system[17] = 12; system[33] = 0xC0;
  rows.push_back({"system header naming audio", system, 1, 0x64, 0x7F});
  auto systemLong = mpeg1(0xBB);
  // With L = 18 the id is expected at byte 30. The rule for short headers would look at 21 + 18 =
  // 39, which is zero in this pack.
  systemLong[16] = 0; systemLong[17] = 18; systemLong[30] = 0xE0;
  rows.push_back({"long system header naming video", systemLong, 1, 0x62, 0x0F});
  // MPEG-2: stuffing of 3 bytes; the id lies at 17 + 3.
  std::vector<std::uint8_t> mpeg2(2324, 0);
  // The low three bits of byte 13 give the stuffing. The pack header's 14 bytes and 3 of stuffing
  // put the start code at 17 and its id at 20. The bytes before the id stay zero, so the id has to
  // be found by position and not by a search for the prefix.
  mpeg2[4] = 0x44; mpeg2[13] = 0xF8 | 3; mpeg2[20] = 0xE0;
  rows.push_back({"MPEG-2 video", mpeg2, 1, 0x62, 0x0F});
  // MPEG-2 with a system header (no stuffing): its first stream, at 14 + 12.
  std::vector<std::uint8_t> mpeg2System(2324, 0);
  // Without stuffing the system header starts at byte 14, with its id 0xBB at 17. Its length bytes
  // are left at zero, so the stream id at 26 has to be found without them.
  mpeg2System[4] = 0x44; mpeg2System[13] = 0xF8; mpeg2System[16] = 1; mpeg2System[17] = 0xBB; mpeg2System[26] = 0xE0;
  rows.push_back({"MPEG-2 system header naming video", mpeg2System, 1, 0x62, 0x0F});
  for (const Row& r : rows) {
    // The last argument is the file number, which is expected back unchanged whatever the pack
    // holds.
    const auto h = orv::jobs::SubheaderOfPack(r.pack.data(), r.pack.size(), 4);
    EXPECT_EQ(h.File, 4) << r.name;
    EXPECT_EQ(h.Channel, r.channel) << r.name;
    EXPECT_EQ(h.Submode, r.submode) << r.name;
    EXPECT_EQ(h.Coding, r.coding) << r.name;
  }
}

TEST(MediaTrackCreators, ImageWithMarginsDataStartAndRoundedLength) {
  const std::string dir = orv::test::MakeTempDir("media");
  // 10 sectors of pattern after a 3000-byte lead the track skips, plus half a sector.
  WriteImage(dir + "/img.bin", 1, 3000 + 10 * 2048 + 1024, 5);
  TProject p(dir);
  auto* node = p.Image(dir + "/img.bin", 0);
  node->FDataStart = 3000;
  node->FFrontMargin = 150;
  node->FRearMargin = 2;
  // This test gives neither a track list nor a display, so the creator has to manage without both.
  TCreateImageTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  EXPECT_EQ(track.Length, 150 + 11 + 2) << "the half sector is a whole sector of the track";
  EXPECT_EQ(track.SectorSize, 2048);
  // At 7 sectors per call the front margin does not end on a block boundary: the 22nd call covers
  // sectors 147 to 153 and has to join three of margin and four of image.
  const auto bytes = ReadPass(track);
  ASSERT_EQ(bytes.size(), std::size_t(track.Length) * 2048);
  for (std::size_t i = 0; i < 150 * 2048; ++i) ASSERT_EQ(bytes[i], 0) << "front margin at " << i;
  // The pattern depends on the offset in the file, so the first byte after the margin is the one
  // at 3000. A creator that ignored the data start would fail at once.
  for (std::size_t i = 0; i < 10 * 2048 + 1024; ++i)
    ASSERT_EQ(bytes[150 * 2048 + i], PatternByte(5, 3000 + static_cast<std::int64_t>(i))) << "image byte " << i;
  // This tail is the 1024 bytes missing from the half sector and the two sectors of rear margin,
  // 5120 bytes in all.
  for (std::size_t i = 150 * 2048 + 10 * 2048 + 1024; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  // A second pass delivers the same.
  EXPECT_EQ(ReadPass(track, 64), bytes);
}

// An image that ends inside a sector is written whole, its last sector filled up with zeros,
// and the log says so.
TEST(MediaTrackCreators, ImageEndingInsideASectorIsLogged) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteImage(dir + "/whole.bin", 10, 2336, 6);
  // The file has 23460 bytes, ten sectors of 2336 and 100 more. The eleventh sector therefore
  // lacks 2236, the number that the log line has to give.
  WriteImage(dir + "/odd.bin", 1, 10 * 2336 + 100, 6);
  for (const char* name : {"whole.bin", "odd.bin"}) {
    SCOPED_TRACE(name);
    TProject p(dir);
    auto* node = p.Image(dir + "/" + name, 13);
    TLog log;
    TCreateImageTrack track(nullptr, &log, node);
    track.Prepare(false);
    const bool odd = std::string(name) == "odd.bin";
    EXPECT_EQ(track.Length, odd ? 11 : 10);
    if (odd) {
      ASSERT_EQ(log.Lines.size(), 1u);
      EXPECT_EQ(log.Lines[0].toStdString(), "Track 1: the image \"" + dir +
                                                "/odd.bin\" ends inside a sector of 2336 bytes: its last sector holds 100 "
                                                "bytes and is filled up with 2236 zero bytes.");
    } else {
      EXPECT_TRUE(log.Lines.empty());
    }
  }
}

TEST(MediaTrackCreators, ImageThatShrankIsAnErrorNamingIt) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteImage(dir + "/img.bin", 40, 2048, 1);
  TProject p(dir);
  auto* node = p.Image(dir + "/img.bin", 0);
  TCreateImageTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  // The file is halved after Prepare has fixed the length at 40. At 16 sectors per call the first
  // block is still complete; the second, sectors 16 to 31, runs over the new end at 20.
  WriteImage(dir + "/img.bin", 20, 2048, 1);
  const std::string error = ErrorOf([&] { ReadPass(track, 16); });
  EXPECT_NE(error.find(dir + "/img.bin"), std::string::npos) << error;
  EXPECT_NE(error.find("ended early"), std::string::npos) << error;
}

TEST(MediaTrackCreators, UserLengthBeyondTheImageIsZeroFilledAndLogged) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteImage(dir + "/img.bin", 4, 2048, 2);
  TProject p(dir);
  auto* node = p.Image(dir + "/img.bin", 0);
  // The length asked for is known to exceed the file when Prepare runs, so the two missing sectors
  // become zeros and a log line. A file that shrinks after Prepare is an error instead.
  node->FDataLength = 6 * 2048;
  TLog log;
  TCreateImageTrack track(nullptr, &log, node);
  track.Prepare(false);
  EXPECT_EQ(track.Length, 6);
  ASSERT_EQ(log.Lines.size(), 1u);
  EXPECT_TRUE(log.Lines[0].contains(QString::fromStdString(dir + "/img.bin"))) << log.Lines[0].toStdString();
  const auto bytes = ReadPass(track);
  for (std::size_t i = 0; i < 4 * 2048; ++i) ASSERT_EQ(bytes[i], PatternByte(2, static_cast<std::int64_t>(i)));
  for (std::size_t i = 4 * 2048; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
}

TEST(MediaTrackCreators, MpegPacksBecomeForm2SectorsWithSubheaders) {
  const std::string dir = orv::test::MakeTempDir("media");
  // Three 2324-byte MPEG-1 packs: video, audio, padding.
  std::string file;
  for (std::uint8_t id : {std::uint8_t(0xE0), std::uint8_t(0xC0), std::uint8_t(0xBE)}) {
    std::string pack(2324, '\x5A');
    // The header takes 16 bytes, the last of them the stream id. The rest of the pack is 0x5A, so
    // that payload can be told from the zeros a sector is filled up with.
    const char head[] = {0, 0, 1, char(0xBA), 0x21, 0, 1, 0, 1, char(0x80), 0, 1, 0, 0, 1, char(id)};
    // Both lengths are given because the header contains zero bytes, at which a plain C string
    // would end.
    pack.replace(0, sizeof head, head, sizeof head);
    file += pack;
  }
  orv::test::WriteFileBytes(dir + "/v.mpg", file);
  TProject p(dir);
  // This track is here only to make the MPEG track number 2, whose sectors are expected to carry
  // file number 1.
  p.Image(dir + "/v.mpg", 0);   // track 1
  auto* node = p.Image(dir + "/v.mpg", 9, TTreeImageTrack::tkMpeg);
  TCreateImageTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  // The node was given mode 9, yet the track has to report mode 13 with 2336 bytes: the creator
  // builds the subheaders itself and delivers them with the data.
  EXPECT_EQ(track.SectorSize, 2336);
  EXPECT_EQ(track.SectorMode, 13);
  EXPECT_EQ(track.Length, 3);
  const auto bytes = ReadPass(track, 2);
  ASSERT_EQ(bytes.size(), 3u * 2336);
  const std::uint8_t expected[3][4] = {{1, 1, 0x62, 0x0F}, {1, 1, 0x64, 0x7F}, {1, 0, 0x61, 0x1F}};
  for (int s = 0; s < 3; ++s) {
    // A sector is the four subheader bytes twice, the pack of 2324 and four zero bytes: 8 + 2324 +
    // 4 = 2336.
    const std::uint8_t* sector = bytes.data() + s * 2336;
    EXPECT_EQ(0, std::memcmp(sector, expected[s], 4)) << "sector " << s;
    EXPECT_EQ(0, std::memcmp(sector + 4, expected[s], 4)) << "the subheader twice, sector " << s;
    EXPECT_EQ(0, std::memcmp(sector + 8, file.data() + s * 2324, 2324)) << "sector " << s;
    EXPECT_EQ(sector[2332] | sector[2333] | sector[2334] | sector[2335], 0);
  }
  TCueSheetEntry entry{};
  track.FillCueEntry(entry);
  EXPECT_EQ(entry.DataType, 1);

  // An MPEG track that is the disc's first: file number 0 belongs to the disc's own structures
  // (descriptors, directories), so its sectors are file 1 as well.
  TProject first(dir);
  auto* alone = first.Image(dir + "/v.mpg", 9, TTreeImageTrack::tkMpeg);
  ASSERT_EQ(alone->FTrackNumber, 1);
  TCreateImageTrack firstTrack(nullptr, nullptr, alone);
  firstTrack.Prepare(false);
  const auto firstBytes = ReadPass(firstTrack, 2);
  ASSERT_EQ(firstBytes.size(), 3u * 2336);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(firstBytes[static_cast<std::size_t>(s) * 2336], 1) << "sector " << s;
}

// A Video CD's MPEG track is Form 2 throughout: its gaps come from the track as empty Form 2
// sectors (a recorder would make them Form 1 for a track of mixed forms), between its data
// read as before. An image track of another kind leaves its gaps to the recorder.
TEST(MediaTrackCreators, MpegTrackGapsAreEmptyForm2Sectors) {
  const std::string dir = orv::test::MakeTempDir("media");
  std::string pack(2324, '\x5A');
  const char head[] = {0, 0, 1, char(0xBA), 0x21, 0, 1, 0, 1, char(0x80), 0, 1, 0, 0, 1, char(0xE0)};
  pack.replace(0, sizeof head, head, sizeof head);
  orv::test::WriteFileBytes(dir + "/v.mpg", pack + pack);
  TProject p(dir);
  auto* data = p.Image(dir + "/v.mpg", 0);
  auto* node = p.Image(dir + "/v.mpg", 9, TTreeImageTrack::tkMpeg);
  node->FPregap = 150;
  node->FPostgap = 20;
  TCreateImageTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  EXPECT_TRUE(track.HasPregapData);
  EXPECT_TRUE(track.HasPostgapData);
  EXPECT_EQ(track.Length, 2);  // the gaps are no part of the track's data
  // Reads one whole part in a single call. The filler byte shows whether the track really wrote
  // the gap or left the buffer alone.
  const auto part = [&](std::int32_t which, int sectors) {
    track.BeginPart(which);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sectors) * 2336, 0xEE);
    EXPECT_EQ(track.ReadSectors(buffer.data(), sectors, 2336, nullptr, 0), sectors);
    track.EndPart();
    return buffer;
  };
  // File, channel and coding are zero and the submode has only the Form 2 bit, 0x20; the four
  // bytes are then repeated.
  const std::uint8_t gapHeader[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
  for (auto [which, sectors] : {std::pair{tpPregap, 150}, std::pair{tpPostgap, 20}}) {
    SCOPED_TRACE(which);
    const auto gap = part(which, sectors);
    for (int s = 0; s < sectors; ++s) {
      const std::uint8_t* sector = gap.data() + static_cast<std::size_t>(s) * 2336;
      ASSERT_EQ(0, std::memcmp(sector, gapHeader, 8)) << "sector " << s;
      ASSERT_EQ(std::count(sector + 8, sector + 2336, 0), 2328) << "sector " << s;
    }
  }
  // The data between the gaps is the stream's, from its start.
  const auto stream = part(tpData, 2);
  EXPECT_EQ(0, std::memcmp(stream.data() + 8, pack.data(), 2324));
  EXPECT_EQ(stream[2] & 0x20, 0x20);

  // The other image gets gaps too, so the false flags below come from the kind of track and not
  // from gaps of length zero.
  data->FPregap = 150;
  data->FPostgap = 150;
  TCreateImageTrack plain(nullptr, nullptr, data);
  plain.Prepare(false);
  EXPECT_FALSE(plain.HasPregapData);
  EXPECT_FALSE(plain.HasPostgapData);
}

TEST(MediaTrackCreators, AudioTrackReadsItsWaveWithIndexesAndIsrc) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteWave(dir + "/a.wav", 300, 3);
  TProject p(dir);
  auto* node = p.Audio(dir + "/a.wav");
  // The mark at 0 adds no index, so three marks give two entries, at 58800 / 588 = 100 and 117600
  // / 588 = 200.
  node->FIndexes = {0, 58800, 117600};
  node->FISRC = "DE-K25-2001-00042";
  TCreateAudioTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  EXPECT_EQ(track.Length, 300);
  EXPECT_EQ(track.Pregap, 150);
  EXPECT_EQ(track.SectorMode, 17);
  TCueSheetEntry entry{};
  track.FillCueEntry(entry);
  EXPECT_EQ(entry.ISRCCodeValid, 255);
  EXPECT_EQ(std::string(entry.ISRC, 12), "DEK250100042");
  ASSERT_EQ(entry.NumOfIndexs, 2);
  EXPECT_EQ(entry.Indexes->Positions[0], 100);
  EXPECT_EQ(entry.Indexes->Positions[1], 200);
  // 23 calls of 13 sectors make 299, so the last call asks for a single sector.
  const auto bytes = ReadPass(track, 13);
  ASSERT_EQ(bytes.size(), 300u * 2352);
  // The pattern starts with the first sample, so a track that delivered the wave header as sound
  // would fail at byte 0.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], PatternByte(3, static_cast<std::int64_t>(i))) << i;
}

TEST(MediaTrackCreators, AudioSourceThatEndsEarlyIsAnErrorNamingIt) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteWave(dir + "/a.wav", 100, 3);
  TProject p(dir);
  auto* node = p.Audio(dir + "/a.wav");
  TCreateAudioTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  // The file is cut after 60 sectors (its header still claims 100).
  std::string bytes = orv::test::ReadFileBytes(dir + "/a.wav");
  // 44 bytes of header stay in place, followed by 60 sectors of 2352 bytes.
  bytes.resize(44 + 60 * 2352);
  orv::test::WriteFileBytes(dir + "/a.wav", bytes);
  // At 25 sectors per call the first two blocks end at sector 50 and are complete; the third,
  // sectors 50 to 74, meets the end at 60.
  const std::string error = ErrorOf([&] { ReadPass(track, 25); });
  EXPECT_NE(error.find(dir + "/a.wav"), std::string::npos) << error;
  // Preparing again finds it at once.
  TCreateAudioTrack again(nullptr, nullptr, node);
  const std::string prepareError = ErrorOf([&] { again.Prepare(false); });
  EXPECT_NE(prepareError.find(dir + "/a.wav"), std::string::npos) << prepareError;
}

TEST(MediaTrackCreators, AudioGapsFromTheSourceFollowOneAnother) {
  const std::string dir = orv::test::MakeTempDir("media");
  WriteWave(dir + "/a.wav", 400, 9);
  TProject p(dir);
  auto* node = p.Audio(dir + "/a.wav");
  // The pregap is now taken from the source: its first 150 sectors leave 400 - 150 = 250 for the
  // data part.
  node->FPregapUserData = true;
  TCreateAudioTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  EXPECT_TRUE(track.HasPregapData);
  EXPECT_EQ(track.Length, 250);
  std::vector<std::uint8_t> all;
  // The parts are read in disc order. The data part has to start at sector 150 of the source; if
  // it started at the beginning, the pregap's sound would be heard twice.
  for (auto [part, sectors] : {std::pair{tpPregap, 150}, std::pair{tpData, 250}}) {
    track.BeginPart(part);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sectors) * 2352);
    track.ReadSectors(buffer.data(), sectors, 2352, nullptr, 0);
    track.EndPart();
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  // One running offset over both parts shows that no byte is lost or repeated where they meet.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], PatternByte(9, static_cast<std::int64_t>(i))) << i;
}

}  // namespace

namespace {

// A client that delivers sector n filled with n's low byte; Short and Fail change its answers.
struct TClient : ICustomTrackClient {
  TTreeCustomTrack* Node = nullptr;
  // Counts on from call to call, so a block that is asked for twice or left out shifts the values
  // of all sectors after it.
  std::int32_t Next = 0;
  std::int32_t ShortBy = 0;       // bytes fewer than asked in OnNeedData
  std::int32_t FailIn = -1;       // 0 prepare, 1 start, 2 need, 3 end
  std::vector<std::string> Calls;
  std::int32_t OnPrepareData() override { Calls.push_back("prepare"); return FailIn == 0 ? -5 : 0; }
  std::int32_t OnStartRead(std::int32_t part) override {
    Calls.push_back("start " + std::to_string(part));
    return FailIn == 1 ? -5 : 0;
  }
  std::int32_t OnNeedData(std::int32_t count, std::int32_t size, std::int32_t& bytes) override {
    Calls.push_back("need " + std::to_string(count));
    // The client writes into the node's view and does not size it, so the track has to provide
    // count * size bytes there before it asks.
    for (std::int32_t i = 0; i < count; ++i)
      std::memset(Node->FView.data() + static_cast<std::size_t>(i) * size, (Next + i) & 0xFF, static_cast<std::size_t>(size));
    Next += count;
    // Only the reported number is reduced, the view is filled completely: 16 * 2048 - 1 = 32767.
    // The track has to notice the short delivery by this number alone.
    bytes = count * size - ShortBy;
    return FailIn == 2 ? -5 : 0;
  }
  std::int32_t OnEndRead() override { Calls.push_back("end"); return FailIn == 3 ? -5 : 0; }
};

// A project with one custom track of 40 sectors and its client (connected when asked).
struct TCustomProject {
  // Project has to stay declared before Node, because members are initialized in this order and
  // Node's initializer adds the track to the project. The project owns the node.
  TTreeVCD Project;
  TTreeCustomTrack* Node;
  std::shared_ptr<TClient> Client = std::make_shared<TClient>();
  TCustomProject(const std::string& dir, bool connected)
      : Project(dir + "/p.vcd", true),
        Node(static_cast<TTreeCustomTrack*>(Project.AddTrack(std::make_unique<TTreeCustomTrack>(&Project, 1, true)))) {
    Node->FTrackLength = 40;
    // The client gets its node even when it is not connected; without FCallback the track cannot
    // reach it.
    Client->Node = Node;
    if (connected) Node->FCallback = Client;
  }
};

TEST(MediaTrackCreators, CustomTrackAsksItsClientForEveryBlock) {
  TCustomProject p(orv::test::MakeTempDir("media"), true);
  auto* node = p.Node;
  auto& client = p.Client;
  TCreateCustomTrack track(nullptr, nullptr, node);
  track.Prepare(false);
  EXPECT_EQ(track.Length, 40);
  EXPECT_EQ(track.SectorSize, 2048);
  EXPECT_FALSE(track.Reopenable);
  track.Open(false, omWriteNext);
  const auto bytes = ReadPass(track, 16);
  ASSERT_EQ(bytes.size(), 40u * 2048);
  // Sector numbers stay below 256 here, so the byte a sector is filled with is its number. One
  // byte inside each sector is enough to check the order.
  for (std::size_t s = 0; s < 40; ++s) ASSERT_EQ(bytes[s * 2048 + 7], s) << s;
  // The whole list is compared, so an additional call or another order fails as well. Opening the
  // track adds no entry, and the data part reaches the client as part 1.
  EXPECT_EQ(client->Calls, (std::vector<std::string>{"prepare", "start 1", "need 16", "need 16", "need 8", "end"}));
}

TEST(MediaTrackCreators, CustomTrackClientsThatFailOrDeliverShortStopTheJob) {
  struct Row {
    const char* name;
    bool client;
    // At most one of the two is set in a row, so that each error has a single cause. The code -5
    // appears in the message as 0xfffffffb.
    std::int32_t shortBy, failIn;
    const char* error;
  } rows[] = {
      {"no client", false, 0, -1, "no client"},
      {"short delivery", true, 1, -1, "delivered 32767 bytes for 16 sectors"},
      {"failing prepare", true, 0, 0, "OnPrepareData (0xfffffffb)"},
      {"failing start", true, 0, 1, "OnStartRead"},
      {"failing data", true, 0, 2, "OnNeedData"},
      {"failing end", true, 0, 3, "OnEndRead"},
  };
  const std::string dir = orv::test::MakeTempDir("media");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TCustomProject p(dir, r.client);
    p.Client->ShortBy = r.shortBy;
    p.Client->FailIn = r.failIn;
    TCreateCustomTrack track(nullptr, nullptr, p.Node);
    // The steps share one call because the rows fail at different points. The first exception ends
    // the sequence; a failing end shows only in EndPart, after all 40 sectors have been delivered.
    const std::string error = ErrorOf([&] {
      track.Prepare(false);
      track.Open(false, omWriteNext);
      ReadPass(track, 16);
    });
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
}

}  // namespace
