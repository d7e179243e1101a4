// fuse_peers [--big MIB] [--small N[,N...]] [--flat N[,N...]] [--rounds R] [--only big|small|flat]
//            [--cache cold|warm|both|bypassed|all] [--before ORVQM] [--orvqm ORVQM] [--images DIR]
// (--only find: of the small files, `find` and `du` alone, without reading every file)
// The UDF file system's FUSE mount against the peers a user compares it with, side by side in
// one run, rounds alternating, medians printed with their ranges and the load average:
//  - a file of MIB MiB (default 1024) read in 1 MiB reads through the mount, against `dd bs=1M`
//    of the same bytes of the image, and against the same read through squashfuse of an
//    uncompressed squashfs image of the same file (mksquashfs -noI -noD -noF -noX);
//    goals: ours <= 1.5 x dd, <= 1.2 x squashfuse;
//  - every file of a tree of N small files (default 10,000 and 100,000; in folders of 100, 1-8 KiB)
//    read through the mount against squashfuse of the same tree, and `find` and `du -s` of the
//    mount against the same of squashfuse; goals: reading <= 1.2 x, find and du <= 1 x
//    squashfuse. Then `find` once more on the same mount 1.5 s later (past the 1 s the kernel
//    keeps names of a volume that takes changes): what the kernel's caches of each side keep;
//  - `cp -r` of a flat folder of N files (default 10,000 and 20,000; 1-8 KiB each) into a
//    rewritable volume, then the unmount, against the first size: the growth; goals: 20k <=
//    2.1 x 10k, 100k <= 10.5 x 10k.
// The page cache, alike on every side, for the large file and for reading every small file
// (--cache, default both, each its own rounds and figures):
//  - cold: before each timed read, once the side's mount stands, the image file that side reads
//    (the drive's sector file for orvqm and dd, the squashfs image for squashfuse) is written
//    back and dropped from the page cache (posix_fadvise DONTNEED of that file alone): each side
//    reads its image from the disk;
//  - warm: before each timed read the image files are read whole into the page cache;
//  - bypassed (the large file only): the page cache dropped as for cold, then every read made
//    past it: `dd iflag=direct`, the mounts' file opened O_DIRECT (orvqm then reads the sector
//    file O_DIRECT too; squashfuse reads its image through the page cache, dropped before).
// How far that held is printed (the most of an image's pages left resident before a cold read,
// the least before a warm one, from mincore). find and du run with the images warm. Each round
// of a FUSE side mounts afresh and unmounts after, so nothing a file system's mount kept (file
// pages, attributes, names) is reused by the next round. The mount itself is not timed.
// With --before, another orvqm binary (a build before a change) is measured in every round too,
// beside the one built with this benchmark (or the one --orvqm names).
// With --images, the trees' UDF and squashfs images are kept in DIR and reused by later runs
// (100,000 files take minutes to write and lay out); without, they are built in a temporary
// folder and removed. Either way each image is built once and read by every round.
// Needs root (FUSE), squashfuse, mksquashfs, mkudffs, dd, find, du and cp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FuseScratch.h"
#include "OrvqmDaemon.h"
#include "bench/BenchStats.h"
#include "driver/core/Driver.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"
#include "platform/zederu/ImageBuilder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::bench::EvictFromPageCache;
using orv::bench::LoadAverage;
using orv::bench::LoadIntoPageCache;
using orv::bench::Median;
using orv::bench::ResidentShare;
using orv::bench::Seconds;
using orv::bench::Timed;
using orv::bench::WriteRandom;

namespace {

std::string gOrvqm, gBefore;

// Reads a whole file in 1 MiB reads, past the page cache when `direct` (O_DIRECT, the buffer
// aligned); the bytes read, or -1.
int64_t ReadWhole(const std::string& path, bool direct = false) {
  alignas(4096) static char buf[1 << 20];
  const int fd = open(path.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
  if (fd < 0) return -1;
  int64_t done = 0;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) done = -1;
    if (n <= 0) break;
    done += n;
  }
  close(fd);
  return done;
}

// Reads every file under `dir` (as `cat` would: open, read, close); the files read.
size_t ReadTree(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string p = dir + "/" + e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR)
      n += ReadTree(p);
    else
      n += ReadWhole(p) >= 0;
  }
  closedir(d);
  return n;
}

