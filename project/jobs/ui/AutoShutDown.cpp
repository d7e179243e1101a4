/*
 * Runs a modal countdown that ends in a power-off request to the login manager over D-Bus. Showing
 * the dialog resets the tick count and starts a timer, whose ticks update the label and bar until
 * the time is up. The last tick requests the power-off, closes the dialog and calls the
 * end-of-application hook. Cancelling leaves FStarted false, which is how the caller tells the two
 * endings apart.
 */
#include "project/jobs/ui/AutoShutDown.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

bool TLogin1Shutdown::PowerOff() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  // Interactive: the user may be asked for authorisation; inhibitors of other programs hold.
  call << true;
  // Blocks the calling thread for up to 25 seconds; an error reply or a timeout gives false.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 25000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

TAutoShutDownForm::TAutoShutDownForm(IShutdownService* service, QWidget* owner)
    : QDialog(owner), FService(service) {
  // FService is used in both cases, but only the fallback is owned; a caller's service must
  // outlive the form.
  if (!FService) {
    FOwnService = std::make_unique<TLogin1Shutdown>();
    FService = FOwnService.get();
  }
  setWindowTitle(QStringLiteral("Shutting Down"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("The system will be shut down."), this);
  lblTime = new QLabel(this);
  lblTime->setObjectName(QStringLiteral("lblTime"));
  lblTime->setAlignment(Qt::AlignCenter);
  pbShutdown = new QProgressBar(this);
  pbShutdown->setObjectName(QStringLiteral("pbShutdown"));
  pbShutdown->setTextVisible(false);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  layout->addWidget(label);
  layout->addWidget(lblTime);
  layout->addWidget(pbShutdown);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnCancel);
  layout->addLayout(row);
  tmShutDown = new QTimer(this);
  tmShutDown->setInterval(100);
  connect(tmShutDown, &QTimer::timeout, this, &TAutoShutDownForm::Tick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FSeconds = 15;
  // Ten 100 ms ticks a second: 15 seconds make 150 steps.
  pbShutdown->setMaximum(FSeconds * 10);
  OnEndApplication = [] { QCoreApplication::quit(); };
}

TAutoShutDownForm::~TAutoShutDownForm() = default;

void TAutoShutDownForm::showEvent(QShowEvent* event) {
  FTicks = 0;
  pbShutdown->setValue(0);
  tmShutDown->start();
  QDialog::showEvent(event);
}

void TAutoShutDownForm::done(int result) {
  // Cancel, accept and closing the window all end here, so no tick can fire after the dialog is
  // gone.
  tmShutDown->stop();
  QDialog::done(result);
}

void TAutoShutDownForm::Tick() {
  ++FTicks;
  // Integer division: tick 10 shows 14 seconds, tick 149 shows 1, and tick 150 falls through to
  // the power-off.
  if (FTicks / 10 < FSeconds) {
    lblTime->setText(QStringLiteral("%1 seconds left").arg(FSeconds - FTicks / 10));
    pbShutdown->setValue(FTicks);
    return;
  }
  tmShutDown->stop();
  FStarted = true;
  FService->PowerOff();   // a refusal is ignored, as the countdown always did
  accept();
  if (OnEndApplication) OnEndApplication();
}

bool RunShutDownCountdown(IShutdownService* service) {
  TAutoShutDownForm form(service);
  form.exec();
  return form.ShutDownStarted();
}
