// engine_write: the writing engine's throughput to several recorders at once.
//
// Writes one data track of 300 MB (a file on disk) to 1, 2 and 4 virtual recorders through
// libORVHW.so, and copies the same file once and four times at once, all in one run. Prints one
// line per case:
//   recorders=N mb_per_s=X     user data per second, summed over the recorders
//   cp mb_per_s=Y              read + write + sync of the same bytes
//   cp x4 mb_per_s=Z           four such copies at once, summed
// each the best of three rounds in which the cases take turns; then one recorder against the
// copy, four recorders' sum against one, and the same for the copies. Every case starts with
// nothing left to write back; a recorder that reads less than the whole track is an error.
// Runs in a private temporary folder (drives, registry) under /tmp or the folder given;
// usage: engine_write [megabytes [folder]]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "platform/vdrive/VDrive.h"

namespace vd = orv::vdrive;

namespace {

using Clock = std::chrono::steady_clock;

// A data track read from a file, Mode 1 sectors of 2,048 bytes.
class TFileTrack : public TCreateCDTrack {
 public:
  TFileTrack(const std::string& path, std::int32_t sectors) {
    FFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    SectorMode = 0;
    SectorSize = 2048;
    Length = sectors;
    Pregap = 150;
    Control = 4;
    DataKind = 2;
    Reopenable = true;
  }
  ~TFileTrack() override { ::close(FFile); }
  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override { FPosition = 0; }
  void BeginPart(std::int32_t) override { FPosition = 0; }
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t size,
                           std::uint8_t*, std::int32_t) override {
    const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::pread(FFile, buffer + done, bytes - done,
                                static_cast<off_t>(std::int64_t(FPosition) * size + static_cast<std::int64_t>(done)));
      if (n <= 0) throw std::runtime_error("short read of the source");
      done += static_cast<std::size_t>(n);
    }
    FPosition += count;
    SectorsRead += count;
    return count;
  }
  void EndPart() override {}
  std::int64_t SectorsRead = 0;

 private:
  int FFile = -1;
  std::int32_t FPosition = 0;
};

class TTrackList : public TCreateTrackList {
 public:
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
};

