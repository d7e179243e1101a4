// The main window's Check project action: the project's findings in the verification log window
// ("Error while checking project"), or a plain box when nothing was found and the last Write
// succeeded. A photo album has no check.
#pragma once

class QWidget;
class TDialogMainForm;

// Shows the findings modally (the window's owner: `owner`).
void RunCheckProject(TDialogMainForm& main, QWidget* owner);
