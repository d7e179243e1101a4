// The wave editor's edits and files, checked with sox: splitting at sample positions, saving
// with a backup, normalising, and the wave reader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "burner/audio/WaveFiles.h"
#include "platform/vcl/Exception.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace orv::audio;
using namespace orv::wavetools;
using orv::test::RunCommand;

// A wave file made by sox (white noise, so every sample differs from its neighbours).
std::string SoxWave(const std::string& dir, const std::string& name, const std::vector<std::string>& effect,
                    int channels = 2) {
  const std::string path = dir + "/" + name;
  // The options before the path describe the file to write; the effects have to come after it.
  std::vector<std::string> argv{"sox", "-n", "-r", "44100", "-b", "16", "-c", std::to_string(channels), path};
  argv.insert(argv.end(), effect.begin(), effect.end());
  const auto r = RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return path;
}

long SoxiSamples(const std::string& path) {
  const auto r = RunCommand({"soxi", "-s", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::stol(r.out);
}

// The sample data of one or more files, concatenated by sox.
std::string RawOf(const std::vector<std::string>& files) {
  std::vector<std::string> argv{"sox"};
  argv.insert(argv.end(), files.begin(), files.end());
  // Raw output to stdout carries no header, so comparing two results compares samples alone, 4
  // bytes each in 16-bit stereo.
  argv.insert(argv.end(), {"-t", "raw", "-"});
  const auto r = RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(WaveSplit, PartsHoldExactlyTheSamplesBetweenSplitPointsAndTheirMarks) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("soxi");
  const std::string dir = orv::test::MakeTempDir("split");
  const std::string src = SoxWave(dir, "song.wav", {"synth", "10", "whitenoise", "vol", "0.5"});
  const TWaveBuffer wave = LoadWaveFile(src);
  ASSERT_EQ(wave.Samples(), 441000);
  // The split points are given out of order; the parts still come out ascending, cut at 150000 and
  // then at 300000.
  const auto parts = PlanSplit(src, wave.Samples(), {300000, 150000}, {100000, 150000, 200000, 400000});
  ASSERT_EQ(parts.size(), 3u);
  // Planning writes nothing. The files appear with WriteSplitParts, and the same check at the end
  // finds all three.
  EXPECT_TRUE(ExistingFiles(parts).empty());
  WriteSplitParts(wave, parts);
  const std::vector<std::string> names{dir + "/song-0.wav", dir + "/song-1.wav", dir + "/song-2.wav"};
  const long expected[] = {150000, 150000, 141000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].FileName, names[i]);
    EXPECT_EQ(SoxiSamples(names[i]), expected[i]) << names[i];
  }
  // Noise makes this strict: a sample missing, repeated or moved at a cut would change the bytes.
  EXPECT_EQ(RawOf(names), RawOf({src}));
  // Each part carries the marks inside it from its own start; the split's own mark starts a part.
  EXPECT_EQ(parts[0].IndexMarks, (std::vector<std::int32_t>{100000}));
  // 200000 - 150000 = 50000; the mark at 150000 is the split itself and is left out.
  EXPECT_EQ(parts[1].IndexMarks, (std::vector<std::int32_t>{50000}));
  EXPECT_EQ(parts[2].IndexMarks, (std::vector<std::int32_t>{100000}));
  EXPECT_EQ(ExistingFiles(parts), names);
}

// Only a dot inside the last path component, not at its start, begins an extension: /m.d/song and
// /m/.hidden keep their whole names, while a.b.wav loses just .wav. The new extension is lower
// case even for Song.WAV.
TEST(WaveSplit, PartNamesComeFromTheNameWithoutItsExtension) {
  const struct {
    const char* wave;
    const char* part1;
  } cases[] = {
      {"/m/song.wav", "/m/song-1.wav"},         {"/m/Song.WAV", "/m/Song-1.wav"},
      {"/m/song", "/m/song-1.wav"},             {"/m.d/song", "/m.d/song-1.wav"},
      {"/m/a.b.wav", "/m/a.b-1.wav"},           {"/m/.hidden", "/m/.hidden-1.wav"},
      {"song.wav", "song-1.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPartName(c.wave, 1), c.part1) << c.wave;
}

TEST(WaveSplit, PointsOutsideTheWaveOrRepeatedAreDropped) {
  // 0 and 1000 are the wave's own ends and would make empty parts, 2000 and -3 lie outside, and
  // the second 500 repeats the first, so one cut at 500 remains.
  const auto parts = PlanSplit("/m/x.wav", 1000, {0, 500, 500, 1000, 2000, -3}, {});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].End, 500);
  EXPECT_EQ(parts[1].Start, 500);
  EXPECT_EQ(parts[1].End, 1000);
}

