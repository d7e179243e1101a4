// udf_close [FILES] [FOLDER]
// Closing a write-once disc: a blank CD-R of the virtual drive formatted as a write-once volume
// (UDF 2.01 with a virtual allocation table), FILES small files (default 20,000, in folders of
// 100, 1-8 KiB) written into it through the driver's front in this process and flushed; then, on
// the clock, the session's close (the ISO 9660 and Joliet bridge, the final allocation table and
// the anchors) and the finalize, against `genisoimage -J -udf` building an image of the same tree
// from plain files. Goal: ours <= 2 x genisoimage's time. Beside it, for comparison, the close of
// a rewritable volume (a DVD-RAM formatted with a space bitmap) holding the same tree.
// Needs genisoimage. Works in /dev/shm when there is one, else in /tmp, or in FOLDER. The load average is printed with the figures; no root needed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/udf/Bridge.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/front/Front.h"
#include "driver/core/Storage.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/VDrive.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::driver::Volume;

namespace {

using orv::bench::LoadAverage;
using orv::bench::Seconds;
using orv::bench::Timed;

std::vector<uint8_t> Content(unsigned i) {
  std::vector<uint8_t> b(1024 + (i * 2654435761u) % 7168);
  uint32_t x = i * 2654435761u + 7;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// The tree written into the volume (formatted as `volumeClass` first) and flushed, the virtual
// drive's files in `drive` synced, so that the close that follows has only its own work left. False (with a message) on a failure.
bool Prepare(Volume& v, uint16_t volumeClass, unsigned files, const std::string& drive) {
  if (orv::driver::FormatVolume(v, volumeClass, 0x0201, "BENCH") != 0) {
    std::printf("udf_close: the class %u format failed\n", volumeClass);
    return false;
  }
  for (unsigned i = 0; i < files; ++i) {
    const std::string folder = "/d" + std::to_string(i / 100);
    Volume::Handle* h = nullptr;
    if (i % 100 == 0) {
      if (v.Create(folder, Volume::Want::Folder, orv::driver::FILE_CREATE, orv::driver::FILE_ATTRIBUTE_DIRECTORY, &h) != 0) {
        std::printf("udf_close: cannot create %s\n", folder.c_str());
        return false;
      }
      v.Close(h);
    }
    const std::string name = folder + "/f" + std::to_string(i) + ".dat";
    if (v.Create(name, Volume::Want::File, orv::driver::FILE_CREATE, 0, &h) != 0) {
      std::printf("udf_close: cannot create %s\n", name.c_str());
      return false;
    }
    const auto bytes = Content(i);
    const auto s = v.Write(h, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
    v.Close(h);
    if (s != 0) {
      std::printf("udf_close: writing %s failed\n", name.c_str());
      return false;
    }
  }
  Volume::Handle* root = nullptr;
  if (v.Open("/", Volume::Want::Folder, &root) != 0) return false;
  const auto s = v.Flush(root);
  v.Close(root);
  if (s != 0) {
    std::printf("udf_close: the volume was not written back before the close\n");
    return false;
  }
  // The drive's medium files on the disk too: the close's first drive flush would pay for them.
  for (const auto& e : fs::recursive_directory_iterator(drive)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned files = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
  if (files == 0) return 2;
  if (std::system("command -v genisoimage >/dev/null") != 0) {
    std::printf("udf_close: needs genisoimage; not measured\n");
    return 0;
  }
  // Both sides write into memory (when /dev/shm is there): the drive's medium files are synced on
  // every flush, and a disk's sync times under a shared machine's load would swamp the close.
  // A second argument names another folder to work in (a disk's, to see its syncs).
  const std::string parent = argc > 2 ? argv[2] : fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string tmpl = parent + "/udf_close-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string work = tmpl;
  // The folder goes on every way out (a failed step too: /dev/shm is memory).
  const orv::bench::RemoveAtEnd removeWork{work};
  setenv("ORV_VDRIVE_DIR", (work + "/vd").c_str(), 1);
  setenv("ORV_REGISTRY_DIR", (work + "/reg").c_str(), 1);
  {
    // The packet-writing settings as the install writes them: no write protection.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true)) return 1;
    reg.WriteInteger("QMSettings", static_cast<int32_t>(orv::driver::kDefaultQMSettings & ~0x10u));
  }
  orv::driver::SetVolumeTimerAtMount(false);   // no background flush during the timed close

  // The same tree as plain files for genisoimage.
  const std::string tree = work + "/tree";
  for (unsigned i = 0; i < files; ++i) {
    const std::string folder = tree + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    const auto bytes = Content(i);
    std::ofstream(folder + "/f" + std::to_string(i) + ".dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  auto set = orv::vdrive::DriveSet::Open();
  auto drive = set->AddDrive("W", orv::vdrive::DriveType::Recorder);

  // The write-once close: session close and finalize, timed together and each.
  drive->InsertBlank(orv::vdrive::MediumKind::CdR);
  double closeTime = -1, finalizeTime = -1;
  {
    Volume v(drive, 'W');
    if (!Prepare(v, 2, files, work + "/vd")) return 1;
    const auto t0 = Clock::now();
    if (v.CloseSession() != 0) {
      std::printf("udf_close: the session's close failed\n");
      return 1;
    }
    closeTime = Seconds(t0);
    const auto t1 = Clock::now();
    orv::driver::IRP_CONTEXT ctx;
    ctx.flags = orv::driver::IRPC_WAIT;
    if (orv::driver::FinalizeWriteOnceMedium(&ctx, v.LowerDevice()) != 0) {
      std::printf("udf_close: the finalize failed\n");
      return 1;
    }
    finalizeTime = Seconds(t1);
    v.Dismount();
  }
  // What the close wrote, as a reader without UDF meets it: every file in the Joliet tree.
  long listed = -1;
  if (std::system("command -v isoinfo >/dev/null") == 0) {
    const std::string image = work + "/closed.iso";
    int32_t end = 0;
    for (const auto& t : drive->Tracks()) end = std::max(end, t.start + t.length - t.runOut);
    std::ofstream out(image, std::ios::binary);
    std::vector<char> block(2048);
    for (int32_t at = 0; at < end; ++at) {
      try {
        drive->ReadSectors(at, 1, orv::vdrive::SectorFormat::Mode1, block.data(), block.size());
      } catch (const orv::vdrive::DriveError&) {
        std::fill(block.begin(), block.end(), 0);   // run-out and link blocks
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    FILE* p = popen(("isoinfo -J -f -i " + image + " | grep -c '\\.dat$'").c_str(), "r");
    if (p && std::fscanf(p, "%ld", &listed) != 1) listed = -1;
    if (p) pclose(p);
    fs::remove(image);
    if (listed != static_cast<long>(files)) {
      std::printf("udf_close: isoinfo lists %ld of the %u files in the closed disc's Joliet tree\n", listed, files);
      return 1;
    }
  }
  const double load0 = LoadAverage();
  const double genisoimage = Timed("genisoimage -quiet -J -udf -o " + work + "/g.iso " + tree);
  if (genisoimage < 0) {
    std::printf("udf_close: genisoimage failed\n");
    return 1;
  }
  const double ours = closeTime + finalizeTime;
  std::printf("close a CD-R holding %u files in %s (load average %.1f, then %.1f): close %.3f s + finalize %.3f s = %.3f s, "
              "genisoimage -J -udf %.3f s, ratio %.2f (goal <= 2)\n",
              files, parent.c_str(), load0, LoadAverage(), closeTime, finalizeTime, ours, genisoimage, ours / genisoimage);
  if (listed >= 0) std::printf("  isoinfo -J lists all %ld files of the closed disc\n", listed);
  else std::printf("  isoinfo is not installed: the closed disc was not read back\n");

  // The rewritable close of the same tree, for comparison.
  drive->RemoveMedium();
  drive->InsertBlank(orv::vdrive::MediumKind::DvdRam);
  {
    Volume v(drive, 'W');
    if (!Prepare(v, 0, files, work + "/vd")) return 1;
    const auto t0 = Clock::now();
    const auto s = v.CloseSession();
    const double t = Seconds(t0);
    v.Dismount();
    if (s != 0)
      std::printf("  the rewritable close (DVD-RAM, space bitmap) failed: status %08x\n", static_cast<unsigned>(s));
    else
      std::printf("  the rewritable close of the same tree (DVD-RAM, space bitmap): %.3f s, ratio to genisoimage %.2f\n",
                  t, t / genisoimage);
  }
  return 0;
}
