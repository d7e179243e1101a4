// The check of the desktop's automatic handling of inserted discs, which can disturb writing:
// its counterpart here is the GNOME media-handling setting "automount"
// (org.gnome.desktop.media-handling), read and written with the gsettings tool. A desktop
// without that setting (or without the tool) counts as "off". Unless the user has switched the
// warning off, the warning dialog offers to switch automatic mounting off; the change takes
// effect at once, so no restart is offered.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;

// Reading and writing the desktop setting; replaceable (tests).
struct TDesktopAutoMount {
  std::function<std::optional<bool>()> Get;   // nullopt: the desktop has no such setting
  std::function<bool(bool on)> Set;            // false when it could not be written
};
TDesktopAutoMount& DesktopAutoMount();
void ResetDesktopAutoMount();

class TAutoInsertDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TAutoInsertDlg(QWidget* parent = nullptr);
  QCheckBox* cbAutoInsert;    // "Turn on Automatic insert notification."
  QCheckBox* cbDontShow;      // "&Do not show this message again"
};

// Runs the check; the dialog is shown through `exec` when given (tests), else modally.
void CheckAutoInsertNotification(const std::function<int(TAutoInsertDlg&)>& exec = {});

// Binds the settings dialog's services to this check and to the virus-scan engine binding.
void InstallPeripheryServices();
