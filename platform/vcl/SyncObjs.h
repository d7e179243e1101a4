// Events and critical sections with the class library's semantics, in plain C++.
//
// TEvent is a Windows-style event: manual-reset events stay signalled until ResetEvent; an
// auto-reset event releases exactly one waiter and resets itself. Every wait takes a bound in
// milliseconds (INFINITE only where a cancel exists: SetEvent from the cancelling side, or
// Close). All events of the process share one lock and one condition variable, which makes
// waiting for several events at once (WaitForMultiple) exact; the suite uses a handful of
// events, so the shared wake-ups cost nothing measurable.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

class TEvent {
 public:
  // manualReset: stays signalled until ResetEvent; else one waiter consumes the signal.
  explicit TEvent(bool manualReset = true, bool initialState = false);
  ~TEvent();  // closes the event: waiters still inside WaitFor return wrAbandoned
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits until signalled (wrSignaled), `timeoutMs` passed (wrTimeout; 0 only tests), the event
  // was closed while waiting (wrAbandoned) or it was already closed (wrError).
  TWaitResult WaitFor(std::uint32_t timeoutMs);
  // Closes the event: current waiters return wrAbandoned, later waits wrError.
  void Close();

  bool ManualReset() const { return FManualReset; }
  // How many threads are inside a wait for it now: lets a test know that a waiter has got there
  // before it signals or closes the event.
  unsigned Waiters() const;

  // Waits for several events at once: waitAll = all of them signalled at the same moment (auto-reset
  // ones are consumed together), else any one (the lowest index wins and is consumed). `index`
  // receives the signalled event's index for waitAll = false. wrAbandoned when one is closed
  // while waiting, wrError when one is closed already or the list is empty.
  static TWaitResult WaitForMultiple(const std::vector<TEvent*>& events, bool waitAll, std::uint32_t timeoutMs,
                                     int* index = nullptr);

 private:
  const bool FManualReset;
  bool FSignaled;          // guarded by the shared event lock
  bool FClosed = false;    // guarded by the shared event lock
  unsigned FWaiters = 0;   // guarded by the shared event lock
};

// A manual-reset event, initially not signalled.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() : TEvent(true, false) {}
};

// A critical section: recursive, like the Windows object it stands for. Usable with
// std::lock_guard (lock/unlock).
class TCriticalSection {
 public:
  void Acquire() { FMutex.lock(); }
  void Release() { FMutex.unlock(); }
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }

 private:
  std::recursive_mutex FMutex;
};
