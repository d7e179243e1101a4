// The progress window used while image files, data tracks and wave files are created or saved
// ("Create image"). The caller creates it, shows it with ShowProgress (the program's other windows
// are disabled meanwhile), hides it with HideProgress and frees it. Closing the window presses
// Cancel. Bars run in at most 65,535 steps (larger maxima are scaled).
//
// SetPosition and StepBy process pending events when called on the main thread; from a worker
// they are posted to the main thread.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>

#include "base/ui/TaskWindows.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class TISOProgressForm;
}

class TISOProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TISOProgressForm(QWidget* parent = nullptr);
  ~TISOProgressForm() override;

  void PlaceBottomRight();
  void ShowProgress();
  void HideProgress();
  void SetCancelEnabled(bool value);
  void SetMax(std::int64_t max);
  void SetPosition(std::int64_t value);
  void StepBy(int delta);
  bool Cancelled() const { return FCancelled.load(); }
  double Scale() const { return FScale; }

  QLabel* InformationLabel = nullptr;
  QLabel* ProgressLabel = nullptr;
  QLabel* PositionLabel = nullptr;
  QLabel* AbortLabel = nullptr;
  QProgressBar* Gauge951 = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private slots:
  void on_btnCancel_clicked();

 private:
  Ui::TISOProgressForm* ui;
  std::atomic<bool> FCancelled{false};
  double FScale = 1.0;
  orv::ui::TTaskWindowsLock FLock;
};
