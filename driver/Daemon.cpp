// orvqm: the UDF packet-writing file system as a FUSE daemon.
//
//   orvqm --mount LETTER=DIR [--mount LETTER=DIR ...] [--daemon]
//
// One process serves the given virtual drives (each reserved for the daemon's lifetime, the tray
// left to the user), one libfuse low-level session per mounted volume, each served by a thread
// of its own. A user may eject the disc and insert another while it is mounted, as with a drive's
// own eject button: the drive reports the change, the driver verifies the volume on the next
// request and mounts the new medium; the daemon notices the change too and drops what the
// kernel keeps of names and attributes, so the next look sees the new contents. File operations
// become the driver's requests through its front (driver/Front.h); statuses become errno values
// through one table. The kernel's page cache is off for files of 1 MiB and more and for every
// file of a volume that takes changes (direct I/O, requests of up to 1 MiB), so only the driver's
// caches hold their data; large reads of data that lies plainly in the drive's sector file are
// spliced from it to the kernel. SIGTERM, SIGINT or `fusermount3 -u DIR`
// dismount; the daemon ends when no volume is left. Runs in the foreground unless --daemon.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <linux/aio_abi.h>
#include <linux/falloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/Control.h"
#include "driver/ControlSocket.h"
#include "driver/Driver.h"
#include "driver/Format.h"
#include "driver/Front.h"
#include "driver/Maintenance.h"
#include "driver/UdfPrimitives.h"

using namespace orv;
using namespace orv::driver;
using nt::NTSTATUS;

namespace {

const char* kUsage =
    "usage: orvqm --mount LETTER=DIR [--mount LETTER=DIR ...] [--daemon]\n"
    "  serves the UDF volume of each virtual drive LETTER (managed with vdrive) as a FUSE mount on\n"
    "  the folder DIR, until it is unmounted (fusermount3 -u DIR) or the daemon gets SIGTERM;\n"
    "  --daemon goes to the background once every mount stands. qmcmd speaks to the running daemon.\n"
    "  Volumes are write protected until 'qmcmd install' has written the packet-writing settings\n"
    "  value (the install step of cmake --install runs it).\n"
    "Virtual drives: $ORV_VDRIVE_DIR, else $XDG_DATA_HOME/orv/vdrives\n"
    "Settings:       $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n";

// Why a volume is served for reading when the settings value marks every volume write protected
// (its default, in force until the install writes one), and what makes volumes writable.
const char* kWriteProtectedHint =
    " (the packet-writing settings mark volumes write protected: run `qmcmd install` once, which writes the "
    "settings value that makes them writable, then start orvqm again)";

// One mounted volume: its front, the session, and the inode table (inode ↔ path).
struct Mounted {
  char letter = 0;
  std::string dir;
  std::shared_ptr<vdrive::Drive> drive;
  std::unique_ptr<Volume> volume;
  fuse_session* session = nullptr;
  std::atomic<bool> unmounted{false};   // read by the control socket's thread too
  bool spliceReplies = false;           // the session splices read replies (set at its start)
  // Mounted read-only ("ro"): the kernel refuses every open for writing, whatever the medium
  // becomes later (a format through the control socket), so nothing is written through it.
  bool readOnlyMount = false;
  // The kernel opens and closes folders without asking the daemon (no opendir or releasedir):
  // see OpInit. Requests on a folder then come without a handle (FolderHandle).
  bool folderOpensUnasked = false;
  bool lost = false;                    // the dismount could not write the volume back
  std::thread thread;
  std::mutex inodeMutex;
  std::unordered_map<fuse_ino_t, std::pair<std::string, uint64_t>> inodes;   // path, lookups
  std::unordered_map<std::string, fuse_ino_t> byPath;
  fuse_ino_t nextInode = 2;
  // The watch for medium changes, ended with the session.
  std::thread watcher;
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool stopping = false;
  std::vector<fuse_ino_t> invalidations;   // folders whose attributes the kernel must ask again
  bool dropCaches = false;                 // every name and attribute, after an invalidation
  // The mount's root, opened by the daemon when it is told to end: a request through it wakes
  // the session's loop while other programs still hold files of the detached mount.
  std::atomic<int> rootFd{-1};
  // Held by the session's thread while it serves a request of the kernel, and by the control
  // requests that take the volume down and lay down or blank another (format, erase, physical
  // format, session close) while they run: a request never meets a volume half taken down.
  std::mutex volumeUse;
  // The status of the last format of this volume the control socket ran (read by a create that
  // waited for it, to answer a failed format with its own reason).
  std::atomic<NTSTATUS> lastFormat{0};
  // Lock requests that wait (F_SETLKW, flock without LOCK_NB) for a lock another owner holds.
  // They are parked here, unanswered, and the session's thread serves other requests meanwhile;
  // each release of a lock on the mount asks them again, first come first served, and a signal
  // to the waiting caller (the kernel's interrupt) answers EINTR.
  struct LockWaiter {
    fuse_req_t req;
    Volume::Handle* handle;
    nt::FileLock::Lock lock;
  };
  std::mutex lockWaitMutex;
  std::list<LockWaiter> lockWaiters;

