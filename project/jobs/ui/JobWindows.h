// The windows of the writing jobs: what the jobs' shell services open (the writing progress
// window, the writing summary, the shut-down countdown) and the log lines of a dialog's controls.
#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;

namespace orv::jobs {

// Makes a job without a client's display report in the writing progress window
// (TWizardStatusDisplay); InstallJobWindows and the project's windows (InstallProjectWindows)
// call it.
void InstallProgressDisplay();

// Makes the jobs show their summary in the verification log window ("Writing Summary"; a program
// without windows, the automation server, says on stderr that it has none to show it in) and
// count down before a shut-down; with the progress window (InstallProgressDisplay). The window
// program calls it once at start-up.
void InstallJobWindows();

}  // namespace orv::jobs

// " [ ] caption" of a check box, "X" in the third position when checked.
QString CheckBoxLine(const QCheckBox* box);
// " label item" of a combo box and its label.
QString ComboLine(const QComboBox* box, const QLabel* label);
