// Memory the system refuses (the process's address space limit reached): operator new throws
// std::bad_alloc, which the driver and its daemon catch where a refusal can be answered (a
// request answers "not enough memory", a background pass is tried again later). Each refusal
// caught is counted and told, so that a limited daemon shows that it met them.
//
// A thread_local object with a destructor registers that destructor with the C library at its
// first use in a thread, and the C library ends the process when it cannot get the few bytes
// for it. Objects kept per thread on the daemon's paths are ThreadOwned instead: made at their
// first use like a thread_local, a refusal then is a std::bad_alloc like any other, and they go
// at the thread's end.
//
// Tests refuse memory at a point that names itself (RefuseWhereSwitchedOn) while the file named
// by ORV_MEMORY_FAULT_FILE exists, so that a started daemon meets the refusal exactly there; a
// file that names points, one a line, refuses at those only.
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace orv::nt {

namespace fault_detail {
// Whether the test switch file `file` (from the environment, may be null) is on for `purpose`:
// it exists and is empty or names the purpose on a line of its own.
inline bool SwitchedOn(const char* file, const char* purpose) {
  if (!file || !*file || ::access(file, F_OK) != 0) return false;
  std::ifstream in(file);
  std::string line;
  bool named = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line == purpose) return true;
    named = true;
  }
  return !named;
}
}  // namespace fault_detail

// Throws std::bad_alloc, as the allocation `where` would when the system refuses it, while the
// test switch ORV_MEMORY_FAULT_FILE is on for `where`.
inline void RefuseWhereSwitchedOn(const char* where) {
  static const char* const file = std::getenv("ORV_MEMORY_FAULT_FILE");
  if (fault_detail::SwitchedOn(file, where)) throw std::bad_alloc();
}

// How many refused allocations were caught in this process.
inline std::atomic<uint64_t>& RefusedAllocations() {
  static std::atomic<uint64_t> n{0};
  return n;
}

// Counts a refusal caught at `where` and tells what came of it (`outcome`): the first ten, then
// one in a hundred (a daemon short of memory may meet one at every request).
inline void NoteRefusedAllocation(const char* where, const char* outcome) {
  const uint64_t n = ++RefusedAllocations();
  if (n <= 10 || n % 100 == 0)
    std::fprintf(stderr, "memory could not be had for %s; %s (%llu refused so far)\n", where, outcome,
                 static_cast<unsigned long long>(n));
}

// One T per thread, made by its first Get in the thread (value-initialised) and deleted at the
// thread's end. Kept in a static: its key is never given back.
template <class T>
class ThreadOwned {
 public:
  ThreadOwned() {
    if (pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }) != 0) key_ = kNoKey;
  }
  ThreadOwned(const ThreadOwned&) = delete;
  ThreadOwned& operator=(const ThreadOwned&) = delete;
  // The calling thread's T; std::bad_alloc when it cannot be made.
  T& Get() {
    if (key_ == kNoKey) throw std::bad_alloc();
    if (void* p = pthread_getspecific(key_)) return *static_cast<T*>(p);
    T* t = new T();
    if (pthread_setspecific(key_, t) != 0) {
      delete t;
      throw std::bad_alloc();
    }
    return *t;
  }

 private:
  static constexpr pthread_key_t kNoKey = static_cast<pthread_key_t>(-1);
  pthread_key_t key_;
};

// A buffer per thread that grows to the largest size asked of it and is never cleared (its
// users write before they read): a buffer allocated and cleared for each request costs more
// than what many requests do.
template <class T>
class ThreadBuffer {
 public:
  // The calling thread's buffer of at least `size` elements; std::bad_alloc when it cannot be had
  // (the buffer it had stays).
  T* Get(size_t size) {
    Grown& g = owned_.Get();
    if (g.capacity < size) {
      g.bytes.reset(new T[size]);
      g.capacity = size;
    }
    return g.bytes.get();
  }

 private:
  struct Grown {
    std::unique_ptr<T[]> bytes;
    size_t capacity = 0;
  };
  ThreadOwned<Grown> owned_;
};

}  // namespace orv::nt
