// The copier's status displays:
//  - TCopyStatusDisplay: a window job's progress, texts and log on the main window's progress
//    panel; the job copies its log into the Log page at the end.
//  - TSimpleStatusDisplay: a job for an automation client on a writing progress window of its
//    own (the main window stays hidden); its log goes to the file the client names.
//  - TCopyDeviceStatusDisplay: the device trees' and changer threads' output on the main
//    window's status bar.
// The job displays are called from the job's and the engine's threads: texts are logged at once
// (in order, under a lock) and the window is changed on the main thread, posted without waiting,
// so a busy job never holds the window up and a window never holds up the job. Questions go
// through the dialog service, which shows them on the main thread.
#pragma once

#include <QPointer>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

#include "copier/CopyModel.h"
#include "base/ui/WriteProgressForm.h"
#include "engine/StatusDisplay.h"

class QTimer;
class QWidget;
class QIcon;
class TCDCopyForm;
class TWriteProgressForm;

namespace orv::copier {

// The display-independent part of both job displays: texts by table, questions by table.
class TCopyDisplayBase : public TStatusDisplay {
 public:
  void EnableCancel(bool enable) override;
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args, std::int32_t code) override;
  void ShowException(const std::exception& e) override;
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
  // The answer and the record of a box when Unattended.
  int AnswerNobodyThere(const QString& text, const QString& caption, unsigned flags);
  // A code the question table does not know is answered with the box's safe button (Cancel, No
  // or OK as a box closed without a button answers) and logged: never a silent "OK".
  int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) override;
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
  bool Interactive() const override { return true; }
  // A progress update is on its way to the window.
  std::atomic<bool> FProgressPending{false};

  // The flags the program adds to its boxes (the automation start's topmost flags).
  unsigned ExtraBoxFlags = 0;
  // Nobody is there to answer (a run for an automation client): every box gets the answer of
  // a box nobody sees (AnswerUnattended: its default button, a Retry or an OK/Cancel box's OK
  // as Cancel), and the question with its answer goes to stderr and into the log.
  bool Unattended = false;
  // The log's lines as the Log page or the log file shows them.
  virtual QStringList LogLines() const = 0;

 protected:
  virtual QWidget* Owner() const = 0;
  virtual void OnCancelEnabled(bool enable) = 0;
};

class TCopyStatusDisplay : public TCopyDisplayBase {
 public:
  explicit TCopyStatusDisplay(TCDCopyForm* form);
  // The caption of the job's write method, shown with the copy counter.
  QString MethodText;

  void SetText(int kind, int flags, const QString& text) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  // Log entries: the first character is the kind plus one, the text behind it.
  QStringList Log() const;
  QStringList LogLines() const override;
  // The Log page's lines of the entries (kinds 1 and 3 indented, kind 4 framed).
  static QStringList LogPageLines(const QStringList& entries);

 protected:
  QWidget* Owner() const override;
  void OnCancelEnabled(bool enable) override;

 private:
  QPointer<TCDCopyForm> FForm;
  mutable std::mutex FLock;
  QStringList FLog;
};

class TSimpleStatusDisplay : public TCopyDisplayBase {
 public:
  // StayOnTop: the progress window stays above other windows.
  explicit TSimpleStatusDisplay(bool stayOnTop);
  ~TSimpleStatusDisplay() override;

  void SetTotal(std::int32_t sectors) override;
  void SetTrackTotal(std::int32_t sectors) override;
  std::uintptr_t GetOwnerWindow() override;
  void SetText(int kind, int flags, const QString& text) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  void StartFakeProgress(std::int32_t milliseconds) override;
  void StopFakeProgress() override;
  bool IsCancelled() override;
  QStringList LogLines() const override;
  // Saves the log lines (UTF-8) to a file; false when it could not be written.
  bool SaveLog(const QString& fileName) const;
  TWriteProgressForm* Form() const { return FForm; }

 protected:
  QWidget* Owner() const override;
  void OnCancelEnabled(bool enable) override;

 private:
  void ApplyProgress();
  QPointer<TWriteProgressForm> FForm;
  QPointer<QTimer> FFakeTimer;
  int FFakeRemaining = 0;
  int FLastWindowState = 0;
  QString FSavedCaption;
  mutable std::mutex FLock;
  QStringList FLog;
};

class TCopyDeviceStatusDisplay : public TDeviceStatusDisplay {
 public:
  explicit TCopyDeviceStatusDisplay(TCDCopyForm* form);
  ~TCopyDeviceStatusDisplay() override;
  void SetStatusText(const QString& text) override;
  void StartProgress(std::int32_t maximum) override;
  void SetProgress(std::int32_t position) override;
  void SetAnimation(std::int32_t intervalMs) override;
  void SetBusy(bool busy) override;
  void SetIcon(int resource) override;
  void SelectionChanged() override;
  int IconResource() const { return FIcon; }

 private:
  void Paint();
  TCDCopyForm* FForm;
  QTimer* FTimer;
  int FIcon = 0;
};

// One of the program's 16x16 icons by its resource number (devices 1002-1009, the pages 1000,
// 1001 and 1011, the changer's 1003/1004/5002, the simulation 5001); null icon for others.
QIcon DeviceIconOf(int resource);
QIcon DeviceImage(int image, bool withDisc);

}  // namespace orv::copier
