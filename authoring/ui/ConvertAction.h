// The main window's conversion of the open project's items marked for conversion: the
// conversion window (several files), shown without being modal while the main window waits for
// it with the event loop running. When another action (Write, Create project, the wizard's
// finish) converts, the window closes itself after its run.
#pragma once

#include <functional>

class QWidget;
class TDialogMainForm;
class TDirectShowConvertForm;

// False when the user cancelled the run. shown, when given, gets the window once it is showing
// (tests drive it from there).
bool RunProjectConversion(TDialogMainForm& main, bool forAction, QWidget* parent = nullptr,
                          const std::function<void(TDirectShowConvertForm&)>& shown = {});
