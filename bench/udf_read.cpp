// udf_read [MIB]
// The UDF file system through its FUSE mount, measured side by side with a peer in one run:
//  - a file of MIB MiB (default 1024) read through the mount in 1 MiB reads, against reading the
//    same extent of the image file with 1 MiB preads (what dd does); goal: ours >= 0.4 of dd's
//    throughput. Beside them the same file served by a bare FUSE server (one pread of the image
//    per request, nothing else), which tells what FUSE itself costs on this machine;
//  - mounting a volume of 20,000 files and stat of every entry, against `7z l -tudf` of the image;
//    goal: ours <= 2 x 7z's time.
// Needs root (FUSE). Best of three rounds each, run alternately, caches warm for all; the load
// average is printed with the figures.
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

#include "BareFuse.h"
#include "OrvqmDaemon.h"
#include "driver/front/Front.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"
#include "platform/zederu/ImageBuilder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string gBin;   // folder of orvqm

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The daemon in a child process, mounted once its standard error says so.
struct Daemon : orv::bench::OrvqmDaemon {
  bool Start(const std::string& mountArg) { return OrvqmDaemon::Start(gBin + "/orvqm", mountArg); }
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

// The bare FUSE server: one file "f" of `length` bytes, the image's bytes from `offset`, read
// with one pread per request into a buffer kept per thread; direct I/O as ours.
struct Bare {
  int fd = -1;
  uint64_t offset = 0, length = 0;
};
Bare gBare;

void BareStat(fuse_ino_t ino, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = ino;
  st->st_mode = ino == FUSE_ROOT_ID ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  st->st_nlink = ino == FUSE_ROOT_ID ? 2 : 1;
  st->st_size = ino == FUSE_ROOT_ID ? 0 : static_cast<off_t>(gBare.length);
}

const fuse_lowlevel_ops kBareOps = [] {
  fuse_lowlevel_ops o{};
  o.init = [](void*, fuse_conn_info* c) {
    // As ours: requests of up to 1 MiB (max_write also sets the kernel's pages per request).
    c->max_write = 1 << 20;
    c->max_read = 1 << 20;
    c->max_readahead = 0;
  };
  o.lookup = [](fuse_req_t req, fuse_ino_t, const char* name) {
    if (std::strcmp(name, "f") != 0) return (void)fuse_reply_err(req, ENOENT);
    fuse_entry_param e{};
    e.ino = 2;
    e.attr_timeout = e.entry_timeout = 1.0;
    BareStat(2, &e.attr);
    fuse_reply_entry(req, &e);
  };
  o.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st;
    BareStat(ino, &st);
    fuse_reply_attr(req, &st, 1.0);
  };
  o.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
  };
  o.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info*) {
    thread_local std::vector<char> buf(1 << 20);
    const uint64_t at = static_cast<uint64_t>(off);
    const size_t want = at >= gBare.length ? 0 : static_cast<size_t>(std::min<uint64_t>({size, buf.size(), gBare.length - at}));
    const ssize_t n = want ? pread(gBare.fd, buf.data(), want, static_cast<off_t>(gBare.offset + at)) : 0;
    if (n < 0) return (void)fuse_reply_err(req, EIO);
    fuse_reply_buf(req, buf.data(), static_cast<size_t>(n));
  };
  return o;
}();

double LoadAverage() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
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
  const std::string bareMnt = work + "/bare";
  fs::create_directories(bareMnt);
  double ours = 1e30, dd = 1e30, bare = 1e30;
  const double loadBefore = LoadAverage();
  {
    Daemon d;
    if (!d.Start("P=" + mnt)) {
      std::printf("udf_read: the daemon did not mount\n");
      return 1;
    }
    orv::bench::BareServer b;
    const bool haveBare = b.Start(kBareOps, bareMnt, "max_read=1048576", 8, [&] {
      gBare.fd = open(img.c_str(), O_RDONLY);
      gBare.offset = offset;
      gBare.length = mib << 20;
    });
    if (!haveBare) std::printf("udf_read: the bare FUSE server did not mount; its column is left out\n");
    for (int round = 0; round < 3; ++round) {
      const double a = ReadFile(mnt + "/big.bin", 0, mib << 20, false);
      const double c = ReadFile(img, offset, mib << 20, true);
      const double f = haveBare ? ReadFile(bareMnt + "/f", 0, mib << 20, false) : -1;
      if (a > 0) ours = std::min(ours, a);
      if (c > 0) dd = std::min(dd, c);
      if (f > 0) bare = std::min(bare, f);
    }
  }
  fs::remove(img);
  const double mbOurs = static_cast<double>(mib) / ours, mbDd = static_cast<double>(mib) / dd;
  const double mbBare = static_cast<double>(mib) / bare;
  std::printf("read %llu MiB in 1 MiB reads (load average %.1f, then %.1f): mount %.0f MiB/s, image %.0f MiB/s, "
              "ratio %.2f (goal >= 0.4)\n",
              static_cast<unsigned long long>(mib), loadBefore, LoadAverage(), mbOurs, mbDd, mbOurs / mbDd);
  if (bare < 1e29)
    std::printf("  a bare FUSE server of the same extent: %.0f MiB/s, its ratio to the image %.2f; ours to it %.2f\n",
                mbBare, mbBare / mbDd, mbOurs / mbBare);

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
