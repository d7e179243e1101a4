// The main window's conversion of the open project's items marked for conversion: the
// conversion window (several files), shown without being modal while the main window waits for
// it with the event loop running. When another action (Write, Create project, the wizard's
// finish) converts, the window closes itself after its run.
#pragma once

#include <functional>
#include <vector>

class QWidget;
class TDialogMainForm;
class TDirectShowConvertForm;
struct TVideoObject;

// False when the user cancelled the run. shown, when given, gets the window once it is showing
// (tests drive it from there).
// several: the window for several files (else for the one marked item).
bool RunProjectConversion(TDialogMainForm& main, bool forAction, QWidget* parent = nullptr,
                          const std::function<void(TDirectShowConvertForm&)>& shown = {}, bool several = true);

// Marks the chosen items for conversion, in order. An item already converted from a source that
// is no MPEG file is marked only when the user says so; Cancel there ends the marking (marks
// set so far stay) and answers false.
bool MarkForConversion(TDialogMainForm& main, const std::vector<TVideoObject*>& items);
