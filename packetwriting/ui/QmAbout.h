// The about box of the packet-writing programs: titled with the product name, with one row for
// each of its modules that is installed (the extension, the control centre when it starts with
// the session, the file-system daemon and the library it mounts through).
#pragma once

#include <QString>

class QWidget;
class TAboutDlg;

namespace qm {

// The control centre's autostart entry of the session (XDG autostart), the one the install
// writes; empty when none of the autostart folders holds it.
QString ControlCentreAutostartEntry();
// Fills an about box as the packet-writing programs show it.
void FillQuillmarkAbout(TAboutDlg& dlg);
// Shows it modally.
void ShowQuillmarkAbout(QWidget* parent);

}  // namespace qm
