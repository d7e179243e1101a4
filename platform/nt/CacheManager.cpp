#include "platform/nt/CacheManager.h"

#include "platform/win/Memory.h"
#include "platform/win/Threads.h"

#include <algorithm>
#include <cstring>

namespace orv::nt {

CacheMap::CacheMap(CacheManager& cm, int64_t fileSize, PagingIo io, Callbacks cb)
    : FCm(cm), FIo(std::move(io)), FCb(std::move(cb)), FFileSize(fileSize) {}

CacheMap::~CacheMap() {
  std::unique_lock<std::mutex> g(FCm.FMutex);
  // No pass of the lazy writer takes the map up any more; one at work on it (it found it dirty
  // before the file's last close) ends first: torn down under it, its write-back would copy views
  // whose buffers went and call the file's callbacks after the file. It never waits for the
  // closer: it only tries the file's lock.
  FCm.FMaps.erase(std::remove(FCm.FMaps.begin(), FCm.FMaps.end(), this), FCm.FMaps.end());
  FCm.FUnpinned.wait(g, [this] { return FLazyPins == 0; });
  for (auto& [index, it] : FIndex) {
    FCm.FBytes -= kViewSize;
    FCm.FLru.erase(it);
  }
  for (auto& [index, v] : FViews) FCm.GiveBuffer(std::move(v.data));
}

CacheMap::View* CacheMap::GetView(int64_t index, bool wait, std::unique_lock<std::mutex>& lk, bool zeroed, bool whole) {
  auto found = FViews.find(index);
  if (found != FViews.end()) {
    FCm.Touch(this, index);
    return &found->second;
  }
  if (!wait) return nullptr;
  const int64_t start = index * kViewSize;
  const int64_t avail = std::max<int64_t>(0, FFileSize - start);
  const uint32_t len = zeroed ? 0 : static_cast<uint32_t>(std::min<int64_t>(kViewSize, avail));
  // Filled by the paging read; only what lies past the end of the file is cleared.
  std::unique_ptr<uint8_t[]> data = FCm.TakeBuffer();
  if (!whole) std::memset(data.get() + len, 0, kViewSize - len);
  if (len > 0) {
    lk.unlock();
    NTSTATUS s = STATUS_SUCCESS;
    try {
      s = FIo(false, start, len, data.get());
    } catch (...) {
      lk.lock();
      throw;
    }
    lk.lock();
    if (!NT_SUCCESS(s)) RaiseStatus(s);
  }
  found = FViews.find(index);   // another reader may have brought it meanwhile
  if (found != FViews.end()) {
    FCm.Touch(this, index);
    return &found->second;
  }
  View& v = FViews[index];
  v.data = std::move(data);
  FCm.FBytes += kViewSize;
  FCm.FLru.emplace_front(this, index);
  FIndex[index] = FCm.FLru.begin();
  return &v;
}

bool CacheMap::CopyRead(int64_t offset, uint32_t length, bool wait, uint8_t* out) {
  std::unique_lock<std::mutex> lk(FCm.FMutex);
  if (!wait) {   // everything must be present
    for (int64_t i = offset / kViewSize; length && i <= (offset + length - 1) / kViewSize; ++i)
      if (!FViews.count(i)) return false;
  }
  while (length > 0) {
    const int64_t index = offset / kViewSize;
    const uint32_t in = static_cast<uint32_t>(offset % kViewSize);
    const uint32_t n = std::min<uint32_t>(length, kViewSize - in);
    View* v = GetView(index, true, lk);
    std::memcpy(out, v->data.get() + in, n);
    out += n;
    offset += n;
    length -= n;
  }
  lk.unlock();
  FCm.Evict();
  return true;
}

bool CacheMap::CopyWrite(int64_t offset, uint32_t length, bool wait, const uint8_t* in, int64_t validData) {
  std::unique_lock<std::mutex> lk(FCm.FMutex);
  if (!wait) {
    for (int64_t i = offset / kViewSize; length && i <= (offset + length - 1) / kViewSize; ++i)
      if (!FViews.count(i)) return false;
  }
  while (length > 0) {
    const int64_t index = offset / kViewSize;
    const uint32_t at = static_cast<uint32_t>(offset % kViewSize);
    const uint32_t n = std::min<uint32_t>(length, kViewSize - at);
    const bool whole = n == kViewSize;
    View* v = GetView(index, true, lk, whole || (validData >= 0 && index * kViewSize >= validData), whole);
    std::memcpy(v->data.get() + at, in, n);
    v->dirty = true;
    in += n;
    offset += n;
    length -= n;
  }
  lk.unlock();
  FCm.Evict();
  return true;
}

NTSTATUS CacheMap::WriteBackLocked(int64_t index, std::unique_lock<std::mutex>& lk) {
  auto it = FViews.find(index);
  if (it == FViews.end() || !it->second.dirty) return STATUS_SUCCESS;
  const int64_t start = index * kViewSize;
  const int64_t avail = std::max<int64_t>(0, FFileSize - start);
  const uint32_t len = static_cast<uint32_t>(std::min<int64_t>(kViewSize, avail));
  std::vector<uint8_t> copy(it->second.data.get(), it->second.data.get() + len);
  it->second.dirty = false;
  it->second.writing = true;
  lk.unlock();
  NTSTATUS s = STATUS_SUCCESS;
  try {
    if (len) s = FIo(true, start, len, copy.data());
  } catch (...) {
    // The view stays dirty for the next try (a refused allocation in the paging write).
    lk.lock();
    if (auto again = FViews.find(index); again != FViews.end()) {
      again->second.writing = false;
      again->second.dirty = true;
    }
    throw;
  }
  lk.lock();
  auto again = FViews.find(index);
  if (again != FViews.end()) {
    again->second.writing = false;
    if (!NT_SUCCESS(s)) again->second.dirty = true;   // kept for the next try
  }
  return s;
}

NTSTATUS CacheMap::Flush(int64_t offset, uint32_t length) {
  std::unique_lock<std::mutex> lk(FCm.FMutex);
  std::vector<int64_t> dirty;
  for (auto& [i, v] : FViews) {
    if (!v.dirty) continue;
    if (length && (i * kViewSize + kViewSize <= offset || i * kViewSize >= offset + length)) continue;
    dirty.push_back(i);
  }
  std::sort(dirty.begin(), dirty.end());
  NTSTATUS first = STATUS_SUCCESS;
  for (int64_t i : dirty) {
    NTSTATUS s = WriteBackLocked(i, lk);
    if (!NT_SUCCESS(s) && NT_SUCCESS(first)) first = s;
  }
  return first;
}

void CacheMap::Purge() {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  for (auto& [index, it] : FIndex) {
    FCm.FBytes -= kViewSize;
    FCm.FLru.erase(it);
  }
  FIndex.clear();
  for (auto& [index, v] : FViews) FCm.GiveBuffer(std::move(v.data));
  FViews.clear();
}

void CacheMap::SetFileSize(int64_t size) {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  FFileSize = size;
}

int64_t CacheMap::FileSize() const {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  return FFileSize;
}

size_t CacheMap::CachedViews() const {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  return FViews.size();
}

size_t CacheMap::DirtyBytes() const {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  size_t n = 0;
  for (const auto& [i, v] : FViews)
    if (v.dirty) n += kViewSize;
  return n;
}

bool CacheMap::HasDirty() const {
  std::lock_guard<std::mutex> g(FCm.FMutex);
  for (const auto& [i, v] : FViews)
    if (v.dirty || v.writing) return true;
  return false;
}

// Without its thread (the system refused it) the cache still works: dirty views go out with the
// flushes of their files (every close, every commit) until a later cache map starts the thread.
CacheManager::CacheManager(size_t budgetBytes) : FBudget(budgetBytes) { StartLazyWriter(); }

void CacheManager::StartLazyWriter() {
  std::lock_guard<std::mutex> g(FThreadMutex);
  if (!FThread.joinable()) TryStartThread(&FThread, "the cache's lazy writer", [this] { LazyWriter(); });
}

CacheManager::~CacheManager() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FStop = true;
  }
  FCv.notify_all();
  std::lock_guard<std::mutex> g(FThreadMutex);
  if (FThread.joinable()) FThread.join();
}

