// A window that runs over reelmark's main window while the main window is disabled (the start
// page, the conversion window): it is no child of the main window, whose disabling would reach
// it too, but stays above it as a transient window, and the main window is enabled again however
// the run ends.
#pragma once

class QWidget;
class TDialogMainForm;

namespace orv::authoring::ui {

// Keeps window above owner (when given) without making it a child of it.
void PlaceOverOwner(QWidget& window, QWidget* owner);

// Disables the main window while it lives; enables it again when it ends.
class TMainWindowDisabled {
 public:
  explicit TMainWindowDisabled(TDialogMainForm& main);
  ~TMainWindowDisabled();
  TMainWindowDisabled(const TMainWindowDisabled&) = delete;
  TMainWindowDisabled& operator=(const TMainWindowDisabled&) = delete;

 private:
  TDialogMainForm& FMain;
};

}  // namespace orv::authoring::ui
