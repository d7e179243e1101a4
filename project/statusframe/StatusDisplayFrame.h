// An embeddable status display: TStatusDisplayFrame shows a track bar, a total bar, progress and
// status lines and the time remaining inside another window (the new track wizard embeds it to read
// disc tracks into a project); its TFrameStatusDisplay is the writing engine's status sink for it.
//
// Threads: the display may be called from a reader thread. Widgets are only ever touched on the
// main thread:
//  - with SyncThread set, a screen update runs through that thread's Synchronize (the worker waits
//    for it);
//  - called from any other thread without one, the update is queued to the main thread (in order;
//    the worker does not wait), so a host that sets no thread is safe as well;
//  - on the main thread it runs at once.
// The log is appended on the calling thread under a lock, in the order of the calls. Message boxes
// and questions go through the dialog service, which shows them on the main thread.
// Created, shown and freed on the main thread; the frame owns its display.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/StatusDisplay.h"
#include "project/jobs/ui/WizardStatusDisplay.h"

class QLabel;
class QProgressBar;
class TThread;
class TStatusDisplayFrame;

class TFrameStatusDisplay : public TStatusDisplay {
 public:
  explicit TFrameStatusDisplay(TStatusDisplayFrame* frame);
  ~TFrameStatusDisplay() override;

  TStatusDisplayFrame* Frame;
  // When set, every screen update runs through this thread's synchronisation with the main thread.
  TThread* SyncThread = nullptr;
  TFakeProgress FakeTimer;  // main thread

  void SetTotal(std::int32_t sectors) override;
  void SetTrackTotal(std::int32_t sectors) override;
  std::uintptr_t GetOwnerWindow() override;
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  // Also true once the frame's host asked to cancel, before any progress report saw it.
  bool IsCancelled() override;
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override;
  void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                        std::int32_t code) override;
  void SetText(int kind, int flags, const QString& text) override;
  void ShowException(const std::exception& e) override;
  void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) override;
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
  // An unknown code is logged and answered as a box closed without a button would be (Cancel,
  // No or Abort where the box has one), never with the first button.
  int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) override;
  void StartFakeProgress(std::int32_t milliseconds) override;
  void StopFakeProgress() override;
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}

  // The log lines so far (a copy; any thread).
  QStringList Log() const;

 private:
  // Runs a screen update on the main thread (see the file comment).
  void OnMain(std::function<void()> update);
  void ApplyText(int kind, int flags, const QString& text);  // main thread
  void ApplyProgress();                                       // main thread
  void AppendLog(const QStringList& lines);

  std::atomic<bool> FProgressPending{false};
  mutable std::mutex FLogLock;
  QStringList FLog;  // guarded by FLogLock
};

class TStatusDisplayFrame : public QFrame {
  Q_OBJECT
 public:
  explicit TStatusDisplayFrame(QWidget* parent = nullptr);
  ~TStatusDisplayFrame() override;

  // Created with the frame, freed with it.
  std::unique_ptr<TFrameStatusDisplay> StatusDisplay;
  bool TotalVisible = true;
  double TotalScale = 1.0, TrackScale = 1.0;
  // Set by the host when the user cancels; the display then reports itself cancelled.
  std::atomic<bool> CancelRequested{false};

  // -1 or 0 hide the total row; other values show it and set its bar's maximum (scaled to at
  // most 65,535 steps). Main thread.
  void SetTotalMax(std::int32_t max);
  // The same scaling for the track bar, which is never hidden. Main thread.
  void SetTrackMax(std::int32_t max);
  void SetTotalPosition(std::int32_t position);
  void SetTrackPosition(std::int32_t position);

  QLabel* lblTrack = nullptr;
  QLabel* lblTotal = nullptr;
  QLabel* lblProgressCaption = nullptr;
  QLabel* lblStatusCaption = nullptr;
  QLabel* lblTrackProgress = nullptr;
  QLabel* lblTotalProgress = nullptr;
  QLabel* lblProgress = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblStatus2 = nullptr;
  QLabel* lblTimeRemaining = nullptr;
  QProgressBar* pbTrack = nullptr;
  QProgressBar* pbTotal = nullptr;
};
