// Playback through a real sound server: a private PulseAudio with a null sink (it plays in real
// time into nothing) started for this process. The editor, the player and the arranger play to
// the end, pause, restart and stop; every wait is bounded.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSlider>
#include <QThread>

#include <filesystem>
#include <functional>

#include "burner/audio/ArrangerFrm.h"
#include "burner/audio/MP3Save.h"
#include "burner/audio/SimplePlayer.h"
#include "burner/audio/WaveEdit.h"
#include "platform/audio/WaveOut.h"
#include "project/VCD.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

[[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new orv::test::TSoundServer);

using orv::test::WaitFor;

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("pulseaudio");
    ORV_REQUIRE_TOOL("sox");
    ASSERT_TRUE(orv::audio::TWaveOut::Available()) << "the private sound server gives no output device";
    FDir = orv::test::MakeTempDir("play");
  }
  std::string Wave(const std::string& name, const std::string& seconds) {
    const std::string path = FDir + "/" + name;
    EXPECT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", seconds, "sine", "440"}).exitCode, 0);
    return path;
  }
  std::string FDir;
};

TEST_F(PlaybackTest, EditorPlaysToTheEndAndReturnsToWhereItStarted) {
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(Wave("e.wav", "0.6"))));
  QAction save;
  editor->SaveAction = &save;
  editor->SetLocator(4410);
  editor->btnPlayClick();
  ASSERT_TRUE(editor->Playing()) << editor->StatusLabel()->text().toStdString();
  EXPECT_FALSE(save.isEnabled());
  EXPECT_TRUE(WaitFor([&] { return editor->Locator() > 4410; }));
  EXPECT_TRUE(WaitFor([&] { return !editor->Playing(); }));
  EXPECT_EQ(editor->Locator(), 4410);
  EXPECT_TRUE(save.isEnabled());
  // Played again and stopped: the locator goes to 0.
  editor->btnPlayClick();
  ASSERT_TRUE(editor->Playing());
  editor->btnPauseClick();
  editor->btnPauseClick();
  EXPECT_TRUE(editor->Playing());
  editor->btnStopClick();
  EXPECT_FALSE(editor->Playing());
  EXPECT_EQ(editor->Locator(), 0);
}

// What a save put into the file is not played on top of it again: after saving at half the
// volume, the editor plays the saved wave at the saved level.
TEST_F(PlaybackTest, EditorPlaysTheSavedWaveAsSaved) {
  const std::string file = Wave("s.wav", "1");
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(file)));
  editor->findChild<QSlider*>(QStringLiteral("slEnvelope"))->setValue(-8192);  // half the volume
  editor->btnSaveWaveClick();
  ASSERT_TRUE(editor->StatusLabel()->text().startsWith("Saved;")) << editor->StatusLabel()->text().toStdString();
  auto* meter = editor->findChild<QProgressBar*>(QStringLiteral("MMLevel1"));
  ASSERT_NE(meter, nullptr);
  editor->btnPlayClick();
  ASSERT_TRUE(editor->Playing()) << editor->StatusLabel()->text().toStdString();
  int loudest = 0;
  EXPECT_TRUE(WaitFor([&] {
    // Once the locator moves, the meter shows the output (before, the wave at the locator).
    if (editor->Locator() > 0) loudest = std::max(loudest, meter->value());
    return !editor->Playing();
  }));
  // The meter shows the played peak in percent of full scale: that of the saved file.
  const auto stat = RunCommand({"sox", file, "-n", "stat"});
  const QString text = QString::fromStdString(stat.err);
  const qsizetype at = text.indexOf(QStringLiteral("Maximum amplitude:"));
  ASSERT_GE(at, 0) << stat.err;
  const double saved = text.mid(at + 18).section(QLatin1Char('\n'), 0, 0).trimmed().toDouble();
  EXPECT_NEAR(saved, 0.35, 0.01);  // half of the tone's level
  EXPECT_NEAR(loudest, saved * 100, 1.5);
}

