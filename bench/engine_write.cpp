// engine_write: the writing engine's throughput to several recorders at once.
//
// Writes one data track of 300 MB (a file on disk) to 1, 2 and 4 virtual recorders through
// libORVHW.so, and copies the same file once and four times at once, all in one run. Prints one
// line per case:
//   recorders=N mb_per_s=X     user data per second, summed over the recorders
//   cp mb_per_s=Y              read + write + sync of the same bytes
//   cp x4 mb_per_s=Z           four such copies at once, summed
// each the median of five rounds in which the cases take turns (the best beside it); then one
// recorder against the copy, four recorders' sum against one, and the same for the copies, and
// the load average at the end (the machine may be shared). Every case starts with
// nothing left to write back; a recorder that reads less than the whole track is an error.
// Beside each case: the CPU time of this process per MB of user data (every thread's, user and
// system; the median and the least of the rounds, which others' load raises least), its voluntary
// context switches per MB, and the best round's seconds (with a small track, the fixed cost of
// one write). Load moves these much less than the wall-clock ratios.
// Runs in a private temporary folder (drives, registry) under /tmp or the folder given; `cases`
// limits the run to some of the cases (a comma list of 1, 2, 4, cp, cpx4; the ratios need
// 1, 4 and cp), and `rounds` sets how many rounds (5 by default);
// usage: engine_write [megabytes [folder [cases [rounds]]]]
//
// `engine_write files [count [folder]]` measures the writing of many small files instead, each
// case against its peer in turns (three rounds, medians printed):
//   - `dwtool save-image` of a tree of `count` tiny files (100,000 by default, 1 to 2,000 bytes,
//     1,000 to a folder) and of a mixed tree (20,000 files, about 1 GB) against zederu-mkimage
//     with the same file systems;
//   - `dwtool write --verify` of the tiny tree to a virtual recorder against `cp` + fdatasync of
//     the image file of the same track; once with the writing protocol's settle times at 0 (the
//     engine's own work, run in a child of this program), once as the dwtool program runs it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "platform/vdrive/VDrive.h"
#include "project/tools/DwCommands.h"
#include "bench/BenchStats.h"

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
// seconds they took (the copies are removed afterwards, untimed).
double CopySeconds(const std::string& from, const std::string& to, int copies) {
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
  return seconds;
}

// The same as bytes per second of source data, summed over the copies.
double CopyRate(const std::string& from, const std::string& to, std::int64_t bytes, int copies) {
  return double(bytes) * copies / 1048576.0 / CopySeconds(from, to, copies);
}

// A new folder under `parent` for the drives, settings and files of this run (never the user's
// own drives or settings); empty when it cannot be made.
std::string PrivateFolder(const std::string& parent) {
  std::string dirTemplate = parent + "/engine_write-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate.data());
  if (!dir) return {};
  const std::string root = dir;
  ::setenv("ORV_VDRIVE_DIR", (root + "/drives").c_str(), 1);
  ::setenv("ORV_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  return root;
}

// ---- Many small files ----

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using orv::bench::Median;

// Runs `child` in a child process; its wall time, or exits when it fails.
double RunChild(const char* what, const std::function<int()>& child) {
  std::fflush(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::_exit(child());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "engine_write: %s failed (status %d)\n", what, status);
    std::exit(1);
  }
  return Seconds(t0);
}

int Exec(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  ::execv(a[0], a.data());
  return 127;
}

