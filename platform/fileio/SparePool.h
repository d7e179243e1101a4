// Large I/O blocks kept for their next use. Memory a process touches for the first time costs a
// page fault per page, which on some virtual machines takes longer than filling the block with
// what it is for; a write ring or a batch of sector records taken anew for every write pays that
// again each time. A pool keeps a few blocks of one size that their users gave back, and hands
// them out again as they are (never cleared: every user fills a block before it reads it).
//
// A pool keeps blocks of the size last given only: a block of another size replaces them, so a
// pool holds at most `keep` blocks of one size, never a collection of every size once used.
// Thread-safe. Pools are meant to live for the whole process (a block may come back at exit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::fileio {

class SparePool {
 public:
  // Keeps at most `keep` blocks.
  explicit SparePool(std::size_t keep) : FKeep(keep) {}
  SparePool(const SparePool&) = delete;
  SparePool& operator=(const SparePool&) = delete;

  // A block of `bytes`: a kept one when there is one of that size, else a new, uninitialised one.
  std::unique_ptr<std::uint8_t[]> Take(std::size_t bytes);
  // Gives `block` of `bytes` back for the next Take; freed when the pool is full. A null block is
  // ignored.
  void Give(std::unique_ptr<std::uint8_t[]> block, std::size_t bytes);

  // Blocks kept now (for tests).
  std::size_t Kept() const;

 private:
  const std::size_t FKeep;
  mutable std::mutex FLock;
  std::size_t FBytes = 0;   // the size of the kept blocks
  std::vector<std::unique_ptr<std::uint8_t[]>> FKept;
};

}  // namespace orv::fileio
