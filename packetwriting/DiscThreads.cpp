/*
 * Runs the formatting, finalizing and repairing of a disc on worker threads. The three disc
 * threads go through OpenLocked first and give up at once when it refuses; otherwise they hold the
 * volume while they work, through TLockedVolume or, when formatting, by explicit releases. The
 * format thread also drives a timer thread, whose ticks turn an estimated duration into progress
 * reports.
 */
#include "packetwriting/DiscThreads.h"

#include <chrono>

#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"

namespace {

// The steady clock ignores changes of the system time, so a duration cannot come out negative. The
// 32-bit count wraps after about 49 days.
uint32_t MsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Opens the drive's volume and locks it for one disc operation; a lock refused (another
// operation holds the drive) closes the volume again.
bool OpenLocked(TQMDevice& drive) {
  drive.OpenVolume();
  if (drive.LockVolume(true)) return true;
  drive.CloseVolume();
  return false;
}

// A volume OpenLocked gave: released, unlocked and closed when the operation ends.
struct TLockedVolume {
  TQMDevice& d;
  // Runs on whichever path leaves Execute. The lock is given up while the volume is still open, so
  // closing comes last.
  ~TLockedVolume() {
    d.ReleaseVolume();
    d.LockVolume(false);
    d.CloseVolume();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTimerThread

TTimerThread::TTimerThread() = default;

// The join belongs here, because the thread uses FWake, FLock and FHandler, which are gone once
// the base destructor runs. Terminate signals FWake through TerminatedSet, so the join does not
// sit out a long interval, though it does wait for a handler in progress.
TTimerThread::~TTimerThread() {
  Terminate();
  WaitFor(INFINITE);
}

void TTimerThread::SetHandler(std::function<void(TTimerThread&)> handler) {
  std::lock_guard<std::mutex> g(FLock);
  FHandler = std::move(handler);
}

void TTimerThread::Execute() {
  while (!Terminated()) {
    // A timeout means one interval has passed; a signal means the end. FInterval is read anew for
    // each wait, so a change counts from the next wait, not the current one.
    if (FWake.WaitFor(FInterval) == wrSignaled || Terminated()) break;
    if (!FEnabled) continue;
    std::function<void(TTimerThread&)> handler;
    {
      // Copied under the lock but called outside it, so a handler may itself call SetHandler
      // without blocking on FLock.
      std::lock_guard<std::mutex> g(FLock);
      handler = FHandler;
    }
    if (handler) handler(*this);
  }
}

// ---------------------------------------------------------------------------------------------
// TFormatThread

TFormatThread::TFormatThread(bool createSuspended, TQMDevice& drive, int erase, int physical, int kind,
                             uint16_t udfRevision, bool check, const std::string& label)
    : FDrive(drive), FErase(erase), FPhysical(physical), FKind(kind), FRevision(udfRevision), FCheck(check),
      FLabel(label) {
  // The timer runs from here on but is disabled, so its rounds pass without a call until Execute
  // has set the handler.
  FTimer = std::make_unique<TTimerThread>();
  FTimer->Start();
  if (!createSuspended) Start();
}

// Execute does not look at Terminated, so destruction waits for a running format to end. The
// worker is joined before the timer goes because it uses FTimer; the timer goes before the other
// members because its handler captures this object.
TFormatThread::~TFormatThread() {
  Terminate();
  WaitFor(INFINITE);
  FTimer->SetEnabled(false);
  FTimer.reset();
}

void TFormatThread::Report(int code, int percent, bool synchronised) {
  if (!OnStatus) return;
  const char letter = FDrive.DriveLetter();
  const uint32_t user = UserValue;
  if (synchronised) {
    Synchronize([&] { OnStatus(letter, code, user, 0, percent); });
    return;
  }
  // Not waited for: queued for the main thread (or called here without one).
  auto receiver = OnStatus;
  // The queued call holds copies only, since it may run after this thread object is gone. The
  // synchronised call above can capture by reference because it is waited for.
  if (!orv::vcl::PostToMainThread([receiver, letter, code, user, percent] { receiver(letter, code, user, 0, percent); },
                                  [] {}))
    receiver(letter, code, user, 0, percent);
}

void TFormatThread::Release() {
  if (ReleaseAfter) FDrive.ReleaseVolume();
  FDrive.LockVolume(false);
  FDrive.CloseVolume();
}

void TFormatThread::Execute() {
  SetReturnValue(0);
  if (!OpenLocked(FDrive)) {
    // Another disc operation holds the drive: nothing is done, and the receivers are told.
    SetReturnValue(1);
    Report(fsLockRefused, 0, true);
    return;
  }
  // Read only once the lock is held, so that the estimate and the no-medium test rest on the
  // medium this operation will work on.
  FDrive.RefreshMedium(false);
  FEstimated = FDrive.EstimateFormatTime(FErase, FPhysical, FCheck, FKind) / 1000;
  if (FDrive.Medium().NoMedium()) {
    Report(fsNoMedium, 0, false);
    FDrive.LockVolume(false);
    FDrive.CloseVolume();
    SetReturnValue(1);
    return;
  }
  // One hundredth of the estimate, in milliseconds: 600 s gives a tick every 6000 ms. The minimum
  // of 1 keeps a zero estimate from making the timer spin.
  FTimer->SetInterval(std::max<uint32_t>(1, FEstimated * 10));
  FTimer->SetHandler([this](TTimerThread&) {
    const uint32_t tick = FTick;
    // Ticks end at 95, so a format slower than its estimate stays there until the closing report
    // brings 100.
    if (tick <= 95) {
      Report(fsProgress, static_cast<int>(tick), false);
      FTick = tick + 1;
    }
  });
  FTimer->SetEnabled(true);
  Report(fsProgress, 0, true);

  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if (FErase == 1) ok = FDrive.EraseMedium(true);
  else if (FErase == 2) ok = FDrive.EraseMedium(false);
  FEraseMs = MsSince(start);
  if (!ok) {
    Release();
    Report(fsEraseFailed, 0, false);
  }
  if (ok) {
    start = std::chrono::steady_clock::now();
    // The plan's codes are translated to those FormatMedium takes. With FPhysical 0 no branch
    // applies and ok stays true.
    if (FPhysical == 1) ok = FDrive.FormatMedium(2);
    else if (FPhysical == 2) ok = FDrive.FormatMedium(FDrive.Medium().VolumeClass() != 0 ? 1 : 4);
    else if (FPhysical == 3) ok = FDrive.FormatMedium(0);
    FPhysicalMs = MsSince(start);
  }
  if (!ok) {
    FTimer->SetEnabled(false);
    SetReturnValue(1);
    Report(fsFormatFailed, 100, true);
    Release();
    return;
  }
  start = std::chrono::steady_clock::now();
  // Bits add up: a label (2), physical format 1 (4) and the check (1) give 7 for a random format.
  // The last two are set only for kind 1 on a non-zero volume class.
  uint16_t options = FLabel.empty() ? 0 : 2;
  const uint16_t volumeClass = FDrive.Medium().VolumeClass();
  const uint16_t medium = FDrive.Medium().MediaTypeCode();
  bool written = true;
  if (volumeClass != 0) {
    if (FKind == 0) {
      written = FDrive.FormatVolume(FLabel, 2, options, FRevision);
    } else if (FKind == 1) {
      if (FPhysical == 1 || medium == 3 || medium == 33) options |= 4;
      if (FCheck) options |= 1;
      written = FDrive.FormatVolume(FLabel, 3, options, FRevision);
    }
  } else {
    written = FDrive.FormatVolume(FLabel, 0, options, FRevision);
  }
  FFileSystemMs = MsSince(start);
  SetReturnValue(written ? 0 : 1);
  FTimer->SetEnabled(false);
  // The drive is let go before the closing report, so its receivers no longer find it locked by
  // this thread.
  Release();
  Report(written ? fsDone : fsFileSystemFailed, 100, true);
  if (ReleaseAfter) orv::qm::RefreshDrive(FDrive.MountPoint());
}

// ---------------------------------------------------------------------------------------------
// TFinalizeThread

TFinalizeThread::TFinalizeThread(bool createSuspended, bool synchroniseEnd, bool ejectAfter, TQMDevice& drive)
    : FDrive(drive), FSynchroniseEnd(synchroniseEnd), FEjectAfter(ejectAfter) {
  if (!createSuspended) Start();
}

TFinalizeThread::~TFinalizeThread() {
  Terminate();
  WaitFor(INFINITE);
}

void TFinalizeThread::Execute() {
  // FResult is stored before the event is raised, so a receiver calling Result() finds the
  // outcome. The driver's existence is tested inside the raised call, at the moment and on the
  // thread where it is used.
  auto end = [this](uint32_t error) {
    FResult = error;
    auto raise = [this, error] {
      if (TFileSysDriver::Exists() && TFileSysDriver::Instance().OnFinalizeEnd)
        TFileSysDriver::Instance().OnFinalizeEnd(FDrive, error);
    };
    if (FSynchroniseEnd) Synchronize(raise);
    else raise();
  };
  if (!OpenLocked(FDrive)) {
    end(fsLockRefused);
    return;
  }
  // Lives until Execute returns, so the end event and the eject both happen with the volume still
  // locked.
  TLockedVolume unlock{FDrive};
  // What the volume holds is written back first, so that the closed session carries it.
  const bool ok = FDrive.FlushVolume() && FDrive.Finalize(true, true);
  const uint32_t result = FDrive.FinalizeResult.load();
  // A failure that left no code becomes 16, because 0 would read as success.
  end(ok ? 0 : (result ? result : 16));
  // Tried whatever the finalize outcome was. A failed eject has its own event and leaves FResult
  // alone.
  if (FEjectAfter && !FDrive.EjectMedium()) {
    auto tell = [this] {
      if (TFileSysDriver::Exists() && TFileSysDriver::Instance().OnEjectFailed)
        TFileSysDriver::Instance().OnEjectFailed(FDrive, FDrive.EjectError());
    };
    if (FSynchroniseEnd) Synchronize(tell);
    else tell();
  }
}

// ---------------------------------------------------------------------------------------------
// TRepairThread

TRepairThread::TRepairThread(bool createSuspended, TQMDevice& drive) : FDrive(drive) {
  if (!createSuspended) Start();
}

TRepairThread::~TRepairThread() {
  Terminate();
  WaitFor(INFINITE);
}

void TRepairThread::Execute() {
  if (!OpenLocked(FDrive)) {
    // The whole record is reset before the error is set, so nothing of an earlier repair is taken
    // for this one. FOk keeps its initial false.
    FDrive.RepairRecord = orv::driver::RepairVolumeRecord{};
    FDrive.RepairRecord.head.requestError = orv::driver::REQ_FAILED;
    return;
  }
  TLockedVolume unlock{FDrive};
  FOk = FDrive.Repair();
}
