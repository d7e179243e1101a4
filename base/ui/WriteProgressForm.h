// The writing progress window: a track bar and a total bar, progress and status texts, the time
// remaining and Cancel. The writing job's status display creates, fills, hides and frees it.
//
// Progress bars run in at most 65,535 steps: a maximum above that is scaled by 65,535 / maximum
// (a maximum of 131,070 moves the bar by halves), positions by the same factor, truncated.
//
// Thread use: the status display drives the window from the main thread. A setter called from a
// worker thread is posted to the main thread (never touching a widget from the worker); Cancelled()
// may be read from any thread.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class TWriteProgressForm;
}

// Number of writing progress windows that exist; the main window refuses to close while it is
// above 0.
int WriteProgressFormCount();

class TWriteProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TWriteProgressForm(QWidget* owner = nullptr);
  // A window for a client's window: that window is its parent and it stays on top.
  static TWriteProgressForm* CreateParented(QWidget* parentWindow);
  ~TWriteProgressForm() override;

  // -1 or 0 (or any negative value) hides the total bar and its labels.
  void SetTotalMax(std::int32_t max);
  void SetTotalPosition(std::int32_t value);
  void SetTrackMax(std::int32_t max);
  // Does not touch the bar when the scaled position equals the last one.
  void SetTrackPosition(std::int32_t value);
  void SetTotalVisible(bool value);

  bool Cancelled() const { return FCancelled.load(); }
  bool Parented() const { return FParented; }
  bool TotalVisible() const { return FTotalVisible; }
  double TotalScale() const { return FTotalScale; }
  double TrackScale() const { return FTrackScale; }

  // The controls the status display writes (named as on the form).
  QProgressBar* pbTrack = nullptr;
  QProgressBar* pbTotal = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblTrackProgress = nullptr;
  QLabel* lblTotalProgress = nullptr;
  QLabel* lblProgress = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblStatus2 = nullptr;
  QLabel* lblTimeRemaining = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private slots:
  void on_btnCancel_clicked();

 private:
  TWriteProgressForm(QWidget* owner, bool parented);
  Ui::TWriteProgressForm* ui;
  bool FParented = false;
  bool FTotalVisible = true;
  double FTotalScale = 1.0;
  double FTrackScale = 1.0;
  std::atomic<bool> FCancelled{false};
  std::int32_t FLastTotalPosition = -1;
  std::int32_t FLastTrackPosition = -1;
};

namespace orv::ui {
// The factor from units to bar steps for a maximum: 1.0 up to 65,535, else 65,535 / maximum.
double ProgressScale(std::int64_t max);
// trunc(value x scale), kept within [0, barMax].
std::int32_t ScaledPosition(std::int64_t value, double scale, std::int32_t barMax);
}  // namespace orv::ui
