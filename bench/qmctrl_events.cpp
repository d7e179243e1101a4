// qmctrl_events [--folders N] [--files N]
// The control centre keeping up with the daemon's messages, as a user meets it: a CD-R holding N
// folders (default 10,000, in groups of 100) and N / 10 files is written by the driver in this
// process and served by a started orvqm; qmctrl's main form runs in this process (offscreen) on
// its real client and finalizes the disc as the file manager's "Finalize" asks it. Measured:
//  - the reading of the folders before the finalize: from the last folder read (the daemon's
//    end-of-reading message, as a listener that fetches at once receives it) to qmctrl's reading
//    window showing the totals; beside it the reading's own time (its start message to its end)
//    and the ratio of the two, and how long the reading window took to be made and shown (the
//    first window of the process loads its fonts); goal: the totals within 0.5 s;
//  - the eject press after the finalize (`vdrive eject`, which the daemon hands to qmctrl) to the
//    open tray, beside the same press on a drive that nobody holds (the drive's own eject);
//    goal: within 2.5 s (the daemon's volume timer looks at the button every other second).
// Also printed: how many messages qmctrl fetched for the folders posted (a listener that falls
// behind gets the progress merged). One run; the load average beside the figures. Needs root
// (FUSE). Works in /dev/shm when there is one, else in /tmp.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "apps/qmctrl/MainForm.h"
#include "apps/qmctrl/QmctrlStart.h"
#include "bench/BenchStats.h"
#include "bench/FuseScratch.h"
#include "bench/OrvqmDaemon.h"
#include "driver/control/ControlSocket.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/front/Front.h"
#include "driver/core/Storage.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/ui/QmCommands.h"
#include "packetwriting/ui/QmDialogs.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::driver::Volume;
namespace vdrive = orv::vdrive;