  std::string PathOf(fuse_ino_t ino) {
    std::lock_guard<std::mutex> g(inodeMutex);
    if (ino == FUSE_ROOT_ID) return "/";
    auto it = inodes.find(ino);
    return it == inodes.end() ? std::string() : it->second.first;
  }
  fuse_ino_t Remember(const std::string& path) {
    std::lock_guard<std::mutex> g(inodeMutex);
    if (path == "/") return FUSE_ROOT_ID;
    auto it = byPath.find(path);
    fuse_ino_t ino;
    if (it != byPath.end()) {
      ino = it->second;
    } else {
      ino = nextInode++;
      byPath[path] = ino;
      inodes[ino] = {path, 0};
    }
    ++inodes[ino].second;
    return ino;
  }
  // A rename: the inodes of the path and of everything below it follow it.
  void Moved(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> g(inodeMutex);
    std::vector<std::pair<std::string, fuse_ino_t>> moved;
    for (auto it = byPath.begin(); it != byPath.end();) {
      const std::string& p = it->first;
      if (p == from || (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/')) {
        moved.emplace_back(to + p.substr(from.size()), it->second);
        it = byPath.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [path, ino] : moved) {
      byPath.erase(path);   // a replaced target's inode keeps its old path only
      byPath[path] = ino;
      inodes[ino].first = path;
    }
  }
  // Whether a listing hands the kernel an entry (inode and attributes) for each file. Each one
  // costs the kernel an inode and the daemon a remembered path and the file's node, which a walk
  // that reads only names and kinds (find) never uses; a walk that asks every file's attributes
  // (du, ls -l, reading every file) saves a lookup per file with them. Listings start without
  // file entries (the names then come from the medium where the volume takes no changes); the
  // lookup of a file in a folder listed so turns them on for the next kEntryListings listings, the
  // next folders of such a walk. The kernel's own choice (FUSE_CAP_READDIRPLUS_AUTO) is made per
  // folder, after its first listing, which is too late for walks of many small folders.
  static constexpr uint32_t kEntryListings = 256;
  std::mutex listingMutex;
  std::unordered_set<fuse_ino_t> listedBare;   // folders listed without file entries
  uint32_t entryListings = 0;
  // A listing of `folder` from its start: whether it hands file entries.
  bool StartListing(fuse_ino_t folder) {
    std::lock_guard<std::mutex> g(listingMutex);
    if (entryListings) {
      --entryListings;
      listedBare.erase(folder);
      return true;
    }
    if (listedBare.size() >= 4096) listedBare.clear();   // bounded; forgetting one costs a listing's entries
    listedBare.insert(folder);
    return false;
  }
  // A listing of `folder` goes on: with file entries unless it started without.
  bool ListingHandsEntries(fuse_ino_t folder) {
    std::lock_guard<std::mutex> g(listingMutex);
    return !listedBare.count(folder);
  }
  // A file of `folder` was looked up.
  void FileLookedUp(fuse_ino_t folder) {
    std::lock_guard<std::mutex> g(listingMutex);
    if (listedBare.count(folder)) entryListings = kEntryListings;
  }
  // The end of the last listing read whole from the medium: its folder and the resume of its last
  // entry. The kernel's next request of that folder from there (which finds nothing, and ends
  // every listing) is answered so without reading the folder again. Forgotten with the kernel's
  // caches (DropKernelCaches: a medium change, a control request that changes the volume).
  fuse_ino_t endedFolder = 0;
  uint64_t endedAt = 0;
  void ListedToEnd(fuse_ino_t folder, uint64_t at) {
    std::lock_guard<std::mutex> g(listingMutex);
    endedFolder = folder;
    endedAt = at;
  }
  bool ListingEndsAt(fuse_ino_t folder, off_t at) {
    std::lock_guard<std::mutex> g(listingMutex);
    return Volume::IsMediumResume(static_cast<uint64_t>(at)) && endedFolder == folder &&
           endedAt == static_cast<uint64_t>(at);
  }
  void ForgetListedEnd() {
    std::lock_guard<std::mutex> g(listingMutex);
    endedFolder = 0;
    endedAt = 0;
  }
  // Open file handles by inode: a file deleted while open answers through one of them.
  std::unordered_multimap<fuse_ino_t, Volume::Handle*> openFiles;
  void Opened(fuse_ino_t ino, Volume::Handle* h) {
    std::lock_guard<std::mutex> g(inodeMutex);
    openFiles.emplace(ino, h);
  }
  void Released(fuse_ino_t ino, Volume::Handle* h) {
    std::lock_guard<std::mutex> g(inodeMutex);
    auto range = openFiles.equal_range(ino);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == h) {
        openFiles.erase(it);
        return;
      }
  }
  // Queries a node through an open handle of its inode (the caller holds none of the locks).
  NTSTATUS QueryOpen(fuse_ino_t ino, NodeInformation* ni) {
    std::lock_guard<std::mutex> g(inodeMutex);
    auto it = openFiles.find(ino);
    if (it == openFiles.end()) return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    return volume->Query(it->second, ni);
  }
  // A delete: the name no longer leads to its inode (handles still open keep theirs).
  void Unlinked(const std::string& path) {
    std::lock_guard<std::mutex> g(inodeMutex);
    byPath.erase(path);
  }
  void Forget(fuse_ino_t ino, uint64_t n) {
    std::lock_guard<std::mutex> g(inodeMutex);
    auto it = inodes.find(ino);
    if (it == inodes.end()) return;
    if (it->second.second <= n) {
      auto p = byPath.find(it->second.first);
      if (p != byPath.end() && p->second == ino) byPath.erase(p);
      inodes.erase(it);
    } else {
      it->second.second -= n;
    }
  }
};

// Taken by whatever unmounts a session (the signal's unmount of all, a removed drive's end) and
// by its destruction, so that an unmount never meets a session being destroyed.
std::mutex gUnmountMutex;

// Ends one session's loop: the mount is detached, and a request of the daemon's own through the
// mount's root wakes the loop while other programs still hold files of it (the caller holds
// gUnmountMutex).
void EndSessionLocked(Mounted& m) {
  if (!m.session) return;
  if (!m.unmounted && m.rootFd.load() < 0) m.rootFd = ::open(m.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fuse_session_exit(m.session);
  if (!m.unmounted) {
    fuse_session_unmount(m.session);
    m.unmounted = true;
  }
  if (const int fd = m.rootFd.load(); fd >= 0) {
    struct statvfs v;
    fstatvfs(fd, &v);
  }
}

// Every name and attribute the kernel may keep of this mount is dropped: after a medium change
// the next look at any path reaches the driver, which verifies and serves the new medium.
void DropKernelCaches(Mounted& m) {
  m.ForgetListedEnd();
  std::vector<std::pair<fuse_ino_t, std::string>> entries;   // parent inode, name
  std::vector<fuse_ino_t> inodes{FUSE_ROOT_ID};
  {
    std::lock_guard<std::mutex> g(m.inodeMutex);
    for (const auto& [ino, known] : m.inodes) {
      inodes.push_back(ino);
      const std::string& path = known.first;
      const size_t slash = path.rfind('/');
      const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
      fuse_ino_t parentIno = FUSE_ROOT_ID;
      if (parent != "/") {
        auto it = m.byPath.find(parent);
        if (it == m.byPath.end()) continue;   // the parent's entry went with its own
        parentIno = it->second;
      }
      entries.emplace_back(parentIno, path.substr(slash + 1));
    }
  }
  // Outside the table's lock: the kernel may be asking this daemon about the same names.
  for (const auto& [parent, name] : entries)
    fuse_lowlevel_notify_inval_entry(m.session, parent, name.c_str(), name.size());
  for (fuse_ino_t ino : inodes) fuse_lowlevel_notify_inval_inode(m.session, ino, 0, 0);
}

// Looks at the drive's media-change count a few times a second, as a system polls a removable
// drive; a change is logged and the kernel's caches of the mount are dropped.
void WatchMedium(Mounted* m) {
  uint64_t seen = m->drive->MediaChangeCount();
  std::unique_lock<std::mutex> lock(m->watchMutex);
  while (!m->stopping) {
    m->watchWake.wait_for(lock, std::chrono::milliseconds(250),
                          [&] { return m->stopping || !m->invalidations.empty() || m->dropCaches; });
    if (m->stopping) break;
    std::vector<fuse_ino_t> changed;
    changed.swap(m->invalidations);
    const bool dropAll = std::exchange(m->dropCaches, false);
    lock.unlock();
    for (fuse_ino_t ino : changed) fuse_lowlevel_notify_inval_inode(m->session, ino, 0, 0);
    if (dropAll) DropKernelCaches(*m);
    // The drive itself went (unplugged: `vdrive remove`): the driver hears of the surprise
    // removal, which gives the volume up, and the drive's mount ends. Nothing written since the
    // last commit can reach a drive that is gone.
    if (!std::filesystem::exists(m->drive->Folder() + "/drive.conf")) {
      std::cerr << "orvqm: drive " << m->letter << " was removed; its volume is given up and " << m->dir
                << " is unmounted\n";
      {
        std::lock_guard<std::mutex> g(m->volumeUse);
        const NTSTATUS s = m->volume->Pnp(23);   // IRP_MN_SURPRISE_REMOVAL
        if (!nt::NT_SUCCESS(s)) std::cerr << "orvqm: drive " << m->letter << ": removal: " << nt::StatusText(s) << "\n";
      }
      {
        std::lock_guard<std::mutex> g(gUnmountMutex);
        EndSessionLocked(*m);
      }
      lock.lock();
      m->watchWake.wait(lock, [&] { return m->stopping; });
      break;
    }
    const uint64_t now = m->drive->MediaChangeCount();
    if (now != seen) {
      seen = now;
      const bool ready = m->drive->IsReady();
      DropKernelCaches(*m);
      std::cerr << "orvqm: drive " << m->letter << ": the medium changed"
                << (ready ? "; the volume is verified on the next access\n" : "; no medium in the drive\n");
      // Verified now too, as a system does on the drive's notice of a change: the drive icon's
      // message (and a new medium's) tells the listeners at once that the medium went or came,
      // so that the control centre's Send To entries follow it.
      {
        std::lock_guard<std::mutex> g(m->volumeUse);
        VolumeReport r;
        m->volume->Describe(&r);
      }
      // Once more now that the request the session served during the change has been answered:
      // what it answered from the old medium is dropped too (a volume served for reading is kept
      // by the kernel for an hour, see CacheSeconds).
      DropKernelCaches(*m);
    }
    lock.lock();
  }
}

std::vector<std::unique_ptr<Mounted>> gMounted;
// The hold of the request the session's thread serves now (see Serving), which a request that
// waits for a control request gives up while it waits.
thread_local std::unique_lock<std::mutex>* tServing = nullptr;
std::atomic<bool> gStop{false};

Mounted& Of(fuse_req_t req) { return *static_cast<Mounted*>(fuse_req_userdata(req)); }

int Errno(NTSTATUS s) {
  const int e = nt::StatusToErrno(s);
  return e ? e : EIO;
}

timespec ToTimespec(int64_t t) {
  const int64_t ns = SystemTimeToUnixNs(t);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000L;
    --ts.tv_sec;
  }
  return ts;
}

// A folder's block size, which glibc takes for the buffer of its listing (at least 32 KiB, at
// most 1 MiB) and the kernel for the listing requests it sends: each getdents allocates and maps
// a buffer of that size in the kernel, for a folder of 100 files (16 KiB of entries with
// attributes) and again for the request after its last entry. 1 MiB made `find` spend a fifth of
// its own time there; a large folder takes more requests of this size (figures in the
// performance notes, fuse_peers).
constexpr long kListingBlockBytes = 128 << 10;

// The owner's write bit shows the read-only attribute on a volume that takes changes.
void FillStat(const NodeInformation& ni, fuse_ino_t ino, struct stat* st, bool writable) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = ino;
  const bool folder = ni.attributes & FILE_ATTRIBUTE_DIRECTORY;
  const mode_t write = writable && !(ni.attributes & FILE_ATTRIBUTE_READONLY) ? 0200 : 0;
  st->st_mode = folder ? (S_IFDIR | 0555 | write) : (S_IFREG | 0444 | write);
  st->st_nlink = ni.linkCount ? ni.linkCount : 1;
  // The daemon's own ids, asked once: a listing fills in thousands of these.
  static const uid_t uid = getuid();
  static const gid_t gid = getgid();
  st->st_uid = uid;
  st->st_gid = gid;
  st->st_size = static_cast<off_t>(ni.size);
  // The size programs take for their buffers. A folder says 128 KiB (see kListingBlockBytes). A
  // file under 1 MiB of a volume that takes changes (a new one is empty) says 128 KiB too,
  // coreutils' own buffer size: cp sizes its copy buffer by the target's st_blksize, and a 1 MiB
  // buffer glibc maps afresh and unmaps for every file (a page fault and an munmap with its TLB
  // shootdown each: 1.3 ms a file at load 17, seven tenths of a `cp -r` of small files). Larger
  // files, and every file of a volume that takes no changes, say 1 MiB: reads of them go by
  // 1 MiB requests.
  st->st_blksize = folder || (writable && ni.size < (1u << 20)) ? kListingBlockBytes : 1 << 20;
  st->st_blocks = static_cast<blkcnt_t>((ni.size + 511) / 512);
  st->st_mtim = ToTimespec(ni.lastWriteTime);
  st->st_atim = ToTimespec(ni.lastAccessTime);
  st->st_ctim = ToTimespec(ni.lastWriteTime);
}

std::string Join(const std::string& parent, const char* name) {
  std::string path = parent == "/" ? std::string() : parent;
  path += '/';
  path += name;
  return path;
}

// The largest read request the kernel sends. A read reply spliced from the image (see OpRead)
// passes through a pipe whole, header and all, and a pipe holds at most pipe-max-size (1 MiB by
// default) for a process without CAP_SYS_RESOURCE: where a pipe takes 1 MiB and the header,
// requests of 1 MiB, else of 512 KiB, which a default pipe takes (a 1 MiB read is two requests).
uint32_t ReadRequestBytes() {
  static const uint32_t bytes = [] {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return 1u << 20;
    const bool whole = fcntl(p[0], F_SETPIPE_SZ, (1 << 20) + (64 << 10)) >= 0;
    ::close(p[0]);
    ::close(p[1]);
    return whole ? 1u << 20 : 512u << 10;
  }();
  return bytes;
}

void OpInit(void* userdata, fuse_conn_info* conn) {
  auto* m = static_cast<Mounted*>(userdata);
  conn->max_write = 1 << 20;
  conn->max_read = ReadRequestBytes();
  // Read replies may be spliced from the image file into the kernel's buffers (see OpRead).
  m->spliceReplies = conn->capable & FUSE_CAP_SPLICE_WRITE;
  if (m->spliceReplies) conn->want |= FUSE_CAP_SPLICE_WRITE;
  // Read-ahead serves the small files of read-only volumes, which the kernel's page cache keeps
  // (see OpOpen): one request reads such a file whole. Direct I/O bypasses it.
  conn->max_readahead = 1 << 20;
  // Listings carry the entries' attributes (a `du` or `ls -l` needs no lookup per entry); the
  // kernel's own choice between the two listings (it falls back to plain ones while nobody asks
  // the entries' attributes) measured no slower for a stat of every entry and faster for `find`.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  // Record locks and flock reach the driver's byte-range locks; ioctls on the mount's root are
  // device control on the volume. The record locks of a read-only mount the kernel keeps itself:
  // every descriptor there is open for reading, so they are shared locks that conflict with
  // nothing, and kept by the kernel they need no close of a file to reach the daemon (see
  // OpOpen).
  conn->want |= conn->capable & (FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS | FUSE_CAP_IOCTL_DIR);
  if (m->readOnlyMount) conn->want &= ~FUSE_CAP_POSIX_LOCKS;   // asked by default where getlk and setlk are served
  if (conn->capable & FUSE_CAP_READDIRPLUS_AUTO) conn->want |= FUSE_CAP_READDIRPLUS_AUTO;
  // A read-only mount lets the kernel open folders without asking (opendir answered ENOSYS): a
  // walk then costs two requests a folder fewer (opendir and releasedir), the listings coming by
  // the folder's inode. The kernel then keeps the listings as it keeps those of a volume served
  // for reading (cache_readdir, see OpOpendir): nothing changes a volume through such a mount,
  // and what changes it otherwise (the medium, a control request) drops the kernel's caches. A
  // writable mount keeps opendir, whose handle carries the listing of a volume taking changes.
  m->folderOpensUnasked = m->readOnlyMount && (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT);
  if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // The requests of one direct read (O_DIRECT) queued at once, not one after the other (see OpOpen).
  if (conn->capable & FUSE_CAP_ASYNC_DIO) conn->want |= FUSE_CAP_ASYNC_DIO;
}

// A path whose last part is replaced by the name as the volume stores it. Names match without
// regard to case, so inodes are numbered by the stored names: every name that reaches a node
// gives the one inode (cp of a file onto a name differing in case sees the same file).
std::string WithStoredName(const std::string& path, const std::string& stored) {
  if (stored.empty() || path == "/") return path;
  return path.substr(0, path.rfind('/') + 1) + stored;
}

// The path of an existing node under its stored names (the path itself when it does not open).
std::string StoredPath(Mounted& m, const std::string& path) {
  NodeInformation ni{};
  std::string stored;
  return nt::NT_SUCCESS(m.volume->Stat(path, &ni, &stored)) ? WithStoredName(path, stored) : path;
}

// How long the kernel may keep names, attributes and listings of the mount without asking. A
// volume that takes changes keeps a second: changes made through the mount the kernel follows
// itself, but the driver's own (the lazy writer's sizes, a rename's case) it does not. A volume
// served for reading changes only with the medium, or by a request of the control socket (format,
// erase, session close, invalidation); each of those drops what the kernel keeps of the mount
// (DropKernelCaches), so it keeps them for an hour: a second walk of the volume asks nothing.
constexpr double kWritableCacheSeconds = 1.0;
constexpr double kReadOnlyCacheSeconds = 3600.0;
double CacheSeconds(Mounted& m) { return m.volume->Writable() ? kWritableCacheSeconds : kReadOnlyCacheSeconds; }

// The entry of a path as the kernel keeps it: its inode (remembered) and its attributes. True
// when it answered a file.
bool ReplyEntry(fuse_req_t req, Mounted& m, const std::string& path) {
  NodeInformation ni{};
  std::string stored;
  const NTSTATUS s = m.volume->Stat(path, &ni, &stored);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s)), false;
  fuse_entry_param e{};
  e.ino = m.Remember(WithStoredName(path, stored));
  e.attr_timeout = e.entry_timeout = CacheSeconds(m);
  FillStat(ni, e.ino, &e.attr, m.volume->Writable());
  fuse_reply_entry(req, &e);
  return !(ni.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Mounted& m = Of(req);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, ESTALE);
  if (ReplyEntry(req, m, Join(base, name))) m.FileLookedUp(parent);
}

