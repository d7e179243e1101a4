// The copier's roads against the plain tools on the same bytes, measured side by side:
//
//   copy_disc [--dir FOLDER] [--data-mb N] [--audio-seconds N]
//
// A mixed disc (a data track of N MB, default 560, and audio of the given length, default 510 s:
// about 650 MB in all) is written by `dwtool write` onto virtual recorder E. Then:
//   image:      `clcmd image E` at the low precision  against  `dd` of the disc's sector file;
//   copy:       `clcmd copy E --to G`                 against  `dd ... conv=fdatasync`;
//   compressed: `clcmd image E --compress`            against  `pigz -1 -p 1 -z` of the plain
//                                                           image's data file.
// Prints each time and the ratio ours / reference (goals: 1.5, 2 and 1.3). Everything is made
// below the folder (a fresh one in $TMPDIR by default) and removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchStats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Run(const std::vector<std::string>& args, const std::string& output = std::string()) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (%d)\n", args[0].c_str(), WEXITSTATUS(status));
    std::exit(1);
  }
  return seconds;
}

std::string Bin(const char* name) { return std::string(ORV_BIN_DIR) + "/" + name; }

void Report(const char* what, double ours, double reference, const char* refName, double goal) {
  std::printf("%-11s ours %7.2f s   %-22s %7.2f s   ratio %.2f (goal <= %.1f)\n", what, ours, refName, reference,
              ours / reference, goal);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  long dataMb = 560, audioSeconds = 510;
  orv::bench::CheckOptions(argc, argv, {"--dir", "--data-mb", "--audio-seconds"},
                           "copy_disc [--dir FOLDER] [--data-mb N] [--audio-seconds N]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--data-mb") dataMb = std::atol(argv[i + 1]);
    else if (a == "--audio-seconds") audioSeconds = std::atol(argv[i + 1]);
  }
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "copy_disc.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  fs::create_directories(dir);
  for (const char* v : {"ORV_VDRIVE_DIR", "ORV_REGISTRY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                        "XDG_STATE_HOME"}) {
    const std::string sub = dir + "/" + v;
    fs::create_directories(sub);
    setenv(v, sub.c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // The source disc: a data file of mixed bytes (half patterns, half noise) and audio.
  fs::create_directories(dir + "/tree");
  {
    std::ofstream out(dir + "/tree/DATA.BIN", std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 1;
    for (long mb = 0; mb < dataMb; ++mb) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        block[i] = (i & 4096) ? static_cast<char>(i >> 7) : static_cast<char>(x >> 24);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir + "/a.wav", "synth", std::to_string(audioSeconds),
       "sine", "200-2000"});
  Run({Bin("vdrive"), "list"});
  Run({Bin("vdrive"), "add", "G", "recorder"});
  Run({Bin("vdrive"), "insert", "E", "cd-r"});
  Run({Bin("dwtool"), "new", dir + "/d.vcd", "--data", dir + "/tree", "--label", "BENCH", "--fs", "iso2,joliet",
       "--audio", dir + "/a.wav"});
  Run({Bin("dwtool"), "write", dir + "/d.vcd", "--to", "E"});
  const std::string sectors = std::string(getenv("ORV_VDRIVE_DIR")) + "/E/medium/sectors.img";
  std::printf("source disc: %.0f MB of stored sectors\n", static_cast<double>(fs::file_size(sectors)) / 1048576.0);

  fs::create_directories(dir + "/img");
  const double image = Run({Bin("clcmd"), "image", "E", dir + "/img/plain.cue", "--precision", "low"});
  const double dd = Run({"dd", "if=" + sectors, "of=" + dir + "/dd.bin", "bs=1M", "status=none"});
  Report("image", image, dd, "dd", 1.5);

  Run({Bin("vdrive"), "insert", "G", "cd-r"});
  const double copy = Run({Bin("clcmd"), "copy", "E", "--to", "G"});
  const double ddSync = Run({"dd", "if=" + sectors, "of=" + dir + "/dd.bin", "bs=1M", "conv=fdatasync", "status=none"});
  Report("copy", copy, ddSync, "dd conv=fdatasync", 2.0);

  fs::create_directories(dir + "/z");
  const double compressed = Run({Bin("clcmd"), "image", "E", dir + "/z/c.cue", "--precision", "low", "--compress"});
  const double pigz = Run({"pigz", "-1", "-p", "1", "-z", "-c", dir + "/img/plain.bin"}, dir + "/plain.zz");
  Report("compressed", compressed, pigz, "pigz -1 -p 1 -z", 1.3);
  fs::remove_all(dir);
  return 0;
}