// One side of a comparison: mounts, then unmounts.
struct Side {
  std::string name;
  std::function<bool()> mount;
  std::function<void()> unmount;
};

// orvqm on drive `letter` at `mnt`.
Side Orvqm(char letter, const std::string& mnt, const std::string& bin = gOrvqm) {
  auto d = std::make_shared<orv::bench::OrvqmDaemon>();
  return {"orvqm", [=] { return d->Start(bin, std::string(1, letter) + "=" + mnt); }, [d] { d->Stop(); }};
}

Side Squashfuse(const std::string& img, const std::string& mnt) {
  // An unmount can find the mount busy for a moment after its last reader ended: tried again,
  // then detached (said), so that no work folder is removed with a mount still in it.
  return {"squashfuse", [=] { return Timed("squashfuse " + img + " " + mnt) >= 0; },
          [=] {
            for (int i = 0; i < 10; ++i) {
              if (Timed("fusermount3 -u " + mnt) >= 0) return;
              usleep(200 * 1000);
            }
            std::fprintf(stderr, "fuse_peers: %s stays busy; detached (fusermount3 -u -z)\n", mnt.c_str());
            Timed("fusermount3 -u -z " + mnt);
          }};
}

// The page cache state each side meets before a timed read (see the top of the file).
enum class Cache { Cold, Warm, Bypassed };

// Brings the image files one side reads into a cache state, and keeps how far it held: the
// largest share of an image's pages resident before a cold read, the smallest before a warm one.
struct CacheState {
  Cache cache = Cache::Warm;
  double coldMost = 0, warmLeast = 1;
  void Prepare(const std::vector<std::string>& images) {
    for (const auto& f : images) {
      if (cache != Cache::Warm)
        EvictFromPageCache(f);
      else
        LoadIntoPageCache(f);
    }
    for (const auto& f : images) {
      const double share = ResidentShare(f);
      if (cache != Cache::Warm)
        coldMost = std::max(coldMost, share < 0 ? 1.0 : share);
      else
        warmLeast = std::min(warmLeast, share < 0 ? 0.0 : share);
    }
  }
  const char* Name() const { return cache == Cache::Cold ? "cold" : cache == Cache::Warm ? "warm" : "bypassed"; }
  // How the state was made and how far it held, for the output.
  std::string Said() const {
    char b[256];
    if (cache == Cache::Cold)
      std::snprintf(b, sizeof b,
                    "page cache cold: each side's image dropped (posix_fadvise DONTNEED) once its mount stood; "
                    "at most %.1f %% of its pages left",
                    100 * coldMost);
    else if (cache == Cache::Bypassed)
      std::snprintf(b, sizeof b,
                    "page cache bypassed: dropped as for cold (at most %.1f %% of an image's pages left), then "
                    "read with O_DIRECT: dd iflag=direct, the mounts' file opened O_DIRECT (orvqm reads its "
                    "sector file O_DIRECT; squashfuse reads its image through the page cache)",
                    100 * coldMost);
    else
      std::snprintf(b, sizeof b, "page cache warm: the images read whole before each read; at least %.1f %% resident",
                    100 * warmLeast);
    return b;
  }
};

std::vector<Cache> gCaches{Cache::Cold, Cache::Warm};

// Runs `work` on a fresh mount of `side`, timing `work` alone; -1 when the mount or work failed.
// `ready` runs once the mount stands, before the clock starts.
double OnFreshMount(const Side& side, const std::function<bool()>& work, const std::function<void()>& ready = {}) {
  if (!side.mount()) return -1;
  if (ready) ready();
  const auto t0 = Clock::now();
  const bool ok = work();
  const double s = Seconds(t0);
  side.unmount();
  return ok ? s : -1;
}

struct Series {
  std::vector<double> t;
  void Add(double s) {
    if (s >= 0) t.push_back(s);
  }
  double Med() const { return Median(t); }
  std::string Range() const {
    if (t.empty()) return "failed";
    char b[64];
    std::snprintf(b, sizeof b, "%.3f s (%.3f-%.3f)", Med(), *std::min_element(t.begin(), t.end()),
                  *std::max_element(t.begin(), t.end()));
    return b;
  }
};

