// Executive resources: reader/writer locks that one thread may take recursively, convert from
// exclusive to shared, and try without waiting; with a check of the lock order.
//
// Each resource has a rank (its place in the order of taking). A thread that already holds a
// resource of a higher rank and waits for one of a lower rank breaks the order: the check reports
// it to the lock-order handler (by default one line on standard error) and counts it. Equal ranks
// (the files of one volume, taken in tree order) are allowed. A try acquire never waits and so is
// not checked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::nt {

// Ranks of the driver's resources, in the order they are taken.
enum class LockRank : int {
  Global = 10,
  VcbMain = 20,
  Fcb = 30,
  VcbMedium = 40,
  PacketCache = 50,
  SpaceBitmap = 60,
  Leaf = 100,   // a resource that is never held while taking another
};

class Resource {
 public:
  explicit Resource(LockRank rank, std::string name = std::string());
  ~Resource();
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // Each returns true when acquired; with wait false it returns false instead of blocking.
  bool AcquireExclusive(bool wait);
  bool AcquireShared(bool wait);
  // Shared, without waiting for exclusive waiters to go first (a lazy-writer style acquire that
  // does not wait at all when an exclusive owner holds it).
  bool AcquireSharedStarveExclusive(bool wait);
  // Releases one acquisition of the calling thread.
  void Release();
  // The calling thread holds it exclusive (once or more); becomes a shared owner instead.
  void ConvertExclusiveToShared();

  bool IsAcquiredExclusive() const;   // by the calling thread
  bool IsAcquiredShared() const;      // by the calling thread, shared or exclusive
  LockRank Rank() const { return FRank; }
  const std::string& Name() const { return FName; }

 private:
  bool Acquire(bool exclusive, bool wait, bool starve);
  struct Owner {
    std::thread::id id;
    int count;
  };
  Owner* FindShared(std::thread::id id);

  LockRank FRank;
  std::string FName;
  mutable std::mutex FMutex;
  std::condition_variable FCv;
  std::thread::id FExclusiveOwner{};
  int FExclusiveCount = 0;
  std::vector<Owner> FShared;
  int FExclusiveWaiters = 0;
};

// Called when a thread breaks the lock order: (resource being taken, resource held of a higher
// rank). Returns the previous handler. Thread-safe.
using LockOrderHandler = std::function<void(const Resource&, const Resource&)>;
LockOrderHandler SetLockOrderHandler(LockOrderHandler h);
// Violations seen in this process so far.
uint64_t LockOrderViolations();

// Holds one acquisition for a scope.
class ResourceGuard {
 public:
  ResourceGuard() = default;
  ResourceGuard(Resource& r, bool exclusive) : FRes(&r) {
    exclusive ? r.AcquireExclusive(true) : r.AcquireShared(true);
  }
  ~ResourceGuard() { Reset(); }
  ResourceGuard(const ResourceGuard&) = delete;
  ResourceGuard& operator=(const ResourceGuard&) = delete;
  // Takes over one acquisition already made by the caller.
  void Adopt(Resource& r) { Reset(); FRes = &r; }
  void Reset() {
    if (FRes) FRes->Release();
    FRes = nullptr;
  }

 private:
  Resource* FRes = nullptr;
};

}  // namespace orv::nt
