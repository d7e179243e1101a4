/*
 * Makes a set of short audio files in a temporary folder by running outside tools, and compares
 * decoded audio by correlation. The first call of Fixtures builds the whole set and keeps the list
 * for the rest of the process; lookups by name and the raw source file go through it, because it
 * also sets the folder that paths are joined to. A failing tool is recorded as a test failure
 * without an exception, so building goes on.
 */
#include "engine/mp3/tests/Mp3Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "tests/support/TestSupport.h"

namespace orv::mp3test {

namespace {

std::string gDir;

std::string P(const std::string& name) { return gDir + "/" + name; }

// A sweep in each channel (different ones), 3 seconds: no period, so a wrong alignment shows.
std::string SourceWave(int rate, int channels) {
  const std::string name = P("src" + std::to_string(rate) + "c" + std::to_string(channels) + ".wav");
  RunTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", name, "synth", "3",
       "sine", "200-3000", "sine", "300-1500", "gain", "-3"});
  return name;
}

std::vector<TFixture> Make() {
  gDir = orv::test::MakeTempDir("mp3fixtures");
  std::vector<TFixture> list;
  // The option -t keeps lame from writing its Info frame, so files made with it get 0 for info;
  // the one file without it gets 1.
  auto lame = [&](const std::string& name, int rate, int channels, int info, std::vector<std::string> args) {
    std::vector<std::string> argv{"lame", "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(SourceWave(rate, channels));
    argv.push_back(P(name));
    RunTool(argv);
    list.push_back({name, rate, channels, info});
  };
  lame("l3_44_stereo.mp3", 44100, 2, 0, {"-t", "-b", "128"});
  lame("l3_44_mono.mp3", 44100, 1, 0, {"-t", "-b", "64", "-m", "m"});
  lame("l3_48_mono.mp3", 48000, 1, 0, {"-t", "-b", "96", "-m", "m"});
  lame("l3_32_mono.mp3", 32000, 1, 0, {"-t", "-b", "64", "-m", "m"});
  lame("l3_48_stereo.mp3", 48000, 2, 0, {"-t", "-b", "192"});
  lame("l3_32_stereo.mp3", 32000, 2, 0, {"-t", "-b", "128"});
  lame("l3_22_stereo.mp3", 22050, 2, 0, {"-t", "-b", "64"});
  lame("l3_44_info.mp3", 44100, 2, 1, {"-b", "160"});
  RunTool({"ffmpeg", "-v", "error", "-y", "-i", SourceWave(48000, 2), "-c:a", "mp2", "-b:a", "192k", P("l2_48_stereo.mp2")});
  list.push_back({"l2_48_stereo.mp2", 48000, 2, 0});

  // Tags on a copy of the 44.1 kHz file.
  const std::string base = P("l3_44_stereo.mp3");
  // id3v2 changes a file in place, so each variant starts from its own copy and the base stays
  // untagged.
  auto copy = [&](const std::string& name) {
    RunTool({"cp", base, P(name)});
    return P(name);
  };
  RunTool({"id3v2", "-2", "-t", "Title 23", "-a", "Artist 23", "-c", "Comment 23", copy("v23.mp3")});
  list.push_back({"v23.mp3", 44100, 2, 0});
  RunTool({"id3v2", "-1", "-t", "V1 Title", "-a", "V1 Artist", "-A", "V1 Album", "-y", "1999", copy("v1.mp3")});
  list.push_back({"v1.mp3", 44100, 2, 0});
  // With neither -1 nor -2 the tool writes both tag versions.
  RunTool({"id3v2", "-t", "Both Title", "-a", "Both Artist", copy("both.mp3")});
  list.push_back({"both.mp3", 44100, 2, 0});
  // A noise picture of 450 × 300 pixels: about 400 KB as PNG.
  RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=450x300,geq=random(1)*255:random(2)*255:random(3)*255",
       "-frames:v", "1", P("cover.png")});
  // Streams are copied, not encoded again, and no Xing frame is added, so the frame count stays
  // that of the base file.
  RunTool({"ffmpeg", "-v", "error", "-y", "-i", base, "-i", P("cover.png"), "-map", "0", "-map", "1", "-c", "copy",
       "-write_xing", "0", "-id3v2_version", "4", "-metadata", "title=Tïtle 24", "-metadata", "artist=Artist 24",
       "-disposition:v", "attached_pic", P("v24pic.mp3")});
  list.push_back({"v24pic.mp3", 44100, 2, 0});
  return list;
}

}  // namespace

std::string RunTool(const std::vector<std::string>& argv) {
  const orv::test::CommandResult r = orv::test::RunCommand(argv, 120);
  if (r.exitCode != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    ADD_FAILURE() << line << "exited " << r.exitCode << ": " << r.err;
  }
  return r.out;
}

const std::vector<TFixture>& Fixtures() {
  static std::once_flag once;
  static std::vector<TFixture> list;
  // An exception in Make leaves the flag unset, so the next call tries again; a mere tool failure
  // does not.
  std::call_once(once, [] { list = Make(); });
  return list;
}

const TFixture& Fixture(const std::string& name) {
  for (const TFixture& f : Fixtures()) {
    if (f.name == name) return f;
  }
  throw std::runtime_error("no fixture " + name);
}

std::string FixturePath(const std::string& name) {
  // The folder name is empty until Fixtures has run.
  Fixtures();
  return P(name);
}

std::string SourcePcm() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    Fixtures();
    path = P("source.raw");
    RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw", path, "synth",
         "5", "sine", "200-3000", "sine", "300-1500", "gain", "-3"});
  });
  return path;
}

std::vector<std::int16_t> Samples(const std::string& bytes) {
  // An odd byte at the end is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

double BestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag, int& lag) {
  const std::int64_t frames = static_cast<std::int64_t>(std::min(a.size(), b.size()) / 2);
  // Keeps MaxLag frames free at both ends, so that the shifted index stays inside B. Three seconds
  // and a lag of 600 give a window of 44100 frames starting at 44100.
  const std::int64_t window = std::min<std::int64_t>(44100, frames - 2 * maxLag - 2);
  const std::int64_t start = (frames - window) / 2;
  // Lower than a correlation can be, so it also marks input too short for a window.
  double best = -2;
  lag = 0;
  if (window <= 0) return best;
  for (int l = -maxLag; l <= maxLag; ++l) {
    double ab = 0, aa = 0, bb = 0;
    for (std::int64_t i = start * 2; i < (start + window) * 2; ++i) {
      const double x = a[static_cast<std::size_t>(i)];
      // Two samples per step of lag keep left against left; a positive lag means B runs late.
      const double y = b[static_cast<std::size_t>(i + 2 * l)];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best) {
      best = c;
      lag = l;
    }
  }
  return best;
}

}  // namespace orv::mp3test
