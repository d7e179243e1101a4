#include "EventLoopWatch.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>

#include <glib.h>

#include <sys/resource.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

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

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The first line of a small /proc file, or "" when it cannot be read.
std::string ProcLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field n (counted as proc(5) does: 3 is the state) of a thread's stat line, or "" where unread.
// The name in parentheses may hold blanks, so the fields are counted from its closing one.
std::string StatField(const std::string& task, int n) {
  const std::string stat = ProcLine(task + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int at = 3; at <= n && fields >> field; ++at)
    if (at == n) return field;
  return {};
}

// A thread's state letter.
std::string ThreadState(const std::string& task) {
  const std::string state = StatField(task, 3);
  return state.empty() ? "?" : state;
}

// The top frames of a thread's kernel stack, by function name; "" where the kernel keeps it to
// itself (reading it takes administrator rights).
std::string KernelStack(const std::string& task, int frames) {
  std::ifstream in(task + "/stack");
  std::string line, out;
  for (int i = 0; i < frames && std::getline(in, line); ++i) {
    // "[<0>] futex_wait_queue+0x60/0x90"
    const std::size_t name = line.find("] ");
    std::string fn = name == std::string::npos ? line : line.substr(name + 2);
    fn = fn.substr(0, fn.find('+'));
    out += (out.empty() ? "" : " < ") + fn;
  }
  return out;
}

// The calling thread's counts from its stat and status files; zeros where unread.
TThreadCounts ReadThreadCounts() {
  TThreadCounts out;
  out.MajorFaults = std::atoll(StatField("/proc/thread-self", 12).c_str());  // majflt
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out.Voluntary = std::atoll(line.c_str() + 24);
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) out.Forced = std::atoll(line.c_str() + 27);
  }
  return out;
}

// Sample the thread once its loop has stood still this long, and then every so often.
constexpr std::int64_t kSampleAfterNs = 40'000'000;
constexpr std::int64_t kSampleEveryNs = 20'000'000;
constexpr int kSamplesPerPause = 5;

// The side threads' beat; how late a beat must come to count as a stand-still; how long a turn
// that ends a long pause waits for both side threads to beat past it.
constexpr std::int64_t kBeatNs = 5'000'000;
constexpr std::int64_t kStallNs = 10'000'000;
constexpr std::int64_t kAwaitBeatsNs = 20'000'000;

// How much of [from, to) lies in a span of each list, the two slept on different cores.
std::int64_t OverlapOfBoth(const std::vector<TStall>& a, const std::vector<TStall>& b, std::int64_t from,
                           std::int64_t to) {
  std::int64_t total = 0;
  for (const TStall& x : a)
    for (const TStall& y : b) {
      if (x.Core == y.Core) continue;
      const std::int64_t start = std::max({x.From, y.From, from}), end = std::min({x.To, y.To, to});
      if (end > start) total += end - start;
    }
  return total;
}

// The GLib context whose poll is wrapped (one at a time), its poll function before, and how many
// watches use it; and the watches of this thread's loop.
std::mutex gWrapLock;
GMainContext* gWrapped = nullptr;
std::atomic<GPollFunc> gLoopPoll{nullptr};
int gWrappedBy = 0;
thread_local std::vector<TEventLoopWatch*> tWatches;

// The loop's own wait for its next event or timer: how long it slept past the time-out it asked
// for, less its wait for a core, goes to every watch of the thread.
gint WatchedPoll(GPollFD* fds, guint count, gint timeout) {
  if (tWatches.empty() || timeout < 0) return gLoopPoll.load()(fds, count, timeout);
  const std::int64_t queuedBefore = ThreadRunQueueWaitNs();
  const std::int64_t start = SteadyNs();
  const gint ready = gLoopPoll.load()(fds, count, timeout);
  const std::int64_t slept = SteadyNs() - start;
  const std::int64_t queuedAfter = ThreadRunQueueWaitNs();
  const std::int64_t queued = queuedBefore >= 0 && queuedAfter >= 0 ? queuedAfter - queuedBefore : 0;
  const std::int64_t late = slept - std::int64_t{timeout} * 1000000 - queued;
  if (late > 0)
    for (TEventLoopWatch* watch : tWatches) watch->WokeLate(late);
  return ready;
}

