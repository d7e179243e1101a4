// The services that discwright's units ask of the program: the windows a writing job opens (the
// production status of a changer, the recorder's property sheet), the marks it sets in the tree,
// the error log of a project's load, the progress of a large project's reading, the task
// scheduler's presence, help, and the dialogs of the project views.
//
// Every one of them is a hook that stays empty until the program fills it; an empty hook makes
// its command vanish or do nothing without a word. So the start installs them all in one place,
// and EmptyServiceHooks names those still empty (the start-up test fails on any).
#pragma once

#include <QString>
#include <QStringList>

class TVCDExplorer;

// Installs every service of the program. Window: the main window (null for a start that serves
// automation clients only: the hooks that need the window stay as the units' defaults).
// Called once by the start, after the main window was made.
void InstallProgramServices(TVCDExplorer* window);

// The names of the service hooks that are still empty ("JobServices.ShowSlots", ...).
QStringList EmptyServiceHooks();