void OpForget(fuse_req_t req, fuse_ino_t ino, uint64_t n) {
  Of(req).Forget(ino, n);
  fuse_reply_none(req);
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  NodeInformation ni{};
  NTSTATUS s;
  if (fi && fi->fh) {
    // Through the handle: a file deleted while open still answers until its last close.
    s = m.volume->Query(reinterpret_cast<Volume::Handle*>(fi->fh), &ni);
  } else {
    const std::string path = m.PathOf(ino);
    if (path.empty()) return (void)fuse_reply_err(req, ESTALE);
    s = m.volume->Stat(path, &ni);
    // Deleted while open: the file is still there for its handles.
    if (s == nt::STATUS_DELETE_PENDING || s == nt::STATUS_OBJECT_NAME_NOT_FOUND) {
      const NTSTATUS held = m.QueryOpen(ino, &ni);
      if (nt::NT_SUCCESS(held)) s = held;
    }
  }
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  struct stat st;
  FillStat(ni, ino, &st, m.volume->Writable());
  fuse_reply_attr(req, &st, CacheSeconds(m));
}

// The driver's access mask of an open's flags.
uint32_t AccessOf(int flags) {
  uint32_t access = 0x80 | 0x100000;   // attributes, synchronize
  const int mode = flags & O_ACCMODE;
  if (mode == O_RDONLY || mode == O_RDWR) access |= 0x1;
  if (mode == O_WRONLY || mode == O_RDWR) access |= 0x2 | 0x4 | 0x100;
  return access;
}

// Files of read-only volumes below this size are read through the kernel's page cache.
constexpr uint64_t kPageCachedBelow = 1 << 20;

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (writing && !m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  const std::string path = m.PathOf(ino);
  if (path.empty()) return (void)fuse_reply_err(req, ESTALE);
  Volume::Handle* h = nullptr;
  // Direct I/O at the kernel's end: its page cache is off. A reading handle is non-cached (only
  // the packet cache holds data); a writing one goes through the driver's cache and its lazy
  // writer, unless the caller asked for direct I/O (then whole blocks, read first where needed).
  // O_TRUNC overwrites the file as the open's part.
  const bool nonCached = !writing || (fi->flags & O_DIRECT);
  const NTSTATUS s = (fi->flags & O_TRUNC)
                         ? m.volume->Create(path, Volume::Want::File, FILE_OVERWRITE, 0, &h, AccessOf(fi->flags), 0x7, nonCached)
                         : m.volume->Open(path, Volume::Want::File, &h, AccessOf(fi->flags), 0x7, nonCached);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fi->fh = reinterpret_cast<uint64_t>(h);
  // A small file of a volume nothing writes through this mount (a read-only medium, a
  // write-protected volume) goes through the kernel's page cache: it is read in one request,
  // where direct I/O asks once more to learn of its end. Larger files keep direct I/O, which
  // copies each byte once where the page cache copies it twice (a 1 GiB file read half as fast
  // through it), and so do writable volumes, whose data lives in the driver's cache. The pages
  // go at each open, so a medium changed in between is read afresh.
  //
  // A descriptor opened for direct I/O (O_DIRECT) on such a volume is not marked direct I/O at
  // the kernel's end either: the caller's O_DIRECT then bypasses the page cache the kernel's own
  // way, which queues the requests of one read all at once (asynchronous direct I/O) where a
  // file marked direct I/O sends each only once the one before was answered. OpRead answers
  // them past the image's page cache too (see DirectReader).
  NodeInformation opened{};
  const bool readOnlyVolume = !writing && !m.volume->Writable();
  const bool pageCache = readOnlyVolume && (((fi->flags & O_DIRECT) && m.spliceReplies) ||
                                            (nt::NT_SUCCESS(m.volume->Query(h, &opened)) && opened.size < kPageCachedBelow));
  fi->direct_io = pageCache ? 0 : 1;
  fi->keep_cache = 0;
  // The close of a descriptor is told (a flush request, a round trip the closer waits for) only
  // where it has something to do: write the file's cached data, give up the closer's record
  // locks. On a read-only mount there is neither (the kernel keeps the record locks, see OpInit):
  // reading a small file then costs the open, one read and the release, which the closer does
  // not wait for.
  fi->noflush = m.readOnlyMount && !writing;
  m.Opened(ino, h);
  if (fuse_reply_open(req, fi) != 0) {
    m.Released(ino, h);
    m.volume->Close(h);   // the caller went away: the handle is not the kernel's
  }
}

// Reads from this size on are answered from where the bytes lie, where the driver can tell: the
// kernel splices them from the image file (no copy in the daemon). Smaller ones cost fewer
// calls copied.
constexpr size_t kSplicedFrom = 64 << 10;

// Answers a read with the pieces a mapping read gave: pieces of the image file spliced, zeros
// from memory. False when they do not add up to `got` bytes (nothing was sent).
// Zeros for the unwritten pieces of a reply (at most a request's size).
const std::vector<char>& Zeros() {
  static const std::vector<char> zeros(1u << 20);
  return zeros;
}

bool ReplyPieces(fuse_req_t req, const std::vector<MappedPiece>& pieces, uint32_t got) {
  const std::vector<char>& zeros = Zeros();
  uint64_t sum = 0;
  for (const MappedPiece& p : pieces) sum += p.length;
  if (sum != got || pieces.empty()) return false;
  thread_local std::vector<char> storage;
  storage.assign(sizeof(fuse_bufvec) + (pieces.size() - 1) * sizeof(fuse_buf), 0);
  auto* v = reinterpret_cast<fuse_bufvec*>(storage.data());
  v->count = pieces.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    fuse_buf& b = v->buf[i];
    b.size = pieces[i].length;
    if (pieces[i].fd >= 0) {
      b.flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
      b.fd = pieces[i].fd;
      b.pos = pieces[i].offset;
    } else {
      if (pieces[i].length > zeros.size()) return false;
      b.mem = const_cast<char*>(zeros.data());
    }
  }
  fuse_reply_data(req, v, fuse_buf_copy_flags(0));
  return true;
}