// The GLib context the calling thread's Qt loop polls, or null where its loop is not GLib's.
GMainContext* LoopContext() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib")) return nullptr;
  GMainContext* context = g_main_context_get_thread_default();
  return context != nullptr ? context : g_main_context_default();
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
  FTid = static_cast<long>(::gettid());
  FLastTurnNs = SteadyNs();
  FSampler = std::thread([this] { Sample(); });
  for (std::size_t i = 0; i < 2; ++i)
    FBeats[i] = std::thread([this, i] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
      std::int64_t queued = -1;
      while (!FEnd) Beat(i, queued);
    });
  GMainContext* context = LoopContext();
  if (context != nullptr) {
    std::lock_guard<std::mutex> hold(gWrapLock);
    if (gWrapped == nullptr) {
      gLoopPoll = g_main_context_get_poll_func(context);
      g_main_context_set_poll_func(context, WatchedPoll);
      gWrapped = context;
    }
    // A watch of another thread's own context goes without (the kernel's lateness counts there).
    if (gWrapped == context) {
      ++gWrappedBy;
      FContext = context;
      tWatches.push_back(this);
    }
  }
}

TEventLoopWatch::~TEventLoopWatch() {
  if (FContext != nullptr) {
    std::lock_guard<std::mutex> hold(gWrapLock);
    std::erase(tWatches, this);
    if (--gWrappedBy == 0) {
      g_main_context_set_poll_func(gWrapped, gLoopPoll.load());
      gWrapped = nullptr;
    }
  }
  FEnd = true;
  FSampler.join();
  for (std::thread& beat : FBeats) beat.join();
}

void TEventLoopWatch::Beat(std::size_t which, std::int64_t& lastQueued) {
  const int core = ::sched_getcpu();
  const std::int64_t start = SteadyNs();
  std::this_thread::sleep_for(std::chrono::nanoseconds(kBeatNs));
  const std::int64_t end = SteadyNs();
  std::int64_t running = 0, queued = -1;
  ReadSchedstat("/proc/thread-self/schedstat", running, queued);
  const std::int64_t waited = lastQueued >= 0 && queued >= 0 ? queued - lastQueued : 0;
  lastQueued = queued;
  // Woken late, less its own wait for a core: a span in which its core ran nothing at all.
  const std::int64_t from = start + kBeatNs, to = end - waited;
  std::lock_guard<std::mutex> hold(FNotesLock);
  if (to - from > kStallNs) FStalls[which].push_back({from, to, core});
  FBeatNs[which] = end;
}

void TEventLoopWatch::Sample() {
  // The notes matter when the machine is loaded, which is when a sampler of normal priority
  // waits for a core as long as the thread it watches: ask for a better place in the queue
  // (allowed to an administrator, as in CI; elsewhere it keeps its normal priority).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
  const std::string task = "/proc/self/task/" + std::to_string(FTid);
  std::int64_t pauseOf = -1, lastSample = 0;
  int samples = 0;
  while (!FEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t turned = FLastTurnNs, now = SteadyNs();
    if (turned != pauseOf) {
      pauseOf = turned;
      samples = 0;
      lastSample = 0;
    }
    const std::int64_t still = now - turned;
    if (still < kSampleAfterNs || samples >= kSamplesPerPause) continue;
    if (lastSample != 0 && now - lastSample < kSampleEveryNs) continue;
    lastSample = now;
    ++samples;
    std::ostringstream note;
    note << "at " << still / 1000000 << " ms " << ThreadState(task) << " in "
         << ProcLine(task + "/wchan");
    const std::string stack = KernelStack(task, 4);
    if (!stack.empty()) note << " (" << stack << ")";
    // The system call and its arguments (a wait's time-out among them), where readable.
    const std::string call = ProcLine(task + "/syscall");
    if (!call.empty()) note << " [" << call << "]";
    std::lock_guard<std::mutex> hold(FNotesLock);
    // A note taken after the loop turned belongs to no pause.
    if (FLastTurnNs != pauseOf) continue;
    FPauseNotes += (FPauseNotes.empty() ? "" : "; ") + note.str();
  }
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
  FLastCounts = ReadThreadCounts();
}

