// What the parts of the orvqm daemon share: a served drive (Mounted) with its inode table, and
// the pieces one part calls in another. The parts: the FUSE operations (Daemon.cpp), the inode
// table (DaemonInodes.cpp), reads and the session's loop (DaemonRead.cpp), byte-range locks
// (DaemonLocks.cpp), and the served drives with the daemon's start and end (DaemonDrives.cpp).
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/front/Front.h"

namespace orv::driver::daemon {

using nt::NTSTATUS;

// The inodes the kernel was given for a mount, kept as a tree of the names they were given under,
// as the kernel keeps its own: each inode knows its folder's inode and its name there, and counts
// the kernel's lookups of it. An inode stands for one node of the volume: a rename moves it (and
// with it everything below, at no cost), a delete or a replacing rename takes its name, and from
// then on its path leads nowhere (never to the name's new holder); requests on it reach the node
// through a handle still open on it (see Mounted::OpenHeld), as a file unlinked while open lives
// on for its handles.
//
// A name that reaches a node under another spelling than its stored one (its case differs, or a
// folder above was reached so) is an alias: an inode of its own for the kernel, so that a rename
// to that spelling (a change of case) reaches the daemon (the kernel answers a rename onto the
// same inode itself, doing nothing), and a folder's children keep one parent each. It shows the
// stored node's inode number (st_ino), so programs still see one file (cp refuses to copy it onto
// itself), and holds a lookup of that node, which follows renames. The kernel keeps an alias's
// names and attributes for no time: it asks again at each use.
//
// The number stat shows (st_ino) is not the kernel's inode: a listing gives each name the number
// a stat of it will show (d_ino), also for names the kernel never looked up, which have no inode
// yet. So a node's number is drawn from its folder's number and its stored name, the same at a
// listing and at the lookup that makes its inode, and kept by the inode while it lives (a renamed
// node keeps its number); a number that a live inode already holds is passed over, the same way
// on both sides.

class InodeTable {
 public:
  // The stored path of an inode: "" when it is not known, or when its name (or a folder's above
  // it) no longer leads to it (Unbound).
  std::string PathOf(fuse_ino_t ino);
  // The errno for an inode without a path: ENOENT when it lost its name, ESTALE when unknown.
  int PathError(fuse_ino_t ino);
  bool IsAlias(fuse_ino_t ino);
  // The inode number stat shows: the stored node's number (see NumberLocked).
  uint64_t StatInode(fuse_ino_t ino);
  // The numbers stat shows for the entries of a listing of `folder` (stored names, "." and ".."
  // among them), whether the kernel looked them up or not: a listing's d_ino is the st_ino of
  // the name it lists.
  void ListedNumbers(fuse_ino_t folder, const std::vector<DirEntry>& entries, std::vector<uint64_t>* numbers);
  // The inode the kernel gets for `name` under `parent`, whose node's stored path is `stored`;
  // counts one lookup.
  fuse_ino_t Enter(fuse_ino_t parent, const std::string& name, const std::string& stored);
  // A rename of the node stored as `from` under `parent` to `to` under `newparent` (stored
  // names); `replaced`: the stored name of the node the rename replaced there ("" for none),
  // which loses its name.
  // `replacedInfo`: the replaced node's attributes before the rename (see GoneAttributes).
  void Moved(fuse_ino_t parent, const std::string& from, fuse_ino_t newparent, const std::string& to,
             const std::string& replaced, const NodeInformation& replacedInfo);
  // A delete of the node stored as `name` under `parent`: the name no longer leads to its inode
  // (handles still open keep theirs). `info`: its attributes before the delete.
  void Unlinked(fuse_ino_t parent, const std::string& name, const NodeInformation& info);
  // The attributes an inode that lost its name had then, for a stat of it where no handle is open
  // on its node (a removed working folder, a descriptor opened with O_PATH): false when unknown.
  bool GoneAttributes(fuse_ino_t ino, NodeInformation* ni);
  // True when the inode's name (or a folder's above it) no longer leads to it: deleted, or
  // replaced by another file or folder.
  bool Unbound(fuse_ino_t ino);
  void Forget(fuse_ino_t ino, uint64_t n);
  // Every inode known and the (parent inode, name) of every name the kernel may keep.
  void Known(std::vector<fuse_ino_t>* inodes, std::vector<std::pair<fuse_ino_t, std::string>>* entries);
  // How many inodes the table holds (aliases included).
  size_t Size();

  // Open file and folder handles by inode: a node that lost its name answers through one of them.
  void Opened(fuse_ino_t ino, Volume::Handle* h);
  void Released(fuse_ino_t ino, Volume::Handle* h);
  // The paths of the files and folders the kernel holds open, each once.
  std::vector<std::string> OpenPaths();

