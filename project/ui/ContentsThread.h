// Counts a project's tracks or a folder's contents on a worker thread for the property dialogs;
// the counts arrive on the main thread.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class TTreeVCD;
class TTreeFileFolder;

struct TContentsCount {
  std::int32_t Folders = 0;
  std::int32_t Files = 0;
  std::int64_t Bytes = 0;
  std::int32_t Sectors = 0;
};

class TGetContentsThread {
 public:
  TGetContentsThread() = default;
  // Asks the worker to stop and waits for it; pending reports are dropped.
  ~TGetContentsThread();

  std::function<void(const TContentsCount&)> OnProgress;
  std::function<void()> OnDone;
  TTreeFileFolder* FFolder = nullptr;
  TTreeVCD* FProject = nullptr;

  void Start();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  void WaitFor();

 private:
  void Execute();
  void CountFolder(TTreeFileFolder* folder);
  void DoProgress();
  void DoDone();
  TContentsCount FCount;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
  QObject FContext;  // reports are queued to the main thread in its name
};
