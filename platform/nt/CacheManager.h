// The cache manager's stand-in: a per-file cache of 64 KiB views over the file's data, filled by
// paging reads through the file system and written back by paging writes, with a lazy writer
// that writes dirty views behind the callers once a second.
//
// A file system gives each cached file one CacheMap with its paging routine (which must send a
// paging request to the file system itself, never through the cache) and its lazy-writer
// callbacks. The cache of all files together holds at most a fixed budget; clean views are
// dropped least recently used first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/nt/NtStatus.h"

namespace orv::nt {

class CacheManager;

class CacheMap {
 public:
  static constexpr uint32_t kViewSize = 64 * 1024;
  // Paging transfer: reads or writes `length` bytes at `offset` of the file; returns a status.
  using PagingIo = std::function<NTSTATUS(bool write, int64_t offset, uint32_t length, uint8_t* buffer)>;
  struct Callbacks {
    std::function<bool(bool wait)> acquireForLazyWrite;
    std::function<void()> releaseFromLazyWrite;
  };

  ~CacheMap();
  CacheMap(const CacheMap&) = delete;
  CacheMap& operator=(const CacheMap&) = delete;

  // Copies from the cache, reading missing views through the paging routine. Returns false when
  // a view is missing and wait is false (nothing copied). A paging failure raises its status.
  bool CopyRead(int64_t offset, uint32_t length, bool wait, uint8_t* out);
  // Copies into the cache; the views become dirty. False when a view must be read first and wait
  // is false. A view the write covers whole, or one that starts at or after `validData` (when
  // given), is not read first: it starts as zeros.
  bool CopyWrite(int64_t offset, uint32_t length, bool wait, const uint8_t* in, int64_t validData = -1);
  // Writes the dirty views of a range back (length 0: the whole file); returns the first failure.
  NTSTATUS Flush(int64_t offset = 0, uint32_t length = 0);
  // Drops every view without writing.
  void Purge();
  void SetFileSize(int64_t size);
  int64_t FileSize() const;
  void SetReadAheadGranularity(uint32_t bytes) { FReadAhead = bytes; }
  size_t CachedViews() const;
  // Whether data of the file is not written back yet: a dirty view, or one whose write-back
  // (the lazy writer's) is still on its way; such a write may yet fail and make it dirty again.
  bool HasDirty() const;
  size_t DirtyBytes() const;

 private:
  friend class CacheManager;
  CacheMap(CacheManager& cm, int64_t fileSize, PagingIo io, Callbacks cb);
  struct View {
    std::unique_ptr<uint8_t[]> data;   // kViewSize bytes
    bool dirty = false;
    bool writing = false;   // its write-back runs (it was dirty when that began)
  };
  // Looks a view up (LRU touch); reads it when missing and allowed. Caller holds the cache's
  // mutex in lk, which is let go while the paging read runs.
  // zeroed: the view is not read (it starts as zeros); whole: the caller fills every byte.
  View* GetView(int64_t index, bool wait, std::unique_lock<std::mutex>& lk, bool zeroed = false, bool whole = false);
  NTSTATUS WriteBackLocked(int64_t index, std::unique_lock<std::mutex>& lk);

  CacheManager& FCm;
  PagingIo FIo;
  Callbacks FCb;
  int64_t FFileSize;
  // Passes of the lazy writer at work on this map (under the cache's mutex): the map is not torn
  // down under them (see ~CacheMap).
  int FLazyPins = 0;
  uint32_t FReadAhead = kViewSize;
  std::unordered_map<int64_t, std::list<std::pair<CacheMap*, int64_t>>::iterator> FIndex;
  std::unordered_map<int64_t, View> FViews;
};

class CacheManager {
 public:
  explicit CacheManager(size_t budgetBytes = 64u << 20);
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // The cache map of a file (CcInitializeCacheMap).
  std::unique_ptr<CacheMap> InitializeCacheMap(int64_t fileSize, CacheMap::PagingIo io, CacheMap::Callbacks cb);
  // Runs one pass of the lazy writer now (tests; also what the lazy-writer thread does each second).
  void LazyWritePass();
  size_t CachedBytes() const;

 private:
  friend class CacheMap;
  void Touch(CacheMap* m, int64_t index);       // LRU: most recent at the front
  void Forget(CacheMap* m, int64_t index);
  void Evict();                                 // drops clean views while over budget
  // View buffers are kept for reuse (up to the budget): fresh memory costs a page fault per page.
  std::unique_ptr<uint8_t[]> TakeBuffer();      // caller holds FMutex
  void GiveBuffer(std::unique_ptr<uint8_t[]> b);   // caller holds FMutex
  std::vector<std::unique_ptr<uint8_t[]>> FSpare;
  void LazyWriter();
  void StartLazyWriter();

  size_t FBudget;
  mutable std::mutex FMutex;   // guards every map's views, the LRU list and the map set
  std::list<std::pair<CacheMap*, int64_t>> FLru;
  std::vector<CacheMap*> FMaps;
  size_t FBytes = 0;
  bool FStop = false;
  std::condition_variable FCv;
  std::condition_variable FUnpinned;   // a lazy writer's pass let go of a map
  std::mutex FThreadMutex;   // guards FThread's start (a cache map may start it late)
  std::thread FThread;
};

CacheManager& SystemCache();

}  // namespace orv::nt
