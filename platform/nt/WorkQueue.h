// The critical work queue (a pool of system worker threads) and one-shot timers.
//
// Work items run in the order queued on the first free worker. Shutdown waits for the items
// already queued and refuses new ones. Workers the system refuses to start (see
// platform/win/Threads.h) are asked for again when an item finds every worker busy; an item that
// finds none is refused. Timers call their routine on the timer thread once the due time has
// passed, unless cancelled first; a routine that must wait queues a work item.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::nt {

class WorkQueue {
 public:
  explicit WorkQueue(int threads = 8);
  ~WorkQueue();   // Shutdown()
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues an item; false after Shutdown, or when no worker runs and none can be started.
  bool Queue(std::function<void()> item);
  // Runs what is queued, then stops the workers.
  void Shutdown();
  // Items queued or running now.
  int Pending() const;
  int Threads() const { return static_cast<int>(FThreads.size()); }

 private:
  void Worker();
  // Starts workers up to the number wanted, as far as the system lets it. Caller holds FMutex.
  void StartWorkersLocked();
  const int FWanted;
  mutable std::mutex FMutex;
  std::condition_variable FCv;
  std::condition_variable FIdle;
  std::deque<std::function<void()>> FItems;
  std::vector<std::thread> FThreads;
  int FRunning = 0;
  bool FStop = false;
};

// The system's critical work queue of this process.
WorkQueue& CriticalWorkQueue();

class TimerService {
 public:
  TimerService();
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  using Id = uint64_t;
  // Calls `routine` once after `due`; returns an id for Cancel.
  Id Set(std::chrono::milliseconds due, std::function<void()> routine);
  // True when the timer was still pending (it will not fire). Once it has begun to fire, Cancel
  // waits until its routine has returned (unless called from the routine itself).
  bool Cancel(Id id);
  // True when the timer thread runs, started now if the system refused it before. A timer set
  // while it could not start waits for it: whoever relies on timers firing asks this first.
  bool Started();

 private:
  void Run();
  bool StartedLocked();
  std::mutex FMutex;
  std::condition_variable FCv;
  std::condition_variable FDone;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<Id, std::function<void()>>> FTimers;
  Id FNext = 1;
  Id FFiring = 0;
  bool FStop = false;
  std::thread FThread;
};

TimerService& SystemTimers();

}  // namespace orv::nt
