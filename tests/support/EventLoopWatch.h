// How long the calling thread's event loop stood still while a test ran something on it: a timer
// every few milliseconds notes the longest pause between two of its turns.
//
// On a loaded machine a thread that is ready to run can wait for a core for longer than the bound
// a test sets: that wait is the machine's, not the code's, so it is taken out of each pause (the
// kernel counts it per thread in /proc/thread-self/schedstat). What is left is the time the thread
// spent running our code or blocked in a call, which is what a "never stands still" test is about.
//
//   orv::test::TEventLoopWatch watch;
//   form.ProcessList();                    // runs its own loop
//   QCoreApplication::processEvents();     // the turn after counts too
//   EXPECT_LT(watch.LongestMs(), 100) << watch.Describe();
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <string>

namespace orv::test {

class TEventLoopWatch {
 public:
  explicit TEventLoopWatch(int intervalMs = 5);
  TEventLoopWatch(const TEventLoopWatch&) = delete;
  TEventLoopWatch& operator=(const TEventLoopWatch&) = delete;

  // The longest pause, less the time the thread waited for a core within it.
  std::int64_t LongestMs() const { return FLongest; }
  // The same pause as the clock saw it, and how much of it was spent waiting for a core.
  std::int64_t LongestWallMs() const { return FLongestWall; }
  std::string Describe() const;
  void Stop() { FTurn.stop(); }
  // The pause so far does not count: the test did work of its own on the thread.
  void Rebase();

 private:
  void Turn();

  QTimer FTurn;
  QElapsedTimer FSince;
  std::int64_t FLastQueuedNs = -1;
  std::int64_t FLongest = 0;
  std::int64_t FLongestWall = 0;
  std::int64_t FLongestQueued = 0;
};

// Nanoseconds the calling thread has spent runnable but waiting for a core, or -1 where the
// kernel does not say.
std::int64_t ThreadRunQueueWaitNs();

}  // namespace orv::test
