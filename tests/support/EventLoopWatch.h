// How long the calling thread's event loop stood still while a test ran something on it: a timer
// every few milliseconds notes the longest pause between two of its turns.
//
// On a loaded machine a thread that is ready to run can wait for a core for longer than the bound
// a test sets: that wait is the machine's, not the code's, so it is taken out of each pause (the
// kernel counts it per thread in /proc/thread-self/schedstat). What is left is the time the thread
// spent running our code or blocked in a call, which is what a "never stands still" test is about.
//
// Qt's raster engine splits the filling of a large area among the threads of Qt's own thread pool
// ("Thread (pooled)") and the painting thread sleeps until they are done; on a loaded machine
// those threads wait for a core too. The time the watched thread was blocked while one of them
// waited for a core is the machine's as well: of the blocked part of a pause, as much as the
// longest such wait among the pooled threads is taken out. Our code starts no work on Qt's pools,
// so a wait on a worker of ours, a lock or the disc still counts.
//
// The kernel can also wake the loop late from its own wait for the next event or timer: on a
// loaded virtual machine, a poll with a 5 ms time-out was seen to return 100 ms later (a plain C
// program shows the same). The watch wraps the poll of the thread's GLib loop (Qt's loop on
// Linux) and takes out what each wait slept past the time-out it asked for, less its wait for a
// core. A wait of our code outside the loop (a socket's waitFor..., a lock, a read) still counts.
//
// The host of a loaded virtual machine can also stop the machine as a whole (every core) for up to
// some 100 ms; the guest's counters show that as time running, blocked or queued, whatever the
// thread was doing. Two side threads beat every 5 ms: where both woke late over the same span, on
// different cores and with no wait for a core of their own to explain it, the machine stood still,
// and that span is taken out too (where it may be the same time as a wait for a core or a late
// wake-up, only the larger is taken out).
//
// While the loop stands still for longer than a few turns, a side thread notes where the watched
// thread is in the kernel (its state, wait channel and, where readable, kernel stack), so that a
// pause over a test's bound says whether it was a lock, the disc or a pipe.
//
//   orv::test::TEventLoopWatch watch;
//   form.ProcessList();                    // runs its own loop
//   QCoreApplication::processEvents();     // the turn after counts too
//   EXPECT_LT(watch.LongestMs(), 100) << watch.Describe();
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// A thread's major page faults (pages read back from the disc) and its voluntary and forced
// switches off its core.
struct TThreadCounts {
  long long MajorFaults = 0;
  long long Voluntary = 0;
  long long Forced = 0;
};

// A span (steady clock, ns) in which a side thread woke late, and the core it slept on.
struct TStall {
  std::int64_t From = 0;
  std::int64_t To = 0;
  int Core = -1;
};

class TEventLoopWatch {
 public:
  explicit TEventLoopWatch(int intervalMs = 5);
  ~TEventLoopWatch();
  TEventLoopWatch(const TEventLoopWatch&) = delete;
  TEventLoopWatch& operator=(const TEventLoopWatch&) = delete;

  // The longest pause, less the time the thread waited for a core within it (its own wait, and
  // while blocked, Qt's pooled threads' wait).
  std::int64_t LongestMs() const { return FLongest; }
  // The same pause as the clock saw it, and how much of it the thread spent waiting for a core.
  std::int64_t LongestWallMs() const { return FLongestWall; }
  std::int64_t LongestQueuedMs() const { return FLongestQueued; }
  std::string Describe() const;
  void Stop() { FTurn.stop(); }
  // Called by the loop's wrapped poll: it slept this long past its time-out.
  void WokeLate(std::int64_t ns) { FPauseLateNs += ns; }
  // The pause so far does not count: the test did work of its own on the thread.
  void Rebase();

 private:
  void Turn();
  void Snapshot();
  void Sample();
  // One beat of side thread `which`: sleeps 5 ms and notes a span it woke late from.
  void Beat(std::size_t which, std::int64_t& lastQueued);

  QTimer FTurn;
  QElapsedTimer FSince;
  std::int64_t FLastRunNs = -1;
  std::int64_t FLastQueuedNs = -1;
  // Qt's pooled threads by thread id: their time waiting for a core at the last turn.
  std::map<long, std::int64_t> FLastPooledQueuedNs;
  // The thread's page faults and switches at the last turn.
  TThreadCounts FLastCounts;
  std::int64_t FLongest = 0;
  std::int64_t FLongestWall = 0;
  std::int64_t FLongestQueued = 0;
  std::int64_t FLongestPooledQueued = 0;
  std::int64_t FLongestRan = 0;
  std::int64_t FLongestBlocked = 0;
  std::int64_t FLongestLate = 0;
  std::int64_t FLongestFrozen = 0;
  // The GLib context whose poll is wrapped (null where the loop is not GLib's), and how long its
  // waits slept past their time-outs in the current pause.
  void* FContext = nullptr;
  std::int64_t FPauseLateNs = 0;
  long long FLongestMajorFaults = 0;
  long long FLongestVoluntary = 0;
  long long FLongestForced = 0;

  // Where the thread stood within the current pause, and within the longest one.
  long FTid = 0;
  std::atomic<std::int64_t> FLastTurnNs{0};
  std::atomic<bool> FEnd{false};
  std::mutex FNotesLock;
  std::string FPauseNotes;
  std::string FLongestNotes;
  std::thread FSampler;
  // Two side threads that only beat, the spans each woke late from, and when each last woke
  // (under FNotesLock).
  std::thread FBeats[2];
  std::vector<TStall> FStalls[2];
  std::int64_t FBeatNs[2] = {0, 0};
};

// Nanoseconds the calling thread has spent runnable but waiting for a core, or -1 where the
// kernel does not say.
std::int64_t ThreadRunQueueWaitNs();

}  // namespace orv::test
