// udf_write [MIB] [FILES]
// Writing through the UDF file system's FUSE mount (a rewritable volume mkudffs made, on a
// DVD-RAM of the virtual drive), measured side by side with a peer in one run:
//  - a file of MIB MiB (default 1024) written with `dd bs=1M` into the mount, then the unmount
//    that writes the volume back, against `dd bs=1M conv=notrunc,fsync` of the same source into
//    the image file; goal: ours >= 0.3 of dd's throughput;
//  - `cp -r` of a tree of FILES small files (default 10,000, in folders of 100, 1-8 KiB) into the
//    mount, then the unmount, against `genisoimage -udf` building the same tree; goal: ours <= 3 x
//    genisoimage's time. Beside them the same copy into a bare FUSE server that keeps the tree in
//    memory, mounted as ours is (default permissions, the same timeouts, one thread): the floor of
//    any file system served through FUSE here; it counts the requests the kernel sent per file.
// Needs root (FUSE), mkudffs, dd, cp and genisoimage. One round each (a round of the first moves
// a gibibyte); the load average is printed with the figures.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BareFuse.h"
#include "FuseScratch.h"
#include "OrvqmDaemon.h"
#include "driver/core/Driver.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using orv::bench::LoadAverage;
using orv::bench::Seconds;
using orv::bench::Timed;
using orv::bench::WriteRandom;

bool Mkudffs(const std::string& img, uint64_t blocks) {
  fs::remove(img);
  return std::system(("mkudffs --media-type=hd --label=BENCH --blocksize=2048 " + img + " " + std::to_string(blocks) +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

// The bare server's tree: every node in memory, file data kept; requests counted by kind.
struct MemNode {
  mode_t mode = 0;
  std::string data;
  std::map<std::string, fuse_ino_t> children;
};
std::vector<MemNode> gNodes;
enum MemOp { kLookup, kGetattr, kSetattr, kMkdir, kCreate, kOpen, kWrite, kFlush, kRelease, kGetxattr, kOther, kOps };
std::array<unsigned long, kOps> gCounts{};
const char* const kOpNames[kOps] = {"lookup", "getattr", "setattr", "mkdir", "create", "open",
                                    "write",  "flush",   "release", "getxattr", "other"};

void MemStat(fuse_ino_t ino, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  const MemNode& n = gNodes[ino];
  st->st_ino = ino;
  st->st_mode = n.mode;
  st->st_nlink = S_ISDIR(n.mode) ? 2 : 1;
  st->st_size = static_cast<off_t>(n.data.size());
}

void MemEntry(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  fuse_entry_param e{};
  e.ino = ino;
  e.attr_timeout = e.entry_timeout = 1.0;  // as orvqm's
  MemStat(ino, &e.attr);
  if (fi) {
    fi->direct_io = 1;
    fuse_reply_create(req, &e, fi);
  } else {
    fuse_reply_entry(req, &e);
  }
}

fuse_ino_t MemMake(fuse_ino_t parent, const char* name, mode_t mode) {
  gNodes.push_back(MemNode{mode, {}, {}});
  const fuse_ino_t ino = gNodes.size() - 1;
  gNodes[parent].children[name] = ino;
  return ino;
}

const fuse_lowlevel_ops kMemOps = [] {
  fuse_lowlevel_ops o{};
  o.init = [](void*, fuse_conn_info* c) {
    c->max_write = 1 << 20;
    c->max_read = 1 << 20;
    c->max_readahead = 0;
  };
  o.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
    ++gCounts[kLookup];
    const auto& ch = gNodes[parent].children;
    const auto it = ch.find(name);
    if (it == ch.end()) return (void)fuse_reply_err(req, ENOENT);
    MemEntry(req, it->second, nullptr);
  };
  o.forget = [](fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); };
  o.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    ++gCounts[kGetattr];
    struct stat st;
    MemStat(ino, &st);
    fuse_reply_attr(req, &st, 1.0);
  };
  o.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
    ++gCounts[kSetattr];
    if (to_set & FUSE_SET_ATTR_MODE) gNodes[ino].mode = (gNodes[ino].mode & S_IFMT) | (attr->st_mode & 07777);
    if (to_set & FUSE_SET_ATTR_SIZE) gNodes[ino].data.resize(static_cast<size_t>(attr->st_size));
    struct stat st;
    MemStat(ino, &st);
    fuse_reply_attr(req, &st, 1.0);
  };
  o.mkdir = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    ++gCounts[kMkdir];
    MemEntry(req, MemMake(parent, name, S_IFDIR | (mode & 07777)), nullptr);
  };
  o.create = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    ++gCounts[kCreate];
    MemEntry(req, MemMake(parent, name, S_IFREG | (mode & 07777)), fi);
  };
  o.open = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ++gCounts[kOpen];
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
  };
  o.write = [](fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off, fuse_file_info*) {
    ++gCounts[kWrite];
    std::string& d = gNodes[ino].data;
    if (d.size() < static_cast<size_t>(off) + size) d.resize(static_cast<size_t>(off) + size);
    std::memcpy(d.data() + off, buf, size);
    fuse_reply_write(req, size);
  };
  o.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    ++gCounts[kRelease];
    fuse_reply_err(req, 0);
  };
  o.getxattr = [](fuse_req_t req, fuse_ino_t, const char*, size_t) {
    ++gCounts[kGetxattr];
    fuse_reply_err(req, ENODATA);
  };
  o.statfs = [](fuse_req_t req, fuse_ino_t) {
    ++gCounts[kOther];
    struct statvfs sv{};
    sv.f_bsize = sv.f_frsize = 2048;
    sv.f_blocks = sv.f_bfree = sv.f_bavail = 1 << 20;
    sv.f_namemax = 255;
    fuse_reply_statfs(req, &sv);
  };
  return o;
}();

