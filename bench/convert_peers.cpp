// convert_peers [--seconds N] [--rounds R] [--cores LIST...] [--rows NAME,NAME...] [--against RMCMD]
// `rmcmd convert` of a project holding one video against `ffmpeg -target` of the same file, side
// by side, for a table of sources whose conversions differ in cost (the sizes of phone, camera and
// download videos as H.264 with AAC sound, a DVD's MPEG-2, an NTSC rate; N seconds each, default
// 30, made by ffmpeg from its test pattern with stereo sound):
//   360p    640x360 H.264/AAC 25 fps     -> Video CD        (ffmpeg -target pal-vcd)
//   480p    640x480 H.264/AAC 25 fps     -> Video CD        (pal-vcd)
//   480p-s  640x480 H.264/AAC 25 fps     -> Super Video CD  (pal-svcd)
//   720p    1280x720 H.264/AAC 25 fps    -> Video CD        (pal-vcd)
//   1080p   1920x1080 H.264/AAC 25 fps   -> Video CD        (pal-vcd)
//   dvd     720x576 MPEG-2/AC-3 25 fps   -> Video CD        (pal-vcd)
//   ntsc    640x480 H.264/AAC 29.97 fps  -> NTSC Video CD   (ntsc-vcd)
// Both sides are pinned with taskset to one core, then to four (cores 0-3 by default; --cores takes
// the taskset lists). Rounds alternate which side goes first; medians and the per-round ratios
// (our time / ffmpeg's) are printed with the load average before and after, beside the processor
// time both used (user and system, a loaded machine disturbs it less than the elapsed time) and
// the peak memory (largest resident set) of each. ffmpeg's decoding of the source alone (`-f null`,
// pictures and sound) is measured in the same rounds: the pace no conversion through its decoders
// can beat, beside its share of ffmpeg's whole conversion.
// --against RMCMD adds another build's rmcmd (main's, say) to every round, measured alike, with its
// ratio to ffmpeg and ours to it.
// Goals (elapsed time): <= 1.0 on one core, <= 0.6 on four; peak memory <= ffmpeg's + 50 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// One run of a command: elapsed and processor seconds, and the largest resident set of the
// processes it ran (the shell and what it executed), in MB; Seconds -1 when it failed.
struct TRun {
  double Seconds = -1;
  double Cpu = 0;
  double PeakMb = 0;
};