// Reads for callers that asked for direct I/O (O_DIRECT): each is answered from its pieces of the
// drive's sector file read past the page cache (the file opened O_DIRECT, as `dd iflag=direct`
// reads it) into a buffer and copied to the caller; the session's thread maps the request first
// (Volume::ReadMapped: locks, verify, the drive's faults) as for any read. The kernel sends the
// requests of one direct read at once (a 1 MiB read is two of 512 KiB): each request's pieces
// are read asynchronously (the kernel's AIO, its completions told on an eventfd that the session's
// loop watches beside the FUSE device, see ServeSession), so the second request's disk read runs
// while the first one's reply is copied, and the disk has both at once. Answered by the
// session's thread itself: a pool of workers answering the requests side by side measured slower
// (every hand-over wakes a thread, which on a busy machine waits for a processor).
// The descriptors a read was submitted on stay open until it completes, so a medium taken out
// meanwhile leaves its file readable to it. Where the kernel refuses the AIO (no context, a full
// queue) the pieces are read at once; where the file system of the sector file refuses O_DIRECT,
// or the pieces do not fit the buffer, they are spliced as OpRead splices.
//
// On a volume that takes no writes, a handle read in order (each request starting where its
// previous one ended) has the next requests' ranges read ahead (kAheadBytes at most, mapped by
// ReadMapped as a request is), so that the reader's next request, sent only once its previous
// read was answered, is answered from memory. A request takes a flight read ahead only where its
// own mapping gives the same pieces of the same files, unchanged since (device, inode and change
// time of each), so a medium changed meanwhile is never answered from the one before; a flight
// whose range is not asked next, or whose read failed, is dropped, and so are a handle's at its
// close.
class DirectReader {
 public:
  DirectReader() {
    efd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd_ >= 0 && syscall(SYS_io_setup, kEvents, &ctx_) != 0) ctx_ = 0;
    if (ctx_ == 0 && efd_ >= 0) {
      ::close(efd_);
      efd_ = -1;
    }
  }
  ~DirectReader() {
    // Reads still in flight (Drain gave up on them) keep their buffers and descriptors: the
    // kernel may still write into them.
    if (inFlight_ > 0) {
      for (auto& f : flights_) (void)f.release();
      return;
    }
    if (ctx_ != 0) syscall(SYS_io_destroy, ctx_);
    if (efd_ >= 0) ::close(efd_);
  }

  // The eventfd that tells completed reads (-1 without asynchronous reads), and how many
  // requests wait for theirs.
  int EventFd() const { return efd_; }
  size_t InFlight() const { return inFlight_; }

  // Answers or takes on a read of `got` bytes with `pieces` (an error included); the
  // descriptors stay the caller's. False, with nothing answered, where the splice it fell back to
  // failed (the caller copies the bytes instead, as OpRead does for any failed splice).
  // `overlap` lets the read complete after the loop went on to other requests: only for a
  // volume that takes no writes, where no request served meanwhile can give the mapped sectors
  // to other data; on a writable volume the pieces are read before the next request is taken.
  // `owner` and `offset` name the request's handle and where it reads, for the reads ahead.
  bool Answer(fuse_req_t req, const std::vector<MappedPiece>& pieces, uint32_t got, bool overlap, const void* owner,
              uint64_t offset) {
    if (overlap) {
      if (Flight* f = Claim(owner, offset, got, pieces)) {
        f->req = req;
        if (f->pending == 0) Finish(*f);
        return true;
      }
    }
    Flight* f = FreeFlight();
    if (f == nullptr) return ReplyPieces(req, pieces, got);
    f->req = req;
    if (!Prepare(*f, pieces)) {
      Reset(*f);
      return ReplyPieces(req, pieces, got);
    }
    Submit(*f, overlap);
    if (f->pending == 0) Finish(*f);
    return true;
  }

  // After a request of `owner` answered `got` of `want` bytes at `offset` of a volume that takes
  // no writes: where it read on from the handle's previous request, reads the next `want`-sized
  // ranges ahead, each mapped by `map` (ReadMapped of the handle), up to kAheadBytes past it.
  template <class Map>
  void ReadAhead(const void* owner, uint64_t offset, uint32_t got, uint32_t want, Map map) {
    if (ctx_ == 0) return;
    auto end = ends_.find(owner);
    const bool inOrder = end != ends_.end() && end->second == offset;
    ends_[owner] = offset + got;
    if (!inOrder || got < want) return;
    const uint64_t from = offset + got, until = from + kAheadBytes;
    uint64_t next = from;
    for (auto& f : flights_) {
      if (!f->ahead || f->owner != owner) continue;
      if (f->at < from || f->at >= until) Drop(*f);
      else next = std::max(next, f->at + f->length);
    }
    thread_local std::vector<MappedPiece> pieces;
    while (next < until) {
      Flight* f = SpareFlight();
      if (f == nullptr) break;
      uint32_t n = 0;
      const bool mapped = nt::NT_SUCCESS(map(next, &pieces, &n)) && n > 0 && Prepare(*f, pieces) && Note(*f, pieces);
      ClosePieces(pieces);
      if (!mapped) {
        Reset(*f);
        break;
      }
      f->ahead = true;
      f->owner = owner;
      f->at = next;
      f->length = n;
      Submit(*f, true);
      if (f->pending == 0) Finish(*f);
      next += n;
      if (n < want) break;
    }
  }

  // The handle's close: what was read ahead for it goes.
  void Forget(const void* owner) {
    ends_.erase(owner);
    for (auto& f : flights_)
      if (f->ahead && f->owner == owner) Drop(*f);
  }

  // Answers the requests whose reads completed; with `wait`, waits up to `bound` for at least
  // one first. False when the bound passed with none completed.
  bool Reap(bool wait, std::chrono::milliseconds bound = std::chrono::milliseconds(0)) {
    if (inFlight_ == 0) return true;
    uint64_t count;
    (void)!::read(efd_, &count, sizeof count);
    io_event events[kEvents];
    timespec t{static_cast<time_t>(bound.count() / 1000), static_cast<long>(bound.count() % 1000) * 1000000};
    const long n = syscall(SYS_io_getevents, ctx_, wait ? 1 : 0, kEvents, events, &t);
    if (n <= 0) return !wait;
    for (long i = 0; i < n; ++i) {
      Flight& f = *flights_[events[i].data >> 16];
      Part& part = f.parts[events[i].data & 0xffff];
      Completed(f, part, events[i].res);
    }
    return true;
  }

  // At the end of the session: waits for the reads in flight and answers them (the answers of
  // an ended session go nowhere), at most `bound` in all.
  void Drain(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto now = std::chrono::steady_clock::now(); inFlight_ > 0 && now < until; now = std::chrono::steady_clock::now())
      Reap(true, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1),
                          std::chrono::milliseconds(200)));
    if (inFlight_ > 0)
      std::cerr << "orvqm: " << inFlight_ << " direct reads of the medium's file did not complete; left unanswered\n";
  }

 private:
  static constexpr size_t kAlign = 4096;
  static constexpr size_t kBufferBytes = (1u << 20) + (64u << 10);
  static constexpr size_t kFlights = 12;   // requests in flight and reads ahead at most
  static constexpr size_t kAheadFlights = 4;
  static constexpr uint64_t kAheadBytes = 2u << 20;
  static constexpr long kEvents = 256;

  // One read of a piece: its descriptor, where in the file and the buffer, the bytes needed
  // (the aligned lead and the piece), the aligned span asked, and the bytes got so far.
  struct Part {
    int fd;
    uint64_t from;
    size_t at, need, span, done;
  };
  // Where each piece comes from (zeros, or a file as it stands now), for a request's claim.
  struct Source {
    bool zeros;
    dev_t dev;
    ino_t ino;
    timespec changed;
    int64_t offset;
    uint64_t length;
  };
  struct Flight {
    fuse_req_t req = nullptr;
    std::unique_ptr<uint8_t, decltype(&free)> buf{nullptr, &free};
    std::vector<iovec> iov;
    std::vector<int> fds;
    std::vector<Part> parts;
    size_t pending = 0;
    bool busy = false, failed = false;
    // A read ahead: not yet asked for (`ahead`), or taken by a request (`claimed`); its handle,
    // range and pieces' files.
    bool ahead = false, claimed = false;
    const void* owner = nullptr;
    uint64_t at = 0;
    uint32_t length = 0;
    std::vector<Source> sources;
  };

  // Sets the flight's parts and replies for `pieces`; false where they cannot be read into its
  // buffer past the page cache.
  bool Prepare(Flight& f, const std::vector<MappedPiece>& pieces) {
    size_t used = 0;
    bool fits = true;
    for (const MappedPiece& p : pieces) {
      if (p.fd < 0) {
        fits = p.length <= Zeros().size();
        if (!fits) break;
        f.iov.push_back({const_cast<char*>(Zeros().data()), static_cast<size_t>(p.length)});
        continue;
      }
      // The piece's file opened anew for each request: a descriptor kept beyond it would hold
      // the file of a medium taken out (its space on the disk) until the next direct read.
      const int fd = ::open(("/proc/self/fd/" + std::to_string(p.fd)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
      if (fd < 0) {
        fits = false;   // no direct I/O on this file system: spliced below
        break;
      }
      f.fds.push_back(fd);
      // Whole aligned blocks around the piece, as O_DIRECT reads them.
      const uint64_t from = static_cast<uint64_t>(p.offset) & ~uint64_t(kAlign - 1);
      const size_t lead = static_cast<size_t>(static_cast<uint64_t>(p.offset) - from);
      const size_t span = (lead + p.length + kAlign - 1) & ~(kAlign - 1);
      if (used + span > kBufferBytes) {
        fits = false;
        break;
      }
      f.parts.push_back({fd, from, used, lead + p.length, span, 0});
      f.iov.push_back({f.buf.get() + used + lead, static_cast<size_t>(p.length)});
      used += span;
    }
    return fits;
  }

  static bool SourceOf(const MappedPiece& p, Source* out) {
    *out = Source{p.fd < 0, 0, 0, {}, p.offset, p.length};
    if (p.fd < 0) return true;
    struct stat st;
    if (::fstat(p.fd, &st) != 0) return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->changed = st.st_ctim;
    return true;
  }
  static bool SameSource(const Source& a, const Source& b) {
    return a.zeros == b.zeros && a.dev == b.dev && a.ino == b.ino && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec && a.offset == b.offset && a.length == b.length;
  }
  bool Note(Flight& f, const std::vector<MappedPiece>& pieces) {
    f.sources.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
      if (!SourceOf(pieces[i], &f.sources[i])) return false;
    return true;
  }

  // The flight read ahead for this request: same handle, range and pieces of unchanged files.
  // Those of the handle it skipped, or whose pieces differ, are dropped.
  Flight* Claim(const void* owner, uint64_t offset, uint32_t got, const std::vector<MappedPiece>& pieces) {
    Flight* claimed = nullptr;
    for (auto& f : flights_) {
      if (!f->ahead || f->owner != owner || f->at > offset) continue;
      bool same = f->at == offset && f->length == got && f->sources.size() == pieces.size();
      for (size_t i = 0; same && i < pieces.size(); ++i) {
        Source now;
        same = SourceOf(pieces[i], &now) && SameSource(now, f->sources[i]);
      }
      if (!same) {
        Drop(*f);
        continue;
      }
      f->ahead = false;
      f->claimed = true;
      claimed = f.get();
    }
    return claimed;
  }

  // Lets a flight read ahead go: at once where its reads are done, else at their completion.
  void Drop(Flight& f) {
    f.ahead = false;
    if (f.pending == 0) Reset(f);
  }

  // A free flight for a read ahead, without waiting: at most kAheadFlights of them, the buffers
  // of requests first.
  Flight* SpareFlight() {
    size_t ahead = 0;
    for (auto& f : flights_) ahead += f->ahead ? 1 : 0;
    if (ahead >= kAheadFlights) return nullptr;
    for (size_t i = 0; i < flights_.size(); ++i)
      if (!flights_[i]->busy) return Take(*flights_[i], i);
    if (flights_.size() >= kFlights) return nullptr;
    return FreeFlight();
  }

  Flight* FreeFlight() {
    for (;;) {
      for (size_t i = 0; i < flights_.size(); ++i)
        if (!flights_[i]->busy) return Take(*flights_[i], i);
      if (flights_.size() < kFlights) {
        auto f = std::make_unique<Flight>();
        void* raw = nullptr;
        if (posix_memalign(&raw, kAlign, kBufferBytes) != 0) return nullptr;
        f->buf.reset(static_cast<uint8_t*>(raw));
        flights_.push_back(std::move(f));
        return Take(*flights_.back(), flights_.size() - 1);
      }
      // A read ahead not asked yet gives way to a request.
      for (size_t i = 0; i < flights_.size(); ++i)
        if (flights_[i]->ahead && flights_[i]->pending == 0) {
          Reset(*flights_[i]);
          return Take(*flights_[i], i);
        }
      // Every buffer in flight: the oldest reads finish first (a read of the disk ends).
      if (!Reap(true, std::chrono::milliseconds(30000))) return nullptr;
    }
  }
  Flight* Take(Flight& f, size_t index) {
    f.busy = true;
    f.failed = false;
    f.pending = 0;
    index_ = index;
    return &f;
  }
  void Reset(Flight& f) {
    for (const int fd : f.fds) ::close(fd);
    f.fds.clear();
    f.parts.clear();
    f.iov.clear();
    f.req = nullptr;
    f.busy = false;
    f.ahead = f.claimed = false;
    f.owner = nullptr;
    f.sources.clear();
  }

  // Submits the flight's reads; those the kernel does not take, and all of them without
  // `overlap`, are read at once.
  void Submit(Flight& f, bool overlap) {
    const size_t index = index_;
    iocb cbs[64];
    iocb* list[64];
    size_t submitted = 0;
    if (overlap && ctx_ != 0 && f.parts.size() <= 64) {
      for (size_t i = 0; i < f.parts.size(); ++i) {
        const Part& p = f.parts[i];
        cbs[i] = iocb{};
        cbs[i].aio_data = (static_cast<uint64_t>(index) << 16) | i;
        cbs[i].aio_lio_opcode = IOCB_CMD_PREAD;
        cbs[i].aio_fildes = static_cast<uint32_t>(p.fd);
        cbs[i].aio_buf = reinterpret_cast<uint64_t>(f.buf.get() + p.at);
        cbs[i].aio_nbytes = p.span;
        cbs[i].aio_offset = static_cast<int64_t>(p.from);
        cbs[i].aio_flags = IOCB_FLAG_RESFD;
        cbs[i].aio_resfd = static_cast<uint32_t>(efd_);
        list[i] = &cbs[i];
      }
      while (submitted < f.parts.size()) {
        const long n = syscall(SYS_io_submit, ctx_, static_cast<long>(f.parts.size() - submitted), list + submitted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        submitted += static_cast<size_t>(n);
      }
    }
    f.pending = submitted;
    if (submitted > 0) ++inFlight_;
    for (size_t i = submitted; i < f.parts.size(); ++i) ReadRest(f, f.parts[i]);
  }

  // Reads what a part still needs at once (a part the kernel did not take, or whose read came
  // back short).
  void ReadRest(Flight& f, Part& p) {
    while (!f.failed && p.done < p.need) {
      const ssize_t n = ::pread(p.fd, f.buf.get() + p.at + p.done, p.span - p.done, static_cast<off_t>(p.from + p.done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) f.failed = true;   // a failed read of the medium's file (or its end)
      else p.done += static_cast<size_t>(n);
    }
  }

  void Completed(Flight& f, Part& p, int64_t result) {
    if (result < 0) {
      f.failed = true;
    } else {
      p.done += static_cast<size_t>(result);
      if (result == 0) f.failed = true;
      ReadRest(f, p);
    }
    if (--f.pending == 0) {
      --inFlight_;
      Finish(f);
    }
  }

  void Finish(Flight& f) {
    if (f.req == nullptr) {
      // Read ahead: kept, its descriptors closed (a medium taken out is not held), unless it
      // failed or was dropped meanwhile.
      if (!f.ahead || f.failed) return Reset(f);
      for (const int fd : f.fds) ::close(fd);
      f.fds.clear();
      return;
    }
    if (f.failed && f.claimed && !f.fds.empty()) {
      // A read ahead that failed is read once more as the request's own.
      f.failed = false;
      for (Part& p : f.parts) {
        p.done = 0;
        ReadRest(f, p);
      }
    }
    if (f.failed) fuse_reply_err(f.req, EIO);
    else fuse_reply_iov(f.req, f.iov.data(), static_cast<int>(f.iov.size()));
    Reset(f);
  }

  aio_context_t ctx_ = 0;
  int efd_ = -1;
  size_t inFlight_ = 0, index_ = 0;
  std::vector<std::unique_ptr<Flight>> flights_;
  std::unordered_map<const void*, uint64_t> ends_;   // where each handle's last request ended
};

// The serving thread's reader (one session per thread, see ServeSession).
DirectReader& TheDirectReader() {
  thread_local DirectReader reader;
  return reader;
}

void OpRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  if (off < 0) return (void)fuse_reply_err(req, EINVAL);
  const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
  uint32_t got = 0;
  if (m.spliceReplies && want >= kSplicedFrom) {
    thread_local std::vector<MappedPiece> pieces;
    const NTSTATUS s = m.volume->ReadMapped(h, static_cast<uint64_t>(off), want, &pieces, &got);
    if (s != nt::STATUS_NOT_SUPPORTED) {
      if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
      bool sent = true, readAhead = false;
      if (got == 0) {
        fuse_reply_buf(req, nullptr, 0);   // the end of the file
      } else if (fi->flags & O_DIRECT) {
        const bool overlap = !m.volume->Writable();
        sent = TheDirectReader().Answer(req, pieces, got, overlap, h, static_cast<uint64_t>(off));
        readAhead = sent && overlap;
      } else {
        sent = ReplyPieces(req, pieces, got);
      }
      ClosePieces(pieces);
      if (readAhead)
        TheDirectReader().ReadAhead(h, static_cast<uint64_t>(off), got, want,
                                    [&](uint64_t at, std::vector<MappedPiece>* ahead, uint32_t* n) {
                                      return m.volume->ReadMapped(h, at, want, ahead, n);
                                    });
      if (sent) return;
    }
  }
  // One buffer per serving thread, kept: a read allocates and clears nothing.
  thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[1u << 20]);
  const NTSTATUS s = m.volume->Read(h, static_cast<uint64_t>(off), want, buf.get(), &got);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fuse_reply_buf(req, reinterpret_cast<const char*>(buf.get()), got);
}

// The session's loop (fuse_session_loop's, with the completions of direct reads beside): while
// direct reads are in flight it waits for either a request or a completion, and takes a request
// first, so that its reads start before the replies of completed ones are copied. At the end
// the reads in flight are waited for (at most 10 s) before the session goes.
void ServeSession(fuse_session* se) {
  DirectReader& reader = TheDirectReader();
  const int sfd = fuse_session_fd(se);
  fuse_buf fbuf{};
  while (!fuse_session_exited(se)) {
    bool completed = false;
    if (reader.InFlight() > 0) {
      pollfd p[2] = {{sfd, POLLIN, 0}, {reader.EventFd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      completed = p[1].revents != 0;
      if (p[0].revents == 0) {   // completions only
        reader.Reap(false);
        continue;
      }
    }
    // A completion not answered here stays told by the eventfd for the next turn.
    const int res = fuse_session_receive_buf(se, &fbuf);
    if (res == -EINTR) continue;
    if (res <= 0) break;
    fuse_session_process_buf(se, &fbuf);
    if (completed) reader.Reap(false);
  }
  reader.Drain(std::chrono::milliseconds(10000));
  free(fbuf.mem);
  fuse_session_reset(se);
}

void OpWrite(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  if (off < 0) return (void)fuse_reply_err(req, EINVAL);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
  const NTSTATUS s = m.volume->Write(h, static_cast<uint64_t>(off), n, reinterpret_cast<const uint8_t*>(buf));
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fuse_reply_write(req, n);
}

// fsync of a file writes its data; of a folder (the root included) the whole volume, which is
// what commits the metadata.
void OpFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Mounted& m = Of(req);
  const NTSTATUS s = m.volume->Flush(reinterpret_cast<Volume::Handle*>(fi->fh));
  fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
}

void WakeLockWaiters(Mounted& m);
void DropLockWaitersOf(Mounted& m, Volume::Handle* h);

void OpRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  DropLockWaitersOf(m, h);
  TheDirectReader().Forget(h);
  // The last close of an open file description gives up its flock; its record locks went with
  // the flush of the close. The handle's close then takes whatever the driver still held.
  if (fi->flock_release) m.volume->ReleaseAdvisoryLocks(h, nt::FileLock::WholeFile, fi->lock_owner);
  m.Released(ino, h);
  m.volume->Close(h);
  fuse_reply_err(req, 0);
  WakeLockWaiters(m);
}

void OpOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (m.folderOpensUnasked) return (void)fuse_reply_err(req, ENOSYS);
  const std::string path = m.PathOf(ino);
  if (path.empty()) return (void)fuse_reply_err(req, ESTALE);
  Volume::Handle* h = nullptr;
  const NTSTATUS s = m.volume->Open(path, Volume::Want::Folder, &h);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fi->fh = reinterpret_cast<uint64_t>(h);
  // The kernel keeps the listings of a volume served for reading (dropped with the rest of what
  // it keeps when the medium changes); those of a volume that takes changes are asked each time.
  if (!m.volume->Writable()) fi->cache_readdir = fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

// The handle a request on a folder goes through: the one opendir made, or, where the kernel opens
// folders without asking (see OpInit), one opened for this request alone.
class FolderHandle {
 public:
  FolderHandle(Mounted& m, fuse_ino_t ino, fuse_file_info* fi) : m_(m) {
    h_ = fi ? reinterpret_cast<Volume::Handle*>(fi->fh) : nullptr;
    if (h_) return;
    const std::string path = m.PathOf(ino);
    if (path.empty()) {
      error_ = ESTALE;
      return;
    }
    const NTSTATUS s = m.volume->Open(path, Volume::Want::Folder, &h_);
    if (!nt::NT_SUCCESS(s)) {
      h_ = nullptr;
      error_ = Errno(s);
    }
    own_ = h_ != nullptr;
  }
  ~FolderHandle() {
    if (own_) m_.volume->Close(h_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  Volume::Handle* get() const { return h_; }
  int error() const { return error_; }

 private:
  Mounted& m_;
  Volume::Handle* h_ = nullptr;
  bool own_ = false;
  int error_ = 0;
};

// The reply buffer of a listing, one per serving thread, kept and never cleared. The kernel asks
// for as many bytes as the caller's buffer holds (glibc sizes it by st_blksize, up to 1 MiB),
// where a folder of 100 entries fills 16 KiB: a buffer of the asked size allocated and cleared
// for each listing cost a quarter of the daemon's time in a `find` (fresh memory is dear here).
char* ListingBuffer(size_t size) {
  thread_local std::unique_ptr<char[]> buf;
  thread_local size_t capacity = 0;
  if (capacity < size) {
    buf.reset(new char[size]);
    capacity = size;
  }
  return buf.get();
}

// A listing's entries after `off`: from the medium's names where the listing began there (or
// begins now, `names`, and the volume lists so), else from the driver's tree with attributes.
// `ended`: the medium's names ran out within these entries.
NTSTATUS ListEntries(Mounted& m, Volume::Handle* h, off_t off, size_t size, bool names, std::vector<DirEntry>* out,
                     bool* ended) {
  *ended = false;
  const uint64_t resume = static_cast<uint64_t>(off);
  const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(size, 4096), 65536));
  if (Volume::IsMediumResume(resume) || (off == 0 && names && !m.volume->Writable())) {
    const NTSTATUS s = m.volume->ReadNamesOnMedium(h, resume, bytes, out, ended);
    if (s != nt::STATUS_INVALID_DEVICE_REQUEST || off != 0) return s;
  }
  return m.volume->ReadDirectory(h, resume, bytes, out);
}

void OpReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (m.ListingEndsAt(ino, off)) return (void)fuse_reply_buf(req, nullptr, 0);
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  std::vector<DirEntry> entries;
  bool ended = false;
  const NTSTATUS s = ListEntries(m, h.get(), off, size, true, &entries, &ended);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  char* const buf = ListingBuffer(size);
  size_t used = 0, handed = 0;
  for (const auto& e : entries) {
    struct stat st{};
    st.st_mode = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR : S_IFREG;
    st.st_ino = e.resume ? e.resume : 1;   // readers skip entries numbered 0
    const size_t n = fuse_add_direntry(req, buf + used, size - used, e.name.c_str(), &st,
                                       static_cast<off_t>(e.resume));
    if (n > size - used) break;
    used += n;
    ++handed;
  }
  if (ended && handed && handed == entries.size()) m.ListedToEnd(ino, entries.back().resume);
  fuse_reply_buf(req, buf, used);
}

