// The stall measurement itself: a pause of the loop's thread blocked on a lock is counted whole,
// and its description says where the thread stood.
#include "tests/support/EventLoopWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

TEST(EventLoopWatch, APauseBlockedOnALockIsCountedAndSaysWhereItStood) {
  orv::test::TEventLoopWatch watch;
  QElapsedTimer warm;
  warm.start();
  while (warm.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

  std::mutex lock;
  std::unique_lock<std::mutex> held(lock);
  std::thread holder([held = std::move(held)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    held.unlock();
  });
  { std::lock_guard<std::mutex> wait(lock); }  // the loop's thread stands still here
  holder.join();
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

  // Of the pause, only what the machine is seen to have taken is taken out: the thread's wait for
  // a core, which a loaded machine may make long (the kernel's count), and a stand-still of the
  // whole machine, which takes far less than 150 ms of it.
  EXPECT_GE(watch.LongestMs() + watch.LongestQueuedMs(), 250) << watch.Describe();
  EXPECT_GE(watch.LongestWallMs(), 390) << watch.Describe();
  EXPECT_NE(watch.Describe().find("where it stood: at "), std::string::npos) << watch.Describe();
  EXPECT_NE(watch.Describe().find("futex"), std::string::npos) << watch.Describe();
}

// A wait that sleeps as long as its own time-out says is the code's: it counts whole, whichever
// call the loop's thread waits in.
TEST(EventLoopWatch, AWaitThatSleepsItsOwnTimeOutCountsWhole) {
  const std::pair<const char*, std::function<void()>> waits[] = {
      {"poll", [] { ::poll(nullptr, 0, 400); }},
      {"ppoll",
       [] {
         timespec t{0, 400'000'000};
         ::ppoll(nullptr, 0, &t, nullptr);
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    orv::test::TEventLoopWatch watch;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    wait();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watch.Stop();
    // Nothing of it is taken out as the machine's but the thread's wait for a core (a thread woken
    // early stays queued on a loaded machine until the time-out has passed).
    EXPECT_GE(watch.LongestMs() + watch.LongestQueuedMs(), 250) << watch.Describe();
  }
}

// The loop's own wait woken long past its time-out, as a loaded virtual machine's kernel does: the
// lateness is the machine's and is taken out, while the same time slept in a wait of the code's
// own (above) counts.
namespace {
GPollFunc gRealPoll = nullptr;
std::atomic<bool> gWakeLate{false};
gint LateWakingPoll(GPollFD* fds, guint count, gint timeout) {
  const gint ready = gRealPoll(fds, count, timeout);
  if (timeout >= 0 && gWakeLate.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ready;
}
}  // namespace

TEST(EventLoopWatch, TheLoopsOwnWaitWokenLateIsTheMachines) {
  GMainContext* context = g_main_context_default();
  gRealPoll = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, LateWakingPoll);
  {
    orv::test::TEventLoopWatch watch;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    gWakeLate = true;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    watch.Stop();
    EXPECT_FALSE(gWakeLate) << "the loop never waited";
    EXPECT_LT(watch.LongestMs(), 100) << watch.Describe();
  }
  // The watch gave the poll back.
  EXPECT_EQ(g_main_context_get_poll_func(context), LateWakingPoll);
  g_main_context_set_poll_func(context, gRealPoll);
}

// A pause in which the thread read pages of a file back from the disc says how many: the count
// that tells the machine's memory pressure from a call of ours.
TEST(EventLoopWatch, APauseCountsThePagesReadBackFromTheDisc) {
  // The working folder (the build tree) rather than the temporary one, which may be held in memory.
  const std::string path = "event-loop-watch-pages";
  constexpr std::size_t kSize = 4 << 20;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 20, 'p');
  for (std::size_t at = 0; at < kSize; at += block.size())
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ASSERT_EQ(::fsync(fd), 0);
  // Clean pages leave the page cache on request, so touching them again reads them back.
  ASSERT_EQ(::posix_fadvise(fd, 0, kSize, POSIX_FADV_DONTNEED), 0);
  void* map = ::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident(kSize / 4096);
  ASSERT_EQ(::mincore(map, kSize, resident.data()), 0);
  if (std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; })) {
    ::munmap(map, kSize);
    ::close(fd);
    ::unlink(path.c_str());
    GTEST_SKIP() << "the working folder's file system kept every page in memory: none can be read back";
  }

  orv::test::TEventLoopWatch watch;
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  unsigned sum = 0;
  const auto* bytes = static_cast<const unsigned char*>(map);
  for (std::size_t at = 0; at < kSize; at += 4096) sum += bytes[at];
  // Fast storage reads the pages back within a millisecond: a wait of the code's own in the same
  // pause makes it the longest, whose counts the description gives.
  ::poll(nullptr, 0, 100);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  watch.Stop();
  ::munmap(map, kSize);
  ::close(fd);
  ::unlink(path.c_str());

  EXPECT_EQ(sum, 'p' * (kSize / 4096));
  const std::string said = watch.Describe();
  const std::size_t at = said.find(" pages read back from the disc");
  ASSERT_NE(at, std::string::npos) << said;
  const std::size_t from = said.rfind(' ', at - 1) + 1;
  EXPECT_GT(std::stoll(said.substr(from, at - from)), 0) << said;
}

}  // namespace
