#include "platform/vcl/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// A gate the works wait at until the test opens it (bounded: a work never waits forever).
struct Gate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = false;
  int Waiting = 0;
  void Pass() {
    std::unique_lock<std::mutex> l(Lock);
    ++Waiting;
    Changed.notify_all();
    Changed.wait_for(l, std::chrono::seconds(30), [this] { return Open; });
  }
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, std::chrono::seconds(30), [&] { return Waiting >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> l(Lock);
    Open = true;
    Changed.notify_all();
  }
};

TEST(Workers, JoinAllWaitsForEveryWorkStarted) {
  Gate gate;
  std::atomic<int> done{0};
  orv::vcl::TWorkers workers;
  for (int i = 0; i < 3; ++i)
    workers.Run([&] {
      gate.Pass();
      ++done;
    });
  ASSERT_TRUE(gate.WaitForWaiting(3));
  EXPECT_EQ(workers.Running(), 3);
  EXPECT_EQ(done.load(), 0);
  gate.Release();
  workers.JoinAll();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(workers.Running(), 0);
  // The group serves on after a JoinAll.
  workers.Run([&] { ++done; });
  workers.JoinAll();
  EXPECT_EQ(done.load(), 4);
}

TEST(Workers, TheOwnersEndWaitsForTheWorkThatBorrowsItsData) {
  // The work writes into its owner's data after the owner was told to go: the group, declared
  // after the data, lets the owner go only once the work has ended.
  struct Owner {
    std::unique_ptr<int> Data = std::make_unique<int>(0);
    orv::vcl::TWorkers Workers;
  };
  Gate gate;
  std::atomic<bool> finished{false};
  {
    Owner owner;
    int* data = owner.Data.get();
    owner.Workers.Run([&gate, data, &finished] {
      gate.Pass();
      *data = 42;
      finished = true;
    });
    ASSERT_TRUE(gate.WaitForWaiting(1));
    gate.Release();
  }
  EXPECT_TRUE(finished.load());
}

TEST(Workers, AFailingWorkEndsAloneAndEndedThreadsAreFreed) {
  orv::vcl::TWorkers workers;
  std::atomic<int> done{0};
  workers.Run([] { throw std::runtime_error("fails"); });
  workers.Run([&] { ++done; });
  workers.JoinAll();
  EXPECT_EQ(done.load(), 1);
  for (int i = 0; i < 50; ++i) workers.Run([&] { ++done; });
  workers.JoinAll();
  EXPECT_EQ(done.load(), 51);
  EXPECT_EQ(workers.Running(), 0);
}

}  // namespace