std::unique_ptr<CacheMap> CacheManager::InitializeCacheMap(int64_t fileSize, CacheMap::PagingIo io,
                                                           CacheMap::Callbacks cb) {
  std::unique_ptr<CacheMap> m(new CacheMap(*this, fileSize, std::move(io), std::move(cb)));
  StartLazyWriter();   // where the system refused it so far
  std::lock_guard<std::mutex> g(FMutex);
  FMaps.push_back(m.get());
  return m;
}

void CacheManager::Touch(CacheMap* m, int64_t index) {
  auto it = m->FIndex.find(index);
  if (it != m->FIndex.end()) FLru.splice(FLru.begin(), FLru, it->second);
}

void CacheManager::Evict() {
  std::lock_guard<std::mutex> g(FMutex);
  auto it = FLru.end();
  while (FBytes > FBudget && it != FLru.begin()) {
    --it;
    CacheMap* m = it->first;
    const int64_t index = it->second;
    auto v = m->FViews.find(index);
    // Dirty views wait for the lazy writer; one being written back stays until its write is done
    // (a failed one is dirty again).
    if (v == m->FViews.end() || v->second.dirty || v->second.writing) continue;
    FBytes -= CacheMap::kViewSize;
    GiveBuffer(std::move(v->second.data));
    m->FViews.erase(v);
    m->FIndex.erase(index);
    it = FLru.erase(it);
  }
}

