/*
 * Keeps returned byte blocks of a single size for reuse, guarded by one lock. Give stores a block
 * and sets the size kept; Take hands out the last one stored, or allocates when none fits.
 */
#include "platform/fileio/SparePool.h"

#include <utility>

namespace orv::fileio {

std::unique_ptr<std::uint8_t[]> SparePool::Take(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (bytes == FBytes && !FKept.empty()) {
      std::unique_ptr<std::uint8_t[]> block = std::move(FKept.back());
      FKept.pop_back();
      return block;
    }
  }
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);   // left uninitialised
}

void SparePool::Give(std::unique_ptr<std::uint8_t[]> block, std::size_t bytes) {
  if (!block) return;
  std::unique_ptr<std::uint8_t[]> spill;   // freed outside the lock
  // Locals die in reverse order, so blocks of the former size are freed after the guard unlocks.
  std::vector<std::unique_ptr<std::uint8_t[]>> stale;
  std::lock_guard<std::mutex> g(FLock);
  if (bytes != FBytes) {
    stale.swap(FKept);
    FBytes = bytes;
  }
  if (FKept.size() < FKeep)
    FKept.push_back(std::move(block));
  else
    spill = std::move(block);
}

std::size_t SparePool::Kept() const {
  std::lock_guard<std::mutex> g(FLock);
  return FKept.size();
}

}  // namespace orv::fileio
