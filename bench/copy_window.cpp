// copyloom's window against its command line, on the same disc, measured side by side:
//
//   copy_window [--data-mb N] [--rounds N]
//
// A disc with a Mode 1 data track of N MB (default 300) and 60 s of audio is loaded into virtual
// recorder E. Each round copies it to a blank disc in G once through the window (source E,
// destination G checked, no simulation, Start pressed, offscreen) and once with `clcmd copy E
// --to G`, alternating which goes first. Prints the medians and the ratio window / clcmd (goal
// <= 1.1), and the longest time the window's event loop stood still during its copies, the
// machine's own waits taken out (goal < 100 ms: the window answers while it copies). Everything
// lives in a fresh folder below $TMPDIR, removed at the end.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/ui/DialogWindows.h"
#include "bench/BenchStats.h"
#include "copier/CopyModel.h"
#include "copier/Settings.h"
#include "copier/ui/CDCopyForm.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"
#include "tests/support/EventLoopWatch.h"
#include "ui_CDCopyForm.h"

namespace vd = orv::vdrive;

namespace {

void Blank(vd::DriveSet& set) {
  auto g = set.FindDrive("G");
  g->RemoveMedium();
  g->InsertBlank(vd::MediumKind::CdR);
}

}  // namespace

int main(int argc, char** argv) {
  long dataMb = 300, rounds = 3;
  orv::bench::CheckOptions(argc, argv, {"--data-mb", "--rounds"},
                           "copy_window [--data-mb N] [--rounds N]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--data-mb") dataMb = std::atol(argv[i + 1]);
    else if (a == "--rounds") rounds = std::atol(argv[i + 1]);
  }
  QTemporaryDir dir;
  for (const char* var : {"ORV_REGISTRY_DIR", "ORV_VDRIVE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const QString d = dir.filePath(QString::fromLatin1(var));
    QDir().mkpath(d);
    QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv(var, qPrintable(d), 1);
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  orv::dialogs::InstallDialogWindows();
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  orv::dialogs::TDialogService::Instance().SetScripted(true);

  const std::string base = dir.path().toStdString();
  {
    std::ofstream data(base + "/data.bin", std::ios::binary);
    std::string block(2048 * 512, '\0');
    for (long mb = 0; mb < dataMb; ++mb) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(mb)) & 0xFF);
      data.write(block.data(), static_cast<std::streamsize>(block.size()));
      data.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::ofstream audio(base + "/audio.bin", std::ios::binary);
    std::string sec(2352, '\0');
    for (int s = 0; s < 75 * 60; ++s) {
      for (std::size_t i = 0; i < sec.size(); ++i) sec[i] = static_cast<char>((i * 5 + static_cast<std::size_t>(s)) & 0xFF);
      audio.write(sec.data(), static_cast<std::streamsize>(sec.size()));
    }
    std::ofstream(base + "/source.cue") << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                           "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                           "    INDEX 01 00:00:00\n";
  }
  auto set = vd::DriveSet::Open();
  if (!set->FindDrive("G")) set->AddDrive("G", vd::DriveType::Recorder);
  vd::LoadCueImage(*set->FindDrive("E"), base + "/source.cue", true, true);
  Blank(*set);
  std::printf("source disc: %ld MB of data and 60 s of audio\n", dataMb);

  LoadHardwareLibrary(0, 1);
  TCopySettings settings;
  settings.Load();
  orv::copier::TCopyModel model;
  TCDCopyForm form(model, settings, TCopyFormOptions{});
  form.show();
  auto* ui = form.ui();

  std::vector<double> standStill;
  std::string longestPause;
  auto windowCopy = [&]() -> double {
    Blank(*set);
    for (auto* o : model.SourceTop())
      if (auto* d = dynamic_cast<orv::copier::TViewDevice*>(o); d && d->Info.DriveLetter == 'E') form.SelectSourceObject(o);
    for (auto* o : model.DestTop())
      if (auto* d = dynamic_cast<orv::copier::TViewDevice*>(o); d && d->Info.DriveLetter == 'G') {
        model.ClearDestinationChecks();
        form.ToggleDestination(o);
      }
    ui->cbSimulate->setChecked(true);
    int status = -1;
    auto c = QObject::connect(&form, &TCDCopyForm::jobFinished, [&](int s) { status = s; });
    QElapsedTimer t;
    t.start();
    orv::test::TEventLoopWatch watch;
    QTest::mouseClick(ui->btnStart, Qt::LeftButton);
    watch.Rebase();  // the job's start on the main thread is the click's, not the loop's
    while (status < 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    watch.Stop();
    standStill.push_back(static_cast<double>(watch.LongestMs()));
    if (standStill.back() >= *std::max_element(standStill.begin(), standStill.end())) longestPause = watch.Describe();
    QObject::disconnect(c);
    if (status != 0) {
      std::fprintf(stderr, "the window's copy ended with %d\n", status);
      std::exit(1);
    }
    return seconds;
  };
  auto clcmdCopy = [&]() -> double {
    Blank(*set);
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral(ORV_BIN_DIR "/clcmd"), {"copy", "E", "--to", "G"});
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    if (rc != 0) {
      std::fprintf(stderr, "clcmd copy ended with %d\n", rc);
      std::exit(1);
    }
    return seconds;
  };
  // The command line needs the drives the window holds: the window's hardware binding lets them
  // go between its own copies (a job holds its recorders only while it runs).
  std::vector<double> window, command;
  for (long r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      window.push_back(windowCopy());
      command.push_back(clcmdCopy());
    } else {
      command.push_back(clcmdCopy());
      window.push_back(windowCopy());
    }
  }
  const double w = orv::bench::Median(window), c = orv::bench::Median(command);
  std::printf("copy E to G   window %7.2f s   clcmd copy %7.2f s   ratio %.2f (goal <= 1.1)\n", w, c, w / c);
  std::printf("window's event loop stood still at most %.0f ms (median of the rounds' longest; goal < 100)\n",
              orv::bench::Median(standStill));
  std::printf("  the longest: %s\n", longestPause.c_str());
  UnloadHardwareLibrary();
  return 0;
}
