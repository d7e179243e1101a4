// The data track creator in the writing job's track list.
#include <gtest/gtest.h>

#include <filesystem>

#include "project/datatrack/CreateDataTrack.h"
#include "project/jobs/DataTrackRegistration.h"
#include "project/datatrack/tests/DtFixture.h"
#include "project/jobs/WizardTrackList.h"

TEST(DataTrackRegistration, TrackListMakesTheCreator) {
  dttest::TDtProject p;
  std::filesystem::create_directories(p.dir + "/src");
  dttest::WritePattern(p.dir + "/src/a.bin", 10000, 1);
  p.AddContents(p.dir + "/src");
  orv::datatrack::RegisterDataTrackCreator();
  ASSERT_TRUE(TWizardTrackList::HasTrackCreator(1));
  TWizardTrackList list(p.project, nullptr);
  list.Prepare();
  ASSERT_EQ(list.Count(), 1);
  auto* c = dynamic_cast<orv::datatrack::TCreateDataTrack*>(list.GetTrack(0));
  ASSERT_NE(c, nullptr);
  c->Prepare(true);
  EXPECT_EQ(c->LayoutAddress(), static_cast<std::uint32_t>(list.FNextAddress));
  EXPECT_EQ(c->Length, static_cast<std::int32_t>(c->Infos().TotalSectors));
  EXPECT_EQ(c->Pregap, 150);
  TWizardTrackList::RegisterTrackCreator(1, nullptr);
}

namespace {

// A track of the list before the data track: only its length, gaps and mode count.
struct TEarlierTrack : TCreateCDTrack {
  TEarlierTrack(std::int32_t mode, std::int32_t length, std::int32_t pregap, std::int32_t postgap) {
    SectorMode = mode;
    Length = length;
    Pregap = pregap;
    Postgap = postgap;
  }
  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override {}
  void BeginPart(std::int32_t) override {}
  std::int32_t ReadSectors(std::uint8_t*, std::int32_t count, std::int32_t, std::uint8_t*, std::int32_t) override {
    return count;
  }
  void EndPart() override {}
};

struct TPlainList : TCreateTrackList {
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
};

}  // namespace

// A data track after another track is laid out where its data lands on the disc: behind the
// earlier track's data, post-gap, run-out blocks (a data track written track-at-once) and its own
// pre-gap (150 at least in track-at-once); a DVD has no gaps.
TEST(DataTrackRegistration, ALaterDataTrackIsLaidOutWhereItsDataLands) {
  struct Case {
    const char* name;
    std::int32_t earlierMode, earlierPregap, earlierPostgap;
    bool trackAtOnce, dvd;
    std::uint32_t first, expected;
  };
  const Case cases[] = {
      {"data then data, TAO", 0, 150, 150, true, false, 0, 1000 + 150 + 2 + 150},
      {"data then data, SAO", 0, 150, 150, false, false, 0, 1000 + 150 + 150},
      {"audio then data, TAO", 17, 150, 0, true, false, 0, 1000 + 150},
      {"audio then data, SAO", 17, 150, 0, false, false, 0, 1000 + 150},
      {"appendable CD, TAO", 0, 150, 0, true, false, 11402, 11402 + 1000 + 2 + 150},
      {"DVD", 0, 150, 150, true, true, 0, 1000},
  };
  for (const Case& c : cases) {
    dttest::TDtProject p;
    std::filesystem::create_directories(p.dir + "/src");
    dttest::WritePattern(p.dir + "/src/a.bin", 10000, 1);
    p.AddContents(p.dir + "/src");
    TPlainList list;
    list.Add(std::make_unique<TEarlierTrack>(c.earlierMode, 1000, c.earlierPregap, c.earlierPostgap));
    auto target = [&c] {
      orv::datatrack::TLayoutTarget t;
      t.FirstAddress = c.first;
      t.NoGaps = c.dvd;
      t.TrackAtOnce = c.trackAtOnce;
      return t;
    };
    auto creator = std::make_unique<orv::datatrack::TCreateDataTrack>(&list, target, nullptr, p.track);
    auto* data = creator.get();
    list.Add(std::move(creator));
    data->Prepare(true);
    EXPECT_EQ(data->LayoutAddress(), c.expected) << c.name;
    EXPECT_EQ(data->Pregap, c.dvd ? 0 : 150) << c.name;
  }
}