std::unique_ptr<uint8_t[]> CacheManager::TakeBuffer() {
  if (FSpare.empty()) return std::unique_ptr<uint8_t[]>(new uint8_t[CacheMap::kViewSize]);
  auto b = std::move(FSpare.back());
  FSpare.pop_back();
  return b;
}

void CacheManager::GiveBuffer(std::unique_ptr<uint8_t[]> b) {
  if (b && FSpare.size() * CacheMap::kViewSize < FBudget) FSpare.push_back(std::move(b));
}

size_t CacheManager::CachedBytes() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FBytes;
}

void CacheManager::LazyWritePass() {
  std::vector<CacheMap*> maps;
  {
    std::lock_guard<std::mutex> g(FMutex);
    maps = FMaps;
  }
  for (CacheMap* m : maps) {
    {
      std::lock_guard<std::mutex> g(FMutex);
      if (std::find(FMaps.begin(), FMaps.end(), m) == FMaps.end()) continue;   // gone meanwhile
      bool dirty = false;
      for (const auto& [i, v] : m->FViews) dirty = dirty || v.dirty;
      if (!dirty) continue;
      ++m->FLazyPins;   // held until this map's turn is over (see ~CacheMap)
    }
    struct Unpin {
      CacheManager& cm;
      CacheMap* m;
      ~Unpin() {
        std::lock_guard<std::mutex> g(cm.FMutex);
        --m->FLazyPins;
        cm.FUnpinned.notify_all();
      }
    } unpin{*this, m};
    // The lazy writer never waits for a file: a busy one is tried on the next pass.
    if (m->FCb.acquireForLazyWrite && !m->FCb.acquireForLazyWrite(false)) continue;
    try {
      m->Flush();
    } catch (...) {
      if (m->FCb.releaseFromLazyWrite) m->FCb.releaseFromLazyWrite();
      throw;
    }
    if (m->FCb.releaseFromLazyWrite) m->FCb.releaseFromLazyWrite();
  }
}

// A pass that cannot get memory leaves what it did not write dirty: the next pass, a second
// later, tries again (the files' flushes write it too).
void CacheManager::LazyWriter() {
  std::unique_lock<std::mutex> lk(FMutex);
  while (!FStop) {
    FCv.wait_for(lk, std::chrono::seconds(1));
    if (FStop) break;
    lk.unlock();
    try {
      LazyWritePass();
    } catch (const std::bad_alloc&) {
      NoteRefusedAllocation("the cache's lazy writer", "its pass is tried again in a second");
    }
    lk.lock();
  }
}

CacheManager& SystemCache() {
  static CacheManager cm;
  return cm;
}

}  // namespace orv::nt
