// Decoding speed of an MP3 file to CD audio: DecodeMp3File against `mpg123 -q -s` of the same
// file, both writing the PCM to a file in the same folder, measured side by side.
//
//   mp3_decode [--file MP3] [--minutes N] [--rounds N] [--dir FOLDER]
//
// Without --file, a 44,100 Hz stereo 128 kbit/s MP3 of N minutes (default 10) is made with sox
// and lame. Each round times both once; the best time of each is kept. Prints both times and
// the ratio mpg123 time / our time, our speed relative to mpg123's (goal: at least 0.9).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "engine/mp3/MP3Streams.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs Argv with its standard output going to Output (or /dev/null); exits on failure.
void Spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mp3_decode: %s failed\n", args[0].c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::string dir;
  int minutes = 10;
  int rounds = 5;
  orv::bench::CheckOptions(argc, argv, {"--file", "--minutes", "--rounds", "--dir"},
                           "mp3_decode [--file MP3] [--minutes N] [--rounds N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--file") file = argv[i + 1];
    else if (opt == "--minutes") minutes = std::atoi(argv[i + 1]);
    else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (opt == "--dir") dir = argv[i + 1];
  }
  namespace fs = std::filesystem;
  const bool ownDir = dir.empty();
  if (ownDir) {
    char pattern[] = "/tmp/mp3_decode.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  if (file.empty()) {
    file = dir + "/source.mp3";
    const std::string wave = dir + "/source.wav";
    std::printf("making a %d-minute MP3 with sox and lame...\n", minutes);
    std::fflush(stdout);
    Spawn({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", std::to_string(minutes * 60), "sine",
           "200-3000", "pinknoise", "gain", "-6"});
    Spawn({"lame", "--quiet", "-b", "128", wave, file});
    fs::remove(wave);
  }
  const std::string ours = dir + "/ours.pcm";
  const std::string theirs = dir + "/mpg123.pcm";
  double best = 1e30;
  double bestRef = 1e30;
  for (int r = 0; r < std::max(rounds, 1); ++r) {
    auto t0 = Clock::now();
    try {
      DecodeMp3File(file, ours, nullptr, nullptr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mp3_decode: %s\n", e.what());
      return 1;
    }
    auto t1 = Clock::now();
    Spawn({"mpg123", "-q", "-s", file}, theirs);
    auto t2 = Clock::now();
    best = std::min(best, Seconds(t0, t1));
    bestRef = std::min(bestRef, Seconds(t1, t2));
  }
  const auto size = fs::file_size(ours);
  std::printf("file           %s (%.1f MB)\n", file.c_str(), static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("DecodeMp3File  %.3f s  (%.1f MB of PCM)\n", best, static_cast<double>(size) / 1e6);
  std::printf("mpg123 -s      %.3f s  (%.1f MB of PCM)\n", bestRef, static_cast<double>(fs::file_size(theirs)) / 1e6);
  std::printf("ratio mpg123 time / our time: %.2f (goal >= 0.9)\n", bestRef / best);
  fs::remove(ours);
  fs::remove(theirs);
  if (ownDir) fs::remove_all(dir);
  return 0;
}