void WriteFile(const std::string& path, const char* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void TinyFiles(const std::string& tree, int files, std::mt19937& rng) {
  const std::string buf(4096, 'x');
  for (int i = 0; i < files; ++i) {
    const std::string dir = tree + "/folder" + std::to_string(i / 1000);
    if (i % 1000 == 0) std::filesystem::create_directories(dir);
    WriteFile(dir + "/file" + std::to_string(i) + ".dat", buf.data(), 1 + rng() % 2000);
  }
}

// About 1 GB: small and middle-sized files in nested folders and a few large ones.
void MixedTree(const std::string& tree, int files, std::mt19937& rng) {
  std::vector<char> data(16 << 20);
  for (auto& c : data) c = static_cast<char>(rng());
  for (int i = 0; i < files; ++i) {
    const std::string dir = tree + "/d" + std::to_string(i % 40) + "/s" + std::to_string(i % 7);
    if (i < 280) std::filesystem::create_directories(dir);
    const std::size_t size = i % 1000 == 999 ? (8u << 20) + rng() % (8u << 20) : rng() % 80000;
    WriteFile(dir + "/f" + std::to_string(i) + ".bin", data.data() + rng() % 1024, size);
  }
}

// The dwtool command `name` run in this process (a child of the benchmark).
int RunDwtool(const std::string& name, const std::vector<std::string>& args) {
  for (const auto& c : orv::dwtool::Commands())
    if (name == c.Name) {
      std::ostringstream out, err;
      try {
        return c.Run(args, out, err);
      } catch (const std::exception&) {
        return 1;
      }
    }
  return 127;
}

int FilesMain(int argc, char** argv) {
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (count <= 0 || count > 1000000) {
    std::fprintf(stderr, "usage: engine_write files [count 1-1000000 [folder]]\n");
    return 2;
  }
  const std::string root = PrivateFolder(argc > 3 ? argv[3] : "/tmp");
  if (root.empty()) return 1;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string dwtool = DWTOOL_PATH, mkimage = MKIMAGE_PATH;

  std::mt19937 rng(1);
  const std::string tiny = root + "/tiny", mixed = root + "/mixed";
  TinyFiles(tiny, count, rng);
  MixedTree(mixed, 20000, rng);
  // The tiny tree fits a CD (written below), the mixed one a DVD.
  for (const std::string& tree : {tiny, mixed})
    RunChild("dwtool new", [&] {
      return Exec({dwtool, "new", tree + ".vcd", "--data", tree, "--medium", tree == tiny ? "cd" : "dvd"});
    });
  // The project's file systems (ISO 9660 level 1 and Joliet) and label for the image maker too.
  const std::string fsList = "iso1,joliet";

  auto set = vd::DriveSet::Open();
  set->AddDrive("G", vd::DriveType::Recorder);
  auto blank = [&] {
    auto drive = set->FindDrive("G");
    drive->RemoveMedium();
    drive->InsertBlank(vd::MediumKind::CdR);
  };
  auto settle = [&](const std::vector<std::string>& files) {
    for (const auto& f : files) std::filesystem::remove(f);
    ::sync();
  };

  struct Case {
    const char* name;
    std::vector<double> ours, peer;
  };
  // save-image flushes the image before it names it done; the image maker does not, so it is
  // also shown with an fdatasync of its image behind it.
  Case saveTiny{"save-image tiny / zederu-mkimage", {}, {}};
  Case saveMixed{"save-image mixed / zederu-mkimage", {}, {}};
  Case saveTinyFlushed{"save-image tiny / zederu-mkimage + fdatasync", {}, {}};
  Case saveMixedFlushed{"save-image mixed / zederu-mkimage + fdatasync", {}, {}};
  Case write{"write --verify (settle times 0) / cp + fdatasync", {}, {}};
  Case writeTool{"dwtool write --verify / cp + fdatasync", {}, {}};
  const std::string ourImage = root + "/ours.iso", peerImage = root + "/peer.iso", copy = root + "/copy.iso";
  const int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    // The two sides in turns, the first one changing from round to round.
    const bool peerFirst = round % 2 == 0;
    for (Case* c : {&saveTiny, &saveMixed}) {
      Case* flushed = c == &saveTiny ? &saveTinyFlushed : &saveMixedFlushed;
      const std::string tree = c == &saveTiny ? tiny : mixed;
      const std::string label = c == &saveTiny ? "tiny" : "mixed";
      for (int side = 0; side < 2; ++side) {
        settle({ourImage, peerImage});
        if ((side == 0) == peerFirst) {
          c->peer.push_back(RunChild("zederu-mkimage", [&] {
            return Exec({mkimage, "--fs", fsList, "--label", label, tree, peerImage});
          }));
          const auto t0 = Clock::now();
          const int fd = ::open(peerImage.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0 || ::fdatasync(fd) != 0) return 1;
          ::close(fd);
          flushed->peer.push_back(c->peer.back() + Seconds(t0));
        } else {
          c->ours.push_back(RunChild("dwtool save-image", [&] {
            return Exec({dwtool, "save-image", tree + ".vcd", ourImage, "--force"});
          }));
          flushed->ours.push_back(c->ours.back());
        }
      }
    }
    // The image of the tiny tree's track (left by save-image above) copied and flushed, against
    // the same track written to a recorder and verified.
    if (!std::filesystem::exists(ourImage))
      RunChild("dwtool save-image", [&] { return Exec({dwtool, "save-image", tiny + ".vcd", ourImage, "--force"}); });
    for (int side = 0; side < 3; ++side) {
      const int which = (side + round) % 3;
      if (which == 0) {
        settle({});
        write.peer.push_back(CopySeconds(ourImage, copy, 1));
        writeTool.peer.push_back(write.peer.back());
      } else if (which == 1) {
        blank();
        settle({});
        write.ours.push_back(RunChild("write --verify", [&] {
          orv::engine::TEngineTimings timings;
          timings.AfterLeadOut = 0;
          timings.ReloadWait = 0;
          orv::engine::SetEngineTimings(timings);
          return RunDwtool("write", {tiny + ".vcd", "--to", "G", "--verify"});
        }));
      } else {
        blank();
        settle({});
        writeTool.ours.push_back(RunChild("dwtool write --verify", [&] {
          return Exec({dwtool, "write", tiny + ".vcd", "--to", "G", "--verify"});
        }));
      }
    }
  }
  set->FindDrive("G")->RemoveMedium();
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("tiny files=%d, mixed files=20000; medians of %d rounds; load average %.1f %.1f %.1f\n", count, kRounds,
              load[0], load[1], load[2]);
  const struct {
    const Case* c;
    const char* goal;
  } rows[] = {{&saveTiny, "<= 1.1"}, {&saveMixed, "<= 1.1"}, {&saveTinyFlushed, ""}, {&saveMixedFlushed, ""},
              {&write, "<= 2"}, {&writeTool, ""}};
  for (const auto& r : rows) {
    const double ours = Median(r.c->ours), peer = Median(r.c->peer);
    std::printf("%s: %.2f s / %.2f s = %.2f%s%s\n", r.c->name, ours, peer, peer > 0 ? ours / peer : 0.0,
                *r.goal ? " (goal " : "", *r.goal ? (std::string(r.goal) + ")").c_str() : "");
  }
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "files") return FilesMain(argc, argv);
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 300;
  if (megabytes <= 0 || megabytes > 600) {
    std::fprintf(stderr, "usage: engine_write [megabytes 1-600 [folder [cases [rounds]]]]\n");
    return 2;
  }
  // The folder of the drives, the source and the copy: /tmp by default; a memory file system
  // (/dev/shm) takes the disk's write speed out of the comparison.
  const std::string root = PrivateFolder(argc > 2 ? argv[2] : "/tmp");
  if (root.empty()) return 1;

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
  // The cases take turns, five rounds, the order turning from round to round: the virtual disk's
  // speed swings between runs, and a case run once after another meets what that one left
  // behind. Each case's median is compared (its best is printed beside it).
  const int kCases = 5;
  const int kRounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const char* names[kCases] = {"recorders=1", "recorders=2", "recorders=4", "cp", "cp x4"};
  const char* keys[kCases] = {"1", "2", "4", "cp", "cpx4"};
  bool wanted[kCases];
  for (int c = 0; c < kCases; ++c) {
    const std::string list = argc > 3 ? "," + std::string(argv[3]) + "," : std::string();
    wanted[c] = list.empty() || list.find("," + std::string(keys[c]) + ",") != std::string::npos;
  }
  std::vector<double> rates[kCases], cpuPerMb[kCases], switchesPerMb[kCases], seconds[kCases];
  auto usage = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return std::pair<double, double>(cpu, double(u.ru_nvcsw));
  };
  for (int round = 0; round < kRounds; ++round)
    for (int k = 0; k < kCases; ++k) {
      const int c = (k + round) % kCases;
      if (!wanted[c]) continue;
      const int n = c < 3 ? 1 << c : c == 3 ? 1 : 4;
      double rate;
      if (c >= 3) ::sync();
      const auto before = usage();
      if (c < 3)
        rate = record(n);
      else
        rate = CopyRate(source, root + "/copy", bytes, n);
      const auto after = usage();
      const double mb = double(bytes) * n / 1048576.0;
      rates[c].push_back(rate);
      cpuPerMb[c].push_back((after.first - before.first) * 1000.0 / mb);
      switchesPerMb[c].push_back((after.second - before.second) / mb);
      seconds[c].push_back(mb / rate);
    }
  double median[kCases] = {};
  for (int c = 0; c < kCases; ++c) {
    if (!wanted[c]) continue;
    median[c] = Median(rates[c]);
    std::printf("%s mb_per_s=%.1f (best %.1f) cpu_ms_per_mb=%.2f (least %.2f) switches_per_mb=%.1f best_s=%.3f\n",
                names[c], median[c], *std::max_element(rates[c].begin(), rates[c].end()), Median(cpuPerMb[c]),
                *std::min_element(cpuPerMb[c].begin(), cpuPerMb[c].end()), Median(switchesPerMb[c]),
                *std::min_element(seconds[c].begin(), seconds[c].end()));
  }
  double load[3] = {};
  ::getloadavg(load, 3);
  std::printf("medians of %d rounds; load average %.1f %.1f %.1f\n", kRounds, load[0], load[1], load[2]);
  const double oneRate = median[0], fourRate = median[2], cpRate = median[3], cpFourRate = median[4];
  // A recorder stores 2,448 bytes per 2,048-byte sector: where the disk is what bounds both, one
  // recorder makes at most 2,048 / 2,448 = 0.84 of a copy.
  if (oneRate > 0 && cpRate > 0)
    std::printf("ratio recorders=1/cp %.2f (goal >= 0.8), in bytes written %.2f\n", oneRate / cpRate,
                oneRate * 2448.0 / 2048.0 / cpRate);
  if (oneRate > 0 && fourRate > 0) std::printf("ratio recorders=4/recorders=1 %.2f (goal >= 3)\n", fourRate / oneRate);
  // What the folder's file system itself gives four writers at once: four recorders store 2,448
  // bytes per 2,048-byte sector, so where four copies do not reach three times one copy, four
  // recorders cannot either.
  if (cpRate > 0 && cpFourRate > 0)
    std::printf("ratio cp x4/cp (the file system's own) %.2f\n", cpFourRate / cpRate);
  if (cpFourRate > 0 && fourRate > 0)
    std::printf("ratio recorders=4/cp x4 %.2f, in bytes written %.2f\n", fourRate / cpFourRate,
                fourRate * 2448.0 / 2048.0 / cpFourRate);
  std::filesystem::remove_all(root);
  return status;
}
