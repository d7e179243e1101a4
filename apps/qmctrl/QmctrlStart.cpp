/*
 * Decides whether this start becomes the control centre or passes its command line on, and wires
 * up the running program. A guard takes the named mutex; the start that gets it makes the driver
 * binding, the main form and the dialogs, then listens on a channel of the same name. Messages
 * from later starts and the start's own argument both reach the main form through zero-delay
 * timers, so they run inside the event loop.
 */
#include "apps/qmctrl/QmctrlStart.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "base/ui/BoxService.h"
#include "base/ui/DialogWindows.h"
#include "base/ui/EndOnSignal.h"
#include "packetwriting/ui/FormatDlg.h"
#include "packetwriting/ui/QmCommands.h"
#include "packetwriting/ui/Wizards.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/InstanceChannel.h"
#include "platform/win/NamedMutex.h"

namespace qmctrl {

TInstanceGuard::TInstanceGuard() : Mutex(std::make_unique<TNamedMutex>(qm::kControlCentreInstance)) {}
TInstanceGuard::~TInstanceGuard() = default;

int HandOverIfRunning(TInstanceGuard& guard, const QStringList& args) {
  try {
    guard.First = guard.Mutex->Acquire();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qmctrl: no single-instance check (%s).\n", e.what());
    // Without a working mutex this start goes on as the first; RunQmctrl listens on the channel
    // only if the mutex is held.
    guard.First = true;
  }
  if (guard.First) return -1;
  QStringList full = args;
  // args come without the program name, so it is put back in front before joining.
  full.prepend(QStringLiteral("qmctrl"));
  const auto sent = TInstanceChannel::Send(QString::fromLatin1(qm::kControlCentreInstance),
                                           qm::CommandLineMessage(qm::JoinCommandLine(full)), 5000);
  if (sent == TInstanceChannel::TSendResult::Accepted) return 0;
  std::fprintf(stderr, "qmctrl: another qmctrl runs but %s the command line.\n",
               sent == TInstanceChannel::TSendResult::Refused ? "refused" : "did not take");
  return 1;
}

// A guard passed in must already have been through HandOverIfRunning, because First is not looked
// at here.
int RunQmctrl(QApplication& app, const QStringList& args, const THooks& hooks, TInstanceGuard* guard) {
  app.setApplicationName(QStringLiteral("qmctrl"));
  SetApplicationTitle(qm::ProductName());
  app.setQuitOnLastWindowClosed(false);   // the wizards and questions come and go
  const QString name = QString::fromLatin1(qm::kControlCentreInstance);
  // Declared at function scope so that the mutex lives until the event loop has ended.
  TInstanceGuard own;
  if (!guard) {
    guard = &own;
    if (const int rc = HandOverIfRunning(own, args); rc >= 0) return rc;
  }
  TNamedMutex& mutex = *guard->Mutex;

  orv::dialogs::InstallDialogWindows();
  orv::dialogs::InstallUtilityBoxes();
  orv::vcl::InstallQtSynchronizer();

  // SIGTERM (a session's end, `kill`) and SIGINT end the control centre as /exit does, also while
  // a wizard or a question waits for an answer.
  orv::ui::TEndOnSignal endOnSignal;
  // Declared before the form and dialogs, so it is destroyed after them; they hold what it handed
  // out.
  std::unique_ptr<IDriverBinding> binding = hooks.MakeBinding ? hooks.MakeBinding() : MakeClientBinding();
  TMainForm main(binding->Drives(), binding->FindDrive());
  main.Quit = [&app] { QTimer::singleShot(0, &app, &QCoreApplication::quit); };
  qm::TFormatResDlg results;
  main.FormatResults = &results;
  qm::TFormatWizardForm formatWizard(binding->Drives());
  main.FormatWizard = &formatWizard;
  qm::TDefragWizardForm defragWizard(binding->Drives());
  main.DefragWizard = &defragWizard;
  // Attached only after the three form pointers are set, so that a driver event finds them filled
  // in.
  binding->Attach(main);
  main.BuildShortcuts();

  TInstanceChannel channel(name);
  if (mutex.Held()) {
    channel.SetHandler([&main](const QByteArray& message) {
      // Answered at once; the command itself runs from the event loop, so that the second start
      // is not kept waiting while a wizard or a question is open.
      const bool valid = qm::ParseInstanceMessage(message).Kind != qm::TInstanceMessage::TKind::Invalid;
      // The message is copied into the lambda because the reference need not outlive the handler;
      // with main as context, the timer is dropped if the form is gone.
      if (valid) QTimer::singleShot(0, &main, [&main, message] { main.HandOver(message); });
      return valid;
    });
    if (!channel.Listen()) std::fprintf(stderr, "qmctrl: later starts and file managers cannot reach this qmctrl.\n");
  }

  if (!args.isEmpty()) {
    const QString argument = args.front();
    QTimer::singleShot(0, &main, [&main, argument] { main.HandleCommand(argument); });
  }
  if (hooks.Started) hooks.Started(main);
  const int rc = app.exec();
  return rc;
}

}  // namespace qmctrl