class TQuietDisplay : public TStatusDisplay {
 public:
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatus(int, std::int32_t, int) override {}
  void ShowStatusArgs(int, std::int32_t, int, const TFormatArgs&) override {}
  void ShowStatusEx(int, int, int, std::int32_t) override {}
  void ShowStatusArgsEx(int kind, int, int, const TFormatArgs& args, std::int32_t code) override {
    if (kind == skError) std::fprintf(stderr, "error: %s\n", FormatStatusText(code, args).toUtf8().constData());
  }
  void AddText(int, const QString&) override {}
  void SetText(int kind, int, const QString& text) override {
    if (kind == skError) std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
  }
  void ShowException(const std::exception& e) override { std::fprintf(stderr, "error: %s\n", e.what()); }
  int MessageBox(const QString&, const QString&, unsigned) override { return 1; }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

// `copies` copies of `from` made at once, each on its own thread (read, write, fdatasync): the
// bytes per second of source data summed over the copies.
double CopyRate(const std::string& from, const std::string& to, std::int64_t bytes, int copies) {
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < copies; ++c)
    threads.emplace_back([&, c] {
      const std::string target = to + "." + std::to_string(c);
      const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      std::vector<char> buf(1 << 20);
      for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0) break;
        if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
      }
      ::fdatasync(out);
      ::close(in);
      ::close(out);
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < copies; ++c) std::filesystem::remove(to + "." + std::to_string(c));
  return double(bytes) * copies / 1048576.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 300;
  if (megabytes <= 0 || megabytes > 600) {
    std::fprintf(stderr, "usage: engine_write [megabytes 1-600 [folder]]\n");
    return 2;
  }
  // The folder of the drives, the source and the copy: /tmp by default; a memory file system
  // (/dev/shm) takes the disk's write speed out of the comparison.
  const std::string parent = argc > 2 ? argv[2] : "/tmp";
  std::string dirTemplate = parent + "/engine_write-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate.data());
  if (!dir) return 1;
  const std::string root = dir;
  // Never the user's own drives or settings.
  ::setenv("ORV_VDRIVE_DIR", (root + "/drives").c_str(), 1);
  ::setenv("ORV_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);

  const std::int32_t sectors = megabytes * 512;   // 2,048-byte sectors
  const std::int64_t bytes = std::int64_t(sectors) * 2048;
  const std::string source = root + "/source.bin";
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::uint8_t> block(1 << 20);
    std::uint32_t x = 12345;
    for (std::int64_t done = 0; done < bytes; done += static_cast<std::int64_t>(block.size())) {
      for (auto& b : block) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
      }
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
    }
    ::close(fd);
  }

  orv::engine::TEngineTimings timings;
  timings.AfterLeadOut = 0;
  timings.ReloadWait = 0;
  orv::engine::SetEngineTimings(timings);
  orv::engine::TEngineGlobalSettings globals;
  globals.WriteBuffers = 100;
  orv::engine::SetEngineGlobalSettings(globals);

  auto set = vd::DriveSet::Open();
  const char letters[] = {'G', 'H', 'I', 'J'};
  for (char l : letters) set->AddDrive(std::string(1, l), vd::DriveType::Recorder);
  int status = 0;
  std::printf("track=%d MB sectors=%d\n", megabytes, sectors);
  // One writing of the track to the first `n` recorders: user data per second, summed.
  auto record = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto drive = set->FindDrive(std::string(1, letters[i]));
      drive->RemoveMedium();
      drive->InsertBlank(vd::MediumKind::CdR);
    }
    LoadHardwareLibrary(0, 1);
    std::vector<ComPtr<ICDRDevice>> recorders;
    ComPtr<IHardwareList> devices = HardwareDevices();
    for (int i = 0; devices && i < devices->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      if (devices->GetItem(i, item.Put()) != S_OK) continue;
      ComPtr<ICDRDevice> r = item.As<ICDRDevice>();
      TDeviceInfo info{};
      if (!r || r->GetDeviceInfo(&info) != HW_OK) continue;
      for (int k = 0; k < n; ++k)
        if (info.DriveLetter == letters[k]) recorders.push_back(r);
    }
    if (static_cast<int>(recorders.size()) != n) {
      std::fprintf(stderr, "error: %d recorders found, %d wanted\n", static_cast<int>(recorders.size()), n);
      std::exit(1);
    }
    TTrackList list;
    auto track = std::make_unique<TFileTrack>(source, sectors);
    TFileTrack* raw = track.get();
    list.Add(std::move(track));
    TQuietDisplay display;
    TCreationSettings s{};
    s.OnTheFly = true;
    s.ClosingMethod = cmCloseDisc;
    s.DiscType = DiscTypeDerive;
    s.WriteSpeed = -1;
    s.WriteMethod = wmSAO;
    int result;
    ::sync();
    const auto start = Clock::now();
    {
      TCDCreator creator(s, &display, &list);
      for (auto& r : recorders) creator.Recorders.push_back(r);
      creator.Prepare();
      result = creator.CreateDisc(false);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    recorders.clear();
    devices = nullptr;
    UnloadHardwareLibrary();
    if (result != crOk || raw->SectorsRead != sectors) {
      std::fprintf(stderr, "error: %d recorders: result %d, %lld of %d sectors read\n", n, result,
                   static_cast<long long>(raw->SectorsRead), sectors);
      status = 1;
    }
    for (int i = 0; i < n; ++i) set->FindDrive(std::string(1, letters[i]))->RemoveMedium();
    return double(bytes) * n / 1048576.0 / seconds;
  };
  // The cases take turns, three rounds, and each keeps its best: the virtual disk's speed swings
  // between runs, and a case run once after another meets what that one left behind.
  const int kCases = 5;
  const char* names[kCases] = {"recorders=1", "recorders=2", "recorders=4", "cp", "cp x4"};
  double best[kCases] = {};
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < kCases; ++c) {
      double rate;
      if (c < 3) {
        rate = record(1 << c);
      } else {
        ::sync();
        rate = CopyRate(source, root + "/copy", bytes, c == 3 ? 1 : 4);
      }
      best[c] = std::max(best[c], rate);
    }
  for (int c = 0; c < kCases; ++c) std::printf("%s mb_per_s=%.1f\n", names[c], best[c]);
  const double oneRate = best[0], fourRate = best[2], cpRate = best[3], cpFourRate = best[4];
  std::printf("ratio recorders=1/cp %.2f (goal >= 0.8)\n", cpRate > 0 ? oneRate / cpRate : 0.0);
  std::printf("ratio recorders=4/recorders=1 %.2f (goal >= 3)\n", oneRate > 0 ? fourRate / oneRate : 0.0);
  // What the folder's file system itself gives four writers at once: four recorders store 2,448
  // bytes per 2,048-byte sector, so where four copies do not reach three times one copy, four
  // recorders cannot either.
  std::printf("ratio cp x4/cp (the file system's own) %.2f\n", cpRate > 0 ? cpFourRate / cpRate : 0.0);
  std::printf("ratio recorders=4/cp x4 %.2f, in bytes written %.2f\n", cpFourRate > 0 ? fourRate / cpFourRate : 0.0,
              cpFourRate > 0 ? fourRate * 2448.0 / 2048.0 / cpFourRate : 0.0);
  std::filesystem::remove_all(root);
  return status;
}
