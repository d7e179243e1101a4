// The data track creator in the writing job's track list.
#include <gtest/gtest.h>

#include <filesystem>

#include "project/datatrack/CreateDataTrack.h"
#include "project/datatrack/DataTrackRegistration.h"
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
