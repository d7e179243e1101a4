// Blocks given back come out again for the next use of their size; the pool never holds more
// than its bound nor blocks of an older size, and hands no block to two users at once.
#include "platform/fileio/SparePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using orv::fileio::SparePool;

TEST(SparePool, AGivenBlockServesTheNextTakeOfItsSizeOnly) {
  SparePool pool(2);
  auto a = pool.Take(4096);
  std::uint8_t* const at = a.get();
  a[0] = 0x5a;
  pool.Give(std::move(a), 4096);
  EXPECT_EQ(pool.Kept(), 1u);

  auto other = pool.Take(8192);   // another size: a new block, the kept one stays
  EXPECT_NE(other.get(), at);
  EXPECT_EQ(pool.Kept(), 1u);

  auto again = pool.Take(4096);   // the kept block, as it was left
  EXPECT_EQ(again.get(), at);
  EXPECT_EQ(again[0], 0x5a);
  EXPECT_EQ(pool.Kept(), 0u);

  pool.Give(nullptr, 4096);
  EXPECT_EQ(pool.Kept(), 0u);
}

TEST(SparePool, KeepsAtMostItsBoundAndOnlyTheLastSizeGiven) {
  SparePool pool(2);
  for (int i = 0; i < 3; ++i) pool.Give(pool.Take(1024), 1024);   // one block, given thrice
  EXPECT_EQ(pool.Kept(), 1u);
  auto b1 = pool.Take(1024), b2 = pool.Take(1024), b3 = pool.Take(1024);
  pool.Give(std::move(b1), 1024);
  pool.Give(std::move(b2), 1024);
  pool.Give(std::move(b3), 1024);   // beyond the bound: freed
  EXPECT_EQ(pool.Kept(), 2u);

  pool.Give(pool.Take(2048), 2048);   // a new size drops the blocks of the old one
  EXPECT_EQ(pool.Kept(), 1u);
  auto taken = pool.Take(1024);
  EXPECT_EQ(pool.Kept(), 1u);
}

TEST(SparePool, ThreadsTakingAndGivingNeverShareABlock) {
  SparePool pool(4);
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> clashes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto block = pool.Take(256);
        // Mark the block as this thread's, then check nobody else wrote it meanwhile.
        for (int k = 0; k < 256; ++k) block[k] = static_cast<std::uint8_t>(t);
        std::this_thread::yield();
        for (int k = 0; k < 256; ++k)
          if (block[k] != static_cast<std::uint8_t>(t)) ++clashes[t];
        pool.Give(std::move(block), 256);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(clashes[t], 0) << "thread " << t;
  EXPECT_LE(pool.Kept(), 4u);
}