 protected:
  std::mutex inodeMutex;
  std::unordered_multimap<fuse_ino_t, Volume::Handle*> openFiles;
  // The stored node's inode of `ino` (itself unless an alias).
  fuse_ino_t NodeLocked(fuse_ino_t ino) const;

 private:
  struct Entry {
    fuse_ino_t parent = 0;   // 0: the name is gone (or the root)
    std::string name;        // the stored name; an alias's: the kernel's spelling
    fuse_ino_t node = 0;     // an alias: the inode of the stored node
    uint64_t lookups = 0;    // the kernel's
    uint64_t below = 0;      // entries naming this one as their folder (it stays while they do)
    uint64_t number = 0;     // what stat shows (an alias: 0, it shows its node's)
  };
  struct NameKey {
    fuse_ino_t parent;
    std::string name;
    bool operator==(const NameKey&) const = default;
  };
  struct NameHash {
    size_t operator()(const NameKey& k) const {
      return std::hash<std::string>()(k.name) ^ (std::hash<fuse_ino_t>()(k.parent) * 0x9E3779B97F4A7C15ull);
    }
  };
  fuse_ino_t RememberLocked(fuse_ino_t parent, const std::string& name);
  // The number of a node's inode (1 for the root).
  uint64_t NumberOfLocked(fuse_ino_t node) const;
  // The number stat shows for the stored name `name` under the node `parent`: its entry's where
  // the table holds it, else the one its entry will take (see DaemonInodes.cpp).
  uint64_t NumberLocked(fuse_ino_t parent, const std::string& name) const;
  // Keeps what an inode that lost its name showed, while the inode lives.
  void KeepGoneLocked(fuse_ino_t ino, const NodeInformation& info);
  void ForgetLocked(fuse_ino_t ino, uint64_t n);
  // The entry loses its name (its key goes, its folder is no longer held by it).
  void UnbindLocked(fuse_ino_t ino);
  void DropIfUnusedLocked(fuse_ino_t ino);
  void Hold(fuse_ino_t folder) {
    if (auto it = inodes.find(folder); it != inodes.end()) ++it->second.below;
  }
  void Unhold(fuse_ino_t folder);
  std::unordered_map<NameKey, fuse_ino_t, NameHash>& KeysOf(const Entry& e) { return e.node ? spellings : names; }

  std::unordered_map<fuse_ino_t, Entry> inodes;
  std::unordered_map<NameKey, fuse_ino_t, NameHash> names;       // stored names → inodes
  std::unordered_map<NameKey, fuse_ino_t, NameHash> spellings;   // the kernel's spellings → aliases
  std::unordered_map<uint64_t, fuse_ino_t> numbers;              // numbers in use → inodes
  std::unordered_map<fuse_ino_t, NodeInformation> gone;           // see GoneAttributes
  fuse_ino_t nextInode = 2;
};

// The buffer a session's requests are read into. Given none, libfuse makes one at the session's
// first request, and a daemon whose memory is short by then never reads that request: the kernel
// holds it, and every access to the mount waits. So it is made before the session needs it, of
// the size libfuse reads into: the largest request the kernel sends (a write of 256 pages, the
// most max_write reaches) and a page for its header. std::bad_alloc when it cannot be had.
class RequestBuffer {
 public:
  RequestBuffer();
  ~RequestBuffer();
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;
  fuse_buf& Buf() { return FBuf; }

