/*
 * Keeps a busy window responsive while a long adding loop runs on the same thread. BeginProgress
 * locks the other windows and shows this one, the loop then calls SetText and Cancelled, which let
 * events through, and EndProgress undoes the lock. The button and the window's close box only set
 * a flag; the loop has to ask for it and stop by itself.
 */
#include "project/ui/AddFilesProgForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAddFilesProgForm::TAddFilesProgForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Adding"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* lay = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(imgFolder = new QLabel);
  row->addWidget(Animation = new QProgressBar, 1);
  row->addWidget(imgTrack = new QLabel);
  imgFolder->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(32, 32));
  imgTrack->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
  Animation->setRange(0, 0);  // a busy bar: the adding has no known end
  Animation->setTextVisible(false);
  lay->addLayout(row);
  lay->addWidget(lblText = new QLabel);
  lblText->setMinimumWidth(360);
  lblText->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel = new QPushButton(QStringLiteral("Cancel")));
  lay->addLayout(buttons);
  connect(btnCancel, &QPushButton::clicked, this, [this] { Cancel = true; });
}

// Clears a cancel left from an earlier run. The forced event pass paints the window at once, even
// within 50 ms of the last pass.
void TAddFilesProgForm::BeginProgress() {
  Cancel = false;
  FLock.Acquire(this);
  show();
  raise();
  activateWindow();
  ProcessEvents(true);
}

// Must follow each BeginProgress, or the lock on the other windows stays held.
void TAddFilesProgForm::EndProgress() {
  hide();
  FLock.Release();
}

void TAddFilesProgForm::SetText(const QString& text) {
  lblText->setText(text);
  ProcessEvents(false);
}

// Events go first, so that a waiting click on the button already counts in the value returned.
bool TAddFilesProgForm::Cancelled() {
  ProcessEvents(false);
  return Cancel;
}

void TAddFilesProgForm::closeEvent(QCloseEvent* event) {
  // Closing the window is its Cancel; it goes when the adding ends.
  Cancel = true;
  // Ignoring the event keeps the window up until EndProgress hides it.
  event->ignore();
}

void TAddFilesProgForm::ProcessEvents(bool force) {
  if (!force && FLastEvents.isValid() && FLastEvents.elapsed() < 50) return;
  // Restarted before the events run, so a nested call from a handler returns at once unless 50 ms
  // have passed.
  FLastEvents.start();
  // The other windows are disabled: only this window's paint and its Cancel get through.
  QApplication::processEvents(QEventLoop::AllEvents, 20);
}