// Markers A and B make the play range: Play from a locator outside it starts at A, playing ends
// at B (the locator never passes it) and the locator goes back to A.
TEST_F(PlaybackTest, EditorPlaysTheRangeBetweenItsMarkers) {
  std::unique_ptr<TWaveEditForm> editor(OpenWaveEditor(nullptr, QString::fromStdString(Wave("r.wav", "3"))));
  editor->SetMarkers(4410, 13230);
  editor->SetLocator(100);
  editor->btnPlayClick();
  ASSERT_TRUE(editor->Playing()) << editor->StatusLabel()->text().toStdString();
  EXPECT_EQ(editor->Locator(), 4410);
  std::int64_t highest = 0;
  EXPECT_TRUE(WaitFor([&] {
    highest = std::max(highest, editor->Locator());
    return !editor->Playing();
  }));
  EXPECT_GT(highest, 4410);
  EXPECT_LE(highest, 13230);
  EXPECT_EQ(editor->Locator(), 4410);
  // A locator inside the range is where playing starts.
  editor->SetLocator(8820);
  editor->btnPlayClick();
  ASSERT_TRUE(editor->Playing());
  EXPECT_EQ(editor->Locator(), 8820);
  highest = 0;
  EXPECT_TRUE(WaitFor([&] {
    highest = std::max(highest, editor->Locator());
    return !editor->Playing();
  }));
  EXPECT_LE(highest, 13230);
  EXPECT_EQ(editor->Locator(), 8820);
}

TEST_F(PlaybackTest, PlayerPausesResumesAndStopsAnMP3File) {
  const std::string wave = Wave("p.wav", "3");
  orv::wavetools::CompressWaveToMp3(wave, FDir + "/p.mp3");
  TSimpleWavePlayForm player;
  QAction play, pause, stop, extract;
  pause.setCheckable(true);
  player.PlayAction = &play;
  player.PauseAction = &pause;
  player.StopAction = &stop;
  player.ExtractAction = &extract;
  player.SetMP3File(QString::fromStdString(FDir + "/p.mp3"));
  player.btnPlayClick();
  ASSERT_TRUE(player.Playing()) << player.StatusLabel()->text().toStdString();
  EXPECT_FALSE(play.isEnabled());
  EXPECT_FALSE(extract.isEnabled());
  EXPECT_TRUE(WaitFor([&] { return player.LocatorMs() > 100; }));
  player.btnPauseClick();
  EXPECT_TRUE(pause.isChecked());
  EXPECT_TRUE(play.isEnabled());
  player.btnPauseClick();
  EXPECT_FALSE(pause.isChecked());
  player.btnStopClick();
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(player.LocatorMs(), 0);
  EXPECT_EQ(player.DecoderBytePosition(), 0);
  EXPECT_TRUE(play.isEnabled());
  EXPECT_FALSE(stop.isEnabled());
  // Playing from a moved locator starts the decoder there.
  player.MoveLocator(2500);
  player.btnPlayClick();
  EXPECT_TRUE(WaitFor([&] { return !player.Playing(); }));
  EXPECT_EQ(player.LocatorMs(), 2500);
}

TEST_F(PlaybackTest, PlayerSaysWhyItStoppedWhenTheWaveFileIsCutShortWhilePlaying) {
  const std::string wave = Wave("cut.wav", "5");
  TSimpleWavePlayForm player;
  player.SetWaveFile(QString::fromStdString(wave));
  player.btnPlayClick();
  ASSERT_TRUE(player.Playing()) << player.StatusLabel()->text().toStdString();
  std::filesystem::resize_file(wave, 44);
  EXPECT_TRUE(WaitFor([&] { return !player.Playing(); }));
  const std::string status = player.StatusLabel()->text().toStdString();
  EXPECT_NE(status.find("Playback stopped"), std::string::npos) << status;
  EXPECT_NE(status.find("cut.wav"), std::string::npos) << status;
  EXPECT_EQ(player.LocatorMs(), 0);
}

TEST_F(PlaybackTest, ArrangerPlaysTheMixAndAgainAfterAMerge) {
  Wave("a.wav", "0.5");
  TTreeVCD project(FDir + "/A.vcd", false);
  project.MarkLoaded();
  project.AddFile(FDir + "/a.wav");
  std::unique_ptr<TArrangerForm> form(OpenArranger(nullptr, &project));
  form->ProjectFolder = form->SamplesFolder = QString::fromStdString(FDir);
  auto* level = form->findChild<QProgressBar*>(QStringLiteral("Level1"));
  ASSERT_NE(level, nullptr);
  int highest = 0;
  form->btnPlayClick();
  EXPECT_FALSE(form->View()->isEnabled());
  EXPECT_TRUE(WaitFor([&] {
    highest = std::max(highest, level->value());
    return form->View()->isEnabled();
  }));
  EXPECT_GT(highest, 0) << "the level meter never moved while the mix played";
  EXPECT_EQ(level->value(), 0);  // back once it stopped
  form->btnMergeClick();
  ASSERT_NE(form->MergeProject, nullptr);
  form->btnPlayClick();
  EXPECT_FALSE(form->View()->isEnabled());
  form->btnStopClick();
  EXPECT_TRUE(form->View()->isEnabled());
}

}  // namespace
