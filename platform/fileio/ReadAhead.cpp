#include "platform/fileio/ReadAhead.h"

#include <algorithm>
#include <stdexcept>

namespace orv::fileio {

ReadAhead::ReadAhead(std::vector<std::int64_t> sizes, ReadFunction read, unsigned threads)
    : FSizes(std::move(sizes)), FRead(std::move(read)), FSlots(kSlots) {
  for (const std::int64_t s : FSizes)
    if (Wanted(s)) ++FWantedCount;
  if (FWantedCount == 0) return;
  FRing.resize(kRing);
  try {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) FThreads.emplace_back([this] { Work(); });
  } catch (...) {
    Stop();
    throw;
  }
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FRoom.notify_all();
  for (auto& t : FThreads) t.join();
  FThreads.clear();
}

// Under FMutex: the room of the files taken so far goes back to the threads.
void ReadAhead::Publish() {
  FPublished = FTaken;
  FPublishedUpTo = FFreedUpTo;
  if (FRoomWaiters > 0) FRoom.notify_all();
}

// The held file's bytes are used: its slot can be claimed again.
void ReadAhead::Release() {
  Slot& done = FSlots[FTaken % kSlots];
  FFreedUpTo = done.begin + static_cast<std::uint64_t>(FSizes[done.index]);
  done.ready.store(false);
  ++FTaken;
  FHolding = false;
  if (FTaken - FPublished >= kHandBack) {
    std::lock_guard lock(FMutex);
    Publish();
  }
}

const std::uint8_t* ReadAhead::Take(std::size_t index) {
  for (;;) {
    if (FHolding) {
      const Slot& held = FSlots[FTaken % kSlots];
      if (held.index == index) {
        if (held.error) std::rethrow_exception(held.error);
        return FRing.data() + held.begin % kRing;
      }
      if (held.index > index) throw std::logic_error("read ahead: a file was asked for after a later one");
      Release();
    }
    if (FTaken >= FWantedCount) throw std::logic_error("read ahead: the file was not read ahead");
    Slot& s = FSlots[FTaken % kSlots];
    if (!s.ready.load()) {
      std::unique_lock lock(FMutex);
      Publish();  // the threads may be waiting for this room
      FWaitingFor.store(&s);
      FReady.wait(lock, [&] { return s.ready.load(); });
      FWaitingFor.store(nullptr);
    }
    FHolding = true;  // passed over (below `index`) at the next turn, else given out
  }
}

void ReadAhead::Work() {
  std::vector<Slot*> claimed;
  claimed.reserve(kClaim);
  std::unique_lock lock(FMutex);
  for (;;) {
    while (!FStopping && claimed.size() < kClaim) {
      while (FNext < FSizes.size() && !Wanted(FSizes[FNext])) ++FNext;
      if (FNext == FSizes.size()) break;
      const std::uint64_t size = static_cast<std::uint64_t>(FSizes[FNext]);
      std::uint64_t begin = FEnd;
      if (begin % kRing + size > kRing) begin += kRing - begin % kRing;  // not across the ring's end
      if (FClaimed - FPublished >= kSlots || begin + size - FPublishedUpTo > kRing) {
        if (!claimed.empty()) break;  // read what is claimed first
        ++FRoomWaiters;
        FRoom.wait(lock);
        --FRoomWaiters;
        continue;
      }
      Slot& s = FSlots[FClaimed % kSlots];
      s.index = FNext++;
      s.begin = begin;
      FEnd = begin + size;
      ++FClaimed;
      claimed.push_back(&s);
    }
    if (claimed.empty() || FStopping) return;  // stopping, or no file left
    lock.unlock();
    for (Slot* s : claimed) {
      if (FStopping.load()) return;  // nobody takes the rest
      s->error = nullptr;
      try {
        FRead(s->index, FRing.data() + s->begin % kRing, static_cast<std::size_t>(FSizes[s->index]));
      } catch (...) {
        s->error = std::current_exception();
      }
      s->ready.store(true);
      if (FWaitingFor.load() == s) {
        std::lock_guard wake(FMutex);
        FReady.notify_one();
      }
    }
    claimed.clear();
    lock.lock();
  }
}

}  // namespace orv::fileio
