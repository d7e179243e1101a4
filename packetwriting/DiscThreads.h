// The long disc operations, each on a thread of its own that holds the drive's volume opened
// and locked for the whole operation: formatting (erase, physical format, file system, with an
// estimated progress), finalizing and repairing. A thread whose volume lock is refused (another
// operation runs on the drive, in this process or another) does nothing and says so.
//
// Reports reach the windows on the main thread: the synchronised ones while the thread waits,
// the others (progress ticks, no medium, erase failed) as queued calls that do not wait.
// Every path ends with the thread marked finished (TThread::Finished), which its creators poll.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

class TQMDevice;

// Calls its handler every interval while enabled.
class TTimerThread : public TThread {
 public:
  TTimerThread();
  ~TTimerThread() override;
  void SetInterval(uint32_t ms) { FInterval = ms; }
  void SetHandler(std::function<void(TTimerThread&)> handler);
  void SetEnabled(bool enabled) { FEnabled = enabled; }
  bool Enabled() const { return FEnabled; }

 protected:
  void Execute() override;
  void TerminatedSet() override { FWake.SetEvent(); }

 private:
  std::atomic<uint32_t> FInterval{1000};
  std::atomic<bool> FEnabled{false};
  std::mutex FLock;
  std::function<void(TTimerThread&)> FHandler;
  TEvent FWake{true, false};
};

// Status codes of TFormatThread.
enum TFormatStatus : int {
  fsProgress = 0,
  fsNoMedium = 259,
  fsLockRefused = 260,   // another disc operation holds the drive
  fsFormatFailed = 261,  // the erase or the physical format failed
  fsFileSystemFailed = 272,
  fsEraseFailed = 4098,  // a progress report only; 261 follows
  fsDone = 1000,
};
// Whether receivers count the code as the end of a failed format.
inline bool IsFormatFailure(int code) { return code == 259 || code == 260 || code == 261 || code == 272; }

class TFormatThread : public TThread {
 public:
  // Created suspended when createSuspended (set the receiver, then Start).
  TFormatThread(bool createSuspended, TQMDevice& drive, int erase, int physical, int kind, uint16_t udfRevision,
                bool check, const std::string& label);
  ~TFormatThread() override;

  // Receivers: (drive letter, code, user value, extra, percent). On the main thread.
  std::function<void(char letter, int code, uint32_t user, uint32_t extra, int percent)> OnStatus;
  uint32_t UserValue = 0;
  // Release the volume and refresh the drive at the end (default true); the preparation of a
  // blank medium clears it.
  bool ReleaseAfter = true;

  uint32_t EstimatedSeconds() const { return FEstimated; }
  // Measured durations (ms) of the erase, the physical format and the file-system write.
  uint32_t EraseMs() const { return FEraseMs; }
  uint32_t PhysicalMs() const { return FPhysicalMs; }
  uint32_t FileSystemMs() const { return FFileSystemMs; }
  TQMDevice& Drive() const { return FDrive; }

 protected:
  void Execute() override;

 private:
  void Report(int code, int percent, bool synchronised);
  void Release();

  TQMDevice& FDrive;
  int FErase, FPhysical, FKind;
  uint16_t FRevision;
  bool FCheck;
  std::string FLabel;
  std::atomic<uint32_t> FTick{0};
  std::atomic<uint32_t> FEstimated{0};
  uint32_t FEraseMs = 0, FPhysicalMs = 0, FFileSystemMs = 0;
  std::unique_ptr<TTimerThread> FTimer;
};

// Finalizes the medium; raises TFileSysDriver::OnFinalizeEnd (on the main thread when
// synchroniseEnd, else on this thread), then ejects when ejectAfter.
class TFinalizeThread : public TThread {
 public:
  TFinalizeThread(bool createSuspended, bool synchroniseEnd, bool ejectAfter, TQMDevice& drive);
  ~TFinalizeThread() override;
  TQMDevice& Drive() const { return FDrive; }
  // The finalize outcome (0 success, else the request error, 16 when the wait failed, 260 when
  // the volume lock was refused).
  uint32_t Result() const { return FResult; }

 protected:
  void Execute() override;

 private:
  TQMDevice& FDrive;
  bool FSynchroniseEnd, FEjectAfter;
  std::atomic<uint32_t> FResult{0};
};

// Checks and repairs the volume; the answer stays in the drive's RepairRecord.
class TRepairThread : public TThread {
 public:
  TRepairThread(bool createSuspended, TQMDevice& drive);
  ~TRepairThread() override;
  TQMDevice& Drive() const { return FDrive; }
  bool Succeeded() const { return FOk; }

 protected:
  void Execute() override;

 private:
  TQMDevice& FDrive;
  std::atomic<bool> FOk{false};
};