namespace {

constexpr char kUsage[] = "qmctrl_events [--folders N] [--files N]";

double Between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The tree on a blank CD-R of drive W, formatted as a write-once volume and written back.
bool Prepare(const std::shared_ptr<vdrive::Drive>& drive, unsigned folders, unsigned files) {
  Volume v(drive, 'W');
  if (orv::driver::FormatVolume(v, 2, 0x0201, "EVENTS") != 0) {
    std::printf("qmctrl_events: the format failed\n");
    return false;
  }
  const auto group = [](unsigned i) { return "/g" + std::to_string(i / 100); };
  const auto make = [&](const std::string& path, bool folder) {
    Volume::Handle* h = nullptr;
    const auto s = v.Create(path, folder ? Volume::Want::Folder : Volume::Want::File, orv::driver::FILE_CREATE,
                            folder ? orv::driver::FILE_ATTRIBUTE_DIRECTORY : 0, &h);
    if (s != 0) {
      std::printf("qmctrl_events: cannot create %s\n", path.c_str());
      return false;
    }
    v.Close(h);
    return true;
  };
  for (unsigned i = 0; i < folders; ++i)
    if (!make(i % 100 == 0 ? group(i) : group(i) + "/d" + std::to_string(i), true)) return false;
  const unsigned groups = (folders + 99) / 100;
  for (unsigned i = 0; groups && i < files; ++i)
    if (!make(group(i % groups * 100) + "/f" + std::to_string(i), false)) return false;
  Volume::Handle* root = nullptr;
  if (v.Open("/", Volume::Want::Folder, &root) != 0) return false;
  const auto s = v.Flush(root);
  v.Close(root);
  if (s != 0 || v.Dismount() != 0) {
    std::printf("qmctrl_events: the volume was not written back\n");
    return false;
  }
  return true;
}

// A listener that fetches at once: when the daemon's reading started and ended.
struct TReadingWatch {
  std::atomic<bool> stop{false};
  std::optional<Clock::time_point> started, ended;   // read after the thread ended
  std::thread thread;
  explicit TReadingWatch(const std::string& socket) {
    thread = std::thread([this, socket] {
      orv::driver::ControlClient c(socket);
      const uint32_t handle = c.Register(1u << orv::driver::ReadDirStart | 1u << orv::driver::ReadDirEnd);
      while (!stop) {
        c.WaitSignal(std::chrono::milliseconds(50));
        for (;;) {
          orv::driver::FetchMessageRecord f;
          f.head.listenerHandle = handle;
          if (c.Call(orv::driver::CTL_FETCH_MESSAGE, f) != 0 || f.head.requestError != orv::driver::REQ_DONE) break;
          if (f.message.type == orv::driver::ReadDirStart && !started) started = Clock::now();
          if (f.message.type == orv::driver::ReadDirEnd && !ended) ended = Clock::now();
        }
      }
    });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  ~TReadingWatch() { Stop(); }
};

// Presses the eject button of `letter` as a user types it and runs the program's events until
// the tray is open (at most 60 s); the seconds it took, or -1.
double PressUntilOpen(const std::string& letter) {
  auto drive = vdrive::DriveSet::Open()->FindDrive(letter);
  if (!drive) return -1;
  QProcess press;
  const auto t0 = Clock::now();
  press.start(QStringLiteral(ORV_BIN_DIR "/vdrive"), {QStringLiteral("eject"), QString::fromStdString(letter)});
  while (!drive->TrayOpen()) {
    if (Between(t0, Clock::now()) > 60) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(200);
  }
  const double took = Between(t0, Clock::now());
  press.waitForFinished(10000);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  orv::bench::CheckOptions(argc, argv, {"--folders", "--files"}, kUsage);
  unsigned folders = 10000, files = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const unsigned n = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (a == "--folders") folders = n;
    if (a == "--files") files = n;
  }
  if (folders == 0) orv::bench::RefuseOptions(argv[0], "--folders takes a number above 0", kUsage);
  if (files == 0) files = folders / 10;
  if (geteuid() != 0) {
    std::printf("qmctrl_events: needs root (the daemon mounts with FUSE); not measured\n");
    return 0;
  }
  // The drive's medium files in memory when /dev/shm is there: a disk's syncs under a shared
  // machine's load would swamp what is measured.
  const std::string work = orv::bench::WritableScratch("qmctrl_events", fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  if (work.empty()) return 1;
  const orv::bench::RemoveAtEnd removeWork{work};
  setenv("XDG_RUNTIME_DIR", (work + "/run").c_str(), 1);
  setenv("HOME", (work + "/home").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  fs::create_directories(work + "/home");
  fs::create_directories(work + "/run");
  fs::permissions(work + "/run", fs::perms::owner_all, fs::perm_options::replace);
  orv::driver::SetVolumeTimerAtMount(false);
  {
    auto set = vdrive::DriveSet::Open();
    for (const char* letter : {"W", "V"}) {
      auto d = set->FindDrive(letter);
      if (!d) d = set->AddDrive(letter, vdrive::DriveType::Recorder);
      d->InsertBlank(*vdrive::MediumKindFromName("cd-r"));
    }
    std::printf("qmctrl_events: writing %u folders and %u files on a CD-R...\n", folders, files);
    std::fflush(stdout);
    if (!Prepare(set->FindDrive("W"), folders, files)) return 1;
  }
  const std::string mnt = work + "/mnt";
  fs::create_directories(mnt);
  orv::bench::OrvqmDaemon daemon;
  if (!daemon.Start(ORV_BIN_DIR "/orvqm", "W=" + mnt)) {
    std::printf("qmctrl_events: the daemon did not mount the drive\n");
    return 1;
  }

  int appArgc = 1;
  char* appArgv[] = {argv[0], nullptr};
  QApplication app(appArgc, appArgv);
  std::optional<TReadingWatch> watch;
  watch.emplace(orv::driver::ControlSocketPath());
  std::optional<Clock::time_point> totalsShown;
  double finalize = -1, ejectThroughQmctrl = -1, ejectBare = -1, windowMade = 0;
  uint32_t fetched = 0;
  bool finalized = false;
  qmctrl::THooks hooks;
  hooks.Started = [&](qmctrl::TMainForm& form) {
    orv::dialogs::TDialogService::Instance().SetUnattended(true);   // the box that tells the end
    TFileSysDriver& driver = TFileSysDriver::Instance();
    const QString totalFolders = QLocale().toString(static_cast<qint64>(folders + 1));
    const QString totalFiles = QLocale().toString(static_cast<qint64>(files));
    auto shown = driver.OnReadDirProgress;
    driver.OnReadDirProgress = [&, shown, totalFolders, totalFiles](TQMDevice& d, const orv::driver::NotifyMessage& m) {
      if (shown) shown(d, m);
      const ::qm::TReadDirForm* w = form.ReadDir();
      if (!totalsShown && w && w->lblDirCount->text() == totalFolders && w->lblFileCount->text() == totalFiles)
        totalsShown = Clock::now();
    };
    auto opened = driver.OnReadDirStart;
    driver.OnReadDirStart = [&, opened](TQMDevice& d) {
      const auto t0 = Clock::now();
      if (opened) opened(d);
      windowMade = Between(t0, Clock::now());
    };
    auto ended = driver.OnFinalizeEnd;
    driver.OnFinalizeEnd = [&, ended](TQMDevice& d, uint32_t error) {
      finalized = error == 0;
      if (ended) ended(d, error);
    };
    QTimer::singleShot(0, &form, [&] {
      const uint32_t before = TFileSysDriver::Instance().MessageCount();
      const auto t0 = Clock::now();
      form.HandleUdfMessage(::qm::kUdfFinalizeNow, 'W' - 'A');
      finalize = Between(t0, Clock::now());
      fetched = TFileSysDriver::Instance().MessageCount() - before;
      ejectThroughQmctrl = PressUntilOpen("W");
      ejectBare = PressUntilOpen("V");
      form.Quit();
    });
  };
  const int rc = qmctrl::RunQmctrl(app, {}, hooks);
  watch->Stop();
  daemon.Stop();
  if (rc != 0 || !finalized) {
    std::printf("qmctrl_events: the finalize through qmctrl did not succeed (exit %d)\n", rc);
    return 1;
  }
  if (!watch->started || !watch->ended || !totalsShown) {
    std::printf("qmctrl_events: the reading window never showed the totals%s\n",
                watch->ended ? "" : " (no end of the reading came)");
    return 1;
  }
  const double reading = Between(*watch->started, *watch->ended);
  const double lag = Between(*watch->ended, *totalsShown);
  std::printf("qmctrl_events: a CD-R of %u folders and %u files finalized through qmctrl (load %.2f)\n", folders,
              files, orv::bench::LoadAverage());
  std::printf("  the daemon's reading of the folders            %8.3f s\n", reading);
  std::printf("  last folder read -> the window's totals        %8.3f s   %.3f x the reading   (goal <= 0.5 s)\n",
              lag, reading > 0 ? lag / reading : 0.0);
  std::printf("    of which the reading window's making and showing %5.3f s\n", windowMade);
  std::printf("  messages qmctrl fetched in the finalize        %8u     for %u folders read\n", fetched, folders + 1);
  std::printf("  the finalize as qmctrl ran it                  %8.3f s\n", finalize);
  std::printf("  eject press -> open tray, through qmctrl       %8.3f s   (goal <= 2.5 s: the daemon looks at the button every 2 s)\n", ejectThroughQmctrl);
  std::printf("  eject press -> open tray, a drive nobody holds %8.3f s   ratio %.1f\n", ejectBare,
              ejectBare > 0 ? ejectThroughQmctrl / ejectBare : 0.0);
  return ejectThroughQmctrl < 0 ? 1 : 0;
}
