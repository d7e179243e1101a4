// Small files read ahead by a few threads, in the order a single consumer takes them, so that
// their open, read and close overlap each other and the consumer's work (writing an image,
// filling the write buffers of a recorder). The consumer takes each file's bytes in that same
// order; a file that could not be read raises its error only when the consumer reaches it, on
// the consumer's thread, as if it had read the file itself.
//
// What is read ahead is bounded: at most a few hundred files and a couple of mebibytes not yet
// taken. The threads claim a few files at a time and the consumer hands back the room of a few
// dozen at a time, so that the shared lock and the wake-ups are not paid per file. The
// destructor stops the threads and joins them; a thread finishes at most the file it reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::fileio {

class ReadAhead {
 public:
  // The largest file read ahead; larger ones are the consumer's own.
  static constexpr std::int64_t kMaxSize = 64 * 1024;
  // Reads the `bytes` bytes of item `index` into `out`; throws on failure. Called on the
  // threads, several at once, never twice for one item.
  using ReadFunction = std::function<void(std::size_t index, std::uint8_t* out, std::size_t bytes)>;

  // `sizes[i]`: the bytes of item i to read ahead, or -1 (or more than kMaxSize) when item i is
  // not read ahead. The threads start at once.
  ReadAhead(std::vector<std::int64_t> sizes, ReadFunction read, unsigned threads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  static bool Wanted(std::int64_t size) { return size >= 0 && size <= kMaxSize; }
  // Item `index` is read ahead.
  bool Has(std::size_t index) const { return index < FSizes.size() && Wanted(FSizes[index]); }
  // The bytes of item `index` (read ahead); valid until a Take of another item. Items are taken
  // in ascending order; those read ahead before `index` and not taken are passed over, and
  // taking the item held again gives it again. Throws the item's failure, or std::logic_error
  // for an item that is not read ahead or was passed over.
  const std::uint8_t* Take(std::size_t index);
  // Stops the threads and joins them (also done by the destructor); Take may not follow.
  void Stop();

 private:
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kClaim = 16;         // files a thread claims at a time
  static constexpr std::size_t kHandBack = 32;      // taken files whose room is handed back at a time
  static constexpr std::uint64_t kRing = 2 << 20;   // at least twice kMaxSize: a file never waits
                                                    // for room it cannot get
  struct Slot {
    std::size_t index = 0;    // of the item
    std::uint64_t begin = 0;  // where its bytes start, counted over the ring's turns
    std::exception_ptr error;
    std::atomic<bool> ready{false};  // set by the thread that read it, cleared by the consumer
  };

  void Release();
  void Publish();
  void Work();

  const std::vector<std::int64_t> FSizes;
  const ReadFunction FRead;
  std::size_t FWantedCount = 0;
  std::vector<std::uint8_t> FRing;
  std::vector<Slot> FSlots;  // FTaken % kSlots up to FClaimed % kSlots: claimed, not yet taken
  std::vector<std::thread> FThreads;
  // The consumer's own.
  std::size_t FTaken = 0;        // files taken (or passed over)
  std::uint64_t FFreedUpTo = 0;  // end of the last taken file's bytes (counted over the turns)
  bool FHolding = false;         // the consumer holds the slot FTaken
  // Shared, under FMutex.
  std::mutex FMutex;
  std::condition_variable FReady;  // the file the consumer waits for was read
  std::condition_variable FRoom;   // room was handed back, or stop
  std::size_t FNext = 0;           // the next item to look at
  std::size_t FClaimed = 0;        // files claimed by the threads
  std::uint64_t FEnd = 0;          // end of the last claimed file's bytes
  std::size_t FPublished = 0;      // FTaken as the threads know it
  std::uint64_t FPublishedUpTo = 0;  // FFreedUpTo as the threads know it
  int FRoomWaiters = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<const Slot*> FWaitingFor{nullptr};  // the file the consumer waits for
};

}  // namespace orv::fileio
