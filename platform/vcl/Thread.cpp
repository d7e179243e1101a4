#include "platform/vcl/Thread.h"

#include <chrono>
#include <cstdio>
#include <deque>

namespace {

// One pending Synchronize call; lives on the stack of the waiting thread.
struct SyncRequest {
  const std::function<void()>* method = nullptr;
  enum { Queued, Running, Done } state = Queued;
  std::exception_ptr error;
};

// One entry of the main thread's queue: a waiting Synchronize call, or a posted method that the
// queue owns (PostToMainThread).
struct SyncItem {
  SyncRequest* request = nullptr;
  std::function<void()> run;
  std::function<void()> dropped;
};

struct SyncState {
  std::mutex lock;
  std::condition_variable changed;  // a request done, a thread terminated or finished, a request queued
  std::deque<SyncItem> queue;       // guarded by lock
  bool installed = false;           // guarded by lock
  std::thread::id mainThread;       // guarded by lock
  std::function<void()> wake;       // guarded by lock
};

// Never destroyed: a thread that frees itself (FreeOnTerminate) is detached and may still be
// notifying through it while the process exits and runs its static destructors.
SyncState& Sync() {
  static SyncState& s = *new SyncState;
  return s;
}

void NotifySync() {
  { std::lock_guard<std::mutex> lock(Sync().lock); }
  Sync().changed.notify_all();
}

}  // namespace

namespace orv::vcl {

void InstallSynchronizer(std::thread::id mainThread, std::function<void()> wakeMainThread) {
  std::lock_guard<std::mutex> lock(Sync().lock);
  Sync().installed = true;
  Sync().mainThread = mainThread;
  Sync().wake = std::move(wakeMainThread);
}

void RemoveSynchronizer() {
  CheckSynchronize();
  std::deque<SyncItem> left;
  {
    std::lock_guard<std::mutex> lock(Sync().lock);
    Sync().installed = false;
    Sync().wake = nullptr;
    Sync().mainThread = std::thread::id();
    // Whatever was queued after the last run can no longer reach a main thread: the waiting
    // threads run it themselves; posted methods are dropped and their posters told.
    for (SyncItem& item : Sync().queue) {
      if (item.request != nullptr) item.request->state = SyncRequest::Running;
    }
    left.swap(Sync().queue);
    Sync().changed.notify_all();
  }
  for (SyncItem& item : left) {
    if (item.request == nullptr && item.dropped) item.dropped();
  }
}

bool PostToMainThread(std::function<void()> run, std::function<void()> dropped) {
  std::lock_guard<std::mutex> lock(Sync().lock);
  if (!Sync().installed) return false;
  Sync().queue.push_back(SyncItem{nullptr, std::move(run), std::move(dropped)});
  if (Sync().wake) Sync().wake();
  Sync().changed.notify_all();  // a main thread waiting in WaitFor runs it
  return true;
}

bool SynchronizerInstalled() {
  std::lock_guard<std::mutex> lock(Sync().lock);
  return Sync().installed;
}

bool IsMainThread() {
  std::lock_guard<std::mutex> lock(Sync().lock);
  return Sync().installed && Sync().mainThread == std::this_thread::get_id();
}

bool CheckSynchronize() {
  bool ran = false;
  std::unique_lock<std::mutex> lock(Sync().lock);
  if (!Sync().installed || Sync().mainThread != std::this_thread::get_id()) return false;
  while (!Sync().queue.empty()) {
    SyncItem item = std::move(Sync().queue.front());
    Sync().queue.pop_front();
    if (item.request == nullptr) {
      lock.unlock();
      try {
        item.run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "thread: a method posted to the main thread failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "thread: a method posted to the main thread failed\n");
      }
      lock.lock();
      ran = true;
      continue;
    }
    SyncRequest* r = item.request;
    r->state = SyncRequest::Running;
    lock.unlock();
    std::exception_ptr error;
    try {
      (*r->method)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    r->error = error;
    r->state = SyncRequest::Done;
    Sync().changed.notify_all();
    ran = true;
  }
  return ran;
}

}  // namespace orv::vcl

void TThread::Synchronize(TThread* thread, const std::function<void()>& method) {
  SyncRequest request;
  request.method = &method;
  {
    std::unique_lock<std::mutex> lock(Sync().lock);
    if (Sync().installed && Sync().mainThread != std::this_thread::get_id()) {
      Sync().queue.push_back(SyncItem{&request, {}, {}});
      if (Sync().wake) Sync().wake();
      Sync().changed.notify_all();  // a main thread waiting in WaitFor runs it
      Sync().changed.wait(lock, [&] {
        if (request.state != SyncRequest::Queued) return request.state == SyncRequest::Done ||
                                                         !Sync().installed;
        return thread != nullptr && thread->Terminated();
      });
      if (request.state == SyncRequest::Queued) {
        // Terminated before the main thread took it: dropped.
        for (auto it = Sync().queue.begin(); it != Sync().queue.end(); ++it) {
          if (it->request == &request) {
            Sync().queue.erase(it);
            break;
          }
        }
        return;
      }
      if (request.state == SyncRequest::Done) {
        if (request.error) std::rethrow_exception(request.error);
        return;
      }
      // The dispatcher went away before running it: run it here, as without one.
    }
  }
  method();
}

TThread::TThread() = default;

TThread::~TThread() {
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    FThread.detach();  // freed by its own thread (FreeOnTerminate)
    return;
  }
  Terminate();
  WaitUntilEnded();
  FThread.join();
}

void TThread::WaitUntilEnded() {
  while (!WaitFor(1000)) {
    std::fprintf(stderr, "thread: still waiting for a terminated thread to end\n");
  }
}

void TThread::Start() {
  if (FStarted.exchange(true)) return;
  // The new thread takes FLock first thing, so FThread is assigned before its body (and a
  // FreeOnTerminate destructor) can run.
  std::lock_guard<std::mutex> lock(FLock);
  FSuspended = false;
  FThread = std::thread([this] { Run(); });
}

void TThread::Resume() {
  if (!FStarted) {
    Start();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSuspended = false;
  }
  FChanged.notify_all();
}

void TThread::Suspend() {
  std::lock_guard<std::mutex> lock(FLock);
  FSuspended = true;
}

void TThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminated = true;
  }
  FChanged.notify_all();
  NotifySync();
  TerminatedSet();
}

void TThread::CheckSuspended() {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return !FSuspended || FTerminated; });
}

bool TThread::WaitFor(std::uint32_t timeoutMs) {
  if (!FStarted) return true;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (orv::vcl::IsMainThread()) {
    // Run what the thread asks of the main thread while waiting for it.
    while (true) {
      orv::vcl::CheckSynchronize();
      std::unique_lock<std::mutex> lock(Sync().lock);
      if (FFinished) return true;
      if (Clock::now() >= deadline) return false;
      if (!Sync().queue.empty()) continue;
      if (Sync().changed.wait_until(lock, deadline, [this] { return FFinished || !Sync().queue.empty(); })) {
        continue;
      }
      return FFinished;
    }
  }
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_until(lock, deadline, [this] { return FFinished.load(); });
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFatal;
}

std::thread::id TThread::ThreadID() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FThreadId;
}

void TThread::Run() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FThreadId = std::this_thread::get_id();
  }
  try {
    Execute();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FLock);
    FFatal = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize(nullptr, [this] { OnTerminate(this); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FFatal) FFatal = std::current_exception();
    }
  }
  const bool freeSelf = FreeOnTerminate;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFinished = true;
  }
  FChanged.notify_all();
  NotifySync();
  if (freeSelf) delete this;
}