TEST(WaveSplit, ACancelLeavesNoPartBehind) {
  const std::string dir = orv::test::MakeTempDir("splitcancel");
  TWaveBuffer wave(TPcmFormat{}, 441000);
  const auto parts = PlanSplit(dir + "/t.wav", wave.Samples(), {100000, 300000}, {});
  // The callback sets cancel once more than 200000 is reported as done, and the writing then ends
  // with EAbort.
  EXPECT_THROW(WriteSplitParts(wave, parts,
                               [](std::int64_t done, std::int64_t, bool& cancel) { cancel = done > 200000; }),
               EAbort);
  // No part may remain, whether it was finished or still being written at the cancel.
  EXPECT_TRUE(ExistingFiles(parts).empty());
}

TEST(WaveSave, ThePreviousVersionStaysAsBackup) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("backup");
  const std::string src = SoxWave(dir, "song.wav", {"synth", "1", "whitenoise"});
  const std::string original = RawOf({src});
  // An earlier backup already has the name, and the save has to put the previous song in its
  // place.
  orv::test::WriteFileBytes(dir + "/song.~wav", "an older backup");
  TWaveBuffer wave = LoadWaveFile(src);
  wave.Cut(0, 1000);
  SaveWaveWithBackup(src, wave);
  EXPECT_EQ(BackupName(src), dir + "/song.~wav");
  EXPECT_EQ(RawOf({dir + "/song.~wav"}), original);
  // 1000 samples of 4 bytes were cut from the start, so the saved data is the original from byte
  // 4000 on.
  EXPECT_EQ(RawOf({src}), original.substr(4000));
}

TEST(WaveNormalise, AToneAtMinus12dBReachesFullScaleAndNeverClips) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("norm");
  const std::string src = SoxWave(dir, "tone.wav", {"synth", "3", "sine", "1000", "gain", "-12"});
  TWaveBuffer wave = LoadWaveFile(src);
  // Normalise works in place, so the samples are copied first for the comparison at the end.
  const TWaveBuffer before = wave;
  const double gain = wave.Normalise();
  // -12 dB is about a quarter of full scale, so the gain is about 4, which is 12 dB.
  EXPECT_NEAR(20 * std::log10(gain), 12.0, 0.2);
  const std::string out = dir + "/normalised.wav";
  WriteWaveFile(out, wave, 0, wave.Samples());
  const auto r = RunCommand({"sox", out, "-n", "stat"});
  ASSERT_EQ(r.exitCode, 0);
  const auto at = r.err.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << r.err;
  const double maximum = std::stod(r.err.substr(at + 18));
  EXPECT_LE(maximum, 1.0);
  EXPECT_GE(20 * std::log10(maximum), -0.1);
  // Every value is the scaled original: none was cut off at the limit.
  int clipped = 0;
  // Rounding to a whole number moves a value by at most 0.5; a larger gap would mean a sample held
  // at the limit.
  for (std::int64_t i = 0; i < wave.Samples(); ++i)
    for (int c = 0; c < 2; ++c) clipped += std::abs(wave.At(i, c) - before.At(i, c) * gain) > 0.5;
  EXPECT_EQ(clipped, 0);
}

// The gain is 32767 divided by the peak's magnitude, so it is just under 1 for -32768, which has
// no positive counterpart in 16 bits. Silence has no peak to divide by and keeps a gain of 1.
TEST(WaveNormalise, GainTable) {
  const struct {
    std::int16_t peak;
    double gain;
  } cases[] = {{16384, 32767.0 / 16384}, {32767, 1.0}, {-32768, 32767.0 / 32768}, {0, 1.0}, {1, 32767.0}};
  for (const auto& c : cases) {
    TWaveBuffer w(TPcmFormat{}, 3);
    // Index 3 is the right channel of the second sample, so the peak must be searched for in both
    // channels and past the first sample.
    w.Data()[3] = c.peak;
    EXPECT_DOUBLE_EQ(w.NormaliseGain(), c.gain) << c.peak;
    w.Normalise();
    EXPECT_LE(std::abs(static_cast<int>(w.Data()[3])), 32767);
  }
}

