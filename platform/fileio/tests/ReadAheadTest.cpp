// Files read ahead by several threads reach the one consumer in order, each failure at its own
// file's turn; what is read ahead stays bounded, and stopping midway joins the threads.
#include "platform/fileio/ReadAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

using orv::fileio::ReadAhead;

namespace {

// Item i's bytes: i and the byte's place, mixed.
std::uint8_t ByteOf(std::size_t item, std::size_t at) { return static_cast<std::uint8_t>(item * 131 + at * 7); }

void Fill(std::size_t item, std::uint8_t* out, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; ++k) out[k] = ByteOf(item, k);
}

bool Holds(const std::uint8_t* data, std::size_t item, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; ++k)
    if (data[k] != ByteOf(item, k)) return false;
  return true;
}

}  // namespace

TEST(ReadAhead, ItemsComeInOrderWithTheirBytesAndFailures) {
  // Sizes: not read ahead (-1, above the largest), empty, the largest, and many small ones that
  // wrap the ring and its slots several times.
  std::vector<std::int64_t> sizes = {-1, 0, ReadAhead::kMaxSize, ReadAhead::kMaxSize + 1, 5};
  for (int i = 0; i < 3000; ++i) sizes.push_back(1 + (i * 977) % 9000);
  const std::size_t failing = 1234;
  std::atomic<int> reads{0};
  ReadAhead ahead(sizes, [&](std::size_t i, std::uint8_t* out, std::size_t bytes) {
    ++reads;
    if (i == failing) throw std::runtime_error("cannot read item 1234");
    Fill(i, out, bytes);
  }, 4);
  EXPECT_FALSE(ahead.Has(0));
  EXPECT_FALSE(ahead.Has(3));
  EXPECT_TRUE(ahead.Has(1));
  EXPECT_THROW(ahead.Take(0), std::logic_error);  // not read ahead
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    if (!ahead.Has(i)) continue;
    const auto bytes = static_cast<std::size_t>(sizes[i]);
    if (i == failing) {
      try {
        ahead.Take(i);
        FAIL() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot read item 1234");
      }
      continue;
    }
    const std::uint8_t* data = ahead.Take(i);
    ASSERT_TRUE(Holds(data, i, bytes)) << "item " << i;
    // Asked again (a file over two of the consumer's steps): the same bytes.
    ASSERT_EQ(ahead.Take(i), data);
  }
  EXPECT_EQ(reads.load(), static_cast<int>(sizes.size()) - 2);  // each item read once
  EXPECT_THROW(ahead.Take(5), std::logic_error);                 // behind the one held
}

TEST(ReadAhead, PassesOverItemsNotTaken) {
  std::vector<std::int64_t> sizes(100, 100);
  ReadAhead ahead(sizes, Fill, 2);
  EXPECT_TRUE(Holds(ahead.Take(3), 3, 100));
  EXPECT_TRUE(Holds(ahead.Take(70), 70, 100));
  EXPECT_TRUE(Holds(ahead.Take(99), 99, 100));
  EXPECT_THROW(ahead.Take(100), std::logic_error);
}

TEST(ReadAhead, StoppingMidwayEndsTheThreadsWithReadingBounded) {
  std::vector<std::int64_t> sizes(100000, 4096);
  std::atomic<int> reads{0};
  {
    ReadAhead ahead(sizes, [&](std::size_t i, std::uint8_t* out, std::size_t bytes) {
      ++reads;
      Fill(i, out, bytes);
    }, 4);
    for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(Holds(ahead.Take(i), i, 4096));
    // The threads fill what room they have and wait for more: never far ahead of the consumer.
    ahead.Stop();
  }
  EXPECT_LT(reads.load(), 10 + 512 + 4 * 16);
}
