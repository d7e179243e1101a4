#include "apps/copyloom/CopyloomStart.h"

#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <memory>

#include "base/ui/BoxService.h"
#include "base/settings/DWRSett.h"
#include "base/tools/StartFlags.h"
#include "base/ui/DialogWindows.h"
#include "base/ui/EndOnSignal.h"
#include "base/ui/MsgBoxes.h"
#include "base/vclutil/VCLUtil.h"
#include "device/dialogs/ConflictingDrivers.h"
#include "copier/CopyModel.h"
#include "copier/Settings.h"
#include "copier/ui/CDCopyForm.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "project/jobs/LogReports.h"

namespace {
const QString kTitle = QStringLiteral("Twinmark");
}

TCopyloomStart DecideCopyloomStart(const QStringList& args) {
  TCopyloomStart s;
  if (!args.isEmpty()) {
    const QString first = args.front();
    s.Automation = first.compare(QStringLiteral("/Automation"), Qt::CaseInsensitive) == 0 ||
                   first.compare(QStringLiteral("-Embedding"), Qt::CaseInsensitive) == 0;
    s.DiscImage = first.compare(QStringLiteral("/discimage"), Qt::CaseInsensitive) == 0;
  }
  for (const QString& a : args)
    if (a.compare(QStringLiteral("/jukesim"), Qt::CaseInsensitive) == 0) s.JukeSim = true;
  return s;
}

int RunCopyloom(QApplication& app, const QStringList& args, const TCopyloomHooks& hooks) {
  // 1. The application.
  app.setApplicationName(QStringLiteral("copyloom"));
  app.setWindowIcon(QIcon(QStringLiteral(":/copyloom/copyloom.png")));
  orv::dialogs::InstallDialogWindows();
  orv::dialogs::InstallUtilityBoxes();
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  const TCopyloomStart start = DecideCopyloomStart(args);

  // SIGTERM (a session's end, `kill`) and SIGINT end the copier as its own end does, also while
  // a dialog or a box waits for an answer: the window closes (placement and profile saved), and
  // the settings are saved below.
  orv::ui::TEndOnSignal endOnSignal;

  // 2. One instance: a later start brings the running copier to the front and ends.
  const QString name = QFileInfo(QString::fromStdString(orv::paths::ProgramFile())).completeBaseName().toUpper();
  if (!orv::TrySingleInstance(name.isEmpty() ? QStringLiteral("COPYLOOM") : name)) return 0;

  // 3, 4. The title; how it was started.
  SetApplicationTitle(kTitle);
  if (start.Automation) {
    ExtraBoxFlags = MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
    // Started for a client, the copier's boxes go in front of the user at the machine; without a
    // display nobody could answer them: they are answered unattended (and said on stderr).
    if (!DisplayPresent()) orv::dialogs::TDialogService::Instance().SetUnattended(true);
  }

  // 5. Other disc-writing programs' drivers (a read-only report).
  if (!start.Automation) CheckConflictingDrivers(false);

  // 6. The hardware library.
  try {
    LoadHardwareLibrary(static_cast<std::uint32_t>(GlobalSettings().ASPIType()), 1);
  } catch (const std::exception& e) {
    orv::dialogs::TDialogService::Instance().MessageBox(nullptr, QString::fromUtf8(e.what()), QString(), MB_ICONERROR);
    return 1;
  }

  int rc = 0;
  {
    // 7. The window (hidden for automation clients).
    TCopySettings settings;
    try {
      settings.Load();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "copyloom: settings not read (%s); the defaults are used.\n", e.what());
    }
    orv::copier::TCopyModel model;
    TCopyFormOptions options;
    options.AutomationStart = start.Automation;
    options.DiscImageStart = start.DiscImage;
    options.JukeSim = start.JukeSim;
    options.VersionReport = [](QStringList& lines) { GetVersionReport(lines); };
    TCDCopyForm form(model, settings, options);
    if (form.QuitRequested()) {
      rc = 0;
    } else if (start.Automation) {
      if (hooks.ServeAutomation) {
        rc = hooks.ServeAutomation(app, model, form, settings);
      } else {
        std::fprintf(stderr, "copyloom: this build serves no automation clients.\n");
        rc = 1;
      }
    } else {
      form.show();
      // 9. The message loop.
      rc = app.exec();
    }
    try {
      settings.Save();
      GlobalSettings().Save();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "copyloom: settings not saved: %s\n", e.what());
    }
  }
  UnloadHardwareLibrary();
  return rc;
}
