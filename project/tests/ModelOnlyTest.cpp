// A program that links the project model and nothing above it (no writing jobs, no windows, no
// track creators): the kinds of the project file must still be known to it, or every project it
// loads would come up without tracks.
#include <gtest/gtest.h>

#include <string>

#include "project/PersistentData.h"
#include "project/ProjectQuestions.h"
#include "project/VCD.h"

namespace {

TEST(ModelOnlyProgram, KnowsEveryTrackKindOfTheProjectFile) {
  TTreeVCD project("kinds.vcd", true);
  for (std::uint8_t kind : {ttData, ttAudio, ttImage, ttCustom}) {
    SCOPED_TRACE(int(kind));
    const auto track = TTreeVCD::CreateTrackOfKind(kind, &project, 1, true);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->FTrackType, kind);
  }
  EXPECT_THROW(TTreeVCD::CreateTrackOfKind(ttFolder, &project, 1, true), EVCDReadError);
}

TEST(ModelOnlyProgram, LoadsTheTracksOfAProjectFile) {
  // A project with one data track, written by discwright.
  TTreeVCD project(std::string(ORV_SOURCE_DIR) + "/tests/fuzz/corpus/project_load/data.vcd", false);
  orv::project::TFixedAnswers answers;
  project.SetQuestions(&answers);
  ASSERT_TRUE(project.LoadChildren());
  ASSERT_EQ(project.GetTrackCount(), 1u);
  EXPECT_EQ(project.GetTrack(0)->FTrackType, ttData);
}

}  // namespace
