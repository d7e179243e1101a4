#include "platform/vcl/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform/vcl/SyncObjs.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A thread whose body is a function of the test.
class TFuncThread : public TThread {
 public:
  explicit TFuncThread(std::function<void(TFuncThread&)> body) : FBody(std::move(body)) {}
  ~TFuncThread() override {
    Terminate();
    WaitFor(10000);
  }
  using TThread::CheckSuspended;
  using TThread::SetReturnValue;
  using TThread::Synchronize;

 protected:
  void Execute() override { FBody(*this); }

 private:
  std::function<void(TFuncThread&)> FBody;
};

// Installs this test's thread as the main thread, with a dispatcher that does nothing on its
// own: queued methods run only when the test thread waits in WaitFor or calls CheckSynchronize.
// Queued is set when a worker queues a method for the main thread.
class MainThreadFixture : public testing::Test {
 protected:
  void SetUp() override { orv::vcl::InstallSynchronizer(std::this_thread::get_id(), [this] { Queued.Set(); }); }
  void TearDown() override { orv::vcl::RemoveSynchronizer(); }
  orv::test::TTestEvent Queued;
};

TEST(Thread, RunsAfterStartAndReportsItsEnd) {
  std::atomic<bool> ran{false};
  TFuncThread t([&](TFuncThread& self) {
    ran = true;
    self.SetReturnValue(42);
  });
  EXPECT_FALSE(orv::test::RunEventsUntil([&] { return ran.load(); }, 20ms)) << "a thread is created suspended";
  EXPECT_FALSE(t.Started());
  EXPECT_TRUE(t.WaitFor(0));  // never started counts as ended
  t.Start();
  t.Start();  // a second start does nothing
  ASSERT_TRUE(t.WaitFor(60000));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.ReturnValue(), 42);
  EXPECT_FALSE(t.FatalException());
}

TEST(Thread, TerminateEndsTheBodyAndWaitForIsBounded) {
  TFuncThread t([](TFuncThread& self) {
    while (!self.Terminated()) std::this_thread::sleep_for(1ms);
  });
  t.Resume();  // starts a thread never started
  EXPECT_FALSE(t.WaitFor(30));
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.WaitFor(60000));
}

TEST(Thread, ExceptionOfTheBodyIsKept) {
  TFuncThread t([](TFuncThread&) { throw std::runtime_error("boom"); });
  t.Start();
  ASSERT_TRUE(t.WaitFor(60000));
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(Thread, SuspendIsAGateTheThreadPasses) {
  std::atomic<int> passes{0};
  TEvent passed(false, false);
  TFuncThread t([&](TFuncThread& self) {
    while (!self.Terminated()) {
      self.CheckSuspended();
      ++passes;
      passed.SetEvent();
      std::this_thread::sleep_for(1ms);
    }
  });
  t.Start();
  ASSERT_EQ(passed.WaitFor(60000), wrSignaled);
  t.Suspend();
  EXPECT_TRUE(t.Suspended());
  // Only the pass under way when Suspend came may still finish; the next one stops at the gate,
  // however late the thread gets to run.
  const int before = passes;
  EXPECT_FALSE(orv::test::RunEventsUntil([&] { return passes > before + 1; }, 80ms)) << "a pass went through the closed gate";
  passed.ResetEvent();
  t.Resume();
  EXPECT_EQ(passed.WaitFor(60000), wrSignaled);
  t.Suspend();
  const int stopped = passes;
  EXPECT_FALSE(orv::test::RunEventsUntil([&] { return passes > stopped + 1; }, 30ms));
  t.Terminate();  // also opens the gate
  EXPECT_TRUE(t.WaitFor(60000));
}

TEST(Thread, SynchronizeRunsInlineWithoutADispatcher) {
  ASSERT_FALSE(orv::vcl::SynchronizerInstalled());
  std::thread::id where;
  TFuncThread t([&](TFuncThread& self) { self.Synchronize([&] { where = std::this_thread::get_id(); }); });
  t.Start();
  ASSERT_TRUE(t.WaitFor(60000));
  EXPECT_EQ(where, t.ThreadID());
}

TEST_F(MainThreadFixture, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  std::thread::id where;
  int calls = 0;
  TFuncThread t([&](TFuncThread& self) {
    for (int i = 0; i < 20; ++i) self.Synchronize([&] { ++calls; where = std::this_thread::get_id(); });
    self.Synchronize([] { throw std::runtime_error("from the main thread"); });
  });
  std::thread::id onTerminate;
  t.OnTerminate = [&](TThread*) { onTerminate = std::this_thread::get_id(); };
  t.Start();
  ASSERT_TRUE(t.WaitFor(60000));
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(onTerminate, std::this_thread::get_id());
  // The method's exception reached the worker and ended its body.
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);

  // On the main thread itself it runs inline.
  bool inlineRan = false;
  TThread::Synchronize(nullptr, [&] { inlineRan = true; });
  EXPECT_TRUE(inlineRan);
}

TEST_F(MainThreadFixture, TerminateWakesAWorkerWaitingInSynchronize) {
  std::atomic<bool> ran{false};
  TEvent entered(true, false);
  TFuncThread t([&](TFuncThread& self) {
    entered.SetEvent();
    self.Synchronize([&] { ran = true; });
  });
  t.Start();
  ASSERT_EQ(entered.WaitFor(60000), wrSignaled);
  ASSERT_TRUE(Queued.WaitFor(60s)) << "the worker never asked for the main thread";
  t.Terminate();
  // Waiting from another thread than the main one runs no queued method.
  bool ended = false;
  std::thread other([&] { ended = t.WaitFor(60000); });
  other.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(orv::vcl::CheckSynchronize());  // the request was withdrawn
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadFixture, DestroyingAThreadThatSynchronisesDoesNotDeadlock) {
  std::atomic<int> calls{0};
  auto* t = new TFuncThread([&](TFuncThread& self) {
    while (!self.Terminated()) self.Synchronize([&] { ++calls; });
  });
  t->OnTerminate = [&](TThread*) { ++calls; };
  t->Start();
  ASSERT_TRUE(Queued.WaitFor(60s)) << "the worker never asked for the main thread";
  delete t;  // terminates, and runs the pending OnTerminate while waiting
  EXPECT_GE(calls, 1);
}

struct TSelfFreeing : TThread {
  explicit TSelfFreeing(std::atomic<bool>& destroyed) : FDestroyed(destroyed) {}
  ~TSelfFreeing() override { FDestroyed = true; }
  void Execute() override {}
  std::atomic<bool>& FDestroyed;
};

TEST(Thread, FreeOnTerminateFreesTheObject) {
  std::atomic<bool> destroyed{false};
  auto* t = new TSelfFreeing(destroyed);
  t->FreeOnTerminate = true;
  t->Start();
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return destroyed.load(); }, 60s));
}

}  // namespace