// The per-round ratios' median and range, ours over the peer's (rounds paired).
std::string Ratio(const Series& ours, const Series& peer) {
  std::vector<double> r;
  for (size_t i = 0; i < std::min(ours.t.size(), peer.t.size()); ++i) r.push_back(ours.t[i] / peer.t[i]);
  if (r.empty()) return "n/a";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f (%.2f-%.2f)", Median(r), *std::min_element(r.begin(), r.end()),
                *std::max_element(r.begin(), r.end()));
  return b;
}

// `find` of `at` on a fresh mount of `side`, and `find` again on the same mount 1.5 s later (the
// wait not timed): the second shows what the kernel keeps of names, attributes and listings.
void FindTwice(const Side& side, const std::string& at, Series* first, Series* again) {
  if (!side.mount()) return;
  const double s1 = Timed("find " + at + " >/dev/null");
  usleep(1500000);
  const double s2 = s1 >= 0 ? Timed("find " + at + " >/dev/null") : -1;
  side.unmount();
  if (s1 >= 0 && s2 >= 0) {
    first->Add(s1);
    again->Add(s2);
  }
}

std::vector<unsigned> Sizes(const char* s) {
  std::vector<unsigned> v;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) v.push_back(static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 10)));
  return v;
}

bool Mksquashfs(const std::string& dir, const std::string& img) {
  fs::remove(img);
  return Timed("mksquashfs " + dir + " " + img + " -noI -noD -noF -noX -no-xattrs -quiet -no-progress >/dev/null 2>&1") >= 0;
}

// Adds the files under `dir` to `item`, folders as folders.
void AddTree(zederu::image::Item* item, const fs::path& dir) {
  std::vector<fs::directory_entry> entries{fs::directory_iterator(dir), fs::directory_iterator()};
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    if (e.is_directory())
      AddTree(item->AddDir(e.path().filename().string()), e.path());
    else
      item->AddFile(e.path().filename().string(), e.path().string(), e.file_size());
  }
}

// A DVD-ROM image of `dir` through the layout library; the sector of `first`'s data, when given.
uint64_t BuildUdf(const std::string& dir, const std::string& img, const std::string& first = {}) {
  zederu::image::Item root;
  root.isDir = true;
  AddTree(&root, dir);
  zederu::image::Options o;
  o.fileSystems = ZDR_FS_UDF201;
  const auto result = zederu::image::Build(root, o, img);
  for (const auto& [item, sector] : result.positions)
    if (!first.empty() && item->name == first) return static_cast<uint64_t>(sector) * 2048;
  return 0;
}

