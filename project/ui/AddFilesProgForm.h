// "Adding": the window shown while files and folders are added to a data track. It shows the
// folder being read and a running animation between a folder and the data track; "Cancel" sets a
// flag the adding loops read. While it is up the program's other windows are disabled.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "base/ui/TaskWindows.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TAddFilesProgForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAddFilesProgForm(QWidget* parent = nullptr);

  QLabel* lblText;
  QLabel* imgFolder;
  QLabel* imgTrack;
  QProgressBar* Animation;  // runs while the window is up
  QPushButton* btnCancel;
  bool Cancel = false;

  // Shows the window without making it modal, its Cancel flag cleared, the others disabled.
  void BeginProgress();
  // Enables the others again, hides the window and activates the window active before.
  void EndProgress();
  // The label; lets the window paint and take a click on "Cancel" (at most every 50 ms).
  void SetText(const QString& text);
  // Lets pending events through (bounded as SetText) and returns the Cancel flag.
  bool Cancelled();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ProcessEvents(bool force);
  orv::ui::TTaskWindowsLock FLock;
  QElapsedTimer FLastEvents;
};
