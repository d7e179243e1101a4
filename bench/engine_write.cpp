// engine_write: the writing engine's throughput to several recorders at once.
//
// Writes one data track of 300 MB (a file on disk) to 1, 2 and 4 virtual recorders through
// libORVHW.so, and copies the same file once, all in one run. Prints one line per case:
//   recorders=N mb_per_s=X     user data per second, summed over the recorders
//   cp mb_per_s=Y              read + write + sync of the same bytes
// and the sectors the data reader read, which is the track's length whatever the recorders; then
// one recorder against the copy and four recorders' sum against one.
// Runs in a private temporary folder (drives, registry) under /tmp or the folder given;
// usage: engine_write [megabytes [folder]]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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

double CopyRate(const std::string& from, const std::string& to, std::int64_t bytes) {
  const auto start = Clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n <= 0) break;
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
  }
  ::fdatasync(out);
  ::close(in);
  ::close(out);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove(to);
  return double(bytes) / 1048576.0 / seconds;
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
  double oneRate = 0, fourRate = 0;
  std::printf("track=%d MB sectors=%d\n", megabytes, sectors);
  for (int n : {1, 2, 4}) {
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
      return 1;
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
    if (result != crOk || raw->SectorsRead != sectors) status = 1;
    const double rate = double(bytes) * n / 1048576.0 / seconds;
    if (n == 1) oneRate = rate;
    if (n == 4) fourRate = rate;
    std::printf("recorders=%d mb_per_s=%.1f sectors_read=%lld result=%d\n", n,
                rate, static_cast<long long>(raw->SectorsRead), result);
    std::fflush(stdout);
    for (int i = 0; i < n; ++i) set->FindDrive(std::string(1, letters[i]))->RemoveMedium();
  }
  const double cpRate = CopyRate(source, root + "/copy.bin", bytes);
  std::printf("cp mb_per_s=%.1f\n", cpRate);
  std::printf("ratio recorders=1/cp %.2f (goal >= 0.8)\n", cpRate > 0 ? oneRate / cpRate : 0.0);
  std::printf("ratio recorders=4/recorders=1 %.2f (goal >= 3)\n", oneRate > 0 ? fourRate / oneRate : 0.0);
  std::filesystem::remove_all(root);
  return status;
}
