/*
 * Implements a recursive lock held exclusively by one thread or shared by several, with a check
 * that threads take locks in rank order. Acquire does the work of the three public acquire calls,
 * and Release undoes one acquisition of either kind. FMutex guards the owner records, while a
 * per-thread list of held resources feeds the order check. A violation is counted and handed to
 * the handler or printed; it does not by itself stop the acquisition.
 */
#include "platform/nt/Resource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace orv::nt {

namespace {

// Resources the calling thread holds, one entry per acquisition, in the order taken, for the
// order check. A fixed array: noting an acquisition never fails (it follows the acquisition), and
// a thread_local with a destructor could end the process at its first use where memory is short
// (see platform/win/Memory.h). Acquisitions past kMaxHeld are not checked.
constexpr size_t kMaxHeld = 64;
thread_local const Resource* tHeld[kMaxHeld];
thread_local size_t tHeldCount = 0;

std::mutex gHandlerMutex;
LockOrderHandler gHandler;
std::atomic<uint64_t> gViolations{0};

// Reports the highest-ranked held resource above the new one: with ranks 2, 7 and 5 held, taking
// rank 3 names the 7. Equal ranks pass.
void CheckOrder(const Resource& r) {
  const Resource* worst = nullptr;
  for (size_t i = 0; i < tHeldCount; ++i) {
    const Resource* h = tHeld[i];
    if (h == &r) return;   // recursive acquisition: no new order
    if (static_cast<int>(h->Rank()) > static_cast<int>(r.Rank()) &&
        (!worst || static_cast<int>(h->Rank()) > static_cast<int>(worst->Rank())))
      worst = h;
  }
  if (!worst) return;
  ++gViolations;
  LockOrderHandler h;
  {
    // The handler is copied so that it runs outside gHandlerMutex and may itself call
    // SetLockOrderHandler.
    std::lock_guard<std::mutex> g(gHandlerMutex);
    h = gHandler;
  }
  if (h) {
    h(r, *worst);
  } else {
    std::fprintf(stderr, "lock order: %s (rank %d) taken while holding %s (rank %d)\n", r.Name().c_str(),
                 static_cast<int>(r.Rank()), worst->Name().c_str(), static_cast<int>(worst->Rank()));
  }
}

void NoteHeld(const Resource* r) {
  if (tHeldCount < kMaxHeld) tHeld[tHeldCount++] = r;
}

void NoteReleased(const Resource* r) {
  // Drops the newest matching entry and closes the gap, so the rest stay in the order taken.
  // Without a match nothing changes.
  for (size_t i = tHeldCount; i-- > 0;)
    if (tHeld[i] == r) {
      std::copy(tHeld + i + 1, tHeld + tHeldCount, tHeld + i);
      --tHeldCount;
      return;
    }
}

}  // namespace

LockOrderHandler SetLockOrderHandler(LockOrderHandler h) {
  std::lock_guard<std::mutex> g(gHandlerMutex);
  std::swap(gHandler, h);
  return h;
}

uint64_t LockOrderViolations() { return gViolations.load(); }

Resource::Resource(LockRank rank, std::string name) : FRank(rank), FName(std::move(name)) {
  if (FName.empty()) FName = "resource";
}

Resource::~Resource() = default;

// The caller holds FMutex; the pointer is good only until FShared changes.
Resource::Owner* Resource::FindShared(std::thread::id id) {
  for (auto& o : FShared)
    if (o.id == id) return &o;
  return nullptr;
}

bool Resource::Acquire(bool exclusive, bool wait, bool starve) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(FMutex);
  // Recursion: an exclusive owner may take it again either way.
  if (FExclusiveCount > 0 && FExclusiveOwner == me) {
    // A shared request by the exclusive owner is counted here too, and needs its own Release.
    ++FExclusiveCount;
    NoteHeld(this);
    return true;
  }
  if (!exclusive) {
    if (Owner* o = FindShared(me)) {   // a shared owner takes it again at once
      // Waiting writers are passed over: they wait for this thread to let go, so queueing behind
      // them would deadlock.
      ++o->count;
      NoteHeld(this);
      return true;
    }
  } else if (FindShared(me)) {
    // Shared to exclusive would wait for itself.
    throw std::logic_error("resource " + FName + ": exclusive acquire while holding it shared");
  }
  auto free = [&] {
    if (exclusive) return FExclusiveCount == 0 && FShared.empty();
    if (FExclusiveCount > 0) return false;
    // Waiting writers hold back new readers, so a steady stream of readers cannot keep them out;
    // starve lifts that.
    return starve || FExclusiveWaiters == 0;
  };
  if (!free()) {
    if (!wait) return false;
    // The check runs without FMutex, so a handler may query this resource.
    lk.unlock();
    CheckOrder(*this);
    lk.lock();
    if (exclusive) ++FExclusiveWaiters;
    FCv.wait(lk, free);
    if (exclusive) --FExclusiveWaiters;
  } else if (wait) {
    // A free resource taken with wait false skips the order check, as such a call never blocks.
    lk.unlock();
    CheckOrder(*this);
    lk.lock();
    if (!free()) {   // lost a race while checking
      if (exclusive) ++FExclusiveWaiters;
      FCv.wait(lk, free);
      if (exclusive) --FExclusiveWaiters;
    }
  }
  if (exclusive) {
    FExclusiveOwner = me;
    FExclusiveCount = 1;
  } else {
    FShared.push_back({me, 1});
  }
  NoteHeld(this);
  return true;
}

bool Resource::AcquireExclusive(bool wait) { return Acquire(true, wait, false); }
bool Resource::AcquireShared(bool wait) { return Acquire(false, wait, false); }
bool Resource::AcquireSharedStarveExclusive(bool wait) { return Acquire(false, wait, true); }

void Resource::Release() {
  const auto me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FExclusiveCount > 0 && FExclusiveOwner == me) {
      if (--FExclusiveCount == 0) FExclusiveOwner = std::thread::id{};
    } else if (Owner* o = FindShared(me)) {
      if (--o->count == 0) FShared.erase(FShared.begin() + (o - FShared.data()));
    } else {
      throw std::logic_error("resource " + FName + " released by a thread that does not hold it");
    }
  }
  NoteReleased(this);
  // Readers and writers sleep on one condition variable with different predicates, so all are
  // woken to test their own.
  FCv.notify_all();
}

void Resource::ConvertExclusiveToShared() {
  const auto me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FExclusiveCount == 0 || FExclusiveOwner != me)
      throw std::logic_error("resource " + FName + " converted by a thread that does not own it");
    // The count moves over: three exclusive acquisitions become a shared hold of three that still
    // needs three releases, so the thread's held list stays right.
    FShared.push_back({me, FExclusiveCount});
    FExclusiveCount = 0;
    FExclusiveOwner = std::thread::id{};
  }
  FCv.notify_all();
}

bool Resource::IsAcquiredExclusive() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FExclusiveCount > 0 && FExclusiveOwner == std::this_thread::get_id();
}

bool Resource::IsAcquiredShared() const {
  std::lock_guard<std::mutex> g(FMutex);
  const auto me = std::this_thread::get_id();
  // An exclusive owner counts as a shared holder, though it has no entry in FShared.
  if (FExclusiveCount > 0 && FExclusiveOwner == me) return true;
  for (const auto& o : FShared)
    if (o.id == me) return true;
  return false;
}

}  // namespace orv::nt
