// The project's windows in the window program: the "Write" action runs the writing job with the
// write settings dialog, the data track's layout asks its questions in the program's dialogs, and
// the project's properties open the property dialog, "&New Track" the new-track wizard.
#pragma once

// Sets the write action's dialog (JobServices().CreateWriteDialog), the project views' "Write",
// "&New Track" and project properties services and the data track creator of the writing jobs.
void InstallProjectWindows();
// Takes the services back (the window that installed them goes).
void RemoveProjectWindows();
