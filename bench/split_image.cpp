// Throughput of split track images against `cat` of the same bytes, measured side by side.
//
//   split_image [--size BYTES] [--part BYTES] [--block BYTES] [--rounds N] [--dir FOLDER]
//
// Read: a sparse image of Size bytes in parts of Part bytes is read through TFilelistStream in
// blocks of Block bytes, and the same part files are read by `cat` into /dev/null.
// Write: a sparse source file of Size bytes is copied into a new split image through
// TFilelistStream, and by `cat` into one file. Prints each throughput and the ratio ours / cat
// (goal: at least 0.8). The written files are removed at the end.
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

#include "base/streams/Bigfiles.h"
#include "bench/BenchStats.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs cat over Inputs with its output going to Output; returns the seconds it took.
double RunCat(const std::vector<std::string>& inputs, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (const std::string& in : inputs) argv.push_back(const_cast<char*>(in.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  auto start = Clock::now();
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("cat");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cat failed\n");
    std::exit(1);
  }
  return Seconds(start, end);
}

std::int64_t Arg(int argc, char** argv, const char* name, std::int64_t def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtoll(argv[i + 1], nullptr, 0);
  return def;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t size = Arg(argc, argv, "--size", 2LL << 30);
  const std::int64_t part = Arg(argc, argv, "--part", 512LL << 20);
  const std::int64_t block = Arg(argc, argv, "--block", 64 << 10);
  std::string dir;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  if (dir.empty()) {
    std::string templ = std::filesystem::temp_directory_path().string() + "/split_image-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = templ;
  }
  if (size <= 0 || part <= 0 || block <= 0) {
    std::fprintf(stderr, "sizes must be positive\n");
    return 1;
  }
  std::vector<char> buffer(static_cast<std::size_t>(block));

  try {
    // A sparse split image to read: parts made by truncation, descriptor by hand.
    std::vector<std::string> parts;
    std::string descriptor = "[TrackImage]\nSectorSize=2048\n[FileList]\n";
    for (std::int64_t at = 0, i = 0; at < size; at += part, ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/sparse.I%.2d", static_cast<int>(i + 1));
      parts.push_back(dir + name);
      TLargeFileStream f(parts.back(), 0, fmCreate);
      f.SetSize(std::min(part, size - at));
      descriptor += std::to_string(i) + "=" + parts.back() + "\n";
    }
    {
      TLargeFileStream d(dir + "/sparse.img", 0, fmCreate);
      d.WriteBuffer(descriptor.data(), static_cast<std::int64_t>(descriptor.size()));
    }

    // Read. A first pass by cat fills the page cache for both; then each reader runs Rounds
    // times, alternating, and its best time counts.
    const int rounds = static_cast<int>(Arg(argc, argv, "--rounds", 3));
    RunCat(parts, "/dev/null");
    double catRead = 1e30, ourRead = 1e30;
    for (int r = 0; r < rounds; ++r) {
      catRead = std::min(catRead, RunCat(parts, "/dev/null"));
      auto start = Clock::now();
      std::int64_t total = 0;
      {
        TFilelistStream in(dir + "/sparse.img", 1073741824, fmOpenRead);
        while (std::int64_t n = in.Read(buffer.data(), block)) total += n;
      }
      ourRead = std::min(ourRead, Seconds(start, Clock::now()));
      if (total != size) {
        std::fprintf(stderr, "read %lld bytes, expected %lld\n", static_cast<long long>(total),
                     static_cast<long long>(size));
        return 1;
      }
    }

    // Write: the same bytes from one sparse source into a new split image, and by cat into one
    // file; each time including the flush to disk.
    {
      TLargeFileStream src(dir + "/source.bin", 0, fmCreate);
      src.SetSize(size);
    }
    RunCat({dir + "/source.bin"}, "/dev/null");
    double catWrite = 1e30, ourWrite = 1e30;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      RunCat({dir + "/source.bin"}, dir + "/cat.bin");
      orv::bench::EvictFromPageCache(dir + "/cat.bin");
      catWrite = std::min(catWrite, Seconds(start, Clock::now()));
      std::filesystem::remove(dir + "/cat.bin");

      start = Clock::now();
      {
        TLargeFileStream src(dir + "/source.bin", FILE_FLAG_SEQUENTIAL_SCAN, fmOpenRead);
        TFilelistStream out(dir + "/written.img", part, fmCreate);
        while (std::int64_t n = src.Read(buffer.data(), block)) out.WriteBuffer(buffer.data(), n);
        for (const std::string& p : out.Parts()) orv::bench::EvictFromPageCache(p);
      }
      ourWrite = std::min(ourWrite, Seconds(start, Clock::now()));
      TFilelistStream::DeleteDescriptorFiles(dir + "/written.img");
    }

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("split image of %.0f MiB in parts of %.0f MiB, blocks of %lld bytes\n", mib,
                static_cast<double>(part) / (1 << 20), static_cast<long long>(block));
    std::printf("read : TFilelistStream %8.1f MiB/s   cat %8.1f MiB/s   ratio %.2f\n", mib / ourRead, mib / catRead,
                catRead / ourRead);
    std::printf("write: TFilelistStream %8.1f MiB/s   cat %8.1f MiB/s   ratio %.2f\n", mib / ourWrite,
                mib / catWrite, catWrite / ourWrite);
    std::printf("(ratio = our throughput / cat's, best of %d rounds each; goal at least 0.80)\n", rounds);
    TFilelistStream::DeleteDescriptorFiles(dir + "/sparse.img");
    std::filesystem::remove(dir + "/source.bin");
    std::filesystem::remove(dir);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
