// TWritingThread: the worker that runs one writing job of a project: it prepares the destination
// drives, lets the engine prepare, simulate and write, asks what the engine needs to know, reports
// the outcome, saves the log and always restores the drives and frees the job.
//
// Return value: 16 while the job runs and after any failure (a failed write, a failed
// simulation, an error), 26 after a cancel, 0 only after success.
//
// Threads: every window the job shows (questions, the writing summary, the changer's production
// status, the shut-down countdown) is shown by the main thread; this thread only waits for the
// answer. The final clean-up runs on the main thread. The job reports its outcome and saves its
// log before any shut-down countdown, which follows only a successful job.
#pragma once

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/Thread.h"
#include "engine/JobLog.h"
#include "engine/WritingError.h"

class TCDCreator;
class TStatusDisplay;
class TTreeVCD;
class TWizardTrackList;
struct TCDRequest;
class TWriteDataThread;

// Simulation methods.
enum TSimulationMethod : int { smNone = 0, smOnly = 1, smThenWrite = 2, smThenAsk = 3 };

// Return values of the job.
constexpr int kJobRunning = 16;
constexpr int kJobSucceeded = 0;
constexpr int kJobCancelled = 26;

class TWritingThread : public TThread {
 public:
  TWritingThread();
  ~TWritingThread() override;

  // Set by the write action before Start. The thread owns the engine, the track list, the
  // buffers and (when FOwnsDisplay) the display; it frees them at the end of the job.
  TStatusDisplay* FStatusDisplay = nullptr;
  bool FOwnsDisplay = false;
  TWizardTrackList* FTrackList = nullptr;
  TTreeVCD* FProject = nullptr;
  TCDCreator* FCreator = nullptr;
  std::uint8_t* FBufferMemory = nullptr;
  std::size_t FBufferBytes = 0;
  int FSimulation = smNone;
  std::uint8_t FJobQuestions = 0x3F;
  // When to show the writing summary (TJobDisplaySummary), read by the write action from the
  // program's settings; -1: asked of the services when needed.
  int FDisplaySummary = -1;
  // Keep the screen saver and sleep away while the job runs (the global DisableScreenSaver).
  bool FDisableScreenSaver = false;

  // The outcome, readable after the job ended (also when the thread frees itself: OnJobEnd).
  struct TOutcome {
    int ReturnValue = kJobRunning;
    bool Written = false;         // a writing pass ran
    bool Succeeded = false;
    int FailedDiscs = 0;
    bool LogSaved = false;
    QString LogError;      // why the log file asked for could not be written ("" when it was)
    QStringList Log;
    QStringList Warnings;  // the job's warnings, each once
    // After a writing pass, one line per recorder: " [n] <name>: written and verified", ": failed:
    // <error>" ... (also in the log).
    QStringList RecorderOutcomes;
    // When the job ended because the user refused to insert a disc: what the disc in the
    // recorder lacked (TMediumRefusal; 0 otherwise).
    int MediumRefusal = 0;
    QString RefusedRecorder;  // the name of that recorder ("" when unknown)
    // The job failed because the disc in every recorder cannot take the project's tracks at all
    // (a DVD for an audio project); each recorder's outcome says why.
    bool MediumUnfit = false;
  };
  // Called on the main thread at the very end, after the clean-up.
  std::function<void(const TOutcome&)> OnJobEnd;

  // The log lines of the job's display (when it keeps a log; else empty).
  QStringList LogLines() const;

  // The handlers assigned to the engine's events.
  void MediumRequestHandler(TWriteDataThread* sender, TCDRequest& request, int purpose, bool& accept);
  // Asks the question with OK/Cancel; returns the button (anything but IDOK aborts).
  int QuestionHandler(std::int32_t code, bool defaultSecond);

 protected:
  void Execute() override;
  void TerminatedSet() override { FStopWaits = true; }

 private:
  void RunJob();
  // Refuses a recorder named twice, then reserves every recorder of the job for its whole length
  // (across programs); raises Exception naming the drive another program holds.
  void ReserveRecorders();
  void ReleaseRecorders();
  // Asks for a disc in `device` (a question with Retry) with the recorder given back while the
  // question is open, so that the user can change the disc (the drive's button, another
  // program, the drive's node); taken again with the answer. A recorder that another program
  // took meanwhile ends the job, named.
  int AskForDisc(IBlockDevice* device, std::int32_t code, const TFormatArgs& args, unsigned flags);
  void LogRecorderOutcomes();
  void ReportException(const std::exception& e);
  void ShowSummary();
  bool SaveLog();
  void FinalCleanup();
  bool Shows(std::uint8_t bit) const { return (FJobQuestions & bit) != 0; }
  int DisplaySummary() const;
  unsigned ExtraFlags() const;
  // Runs fn on the main thread and waits for it (bounded by the thread's termination).
  void OnMain(const std::function<void()>& fn);

  TOutcome FOutcome;
  bool FSimulationFailed = false;
  bool FLogSavedOnce = false;
  std::atomic<bool> FStopWaits{false};
  // The recorder whose disc request was refused last (the data threads ask from their own
  // threads: under the lock).
  std::mutex FRefusedLock;
  QString FRefusedRecorder;
  // A recorder whose tray is open and cannot be closed: told in a box, the recorder refused (the
  // job, or this recorder's part of it, ends).
  [[noreturn]] void RefuseOpenTray(IBlockDevice* device);
  void NoteRefusedRecorder(IBlockDevice* device);
  std::vector<ComPtr<ICDRDevice>> FReserved;   // recorders this job holds
  bool FRingInUse = false;                     // a recorder never completed a write: keep the ring
};

namespace orv::jobs {
// Why a job ended when nobody inserted a disc (TMediumRefusal) in the named recorder, as a phrase
// in lower case without a full stop ("there is no disc in the recorder \"...\""); "" for mrNone.
QString MediumRefusalText(int refusal, const QString& recorder);
// Writes lines to a file as text (temporary file beside it, then renamed). False on failure.
bool SaveLinesToFile(const QStringList& lines, const QString& fileName, QString* error = nullptr);
}  // namespace orv::jobs
