// TWorkers: a group of background threads that its owner joins. Work that must not hold up the
// calling thread (a save the bus answers later, a changer moving a disc) runs on a thread of the
// group; the group is a member of the object whose data the work borrows, declared after that
// data, so the work has ended before the data goes. No thread is ever detached.
//
// JoinAll (and the destructor) waits for every thread of the group; on the main thread it runs
// the methods workers queued with Synchronize meanwhile, as TThread::WaitFor does, so a work that
// synchronises cannot deadlock it. A thread that has ended is freed by the next Run or JoinAll.
// Run and JoinAll may be called from any thread but a thread of the group itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::vcl {

class TWorkers {
 public:
  TWorkers();
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Starts `work` on a thread of its own. An exception that leaves `work` is reported on stderr
  // (the work reports its own failures).
  void Run(std::function<void()> work);
  // Waits until every thread started so far has ended.
  void JoinAll();
  // Threads started and not yet ended.
  int Running() const;

 private:
  class TWorker;
  void FreeEnded();
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TWorker>> FThreads;   // guarded by FLock
};

}  // namespace orv::vcl
