// Interrupt and termination signals of a command-line program taken as a cancel of its current
// operation, so that the operation ends through its own cancel path (drives released, partial
// files removed, log saved) instead of the process being killed mid-way. The hang-up of its
// terminal (a closed window, a dropped remote login) is one of them.
//
// While a TSignalCancel lives, SIGINT, SIGTERM and SIGHUP no longer end the process: the handler only
// writes one byte to a pipe (async-signal-safe); a watcher thread reads it, sets Signalled and
// calls OnSignal on the watcher thread. The previous handlers are restored when it is destroyed.
// One instance at a time per process.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace orv::tools {

class TSignalCancel {
 public:
  // onSignal may be empty; it runs on the watcher thread, once per signal received.
  explicit TSignalCancel(std::function<void()> onSignal = {});
  ~TSignalCancel();
  TSignalCancel(const TSignalCancel&) = delete;
  TSignalCancel& operator=(const TSignalCancel&) = delete;

  // Set once a signal came; operations poll it as their cancel flag.
  const std::atomic<bool>& Signalled() const { return FSignalled; }

 private:
  std::function<void()> FOnSignal;
  std::atomic<bool> FSignalled{false};
  std::atomic<bool> FQuit{false};
  int FPipe[2] = {-1, -1};
  std::thread FWatcher;
};

}  // namespace orv::tools
