// layout [SMALL_FILES [LARGE_FILES [LARGE_MIB]]]
// Builds one tree (default 20,000 small files in 200 folders and 3 files of 64 MiB), then writes
// an ISO 9660 + Joliet + UDF 1.02 image of it with libzederu and with `genisoimage -J -udf`,
// alternately, two rounds. Prints the best time of each and ours / genisoimage (goal: <= 1).
#include "platform/zederu/ImageBuilder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int small = argc > 1 ? std::atoi(argv[1]) : 20000;
  int large = argc > 2 ? std::atoi(argv[2]) : 3;
  int largeMiB = argc > 3 ? std::atoi(argv[3]) : 64;
  std::string base = fs::temp_directory_path() / ("zederu-bench-" + std::to_string(getpid()));
  std::string tree = base + "/tree";
  fs::create_directories(tree);
  std::mt19937 rng(1);
  std::string buf(4096, '\0');
  for (int i = 0; i < small; ++i) {
    std::string dir = tree + "/folder" + std::to_string(i % 200);
    fs::create_directories(dir);
    for (auto& c : buf) c = static_cast<char>(rng());
    std::ofstream(dir + "/file" + std::to_string(i) + ".dat", std::ios::binary)
        .write(buf.data(), static_cast<std::streamsize>(100 + rng() % 4000));
  }
  std::string chunk(1 << 20, '\0');
  for (int i = 0; i < large; ++i) {
    std::ofstream out(tree + "/large" + std::to_string(i) + ".bin", std::ios::binary);
    for (int m = 0; m < largeMiB; ++m) {
      for (size_t k = 0; k < chunk.size(); k += 64) chunk[k] = static_cast<char>(rng());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::printf("tree: %d small files, %d files of %d MiB\n", small, large, largeMiB);
  double ours = 1e30, theirs = 1e30;
  for (int round = 0; round < 2; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = Run({"genisoimage", "-quiet", "-J", "-udf", "-o", base + "/genisoimage.iso", tree});
    double t = Seconds(t0);
    if (rc != 0) {
      std::fprintf(stderr, "genisoimage failed (%d)\n", rc);
      fs::remove_all(base);
      return 1;
    }
    theirs = std::min(theirs, t);
    t0 = std::chrono::steady_clock::now();
    try {
      auto root = zederu::image::ScanFolder(tree);
      zederu::image::Options o;
      o.fileSystems = 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102;
      zederu::image::Build(*root, o, base + "/zederu.iso");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zederu failed: %s\n", e.what());
      fs::remove_all(base);
      return 1;
    }
    ours = std::min(ours, Seconds(t0));
  }
  std::printf("genisoimage -J -udf: %.3f s (%lld bytes)\n", theirs,
              static_cast<long long>(fs::file_size(base + "/genisoimage.iso")));
  std::printf("zederu:              %.3f s (%lld bytes)\n", ours,
              static_cast<long long>(fs::file_size(base + "/zederu.iso")));
  std::printf("ratio zederu / genisoimage: %.2f\n", ours / theirs);
  fs::remove_all(base);
  return 0;
}
