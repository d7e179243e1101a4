// Small helpers the benchmarks share.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bench {

// Removes a benchmark's scratch folder on every way out (a failed step too: /dev/shm is memory).
struct RemoveAtEnd {
  std::string dir;
  ~RemoveAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The middle value of the rounds (the mean of the two middle values for an even count).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds since t0.
inline double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Refuses a command line: "PROGRAM: WHY" and the usage to the error output, then ends the program
// with 2.
[[noreturn]] inline void RefuseOptions(const char* argv0, const std::string& why, const char* usage) {
  const char* slash = std::strrchr(argv0, '/');
  std::fprintf(stderr, "%s: %s\nusage: %s\n", slash ? slash + 1 : argv0, why.c_str(), usage);
  std::exit(2);
}

// Checks a benchmark's command line, pairs of an option and its value, before any work starts:
// `--help` (or `-h`) prints the usage and ends the program with 0; an option not in `known`, or
// one left without its value, prints the usage to the error output and ends it with 2. A run
// takes minutes and mounts, builds and removes scratch files, so a mistyped option or a request
// for help must not start one with the defaults.
inline void CheckOptions(int argc, char** argv, std::initializer_list<std::string_view> known, const char* usage) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s\n", usage);
      std::exit(0);
    }
    const bool named = std::find(known.begin(), known.end(), a) != known.end();
    if (!named || i + 1 == argc)
      RefuseOptions(argv[0], std::string(named ? "no value given for " : "unknown option ") + argv[i], usage);
  }
}

// The one-minute load average, printed beside the figures (the machine may be shared); -1 when
// it cannot be read.
inline double LoadAverage() {
  double l[1];
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Runs a command line; its time in seconds, or -1 when it failed.
inline double Timed(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int r = std::system(command.c_str());
  return r == 0 ? Seconds(t0) : -1;
}

// The page cache of one file, for comparisons of readers that must meet the same cache state.
// Only the named file's pages are touched (a global drop of the caches would also take what other
// programs on a shared machine use, and disturb the measurement with their reloading).
//
// Writes the file's dirty pages back and drops its pages from the page cache (posix_fadvise
// DONTNEED), so that its next read comes from the disk.
inline void EvictFromPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Reads the whole file once, so that its pages are in the page cache.
inline void LoadIntoPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// The share of the file's pages that are in the page cache (mincore of a mapping of it), 0 to 1;
// -1 when it cannot be told.
inline double ResidentShare(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  double share = -1;
  if (size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      std::vector<unsigned char> in((static_cast<size_t>(size) + page - 1) / page);
      if (::mincore(map, static_cast<size_t>(size), in.data()) == 0) {
        size_t resident = 0;
        for (unsigned char c : in) resident += c & 1;
        share = static_cast<double>(resident) / static_cast<double>(in.size());
      }
      ::munmap(map, static_cast<size_t>(size));
    }
  } else if (size == 0) {
    share = 1;
  }
  ::close(fd);
  return share;
}

}  // namespace orv::bench
