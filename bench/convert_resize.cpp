// Picture resampling speed: a 4000 x 3000 picture to 704 x 576 with Lanczos3 (ResampleDIB) against
// ImageMagick's `convert -limit thread 1 -filter Lanczos -resize 704x576!` of the same picture,
// measured side by side.
//
//   convert_resize [--rounds N] [--dir FOLDER]
//
// ImageMagick's time includes reading the picture and writing the result; a run of the same
// command that only crops (same reading, same size of output) is timed too, and its time taken
// off, so the ratio compares the resampling alone. Prints the best time of each and the ratio
// our time / ImageMagick's (goal: at most 1.5).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "platform/video/Resample.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs a shell command; exits on failure. Returns its wall time.
double Timed(const std::string& command) {
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "convert_resize: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string dir;
  orv::bench::CheckOptions(argc, argv, {"--rounds", "--dir"},
                           "convert_resize [--rounds N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--dir") dir = argv[i + 1];
  }
  namespace fs = std::filesystem;
  const bool ownDir = dir.empty();
  if (ownDir) {
    char pattern[] = "/tmp/convert_resize.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  constexpr int sw = 4000, sh = 3000, dw = 704, dh = 576;

  // A photo-like picture: smooth shapes with fine detail and some noise.
  TDIBMap src;
  src.SetDibWidth(sw);
  src.SetDibHeight(sh);
  unsigned seed = 12345;
  for (int y = 0; y < sh; ++y) {
    std::uint8_t* row = src.DibScanLine(y);
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double v = 128 + 90 * std::sin(x / (40.0 + 13 * c)) * std::cos(y / 57.0) + 30 * std::sin((x + y) / 3.0) +
                         static_cast<int>((seed >> 16) % 21) - 10;
        row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  }
  const std::string in = dir + "/in.ppm";
  {
    std::ofstream f(in, std::ios::binary);
    f << "P6\n" << sw << " " << sh << "\n255\n";
    std::vector<char> line(static_cast<std::size_t>(sw) * 3);
    for (int y = sh - 1; y >= 0; --y) {  // bottom-up rows, top row first in the file
      const std::uint8_t* row = src.DibScanLine(y);
      for (int x = 0; x < sw; ++x)
        for (int c = 0; c < 3; ++c) line[static_cast<std::size_t>(3 * x + c)] = static_cast<char>(row[3 * x + 2 - c]);
      f.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  }

  const std::string magick = "convert -limit thread 1 '" + in + "' ";
  const std::string resize = magick + "-filter Lanczos -resize " + std::to_string(dw) + "x" + std::to_string(dh) + "! '" + dir + "/magick.ppm'";
  const std::string crop = magick + "-crop " + std::to_string(dw) + "x" + std::to_string(dh) + "+0+0 '" + dir + "/crop.ppm'";
  std::vector<double> ours, theirs, baseline;
  TDIBMap dst;
  dst.SetDibWidth(dw);
  dst.SetDibHeight(dh);
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    ResampleDIB(src, dst, ResampleFilters[5].Filter, ResampleFilters[5].Width);
    ours.push_back(Seconds(t0, Clock::now()));
    theirs.push_back(Timed(resize));
    baseline.push_back(Timed(crop));
  }
  const double o = *std::min_element(ours.begin(), ours.end());
  const double t = *std::min_element(theirs.begin(), theirs.end());
  const double b = *std::min_element(baseline.begin(), baseline.end());
  std::printf("picture          %dx%d to %dx%d, Lanczos3, %d rounds (best of each)\n", sw, sh, dw, dh, rounds);
  std::printf("ResampleDIB      %.3f s (median %.3f s)\n", o, orv::bench::Median(ours));
  std::printf("convert -resize  %.3f s (median %.3f s), of which reading and writing %.3f s (crop run)\n", t,
              orv::bench::Median(theirs), b);
  std::printf("ratio our time / convert's whole run: %.2f\n", o / t);
  if (t > b) std::printf("ratio our time / convert's resize (whole run less the crop run): %.2f (goal <= 1.5)\n", o / (t - b));
  if (ownDir) fs::remove_all(dir);
  return 0;
}
