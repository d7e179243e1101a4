/*
 * Shows a long job's progress and turns the button, the close item and a dialog reject into one
 * cancel flag that Cancelled reports. The setters post their work to the main thread, where SetMax
 * stores the scale that SetPosition applies, so the maximum has to be set first. Close and reject
 * requests click btnCancel, whose slot sets the flag; showing the window clears it for the next
 * run.
 */
#include "base/ui/ISOProgressForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>

#include <cmath>

#include "base/ui/TaskWindows.h"
#include "base/ui/WriteProgressForm.h"
#include "platform/win/DialogService.h"
#include "ui_ISOProgressForm.h"

using orv::ui::PostToMainThread;

TISOProgressForm::TISOProgressForm(QWidget* parent) : QDialog(parent), ui(new Ui::TISOProgressForm) {
  ui->setupUi(this);
  InformationLabel = ui->InformationLabel;
  ProgressLabel = ui->ProgressLabel;
  PositionLabel = ui->PositionLabel;
  AbortLabel = ui->AbortLabel;
  Gauge951 = ui->Gauge951;
  btnCancel = ui->btnCancel;
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  InformationLabel->clear();
  ProgressLabel->clear();
  AbortLabel->clear();
  orv::ui::CenterOnScreen(this);
}

// Releases the lock here as well, for a form freed without HideProgress.
TISOProgressForm::~TISOProgressForm() {
  FLock.Release();
  delete ui;
}

void TISOProgressForm::PlaceBottomRight() {
  if (auto* screen = QGuiApplication::primaryScreen()) {
    // geometry() covers the whole screen, task bar included. A 400 x 200 frame on a 1920 x 1080
    // screen goes to (1516, 848).
    const QRect s = screen->geometry();
    move(s.width() - frameGeometry().width() - 4, s.height() - frameGeometry().height() - 32);
  }
}

void TISOProgressForm::ShowProgress() {
  FLock.Acquire(this);
  show();
}

void TISOProgressForm::HideProgress() {
  hide();
  FLock.Release();
}

void TISOProgressForm::SetCancelEnabled(bool value) {
  PostToMainThread(this, [this, value] {
    btnCancel->setEnabled(value);
    setWindowFlag(Qt::WindowCloseButtonHint, value);
  });
}

void TISOProgressForm::SetMax(std::int64_t max) {
  PostToMainThread(this, [this, max] {
    // With a scale of 0.5, a maximum of 1001 gives trunc(500.5) = 500 steps.
    FScale = orv::ui::ProgressScale(max);
    // An empty operation keeps a non-busy bar of one step at 0.
    const int barMax = max <= 0 ? 1 : static_cast<int>(std::trunc(double(max) * FScale));
    if (max <= 0) FScale = 0.0;
    Gauge951->setMaximum(barMax);
  });
}

void TISOProgressForm::SetPosition(std::int64_t value) {
  const bool onMain = orv::dialogs::IsMainThread();
  PostToMainThread(this, [this, value] {
    Gauge951->setValue(orv::ui::ScaledPosition(value, FScale, Gauge951->maximum()));
  });
  // Lets a Cancel click through while a loop occupies the main thread, so Cancelled() may have
  // changed on return.
  if (onMain) QApplication::processEvents();
}

void TISOProgressForm::StepBy(int delta) {
  const bool onMain = orv::dialogs::IsMainThread();
  PostToMainThread(this, [this, delta] {
    // delta counts bar steps and is not multiplied by FScale. With a maximum of 100, 98 + 5 stops
    // at 100.
    Gauge951->setValue(std::min(Gauge951->maximum(), std::max(0, Gauge951->value() + delta)));
  });
  if (onMain) QApplication::processEvents();
}

void TISOProgressForm::showEvent(QShowEvent* event) {
  FCancelled = false;
  QDialog::showEvent(event);
}

void TISOProgressForm::on_btnCancel_clicked() {
  FCancelled = true;
  AbortLabel->clear();
}

// Closing never closes the window: it presses Cancel (when Cancel is enabled).
void TISOProgressForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (btnCancel->isEnabled()) btnCancel->click();
}

// Escape in a dialog ends up here; QDialog::reject is not called because it would hide the window
// while the job still runs.
void TISOProgressForm::reject() {
  if (btnCancel->isEnabled()) btnCancel->click();
}
