// The MP3 compression window and the simple player offscreen; the MP3 files are checked with
// ffprobe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "burner/audio/MP3Save.h"
#include "burner/audio/SimplePlayer.h"
#include "platform/audio/WaveOut.h"
#include "platform/vcl/Exception.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::test::RunCommand;

// Makes stereo waves with sox and drives two forms by their methods: TMP3SaveForm compresses a
// wave to MP3, and TSimpleWavePlayForm opens a wave or an MP3 file and moves its locator. Compress
// does its work inside the call and tells the outcome by its result, Error and Cancelled, while
// its Progress signal lets a test listen or step in. The player tests read back milliseconds,
// decoder bytes and the time text.
std::string SoxWave(const std::string& dir, const std::string& name, const std::string& seconds) {
  const std::string path = dir + "/" + name;
  EXPECT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", seconds, "sine", "440", "sine", "660"}).exitCode, 0);
  return path;
}

std::string Probe(const std::string& file, const std::string& entry) {
  const auto r = RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of",
                             "default=noprint_wrappers=1:nokey=1", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the first line is kept; if there is no line break, find gives npos and substr returns the
  // whole output.
  return r.out.substr(0, r.out.find('\n'));
}

TEST(MP3Compression, GivesCDRateStereoOfTheSameDuration) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("ffprobe");
  const std::string dir = orv::test::MakeTempDir("mp3");
  const std::string wave = SoxWave(dir, "song.wav", "3.5");
  TMP3SaveForm form;
  std::vector<int> seen;
  QObject::connect(&form, &TMP3SaveForm::Progress, [&](int p) { seen.push_back(p); });
  ASSERT_TRUE(form.Compress(QString::fromStdString(wave), QString::fromStdString(dir + "/song.mp3"))) << form.Error().toStdString();
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(Probe(dir + "/song.mp3", "stream=sample_rate"), "44100");
  EXPECT_EQ(Probe(dir + "/song.mp3", "stream=channels"), "2");
  EXPECT_EQ(Probe(dir + "/song.mp3", "stream=codec_name"), "mp3");
  const double duration = std::stod(RunCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                "default=noprint_wrappers=1:nokey=1", dir + "/song.mp3"}).out);
  // An MP3 frame holds 1152 samples, about 26 ms at 44100 Hz, so 0.03 s allows little more than
  // one frame of difference.
  EXPECT_NEAR(duration, 3.5, 0.03);
}

TEST(MP3Compression, CancelLeavesNoFileAndKeepsAnOlderOne) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("mp3cancel");
  const std::string wave = SoxWave(dir, "long.wav", "20");
  orv::test::WriteFileBytes(dir + "/long.mp3", "an older file");
  TMP3SaveForm form;
  // Progress is emitted from inside Compress, so this click cancels while the compression is
  // running and Compress returns false.
  QObject::connect(&form, &TMP3SaveForm::Progress, [&](int) { form.CancelButton()->click(); });
  EXPECT_FALSE(form.Compress(QString::fromStdString(wave), QString::fromStdString(dir + "/long.mp3")));
  EXPECT_TRUE(form.Cancelled());
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/long.mp3"), "an older file");
  // The exact listing also rules out a leftover temporary file under another name.
  EXPECT_EQ(RunCommand({"ls", dir}).out, "long.mp3\nlong.wav\n");
}

TEST(MP3Compression, AWaveOfAnotherFormatIsRefusedByName) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("mp3refuse");
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", dir + "/mono.wav", "synth", "1", "sine", "300"}).exitCode, 0);
  TMP3SaveForm form;
  EXPECT_FALSE(form.Compress(QString::fromStdString(dir + "/mono.wav"), QString::fromStdString(dir + "/mono.mp3")));
  // A refusal is an error and not a cancel, so a caller can tell the two apart.
  EXPECT_FALSE(form.Cancelled());
  EXPECT_TRUE(form.Error().contains(QStringLiteral("mono.wav")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/mono.mp3")));
}

TEST(SimplePlayer, MP3PositionsAreMillisecondsOfCDAudio) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("player");
  const std::string wave = SoxWave(dir, "t.wav", "18");
  orv::wavetools::CompressWaveToMp3(wave, dir + "/t.mp3");
  TSimpleWavePlayForm player;
  player.SetMP3File(QString::fromStdString(dir + "/t.mp3"));
  EXPECT_EQ(player.LengthMs(), 18000);
  player.MoveLocator(6000);
  // CD audio takes 44100 * 2 channels * 2 bytes = 176400 bytes a second, so 6000 ms is byte
  // 1058400 of the decoded sound.
  EXPECT_EQ(player.DecoderBytePosition(), 6000 * 176400 / 1000);
  // Stop while the MP3 file does not play changes nothing.
  player.btnStopClick();
  EXPECT_EQ(player.LocatorMs(), 6000);
  player.SetMP3File(QString());
  EXPECT_EQ(player.DecoderBytePosition(), -1);
  EXPECT_THROW(player.SetMP3File(QString::fromStdString(wave + ".none")), Exception);
}

TEST(SimplePlayer, TimeDisplayAndStopOfAWave) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("playerwave");
  TSimpleWavePlayForm player;
  player.SetWaveFile(QString::fromStdString(SoxWave(dir, "w.wav", "80")));
  player.MoveLocator(75430);
  // 75430 ms is 1 minute, 15 seconds and 430 ms, and the display shows the last as hundredths.
  EXPECT_EQ(player.LedText(), QStringLiteral("1:15.43"));
  // A wave goes back to 0 on Stop even when it is not playing, unlike the MP3 file in the test
  // above.
  player.btnStopClick();
  EXPECT_EQ(player.LocatorMs(), 0);
  if (!orv::audio::TWaveOut::Available()) {
    player.btnPlayClick();
    EXPECT_FALSE(player.Playing());
    EXPECT_TRUE(player.StatusLabel()->text().contains(QStringLiteral("No audio output device")));
  }
}

}  // namespace
