// Byte-range locks of the orvqm daemon: POSIX record locks and flock as the driver's advisory
// locks, with the requests that must wait parked instead of holding up the session.
#include <fcntl.h>
#include <sys/file.h>

#include <cstdint>
#include <new>

#include "driver/fuse/Daemon.h"
#include "platform/win/Memory.h"

namespace orv::driver::daemon {

// A POSIX range (start, length 0 = to the end) as the driver's (offset, length).
nt::FileLock::Lock LockOf(const struct flock& l, nt::FileLock::Kind kind, uint64_t owner) {
  nt::FileLock::Lock r;
  r.offset = l.l_start < 0 ? 0 : static_cast<uint64_t>(l.l_start);
  r.length = l.l_len <= 0 ? UINT64_MAX : static_cast<uint64_t>(l.l_len);
  r.exclusive = l.l_type == F_WRLCK;
  r.owner = owner;
  r.kind = kind;
  r.pid = static_cast<uint32_t>(l.l_pid);
  return r;
}

// Parked lock requests are asked again after each release; a grant answers its caller.
//
// Called after the answer of the request that released a lock: a waiter whose try cannot get
// memory stays parked, asked again at the next release.
void WakeLockWaiters(Mounted& m) {
  std::lock_guard<std::mutex> g(m.lockWaitMutex);
  for (auto it = m.lockWaiters.begin(); it != m.lockWaiters.end();) {
    const nt::FileLock::Lock& l = it->lock;
    NTSTATUS s;
    try {
      s = m.volume->SetAdvisoryLock(it->handle, l.kind, l.owner, l.offset, l.length, l.exclusive, l.pid);
    } catch (const std::bad_alloc&) {
      nt::NoteRefusedAllocation("a waiting lock request", "it waits for the next release");
      return;
    }
    if (s == nt::STATUS_LOCK_NOT_GRANTED) {
      ++it;
      continue;
    }
    fuse_reply_err(it->req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
    it = m.lockWaiters.erase(it);
  }
}

// A handle that goes takes its parked requests with it (their callers are gone).
void DropLockWaitersOf(Mounted& m, Volume::Handle* h) {
  std::lock_guard<std::mutex> g(m.lockWaitMutex);
  for (auto it = m.lockWaiters.begin(); it != m.lockWaiters.end();) {
    if (it->handle != h) {
      ++it;
      continue;
    }
    fuse_reply_err(it->req, EINTR);
    it = m.lockWaiters.erase(it);
  }
}

// The session ends: every parked request is answered.
void EndLockWaiters(Mounted& m) {
  std::lock_guard<std::mutex> g(m.lockWaitMutex);
  for (auto& w : m.lockWaiters) fuse_reply_err(w.req, EINTR);
  m.lockWaiters.clear();
}

// The kernel's interrupt of a parked request (its caller took a signal): answered EINTR unless a
// grant answered it first.
void OnLockInterrupt(fuse_req_t req, void* data) {
  Mounted& m = *static_cast<Mounted*>(data);
  std::lock_guard<std::mutex> g(m.lockWaitMutex);
  for (auto it = m.lockWaiters.begin(); it != m.lockWaiters.end(); ++it) {
    if (it->req != req) continue;
    m.lockWaiters.erase(it);
    fuse_reply_err(req, EINTR);
    return;
  }
}

// Sets a lock; one that another owner holds is answered EAGAIN, or parked when the caller waits.
void SetOrPark(fuse_req_t req, Mounted& m, Volume::Handle* h, const nt::FileLock::Lock& l, bool wait) {
  const NTSTATUS s = m.volume->SetAdvisoryLock(h, l.kind, l.owner, l.offset, l.length, l.exclusive, l.pid);
  if (s != nt::STATUS_LOCK_NOT_GRANTED || !wait) {
    // flock(2) without LOCK_NB and fcntl F_SETLK answer a conflict with EWOULDBLOCK / EAGAIN.
    fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
    return;
  }
  {
    std::lock_guard<std::mutex> g(m.lockWaitMutex);
    m.lockWaiters.push_back({req, h, l});
  }
  // Outside the list's lock: an interrupt that came already is handed over at once.
  fuse_req_interrupt_func(req, OnLockInterrupt, &m);
}

void OpGetlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  std::optional<nt::FileLock::Lock> conflict;
  const NTSTATUS s = m.volume->TestAdvisoryLock(h, LockOf(*lock, nt::FileLock::Record, fi->lock_owner), &conflict);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  if (!conflict) {
    lock->l_type = F_UNLCK;
  } else {
    lock->l_type = conflict->exclusive ? F_WRLCK : F_RDLCK;
    lock->l_whence = SEEK_SET;
    lock->l_start = static_cast<off_t>(conflict->offset);
    const bool toEnd = conflict->length == UINT64_MAX || conflict->offset + conflict->length < conflict->offset ||
                       conflict->offset + conflict->length > static_cast<uint64_t>(INT64_MAX);
    lock->l_len = toEnd ? 0 : static_cast<off_t>(conflict->length);
    lock->l_pid = static_cast<pid_t>(conflict->pid);
  }
  fuse_reply_lock(req, lock);
}

void OpSetlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock, int sleep) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  const nt::FileLock::Lock l = LockOf(*lock, nt::FileLock::Record, fi->lock_owner);
  if (lock->l_type == F_UNLCK) {
    const NTSTATUS s = m.volume->ReleaseAdvisoryLocks(h, l.kind, l.owner, l.offset, l.length);
    fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
    return WakeLockWaiters(m);
  }
  if (lock->l_type != F_RDLCK && lock->l_type != F_WRLCK) return (void)fuse_reply_err(req, EINVAL);
  SetOrPark(req, m, h, l, sleep != 0);
}

void OpFlock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  nt::FileLock::Lock l;
  l.offset = 0;
  l.length = UINT64_MAX;
  l.owner = fi->lock_owner;
  l.kind = nt::FileLock::WholeFile;
  l.pid = static_cast<uint32_t>(fuse_req_ctx(req)->pid);
  const int what = op & (LOCK_SH | LOCK_EX | LOCK_UN);
  if (what == LOCK_UN) {
    const NTSTATUS s = m.volume->ReleaseAdvisoryLocks(h, l.kind, l.owner);
    fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
    return WakeLockWaiters(m);
  }
  if (what != LOCK_SH && what != LOCK_EX) return (void)fuse_reply_err(req, EINVAL);
  l.exclusive = what == LOCK_EX;
  SetOrPark(req, m, h, l, !(op & LOCK_NB));
}

}  // namespace orv::driver::daemon
