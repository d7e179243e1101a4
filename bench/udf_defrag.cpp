// udf_defrag [MIB] [FILES]
// Defragmenting a rewritable UDF volume (a DVD-RAM of the virtual drive, made by mkudffs) that
// holds MIB MiB (default 1024) in FILES files (default 100), each in many extents: the files are
// written a mebibyte at a time in turn, so that their runs alternate. Measured side by side in one
// run: `qmcmd defrag` through the running daemon against `cp` of the same bytes (the files as
// plain files, copied to another folder of the same disk). Goal: ours <= 2 x cp's time.
// Needs root (FUSE) and mkudffs. The load average is printed with the figures.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvqmDaemon.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"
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

void Fill(std::vector<uint8_t>& b, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    x = x * 1664525u + 1013904223u;
    std::memcpy(b.data() + i, &x, 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 100;
  const std::string binDir = fs::canonical("/proc/self/exe").parent_path().string();
  if (geteuid() != 0) {
    std::printf("udf_defrag: needs root for FUSE mounts; not measured\n");
    return 0;
  }
  if (files == 0 || mib == 0) return 2;
  char tmpl[] = "/tmp/udf_defrag-XXXXXX";
  const std::string work = mkdtemp(tmpl);
  setenv("ORV_VDRIVE_DIR", (work + "/vd").c_str(), 1);
  setenv("ORV_REGISTRY_DIR", (work + "/reg").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (work + "/run").c_str(), 1);
  fs::create_directories(work + "/run");
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true)) return 1;
    reg.WriteInteger("QMSettings", static_cast<int32_t>(orv::driver::kDefaultQMSettings & ~0x10u));
  }
  auto set = orv::vdrive::DriveSet::Open();
  auto drive = set->AddDrive("W", orv::vdrive::DriveType::Recorder);
  const std::string img = work + "/vol.udf";
  // Room for the data twice (the moved copy beside the old runs) and the reserves.
  const uint64_t blocks = (mib << 10) + 100000;
  if (std::system(("mkudffs --media-type=dvdram --label=BENCH --blocksize=2048 " + img + " " + std::to_string(blocks) +
                   " >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::printf("udf_defrag: mkudffs failed\n");
    return 1;
  }
  orv::vdrive::LoadPlainImage(*drive, img, orv::vdrive::MediumKind::DvdRam);
  fs::remove(img);

  // The fragmented volume, written in this process through the driver's front: one mebibyte of
  // each file in turn, written through, so that every file lies in many runs. The same bytes go
  // into plain files for cp.
  const uint64_t perFile = (mib << 20) / files / 2048 * 2048;
  const std::string plain = work + "/plain";
  fs::create_directories(plain);
  {
    orv::driver::Volume v(drive, 'W');
    std::vector<orv::driver::Volume::Handle*> h(files, nullptr);
    std::vector<std::ofstream> out(files);
    for (unsigned i = 0; i < files; ++i) {
      const std::string name = "/f" + std::to_string(i) + ".bin";
      if (v.Create(name, orv::driver::Volume::Want::File, orv::driver::FILE_CREATE, 0, &h[i],
                   0x1 | 0x2 | 0x80 | 0x100 | 0x100000, 0x7, true) != 0) {
        std::printf("udf_defrag: cannot create %s on the volume\n", name.c_str());
        return 1;
      }
      out[i].open(plain + name, std::ios::binary);
    }
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t at = 0; at < perFile; at += piece.size())
      for (unsigned i = 0; i < files; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), perFile - at));
        Fill(piece, static_cast<uint32_t>(at >> 20) * 1000 + i);
        if (v.Write(h[i], at, n, piece.data()) != 0) {
          std::printf("udf_defrag: writing the volume failed\n");
          return 1;
        }
        out[i].write(reinterpret_cast<const char*>(piece.data()), n);
      }
    for (unsigned i = 0; i < files; ++i) v.Close(h[i]);
    if (v.Dismount() != 0) {
      std::printf("udf_defrag: the volume was not written back\n");
      return 1;
    }
  }
  drive.reset();
  set.reset();
  // The page cache holds both sides' sources alike: each is read once before it is timed.
  std::system(("cat " + plain + "/* >/dev/null").c_str());
  std::system(("cat " + work + "/vd/W/medium/* >/dev/null 2>&1").c_str());

  const std::string mnt = work + "/mnt";
  fs::create_directories(mnt);
  const double load0 = LoadAverage();
  const double cp = Timed("cp -r " + plain + " " + work + "/copy");
  double ours = -1;
  std::string said;
  {
    orv::bench::OrvqmDaemon d;
    if (!d.Start(binDir + "/orvqm", "W=" + mnt)) {
      std::printf("udf_defrag: the daemon did not mount the volume\n");
      return 1;
    }
    // The first access mounts the volume; the defragment is timed from its request on.
    std::system(("ls " + mnt + " >/dev/null").c_str());
    const auto t0 = Clock::now();
    FILE* p = popen((binDir + "/qmcmd defrag W 2>&1").c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) said += line;
    const int rc = p ? pclose(p) : -1;
    ours = rc == 0 ? Seconds(t0) : -1;
    if (rc == 0 && std::system(("cmp -s " + plain + "/f0.bin " + mnt + "/f0.bin").c_str()) != 0) ours = -2;
    d.Stop();
  }
  const double load1 = LoadAverage();
  if (ours < 0 || cp < 0 || said.find(std::to_string(files) + " fragmented files") == std::string::npos) {
    std::printf("udf_defrag: the runs failed (ours %.3f s, cp %.3f s)\n%s", ours, cp, said.c_str());
    return 1;
  }
  std::printf("defragment %llu MiB in %u files (load average %.1f, then %.1f): qmcmd defrag %.3f s, cp %.3f s, "
              "ratio %.2f (goal <= 2)\n",
              static_cast<unsigned long long>(perFile * files >> 20), files, load0, load1, ours, cp, ours / cp);
  fs::remove_all(work);
  return 0;
}
