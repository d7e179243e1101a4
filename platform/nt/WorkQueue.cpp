#include "platform/nt/WorkQueue.h"

#include "platform/win/Threads.h"

#include <cstdio>
#include <exception>

namespace orv::nt {

WorkQueue::WorkQueue(int threads) : FWanted(threads < 1 ? 1 : threads) {
  std::lock_guard<std::mutex> g(FMutex);
  StartWorkersLocked();
}

void WorkQueue::StartWorkersLocked() {
  while (static_cast<int>(FThreads.size()) < FWanted) {
    std::thread t;
    if (!TryStartThread(&t, "a worker of the work queue", [this] { Worker(); })) return;
    FThreads.push_back(std::move(t));
  }
}

WorkQueue::~WorkQueue() { Shutdown(); }

bool WorkQueue::Queue(std::function<void()> item) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FStop) return false;
    // Every worker busy (or none started): more are asked for; without one the item is refused.
    if (static_cast<int>(FThreads.size()) < FWanted &&
        FItems.size() + static_cast<size_t>(FRunning) >= FThreads.size())
      StartWorkersLocked();
    if (FThreads.empty()) return false;
    FItems.push_back(std::move(item));
  }
  FCv.notify_one();
  return true;
}

void WorkQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FStop && FThreads.empty()) return;
    FStop = true;
  }
  FCv.notify_all();
  for (auto& t : FThreads)
    if (t.joinable()) t.join();
  FThreads.clear();
}

int WorkQueue::Pending() const {
  std::lock_guard<std::mutex> g(FMutex);
  return static_cast<int>(FItems.size()) + FRunning;
}

void WorkQueue::Worker() {
  for (;;) {
    std::function<void()> item;
    {
      std::unique_lock<std::mutex> lk(FMutex);
      FCv.wait(lk, [&] { return FStop || !FItems.empty(); });
      if (FItems.empty()) return;   // stopping and drained
      item = std::move(FItems.front());
      FItems.pop_front();
      ++FRunning;
    }
    try {
      item();
    } catch (const std::exception& e) {
      // A work item owns its failures; one that lets an exception out is a fault of its code.
      std::fprintf(stderr, "work item failed: %s\n", e.what());
    }
    std::lock_guard<std::mutex> g(FMutex);
    --FRunning;
  }
}

WorkQueue& CriticalWorkQueue() {
  static WorkQueue q(8);
  return q;
}

// The timer thread, started again by Set and Started when the system refused it before.
TimerService::TimerService() { TryStartThread(&FThread, "the timers", [this] { Run(); }); }

bool TimerService::StartedLocked() {
  return FThread.joinable() || TryStartThread(&FThread, "the timers", [this] { Run(); });
}

bool TimerService::Started() {
  std::lock_guard<std::mutex> g(FMutex);
  return StartedLocked();
}

TimerService::~TimerService() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FStop = true;
  }
  FCv.notify_all();
  if (FThread.joinable()) FThread.join();
}

TimerService::Id TimerService::Set(std::chrono::milliseconds due, std::function<void()> routine) {
  std::lock_guard<std::mutex> g(FMutex);
  StartedLocked();
  const Id id = FNext++;
  FTimers.emplace(std::chrono::steady_clock::now() + due, std::make_pair(id, std::move(routine)));
  FCv.notify_all();
  return id;
}

bool TimerService::Cancel(Id id) {
  std::unique_lock<std::mutex> lk(FMutex);
  for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
    if (it->second.first == id) {
      FTimers.erase(it);
      return true;
    }
  }
  if (FFiring == id && std::this_thread::get_id() != FThread.get_id())
    FDone.wait(lk, [&] { return FFiring != id; });
  return false;
}

void TimerService::Run() {
  std::unique_lock<std::mutex> lk(FMutex);
  while (!FStop) {
    if (FTimers.empty()) {
      FCv.wait(lk);
      continue;
    }
    auto first = FTimers.begin();
    // A copy of the due time: Cancel may erase the entry (and its key) while this thread waits,
    // and wait_until reads its time point again after it wakes.
    const std::chrono::steady_clock::time_point due = first->first;
    if (due > std::chrono::steady_clock::now()) {
      FCv.wait_until(lk, due);
      continue;
    }
    auto entry = std::move(first->second);
    FTimers.erase(first);
    FFiring = entry.first;
    lk.unlock();
    try {
      entry.second();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "timer routine failed: %s\n", e.what());
    }
    lk.lock();
    FFiring = 0;
    FDone.notify_all();
  }
}

TimerService& SystemTimers() {
  static TimerService t;
  return t;
}

}  // namespace orv::nt