// The listing with the attributes of its folders, and of its files while callers are seen to ask
// them (Mounted::StartListing), so that a stat of every entry after a listing needs no lookup of
// its own. A file listed without its entry is a plain entry (its kind and name).
void OpReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (m.ListingEndsAt(ino, off)) return (void)fuse_reply_buf(req, nullptr, 0);
  const std::string base = m.PathOf(ino);
  if (base.empty()) return (void)fuse_reply_err(req, ESTALE);
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  const bool fileEntries = off == 0 ? m.StartListing(ino) : m.ListingHandsEntries(ino);
  std::vector<DirEntry> entries;
  bool ended = false;
  const NTSTATUS s = ListEntries(m, h.get(), off, size, !fileEntries, &entries, &ended);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  char* const buf = ListingBuffer(size);
  const bool writable = m.volume->Writable();
  const double keep = CacheSeconds(m);
  size_t used = 0;
  bool whole = true;   // every entry went into the reply
  for (const auto& e : entries) {
    fuse_entry_param p{};
    const bool dot = e.name == "." || e.name == "..";
    const bool folder = e.attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!dot && !folder && (!fileEntries || Volume::IsMediumResume(e.resume))) {
      // No inode: the kernel makes none for it and looks it up when someone asks.
      p.attr.st_mode = S_IFREG;
      p.attr.st_ino = e.resume;
      const size_t n = fuse_add_direntry_plus(req, buf + used, size - used, e.name.c_str(), &p,
                                              static_cast<off_t>(e.resume));
      if (n > size - used) {
        whole = false;
        break;
      }
      used += n;
      continue;
    }
    if (!dot) {
      const std::string path = Join(base, e.name.c_str());
      NodeInformation ni{};
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A folder's link count is not in the listing. One that does not open is listed without
        // an entry, so the kernel looks it up and its caller meets the error.
        if (!nt::NT_SUCCESS(m.volume->Stat(path, &ni))) {
          p.attr.st_mode = S_IFDIR;
          p.attr.st_ino = e.resume ? e.resume : 1;
          const size_t n = fuse_add_direntry_plus(req, buf + used, size - used, e.name.c_str(), &p,
                                                  static_cast<off_t>(e.resume));
          if (n > size - used) {
            whole = false;
            break;
          }
          used += n;
          continue;
        }
      } else {
        ni.size = e.size;
        ni.linkCount = 1;
        ni.attributes = e.attributes;
        ni.creationTime = e.creationTime;
        ni.lastAccessTime = e.lastAccessTime;
        ni.lastWriteTime = e.lastWriteTime;
      }
      p.ino = m.Remember(path);
      p.attr_timeout = p.entry_timeout = keep;
      FillStat(ni, p.ino, &p.attr, writable);
    } else {
      p.attr.st_mode = S_IFDIR;
      p.attr.st_ino = e.resume ? e.resume : 1;
    }
    const size_t n = fuse_add_direntry_plus(req, buf + used, size - used, e.name.c_str(), &p,
                                            static_cast<off_t>(e.resume));
    if (n > size - used) {
      if (!dot) m.Forget(p.ino, 1);   // not handed to the kernel
      whole = false;
      break;
    }
    used += n;
  }
  if (ended && whole && !entries.empty()) m.ListedToEnd(ino, entries.back().resume);
  fuse_reply_buf(req, buf, used);
}

void OpReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Of(req).volume->Close(reinterpret_cast<Volume::Handle*>(fi->fh));
  fuse_reply_err(req, 0);
}

// fsync of a folder, as of a file (OpFsync), through a handle of its own where the kernel opened
// the folder without asking.
void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
  Mounted& m = Of(req);
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  fuse_file_info own = *fi;
  own.fh = reinterpret_cast<uint64_t>(h.get());
  OpFsync(req, ino, datasync, &own);
}

void OpStatfs(fuse_req_t req, fuse_ino_t) {
  Mounted& m = Of(req);
  FsStat fs;
  const NTSTATUS s = m.volume->StatFs(&fs);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  struct statvfs v{};
  v.f_bsize = fs.blockSize;
  v.f_frsize = fs.blockSize;
  // The user's figures: used = blocks − free; available is what a write can still take (the
  // reserves the driver keeps for its own structures are not offered).
  v.f_blocks = fs.mediumBlocks;
  v.f_bfree = fs.freeBlocks;
  v.f_bavail = m.volume->Writable() ? fs.userAvailableBlocks : fs.freeBlocks;
  v.f_namemax = 255;
  v.f_fsid = fs.serial;
  v.f_flag = m.volume->Writable() ? 0 : ST_RDONLY;
  fuse_reply_statfs(req, &v);
}

void OpAccess(fuse_req_t req, fuse_ino_t, int mask) {
  fuse_reply_err(req, (mask & W_OK) && !Of(req).volume->Writable() ? EROFS : 0);
}

// A name from the kernel is UTF-8 on this file system; other bytes cannot become an on-disc name.
bool ValidUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int n;
    uint32_t c;
    if (*p < 0x80) {
      ++p;
      continue;
    } else if ((*p & 0xE0) == 0xC0) {
      n = 1;
      c = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      n = 2;
      c = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      n = 3;
      c = *p & 0x07;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < n; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = c << 6 | (*p & 0x3F);
    }
    if ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
  }
  return true;
}

