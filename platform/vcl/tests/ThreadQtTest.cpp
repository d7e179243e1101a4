/*
 * Checks that methods given to Synchronize run on the thread of the Qt application object, first
 * while the test pumps events and then while that thread is blocked in JoinAll. The dispatcher is
 * shared by the whole process, so the second test installs it only when none is there.
 */
#include "platform/vcl/ThreadQt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

#include "platform/vcl/Thread.h"
#include "platform/vcl/Workers.h"
#include "tests/support/TestSupport.h"

namespace {

class TCounting : public TThread {
 public:
  // Ends the thread while FCalls and FOnMain still exist, as a queued method may still be using
  // them.
  ~TCounting() override {
    Terminate();
    WaitFor(10000);
  }
  std::atomic<int> FCalls{0};
  // Starts true and is only ever cleared, so a single call on a wrong thread is enough to fail the
  // test.
  std::atomic<bool> FOnMain{true};

 protected:
  void Execute() override {
    for (int i = 0; i < 10 && !Terminated(); ++i) {
      Synchronize([this] {
        ++FCalls;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) FOnMain = false;
      });
    }
  }
};

TEST(ThreadQt, SynchronizeRunsFromTheEventLoop) {
  orv::vcl::InstallQtSynchronizer();
  ASSERT_TRUE(orv::vcl::SynchronizerInstalled());
  ASSERT_TRUE(orv::vcl::IsMainThread());
  TCounting t;
  bool terminated = false;
  t.OnTerminate = [&](TThread*) { terminated = true; };
  t.Start();
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return t.Finished(); }, std::chrono::seconds(60)));
  EXPECT_EQ(t.FCalls, 10);
  EXPECT_TRUE(t.FOnMain);
  EXPECT_TRUE(terminated);
}

}  // namespace

namespace {

// A group joined on the main thread while its work waits for the main thread: JoinAll serves the
// work's synchronised call instead of deadlocking.
TEST(ThreadQt, WorkersJoinedOnTheMainThreadServeSynchronize) {
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();
  std::atomic<bool> ranOnMain{false};
  {
    orv::vcl::TWorkers workers;
    workers.Run([&] {
      TThread::Synchronize(nullptr, [&] {
        ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
      });
    });
    workers.JoinAll();
  }
  EXPECT_TRUE(ranOnMain.load());
}

}  // namespace
