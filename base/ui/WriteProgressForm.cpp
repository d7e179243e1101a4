/*
 * Drives a two-bar progress window whose setters hand their work to the main thread and whose
 * Cancel button only raises a flag for the job to poll. A maximum fixes the scale that later
 * positions are converted with, so it has to be set before them. Each live window is also counted
 * in an atomic, from constructor to destructor.
 */
#include "base/ui/WriteProgressForm.h"

#include <QCloseEvent>
#include <QPushButton>

#include <cmath>

#include "base/ui/TaskWindows.h"
#include "ui_WriteProgressForm.h"

namespace {
std::atomic<int> gWriteProgressFormCount{0};
}

int WriteProgressFormCount() { return gWriteProgressFormCount.load(); }

namespace orv::ui {

double ProgressScale(std::int64_t max) { return max <= 65535 ? 1.0 : 65535.0 / double(max); }

// With a maximum of 200,000 the scale is 0.327675, so a value of 50,000 gives 16,383.75 and lands
// on step 16,383. The limits are applied while the number is still a double, so the cast cannot
// overflow.
std::int32_t ScaledPosition(std::int64_t value, double scale, std::int32_t barMax) {
  double scaled = std::trunc(double(value) * scale);
  if (scaled < 0) scaled = 0;
  if (scaled > barMax) scaled = barMax;
  return static_cast<std::int32_t>(scaled);
}

}  // namespace orv::ui

using orv::ui::PostToMainThread;

TWriteProgressForm::TWriteProgressForm(QWidget* owner) : TWriteProgressForm(owner, false) {}

TWriteProgressForm::TWriteProgressForm(QWidget* owner, bool parented)
    : QDialog(owner), ui(new Ui::TWriteProgressForm), FParented(parented) {
  ui->setupUi(this);
  pbTrack = ui->pbTrack;
  pbTotal = ui->pbTotal;
  Label4 = ui->Label4;
  lblTrackProgress = ui->lblTrackProgress;
  lblTotalProgress = ui->lblTotalProgress;
  lblProgress = ui->lblProgress;
  lblStatus = ui->lblStatus;
  lblStatus2 = ui->lblStatus2;
  lblTimeRemaining = ui->lblTimeRemaining;
  btnCancel = ui->btnCancel;
  // Dialog border without maximize or size; a window of its own (not parented) can be minimized
  // and has a task-bar entry.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (parented)
    flags |= Qt::WindowStaysOnTopHint;
  else
    flags = (flags & ~Qt::Dialog) | Qt::Window | Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  setSizeGripEnabled(false);
  lblStatus->clear();
  lblProgress->clear();
  FTotalVisible = true;
  ++gWriteProgressFormCount;
}

TWriteProgressForm* TWriteProgressForm::CreateParented(QWidget* parentWindow) {
  return new TWriteProgressForm(parentWindow, true);
}

TWriteProgressForm::~TWriteProgressForm() {
  // Takes one off the count but never goes below 0. A failed exchange reloads count, so the loop
  // tests the fresh value before it tries again.
  int count = gWriteProgressFormCount.load();
  while (count > 0 && !gWriteProgressFormCount.compare_exchange_weak(count, count - 1)) {
  }
  delete ui;
}

void TWriteProgressForm::SetTotalMax(std::int32_t max) {
  PostToMainThread(this, [this, max] {
    // Hiding returns early and leaves the scale and the bar's maximum as they were.
    if (max <= 0) {
      SetTotalVisible(false);
      return;
    }
    FTotalScale = orv::ui::ProgressScale(max);
    SetTotalVisible(true);
    pbTotal->setMaximum(static_cast<int>(std::trunc(double(max) * FTotalScale)));
  });
}

void TWriteProgressForm::SetTotalPosition(std::int32_t value) {
  PostToMainThread(this, [this, value] {
    FLastTotalPosition = orv::ui::ScaledPosition(value, FTotalScale, pbTotal->maximum());
    pbTotal->setValue(FLastTotalPosition);
  });
}

void TWriteProgressForm::SetTrackMax(std::int32_t max) {
  PostToMainThread(this, [this, max] {
    if (max <= 0) {
      // An empty bar: a Qt bar with maximum 0 would run a busy animation instead, and every
      // position of an empty operation is 0.
      FTrackScale = 0.0;
      pbTrack->setMaximum(1);
      pbTrack->setValue(0);
      return;
    }
    FTrackScale = orv::ui::ProgressScale(max);
    pbTrack->setMaximum(static_cast<int>(std::trunc(double(max) * FTrackScale)));
  });
}

void TWriteProgressForm::SetTrackPosition(std::int32_t value) {
  PostToMainThread(this, [this, value] {
    const std::int32_t position = orv::ui::ScaledPosition(value, FTrackScale, pbTrack->maximum());
    // Compares bar steps, not units: with a maximum of 6,553,500 the values 150 and 199 both fall
    // on step 1, so the second causes no repaint.
    if (position == FLastTrackPosition) return;
    FLastTrackPosition = position;
    pbTrack->setValue(position);
  });
}

void TWriteProgressForm::SetTotalVisible(bool value) {
  PostToMainThread(this, [this, value] {
    pbTotal->setVisible(value);
    Label4->setVisible(value);
    lblTotalProgress->setVisible(value);
    FTotalVisible = value;
    // Paints at once instead of waiting for the event loop, so the change shows even if the main
    // thread stays busy.
    repaint();
  });
}

void TWriteProgressForm::showEvent(QShowEvent* event) {
  // A cancel from an earlier showing does not carry over. Scaled positions are never negative, so
  // -1 matches none and the next track position is sure to reach the bar.
  FCancelled = false;
  FLastTotalPosition = -1;
  FLastTrackPosition = -1;
  QDialog::showEvent(event);
}

// The user cannot close the window: the status display hides and frees it.
void TWriteProgressForm::closeEvent(QCloseEvent* event) { event->ignore(); }
// QDialog calls this for Escape and would hide the window; the empty body keeps it open.
void TWriteProgressForm::reject() {}

// Found by its name when setupUi connects the slots, so renaming it or the button breaks the link.
// The window stays open until the job reacts to the flag.
void TWriteProgressForm::on_btnCancel_clicked() { FCancelled = true; }