// The path of a new name under `parent`, or an errno: a stale parent, a name that is not UTF-8.
int NewPath(Mounted& m, fuse_ino_t parent, const char* name, std::string* path) {
  const std::string base = m.PathOf(parent);
  if (base.empty()) return ESTALE;
  if (!ValidUtf8(name)) return EINVAL;
  *path = Join(base, name);
  return 0;
}

// The kernel's view of a changed folder is dropped, so that its size, times and link count are
// asked again. Sent from the watcher thread: never from inside a request on the same folder.
void QueueInvalidation(Mounted& m, fuse_ino_t ino) {
  {
    std::lock_guard<std::mutex> g(m.watchMutex);
    m.invalidations.push_back(ino);
  }
  m.watchWake.notify_all();
}


// New files take the read-only attribute when the owner may not write them.
uint32_t AttributesOf(mode_t mode) { return (mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY; }

// A create on a blank medium: the listeners are told (synchronous MediumBlank) and the create
// waits, bounded, for the end of a format of the drive. 0 when the volume then takes changes,
// else the create's error: EROFS when no format was made (none asked for, the user declined, no
// listener), the format's own error when it failed. Without a listener it answers at once.
int BlankHandOverError(Mounted& m) {
  if (m.volume->Writable()) return 0;
  ControlInterface& control = ControlInterface::Global();
  if (!control.AnyListenerWants(1u << MediumBlank)) return EROFS;
  VolumeReport r;
  if (!nt::NT_SUCCESS(m.volume->Describe(&r)) || !(r.mediumFlags & 0x40)) return EROFS;
  // A volume laid on it would be served write protected: no format is asked for.
  if (r.volumeFlags & 0x10) return EROFS;
  std::cerr << "orvqm: drive " << m.letter << ": a file or folder is created on a blank medium; waiting for a format\n";
  // The format this waits for takes the volume: the session's hold is given up meanwhile.
  using HandOver = ControlInterface::HandOver;
  const HandOver outcome = [&] {
    if (tServing) tServing->unlock();
    const HandOver o = control.HandOverBlankMedium(static_cast<uint8_t>(m.letter - 'A'), std::chrono::seconds(60),
                                                   std::chrono::seconds(300));
    if (tServing) tServing->lock();
    return o;
  }();
  if (outcome == HandOver::FormatFailed) {
    const NTSTATUS why = m.lastFormat.load();
    std::cerr << "orvqm: drive " << m.letter << ": the format of the blank medium failed ("
              << nt::StatusText(why) << "); nothing is created\n";
    return nt::NT_SUCCESS(why) ? EIO : Errno(why);
  }
  if (outcome == HandOver::NotFormatted)
    std::cerr << "orvqm: drive " << m.letter << ": the medium was not formatted (the listeners answered without a "
                 "format, or none ended within 5 minutes); nothing is created\n";
  VolumeReport after;
  m.volume->Describe(&after);   // mounts the new volume
  return m.volume->Writable() ? 0 : EROFS;
}

// The kernel hands a closed file's or folder's release over on its own time, so a request that
// needs the volume without open handles, asked right after a close (a user's copy, the touch of
// the mount's folder that ends every format), can meet that handle still open. The request is
// asked again for a short, bounded while before it is refused (files really held open); each of
// these requests is refused before it changes anything. Each attempt holds the volume against
// the session's thread, which serves the late releases between attempts.
template <typename Run>
NTSTATUS AgainWhileReleasesArrive(Mounted& m, const char* what, NTSTATUS busy, Run run) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (bool told = false;; told = true) {
    NTSTATUS s;
    {
      std::lock_guard<std::mutex> g(m.volumeUse);
      s = run();
    }
    if (s != busy || std::chrono::steady_clock::now() >= end) return s;
    if (!told)
      std::cerr << "orvqm: drive " << m.letter << ": the " << what << " waits for files of the drive to be closed\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// FormatVolume of the control interface on a drive this daemon serves: the volume is replaced
// (refused while handles are open) and the kernel's view of the mount dropped.
uint8_t FormatServedDrive(uint8_t driveIndex, const FormatVolumeRecord& r) {
  for (auto& m : gMounted) {
    if (m->letter - 'A' != driveIndex) continue;
    const std::string label(r.label, strnlen(r.label, sizeof r.label));
    FormatOptions options;
    options.checkPackets = r.options & 1;
    options.noEndAnchors = r.options & 4;
    const NTSTATUS s = AgainWhileReleasesArrive(*m, "format", nt::STATUS_SHARING_VIOLATION, [&] {
      const NTSTATUS f =
          FormatVolume(*m->volume, r.volumeClass, r.revision, label.empty() ? "UNNAMED" : label, options);
      // The new volume is mounted at once, so that the drive's questions (its label, its medium)
      // are answered from it, not left empty until the next access to the mount.
      if (f == nt::STATUS_SUCCESS) {
        VolumeReport mounted;
        m->volume->Describe(&mounted);
      }
      return f;
    });
    m->lastFormat = s;
    std::cerr << "orvqm: drive " << m->letter << ": format (class " << r.volumeClass << "): "
              << (s == nt::STATUS_SUCCESS ? std::string("done") : nt::StatusText(s)) << "\n";
    if (s != nt::STATUS_SUCCESS) return REQ_FAILED;
    DropKernelCaches(*m);
    return REQ_DONE;
  }
  return REQ_UNKNOWN;
}

// A whole-medium request of the control interface (erase, physical format) on a drive this
// daemon serves: refused while handles are open; the kernel's view of the mount is dropped after
// the medium changed. A failed drive command leaves its status in the record.
template <typename R, typename Run>
uint8_t MediumRequestOnServedDrive(uint8_t driveIndex, R& r, const char* what, Run run) {
  for (auto& m : gMounted) {
    if (m->letter - 'A' != driveIndex) continue;
    bool changed = false;
    uint8_t status[14];
    const NTSTATUS s =
        AgainWhileReleasesArrive(*m, what, nt::STATUS_SHARING_VIOLATION, [&] { return run(*m->volume, &changed, status); });
    if (!nt::NT_SUCCESS(s) && (status[0] || status[2])) std::memcpy(reinterpret_cast<uint8_t*>(&r) + 8, status, 14);
    std::cerr << "orvqm: drive " << m->letter << ": " << what << ": "
              << (!nt::NT_SUCCESS(s) ? nt::StatusText(s) : changed ? std::string("done") : std::string("nothing to do on this medium"))
              << "\n";
    if (s == nt::STATUS_SUCCESS && changed) DropKernelCaches(*m);
    return nt::NT_SUCCESS(s) ? REQ_DONE : REQ_FAILED;
  }
  return REQ_UNKNOWN;
}

// The folder a drive is served on, as the control socket tells it ("" when it is not).
std::string MountPointOfServedDrive(uint8_t driveIndex) {
  for (auto& m : gMounted)
    if (m->letter - 'A' == driveIndex && !m->unmounted) return m->dir;
  return std::string();
}

// The close of a served drive's session with its bridge; its volume lock waits for late releases.
uint8_t CloseSessionOfServedDrive(uint8_t driveIndex) {
  for (auto& m : gMounted) {
    if (m->letter - 'A' != driveIndex) continue;
    NTSTATUS s = AgainWhileReleasesArrive(*m, "close of the session", nt::STATUS_ACCESS_DENIED,
                                          [&] { return m->volume->CloseSession(); });
    // A volume without a session of its own (sparable, read-only): the close step of a finalize
    // has nothing to do there.
    if (s == nt::STATUS_INVALID_DEVICE_REQUEST) {
      std::cerr << "orvqm: drive " << m->letter << ": the volume has no session to close; nothing to do\n";
      return REQ_DONE;
    }
    if (s == nt::STATUS_ACCESS_DENIED)
      std::cerr << "orvqm: drive " << m->letter << ": the session is not closed: files of the drive are open\n";
    else
      std::cerr << "orvqm: drive " << m->letter << ": close of the session: "
                << (s == nt::STATUS_SUCCESS ? std::string("done") : nt::StatusText(s)) << "\n";
    if (s != nt::STATUS_SUCCESS) return REQ_FAILED;
    DropKernelCaches(*m);
    return REQ_DONE;
  }
  return REQ_UNKNOWN;
}

uint8_t EraseServedDrive(uint8_t driveIndex, EraseMediumRecord& r) {
  return MediumRequestOnServedDrive(driveIndex, r, "erase", [&](Volume& v, bool* changed, uint8_t* status) {
    return EraseVolumeMedium(v, r.quick != 0, changed, status);
  });
}

uint8_t FormatMediumOfServedDrive(uint8_t driveIndex, FormatMediumRecord& r) {
  return MediumRequestOnServedDrive(driveIndex, r, "physical format", [&](Volume& v, bool* changed, uint8_t* status) {
    return FormatVolumeMediumPhysically(v, r.options, changed, status);
  });
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (const int e = BlankHandOverError(m)) return (void)fuse_reply_err(req, e);
  std::string path;
  if (const int e = NewPath(m, parent, name, &path)) return (void)fuse_reply_err(req, e);
  const uint32_t disposition =
      (fi->flags & O_EXCL) ? FILE_CREATE : (fi->flags & O_TRUNC) ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  Volume::Handle* h = nullptr;
  // A new file is written through the driver's cache, as an opened one is (see OpOpen).
  NTSTATUS s = m.volume->Create(path, Volume::Want::File, disposition, AttributesOf(mode), &h,
                                AccessOf(fi->flags) | 0x1, 0x7, (fi->flags & O_DIRECT) != 0);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  NodeInformation ni{};
  s = m.volume->Query(h, &ni);
  if (!nt::NT_SUCCESS(s)) {
    m.volume->Close(h);
    return (void)fuse_reply_err(req, Errno(s));
  }
  std::string stored;
  m.volume->StoredName(h, &stored);   // an existing file opened by a name differing in case
  fuse_entry_param e{};
  e.ino = m.Remember(WithStoredName(path, stored));
  e.attr_timeout = 1.0;
  e.entry_timeout = 1.0;
  FillStat(ni, e.ino, &e.attr, m.volume->Writable());
  fi->fh = reinterpret_cast<uint64_t>(h);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  m.Opened(e.ino, h);
  if (fuse_reply_create(req, &e, fi) != 0) {
    m.Released(e.ino, h);
    m.volume->Close(h);   // the caller went away: the handle is not the kernel's
    m.Forget(e.ino, 1);
  }
  // The parent's attributes need no invalidation of ours: the kernel marks them stale itself
  // after a create through the mount, and a notification per new file cost a wake of the watcher.
}

void OpMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  Mounted& m = Of(req);
  if (!S_ISREG(mode)) return (void)fuse_reply_err(req, EPERM);   // no devices, pipes or sockets on UDF here
  if (const int e = BlankHandOverError(m)) return (void)fuse_reply_err(req, e);
  std::string path;
  if (const int e = NewPath(m, parent, name, &path)) return (void)fuse_reply_err(req, e);
  Volume::Handle* h = nullptr;
  const NTSTATUS s = m.volume->Create(path, Volume::Want::File, FILE_CREATE, AttributesOf(mode), &h);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  m.volume->Close(h);
  QueueInvalidation(m, parent);
  ReplyEntry(req, m, path);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Mounted& m = Of(req);
  if (const int e = BlankHandOverError(m)) return (void)fuse_reply_err(req, e);
  std::string path;
  if (const int e = NewPath(m, parent, name, &path)) return (void)fuse_reply_err(req, e);
  Volume::Handle* h = nullptr;
  NTSTATUS s = m.volume->Create(path, Volume::Want::Folder, FILE_CREATE, 0, &h, 0x1 | 0x80 | 0x100 | 0x100000);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  if (!(mode & S_IWUSR)) m.volume->SetBasic(h, 0, 0, 0, FILE_ATTRIBUTE_READONLY);
  m.volume->Close(h);
  QueueInvalidation(m, parent);
  ReplyEntry(req, m, path);
}

void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, Volume::Want want) {
  Mounted& m = Of(req);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, ESTALE);
  const std::string path = StoredPath(m, Join(base, name));
  // A read-only file or folder is removed as POSIX removes it (the folder's permission counts;
  // rm itself asks before it removes a write-protected file).
  NTSTATUS s = m.volume->Delete(path, want, true);
  if (s == nt::STATUS_CANNOT_DELETE) s = nt::STATUS_ACCESS_DENIED;
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  m.Unlinked(path);
  QueueInvalidation(m, parent);
  fuse_reply_err(req, 0);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, Volume::Want::File); }