TRun Measured(const std::string& command) {
  TRun run;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return run;
  const double seconds = orv::bench::Seconds(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.Seconds = seconds;
  run.Cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  run.PeakMb = double(u.ru_maxrss) / 1024.0;
  return run;
}

double Lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Highest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

struct TRow {
  const char* Name;
  const char* Describe;
  std::string Make;  // ffmpeg options after the inputs that make the source
  const char* Size;
  const char* Rate;
  const char* Extension;
  const char* Mode;    // rmcmd new --mode
  bool Ntsc;
  const char* Target;  // ffmpeg -target
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30, rounds = 3;
  std::vector<std::string> cores;
  std::string rowsWanted, against;
  orv::bench::CheckOptions(argc, argv, {"--seconds", "--against", "--rounds", "--cores", "--rows"},
                           "convert_peers [--seconds N] [--rounds R] [--cores LIST...] [--rows NAME,NAME...]\n"
                           "                     [--against RMCMD]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--against") against = argv[i + 1];
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--cores") cores.push_back(argv[i + 1]);
    else if (a == "--rows") rowsWanted = "," + std::string(argv[i + 1]) + ",";
  }
  if (cores.empty()) cores = {"0", "0-3"};
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (Timed("command -v ffmpeg >/dev/null && command -v taskset >/dev/null") < 0) {
    std::printf("convert_peers: needs ffmpeg and taskset; not measured\n");
    return 0;
  }
  const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k";
  const std::vector<TRow> rows = {
      {"360p", "640x360 H.264/AAC 25 fps to Video CD", h264, "640x360", "25", "mp4", "vcd2", false, "pal-vcd"},
      {"480p", "640x480 H.264/AAC 25 fps to Video CD", h264, "640x480", "25", "mp4", "vcd2", false, "pal-vcd"},
      {"480p-s", "640x480 H.264/AAC 25 fps to Super Video CD", h264, "640x480", "25", "mp4", "svcd", false, "pal-svcd"},
      {"720p", "1280x720 H.264/AAC 25 fps to Video CD", h264, "1280x720", "25", "mp4", "vcd2", false, "pal-vcd"},
      {"1080p", "1920x1080 H.264/AAC 25 fps to Video CD", h264, "1920x1080", "25", "mp4", "vcd2", false, "pal-vcd"},
      {"dvd", "720x576 MPEG-2/AC-3 25 fps (a DVD's) to Video CD", "-target pal-dvd", "720x576", "25", "mpg", "vcd2", false,
       "pal-vcd"},
      {"ntsc", "640x480 H.264/AAC 29.97 fps to NTSC Video CD", h264, "640x480", "30000/1001", "mp4", "vcd2", true, "ntsc-vcd"},
  };
  char tmpl[] = "/tmp/convert_peers-XXXXXX";
  const std::string work = mkdtemp(tmpl);
  const std::string env = "env ORV_REGISTRY_DIR=" + work + "/registry XDG_CACHE_HOME=" + work + "/cache ";
  const std::string secs = std::to_string(seconds);
  // Stereo sound at 48 kHz as cameras and phones record it, left and right differing, at the
  // sine source's level (an eighth of full scale): every disc's sound is stereo, so both sides do
  // the same resampling and encoding (ffmpeg's pal-svcd preset would keep a mono source mono).
  const std::string sound = "aevalsrc=0.125*sin(2*PI*440*t)|0.125*sin(2*PI*660*t):s=48000:d=" + secs;
  std::printf("convert_peers: %d s sources, %d rounds, alternating; load average %.1f\n", seconds, rounds, LoadAverage());
  std::printf("  row     cores  rmcmd convert  ffmpeg -target   ratio (range)       processor ratio   peak MB ours / ffmpeg\n");
  for (const TRow& row : rows) {
    if (!rowsWanted.empty() && rowsWanted.find("," + std::string(row.Name) + ",") == std::string::npos) continue;
    const std::string src = work + "/" + row.Name + "." + row.Extension;
    if (Timed("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(row.Size) + ":rate=" + row.Rate + ":duration=" + secs +
              " -f lavfi -i '" + sound + "' " + row.Make + " " + src) < 0) {
      std::printf("convert_peers: the source %s was not made\n", row.Name);
      return 1;
    }
    std::printf("  %s: %s\n", row.Name, row.Describe);
    const std::string newArgs = std::string(" --mode ") + row.Mode + (row.Ntsc ? " --ntsc " : " ") + src + " >/dev/null 2>&1";
    // A project made afresh before each conversion (a converted project records its result; rmcmd
    // new replaces no file, so the last round's goes first); the other build converts a project of
    // its own, made alike by itself.
    const std::string project = work + "/p.vcp", otherProject = work + "/other.vcp";
    const std::string make = "rm -f " + project + " && " + env + ORV_RMCMD " new " + project + newArgs;
    const std::string makeOther = "rm -f " + otherProject + " && " + env + against + " new " + otherProject + newArgs;
    for (const std::string& set : cores) {
      std::vector<double> ours, peer, ratio, cpuRatio, ourMb, peerMb, other, otherRatio, oursToOther, decoding, decodingShare,
          oursToDecoding;
      const double load = LoadAverage();
      for (int r = 0; r < rounds; ++r) {
        if (Timed(make) < 0 || (!against.empty() && Timed(makeOther) < 0)) {
          std::printf("convert_peers: rmcmd new failed\n");
          return 1;
        }
        TRun o, f, a, d;
        const auto runOurs = [&] {
          o = Measured("taskset -c " + set + " " + env + ORV_RMCMD " convert --overwrite " + project + " >/dev/null");
        };
        const auto runPeer = [&] {
          f = Measured("taskset -c " + set + " ffmpeg -v error -y -i " + src + " -target " + row.Target + " " + work + "/ffmpeg.mpg");
        };
        const auto runDecoding = [&] { d = Measured("taskset -c " + set + " ffmpeg -v error -i " + src + " -f null -"); };
        const auto runOther = [&] {
          if (!against.empty())
            a = Measured("taskset -c " + set + " " + env + against + " convert --overwrite " + otherProject + " >/dev/null");
        };
        // Which side goes first alternates from round to round.
        if (r % 2 == 0) {
          runOurs();
          runPeer();
          runDecoding();
          runOther();
        } else {
          runOther();
          runDecoding();
          runPeer();
          runOurs();
        }
        if (o.Seconds < 0 || f.Seconds < 0 || (!against.empty() && a.Seconds < 0)) continue;
        if (d.Seconds > 0) {
          decoding.push_back(d.Seconds);
          decodingShare.push_back(d.Seconds / f.Seconds);
          oursToDecoding.push_back(o.Seconds / d.Seconds);
        }
        ours.push_back(o.Seconds);
        peer.push_back(f.Seconds);
        ratio.push_back(o.Seconds / f.Seconds);
        if (f.Cpu > 0) cpuRatio.push_back(o.Cpu / f.Cpu);
        ourMb.push_back(o.PeakMb);
        peerMb.push_back(f.PeakMb);
        if (!against.empty()) {
          other.push_back(a.Seconds);
          otherRatio.push_back(a.Seconds / f.Seconds);
          oursToOther.push_back(o.Seconds / a.Seconds);
        }
      }
      if (ratio.empty()) {
        std::printf("  %-7s %-5s failed\n", row.Name, set.c_str());
        continue;
      }
      std::printf("  %-7s %-5s %6.2f s        %6.2f s         %.2f (%.2f-%.2f)    %.2f              %.0f / %.0f   (load %.1f, then %.1f)\n",
                  row.Name, set.c_str(), Median(ours), Median(peer), Median(ratio), Lowest(ratio), Highest(ratio),
                  cpuRatio.empty() ? 0.0 : Median(cpuRatio), Highest(ourMb), Highest(peerMb), load, LoadAverage());
      if (!decoding.empty())
        std::printf("          ffmpeg's decoding alone: %.2f s, %.2f (%.2f-%.2f) of its conversion; ours to it %.2f (%.2f-%.2f)\n",
                    Median(decoding), Median(decodingShare), Lowest(decodingShare), Highest(decodingShare), Median(oursToDecoding),
                    Lowest(oursToDecoding), Highest(oursToDecoding));
      if (!other.empty())
        std::printf("          the other build: %.2f s, ratio to ffmpeg %.2f (%.2f-%.2f); ours to it %.2f (%.2f-%.2f)\n",
                    Median(other), Median(otherRatio), Lowest(otherRatio), Highest(otherRatio), Median(oursToOther),
                    Lowest(oursToOther), Highest(oursToOther));
    }
    fs::remove(src);
  }
  std::printf("  (goals: <= 1.0 on one core, <= 0.6 on four; peak memory <= ffmpeg's + 50 MB)\n");
  fs::remove_all(work);
  return 0;
}
