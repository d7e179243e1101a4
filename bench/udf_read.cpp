// udf_read [MIB]
// The UDF file system through its FUSE mount, measured side by side with a peer in one run:
//  - a file of MIB MiB (default 1024) read through the mount in 1 MiB reads, against reading the
//    same extent of the image file with 1 MiB preads (what dd does); goal: ours >= 0.4 of dd's
//    throughput;
//  - mounting a volume of 20,000 files and stat of every entry, against `7z l -tudf` of the image;
//    goal: ours <= 2 x 7z's time.
// Needs root (FUSE). Best of three rounds each, run alternately, caches warm for both.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/Front.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"
#include "platform/zederu/ImageBuilder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string gBin;   // folder of orvqm

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The daemon in a child process, mounted once its standard error says so.
struct Daemon {
  pid_t pid = -1;
  int err = -1;
  bool Start(const std::string& spec) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 2);
      close(fds[0]);
      const std::string bin = gBin + "/orvqm";
      execl(bin.c_str(), "orvqm", "--mount", spec.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    err = fds[0];
    std::string out;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (out.find("mounted on") == std::string::npos) {
      pollfd p{err, POLLIN, 0};
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[256];
      const ssize_t n = read(err, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (err >= 0) close(err);
    pid = -1;
    err = -1;
  }
  ~Daemon() { Stop(); }
};

double ReadFile(const std::string& path, uint64_t offset, uint64_t length, bool usePread) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<char> buf(1 << 20);
  const auto t0 = Clock::now();
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
    const ssize_t n = usePread ? pread(fd, buf.data(), want, static_cast<off_t>(offset + done)) : read(fd, buf.data(), want);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  const double s = Seconds(t0);
  close(fd);
  return done == length ? s : -1;
}

size_t StatTree(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    ++n;
    if (S_ISDIR(st.st_mode)) n += StatTree(p);
  }
  closedir(d);
  return n;
}

double RunChild(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? Seconds(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  gBin = fs::canonical("/proc/self/exe").parent_path().string();
  if (geteuid() != 0) {
    std::printf("udf_read: needs root for FUSE mounts; not measured\n");
    return 0;
  }
  char tmpl[] = "/tmp/udf_read-XXXXXX";
  const std::string work = mkdtemp(tmpl);
  setenv("ORV_VDRIVE_DIR", (work + "/vd").c_str(), 1);
  setenv("ORV_REGISTRY_DIR", (work + "/reg").c_str(), 1);
  auto set = orv::vdrive::DriveSet::Open();
  set->AddDrive("P", orv::vdrive::DriveType::Reader);
  set->AddDrive("Q", orv::vdrive::DriveType::Reader);

  // 1. One big file.
  const std::string src = work + "/big.bin";
  {
    FILE* f = std::fopen(src.c_str(), "wb");
    std::vector<uint32_t> block((1 << 20) / 4);
    uint32_t x = 1;
    for (uint64_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = x = x * 1664525u + 1013904223u;
      std::fwrite(block.data(), 1, block.size() * 4, f);
    }
    std::fclose(f);
  }
  zederu::image::Item root;
  root.isDir = true;
  const zederu::image::Item* big = root.AddFile("big.bin", src, mib << 20);
  zederu::image::Options o;
  o.fileSystems = ZDR_FS_UDF201;
  const std::string img = work + "/big.udf";
  const auto result = zederu::image::Build(root, o, img);
  uint64_t offset = 0;
  for (const auto& [item, sector] : result.positions)
    if (item == big) offset = static_cast<uint64_t>(sector) * 2048;
  fs::remove(src);
  orv::vdrive::LoadPlainImage(*set->FindDrive("P"), img, orv::vdrive::MediumKind::DvdRom);
  const std::string mnt = work + "/mnt";
  fs::create_directories(mnt);
  double ours = 1e30, dd = 1e30;
  {
    Daemon d;
    if (!d.Start("P=" + mnt)) {
      std::printf("udf_read: the daemon did not mount\n");
      return 1;
    }
    for (int round = 0; round < 3; ++round) {
      const double a = ReadFile(mnt + "/big.bin", 0, mib << 20, false);
      const double b = ReadFile(img, offset, mib << 20, true);
      if (a > 0) ours = std::min(ours, a);
      if (b > 0) dd = std::min(dd, b);
    }
  }
  fs::remove(img);
  const double mbOurs = static_cast<double>(mib) / ours, mbDd = static_cast<double>(mib) / dd;
  std::printf("read %llu MiB in 1 MiB reads: mount %.0f MiB/s, image %.0f MiB/s, ratio %.2f (goal >= 0.4)\n",
              static_cast<unsigned long long>(mib), mbOurs, mbDd, mbOurs / mbDd);

  // 2. 20,000 files.
  zederu::image::Item many;
  many.isDir = true;
  for (int f = 0; f < 20; ++f) {
    zederu::image::Item* folder = many.AddDir("folder " + std::to_string(f));
    for (int i = 0; i < 1000; ++i) folder->AddFile("file number " + std::to_string(i) + ".txt", "", 100 + i);
  }
  const std::string img2 = work + "/many.udf";
  zederu::image::Build(many, o, img2);
  orv::vdrive::LoadPlainImage(*set->FindDrive("Q"), img2, orv::vdrive::MediumKind::DvdRom);
  {
    // The same through the front alone (no FUSE), to tell the two costs apart.
    auto drive = set->FindDrive("Q");
    const auto t0 = Clock::now();
    orv::driver::Volume v(drive, 'Q');
    size_t n = 0;
    orv::driver::NodeInformation ni{};
    for (int f = 0; f < 20; ++f) {
      const std::string folder = "/folder " + std::to_string(f);
      n += v.Stat(folder, &ni) == 0;
      for (int i = 0; i < 1000; ++i) n += v.Stat(folder + "/file number " + std::to_string(i) + ".txt", &ni) == 0;
    }
    std::printf("front only: mount and stat of %zu entries: %.3f s\n", n, Seconds(t0));
  }
  double mountStat = 1e30, sevenZip = 1e30;
  size_t entries = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    Daemon d;
    if (!d.Start("Q=" + mnt)) break;
    entries = StatTree(mnt);
    mountStat = std::min(mountStat, Seconds(t0));
    d.Stop();
    const double z = RunChild({"7z", "l", "-tudf", img2});
    if (z > 0) sevenZip = std::min(sevenZip, z);
  }
  std::printf("mount and stat of %zu entries: %.3f s, 7z l -tudf %.3f s, ratio %.2f (goal <= 2)\n", entries, mountStat,
              sevenZip, mountStat / sevenZip);
  set.reset();
  fs::remove_all(work);
  return 0;
}
