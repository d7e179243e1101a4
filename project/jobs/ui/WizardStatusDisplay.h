// TWizardStatusDisplay: the status display of interactive writing jobs. It shows the engine's
// progress, status texts, questions and errors in the writing progress window and keeps every
// logged line in the writing log.
//
// Threads: writer threads, the data reader and the job thread call it. The window is only ever
// touched on the main thread:
//  - texts and progress are handed to the main thread as queued calls on the window (in order;
//    the calling thread never waits for them); the log is appended at once on the calling thread,
//    under FLogLock, so its order is the order of the calls;
//  - message boxes and questions go through the dialog service, which shows them on the main
//    thread while the asking thread waits for the answer.
// Created, shown and freed on the main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/StatusDisplay.h"
#include "engine/JobLog.h"

class QWidget;
class TThread;
class TWriteProgressForm;

// The timer of a display's fake progress: every duration / 100 ms (at least 1) the interval comes
// off the remaining time and, while that is not negative, Step runs; then the timer stops.
// Main thread. The timer belongs to Owner (it goes with it).
class TFakeProgress {
 public:
  ~TFakeProgress() { Stop(); }
  void Start(QObject* owner, std::int32_t milliseconds, std::function<void()> step);
  void Stop();
  void Tick();
  bool Running() const { return FTimer && FTimer->isActive(); }

 private:
  QPointer<QTimer> FTimer;
  std::int32_t FRemaining = 0, FInterval = 1;
  std::function<void()> FStep;
};

class TWizardStatusDisplay : public TStatusDisplay, public IJobLog {
 public:
  // ClientOwned: the window belongs to a client's window (clientWindow, may be null).
  explicit TWizardStatusDisplay(bool clientOwned = false, QWidget* clientWindow = nullptr);
  ~TWizardStatusDisplay() override;

  // The worker thread the display reports for (the writing job thread), or null.
  void AttachThread(TThread* thread) override { FThread = thread; }
  IJobLog* JobLog() override { return this; }
  bool Interactive() const override { return true; }
  TThread* FThread = nullptr;

  void SetTotal(std::int32_t sectors) override;
  void SetTrackTotal(std::int32_t sectors) override;
  std::uintptr_t GetOwnerWindow() override;
  void EnableCancel(bool enable) override;
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                        std::int32_t code) override;
  void SetText(int kind, int flags, const QString& text) override;
  void ShowException(const std::exception& e) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
  // An unknown code is logged and answered without asking (UnknownQueryAnswer).
  int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) override;
  void StartFakeProgress(std::int32_t milliseconds) override;
  void StopFakeProgress() override;
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

  // The writing log (a copy; any thread).
  QStringList Log() const override;
  // The warnings of the job so far, each once (a copy; any thread): what a display without a
  // log window must still tell.
  QStringList Warnings() const override;
  // Appends lines to the log (the write action's reports).
  void AppendLog(const QStringList& lines) override;
  // The progress window (main thread only).
  TWriteProgressForm* Form() const { return FForm; }
  // Called on the main thread with each status line as it is shown (the job's current step).
  std::function<void(const QString&)> OnStatus;
  // Whether cancelling is offered (EnableCancel).
  bool CancelEnabled() const { return FCancelEnabled.load(); }
  // The latest device index of a status call.
  int DeviceIndex() const { return FDeviceIndex.load(); }

  // The text of an exception as ShowException shows it ("" for a user abort).
  static QString ExceptionText(const std::exception& e);
  // "<time> remaining" for the milliseconds of a time-remaining status (code 34).
  static QString TimeRemainingText(const TFormatArgs& args);
  // The text ShowStatusArgsEx shows, here and in the status frame: an error code (negative) the
  // error table's text, code 26 "Extended information:" and the details of its error record,
  // code 34 TimeRemainingText, any other code the status table's text; formatted with args.
  static QString StatusArgsText(std::int32_t code, const TFormatArgs& args);
  // Text and caption of a question from the question table, formatted with the arguments (the
  // caption too for the medium-overwrite question); false for a code the table does not know.
  static bool QueryTexts(std::int32_t code, const TFormatArgs& args, QString& text, QString& caption);
  // The answer to an unknown question: that of a box closed without a button (Cancel, No or
  // Abort where the box has one), never the first button; logLine says so (also on stderr).
  static int UnknownQueryAnswer(std::int32_t code, unsigned flags, QString& logLine);
  // A position as a whole percentage of a total (ties to even); 0 when the total is not above 0.
  static int Percent(std::int32_t position, std::int32_t total);

 private:
  void ApplyText(int kind, int flags, const QString& text);   // main thread
  void UpdateProgress();                                       // main thread
  void OnMain(std::function<void()> fn);

  std::atomic<int> FDeviceIndex{-1};
  TFakeProgress FFake;                     // main thread
  TWriteProgressForm* FForm = nullptr;     // owned
  int FLastWindowState = 0;                // main thread
  QString FNormalCaption;                  // main thread
  bool FFormCancelSeen = false;            // main thread
  std::atomic<bool> FProgressPending{false};
  std::atomic<bool> FCancelEnabled{true};
  mutable std::mutex FLogLock;
  QStringList FLog;                        // guarded by FLogLock
  QStringList FWarnings;                   // guarded by FLogLock
};