void Header(const char* what) { std::printf("%s (load average %.1f)\n", what, LoadAverage()); }

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  std::vector<unsigned> small{10000, 100000}, flat{10000, 20000};
  std::string images;
  int rounds = 5;
  std::string only;
  const char* const usage =
      "fuse_peers [--big MIB] [--small N[,N...]] [--flat N[,N...]] [--rounds R] [--only big|small|find|flat]\n"
      "                  [--cache cold|warm|both|bypassed|all] [--before ORVQM] [--orvqm ORVQM] [--images DIR]";
  orv::bench::CheckOptions(
      argc, argv, {"--big", "--small", "--flat", "--rounds", "--only", "--before", "--orvqm", "--images", "--cache"},
      usage);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--big") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--small") small = Sizes(argv[i + 1]);
    else if (a == "--flat") flat = Sizes(argv[i + 1]);
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--only") {
      only = argv[i + 1];
      if (only != "big" && only != "small" && only != "find" && only != "flat")
        orv::bench::RefuseOptions(argv[0], "--only takes big, small, find or flat", usage);
    }
    else if (a == "--before") gBefore = fs::canonical(argv[i + 1]).string();
    else if (a == "--orvqm") gOrvqm = fs::canonical(argv[i + 1]).string();
    else if (a == "--images") images = fs::absolute(argv[i + 1]).string();
    else if (a == "--cache") {
      const std::string c = argv[i + 1];
      gCaches = c == "cold"       ? std::vector<Cache>{Cache::Cold}
                : c == "warm"     ? std::vector<Cache>{Cache::Warm}
                : c == "bypassed" ? std::vector<Cache>{Cache::Bypassed}
                : c == "all"      ? std::vector<Cache>{Cache::Cold, Cache::Warm, Cache::Bypassed}
                : c == "both"     ? std::vector<Cache>{Cache::Cold, Cache::Warm}
                                  : std::vector<Cache>{};
      if (gCaches.empty()) orv::bench::RefuseOptions(argv[0], "--cache takes cold, warm, both, bypassed or all", usage);
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (gOrvqm.empty()) gOrvqm = fs::canonical("/proc/self/exe").parent_path().string() + "/orvqm";
  if (geteuid() != 0) {
    std::printf("fuse_peers: needs root for FUSE mounts; not measured\n");
    return 0;
  }
  if (Timed("command -v squashfuse >/dev/null && command -v mksquashfs >/dev/null && command -v mkudffs >/dev/null") < 0) {
    std::printf("fuse_peers: needs squashfuse, mksquashfs and mkudffs (scripts/install-deps.sh); not measured\n");
    return 0;
  }
  const std::string work = orv::bench::WritableScratch("fuse_peers");
  if (work.empty()) return 1;
  auto set = orv::vdrive::DriveSet::Open();
  set->AddDrive("P", orv::vdrive::DriveType::Reader);
  auto writer = set->AddDrive("W", orv::vdrive::DriveType::Recorder);
  const std::string mnt = work + "/mnt", sqMnt = work + "/sq";
  fs::create_directories(mnt);
  fs::create_directories(sqMnt);
  std::printf("fuse_peers: %d rounds, alternating; medians (range); ratios are ours / the peer's, per round\n", rounds);

  // 1. One big file. dd reads the drive's sector file, the very bytes the mount reads.
  const std::string sectors = set->FindDrive("P")->Folder() + "/medium/sectors.img";
  if (mib && (only.empty() || only == "big")) {
    const std::string dir = work + "/bigtree", img = work + "/big.udf", sq = work + "/big.sqfs";
    fs::create_directories(dir);
    WriteRandom(dir + "/big.bin", mib << 20, 1);
    const uint64_t offset = BuildUdf(dir, img, "big.bin");
    Mksquashfs(dir, sq);
    fs::remove_all(dir);
    orv::vdrive::LoadPlainImage(*set->FindDrive("P"), img, orv::vdrive::MediumKind::DvdRom);
    fs::remove(img);
    const int64_t bytes = static_cast<int64_t>(mib << 20);
    const Side ours = Orvqm('P', mnt), peer = Squashfuse(sq, sqMnt), before = Orvqm('P', mnt, gBefore);
    for (const Cache cache : gCaches) {
      CacheState state{cache};
      Series o, d, s, b;
      Header(("read " + std::to_string(mib) + " MiB, page cache " + state.Name()).c_str());
      const bool direct = cache == Cache::Bypassed;
      const auto readOurs = [&](const Side& side) {
        return OnFreshMount(side, [&] { return ReadWhole(mnt + "/big.bin", direct) == bytes; },
                            [&] { state.Prepare({sectors}); });
      };
      for (int r = 0; r < rounds; ++r) {
        o.Add(readOurs(ours));
        state.Prepare({sectors});
        d.Add(Timed("dd if=" + sectors + " of=/dev/null bs=1M iflag=skip_bytes,count_bytes" + (direct ? ",direct" : "") +
                    " skip=" + std::to_string(offset) + " count=" + std::to_string(bytes) + " status=none"));
        s.Add(OnFreshMount(peer, [&] { return ReadWhole(sqMnt + "/big.bin", direct) == bytes; },
                           [&] { state.Prepare({sq}); }));
        if (!gBefore.empty()) b.Add(readOurs(before));
      }
      if (!gBefore.empty())
        std::printf("  orvqm before: %s; after / before %s, before to dd %s, to squashfuse %s\n", b.Range().c_str(),
                    Ratio(o, b).c_str(), Ratio(b, d).c_str(), Ratio(b, s).c_str());
      std::printf("  orvqm %s, dd of the image bytes %s, squashfuse %s\n", o.Range().c_str(), d.Range().c_str(),
                  s.Range().c_str());
      std::printf("  ratio to dd %s (goal <= 1.5), to squashfuse %s (goal <= 1.2)  [load average %.1f]\n",
                  Ratio(o, d).c_str(), Ratio(o, s).c_str(), LoadAverage());
      std::printf("  (%s)\n", state.Said().c_str());
    }
    fs::remove(sq);
  }

  // 2. Many small files: read all, find, du.
  if (!images.empty()) fs::create_directories(images);
  for (const unsigned n : small) {
    if (!n || !(only.empty() || only == "small" || only == "find")) continue;
    const std::string kept = images.empty() ? work : images;
    const std::string dir = work + "/tree", img = kept + "/small-" + std::to_string(n) + ".udf",
                      sq = kept + "/small-" + std::to_string(n) + ".sqfs";
    if (!fs::exists(img) || !fs::exists(sq)) {
      std::printf("  writing %u files and their images\n", n);
      for (unsigned i = 0; i < n; ++i) {
        const std::string folder = dir + "/d" + std::to_string(i / 100);
        if (i % 100 == 0) fs::create_directories(folder);
        WriteRandom(folder + "/f" + std::to_string(i) + ".dat", 1024 + (i * 2654435761u) % 7168, i + 7);
      }
      // Written under temporary names: an image cut short by an interrupted run is not reused.
      BuildUdf(dir, img + ".part");
      Mksquashfs(dir, sq + ".part");
      fs::rename(img + ".part", img);
      fs::rename(sq + ".part", sq);
      fs::remove_all(dir);
    }
    orv::vdrive::LoadPlainImage(*set->FindDrive("P"), img, orv::vdrive::MediumKind::DvdRom);
    const Side ours = Orvqm('P', mnt), peer = Squashfuse(sq, sqMnt), before = Orvqm('P', mnt, gBefore);
    Series fo, fsq, uo, us, fb, ub, ao, as, ab;
    // Reading every file, once per cache state.
    for (const Cache cache : only == "find" ? std::vector<Cache>{} : gCaches) {
      if (cache == Cache::Bypassed) continue;   // the large file only
      CacheState state{cache};
      Series ro, rs, rb;
      Header(("small files: " + std::to_string(n) + ", read every file, page cache " + state.Name()).c_str());
      const auto readOurs = [&](const Side& side) {
        return OnFreshMount(side, [&] { return ReadTree(mnt) == n; }, [&] { state.Prepare({sectors}); });
      };
      for (int r = 0; r < rounds; ++r) {
        ro.Add(readOurs(ours));
        rs.Add(OnFreshMount(peer, [&] { return ReadTree(sqMnt) == n; }, [&] { state.Prepare({sq}); }));
        if (!gBefore.empty()) rb.Add(readOurs(before));
      }
      if (!gBefore.empty())
        std::printf("  orvqm before: %s, to squashfuse %s; after / before %s\n", rb.Range().c_str(),
                    Ratio(rb, rs).c_str(), Ratio(ro, rb).c_str());
      std::printf("  read every file: orvqm %s, squashfuse %s, ratio %s (goal <= 1.2)  [load average %.1f]\n",
                  ro.Range().c_str(), rs.Range().c_str(), Ratio(ro, rs).c_str(), LoadAverage());
      std::printf("  (%s)\n", state.Said().c_str());
    }
    Header(("small files: " + std::to_string(n) + ", find and du, images warm").c_str());
    for (int r = 0; r < rounds; ++r) {
      FindTwice(ours, mnt, &fo, &ao);
      FindTwice(peer, sqMnt, &fsq, &as);
      uo.Add(OnFreshMount(ours, [&] { return Timed("du -s " + mnt + " >/dev/null") >= 0; }));
      us.Add(OnFreshMount(peer, [&] { return Timed("du -s " + sqMnt + " >/dev/null") >= 0; }));
      if (gBefore.empty()) continue;
      FindTwice(before, mnt, &fb, &ab);
      ub.Add(OnFreshMount(before, [&] { return Timed("du -s " + mnt + " >/dev/null") >= 0; }));
    }
    if (!gBefore.empty())
      std::printf("  orvqm before: find %s, find again %s, du %s; to squashfuse %s / %s / %s; after / before %s / %s / "
                  "%s\n",
                  fb.Range().c_str(), ab.Range().c_str(), ub.Range().c_str(), Ratio(fb, fsq).c_str(),
                  Ratio(ab, as).c_str(), Ratio(ub, us).c_str(), Ratio(fo, fb).c_str(), Ratio(ao, ab).c_str(),
                  Ratio(uo, ub).c_str());
    std::printf("  find: orvqm %s, squashfuse %s, ratio %s (goal <= 1)\n", fo.Range().c_str(), fsq.Range().c_str(),
                Ratio(fo, fsq).c_str());
    std::printf("  find again on the same mount 1.5 s later: orvqm %s, squashfuse %s, ratio %s\n", ao.Range().c_str(),
                as.Range().c_str(), Ratio(ao, as).c_str());
    std::printf("  du -s: orvqm %s, squashfuse %s, ratio %s (goal <= 1)  [load average %.1f]\n", uo.Range().c_str(),
                us.Range().c_str(), Ratio(uo, us).c_str(), LoadAverage());
    if (images.empty()) {
      fs::remove(img);
      fs::remove(sq);
    }
  }

  // 3. cp -r of a flat folder, sizes alternating within each round.
  if (!flat.empty() && (only.empty() || only == "flat")) {
    std::vector<std::string> dirs;
    for (const unsigned n : flat) {
      const std::string dir = work + "/flat" + std::to_string(n) + "/flat";
      fs::create_directories(dir);
      for (unsigned i = 0; i < n; ++i)
        WriteRandom(dir + "/file " + std::to_string(i) + ".dat", 1024 + (i * 2654435761u) % 7168, i + 7);
      dirs.push_back(dir);
    }
    const std::string img = work + "/flat.udf";
    std::vector<std::string> bins{gOrvqm};
    if (!gBefore.empty()) bins.push_back(gBefore);
    std::vector<std::vector<Series>> t(bins.size(), std::vector<Series>(flat.size()));
    // The two phases apart: the copy, and the unmount (the commit of everything copied).
    auto copies = t, unmounts = t;
    Header("cp -r of a flat folder, then the unmount");
    for (int r = 0; r < rounds; ++r)
      for (size_t k = 0; k < flat.size(); ++k)
        for (size_t v = 0; v < bins.size(); ++v) {
          fs::remove(img);
          const uint64_t blocks = 60000 + flat[k] * 6ull;
          if (Timed("mkudffs --media-type=hd --label=BENCH --blocksize=2048 " + img + " " + std::to_string(blocks) +
                    " >/dev/null 2>&1") < 0)
            continue;
          orv::vdrive::LoadPlainImage(*writer, img, orv::vdrive::MediumKind::DvdRam);
          orv::bench::OrvqmDaemon d;
          if (!d.Start(bins[v], "W=" + mnt)) continue;
          const auto t0 = Clock::now();
          const bool ok = Timed("cp -r " + dirs[k] + " " + mnt + "/") >= 0;
          const double copied = Seconds(t0);
          const bool stopped = d.Stop() == 0;
          if (ok && stopped) {
            t[v][k].Add(Seconds(t0));
            copies[v][k].Add(copied);
            unmounts[v][k].Add(Seconds(t0) - copied);
          }
        }
    for (size_t v = 0; v < bins.size(); ++v)
      for (size_t k = 0; k < flat.size(); ++k) {
        std::printf("  %s%u files: %s", v ? "before: " : "", flat[k], t[v][k].Range().c_str());
        if (k) std::printf(", x%s of %u", Ratio(t[v][k], t[v][0]).c_str(), flat[0]);
        if (v) std::printf("; after / before %s", Ratio(t[0][k], t[v][k]).c_str());
        std::printf("\n    copy %s", copies[v][k].Range().c_str());
        if (k) std::printf(" x%s", Ratio(copies[v][k], copies[v][0]).c_str());
        std::printf(", unmount %s", unmounts[v][k].Range().c_str());
        if (k) std::printf(" x%s", Ratio(unmounts[v][k], unmounts[v][0]).c_str());
        std::printf("\n");
      }
    std::printf("  (goals: 20,000 <= x2.1, 100,000 <= x10.5 of 10,000)  [load average %.1f]\n", LoadAverage());
  }
  set.reset();
  fs::remove_all(work);
  return 0;
}
