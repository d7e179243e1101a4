// The progress window of a device operation (closing a session, erasing, determining capacity)
// whose work runs in a worker thread (TOperationThread).
//
// Execute starts the thread; OnBeforeOperation and OnAfterOperation run on the main thread before
// and after the operation, the operation itself on the worker. The window cannot be closed while
// the operation runs: a close attempt only asks the operation to stop (Cancelled()). When the
// thread ends the window closes and frees itself (deleteLater).
//
// The setters may be called by the operation from the worker thread: they are posted to the main
// thread and never block the worker, so a window that waits for its worker cannot deadlock with
// it.
#pragma once

#include <QDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class TOperationStatusForm;
namespace Ui {
class TOperationStatusForm;
}

class TOperationThread : public QThread {
  Q_OBJECT
 public:
  explicit TOperationThread(TOperationStatusForm* form) : FForm(form) {}
  TOperationStatusForm* FForm;

 protected:
  void run() override;
};

class TOperationStatusForm : public QDialog {
  Q_OBJECT
 public:
  using TOperation = std::function<void(TOperationStatusForm*)>;
  using TNotify = std::function<void(QObject* sender)>;

  // Option bits.
  static constexpr std::uint8_t opCancel = 0x01;   // Cancel button and the close item
  static constexpr std::uint8_t opProgress = 0x04; // the progress bar
  static constexpr std::uint8_t opPercent = 0x08;  // the percent label

  explicit TOperationStatusForm(TOperation operation, QWidget* parent = nullptr);
  ~TOperationStatusForm() override;

  void SetOptions(std::uint8_t options);
  std::uint8_t Options() const { return FOptions; }
  void SetMax(std::int32_t value);
  // Bar := round(Value / FMax x 100) (halves to even); 0 when Value or FMax is 0.
  void SetPosition(std::int32_t value);
  void StartFakeProgress(int intervalMs);
  void StopFakeProgress();
  void ResumeFakeProgress();
  void SetStatusText(const QString& text);
  // Kind 2 loads the named (or numbered) icon of the program's resources; other kinds do nothing.
  void SetIcon(int kind, const QString& name);
  void SetShowWindow(bool show) { FShowWindow = show; }
  void SetNoTaskbar(std::uint8_t value) { FNoTaskbar = value; }

  // Runs the operation. With Wait the call returns when the operation has ended, processing
  // events meanwhile (the window may already be freed then: use it no more).
  void Execute(bool wait);

  bool Cancelled() const { return FCancelled.load(); }
  // The flag behind Cancelled(), for work that polls a flag of its own kind.
  const std::atomic<bool>* CancelFlag() const { return &FCancelled; }
  bool CanClose() const { return FCanClose; }
  std::int32_t Max() const { return FMax; }
  std::int32_t Position() const { return FPosition; }

  TNotify OnBeforeOperation;
  TNotify OnAfterOperation;

  QLabel* imgIcon = nullptr;
  QLabel* StatusLabel = nullptr;
  QLabel* lblProgress = nullptr;
  QProgressBar* pbProgress = nullptr;
  QLabel* lblPercent = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* tmFakeProgress = nullptr;

 signals:
  void OperationDone();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private slots:
  void on_btnCancel_clicked();
  void on_tmFakeProgress_timeout();

 private:
  friend class TOperationThread;
  void ApplyOptions();
  void ApplyPosition(std::int32_t value);
  void ThreadEnded();

  Ui::TOperationStatusForm* ui;
  std::uint8_t FOptions = 0;
  std::int32_t FMax = 0;
  std::int32_t FPosition = 0;
  std::atomic<bool> FCancelled{false};
  Qt::WindowStates FLastWindowState = Qt::WindowNoState;
  QString FSavedCaption;
  std::uint8_t FNoTaskbar = 0;
  bool FCanClose = false;
  TOperationThread* FThread = nullptr;
  bool FShowWindow = true;
  TOperation FOperation;
};
