// The stall measurement itself: a pause of the loop's thread blocked on a lock is counted whole,
// and its description says where the thread stood.
#include "tests/support/EventLoopWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.unlock();
  });
  { std::lock_guard<std::mutex> wait(lock); }  // the loop's thread stands still here
  holder.join();
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

  EXPECT_GE(watch.LongestMs(), 150) << watch.Describe();
  // A blocked thread is not waiting for a core: nothing of the pause is taken out as the machine's
  // beyond what the scheduler really queued it.
  EXPECT_GE(watch.LongestWallMs(), 190) << watch.Describe();
  EXPECT_NE(watch.Describe().find("where it stood: at "), std::string::npos) << watch.Describe();
  EXPECT_NE(watch.Describe().find("futex"), std::string::npos) << watch.Describe();
}

}  // namespace