void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, Volume::Want::Folder); }

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned int flags) {
  Mounted& m = Of(req);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return (void)fuse_reply_err(req, EINVAL);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, ESTALE);
  std::string to;
  if (const int e = NewPath(m, newparent, newname, &to)) return (void)fuse_reply_err(req, e);
  const std::string from = StoredPath(m, Join(base, name));
  const NTSTATUS s = m.volume->Rename(from, to, !(flags & RENAME_NOREPLACE));
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  m.Moved(from, StoredPath(m, to));
  QueueInvalidation(m, parent);
  if (newparent != parent) QueueInvalidation(m, newparent);
  fuse_reply_err(req, 0);
}

// A file grown reads zeros in its new part, so zeros are written there (the blocks a file is
// given hold whatever the medium held before).
NTSTATUS WriteZeros(Mounted& m, Volume::Handle* h, uint64_t from, uint64_t to) {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  NTSTATUS s = nt::STATUS_SUCCESS;
  for (uint64_t at = from; at < to && nt::NT_SUCCESS(s);) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(zeros.size(), to - at));
    s = m.volume->Write(h, at, n, zeros.data());
    at += n;
  }
  return s;
}

// Size, times and the owner's write bit; owners and groups are not kept on this file system.
void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  if (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    if (((toSet & FUSE_SET_ATTR_UID) && attr->st_uid != getuid()) ||
        ((toSet & FUSE_SET_ATTR_GID) && attr->st_gid != getgid()))
      return (void)fuse_reply_err(req, EPERM);
  }
  const std::string path = m.PathOf(ino);
  Volume::Handle* h = fi && fi->fh ? reinterpret_cast<Volume::Handle*>(fi->fh) : nullptr;
  Volume::Handle* own = nullptr;
  if (!h) {
    if (path.empty()) return (void)fuse_reply_err(req, ESTALE);
    const uint32_t access = 0x80 | 0x100 | 0x100000 | ((toSet & FUSE_SET_ATTR_SIZE) ? 0x2 : 0);
    const NTSTATUS s = m.volume->Open(path, Volume::Want::Any, &own, access);
    if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
    h = own;
  }
  NTSTATUS s = nt::STATUS_SUCCESS;
  NodeInformation ni{};
  if (toSet & FUSE_SET_ATTR_SIZE) {
    if (attr->st_size < 0) s = nt::STATUS_INVALID_PARAMETER;
    else s = m.volume->Query(h, &ni);
    const uint64_t size = static_cast<uint64_t>(attr->st_size);
    if (nt::NT_SUCCESS(s) && size > ni.size) {
      s = WriteZeros(m, h, ni.size, size);
    } else if (nt::NT_SUCCESS(s)) {
      s = m.volume->SetEndOfFile(h, size);
    }
  }
  if (nt::NT_SUCCESS(s) && (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MODE))) {
    const int64_t now = UnixNsToSystemTime(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto timeOf = [&](int setBit, int nowBit, const timespec& ts) -> int64_t {
      if (toSet & nowBit) return now;
      if (!(toSet & setBit)) return 0;   // unchanged
      return UnixNsToSystemTime(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
    };
    const int64_t access = timeOf(FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim);
    const int64_t write = timeOf(FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim);
    uint32_t attributes = 0;
    if (toSet & FUSE_SET_ATTR_MODE) {
      s = m.volume->Query(h, &ni);
      if (nt::NT_SUCCESS(s)) {
        attributes = (ni.attributes & ~FILE_ATTRIBUTE_READONLY) | ((attr->st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
        if (attributes == 0) attributes = 0x80;   // none
      }
    }
    if (nt::NT_SUCCESS(s)) s = m.volume->SetBasic(h, 0, access, write, attributes);
  }
  if (nt::NT_SUCCESS(s)) s = m.volume->Query(h, &ni);
  if (own) m.volume->Close(own);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  struct stat st;
  FillStat(ni, ino, &st, m.volume->Writable());
  fuse_reply_attr(req, &st, 1.0);
}

// Hard and symbolic links are not kept by this file system.
void OpLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void OpSymlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }

// Room for a file: the allocation size (kept to the last close, as the driver keeps it), or with
// the size too (mode 0: the new part reads zeros, as a grown file does).
void OpFallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (mode & ~FALLOC_FL_KEEP_SIZE) return (void)fuse_reply_err(req, EOPNOTSUPP);
  if (offset < 0 || length <= 0) return (void)fuse_reply_err(req, EINVAL);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(length);
  NodeInformation ni{};
  NTSTATUS s = m.volume->Query(h, &ni);
  if (nt::NT_SUCCESS(s) && end > ni.size) {
    if (mode & FALLOC_FL_KEEP_SIZE) {
      s = m.volume->SetAllocation(h, end);
    } else {
      s = WriteZeros(m, h, ni.size, end);
    }
  }
  fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
}

// The volume label as an extended attribute of the mount's root.
constexpr const char* kLabelAttribute = "user.volume.label";

void OpSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int) {
  Mounted& m = Of(req);
  if (ino != FUSE_ROOT_ID || std::strcmp(name, kLabelAttribute) != 0) return (void)fuse_reply_err(req, ENOTSUP);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  const std::string label(value, size);
  if (!ValidUtf8(label.c_str()) || label.find('\0') != std::string::npos) return (void)fuse_reply_err(req, EINVAL);
  const NTSTATUS s = m.volume->SetLabel(label);
  fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
}

void OpGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  Mounted& m = Of(req);
  if (ino != FUSE_ROOT_ID || std::strcmp(name, kLabelAttribute) != 0) return (void)fuse_reply_err(req, ENODATA);
  FsStat fs;
  const NTSTATUS s = m.volume->StatFs(&fs);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  if (size == 0) return (void)fuse_reply_xattr(req, fs.label.size());
  if (size < fs.label.size()) return (void)fuse_reply_err(req, ERANGE);
  fuse_reply_buf(req, fs.label.data(), fs.label.size());
}


// --- Byte-range locks and device control --------------------------------------------------------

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
void WakeLockWaiters(Mounted& m) {
  std::lock_guard<std::mutex> g(m.lockWaitMutex);
  for (auto it = m.lockWaiters.begin(); it != m.lockWaiters.end();) {
    const nt::FileLock::Lock& l = it->lock;
    const NTSTATUS s = m.volume->SetAdvisoryLock(it->handle, l.kind, l.owner, l.offset, l.length, l.exclusive, l.pid);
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

// Every close of a file descriptor: the closing process's record locks on the file go (POSIX
// drops them at the close of any descriptor of the file). Data stays where the driver keeps it.
void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  // close(2) writes the file's cached data, so that a write the drive refused reaches the
  // writer's close (EIO) and not only a later fsync nobody makes.
  const NTSTATUS written = m.volume->FlushWritten(h);
  const NTSTATUS s = m.volume->ReleaseAdvisoryLocks(h, nt::FileLock::Record, fi->lock_owner);
  if (!nt::NT_SUCCESS(written)) fuse_reply_err(req, Errno(written));
  else fuse_reply_err(req, nt::NT_SUCCESS(s) || s == nt::STATUS_INVALID_PARAMETER ? 0 : Errno(s));
  WakeLockWaiters(m);
}

// ioctl: the CD-ROM and storage requests a program sends to a disc, as device control on the
// volume when sent to the mount's root (the volume handle of this file system), on the file
// otherwise (which the driver refuses). The driver intercepts what must not pass behind it: a
// CD-ROM eject while it holds the door becomes the control centre's eject question, the storage
// eject writes what is pending first, and allowing removal leaves a door it holds shut.
void OpIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
             const void*, size_t, size_t) {
  Mounted& m = Of(req);
  uint32_t code = 0;
  uint8_t prevent = 0;
  uint32_t inLength = 0;
  switch (cmd) {
    case CDROMEJECT: code = kelvor::IOCTL_CDROM_EJECT_MEDIA; break;
    case kelvor::IOCTL_STORAGE_EJECT_MEDIA: code = kelvor::IOCTL_STORAGE_EJECT_MEDIA; break;
    case CDROM_LOCKDOOR:   // the argument: 1 lock, 0 unlock
      code = kelvor::IOCTL_STORAGE_MEDIA_REMOVAL;
      prevent = reinterpret_cast<uintptr_t>(arg) != 0;
      inLength = 1;
      break;
    case BLKFLSBUF: {
      // A program that rewrote the disc asks the system to forget what it knows of it: the
      // drive's volumes are invalidated (open files fail, the next access mounts afresh) and the
      // kernel's names and attributes of the mount dropped. The system's own request: root only.
      if (ino != FUSE_ROOT_ID || !(flags & FUSE_IOCTL_DIR)) return (void)fuse_reply_err(req, ENOTTY);
      if (fuse_req_ctx(req)->uid != 0) return (void)fuse_reply_err(req, EPERM);
      const NTSTATUS s = m.volume->InvalidateVolumes();
      std::cerr << "orvqm: drive " << m.letter << ": the volumes are invalidated: "
                << (nt::NT_SUCCESS(s) ? std::string("done") : nt::StatusText(s)) << "\n";
      if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
      {
        std::lock_guard<std::mutex> g(m.watchMutex);
        m.dropCaches = true;
      }
      m.watchWake.notify_all();
      return (void)fuse_reply_ioctl(req, 0, nullptr, 0);
    }
    default: return (void)fuse_reply_err(req, ENOTTY);
  }
  Volume::Handle* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  Volume::Handle* volume = nullptr;
  std::optional<FolderHandle> folder;   // a folder the kernel opened without asking
  if (!h && (flags & FUSE_IOCTL_DIR) && ino != FUSE_ROOT_ID) {
    folder.emplace(m, ino, fi);
    if (folder->error()) return (void)fuse_reply_err(req, folder->error());
    h = folder->get();
  }
  if (ino == FUSE_ROOT_ID && (flags & FUSE_IOCTL_DIR)) {
    const NTSTATUS s = m.volume->Open("", Volume::Want::Any, &volume, 0x1 | 0x100000);
    if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
    h = volume;
  }
  const NTSTATUS s = m.volume->DeviceControl(h, code, &prevent, inLength);
  if (volume) m.volume->Close(volume);
  std::cerr << "orvqm: drive " << m.letter << ": device control " << std::hex << code << std::dec << ": "
            << (nt::NT_SUCCESS(s) ? std::string("done") : nt::StatusText(s)) << "\n";
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fuse_reply_ioctl(req, 0, nullptr, 0);
}

// Each request of the kernel is served holding its mount's volume (see Mounted::volumeUse).
template <auto Op>
struct Serving;
template <typename... A, void (*Op)(fuse_req_t, A...)>
struct Serving<Op> {
  static void Run(fuse_req_t req, A... a) {
    std::unique_lock<std::mutex> hold(Of(req).volumeUse);
    tServing = &hold;
    struct Clear {
      ~Clear() { tServing = nullptr; }
    } clear;
    Op(req, a...);
  }
};

