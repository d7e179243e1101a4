// convert_peers [--seconds N] [--rounds R] [--cores LIST...]
// `rmcmd convert` of a project holding one video (N seconds, default 60, of 720x576 at 25 fps,
// MPEG-4 part 2 with 48 kHz PCM sound in an AVI, as a camera or an editor leaves it) to Video CD
// and to Super Video CD, against `ffmpeg -target pal-vcd` and `-target pal-svcd` of the same
// file, side by side: both pinned with taskset to one core, then both free on four (cores 0-3
// by default; --cores takes the taskset lists). Rounds alternate ours and ffmpeg's; medians and
// the per-round ratios (our time / ffmpeg's) are printed with the load average.
// Goals: <= 1.0 on one core, <= 0.6 on four.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchStats.h"

namespace fs = std::filesystem;
using orv::bench::LoadAverage;
using orv::bench::Median;
using orv::bench::Timed;

int main(int argc, char** argv) {
  int seconds = 60, rounds = 5;
  std::vector<std::string> cores;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--cores") cores.push_back(argv[i + 1]);
  }
  if (cores.empty()) cores = {"0", "0-3"};
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (Timed("command -v ffmpeg >/dev/null && command -v taskset >/dev/null") < 0) {
    std::printf("convert_peers: needs ffmpeg and taskset; not measured\n");
    return 0;
  }
  char tmpl[] = "/tmp/convert_peers-XXXXXX";
  const std::string work = mkdtemp(tmpl);
  const std::string env = "env ORV_REGISTRY_DIR=" + work + "/registry XDG_CACHE_HOME=" + work + "/cache ";
  const std::string src = work + "/source.avi";
  const std::string secs = std::to_string(seconds);
  if (Timed("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=" + secs +
            " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + secs +
            " -c:v mpeg4 -q:v 3 -c:a pcm_s16le " + src) < 0) {
    std::printf("convert_peers: the source was not made\n");
    return 1;
  }
  std::printf("convert_peers: %d s of 720x576, %d rounds, alternating\n", seconds, rounds);
  for (const char* mode : {"vcd2", "svcd"}) {
    const std::string target = std::string(mode) == "svcd" ? "pal-svcd" : "pal-vcd";
    const std::string project = work + "/" + mode + ".vcp";
    // A project made afresh before each conversion (a converted project records its result).
    const std::string make = env + ORV_RMCMD " new " + project + " --mode " + mode + " " + src + " >/dev/null 2>&1";
    for (const std::string& set : cores) {
      std::vector<double> ours, peer, ratio;
      const double load = LoadAverage();
      for (int r = 0; r < rounds; ++r) {
        if (Timed(make) < 0) {
          std::printf("convert_peers: rmcmd new failed\n");
          return 1;
        }
        const double o = Timed("taskset -c " + set + " " + env + ORV_RMCMD " convert --overwrite " + project + " >/dev/null");
        const double f = Timed("taskset -c " + set + " ffmpeg -v error -y -i " + src + " -target " + target + " " + work +
                               "/ffmpeg.mpg");
        if (o < 0 || f < 0) continue;
        ours.push_back(o);
        peer.push_back(f);
        ratio.push_back(o / f);
      }
      if (ratio.empty()) {
        std::printf("  %s on cores %s: failed\n", mode, set.c_str());
        continue;
      }
      std::printf("  %s on cores %s (load average %.1f, then %.1f): rmcmd convert %.2f s (%.2f-%.2f), ffmpeg -target %s "
                  "%.2f s (%.2f-%.2f), ratio %.2f (%.2f-%.2f)\n",
                  mode, set.c_str(), load, LoadAverage(), Median(ours), *std::min_element(ours.begin(), ours.end()),
                  *std::max_element(ours.begin(), ours.end()), target.c_str(), Median(peer),
                  *std::min_element(peer.begin(), peer.end()), *std::max_element(peer.begin(), peer.end()), Median(ratio),
                  *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    }
  }
  std::printf("  (goals: <= 1.0 on one core, <= 0.6 on four)\n");
  fs::remove_all(work);
  return 0;
}