TEST(WaveEdit, CutCopyPasteAndFormats) {
  TWaveBuffer w(TPcmFormat{}, 10);
  // Sample n holds 2n on the left and 2n + 1 on the right, so a value tells where it came from.
  for (int i = 0; i < 20; ++i) w.Data()[i] = static_cast<std::int16_t>(i);
  // The end is exclusive: samples 2, 3 and 4 are copied, the first with 4 on its left.
  const TWaveBuffer copy = w.Copy(2, 5);
  EXPECT_EQ(copy.Samples(), 3);
  EXPECT_EQ(copy.At(0, 0), 4);
  const TWaveBuffer cut = w.Cut(8, 100);  // clamped to the end
  EXPECT_EQ(cut.Samples(), 2);
  EXPECT_EQ(w.Samples(), 8);
  w.Paste(0, cut);
  EXPECT_EQ(w.Samples(), 10);
  // The pasted samples were 8 and 9, so the first shows 16, and the old sample 0 now stands at 2
  // with 1 on its right.
  EXPECT_EQ(w.At(0, 0), 16);
  EXPECT_EQ(w.At(2, 1), 1);
  TWaveBuffer mono(TPcmFormat{1, 44100}, 4);
  EXPECT_THROW(w.Paste(0, mono), EAudioError);
  w.ApplyGain(40000);  // clamps rather than wrapping round
  EXPECT_EQ(w.At(0, 0), 32767);
}

TEST(WaveEdit, EnvelopeInterpolatesBetweenPoints) {
  const std::vector<TEnvelopePoint> pts{{100, 16384}, {200, 32768}};
  // Before the first point and after the last one, the nearest point's value holds.
  EXPECT_DOUBLE_EQ(EnvelopeValueAt(pts, 0), 16384);
  // 150 lies midway between the points, giving (16384 + 32768) / 2 = 24576.
  EXPECT_DOUBLE_EQ(EnvelopeValueAt(pts, 150), 24576);
  EXPECT_DOUBLE_EQ(EnvelopeValueAt(pts, 500), 32768);
  EXPECT_DOUBLE_EQ(EnvelopeValueAt({}, 5), 16384);
}

TEST(WaveFile, ReaderRefusesWhatItCannotEdit) {
  ORV_REQUIRE_TOOL("sox");
  const std::string dir = orv::test::MakeTempDir("refuse");
  const std::string eight = dir + "/eight.wav";
  ASSERT_EQ(RunCommand({"sox", "-n", "-r", "8000", "-b", "8", "-c", "1", eight, "synth", "0.1", "sine", "300"}).exitCode, 0);
  orv::test::WriteFileBytes(dir + "/text.wav", "not a wave at all");
  const struct {
    std::string file;
    const char* words;
  } cases[] = {{eight, "8-bit"}, {dir + "/text.wav", "not a RIFF/WAVE"}, {dir + "/missing.wav", "missing.wav"}};
  for (const auto& c : cases) {
    try {
      LoadWaveFile(c.file);
      // Reached only if LoadWaveFile returned, which counts as a failure too.
      ADD_FAILURE() << c.file;
    } catch (const EAudioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  // A data chunk that claims more than the file holds is read as far as the file goes.
  const std::string src = SoxWave(dir, "cut.wav", {"synth", "1", "sine", "440"}, 1);
  std::string bytes = orv::test::ReadFileBytes(src);
  // Mono 16-bit samples take 2 bytes, so 1001 bytes cost 500 samples and half of another; the odd
  // byte left over is ignored and 43599 samples remain.
  bytes.resize(bytes.size() - 1001);
  orv::test::WriteFileBytes(src, bytes);
  EXPECT_EQ(LoadWaveFile(src).Samples(), 44100 - 501);
}

TEST(WaveMix, InputsAddAndClamp) {
  TWaveBuffer a(TPcmFormat{}, 4), b(TPcmFormat{}, 4);
  for (int i = 0; i < 8; ++i) {
    a.Data()[i] = 30000;
    b.Data()[i] = 1000;
  }
  // The range starts at 1 and is 6 long. One input covers 0 to 3 and the other 2 to 5, so they add
  // up at 2 and 3, and position 6 is silent.
  const TWaveBuffer mix = MixRange({{&a, 0}, {&b, 2}}, TPcmFormat{}, 1, 6);
  ASSERT_EQ(mix.Samples(), 6);
  const std::int16_t left[] = {30000, 31000, 31000, 1000, 1000, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mix.At(i, 0), left[i]) << i;
  // 30000 + 30000 = 60000 does not fit 16 bits and is held at 32767.
  EXPECT_EQ(MixRange({{&a, 0}, {&a, 0}}, TPcmFormat{}, 0, 1).At(0, 1), 32767);
}

}  // namespace
