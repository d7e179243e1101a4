// Starting a thread where the system may refuse one. std::thread throws std::system_error when
// the process cannot get another thread (its address space or thread limit is reached: EAGAIN);
// thrown out of a request, a constructor or a static's first use it ends the whole daemon. Every
// thread the driver and its daemon start goes through TryStartThread, and each caller goes on
// without the thread (the work done on a thread that exists, later, or answered as a lack of
// resources).
//
// Tests make every start fail while the file named by ORV_THREAD_FAULT_FILE exists, so that
// a started daemon meets the failure exactly where a limited one would; a file that names
// purposes, one a line, fails the starts of those only.
//
// It stands beside the other process-wide stand-ins here, below the kernel's (platform/nt) and
// the virtual drives' (platform/vdrive) layers, which both start threads through it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win/Memory.h"

namespace orv::nt {

namespace threads_detail {
inline bool FaultSwitchedOn(const char* purpose) {
  static const char* const file = std::getenv("ORV_THREAD_FAULT_FILE");
  return fault_detail::SwitchedOn(file, purpose);
}
}  // namespace threads_detail

// How many thread starts were refused in this process.
inline std::atomic<uint64_t>& RefusedThreadStarts() {
  static std::atomic<uint64_t> n{0};
  return n;
}

// Starts `f` on `*t` (which must not hold a thread); false, with `*t` left empty and a line on
// standard error naming `purpose`, when the system refuses the thread, or the memory for its
// start (std::bad_alloc). The first refusals are told, then one in a hundred (a busy daemon may
// ask again at every request). Nothing here allocates once the start failed.
template <class F>
bool TryStartThread(std::thread* t, const char* purpose, F&& f) {
  char why[160] = "Resource temporarily unavailable (test switch)";
  if (!threads_detail::FaultSwitchedOn(purpose)) {
    try {
      *t = std::thread(std::forward<F>(f));
      return true;
    } catch (const std::system_error& e) {
      std::snprintf(why, sizeof why, "%s", e.what());
    } catch (const std::bad_alloc&) {
      std::snprintf(why, sizeof why, "Cannot allocate memory");
    }
  }
  const uint64_t n = ++RefusedThreadStarts();
  if (n <= 10 || n % 100 == 0)
    std::fprintf(stderr, "a thread could not be started for %s (%s); going on without it (%llu refused so far)\n",
                 purpose, why, static_cast<unsigned long long>(n));
  return false;
}

}  // namespace orv::nt
