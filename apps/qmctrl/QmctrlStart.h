// qmctrl's start-up: one instance per user (the named mutex "QMCTRL"); a second start hands its
// command line to the first over the instance channel and ends, saying so when the first did
// not take it. The first builds its (never shown) main form, the format results dialog and the
// two wizards, takes its own first argument as a command and runs without a window until a
// question or wizard shows.
#pragma once

#include <QApplication>
#include <QStringList>

#include <functional>
#include <memory>

#include "apps/qmctrl/MainForm.h"

class TNamedMutex;

namespace qmctrl {

// The program's connection to the driver: what the main form and the windows are given.
class IDriverBinding {
 public:
  virtual ~IDriverBinding() = default;
  virtual qm::TDriveSource Drives() = 0;
  virtual std::function<qm::IQmDrive*(int)> FindDrive() = 0;
  // Called once the main form exists: route the driver's events to it.
  virtual void Attach(TMainForm& form) = 0;
};

struct THooks {
  // Makes the driver binding (default: the orvqm client of this user).
  std::function<std::unique_ptr<IDriverBinding>()> MakeBinding;
  // Called when the program runs (tests).
  std::function<void(TMainForm&)> Started;
};

std::unique_ptr<IDriverBinding> MakeClientBinding();

// The single-instance guard of this start.
struct TInstanceGuard {
  TInstanceGuard();
  ~TInstanceGuard();
  std::unique_ptr<TNamedMutex> Mutex;
  bool First = true;   // this start runs the control centre
};
// When another qmctrl runs, hands it this start's command line and answers the exit code (0
// when it took it; 1, said on stderr, when not). -1 when this start is the first. Needs no
// window system, so a start without a display still reaches the running qmctrl.
int HandOverIfRunning(TInstanceGuard& guard, const QStringList& args);

// Runs qmctrl with its arguments (without the program name); the exit code. Without a guard it
// makes its own (and hands over when another qmctrl runs).
int RunQmctrl(QApplication& app, const QStringList& args, const THooks& hooks, TInstanceGuard* guard = nullptr);

}  // namespace qmctrl