// The bare server's mount options: orvqm's own.
const char* const kMemOptions = "rw,default_permissions,allow_other,max_read=1048576";

// Mounts drive W, runs `command`, then stops the daemon (the volume is written back) and times
// both together; -1 when the mount, the command or the daemon's end failed.
double MountedRun(const std::string& bin, const std::string& mnt, const std::string& command) {
  orv::bench::OrvqmDaemon d;
  if (!d.Start(bin, "W=" + mnt)) return -1;
  const auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  const int st = d.Stop();
  const double s = Seconds(t0);
  return st == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 10000;
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().string() + "/orvqm";
  if (geteuid() != 0) {
    std::printf("udf_write: needs root for FUSE mounts; not measured\n");
    return 0;
  }
  const std::string work = orv::bench::WritableScratch("udf_write");
  if (work.empty()) return 1;
  auto set = orv::vdrive::DriveSet::Open();
  auto drive = set->AddDrive("W", orv::vdrive::DriveType::Recorder);
  const std::string mnt = work + "/mnt";
  fs::create_directories(mnt);

  // 1. One big file.
  const std::string src = work + "/big.bin", img = work + "/big.udf";
  WriteRandom(src, mib << 20, 1);
  if (!Mkudffs(img, (mib << 9) + 60000)) {
    std::printf("udf_write: mkudffs failed\n");
    return 1;
  }
  orv::vdrive::LoadPlainImage(*drive, img, orv::vdrive::MediumKind::DvdRam);
  const double loadBefore = LoadAverage();
  const double ddTime = Timed("dd if=" + src + " of=" + img + " bs=1M seek=64 conv=notrunc,fsync status=none");
  const double ours = MountedRun(bin, mnt, "dd if=" + src + " of=" + mnt + "/big.bin bs=1M status=none");
  const double loadAfter = LoadAverage();
  fs::remove(src);
  fs::remove(img);
  if (ours < 0 || ddTime < 0) {
    std::printf("udf_write: the big write failed (ours %.3f s, dd %.3f s)\n", ours, ddTime);
    return 1;
  }
  const double mibs = static_cast<double>(mib);
  std::printf("write %llu MiB then unmount (load average %.1f, then %.1f): mount %.0f MiB/s, dd conv=fsync into the image "
              "%.0f MiB/s, ratio %.2f (goal >= 0.3)\n",
              static_cast<unsigned long long>(mib), loadBefore, loadAfter, mibs / ours, mibs / ddTime, ddTime / ours);

  // 2. Many small files.
  const std::string tree = work + "/tree";
  for (unsigned i = 0; i < files; ++i) {
    const std::string folder = tree + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    WriteRandom(folder + "/f" + std::to_string(i) + ".dat", 1024 + (i * 2654435761u) % 7168, i + 7);
  }
  const std::string img2 = work + "/small.udf";
  if (!Mkudffs(img2, 200000)) return 1;
  orv::vdrive::LoadPlainImage(*drive, img2, orv::vdrive::MediumKind::DvdRam);
  const double load2 = LoadAverage();
  const double genisoimage = Timed("genisoimage -quiet -udf -o " + work + "/g.iso " + tree);
  const double copied = MountedRun(bin, mnt, "cp -r " + tree + " " + mnt + "/");
  if (copied < 0 || genisoimage < 0) {
    std::printf("udf_write: the small files failed (ours %.3f s, genisoimage %.3f s)\n", copied, genisoimage);
    return 1;
  }
  std::printf("cp -r of %u files then unmount (load average %.1f, then %.1f): %.3f s, genisoimage -udf %.3f s, ratio %.2f "
              "(goal <= 3)\n",
              files, load2, LoadAverage(), copied, genisoimage, copied / genisoimage);
  // The same copy into the bare server: what FUSE alone costs for it.
  const std::string bareMnt = work + "/bare";
  fs::create_directories(bareMnt);
  double bare = -1;
  {
    orv::bench::BareServer b;
    if (b.Start(kMemOps, bareMnt, kMemOptions, 1, [] { gNodes.assign(FUSE_ROOT_ID + 1, MemNode{S_IFDIR | 0755, {}, {}}); },
                [files] {
                  std::printf("  requests the kernel sent the bare server per file:");
                  for (int k = 0; k < kOps; ++k)
                    if (gCounts[k]) std::printf(" %s %.2f", kOpNames[k], static_cast<double>(gCounts[k]) / files);
                  std::printf("\n");
                })) {
      bare = Timed("cp -r " + tree + " " + bareMnt + "/");
      b.Stop();
    }
  }
  if (bare > 0)
    std::printf("  a bare FUSE server keeping the tree in memory: %.3f s, its ratio to genisoimage %.2f; ours to it %.2f\n",
                bare, bare / genisoimage, copied / bare);
  else
    std::printf("  the bare FUSE server did not mount or the copy into it failed; its column is left out\n");
  fs::remove_all(work);
  return 0;
}
