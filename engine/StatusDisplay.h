// TStatusDisplay: the abstract sink of everything the writing engine reports (progress, status
// and log lines, questions, errors). The engine never touches a window: the progress window, the
// automation status displays and the copier's displays implement this class.
//
// Threads: writer threads, the data reader and the job thread call a display from their own
// threads; an implementation decides how to reach its window. The base class holds no lock; its
// fields are atomic so that readers on other threads see whole values.
//
// Message arguments: where a caller would pass an open array (Args with its high index ArgsHigh),
// this class takes a TFormatArgs vector; an empty vector is ArgsHigh -1.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>

#include "engine/WritingError.h"

class IJobLog;
class TDataReader;
class TThread;

// Text kinds of SetText.
enum TStatusKind : int {
  skStatus = 0,          // status line
  skProgress = 1,        // progress line
  skProgressNoLog = 2,   // progress line, never logged
  skWarning = 3,
  skError = 4,           // logged between two dashed lines
  skSettings = 5,        // settings information
  skCaption = 6,         // window caption
  skStatus2 = 7,         // second status line
  skTimeRemaining = 8,
};

// Flags of SetText.
enum TStatusFlags : int {
  sfLog = 1,             // also append the text to the job log (not for kind 2)
  sfLogOnly = 2,         // do not show it, log only
};

// Device argument of the status calls: the recorder's index in the job, or one of these.
constexpr int StatusDeviceNone = -1;
constexpr int StatusDeviceAll = -2;   // aggregated status of all recorders

class TStatusDisplay {
 public:
  TStatusDisplay() = default;
  virtual ~TStatusDisplay() = default;
  TStatusDisplay(const TStatusDisplay&) = delete;
  TStatusDisplay& operator=(const TStatusDisplay&) = delete;

  std::atomic<std::int32_t> Total{0};          // total sectors of the job (SetTotal)
  std::atomic<std::int32_t> TotalPosition{0};  // sectors done of the job (SetProgress)
  std::atomic<std::int32_t> TrackTotal{0};     // size of the current track or part
  std::atomic<std::int32_t> TrackPosition{0};  // sectors done of the current track
  std::atomic<std::int32_t> TrackCount{0};
  std::atomic<bool> Cancelled{false};          // set when the user cancels

  // Virtual operations in slot order.
  virtual void SetTotal(std::int32_t sectors) { Total = sectors; }
  virtual void SetTrackTotal(std::int32_t sectors) { TrackTotal = sectors; }
  virtual void SetTrackCount(std::int32_t count) { TrackCount = count; }
  // The window that owns message boxes (an opaque handle; 0 = none).
  virtual std::uintptr_t GetOwnerWindow() { return 0; }
  virtual void EnableCancel(bool enable) = 0;
  virtual void AttachReader(TDataReader* reader) = 0;
  virtual bool IsCancelled() { return Cancelled.load(); }
  // Same as ShowStatusEx(kind, 0, device, code).
  virtual void ShowStatus(int kind, std::int32_t code, int device) { ShowStatusEx(kind, 0, device, code); }
  // Same as ShowStatusArgsEx(kind, 0, device, args, code).
  virtual void ShowStatusArgs(int kind, std::int32_t code, int device, const TFormatArgs& args) {
    ShowStatusArgsEx(kind, 0, device, args, code);
  }
  // The status table's text of code, passed to SetText(kind, flags, text).
  virtual void ShowStatusEx(int kind, int flags, int device, std::int32_t code) = 0;
  // An error code (negative) takes the error table's text, other codes the status table's,
  // formatted with args (FormatStatusText). Code 26 takes one TWritingErrorInfo argument, code 34
  // one 64-bit argument (milliseconds remaining).
  virtual void ShowStatusArgsEx(int kind, int flags, int device, const TFormatArgs& args,
                                std::int32_t code) = 0;
  // Same as SetText(kind, 0, text).
  virtual void AddText(int kind, const QString& text) { SetText(kind, 0, text); }
  // The one place where a text is shown or logged (TStatusKind, TStatusFlags).
  virtual void SetText(int kind, int flags, const QString& text) = 0;
  virtual void ShowException(const std::exception& e) = 0;
  virtual void SetProgress(std::int32_t trackPosition, std::int32_t totalPosition) {
    TrackPosition = trackPosition;
    TotalPosition = totalPosition;
  }
  // Returns the button pressed (message-box flags and results of the dialog service).
  virtual int MessageBox(const QString& text, const QString& caption, unsigned flags) = 0;
  // The question table gives text and caption; the text (and for code 1001 the caption) is
  // formatted with args when there are any; an unknown code answers 1 without asking.
  virtual int Query(std::int32_t code, const TFormatArgs& args, unsigned flags) = 0;
  // Advances the track progress by a timer while the engine waits for a device operation.
  virtual void StartFakeProgress(std::int32_t milliseconds) = 0;
  virtual void StopFakeProgress() = 0;
  virtual void Notify() {}
  virtual void ReservedHook1() = 0;
  // Called by the disc-reading list every 2 s with a record whose 32-bit fields at +12 and +16
  // hold the milliseconds since the last call and the sectors read meanwhile.
  virtual void ReservedHook2(const void* record) = 0;

  // Formats and calls AddText.
  void AddTextFmt(int kind, const QString& format, const TFormatArgs& args) {
    AddText(kind, FormatText(format, args));
  }

  // --- what a display offers besides its reports: jobs ask for it, never for a display class ---
  // The job's log, when the display keeps it (null: it keeps none).
  virtual IJobLog* JobLog() { return nullptr; }
  // Whether a user sits before the display's window: the job may then show windows of its own
  // (the layout's questions, the writing summary) and logs the disc's contents for the user.
  virtual bool Interactive() const { return false; }
  // The warnings reported while the job ran, for the job's outcome (none: the display keeps none).
  virtual QStringList Warnings() const { return {}; }
  // The worker thread the display reports for (the writing job thread); null for none.
  virtual void AttachThread(TThread* thread) { (void)thread; }

  // The log lines of a text (line feeds split it; a carriage return right after a line feed is
  // skipped; the piece after the last line feed is a line too).
  static QStringList SplitLogText(const QString& text);
};

// The text ShowStatusArgsEx shows for a code and its arguments: error codes (negative) take the
// error table, others the status table; code 26 gives the error details of its TWritingErrorInfo
// argument. Code 34 has no text: a display shows its milliseconds in its own way.
QString FormatStatusText(std::int32_t code, const TFormatArgs& args);
