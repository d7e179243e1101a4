#include "project/jobs/ui/JobWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

#include <cstdio>

#include "base/ui/VerifyLogForm.h"
#include "platform/win/DialogService.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/LogReports.h"
#include "project/jobs/ui/AutoShutDown.h"
#include "project/jobs/ui/WizardStatusDisplay.h"

namespace orv::jobs {

void InstallProgressDisplay() {
  SetProgressDisplayFactory([](bool clientOwned, QWidget* clientWindow) -> std::unique_ptr<TStatusDisplay> {
    return std::make_unique<TWizardStatusDisplay>(clientOwned, clientWindow);
  });
}

void InstallJobWindows() {
  InstallProgressDisplay();
  SetJobWindowServices([](TJobServices& s) {
    s.ShowSummary = [](const QStringList& lines) {
      // Without a window (the automation server) nobody could close the log window; the log is
      // the client's through its status display or the log file it named.
      if (orv::dialogs::TDialogService::Instance().Unattended()) {
        std::fprintf(stderr, "%s: no window to show the writing log in (%lld lines).\n",
                     qPrintable(QCoreApplication::applicationName()), static_cast<long long>(lines.size()));
        return;
      }
      ShowVerifyLog(lines);
    };
    s.ShowShutDownCountdown = [] { return RunShutDownCountdown(); };
  });
}

}  // namespace orv::jobs

QString CheckBoxLine(const QCheckBox* box) { return CheckBoxLine(box->text(), box->isChecked()); }

QString ComboLine(const QComboBox* box, const QLabel* label) { return ComboLine(label->text(), box->currentText()); }
