// The start of copyloom: how it was started, the single instance, the conflicting-driver
// report, the hardware binding, the main window, and the end.
#pragma once

#include <QApplication>
#include <QStringList>

#include <functional>

class TCDCopyForm;
class TCopySettings;
namespace orv::copier {
class TCopyModel;
}

struct TCopyloomStart {
  bool Automation = false;  // "/Automation" (or the automation system's "-Embedding")
  bool DiscImage = false;   // "/discimage": the hard disk image as the source, asked for at once
  bool JukeSim = false;     // "/jukesim": every write pass only simulates
};
// The switches, compared without regard to case; the first argument decides "/discimage", any
// argument "/jukesim". Args: without the program's name.
TCopyloomStart DecideCopyloomStart(const QStringList& args);

// What the program does for a start for automation clients: serve them (with the model and
// the hidden window the server runs its copies through) and return the exit code once the last
// client has gone. Unset: such a start says that it has no server and ends with 1.
using TAutomationServe = std::function<int(QApplication& app, orv::copier::TCopyModel& model, TCDCopyForm& form,
                                           TCopySettings& settings)>;
struct TCopyloomHooks {
  TAutomationServe ServeAutomation;
};

// The program: start-up in its order, the message loop, the settings saved at the end. Returns
// the exit code (0 when a later start handed over to the running instance).
int RunCopyloom(QApplication& app, const QStringList& args, const TCopyloomHooks& hooks);