 private:
  fuse_buf FBuf{};
};

// One mounted volume: its front, the session, and the inode table.
struct Mounted : InodeTable {
  char letter = 0;
  std::string dir;
  std::shared_ptr<vdrive::Drive> drive;
  std::unique_ptr<Volume> volume;
  fuse_session* session = nullptr;
  std::unique_ptr<RequestBuffer> requests;   // made before the mount (see RequestBuffer)
  std::atomic<bool> unmounted{false};   // read by the control socket's thread too
  bool spliceReplies = false;           // the session splices read replies (set at its start)
  // Mounted read-only ("ro") at the session's start: the kernel keeps the record locks itself and
  // opens folders without asking (see OpInit), for the session's life. Every descriptor of a
  // read-only mount reads; after a remount read-write (see `remounts`) the locks the kernel keeps
  // still follow POSIX's rules, and each request on a folder opens it for itself (FolderHandle).
  bool readOnlyMount = false;
  // The mount's read-only flag follows the medium (the daemon may remount: it runs as root): "ro"
  // while the volume takes no changes, "rw" once it does (see FollowMedium). Without that
  // privilege a recorder's mount stays "rw" and the daemon answers EROFS to every change while
  // the medium takes none.
  bool remounts = false;
  std::atomic<bool> mountedReadOnly{false};
  // The kernel opens and closes folders without asking the daemon (no opendir or releasedir):
  // see OpInit. Requests on a folder then come without a handle (FolderHandle).
  bool folderOpensUnasked = false;
  bool lost = false;                    // the dismount could not write the volume back
  std::thread thread;
  // The watch for medium changes, ended with the session.
  std::thread watcher;
  // The drive's media-change count before its volume was first looked at: the watch reports
  // every change after it, however late its thread first runs.
  uint64_t mediaChangesAtServe = 0;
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
  // Cleared (under volumeUse) once the session has ended and its volume is dismounted: control
  // requests no longer reach the drive, which is given back soon after.
  std::atomic<bool> served{true};
  // Held around the end of the session (its destruction) and by the control requests that drop
  // what the kernel keeps of the mount, so that these never meet a session being destroyed.
  std::mutex sessionUse;
  // The status of the last format of this volume the control socket ran (read by a create that
  // waited for it, to answer a failed format with its own reason).
  std::atomic<NTSTATUS> lastFormat{0};
  // A create on the blank medium waits for its format (the session's thread serves the other
  // requests meanwhile, see ServeWhile): a second create, and any open, is answered "device busy"
  // at once.
  bool blankHandOver = false;
  // The drive's media-change count when a create was refused for want of anyone to format the
  // medium and the medium was looked at (the log tells a blank one once for each medium
  // inserted, not for every create a copy tries).
  uint64_t blankRefusalLookedAt = UINT64_MAX;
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
  // Queries a node through an open handle of its inode (the caller holds none of the locks).
  NTSTATUS QueryOpen(fuse_ino_t ino, NodeInformation* ni) {
    std::lock_guard<std::mutex> g(inodeMutex);
    auto it = openFiles.find(NodeLocked(ino));
    if (it == openFiles.end()) return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    return volume->Query(it->second, ni);
  }
  // Opens an inode's node through a handle open on it (for a node that lost its name, which no
  // path reaches): STATUS_OBJECT_NAME_NOT_FOUND when none is open (the caller holds none of the
  // locks).
  NTSTATUS OpenHeld(fuse_ino_t ino, Volume::Want want, uint32_t disposition, Volume::Handle** out, uint32_t access,
                    uint32_t share, bool nonCached) {
    std::lock_guard<std::mutex> g(inodeMutex);
    auto it = openFiles.find(NodeLocked(ino));
    if (it == openFiles.end()) return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    return volume->OpenAgain(it->second, want, disposition, out, access, share, nonCached);
  }
  // Sets the times (0: unchanged) through every open handle of the inode but `except`; a handle
  // without the access for it (opened for reading) is passed over.
  void SetTimesOfOpen(fuse_ino_t ino, Volume::Handle* except, int64_t access, int64_t write) {
    std::lock_guard<std::mutex> g(inodeMutex);
    const auto [from, to] = openFiles.equal_range(NodeLocked(ino));
    for (auto it = from; it != to; ++it)
      if (it->second != except) volume->SetBasic(it->second, 0, access, write, 0);
  }
};

// Every name and attribute the kernel may keep of this mount is dropped.
void DropKernelCaches(Mounted& m);

// The FUSE operations (Daemon.cpp).
extern const fuse_lowlevel_ops kOps;
Mounted& Of(fuse_req_t req);
// The errno a request of the mount is answered with for the status `s` of the driver: the front's
// one conversion (the table of nt::StatusToErrno). EIO for a status that names no error (a
// success, or a failure the table gives no errno), which is never answered as success.
int Errno(NTSTATUS s);
// The largest read request the kernel sends.
uint32_t ReadRequestBytes();
// The hold of the request the session's thread serves now (see Serving), which a request that
// waits for a control request gives up while it waits.
extern thread_local std::unique_lock<std::mutex>* tServing;

// Reads and the session's loop (DaemonRead.cpp).
void OpRead(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi);
// Serves the session until it ends, its requests read into `requests`.
void ServeSession(fuse_session* se, RequestBuffer& requests);
// Serves the session's requests on the thread of a request that waits (the blank medium's
// format), for as long as `waiting` says so (asked at least every 100 ms) or the session ends:
// the other requests of the mount are answered meanwhile, read into `requests` (not the
// session's buffer, which holds the waiting request).
void ServeWhile(fuse_session* se, RequestBuffer& requests, const std::function<bool()>& waiting);
// A handle goes: the session's direct reads forget it.
void ForgetReadsOf(Volume::Handle* h);

// Byte-range locks (DaemonLocks.cpp).
void WakeLockWaiters(Mounted& m);
void DropLockWaitersOf(Mounted& m, Volume::Handle* h);
void EndLockWaiters(Mounted& m);
void OpGetlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock);
void OpSetlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock, int sleep);
void OpFlock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op);

}  // namespace orv::driver::daemon
