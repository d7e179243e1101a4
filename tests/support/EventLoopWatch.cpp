#include "EventLoopWatch.h"

#include <algorithm>
#include <cstdio>

namespace orv::test {

std::int64_t ThreadRunQueueWaitNs() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (f == nullptr) return -1;
  unsigned long long running = 0, waiting = 0;
  const int n = std::fscanf(f, "%llu %llu", &running, &waiting);
  std::fclose(f);
  return n == 2 ? static_cast<std::int64_t>(waiting) : -1;
}

TEventLoopWatch::TEventLoopWatch(int intervalMs) {
  FTurn.setInterval(intervalMs);
  QObject::connect(&FTurn, &QTimer::timeout, [this] { Turn(); });
  FTurn.start();
  FSince.start();
  FLastQueuedNs = ThreadRunQueueWaitNs();
}

void TEventLoopWatch::Rebase() {
  FSince.restart();
  FLastQueuedNs = ThreadRunQueueWaitNs();
}

void TEventLoopWatch::Turn() {
  const std::int64_t wall = FSince.restart();
  const std::int64_t queuedNow = ThreadRunQueueWaitNs();
  const std::int64_t queued =
      (queuedNow >= 0 && FLastQueuedNs >= 0) ? (queuedNow - FLastQueuedNs) / 1000000 : 0;
  FLastQueuedNs = queuedNow;
  const std::int64_t pause = std::max<std::int64_t>(0, wall - queued);
  if (pause > FLongest) {
    FLongest = pause;
    FLongestWall = wall;
    FLongestQueued = queued;
  }
}

std::string TEventLoopWatch::Describe() const {
  return "the loop's thread stood still for " + std::to_string(FLongest) + " ms (" +
         std::to_string(FLongestWall) + " ms by the clock, " + std::to_string(FLongestQueued) +
         " ms of it waiting for a core)";
}

}  // namespace orv::test
