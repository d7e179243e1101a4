// Write and Create project of reelmark's main window for video projects: every item that is not
// disc-ready is converted first (the window's Convert action), then the project goes to
// discwright over the session bus. Write opens discwright's own write dialog; since the server
// the bus starts has no windows, discwright is started as a window program when it is not
// running. Create project leaves the disc project in discwright's list.
//
// Nothing is handed over while an item is not ready for the disc or its file is missing: they are
// listed. Write looks at the job's result: only a written disc (result 0) deletes discwright's
// project file and marks the write completed; any other result keeps both and is shown.
#pragma once

#include "authoring/ui/ProjectWindow.h"

#include <QString>
#include <QStringList>

#include <functional>

// The main window held while a hand-over waits for discwright's write: counted in
// DiscWritesWaiting (which keeps it from closing) and, unless the caller disables it itself,
// disabled, until the wait ends.
class TDiscWriteWait {
 public:
  explicit TDiscWriteWait(TDialogMainForm& window, bool disable = true) : W(window), FDisable(disable) {
    ++W.DiscWritesWaiting;
    if (FDisable) W.SetWindowEnabled(false);
  }
  ~TDiscWriteWait() {
    --W.DiscWritesWaiting;
    if (FDisable) W.SetWindowEnabled(true);
  }
  TDiscWriteWait(const TDiscWriteWait&) = delete;
  TDiscWriteWait& operator=(const TDiscWriteWait&) = delete;

 private:
  TDialogMainForm& W;
  bool FDisable;
};

class TVideoDiscActions {
 public:
  explicit TVideoDiscActions(TDialogMainForm& window) : W(window) {}

  // The job's result of a Write (0 written), or -1 when nothing was handed over.
  int Write();
  bool CreateProject();

  // The items that cannot go onto the disc, one line each (name and reason).
  static QStringList ItemsNotReady(const TVideoCD& project);

  // discwright: its path (empty: beside this program, else on the search path) and how long its
  // bus name may take to appear.
  QString DiscwrightPath;
  int StartTimeoutMs = 60000;
  // Starts discwright for automation (`discwright /Automation`: no main window, no welcome; a
  // job shows its own windows only, and the program ends after its clients) when the bus name
  // has no owner; false (with the message shown) when it did not come up in time. A discwright
  // the user runs already serves the job itself.
  bool EnsureDiscwright();
  // The process started by EnsureDiscwright (0: none was started).
  qint64 StartedPid = 0;
  // The last action ended because the user cancelled the conversion.
  bool ConversionCancelled = false;

 private:
  // The conversion and the readiness check; false when the action ends there.
  bool Prepare();
  TDialogMainForm& W;
};