const fuse_lowlevel_ops kOps = [] {
  fuse_lowlevel_ops o{};
  o.init = OpInit;
  o.lookup = Serving<OpLookup>::Run;
  o.forget = OpForget;
  o.getattr = Serving<OpGetattr>::Run;
  o.open = Serving<OpOpen>::Run;
  o.read = Serving<OpRead>::Run;
  o.write = Serving<OpWrite>::Run;
  o.fsync = Serving<OpFsync>::Run;
  o.fsyncdir = Serving<OpFsyncdir>::Run;
  o.release = Serving<OpRelease>::Run;
  o.opendir = Serving<OpOpendir>::Run;
  o.readdir = Serving<OpReaddir>::Run;
  o.readdirplus = Serving<OpReaddirplus>::Run;
  o.releasedir = Serving<OpReleasedir>::Run;
  o.statfs = Serving<OpStatfs>::Run;
  o.access = Serving<OpAccess>::Run;
  o.create = Serving<OpCreate>::Run;
  o.mknod = Serving<OpMknod>::Run;
  o.mkdir = Serving<OpMkdir>::Run;
  o.unlink = Serving<OpUnlink>::Run;
  o.rmdir = Serving<OpRmdir>::Run;
  o.rename = Serving<OpRename>::Run;
  o.setattr = Serving<OpSetattr>::Run;
  o.setxattr = Serving<OpSetxattr>::Run;
  o.link = Serving<OpLink>::Run;
  o.symlink = Serving<OpSymlink>::Run;
  o.fallocate = Serving<OpFallocate>::Run;
  o.getxattr = Serving<OpGetxattr>::Run;
  o.getlk = Serving<OpGetlk>::Run;
  o.setlk = Serving<OpSetlk>::Run;
  o.flock = Serving<OpFlock>::Run;
  o.flush = Serving<OpFlush>::Run;
  o.ioctl = Serving<OpIoctl>::Run;
  return o;
}();

// Reserves drive `letter`, mounts its medium and starts a FUSE session for it on `dir`; the
// drive then joins gMounted. False, with the reason told and the drive released, when it cannot
// be served.
bool ServeDrive(vdrive::DriveSet& set, char letter, const std::string& dir) {
  auto m = std::make_unique<Mounted>();
  m->letter = letter;
  // Absolute, as the control socket tells it to programs started elsewhere.
  std::error_code ec;
  m->dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) m->dir = dir;
  while (m->dir.size() > 1 && m->dir.back() == '/') m->dir.pop_back();
  m->drive = set.FindDrive(std::string(1, letter));
  if (!m->drive) {
    std::cerr << "orvqm: there is no drive " << letter << "\n";
    return false;
  }
  // A drive that another program holds may be on its way to being free (the daemon of a mount
  // just taken down writes its volume back before it ends): it is waited for, at most
  // kReservationWait, and that is said.
  constexpr auto kReservationWait = std::chrono::seconds(10);
  const auto giveUp = std::chrono::steady_clock::now() + kReservationWait;
  for (bool said = false;;) {
    try {
      m->drive->Reserve(vdrive::Drive::Tray::LeftToUser);
      break;
    } catch (const vdrive::DriveInUse& e) {
      if (std::chrono::steady_clock::now() >= giveUp) {
        std::cerr << "orvqm: " << e.what() << "\n";
        return false;
      }
      if (!said)
        std::cerr << "orvqm: " << e.what() << "; waiting up to " << kReservationWait.count() << " s for it\n";
      said = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
      std::cerr << "orvqm: " << e.what() << "\n";
      return false;
    }
  }
  // From here on the drive is given back on every refusal, its volume dismounted first.
  auto refuse = [&] {
    m->volume.reset();
    m->drive->Release();
    return false;
  };
  m->volume = std::make_unique<Volume>(m->drive, letter);
  VolumeReport report;
  const NTSTATUS s = m->volume->Describe(&report);
  const bool damaged = s == nt::STATUS_UNRECOGNIZED_VOLUME && RepairOffered(static_cast<uint8_t>(letter - 'A'));
  if (damaged) {
    // Served empty until `qmcmd repair` rebuilds it; the next access then mounts it.
    std::cerr << "orvqm: drive " << letter << ": the volume is damaged and is served once `qmcmd repair "
              << letter << "` has repaired it\n";
  } else if (!nt::NT_SUCCESS(s)) {
    std::cerr << "orvqm: drive " << letter << ": the medium is not mounted: " << nt::StatusText(s) << "\n";
    return refuse();
  }
  // A blank medium is served writable: its first create hands it over for a format. Not when the
  // settings mark volumes write protected: the volume a format laid on it could not be written.
  const bool blank = report.mediumFlags & 0x40;
  // A volume marked damaged is mounted writable too: a repair makes it take changes again.
  const bool writable = m->volume->Writable() || (blank && !(report.volumeFlags & 0x10)) || (report.volumeFlags & 0x2);
  if (!writable && !damaged)
    std::cerr << "orvqm: drive " << letter << ": the " << (blank ? "blank medium" : "volume") << " is served for reading"
              << ((report.volumeFlags & 0x10) && report.volumeClass != 1 ? kWriteProtectedHint : "") << "\n";
  m->readOnlyMount = !writable;
  std::string opts = std::string(writable ? "rw" : "ro") + ",default_permissions,fsname=orvqm:" + std::string(1, letter) +
                     ",subtype=udf,max_read=" + std::to_string(ReadRequestBytes());
  if (geteuid() == 0) opts += ",allow_other";
  std::vector<std::string> args = {"orvqm", "-o", opts};
  std::vector<char*> argvv;
  for (auto& s2 : args) argvv.push_back(s2.data());
  fuse_args fa = FUSE_ARGS_INIT(static_cast<int>(argvv.size()), argvv.data());
  m->session = fuse_session_new(&fa, &kOps, sizeof kOps, m.get());
  if (!m->session) {
    std::cerr << "orvqm: cannot start a file system session for " << dir << "\n";
    return refuse();
  }
  if (fuse_session_mount(m->session, dir.c_str()) != 0) {
    std::cerr << "orvqm: cannot mount on " << dir << "\n";
    fuse_session_destroy(m->session);
    m->session = nullptr;
    return refuse();
  }
  std::cerr << "orvqm: drive " << letter << " mounted on " << dir << "\n";
  gMounted.push_back(std::move(m));
  return true;
}

// Ends a served drive in the order that leaves no mount behind: its FUSE session is unmounted
// and destroyed first, then its volume is dismounted and its drive given back.
void EndServedDrive(Mounted& m) {
  if (m.session) {
    if (!m.unmounted) {
      fuse_session_unmount(m.session);
      m.unmounted = true;
    }
    fuse_session_destroy(m.session);
    m.session = nullptr;
  }
  if (const int fd = m.rootFd.exchange(-1); fd >= 0) ::close(fd);
  if (m.volume) {
    m.volume.reset();
    m.drive->Release();
    std::cerr << "orvqm: drive " << m.letter << " dismounted from " << m.dir << "\n";
  }
}

// Every exit path of the daemon ends what is left of the served drives, so that nothing of the
// driver is left to the destructors of static objects (which run after the control interface is
// gone).
void EndServedDrives() {
  for (auto& m : gMounted) EndServedDrive(*m);
  gMounted.clear();
}

int Main(int argc, char** argv) {
  std::vector<std::pair<char, std::string>> mounts;
  bool daemonize = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mount" && i + 1 < argc) {
      const std::string v = argv[++i];
      const size_t eq = v.find('=');
      if (eq != 1 || !std::isalpha(static_cast<unsigned char>(v[0])) || v.size() < 3) {
        std::cerr << "orvqm: --mount takes LETTER=DIR, not '" << v << "'\n" << kUsage;
        return 2;
      }
      mounts.emplace_back(static_cast<char>(std::toupper(static_cast<unsigned char>(v[0]))), v.substr(2));
    } else if (a == "--daemon") {
      daemonize = true;
    } else if (argc == 2 && (a == "--help" || a == "-h")) {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "orvqm: unknown argument '" << a << "'\n" << kUsage;
      return 2;
    }
  }
  if (mounts.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Signals go to one waiting thread, which ends every session by unmounting it: the kernel
  // then closes each session's connection and its loop returns. They are blocked before the
  // first mount, so that no thread the driver starts (the volume timer, the lazy writer, the
  // work queue) takes one and ends the process unflushed.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto set = vdrive::DriveSet::Open();
  // Each drive is taken on its own: a drive that cannot be served (missing, in use, a medium the
  // driver refuses, a mount folder that cannot be mounted on) is told and left alone, and the
  // others are served on.
  for (const auto& [letter, dir] : mounts) {
    if (ServeDrive(*set, letter, dir)) continue;
    std::cerr << "orvqm: drive " << letter << " is not served\n";
  }
  if (gMounted.empty()) {
    std::cerr << "orvqm: no drive is served\n";
    return 1;
  }
  if (daemonize && fuse_daemonize(0) != 0) {
    EndServedDrives();
    return 1;
  }
  // The control interface: after the fork of --daemon, so that its threads are the daemon's.
  ControlInterface::Global().formatVolume = FormatServedDrive;
  ControlInterface::Global().eraseMedium = EraseServedDrive;
  ControlInterface::Global().formatMedium = FormatMediumOfServedDrive;
  ControlInterface::Global().closeSession = CloseSessionOfServedDrive;
  ControlInterface::Global().mountPoint = MountPointOfServedDrive;
  ControlServer control;
  try {
    control.Start();
    std::cerr << "orvqm: control socket " << control.Path() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "; the control interface is not served\n";
  }
  std::atomic<int> running{static_cast<int>(gMounted.size())};
  std::atomic<bool> shutdownFailed{false};
  auto unmountAll = [&] {
    // The unmount is lazy: while a program holds a file, the connection stays and the loop
    // would wait for its next request. One request of the daemon's own ends it now; that
    // program's later requests fail.
    std::lock_guard<std::mutex> g(gUnmountMutex);
    for (auto& m : gMounted) EndSessionLocked(*m);
  };
  std::thread signalWaiter([&] {
    while (running.load() > 0) {
      timespec bound{0, 200 * 1000 * 1000};
      const int sig = sigtimedwait(&signals, nullptr, &bound);
      if (sig > 0) {
        std::cerr << "orvqm: signal " << sig << ": flushing every volume and dismounting\n";
        gStop = true;
        // The system's shutdown: every volume's data and metadata reach the medium before the
        // sessions end (the dismount after each loop flushes once more what came meanwhile).
        const NTSTATUS s = Volume::Shutdown();
        if (!nt::NT_SUCCESS(s)) {
          shutdownFailed = true;
          std::cerr << "orvqm: the shutdown flush failed: " << nt::StatusText(s) << "\n";
        }
        unmountAll();
        return;
      }
    }
  });
  for (auto& m : gMounted) {
    Mounted* mp = m.get();
    mp->watcher = std::thread(WatchMedium, mp);
    // One serving thread per session. A caller such as cp waits for each answer in turn, and
    // the kernel hands queued requests to waiting threads first come, first served: with a pool,
    // every request woke another thread (cold, often on another core) and ran beside the
    // previous file's release, contending for the volume's locks; one thread serving in order
    // takes under two thirds of the time for many small files and no longer for large ones.
    // No request waits on another, so nothing is held up for longer than one request's work.
    mp->thread = std::thread([mp] {
      ServeSession(mp->session);
      EndLockWaiters(*mp);
      // The loop ends on a signal or when the mount went away (fusermount3 -u).
      const NTSTATUS s = mp->volume->Dismount();
      if (!nt::NT_SUCCESS(s)) {
        mp->lost = true;
        std::cerr << "orvqm: drive " << mp->letter << ": the volume could not be written back at the dismount ("
                  << nt::StatusText(s) << "); what was written since its last commit is not on the medium\n";
      }
    });
  }
  for (auto& m : gMounted) {
    m->thread.join();
    control.Stop();   // no request reaches a volume that is going away
    {
      std::lock_guard<std::mutex> g(m->watchMutex);
      m->stopping = true;
    }
    m->watchWake.notify_all();
    m->watcher.join();
    --running;
    // Under the lock that the signal's unmount takes, so that it never meets a session being
    // destroyed.
    std::lock_guard<std::mutex> g(gUnmountMutex);
    EndServedDrive(*m);
  }
  signalWaiter.join();
  // A volume that did not go whole is the daemon's failure: its exit status says so.
  bool lost = shutdownFailed.load();
  for (const auto& m : gMounted) lost = lost || m->lost;
  gMounted.clear();
  return lost ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "\n";
    EndServedDrives();
    return 1;
  }
}
