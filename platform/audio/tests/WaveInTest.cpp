// Sound input through a real sound server: a private PulseAudio whose null sink's monitor is the
// input device. A recording is a wave file that sox reads as 44.1 kHz 16-bit stereo of about the
// time it ran, complete when stopped early; a failed recording leaves no file under its name.
// Every wait is bounded.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <vector>

#include <QSignalSpy>

#include <filesystem>
#include <string>

#include "platform/audio/WaveIn.h"
#include "platform/audio/WaveOut.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace {

using orv::audio::TWaveFileWriter;
using orv::audio::TWaveIn;
using orv::test::Soxi;
using orv::test::WaitFor;

[[maybe_unused]] auto* const gServer = ::testing::AddGlobalTestEnvironment(new orv::test::TSoundServer);

// The header's sizes agree with the file's length.
void ExpectHeaderSizes(const std::string& file) {
  const std::string bytes = orv::test::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 44u);
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(40), bytes.size() - 44);
  EXPECT_EQ(le32(40) % 4, 0u);
}

class WaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORV_REQUIRE_TOOL("pulseaudio");
    ORV_REQUIRE_TOOL("soxi");
    ASSERT_TRUE(TWaveIn::Available()) << "the private sound server gives no input device";
    FDir = orv::test::MakeTempDir("wavein");
  }
  std::string FDir;
};

TEST_F(WaveInTest, ARecordingIsAWaveFileOfTheTimeItRan) {
  TWaveIn in;
  QSignalSpy started(&in, &TWaveIn::Started), stopped(&in, &TWaveIn::Stopped);
  const std::string file = FDir + "/take.wav";
  in.SetFileName(QString::fromStdString(file));
  in.SetWriting(true);
  ASSERT_TRUE(in.Start()) << in.Error().toStdString();
  EXPECT_EQ(started.count(), 1);
  EXPECT_TRUE(in.Running());
  EXPECT_FALSE(std::filesystem::exists(file)) << "the name holds a file only when it is complete";
  ASSERT_TRUE(WaitFor([&] { return in.Position() >= 1000; }));
  EXPECT_FALSE(in.LastBlock().Empty());
  const std::int64_t position = in.Position();
  in.Stop();
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_FALSE(in.Running());
  ASSERT_TRUE(in.Error().isEmpty()) << in.Error().toStdString();
  EXPECT_TRUE(in.FileCompleted());
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Soxi("-r", file), "44100");
  EXPECT_EQ(Soxi("-c", file), "2");
  EXPECT_EQ(Soxi("-b", file), "16");
  // The file holds what was counted before the stop and what the server had captured but not yet
  // delivered when the stop came (on a busy machine that can be a good part of a second): exactly
  // the position after the stop.
  const double seconds = std::stod(Soxi("-D", file));
  EXPECT_NEAR(seconds, in.Position() / 1000.0, 0.002);
  EXPECT_GE(seconds, position / 1000.0 - 0.002);
  EXPECT_GE(seconds, 0.9);
  EXPECT_EQ(in.FileBytes(), static_cast<std::int64_t>(std::filesystem::file_size(file)) - 44);
  ExpectHeaderSizes(file);
  // Nothing else is left in the folder (no temporary file).
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(FDir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(WaveInTest, SamplingWithoutWritingMakesNoFileAndAStoppedInputStartsAgain) {
  TWaveIn in;
  const std::string file = FDir + "/test.wav";
  in.SetFileName(QString::fromStdString(file));
  in.SetWriting(false);
  ASSERT_TRUE(in.Start()) << in.Error().toStdString();
  ASSERT_TRUE(WaitFor([&] { return in.Position() >= 200; }));
  in.Stop();
  EXPECT_FALSE(in.FileCompleted());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Stopped at once after the start: still a whole, readable file.
  in.SetWriting(true);
  ASSERT_TRUE(in.Start()) << in.Error().toStdString();
  in.Stop();
  ASSERT_TRUE(in.Error().isEmpty()) << in.Error().toStdString();
  ASSERT_TRUE(std::filesystem::exists(file));
  ExpectHeaderSizes(file);
  EXPECT_EQ(Soxi("-r", file), "44100");
}

TEST_F(WaveInTest, AFileThatCannotBeMadeIsToldAndNothingRuns) {
  TWaveIn in;
  QSignalSpy started(&in, &TWaveIn::Started);
  in.SetFileName(QString::fromStdString(FDir + "/missing/take.wav"));
  in.SetWriting(true);
  EXPECT_FALSE(in.Start());
  EXPECT_FALSE(in.Running());
  EXPECT_EQ(started.count(), 0);
  EXPECT_TRUE(in.Error().contains("missing/take.wav")) << in.Error().toStdString();
}

}  // namespace

// The writer alone: a failed write removes what was written; a file left without Commit is gone.
TEST(WaveFileWriter, AFailedOrUnfinishedFileLeavesNothingUnderItsName) {
  const std::string dir = orv::test::MakeTempDir("writer");
  const std::string file = dir + "/w.wav";
  const std::int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    TWaveFileWriter w(file, {});
    w.Write(samples, sizeof samples);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the temporary file stays behind";
  // A write the file system refuses (here: the process's file size limit) is raised naming the
  // file, and the part written is removed.
  {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
      TWaveFileWriter w(file, {});
      const std::vector<std::int16_t> block(1000);
      w.Write(block.data(), block.size() * 2);
    } catch (const orv::audio::EAudioError& e) {
      error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // More than a wave file can hold is refused before anything is written.
  {
    TWaveFileWriter w(file, {});
    EXPECT_THROW(w.Write(samples, std::size_t{0xFFFFFFFFu}), orv::audio::EAudioError);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    TWaveFileWriter w(file, {});
    w.Write(samples, sizeof samples);
    w.Commit();
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 44u + sizeof samples);
  ExpectHeaderSizes(file);
}

// The stored play-device number counts the outputs that play CD audio, as the settings dialog
// lists them; any other number is the default output.
TEST(WaveOutDevice, TheNumberCountsTheOutputsThatPlayCDAudio) {
  const struct {
    QList<bool> Plays;
    int Number, Index;
  } cases[] = {
      {{true, true}, 0, 0},   {{true, true}, 1, 1},   {{false, true, true}, 1, 2}, {{false, true}, 0, 1},
      {{true, true}, 2, -1},  {{true}, -1, -1},       {{}, 0, -1},                 {{false, false}, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orv::audio::TWaveOut::OutputIndex(c.Plays, c.Number), c.Index) << c.Number << " of " << c.Plays.size();
}

