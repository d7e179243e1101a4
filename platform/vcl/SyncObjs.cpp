/*
 * Keeps events as plain flags under one process-wide mutex, with one condition variable that wakes
 * the waiters of every event. A change sets its flag under the lock, then notifies; each woken
 * waiter tests its own events again. A wait for one event is a wait for a list of one.
 */
#include "platform/vcl/SyncObjs.h"

#include <chrono>
#include <condition_variable>

namespace {

std::mutex& EventLock() {
  static std::mutex m;
  return m;
}

std::condition_variable& EventCond() {
  static std::condition_variable cv;
  return cv;
}

// Waits on the shared condition until `ready` answers a result, or the bound passes.
template <typename Ready>
TWaitResult WaitShared(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, Ready ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    TWaitResult r = wrTimeout;
    if (ready(r)) return r;
    if (timeoutMs == INFINITE) {
      EventCond().wait(lock);
    } else if (EventCond().wait_until(lock, deadline) == std::cv_status::timeout) {
      // A signal can arrive between the timeout and retaking the lock, so one last test keeps it
      // from being reported as wrTimeout.
      if (ready(r)) return r;
      return wrTimeout;
    }
  }
}

}  // namespace

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}

TEvent::~TEvent() {
  // Must precede the lock below: Close takes the same non-recursive mutex.
  Close();
  // Waiters leave as soon as they see FClosed; the object must outlive them.
  std::unique_lock<std::mutex> lock(EventLock());
  while (FWaiters > 0) {
    EventCond().notify_all();
    // Waiting releases the lock, which the leaving waiters need to lower FWaiters.
    EventCond().wait_for(lock, std::chrono::milliseconds(5));
  }
}

unsigned TEvent::Waiters() const {
  std::lock_guard<std::mutex> lock(EventLock());
  return FWaiters;
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(EventLock());
    FSignaled = true;
  }
  // Waking just one thread could pick a waiter of another event and leave this signal unnoticed.
  EventCond().notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(EventLock());
  FSignaled = false;
}

void TEvent::Close() {
  {
    std::lock_guard<std::mutex> lock(EventLock());
    FClosed = true;
  }
  EventCond().notify_all();
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  TEvent* self = this;
  return WaitForMultiple({self}, true, timeoutMs);
}

TWaitResult TEvent::WaitForMultiple(const std::vector<TEvent*>& events, bool waitAll, std::uint32_t timeoutMs,
                                    int* index) {
  if (events.empty()) return wrError;
  std::unique_lock<std::mutex> lock(EventLock());
  for (TEvent* e : events) {
    if (e == nullptr || e->FClosed) return wrError;
  }
  for (TEvent* e : events) ++e->FWaiters;
  TWaitResult result = WaitShared(lock, timeoutMs, [&](TWaitResult& r) {
    // Tested before the signals, so a closed event ends the wait even if another is signalled.
    for (TEvent* e : events) {
      if (e->FClosed) {
        r = wrAbandoned;
        return true;
      }
    }
    if (waitAll) {
      // Nothing is consumed until all are signalled: with A set and B not, A stays set for other
      // waiters.
      for (TEvent* e : events) {
        if (!e->FSignaled) return false;
      }
      for (TEvent* e : events) {
        if (!e->FManualReset) e->FSignaled = false;
      }
      r = wrSignaled;
      return true;
    }
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i]->FSignaled) {
        if (!events[i]->FManualReset) events[i]->FSignaled = false;
        if (index != nullptr) *index = static_cast<int>(i);
        r = wrSignaled;
        return true;
      }
    }
    return false;
  });
  for (TEvent* e : events) --e->FWaiters;
  if (result == wrAbandoned) EventCond().notify_all();  // a closing destructor may be waiting
  return result;
}
