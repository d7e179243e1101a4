#include "platform/vcl/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSignalledAutoResetReleasesOne) {
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(10), wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), wrTimeout);

  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(10), wrTimeout);

  // One SetEvent of an auto-reset event releases exactly one of two waiters; the second
  // SetEvent the other one.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (autoReset.WaitFor(60000) == wrSignaled) ++released;
    });
  }
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return autoReset.Waiters() == 2; }, 60s));
  autoReset.SetEvent();
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return released == 1; }, 60s));
  EXPECT_FALSE(orv::test::RunEventsUntil([&] { return released > 1; }, 50ms)) << "one signal released both";
  autoReset.SetEvent();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released, 2);
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  TEvent e(false, false);
  std::thread setter([&] {
    // Signals once this thread waits, so the wait is woken rather than passed through.
    if (orv::test::RunEventsUntil([&] { return e.Waiters() == 1; }, 60s)) e.SetEvent();
  });
  EXPECT_EQ(e.WaitFor(60000), wrSignaled);
  setter.join();
}

TEST(Event, WaitForMultiple) {
  TEvent a(false, false), b(false, false), m(true, false);
  int index = -1;
  EXPECT_EQ(TEvent::WaitForMultiple({&a, &b}, false, 10, &index), wrTimeout);
  b.SetEvent();
  EXPECT_EQ(TEvent::WaitForMultiple({&a, &b}, false, 10, &index), wrSignaled);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(b.WaitFor(0), wrTimeout);  // consumed

  // All: nothing is consumed until every one is signalled.
  a.SetEvent();
  EXPECT_EQ(TEvent::WaitForMultiple({&a, &b, &m}, true, 10), wrTimeout);
  EXPECT_EQ(a.WaitFor(0), wrSignaled);  // still set after the failed wait; consumed here
  a.SetEvent();
  std::thread setter([&] {
    orv::test::RunEventsUntil([&] { return b.Waiters() == 1; }, 60s);
    b.SetEvent();
    m.SetEvent();
  });
  EXPECT_EQ(TEvent::WaitForMultiple({&a, &b, &m}, true, 60000), wrSignaled);
  setter.join();
  EXPECT_EQ(a.WaitFor(0), wrTimeout);
  EXPECT_EQ(b.WaitFor(0), wrTimeout);
  EXPECT_EQ(m.WaitFor(0), wrSignaled);  // manual reset stays
  EXPECT_EQ(TEvent::WaitForMultiple({}, true, 0), wrError);
}

TEST(Event, ClosingAbandonsWaiters) {
  TEvent e(true, false);
  TEvent started(true, false);
  TWaitResult r = wrSignaled;
  std::thread waiter([&] {
    started.SetEvent();
    r = e.WaitFor(5000);
  });
  // A waiter that has not reached WaitFor yet would get wrError: close once it waits.
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return e.Waiters() == 1; }, 60s));
  e.Close();
  waiter.join();
  EXPECT_EQ(r, wrAbandoned);
  EXPECT_EQ(e.WaitFor(0), wrError);
}

TEST(CriticalSection, ExcludesOtherThreadsAndIsRecursive) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the owner may enter again
  cs.Leave();
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Leave();

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<TCriticalSection> lock(cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
