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
#include <QThread>

#include <filesystem>
#include <functional>

#include "burner/audio/ArrangerFrm.h"
#include "burner/audio/MP3Save.h"
#include "burner/audio/SimplePlayer.h"
#include "burner/audio/WaveEdit.h"
#include "platform/audio/WaveOut.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

// The sound server of this process; its socket is named by PULSE_SERVER, so the folders each
// test case gets do not hide it.
class TSoundServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (orv::test::FindTool("pulseaudio").empty()) return;
    FDir = QDir::tempPath() + QStringLiteral("/orv-pulse-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(FDir);
    const QString socket = FDir + QStringLiteral("/native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), FDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir);
    FServer.setProcessEnvironment(env);
    FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FServer.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                   QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=null"),
                   QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(socket) && t.elapsed() < 10000) QThread::msleep(50);
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
  }
  void TearDown() override {
    if (FServer.state() == QProcess::NotRunning) return;
    FServer.terminate();
    if (!FServer.waitForFinished(5000)) FServer.kill();
    FServer.waitForFinished(2000);
    QDir(FDir).removeRecursively();
  }

 private:
  QString FDir;
  QProcess FServer;
};
[[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new TSoundServer);

// Processes events until Done holds, at most Seconds.
bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < seconds * 1000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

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
  form->btnPlayClick();
  EXPECT_FALSE(form->View()->isEnabled());
  EXPECT_TRUE(WaitFor([&] { return form->View()->isEnabled(); }));
  form->btnMergeClick();
  ASSERT_NE(form->MergeProject, nullptr);
  form->btnPlayClick();
  EXPECT_FALSE(form->View()->isEnabled());
  form->btnStopClick();
  EXPECT_TRUE(form->View()->isEnabled());
}

}  // namespace
