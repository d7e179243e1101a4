#include "EventLoopWatch.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace orv::test {

namespace {

// A thread's time on a core and waiting for one (ns), from a schedstat file; false when unread.
bool ReadSchedstat(const char* path, std::int64_t& running, std::int64_t& waiting) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  unsigned long long run = 0, wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  if (n != 2) return false;
  running = static_cast<std::int64_t>(run);
  waiting = static_cast<std::int64_t>(wait);
  return true;
}

// Qt's pooled threads of this process by thread id, with their time waiting for a core.
std::map<long, std::int64_t> PooledThreadWaits() {
  std::map<long, std::int64_t> out;
  const QString tasks = QStringLiteral("/proc/self/task");
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    if (comm.readAll().trimmed() != "Thread (pooled)") continue;
    std::int64_t running = 0, waiting = 0;
    const QByteArray path = (tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat")).toLocal8Bit();
    if (ReadSchedstat(path.constData(), running, waiting)) out[tid.toLong()] = waiting;
  }
  return out;
}

}  // namespace

std::int64_t ThreadRunQueueWaitNs() {
  std::int64_t running = 0, waiting = 0;
  return ReadSchedstat("/proc/thread-self/schedstat", running, waiting) ? waiting : -1;
}

TEventLoopWatch::TEventLoopWatch(int intervalMs) {
  FTurn.setInterval(intervalMs);
  QObject::connect(&FTurn, &QTimer::timeout, [this] { Turn(); });
  FTurn.start();
  FSince.start();
  Snapshot();
}

void TEventLoopWatch::Snapshot() {
  std::int64_t running = 0, waiting = 0;
  if (ReadSchedstat("/proc/thread-self/schedstat", running, waiting)) {
    FLastRunNs = running;
    FLastQueuedNs = waiting;
  } else {
    FLastRunNs = FLastQueuedNs = -1;
  }
  FLastPooledQueuedNs = PooledThreadWaits();
}

void TEventLoopWatch::Rebase() {
  FSince.restart();
  Snapshot();
}

void TEventLoopWatch::Turn() {
  const std::int64_t wall = FSince.restart();
  const std::int64_t lastRun = FLastRunNs, lastQueued = FLastQueuedNs;
  const std::map<long, std::int64_t> lastPooled = FLastPooledQueuedNs;
  Snapshot();
  const bool known = FLastQueuedNs >= 0 && lastQueued >= 0;
  const std::int64_t queued = known ? (FLastQueuedNs - lastQueued) / 1000000 : 0;
  const std::int64_t ran = known ? (FLastRunNs - lastRun) / 1000000 : wall;
  // The time the thread was neither running nor waiting for a core: blocked in a call.
  const std::int64_t blocked = std::max<std::int64_t>(0, wall - queued - ran);
  std::int64_t pooledQueued = 0;
  if (blocked > 0) {
    for (const auto& [tid, waiting] : FLastPooledQueuedNs) {
      const auto before = lastPooled.find(tid);
      // A thread started within the pause waited all its time within it.
      const std::int64_t since = before == lastPooled.end() ? 0 : before->second;
      pooledQueued = std::max(pooledQueued, (waiting - since) / 1000000);
    }
    pooledQueued = std::min(pooledQueued, blocked);
  }
  const std::int64_t pause = std::max<std::int64_t>(0, wall - queued - pooledQueued);
  if (pause > FLongest) {
    FLongest = pause;
    FLongestWall = wall;
    FLongestQueued = queued;
    FLongestPooledQueued = pooledQueued;
    FLongestRan = ran;
    FLongestBlocked = blocked;
  }
}

std::string TEventLoopWatch::Describe() const {
  return "the loop's thread stood still for " + std::to_string(FLongest) + " ms (" +
         std::to_string(FLongestWall) + " ms by the clock, " + std::to_string(FLongestQueued) +
         " ms of it waiting for a core, " + std::to_string(FLongestRan) + " ms running, " +
         std::to_string(FLongestBlocked) + " ms blocked, " + std::to_string(FLongestPooledQueued) +
         " ms of that while Qt's pooled threads waited for a core)";
}

}  // namespace orv::test