void TEventLoopWatch::Rebase() {
  FSince.restart();
  Snapshot();
  FPauseLateNs = 0;
  std::lock_guard<std::mutex> hold(FNotesLock);
  FLastTurnNs = SteadyNs();
  FPauseNotes.clear();
  for (auto& stalls : FStalls) stalls.clear();
}

void TEventLoopWatch::Turn() {
  const std::int64_t to = SteadyNs();
  const std::int64_t wall = FSince.restart();
  // After a long pause the side threads may not have woken yet from the same stand-still: give
  // them a moment to beat past its end. That moment belongs to no pause.
  const bool awaited = wall * 1000000 >= kStallNs;
  for (const std::int64_t bound = to + kAwaitBeatsNs; awaited && SteadyNs() < bound;) {
    {
      std::lock_guard<std::mutex> hold(FNotesLock);
      if (FBeatNs[0] >= to && FBeatNs[1] >= to) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string notes;
  std::int64_t frozenNs = 0;
  {
    std::lock_guard<std::mutex> hold(FNotesLock);
    frozenNs = OverlapOfBoth(FStalls[0], FStalls[1], FLastTurnNs, to);
    for (auto& stalls : FStalls) std::erase_if(stalls, [&](const TStall& span) { return span.To <= to; });
    FLastTurnNs = SteadyNs();
    notes.swap(FPauseNotes);
  }
  if (awaited) FSince.restart();
  const std::int64_t lateNs = std::exchange(FPauseLateNs, 0);
  const std::int64_t lastRun = FLastRunNs, lastQueued = FLastQueuedNs;
  const std::map<long, std::int64_t> lastPooled = FLastPooledQueuedNs;
  const TThreadCounts lastCounts = FLastCounts;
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
  // The loop's own wait, woken past its time-out: the kernel's, not the code's. It may be the same
  // time as the pooled threads' wait, so only the larger of the two is taken out.
  const std::int64_t late = std::min(blocked, lateNs / 1000000);
  // Both side threads woke late together, on different cores: the machine stood still as a whole
  // (the host took its cores), whatever the thread did meanwhile. That may be any of the above
  // time, so only the larger is taken out.
  const std::int64_t frozen = std::min(wall, frozenNs / 1000000);
  const std::int64_t pause =
      std::max<std::int64_t>(0, wall - std::max(queued + std::max(pooledQueued, late), frozen));
  if (pause > FLongest) {
    FLongest = pause;
    FLongestWall = wall;
    FLongestQueued = queued;
    FLongestPooledQueued = pooledQueued;
    FLongestLate = late;
    FLongestFrozen = frozen;
    FLongestRan = ran;
    FLongestBlocked = blocked;
    FLongestMajorFaults = FLastCounts.MajorFaults - lastCounts.MajorFaults;
    FLongestVoluntary = FLastCounts.Voluntary - lastCounts.Voluntary;
    FLongestForced = FLastCounts.Forced - lastCounts.Forced;
    FLongestNotes = std::move(notes);
  }
}

std::string TEventLoopWatch::Describe() const {
  return "the loop's thread stood still for " + std::to_string(FLongest) + " ms (" +
         std::to_string(FLongestWall) + " ms by the clock, " + std::to_string(FLongestQueued) +
         " ms of it waiting for a core, " + std::to_string(FLongestRan) + " ms running, " +
         std::to_string(FLongestBlocked) + " ms blocked, " + std::to_string(FLongestPooledQueued) +
         " ms of that while Qt's pooled threads waited for a core, " + std::to_string(FLongestLate) +
         " ms while the loop's own wait was woken past its time-out; the whole machine stood still for " +
         std::to_string(FLongestFrozen) + " ms of it; " +
         std::to_string(FLongestMajorFaults) + " pages read back from the disc, " +
         std::to_string(FLongestVoluntary) + " sleeps and " + std::to_string(FLongestForced) +
         " preemptions)" +
         (FLongestNotes.empty() ? std::string() : "; where it stood: " + FLongestNotes);
}

}  // namespace orv::test
