#include "platform/vcl/Workers.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "platform/vcl/Thread.h"

namespace orv::vcl {

class TWorkers::TWorker : public TThread {
 public:
  explicit TWorker(std::function<void()> work) : FWork(std::move(work)) {}
  ~TWorker() override { WaitUntilDone(); }
  void WaitUntilDone() {
    while (!WaitFor(1000)) std::fprintf(stderr, "workers: still waiting for a background work to end\n");
  }

 protected:
  void Execute() override {
    try {
      FWork();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "workers: a background work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "workers: a background work failed\n");
    }
    FWork = nullptr;   // what the work captured goes with it, on its own thread
  }

 private:
  std::function<void()> FWork;
};

TWorkers::TWorkers() = default;

TWorkers::~TWorkers() { JoinAll(); }

void TWorkers::FreeEnded() {
  std::vector<std::unique_ptr<TWorker>> ended;
  {
    std::lock_guard<std::mutex> l(FLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      if ((*it)->Finished()) {
        ended.push_back(std::move(*it));
        it = FThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: an ended thread's join does not wait.
}

void TWorkers::Run(std::function<void()> work) {
  FreeEnded();
  auto worker = std::make_unique<TWorker>(std::move(work));
  TWorker* started = worker.get();
  {
    std::lock_guard<std::mutex> l(FLock);
    FThreads.push_back(std::move(worker));
  }
  started->Start();
}

void TWorkers::JoinAll() {
  for (;;) {
    std::vector<std::unique_ptr<TWorker>> all;
    {
      std::lock_guard<std::mutex> l(FLock);
      all.swap(FThreads);
    }
    if (all.empty()) return;
    // Each waits (serving synchronised calls on the main thread) and joins as it is freed.
    for (auto& w : all) w->WaitUntilDone();
    all.clear();
  }
}

int TWorkers::Running() const {
  std::lock_guard<std::mutex> l(FLock);
  int n = 0;
  for (const auto& w : FThreads)
    if (!w->Finished()) ++n;
  return n;
}

}  // namespace orv::vcl
