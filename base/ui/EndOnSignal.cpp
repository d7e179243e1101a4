#include "base/ui/EndOnSignal.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <vector>

#include "base/tools/SignalCancel.h"
#include "platform/win/DialogService.h"

namespace orv::ui {

namespace {

bool gEnding = false;

// Closes the open menus and modal windows, the innermost first: a close as by the close box
// (a message box takes the answer of its Escape button), and for a dialog that refuses it, its
// Cancel. A window that refuses both (a job's window whose cancel is under way) stays, and so do
// the ones below it; the next round tries again.
void CloseModalWindows() {
  QWidget* refused = nullptr;
  for (int round = 0; round < 64; ++round) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      continue;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == refused) return;
    QPointer<QWidget> guard(modal);
    modal->close();
    if (guard && guard->isVisible())
      if (auto* dialog = qobject_cast<QDialog*>(guard.data())) dialog->reject();
    if (guard && guard->isVisible()) refused = guard;
  }
}

// Closes the program's shown windows as their close boxes would: each saves what it keeps on
// its close. Whether none is left shown (a window with a job running refuses until its job has
// ended).
bool CloseWindows() {
  std::vector<QPointer<QWidget>> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) shown.emplace_back(w);
  for (auto& w : shown)
    if (w && w->isVisible()) w->close();
  for (auto& w : shown)
    if (w && w->isVisible()) return false;
  return true;
}

// One round of the end: the modal windows, then the others; once all are closed, every running
// event loop is left. What refuses is tried again by the next round.
void EndRound() {
  CloseModalWindows();
  if (QApplication::activeModalWidget() != nullptr) return;
  if (CloseWindows()) QCoreApplication::exit(0);
}

}  // namespace

struct TEndOnSignal::TState {
  bool Ending = false;
  bool WasUnattended = false;
  // Lives on the main thread: what the signal's watcher asks is queued to it, and dropped when
  // it goes.
  QObject Context;
  QTimer Again;
  std::unique_ptr<orv::tools::TSignalCancel> Signals;

  void End() {
    if (!Ending) {
      Ending = true;
      gEnding = true;
      std::fprintf(stderr, "%s: ending on a signal; open dialogs and questions are cancelled.\n",
                   qPrintable(QCoreApplication::applicationName()));
      std::fflush(stderr);
      orv::dialogs::TDialogService::Instance().SetUnattended(true);
      // A window opened after this round (a question asked as a dialog closes), a loop started
      // later or a window that waits for its job is taken by the next round, until the main
      // loop has returned.
      Again.setInterval(200);
      QObject::connect(&Again, &QTimer::timeout, &Context, [] { EndRound(); });
      Again.start();
    }
    EndRound();
  }
};

TEndOnSignal::TEndOnSignal() : FState(std::make_unique<TState>()) {
  FState->WasUnattended = orv::dialogs::TDialogService::Instance().Unattended();
  TState* state = FState.get();
  FState->Signals = std::make_unique<orv::tools::TSignalCancel>([state] {
    QMetaObject::invokeMethod(&state->Context, [state] { state->End(); }, Qt::QueuedConnection);
  });
}

TEndOnSignal::~TEndOnSignal() {
  // The watcher first: no signal is queued to the state after this.
  FState->Signals.reset();
  FState->Again.stop();
  if (FState->Ending) {
    gEnding = false;
    orv::dialogs::TDialogService::Instance().SetUnattended(FState->WasUnattended);
  }
}

bool TEndOnSignal::Ending() const { return FState->Ending; }

bool EndingOnSignal() { return gEnding; }

}  // namespace orv::ui
