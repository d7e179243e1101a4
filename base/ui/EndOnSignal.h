// SIGTERM (a session's end, `kill`) and SIGINT end a program with windows as its own end does,
// also while it waits in a modal dialog or a message box.
//
// While a TEndOnSignal lives, either signal (base/tools/SignalCancel.h takes it off the signal
// handler) makes the main thread:
//   - answer every later question unattended (the dialog service's unattended mode: each box is
//     answered as if closed without a button and written to stderr with its answer);
//   - close the open menus and modal windows as a user's Escape or close box would (a box gets
//     the answer of its Cancel, No or OK button), then the program's shown windows, whose close
//     saves what they hold (their questions answered unattended);
//   - once no window is left open, leave every running event loop, the main one included
//     (QCoreApplication::exit(0)), so that the program returns from its exec() and saves on its
//     normal road.
// What refuses to close (a window whose job is running keeps itself open until the job has
// ended) and what opens later (a question asked as a dialog closes, a loop started afterwards)
// is taken by the next round, every fifth of a second, until the main loop has returned. Main
// thread only; one at a time per process (it holds the process's TSignalCancel).
#pragma once

#include <memory>

namespace orv::ui {

class TEndOnSignal {
 public:
  TEndOnSignal();
  ~TEndOnSignal();
  TEndOnSignal(const TEndOnSignal&) = delete;
  TEndOnSignal& operator=(const TEndOnSignal&) = delete;

  // Whether a signal came.
  bool Ending() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Whether the program is ending on a signal (a TEndOnSignal got one): a window's close asks
// nobody then. Main thread.
bool EndingOnSignal();

}  // namespace orv::ui
