// MP3 fixtures made once per test process by outside tools (sox, lame, ffmpeg, id3v2), and the
// comparisons the tests make between decoded audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::mp3test {

struct TFixture {
  std::string name;        // file name in FixtureDir()
  int rate;                // sample rate of the source and of the MP3
  int channels;
  int leadingInfoFrames;   // frames before the audio that ffprobe does not count (the Info frame)
};

// Every fixture, made on first use; fails the calling test when a tool fails.
const std::vector<TFixture>& Fixtures();
const TFixture& Fixture(const std::string& name);
std::string FixturePath(const std::string& name);
// Source PCM for the encoder: 5 seconds, 44,100 Hz, stereo, 16-bit little-endian, made by sox.
std::string SourcePcm();

// Runs a command, failing the test (with its stderr) unless it exits 0; returns its stdout.
std::string RunTool(const std::vector<std::string>& argv);

// Stereo 16-bit samples of a byte string (little-endian).
std::vector<std::int16_t> Samples(const std::string& bytes);

// The best normalised correlation of B against A over lags -MaxLag..MaxLag (in stereo samples),
// over a window in the middle of A; Lag receives the lag found.
double BestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag, int& lag);

}  // namespace orv::mp3test
