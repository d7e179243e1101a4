/*
 * Checks the rules for a list of tracks: the derived disc type, lengths, re-opening, cue sheet
 * entries and the track number limit. The fixture fills a fake list with fake tracks, hands it to
 * the engine's functions and compares the result. Tracks and list write to one shared log, so a
 * test can check the order of calls across objects, such as the list's finish coming after the
 * last open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/SectorModes.h"
#include "engine/WritingError.h"

namespace {

// A track source that records the calls it gets.
struct FakeTrack : TCreateCDTrack {
  // The mode indexes SectorModeSizes directly, so a test must pass one that the table holds.
  FakeTrack(int mode, int length, bool reopenable, std::vector<std::string>* log, int id)
      : FLog(log), FId(id) {
    SectorMode = mode;
    Length = length;
    Reopenable = reopenable;
    SectorSize = SectorModeSizes[mode];
  }
  void Prepare(bool) override {}
  void Open(bool, std::int32_t mode) override {
    // Each open is logged as track id, colon, mode: track 1 opened with mode 2 gives "open1:2".
    FLog->push_back("open" + std::to_string(FId) + ":" + std::to_string(mode));
  }
  void Reset() override { FLog->push_back("reset" + std::to_string(FId)); }
  void BeginPart(std::int32_t) override {}
  std::int32_t ReadSectors(std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*,
                           std::int32_t) override {
    return 0;
  }
  void EndPart() override {}
  std::vector<std::string>* FLog;
  int FId;
};

struct FakeList : TCreateTrackList {
  explicit FakeList(std::vector<std::string>* log) : FLog(log) {}
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override { FLog->push_back("finish"); }
  void Truncate() override {}
  std::vector<std::string>* FLog;
};

// The log is declared before the list, so it is built first and destroyed last; the list and its
// tracks keep plain pointers to it.
struct TrackModel : ::testing::Test {
  std::vector<std::string> log;
  FakeList list{&log};
  FakeTrack* Add(int mode, int length = 100, bool reopenable = true) {
    // Count is taken before the track is added, so the id equals the index the track gets.
    // Ownership then moves to the list, and the returned pointer is good only while the track
    // stays in it.
    auto t = std::make_unique<FakeTrack>(mode, length, reopenable, &log, list.Count());
    FakeTrack* p = t.get();
    list.Add(std::move(t));
    return p;
  }
};

TEST_F(TrackModel, DiscTypeFollowsTheModesOfTheTracks) {
  struct Case {
    std::vector<int> modes;
    int discType;
  };
  const Case cases[] = {
      {{17, 17, 17}, 8},   // all audio
      {{0, 4, 0}, 32},     // one Mode 2 XA track among Mode 1 tracks
      {{16}, 0},           // Mode 1 raw alone counts for neither
      {{19}, 0},           // a subcode mode alone
      {{17, 0}, 0},        // audio with Mode 1 data
      {{17, 13}, 32},      // audio with XA
      {{17, 16, 18}, 8},   // audio with modes that count for neither
      {{}, 0},
  };
  for (const Case& c : cases) {
    // Without this the tracks of earlier cases would count towards the disc type of this one.
    list.Clear();
    for (int m : c.modes) Add(m);
    EXPECT_EQ(orv::engine::DeriveDiscType(list), c.discType) << ::testing::PrintToString(c.modes);
  }
}

TEST_F(TrackModel, GetLengthSumsTheRangeWithOrWithoutGaps) {
  for (int i = 0; i < 3; ++i) {
    FakeTrack* t = Add(0, 1000 * (i + 1));
    t->Pregap = 150;
    t->Postgap = 2;
  }
  // The lengths are 1000, 2000 and 3000, and the gaps add 150 + 2 = 152 for each track. Track 1
  // alone with gaps is therefore 2000 + 152 = 2152.
  EXPECT_EQ(list.GetLength(false, 0, 0), 6000);        // Last 0: to the last track
  EXPECT_EQ(list.GetLength(true, 0, 0), 6000 + 3 * 152);
  EXPECT_EQ(list.GetLength(true, 1, 1), 2152);
  EXPECT_EQ(list.GetLength(false, 2, 1), 0);           // Last below First
  // The later tracks move down by one, leaving 2000 + 3000 = 5000.
  list.DeleteTrack(0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetLength(false, 0, 0), 5000);
  EXPECT_EQ(list.GetTrack(5), nullptr);
}

TEST_F(TrackModel, ReopenTracksFromResetsEarlierAndOpensUntilTheFirstNotReopenable) {
  Add(17, 10, true);
  Add(17, 10, false);   // track 1 cannot be re-opened
  Add(17, 10, true);
  Add(17, 10, false);
  Add(17, 10, true);
  bool needsReopen = false;
  orv::engine::ReopenTracksFrom(list, 0, false, needsReopen);   // re-openable: nothing
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(needsReopen);

  // Starting at track 1, track 0 is only reset. Track 1 opens with mode 2 and the ones after it
  // with mode 3. Track 3 is the first after the start that cannot be re-opened, so it is still
  // opened and the run ends there, leaving track 4 alone.
  orv::engine::ReopenTracksFrom(list, 1, true, needsReopen);
  EXPECT_TRUE(needsReopen);
  EXPECT_EQ(log, (std::vector<std::string>{"reset0", "open1:2", "open2:3", "open3:3"}));

  log.clear();
  // The flag set by the previous call is consumed here. Every track is reset first, then opening
  // starts again at track 0 with mode 0 and ends with track 1, the first that cannot be re-opened.
  orv::engine::ReprepareTracks(list, true, needsReopen);
  EXPECT_FALSE(needsReopen);
  EXPECT_EQ(log, (std::vector<std::string>{"reset0", "reset1", "reset2", "reset3", "reset4",
                                           "open0:0", "open1:0", "finish"}));
  EXPECT_TRUE(orv::engine::FirstTrackReopenable(list));
}

TEST_F(TrackModel, FillCueEntryTakesModeControlGapsAndLength) {
  FakeTrack* t = Add(17, 12345);
  // Only the low byte reaches the entry: 0x102 becomes 0x02.
  t->Control = 0x100 | 0x02;
  t->Pregap = 150;
  t->Postgap = 0x10000 + 7;   // the cue sheet keeps 16 bits
  TCueSheetEntry e{};
  t->FillCueEntry(e);
  EXPECT_EQ(e.StructSize, 56u);
  EXPECT_EQ(e.SectorMode, 17);
  EXPECT_EQ(e.Ctrl, 0x02);
  EXPECT_EQ(e.PreGapLength, 150);
  EXPECT_EQ(e.PostGapLength, 7);
  EXPECT_EQ(e.TrackLength, 12345);
  EXPECT_EQ(e.TrackNr, 0);   // the writer numbers the tracks
}

TEST_F(TrackModel, AJobBeyondTrack99IsRefusedWithTheNumbers) {
  for (int i = 0; i < 10; ++i) Add(17);
  // Nine of the ten tracks take a number, so a start at 90 just fits, while 91 + 9 = 100 goes past
  // 99.
  list.GetTrack(3)->Skip = true;   // skipped tracks take no number
  EXPECT_NO_THROW(orv::engine::CheckTrackNumbers(list, 90));   // 90 + 9 = 99
  try {
    orv::engine::CheckTrackNumbers(list, 91);
    FAIL() << "no error";
  } catch (const EWritingError& e) {
    EXPECT_EQ(e.Code(), 0);
    EXPECT_NE(e.Message().find("91"), std::string::npos);
    EXPECT_NE(e.Message().find("99"), std::string::npos);
  }
}

TEST(CreationSettings, ZeroFilledRecordWithDerivedDiscType) {
  TCreationSettings s{};
  EXPECT_FALSE(s.OnTheFly);
  EXPECT_EQ(s.JukeBox, nullptr);
  EXPECT_TRUE(s.AcceptedDiscStates.none());
  s.DiscType = DiscTypeDerive;
  s.AcceptedDiscStates.set(1);
  TCreationSettings copy = s;   // copied whole into the creator
  EXPECT_EQ(copy.DiscType, -1);
  EXPECT_TRUE(copy.AcceptedDiscStates.test(1));
}

}  // namespace
