// Worker threads with the class library's semantics, in plain C++ (no Qt).
//
// A TThread is created suspended: its body `Execute` runs once `Start` (or `Resume`) is called,
// which is "Create(False)" when done right after construction. `Terminate` only asks:
// the body watches `Terminated()` and leaves. Nothing ever kills a thread from outside.
//
// Synchronize(method) runs `method` on the main thread and blocks the calling worker until it has
// run. It goes through a dispatcher the user-interface layer installs (platform_vcl_qt:
// orv::vcl::InstallQtSynchronizer). Without a dispatcher, or when called on the main thread, the
// method runs inline. A worker waiting there wakes when it is terminated: a method that has not
// started yet is then dropped (Synchronize returns without running it). The main thread runs
// queued methods from its event loop and while it waits in TThread::WaitFor or the destructor, so
// waiting for a worker that synchronises does not deadlock.
//
// Suspension is a gate: Suspend closes it, Resume opens it, and the thread blocks at the points
// it chooses by calling CheckSuspended() (Terminate also opens it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::vcl {

// The user-interface layer's hook: `wakeMainThread` must make the main thread call
// CheckSynchronize() soon (it is called with an internal lock held and must not block).
void InstallSynchronizer(std::thread::id mainThread, std::function<void()> wakeMainThread);
// Removes the hook; methods still queued run on the calling (main) thread first.
void RemoveSynchronizer();
bool SynchronizerInstalled();
// Whether the calling thread is the main thread of the installed dispatcher.
bool IsMainThread();
// Runs the queued methods; only on the main thread (elsewhere it does nothing). Returns whether
// any ran.
bool CheckSynchronize();
// Queues `run` for the main thread without waiting: the one channel to the main thread, served
// by its event loop and while it waits in TThread::WaitFor, in order with Synchronize calls.
// False (nothing queued) without a dispatcher. When the dispatcher goes away before `run` ran,
// `dropped` is called instead (on the removing thread). An exception of `run` is reported on
// stderr.
bool PostToMainThread(std::function<void()> run, std::function<void()> dropped);

}  // namespace orv::vcl

class TThread {
 public:
  TThread();
  // Terminates, opens the gate and waits for the body to end (running queued synchronised
  // methods when called on the main thread). A descendant whose body uses its own members must
  // stop the thread in its own destructor (Terminate(); WaitFor(...)) before they are destroyed.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();            // starts the body once; later calls do nothing
  void Resume();           // opens the gate; starts a thread that was never started
  void Suspend();          // closes the gate (the thread stops at its next CheckSuspended())
  bool Suspended() const { return FSuspended; }
  void Terminate();        // asks the body to end; wakes Synchronize and the gate
  bool Terminated() const { return FTerminated; }
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished; }

  // Waits at most `timeoutMs` for the body (and OnTerminate) to end; true when it has. On the
  // main thread, queued synchronised methods run meanwhile. A thread never started counts as
  // ended.
  bool WaitFor(std::uint32_t timeoutMs);

  // Freed by its own thread after the body and OnTerminate; the owner must not touch it after
  // Start then.
  bool FreeOnTerminate = false;
  // Called on the main thread (through Synchronize, not dropped by Terminate) after the body.
  std::function<void(TThread*)> OnTerminate;

  int ReturnValue() const { return FReturnValue; }
  // The exception that ended the body, if any.
  std::exception_ptr FatalException() const;
  std::thread::id ThreadID() const;

  // Runs `method` on the main thread (see above) on behalf of `thread` (may be null: then the
  // wait cannot be cancelled). An exception of the method is raised again in the caller.
  static void Synchronize(TThread* thread, const std::function<void()>& method);

 protected:
  virtual void Execute() = 0;
  // Called by Terminate (on the terminating thread): a descendant that waits on its own events
  // sets them here.
  virtual void TerminatedSet() {}
  void Synchronize(const std::function<void()>& method) { Synchronize(this, method); }
  // Blocks while the thread is suspended and not terminated.
  void CheckSuspended();
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  void Run();
  void WaitUntilEnded();

  std::thread FThread;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FSuspended{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int> FReturnValue{0};
  mutable std::mutex FLock;           // guards FFatal, FThreadId and the waits below
  std::condition_variable FChanged;   // gate opened, terminated, finished
  std::exception_ptr FFatal;          // guarded by FLock
  std::thread::id FThreadId;          // guarded by FLock

  friend struct TThreadAccess;
};
