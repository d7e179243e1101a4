// Automatic shut-down after a writing job: the countdown window "Shutting Down" (15 seconds in
// 100 ms ticks) and the system's power-off behind IShutdownService.
//
// The shut-down asks the system's login manager to power off; it never forces other programs to
// close (their inhibitors and the session's own logout handling apply), and its failure is
// ignored as the window's was always. Main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class IShutdownService {
 public:
  virtual ~IShutdownService() = default;
  // Asks the system to power off; false when the request was refused or could not be sent.
  virtual bool PowerOff() = 0;
};

// org.freedesktop.login1 Manager.PowerOff(interactive) on the system bus.
class TLogin1Shutdown : public IShutdownService {
 public:
  bool PowerOff() override;
};

class TAutoShutDownForm : public QDialog {
  Q_OBJECT
 public:
  // Service: the power-off (not owned; null: TLogin1Shutdown). OnEnd: ends the application after
  // the power-off was requested (default: QCoreApplication::quit).
  explicit TAutoShutDownForm(IShutdownService* service = nullptr, QWidget* owner = nullptr);
  ~TAutoShutDownForm() override;

  QLabel* lblTime = nullptr;
  QProgressBar* pbShutdown = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* tmShutDown = nullptr;
  int FTicks = 0;
  int FSeconds = 15;
  bool ShutDownStarted() const { return FStarted; }
  std::function<void()> OnEndApplication;

  // One timer tick (the timer calls it every 100 ms).
  void Tick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  IShutdownService* FService;
  std::unique_ptr<IShutdownService> FOwnService;
  bool FStarted = false;
};

// Shows the countdown modally; true when the shut-down was requested.
bool RunShutDownCountdown(IShutdownService* service = nullptr);
