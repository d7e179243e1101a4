// convert_peers [--seconds N] [--rounds R] [--cores LIST...] [--modes vcd2,svcd] [--against RMCMD]
//               [--channels 1|2]
// `rmcmd convert` of a project holding one video (N seconds, default 60, of 720x576 at 25 fps,
// MPEG-4 part 2 with 48 kHz stereo PCM sound in an AVI, as a camera or an editor leaves it) to Video CD
// and to Super Video CD, against `ffmpeg -target pal-vcd` and `-target pal-svcd` of the same
// file, side by side: both pinned with taskset to one core, then both free on four (cores 0-3
// by default; --cores takes the taskset lists; --modes vcd2,svcd). Rounds alternate ours and
// ffmpeg's; medians and the per-round ratios (our time / ffmpeg's) are printed with the load
// average, and beside them the processor time both sides used (user and system, of the command
// and its children), which a loaded machine disturbs less than the elapsed time.
// --against RMCMD adds another build's rmcmd (main's, say) to every round, measured alike beside
// the two, with its own ratio to ffmpeg and ours to it.
// The source's sound is stereo (two tones), as a camera records it; --channels 1 makes it mono.
// Both sides then do the same work: every disc's sound is stereo here (the encoders take left and
// right), and ffmpeg's pal-vcd preset forces two channels, but its pal-svcd preset keeps the
// source's count, so a mono source gave ffmpeg half the MP2 encoding and resampling of ours.
// Goals (elapsed time): <= 1.0 on one core, <= 0.6 on four.
#include <sys/resource.h>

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

namespace {

// Processor seconds (user and system) of the children waited for so far.
double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A command's elapsed time (-1 when it failed) and its processor time.
double Measured(const std::string& command, double& cpu) {
  const double before = ChildrenCpu();
  const double t = Timed(command);
  cpu = ChildrenCpu() - before;
  return t;
}

double Lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, rounds = 5, channels = 2;
  std::string modes = "vcd2,svcd";
  std::vector<std::string> cores;
  std::string against;
  orv::bench::CheckOptions(argc, argv, {"--seconds", "--against", "--rounds", "--cores", "--modes", "--channels"},
                           "convert_peers [--seconds N] [--rounds R] [--cores LIST...] [--modes vcd2,svcd]\n"
                           "                     [--against RMCMD] [--channels 1|2]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--against") against = argv[i + 1];
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--cores") cores.push_back(argv[i + 1]);
    else if (a == "--modes") modes = argv[i + 1];
    else if (a == "--channels") channels = std::atoi(argv[i + 1]) == 1 ? 1 : 2;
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
  // The tones at the sine source's level (an eighth of full scale); left and right differ.
  const std::string sound = channels == 1 ? "sine=frequency=440:sample_rate=48000:duration=" + secs
                                          : "aevalsrc=0.125*sin(2*PI*440*t)|0.125*sin(2*PI*660*t):s=48000:d=" + secs;
  if (Timed("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=" + secs + " -f lavfi -i '" + sound +
            "' -c:v mpeg4 -q:v 3 -c:a pcm_s16le " + src) < 0) {
    std::printf("convert_peers: the source was not made\n");
    return 1;
  }
  std::printf("convert_peers: %d s of 720x576, %s sound, %d rounds, alternating\n", seconds, channels == 1 ? "mono" : "stereo",
              rounds);
  for (const char* mode : {"vcd2", "svcd"}) {
    if (modes.find(mode) == std::string::npos) continue;
    const std::string target = std::string(mode) == "svcd" ? "pal-svcd" : "pal-vcd";
    const std::string project = work + "/" + mode + ".vcp";
    // A project made afresh before each conversion (a converted project records its result).
    const std::string make = env + ORV_RMCMD " new " + project + " --mode " + mode + " " + src + " >/dev/null 2>&1";
    // The other build converts a project of its own, made alike by itself.
    const std::string otherProject = work + "/" + mode + "-other.vcp";
    const std::string makeOther = env + against + " new " + otherProject + " --mode " + mode + " " + src + " >/dev/null 2>&1";
    for (const std::string& set : cores) {
      std::vector<double> ours, peer, ratio, ourCpu, peerCpu, cpuRatio, other, otherCpu, otherRatio, oursToOther;
      const double load = LoadAverage();
      for (int r = 0; r < rounds; ++r) {
        if (Timed(make) < 0 || (!against.empty() && Timed(makeOther) < 0)) {
          std::printf("convert_peers: rmcmd new failed\n");
          return 1;
        }
        double oc = 0, fc = 0, ac = 0, a = 0;
        // The other build goes first in every other round.
        const auto runOther = [&] {
          if (!against.empty())
            a = Measured("taskset -c " + set + " " + env + against + " convert --overwrite " + otherProject + " >/dev/null", ac);
        };
        if (r % 2 == 1) runOther();
        const double o = Measured("taskset -c " + set + " " + env + ORV_RMCMD " convert --overwrite " + project + " >/dev/null", oc);
        if (r % 2 == 0) runOther();
        const double f = Measured("taskset -c " + set + " ffmpeg -v error -y -i " + src + " -target " + target + " " + work +
                                      "/ffmpeg.mpg",
                                  fc);
        if (o < 0 || f < 0 || a < 0) continue;
        ours.push_back(o);
        peer.push_back(f);
        ratio.push_back(o / f);
        ourCpu.push_back(oc);
        peerCpu.push_back(fc);
        if (fc > 0) cpuRatio.push_back(oc / fc);
        if (!against.empty() && a > 0) {
          other.push_back(a);
          otherCpu.push_back(ac);
          otherRatio.push_back(a / f);
          oursToOther.push_back(o / a);
        }
      }
      if (ratio.empty()) {
        std::printf("  %s on cores %s: failed\n", mode, set.c_str());
        continue;
      }
      std::printf("  %s on cores %s (load average %.1f, then %.1f): rmcmd convert %.2f s (%.2f-%.2f), ffmpeg -target %s "
                  "%.2f s (%.2f-%.2f), ratio %.2f (%.2f-%.2f)\n",
                  mode, set.c_str(), load, LoadAverage(), Median(ours), Lowest(ours), Highest(ours), target.c_str(),
                  Median(peer), Lowest(peer), Highest(peer), Median(ratio), Lowest(ratio), Highest(ratio));
      std::printf("    processor time: rmcmd convert %.2f s, ffmpeg %.2f s, ratio %.2f (%.2f-%.2f)\n", Median(ourCpu),
                  Median(peerCpu), cpuRatio.empty() ? 0.0 : Median(cpuRatio), cpuRatio.empty() ? 0.0 : Lowest(cpuRatio),
                  cpuRatio.empty() ? 0.0 : Highest(cpuRatio));
      if (!other.empty())
        std::printf("    the other build: %.2f s (%.2f-%.2f), processor %.2f s, ratio to ffmpeg %.2f (%.2f-%.2f); ours to it %.2f "
                    "(%.2f-%.2f)\n",
                    Median(other), Lowest(other), Highest(other), Median(otherCpu), Median(otherRatio), Lowest(otherRatio),
                    Highest(otherRatio), Median(oursToOther), Lowest(oursToOther), Highest(oursToOther));
    }
  }
  std::printf("  (goals: <= 1.0 on one core, <= 0.6 on four)\n");
  fs::remove_all(work);
  return 0;
}
