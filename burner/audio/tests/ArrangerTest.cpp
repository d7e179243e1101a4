// The arranger window offscreen: a project's arrangement, removing samples after the question,
// the marker list, and a merge whose project is saved, opened again and played afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTreeWidget>

#include "burner/audio/ArrangerFrm.h"
#include "platform/audio/WaveOut.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

class ArrangerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::dialogs::TDialogService::Instance().SetScripted(true);
    orv::dialogs::TDialogService::Instance().ClearRequests();
    FDir = orv::test::MakeTempDir("arranger");
    RunCommand({"mkdir", "-p", FDir + "/samples", FDir + "/projects"});
  }
  void TearDown() override { orv::dialogs::TDialogService::Instance().SetScripted(false); }

  // A project of two wave tracks (2 s and 3 s), the second after the standard pause.
  std::unique_ptr<TTreeVCD> TwoTrackProject() {
    for (const auto& [name, seconds] : {std::pair{"one.wav", "2"}, std::pair{"two.wav", "3"}})
      EXPECT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", FDir + "/" + name, "synth", seconds,
                            "whitenoise"}).exitCode, 0);
    auto project = std::make_unique<TTreeVCD>(FDir + "/Concert.vcd", false);
    project->MarkLoaded();
    project->AddFile(FDir + "/one.wav");
    project->AddFile(FDir + "/two.wav");
    return project;
  }
  std::string FDir;
};

TEST_F(ArrangerTest, AProjectBecomesSamplesOnAlternateRowsWithTrackMarkers) {
  ORV_REQUIRE_TOOL("sox");
  auto project = TwoTrackProject();
  std::unique_ptr<TArrangerForm> form(OpenArranger(nullptr, project.get()));
  const auto& arr = form->Arrangement();
  ASSERT_EQ(arr.Samples().size(), 2u);
  EXPECT_EQ(arr.Samples()[0].Track, 0);
  EXPECT_EQ(arr.Samples()[1].Track, 1);
  // The second track right after the first (its pause is not laid into the arrangement).
  EXPECT_EQ(arr.Samples()[1].Start, 88200);
  ASSERT_EQ(arr.Markers().size(), 1u);
  EXPECT_EQ(arr.Markers()[0].Position, 88200);
  EXPECT_EQ(arr.MarkerB, 88200 + 132300);
  EXPECT_EQ(arr.Range, arr.MarkerB + 1000);
}

// A track of no whole number of disc sectors: the next one starts after the sector the disc
// fills up, the marker between them there.
TEST_F(ArrangerTest, ATrackEndingInsideASectorIsFollowedAtTheSectorsEnd) {
  ORV_REQUIRE_TOOL("sox");
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", FDir + "/short.wav", "trim", "0s",
                        "1000s"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", FDir + "/next.wav", "synth", "1",
                        "whitenoise"}).exitCode, 0);
  TTreeVCD project(FDir + "/Odd.vcd", false);
  project.MarkLoaded();
  project.AddFile(FDir + "/short.wav");
  project.AddFile(FDir + "/next.wav");
  std::unique_ptr<TArrangerForm> form(OpenArranger(nullptr, &project));
  const auto& arr = form->Arrangement();
  ASSERT_EQ(arr.Samples().size(), 2u);
  EXPECT_EQ(arr.Samples()[1].Start, 2 * 588);
  ASSERT_EQ(arr.Markers().size(), 1u);
  EXPECT_EQ(arr.Markers()[0].Position, 2 * 588);
  EXPECT_EQ(arr.MarkerB, 2 * 588 + 44100);
}

TEST_F(ArrangerTest, MergeMakesASavedProjectOfGaplessTracksAndPlayingGoesOn) {
  ORV_REQUIRE_TOOL("sox");
  auto project = TwoTrackProject();
  std::unique_ptr<TArrangerForm> form(OpenArranger(nullptr, project.get()));
  form->ProjectFolder = QString::fromStdString(FDir + "/projects");
  form->SamplesFolder = QString::fromStdString(FDir + "/samples");
  form->btnMergeClick();
  ASSERT_NE(form->MergeProject, nullptr) << form->StatusLabel()->text().toStdString();
  const std::string file = FDir + "/projects/Concert (Mixed).vcd";
  TTreeVCD again(file, false);
  ASSERT_TRUE(again.LoadChildren());
  ASSERT_EQ(again.GetTrackCount(), 2u);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    auto* t = dynamic_cast<TTreeAudioTrack*>(again.GetTrack(i));
    ASSERT_NE(t, nullptr);
    if (i > 0) {
      EXPECT_EQ(t->FPregap, 0);
    }
    EXPECT_EQ(t->FPostgap, 0);
    total += t->FWaveDataSize / 4;
  }
  EXPECT_EQ(total, form->Arrangement().MarkerB - form->Arrangement().MarkerA);
  EXPECT_EQ(std::stol(RunCommand({"soxi", "-s", FDir + "/samples/Merge Track 1.wav"}).out), 88200);
  // The second part is the second track, without a pause before it.
  EXPECT_EQ(std::stol(RunCommand({"soxi", "-s", FDir + "/samples/Merge Track 2.wav"}).out), 132300);
  // Playing after the merge plays the arrangement (or says that no device can).
  form->btnPlayClick();
  if (!orv::audio::TWaveOut::Available()) {
    EXPECT_TRUE(form->StatusLabel()->text().contains(QStringLiteral("No audio output device")));
  }
  form->btnStopClick();
  // A second merge does not replace the first one's files.
  form->btnMergeClick();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(FDir + "/projects/Concert (Mixed) (1).vcd")));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(FDir + "/samples/Merge Track 1(1).wav")));
}

TEST_F(ArrangerTest, SamplesAreRemovedOnlyAfterYes) {
  ORV_REQUIRE_TOOL("sox");
  auto project = TwoTrackProject();
  std::unique_ptr<TArrangerForm> form(OpenArranger(nullptr, project.get()));
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  form->btnRemoveSampleClick();  // nothing selected: no question
  EXPECT_TRUE(dialogs.Requests().empty());
  form->Arrangement().Samples()[1].Selected = true;
  dialogs.QueueAnswer(IDNO);
  form->btnRemoveSampleClick();
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].Text, QStringLiteral("Are you sure you want to remove sample two.wav?"));
  EXPECT_EQ(dialogs.Requests()[0].Caption, QStringLiteral("Merge Samples"));
  EXPECT_EQ(form->Arrangement().Samples().size(), 2u);
  form->Arrangement().Samples()[0].Selected = true;
  dialogs.QueueAnswer(IDYES);
  form->btnRemoveSampleClick();
  EXPECT_EQ(dialogs.Requests()[1].Text, QStringLiteral("Are you sure you want to remove 2 selected samples?"));
  EXPECT_TRUE(form->Arrangement().Samples().empty());
}

TEST_F(ArrangerTest, MarkerListShowsRelativeTimesAndMarksOutsidersRed) {
  orv::wavetools::TArrangement arr;
  arr.MarkerA = 44100;
  arr.MarkerB = 441000;
  arr.AddMarker(88200);
  arr.AddMarker(600000);
  TMarkerListForm list;
  list.SetArranger(&arr);
  ASSERT_EQ(list.List()->topLevelItemCount(), 2);
  EXPECT_EQ(list.List()->topLevelItem(0)->text(0), QStringLiteral("00:02.000"));
  EXPECT_EQ(list.List()->topLevelItem(0)->text(1), QStringLiteral("00:01.000"));
  EXPECT_EQ(list.List()->topLevelItem(1)->text(1), QString());
  EXPECT_EQ(list.List()->topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
}

}  // namespace
