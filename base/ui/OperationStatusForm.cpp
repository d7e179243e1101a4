#include "base/ui/OperationStatusForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLayout>
#include <QPointer>

#include <cmath>

#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"
#include "ui_OperationStatusForm.h"

using orv::ui::PostToMainThread;

TOperationStatusForm::TOperationStatusForm(TOperation operation, QWidget* parent)
    : QDialog(parent), ui(new Ui::TOperationStatusForm), FOperation(std::move(operation)) {
  tmFakeProgress = new QTimer(this);
  tmFakeProgress->setObjectName(QStringLiteral("tmFakeProgress"));
  tmFakeProgress->setInterval(100);
  ui->setupUi(this);  // binds on_<control>_<signal>, the timer included
  imgIcon = ui->imgIcon;
  StatusLabel = ui->StatusLabel;
  lblProgress = ui->lblProgress;
  pbProgress = ui->pbProgress;
  lblPercent = ui->lblPercent;
  btnCancel = ui->btnCancel;
  pbProgress->setRange(0, 100);
  setAttribute(Qt::WA_DeleteOnClose, false);
  FOptions = 0xFF;  // forces the first SetOptions to apply
  SetOptions(3);
}

TOperationStatusForm::~TOperationStatusForm() { delete ui; }

void TOperationStatusForm::SetOptions(std::uint8_t options) {
  PostToMainThread(this, [this, options] {
    if (options == FOptions) return;
    FOptions = options;
    ApplyOptions();
  });
}

void TOperationStatusForm::ApplyOptions() {
  const bool cancel = FOptions & opCancel;
  btnCancel->setVisible(cancel);
  // Dialog border: no maximize, no size; the close item follows the Cancel bit. A window with a
  // task-bar entry (FNoTaskbar bit 0 clear) can be minimized.
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  flags |= (FNoTaskbar & 1) ? Qt::Dialog : (Qt::Window | Qt::WindowMinimizeButtonHint);
  if (cancel) flags |= Qt::WindowCloseButtonHint;
  const bool wasVisible = isVisible();
  if (windowFlags() != flags) {
    setWindowFlags(flags);
    if (wasVisible) show();
  }
  pbProgress->setVisible(FOptions & opProgress);
  lblPercent->setVisible(FOptions & opPercent);
}

void TOperationStatusForm::SetMax(std::int32_t value) {
  PostToMainThread(this, [this, value] {
    FMax = value;
    ApplyPosition(FPosition);
  });
}

void TOperationStatusForm::SetPosition(std::int32_t value) {
  PostToMainThread(this, [this, value] { ApplyPosition(value); });
}

void TOperationStatusForm::ApplyPosition(std::int32_t value) {
  FPosition = value;
  int bar = 0;
  // A maximum of 0 (or below) has no percentage: the bar shows 0 % rather than dividing by 0.
  if (value != 0 && FMax > 0) {
    bar = static_cast<int>(std::nearbyint(double(value) / double(FMax) * 100.0));  // halves to even
    if (bar < 0) bar = 0;
    if (bar > 100) bar = 100;
  }
  pbProgress->setValue(bar);
  const QString percent = QStringLiteral("%1%").arg(bar);
  lblPercent->setText(percent);
  const Qt::WindowStates state = windowState();
  const bool minimized = state & Qt::WindowMinimized;
  if (state != FLastWindowState) {
    if (minimized && !(FLastWindowState & Qt::WindowMinimized))
      FSavedCaption = windowTitle();
    else if (!minimized && (FLastWindowState & Qt::WindowMinimized))
      setWindowTitle(FSavedCaption);
    FLastWindowState = state;
  }
  if (minimized) setWindowTitle(QStringLiteral("%1 %2").arg(percent, FSavedCaption));
}

void TOperationStatusForm::StartFakeProgress(int intervalMs) {
  PostToMainThread(this, [this, intervalMs] {
    tmFakeProgress->setInterval(intervalMs);
    tmFakeProgress->start();
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
  });
}

void TOperationStatusForm::StopFakeProgress() {
  PostToMainThread(this, [this] {
    tmFakeProgress->stop();
    pbProgress->setValue(0);
  });
}

void TOperationStatusForm::ResumeFakeProgress() {
  PostToMainThread(this, [this] { tmFakeProgress->start(); });
}

void TOperationStatusForm::on_tmFakeProgress_timeout() {
  int next = pbProgress->value() + 5;
  if (next > pbProgress->maximum()) next = pbProgress->minimum();  // wraps as the bar does
  pbProgress->setValue(next);
}

void TOperationStatusForm::SetStatusText(const QString& text) {
  PostToMainThread(this, [this, text] {
    StatusLabel->setText(text);
    // A longer text makes the window taller rather than being cut.
    if (layout() != nullptr) {
      const int needed = layout()->totalHeightForWidth(width());
      if (needed > height()) resize(width(), needed);
    }
  });
}

void TOperationStatusForm::SetIcon(int kind, const QString& name) {
  if (kind != 2) return;
  PostToMainThread(this, [this, name] {
    imgIcon->setPixmap(orv::ui::LoadProgramIcon(name).pixmap(32, 32));
  });
}

void TOperationThread::run() {
  TOperationStatusForm* form = FForm;
  QPointer<TOperationStatusForm> guarded(form);
  // The form cannot go away while the thread runs (it closes only in the end handler), but a
  // before/after handler runs on the main thread and is given the form as sender.
  if (form->OnBeforeOperation) {
    orv::dialogs::RunOnMainThread([guarded] {
      if (guarded && guarded->OnBeforeOperation) guarded->OnBeforeOperation(guarded);
    });
  }
  try {
    if (form->FOperation) form->FOperation(form);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    orv::dialogs::RunOnMainThread([guarded, error] {
      if (!guarded) return;
      guarded->raise();
      ShowExceptionFor(error, guarded->windowTitle(), guarded);
    });
  }
  if (form->OnAfterOperation) {
    orv::dialogs::RunOnMainThread([guarded] {
      if (guarded && guarded->OnAfterOperation) guarded->OnAfterOperation(guarded);
    });
  }
}

void TOperationStatusForm::Execute(bool wait) {
  FThread = new TOperationThread(this);
  connect(FThread, &QThread::finished, this, &TOperationStatusForm::ThreadEnded);
  connect(FThread, &QThread::finished, FThread, &QObject::deleteLater);
  if (FShowWindow)
    show();
  else
    hide();
  raise();
  QPointer<TOperationStatusForm> self(this);
  QEventLoop loop;
  if (wait) connect(this, &TOperationStatusForm::OperationDone, &loop, &QEventLoop::quit);
  FThread->start();
  // Waiting keeps the main thread processing events, so a worker that needs the main thread
  // (a message box, OnAfterOperation) always gets it.
  if (wait && self && !FCanClose) loop.exec();
}

void TOperationStatusForm::ThreadEnded() {
  tmFakeProgress->stop();
  FCanClose = true;
  FThread = nullptr;
  close();
  emit OperationDone();
  deleteLater();
}

void TOperationStatusForm::closeEvent(QCloseEvent* event) {
  if (FCanClose) {
    event->accept();
    return;
  }
  FCancelled = true;
  event->ignore();
}

void TOperationStatusForm::reject() {
  if (FCanClose)
    QDialog::reject();
  else
    FCancelled = true;
}

void TOperationStatusForm::on_btnCancel_clicked() { FCancelled = true; }
