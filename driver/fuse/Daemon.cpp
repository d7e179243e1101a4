// The FUSE operations of the orvqm daemon: each file operation of the kernel as the driver's
// requests through its front (driver/front/Front.h), statuses as errno values through one table. The
// kernel's page cache is off for files of 1 MiB and more and for every file of a volume that
// takes changes (direct I/O, requests of up to 1 MiB), so only the driver's caches hold their data.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/control/Control.h"
#include "driver/fuse/Daemon.h"
#include "driver/core/Driver.h"
#include "driver/udf/UdfPrimitives.h"
#include "platform/win/Memory.h"
#include "platform/win/Threads.h"

namespace orv::driver::daemon {

thread_local std::unique_lock<std::mutex>* tServing = nullptr;

Mounted& Of(fuse_req_t req) { return *static_cast<Mounted*>(fuse_req_userdata(req)); }

int Errno(NTSTATUS s) {
  const int e = nt::NT_SUCCESS(s) ? 0 : nt::StatusToErrno(s);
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

// The owner's write bit shows the read-only attribute on a volume that takes changes. A node
// that lost its name (`named` false: unlinked or replaced while held) has no links, as on a
// local file system.
void FillStat(const NodeInformation& ni, uint64_t ino, struct stat* st, bool writable, bool named = true) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = ino;
  const bool folder = ni.attributes & FILE_ATTRIBUTE_DIRECTORY;
  const mode_t write = writable && !(ni.attributes & FILE_ATTRIBUTE_READONLY) ? 0200 : 0;
  st->st_mode = folder ? (S_IFDIR | 0555 | write) : (S_IFREG | 0444 | write);
  st->st_nlink = !named ? 0 : ni.linkCount ? ni.linkCount : 1;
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

// The longest path below the mount's root the daemon serves (PATH_MAX less its terminating zero).
// Every node it knows keeps its whole path (and the driver walks it from the root at each
// request), so a deeper tree would cost memory and time with the square of its depth: a name
// further down is answered ENAMETOOLONG, whether it is made through the mount or found on a disc.
constexpr size_t kMaxPathBytes = 4095;
bool TooLong(const std::string& path) { return path.size() > kMaxPathBytes; }

// The longest name, in UTF-8 bytes, a create, mkdir or rename makes (and statfs tells). The disc
// itself holds up to 254 Latin-1 characters or 127 16-bit ones (up to 508 bytes of UTF-8), but the
// kernel's udf reads no name longer than 254 bytes as it stands, and most other file systems take
// no more than 255: a longer name would not come back whole from the disc elsewhere. Longer names
// a disc made elsewhere holds are still found and listed.
constexpr size_t kMaxNameBytes = 254;
bool NameTooLong(const char* name) { return std::strlen(name) > kMaxNameBytes; }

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

// The path of an existing node under its stored names (the path itself when it does not open),
// and its attributes (`ni`, when asked; zeros when it does not open).
std::string StoredPath(Mounted& m, const std::string& path, NodeInformation* info = nullptr) {
  NodeInformation ni{};
  std::string stored;
  const bool found = nt::NT_SUCCESS(m.volume->Stat(path, &ni, &stored));
  if (info) *info = found ? ni : NodeInformation{};
  return found ? WithStoredName(path, stored) : path;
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
// The entry (inode, attributes, how long the kernel keeps them) of `name` under `parent`, a node
// whose stored path is `stored` (see Mounted::Enter).
void FillEntry(Mounted& m, fuse_ino_t parent, const std::string& name, const std::string& stored,
               const NodeInformation& ni, fuse_entry_param* e) {
  e->ino = m.Enter(parent, name, stored);
  e->attr_timeout = e->entry_timeout = m.IsAlias(e->ino) ? 0.0 : CacheSeconds(m);
  FillStat(ni, m.StatInode(e->ino), &e->attr, m.volume->Writable());
}

bool ReplyEntry(fuse_req_t req, Mounted& m, fuse_ino_t parent, const std::string& path) {
  NodeInformation ni{};
  std::string stored;
  const NTSTATUS s = m.volume->Stat(path, &ni, &stored);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s)), false;
  fuse_entry_param e{};
  FillEntry(m, parent, path.substr(path.rfind('/') + 1), WithStoredName(path, stored), ni, &e);
  fuse_reply_entry(req, &e);
  return !(ni.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens the inode's own node: by its path while its name leads to it, else (its name removed or
// replaced while a program held it) through a handle still open on it, never through the name's
// new holder. `disposition`: FILE_OPEN, or FILE_OVERWRITE to empty the file as the open's part.
// An errno, 0 when opened.
int OpenInode(Mounted& m, fuse_ino_t ino, Volume::Want want, uint32_t disposition, Volume::Handle** out,
              uint32_t access, bool nonCached = false) {
  const std::string path = m.PathOf(ino);
  NTSTATUS s;
  if (!path.empty()) {
    s = disposition == FILE_OPEN ? m.volume->Open(path, want, out, access, nt::FILE_SHARE_VALID_FLAGS, nonCached)
                                 : m.volume->Create(path, want, disposition, 0, out, access, nt::FILE_SHARE_VALID_FLAGS,
                                                    nonCached);
  } else {
    if (!m.Unbound(ino)) return ESTALE;
    s = m.OpenHeld(ino, want, disposition, out, access, nt::FILE_SHARE_VALID_FLAGS, nonCached);
  }
  return nt::NT_SUCCESS(s) ? 0 : Errno(s);
}

// The stored name of the last part of a path.
std::string LastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The places a name takes in a file identifier of the disc (UTF-16 units: one a character, two for
// one beyond U+FFFF), and whether one of its characters needs 16 bits (the identifier then holds
// 127 places, else 254). Counted by lead bytes: a name that is not UTF-8 is refused as such.
size_t IdentifierPlaces(const char* name, bool* wide) {
  size_t places = 0;
  *wide = false;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if ((*p & 0xC0) == 0x80) continue;   // a continuation byte
    places += *p >= 0xF0 ? 2 : 1;
    if (*p >= 0xC4) *wide = true;   // U+0100 and above
  }
  return places;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Mounted& m = Of(req);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, m.PathError(parent));
  const std::string path = Join(base, name);
  if (TooLong(path)) return (void)fuse_reply_err(req, ENAMETOOLONG);
  // More places than the driver's walk takes (it refuses such a name as invalid): no disc holds
  // the name, which is too long whichever way it is counted.
  bool wide = false;
  const size_t places = IdentifierPlaces(name, &wide);
  if (places > 255) return (void)fuse_reply_err(req, ENAMETOOLONG);
  // A name longer than a new one may be (more bytes than kMaxNameBytes, or more places than a
  // file identifier holds) that is not there answers as a create of it would (symlink, link and
  // the kernel's create ask this first), one that is there (a disc made elsewhere) is found.
  if (NameTooLong(name) || 1 + places * (wide ? 2 : 1) > 255) {
    NodeInformation ni{};
    const NTSTATUS s = m.volume->Stat(path, &ni);
    if (!nt::NT_SUCCESS(s) && Errno(s) == ENOENT) return (void)fuse_reply_err(req, ENAMETOOLONG);
  }
  if (ReplyEntry(req, m, parent, path)) m.FileLookedUp(parent);
}

void OpForget(fuse_req_t req, fuse_ino_t ino, uint64_t n) {
  Of(req).Forget(ino, n);
  fuse_reply_none(req);
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  NodeInformation ni{};
  NTSTATUS s;
  bool named = !m.Unbound(ino);
  if (fi && fi->fh) {
    // Through the handle: a file deleted while open still answers until its last close.
    s = m.volume->Query(reinterpret_cast<Volume::Handle*>(fi->fh), &ni);
  } else if (!named) {
    // Deleted or replaced while open: the node is still there for its handles (its name may lead
    // to another file by now, or to none). Where none is open (a removed working folder, a
    // descriptor opened with O_PATH) it shows what it was when it lost its name.
    s = m.QueryOpen(ino, &ni);
    if (!nt::NT_SUCCESS(s) && m.GoneAttributes(ino, &ni)) s = nt::STATUS_SUCCESS;
  } else {
    const std::string path = m.PathOf(ino);
    if (path.empty()) return (void)fuse_reply_err(req, ESTALE);
    s = m.volume->Stat(path, &ni);
    if (s == nt::STATUS_DELETE_PENDING || s == nt::STATUS_OBJECT_NAME_NOT_FOUND) {
      const NTSTATUS held = m.QueryOpen(ino, &ni);
      if (nt::NT_SUCCESS(held)) s = held;
      named = !nt::NT_SUCCESS(held);
    }
  }
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  struct stat st;
  FillStat(ni, m.StatInode(ino), &st, m.volume->Writable(), named);
  fuse_reply_attr(req, &st, m.IsAlias(ino) ? 0.0 : CacheSeconds(m));
}

// What a folder is opened for: listing, attributes, synchronize (the front's default).
constexpr uint32_t kFolderAccess = nt::FILE_LIST_DIRECTORY | nt::FILE_READ_ATTRIBUTES | nt::SYNCHRONIZE;

// The driver's access mask of an open's flags.
uint32_t AccessOf(int flags) {
  uint32_t access = nt::FILE_READ_ATTRIBUTES | nt::SYNCHRONIZE;
  const int mode = flags & O_ACCMODE;
  if (mode == O_RDONLY || mode == O_RDWR) access |= nt::FILE_READ_DATA;
  if (mode == O_WRONLY || mode == O_RDWR)
    access |= nt::FILE_WRITE_DATA | nt::FILE_APPEND_DATA | nt::FILE_WRITE_ATTRIBUTES;
  return access;
}

// Files of read-only volumes below this size are read through the kernel's page cache.
constexpr uint64_t kPageCachedBelow = 1 << 20;

// The handle of an open whose answer found its caller gone: not the kernel's, so closed here.
// After the answer: a close that cannot get memory is told and leaves the handle open.
void CloseUnanswered(Mounted& m, fuse_ino_t ino, Volume::Handle* h) {
  m.Released(ino, h);
  try {
    m.volume->Close(h);
  } catch (const std::bad_alloc&) {
    nt::NoteRefusedAllocation("the close of a handle whose caller went away", "the handle stays open");
  }
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  // While the blank medium is being prepared, a handle opened now would make its format find the
  // volume in use: such opens are answered "device busy" until the format is done.
  if (m.blankHandOver) return (void)fuse_reply_err(req, EBUSY);
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (writing && !m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  Volume::Handle* h = nullptr;
  // Direct I/O at the kernel's end: its page cache is off. A reading handle is non-cached (only
  // the packet cache holds data); a writing one goes through the driver's cache and its lazy
  // writer, unless the caller asked for direct I/O (then whole blocks, read first where needed).
  // O_TRUNC overwrites the file as the open's part.
  const bool nonCached = !writing || (fi->flags & O_DIRECT);
  if (const int e = OpenInode(m, ino, Volume::Want::File, (fi->flags & O_TRUNC) ? FILE_OVERWRITE : FILE_OPEN, &h,
                              AccessOf(fi->flags), nonCached))
    return (void)fuse_reply_err(req, e);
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
  if (fuse_reply_open(req, fi) != 0) CloseUnanswered(m, ino, h);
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

void OpRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  DropLockWaitersOf(m, h);
  ForgetReadsOf(h);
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
  if (m.blankHandOver) return (void)fuse_reply_err(req, EBUSY);   // see OpOpen
  if (m.folderOpensUnasked) return (void)fuse_reply_err(req, ENOSYS);
  Volume::Handle* h = nullptr;
  if (const int e = OpenInode(m, ino, Volume::Want::Folder, FILE_OPEN, &h, kFolderAccess))
    return (void)fuse_reply_err(req, e);
  fi->fh = reinterpret_cast<uint64_t>(h);
  // The kernel keeps the listings of a volume served for reading (dropped with the rest of what
  // it keeps when the medium changes); those of a volume that takes changes are asked each time.
  if (!m.volume->Writable()) fi->cache_readdir = fi->keep_cache = 1;
  // Known by its inode, as a file's handle is: a folder removed while held answers through it.
  m.Opened(ino, h);
  if (fuse_reply_open(req, fi) != 0) CloseUnanswered(m, ino, h);
}

// The handle a request on a folder goes through: the one opendir made, or, where the kernel opens
// folders without asking (see OpInit), one opened for this request alone.
class FolderHandle {
 public:
  FolderHandle(Mounted& m, fuse_ino_t ino, fuse_file_info* fi) : m_(m) {
    h_ = fi ? reinterpret_cast<Volume::Handle*>(fi->fh) : nullptr;
    if (h_) return;
    error_ = OpenInode(m, ino, Volume::Want::Folder, FILE_OPEN, &h_, kFolderAccess);
    if (error_) h_ = nullptr;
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
  static nt::ThreadBuffer<char> buffer;   // see platform/win/Memory.h
  return buffer.Get(size);
}

// A listing's entries after `off`: from the medium's names where the listing began there (or
// begins now, `names`, and the volume lists so), else from the driver's tree with attributes.
// `ended`: the medium's names ran out within these entries.
// The root's own listing has no dot entries (a volume's root holds none); the mount's root lists
// them first, as every other folder does. Their offsets carry this mark, so that a listing
// resumed after them starts the root's entries from the beginning.
constexpr uint64_t kRootDot = 1ull << 62;

NTSTATUS ListEntries(Mounted& m, Volume::Handle* h, fuse_ino_t ino, off_t off, size_t size, bool names,
                     std::vector<DirEntry>* out, bool* ended) {
  *ended = false;
  std::vector<DirEntry> dots;
  if (ino == FUSE_ROOT_ID && (off == 0 || (static_cast<uint64_t>(off) & kRootDot))) {
    for (uint64_t i = static_cast<uint64_t>(off) & 3; i < 2; ++i) {
      DirEntry d;
      d.name = i == 0 ? "." : "..";
      d.attributes = FILE_ATTRIBUTE_DIRECTORY;
      d.resume = kRootDot | (i + 1);
      dots.push_back(std::move(d));
    }
    off = 0;
  }
  const uint64_t resume = static_cast<uint64_t>(off);
  const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(size, 4096), 65536));
  bool fromTree = true;
  NTSTATUS s = nt::STATUS_SUCCESS;
  if (Volume::IsMediumResume(resume) || (off == 0 && names && !m.volume->Writable())) {
    s = m.volume->ReadNamesOnMedium(h, resume, bytes, out, ended);
    fromTree = s == nt::STATUS_INVALID_DEVICE_REQUEST && off == 0;
  }
  if (fromTree) s = m.volume->ReadDirectory(h, resume, bytes, out);
  if (nt::NT_SUCCESS(s) && !dots.empty()) out->insert(out->begin(), dots.begin(), dots.end());
  return s;
}

void OpReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  Mounted& m = Of(req);
  if (m.ListingEndsAt(ino, off)) return (void)fuse_reply_buf(req, nullptr, 0);
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  std::vector<DirEntry> entries;
  bool ended = false;
  const NTSTATUS s = ListEntries(m, h.get(), ino, off, size, true, &entries, &ended);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  std::vector<uint64_t> numbers;
  m.ListedNumbers(ino, entries, &numbers);
  char* const buf = ListingBuffer(size);
  size_t used = 0, handed = 0;
  for (const auto& e : entries) {
    struct stat st{};
    st.st_mode = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) ? S_IFDIR : S_IFREG;
    st.st_ino = numbers[handed];   // what a stat of the name shows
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
  if (base.empty()) return (void)fuse_reply_err(req, m.PathError(ino));
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  const bool fileEntries = off == 0 ? m.StartListing(ino) : m.ListingHandsEntries(ino);
  std::vector<DirEntry> entries;
  bool ended = false;
  const NTSTATUS s = ListEntries(m, h.get(), ino, off, size, !fileEntries, &entries, &ended);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  // The numbers a stat will show, also for the entries handed without an inode.
  std::vector<uint64_t> numbers;
  m.ListedNumbers(ino, entries, &numbers);
  char* const buf = ListingBuffer(size);
  size_t used = 0;
  bool whole = true;   // every entry went into the reply
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    fuse_entry_param p{};
    const bool dot = e.name == "." || e.name == "..";
    const bool folder = e.attributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool tooDeep = !dot && TooLong(Join(base, e.name.c_str()));
    if (!dot && ((!folder && (!fileEntries || Volume::IsMediumResume(e.resume))) || tooDeep)) {
      // No inode: the kernel makes none for it and looks it up when someone asks (a name too deep
      // for the daemon then meets ENAMETOOLONG).
      p.attr.st_mode = folder ? S_IFDIR : S_IFREG;
      p.attr.st_ino = numbers[i];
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
          p.attr.st_ino = numbers[i];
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
      FillEntry(m, ino, e.name, path, ni, &p);
    } else {
      p.attr.st_mode = S_IFDIR;
      p.attr.st_ino = numbers[i];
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

void OpReleasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = Of(req);
  auto* h = reinterpret_cast<Volume::Handle*>(fi->fh);
  m.Released(ino, h);
  m.volume->Close(h);
  fuse_reply_err(req, 0);
}

// fsync of a folder (the root included) writes the whole volume back, which is what commits the
// metadata; through a handle of its own where the kernel opened the folder without asking.
void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info* fi) {
  Mounted& m = Of(req);
  const FolderHandle h(m, ino, fi);
  if (h.error()) return (void)fuse_reply_err(req, h.error());
  const NTSTATUS s = m.volume->Flush(h.get());
  fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
}

// fsync (and fdatasync) of a file writes its data, and then commits the volume as a folder's
// does: the file's entry (its size, where its data lies) and its name are metadata, which only a
// commit writes, and a file whose fsync answered 0 must be whole after the daemon or the machine
// stops without an unmount.
void OpFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Mounted& m = Of(req);
  NTSTATUS s = m.volume->Flush(reinterpret_cast<Volume::Handle*>(fi->fh));
  if (nt::NT_SUCCESS(s)) {
    const FolderHandle root(m, FUSE_ROOT_ID, nullptr);
    if (root.error()) return (void)fuse_reply_err(req, root.error());
    s = m.volume->Flush(root.get());
  }
  fuse_reply_err(req, nt::NT_SUCCESS(s) ? 0 : Errno(s));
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
  v.f_namemax = kMaxNameBytes;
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

// The path of a new name under `parent`, or an errno: a stale parent, a name that is not UTF-8
// or is too long.
int NewPath(Mounted& m, fuse_ino_t parent, const char* name, std::string* path) {
  const std::string base = m.PathOf(parent);
  if (base.empty()) return m.PathError(parent);   // a folder removed while held takes no new names
  if (!ValidUtf8(name)) return EINVAL;
  if (NameTooLong(name)) return ENAMETOOLONG;
  *path = Join(base, name);
  return TooLong(*path) ? ENAMETOOLONG : 0;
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
// waits, bounded, for the end of a format of the drive, while the session's thread serves the
// mount's other requests; a second create meanwhile answers EBUSY at once. 0 when the volume
// then takes changes, else the create's error: EROFS when no format was made (none asked for,
// the user declined, no listener), the format's own error when it failed. Without a listener it
// answers at once.
int BlankHandOverError(Mounted& m) {
  if (m.volume->Writable()) return 0;
  if (m.blankHandOver) return Errno(nt::STATUS_DEVICE_BUSY);
  ControlInterface& control = ControlInterface::Global();
  // A blank medium that a volume laid on would leave write protected is not handed over for a
  // format either.
  const auto takesAFormat = [&m] {
    VolumeReport r;
    return nt::NT_SUCCESS(m.volume->Describe(&r)) && (r.mediumFlags & 0x40) && !(r.volumeFlags & VolumeFlag::kWriteProtected);
  };
  if (!control.AnyListenerWants(1u << MediumBlank)) {
    // Nobody to ask for the format (the control centre does not run): the create fails. Where
    // the medium is blank the log says why and what formats it, once for each medium inserted
    // (the medium is looked at once, not at every create a copy tries).
    const uint64_t medium = m.drive->MediaChangeCount();
    if (m.blankRefusalLookedAt != medium && takesAFormat())
      std::cerr << "orvqm: drive " << m.letter << ": the medium is blank and no control centre (qmctrl) runs to "
                << "format it; nothing is created. Format it with `qmcmd format " << m.letter << " ...` or start qmctrl\n";
    m.blankRefusalLookedAt = medium;
    return EROFS;
  }
  if (!takesAFormat()) return EROFS;
  std::cerr << "orvqm: drive " << m.letter << ": a file or folder is created on a blank medium; waiting for a format\n";
  // The format this waits for takes the volume: the session's hold is given up meanwhile, and
  // the requests served while it waits take it each for themselves.
  // What the wait needs is made first: memory refused there answers the create ENOMEM with the
  // hold kept. The hand-over's own refusals answer it ENOMEM too.
  using HandOver = ControlInterface::HandOver;
  std::promise<HandOver> handed;
  std::future<HandOver> handOver = handed.get_future();
  std::atomic<bool> noMemory{false};
  RequestBuffer meanwhile;   // the requests served while this one waits
  const auto ask = [&control, &handed, &noMemory, drive = static_cast<uint8_t>(m.letter - 'A')] {
    HandOver outcome = HandOver::NotFormatted;
    try {
      outcome = control.HandOverBlankMedium(drive, std::chrono::seconds(60), std::chrono::seconds(300));
    } catch (const std::bad_alloc&) {
      nt::NoteRefusedAllocation("the blank medium's hand-over", "the create is answered ENOMEM");
      noMemory = true;
    }
    handed.set_value(outcome);
  };
  HandOver outcome;
  {
    std::unique_lock<std::mutex>* const hold = tServing;
    if (hold) hold->unlock();
    m.blankHandOver = true;
    std::thread asking;
    // Whatever ends the wait, the hand-over's thread is joined and the hold taken again.
    struct Back {
      Mounted& m;
      std::unique_lock<std::mutex>* hold;
      std::thread& asking;
      ~Back() {
        if (asking.joinable()) asking.join();
        m.blankHandOver = false;
        tServing = hold;
        if (hold) hold->lock();
      }
    } back{m, hold, asking};
    // Nobody can be asked now: the create answers "try again".
    if (!nt::TryStartThread(&asking, "the blank medium's hand-over", ask)) return EAGAIN;
    ServeWhile(m.session, meanwhile, [&] { return handOver.wait_for(std::chrono::seconds(0)) != std::future_status::ready; });
    outcome = handOver.get();
  }
  if (noMemory) return ENOMEM;
  if (outcome == HandOver::FormatFailed) {
    const NTSTATUS why = m.lastFormat.load();
    std::cerr << "orvqm: drive " << m.letter << ": the format of the blank medium failed ("
              << nt::StatusText(why) << "); nothing is created\n";
    return Errno(why);
  }
  if (outcome == HandOver::NotFormatted)
    std::cerr << "orvqm: drive " << m.letter << ": the medium was not formatted (the listeners answered without a "
                 "format, or none ended within 5 minutes); nothing is created\n";
  VolumeReport after;
  m.volume->Describe(&after);   // mounts the new volume
  return m.volume->Writable() ? 0 : EROFS;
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
                                AccessOf(fi->flags) | nt::FILE_READ_DATA, nt::FILE_SHARE_VALID_FLAGS,
                                (fi->flags & O_DIRECT) != 0);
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
  FillEntry(m, parent, name, WithStoredName(path, stored), ni, &e);
  fi->fh = reinterpret_cast<uint64_t>(h);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  m.Opened(e.ino, h);
  if (fuse_reply_create(req, &e, fi) != 0) {
    CloseUnanswered(m, e.ino, h);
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
  ReplyEntry(req, m, parent, path);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Mounted& m = Of(req);
  if (const int e = BlankHandOverError(m)) return (void)fuse_reply_err(req, e);
  std::string path;
  if (const int e = NewPath(m, parent, name, &path)) return (void)fuse_reply_err(req, e);
  Volume::Handle* h = nullptr;
  NTSTATUS s = m.volume->Create(path, Volume::Want::Folder, FILE_CREATE, 0, &h,
                                nt::FILE_LIST_DIRECTORY | nt::FILE_READ_ATTRIBUTES | nt::FILE_WRITE_ATTRIBUTES |
                                    nt::SYNCHRONIZE);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  if (!(mode & S_IWUSR)) m.volume->SetBasic(h, 0, 0, 0, FILE_ATTRIBUTE_READONLY);
  m.volume->Close(h);
  QueueInvalidation(m, parent);
  ReplyEntry(req, m, parent, path);
}

void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, Volume::Want want) {
  Mounted& m = Of(req);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, m.PathError(parent));
  NodeInformation was{};
  const std::string path = StoredPath(m, Join(base, name), &was);
  // A read-only file or folder is removed as POSIX removes it (the folder's permission counts;
  // rm itself asks before it removes a write-protected file).
  NTSTATUS s = m.volume->Delete(path, want, true);
  if (s == nt::STATUS_CANNOT_DELETE) s = nt::STATUS_ACCESS_DENIED;
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  m.Unlinked(parent, LastPart(path), was);
  QueueInvalidation(m, parent);
  fuse_reply_err(req, 0);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, Volume::Want::File); }
void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, Volume::Want::Folder); }

// A folder moved to a longer path takes every name below it along: 0 when each of them stays
// within the path bound at `to`, else ENAMETOOLONG (or the error of a listing). The walk lists
// folders only where the path grows, and ends at the first name too deep.
int NamesBelowFit(Mounted& m, const std::string& from, const std::string& to) {
  if (to.size() <= from.size()) return 0;
  const size_t room = kMaxPathBytes - std::min(kMaxPathBytes, to.size());   // bytes a name below may add
  std::vector<std::pair<std::string, size_t>> folders{{from, 0}};
  std::vector<DirEntry> entries;
  while (!folders.empty()) {
    const auto [path, below] = std::move(folders.back());
    folders.pop_back();
    Volume::Handle* h = nullptr;
    NTSTATUS s = m.volume->Open(path, Volume::Want::Folder, &h);
    if (s == nt::STATUS_NOT_A_DIRECTORY && path == from) return 0;   // a file: its own path is checked
    if (!nt::NT_SUCCESS(s)) return Errno(s);
    int error = 0;
    for (uint64_t resume = 0; !error;) {
      s = m.volume->ReadDirectory(h, resume, 65536, &entries);
      if (!nt::NT_SUCCESS(s) || entries.empty()) break;
      for (const DirEntry& e : entries) {
        resume = e.resume;
        if (e.name == "." || e.name == "..") continue;
        const size_t bytes = below + 1 + e.name.size();
        if (bytes > room) {
          error = ENAMETOOLONG;
          break;
        }
        if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) folders.emplace_back(Join(path, e.name.c_str()), bytes);
      }
    }
    m.volume->Close(h);
    if (error) return error;
    if (!nt::NT_SUCCESS(s) && s != nt::STATUS_NO_MORE_FILES) return Errno(s);
  }
  return 0;
}

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
              unsigned int flags) {
  Mounted& m = Of(req);
  if (!m.volume->Writable()) return (void)fuse_reply_err(req, EROFS);
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) return (void)fuse_reply_err(req, EINVAL);
  const std::string base = m.PathOf(parent);
  if (base.empty()) return (void)fuse_reply_err(req, m.PathError(parent));
  std::string to;
  if (const int e = NewPath(m, newparent, newname, &to)) return (void)fuse_reply_err(req, e);
  const std::string from = StoredPath(m, Join(base, name));
  if (const int e = NamesBelowFit(m, from, to)) return (void)fuse_reply_err(req, e);
  // The node the rename replaces, by its stored name (it may differ from `newname` in case).
  NodeInformation replacedInfo{};
  const std::string replaced = StoredPath(m, to, &replacedInfo);
  const NTSTATUS s = m.volume->Rename(from, to, !(flags & RENAME_NOREPLACE), true);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  m.Moved(parent, LastPart(from), newparent, LastPart(StoredPath(m, to)), LastPart(replaced), replacedInfo);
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
  Volume::Handle* h = fi && fi->fh ? reinterpret_cast<Volume::Handle*>(fi->fh) : nullptr;
  Volume::Handle* own = nullptr;
  if (!h) {
    // By inode (fchmod, futimens, chmod): the inode's own node, even where its name now leads to
    // another file.
    const uint32_t access = nt::FILE_READ_ATTRIBUTES | nt::FILE_WRITE_ATTRIBUTES | nt::SYNCHRONIZE |
                            ((toSet & FUSE_SET_ATTR_SIZE) ? nt::FILE_WRITE_DATA : 0);
    const int e = OpenInode(m, ino, Volume::Want::Any, FILE_OPEN, &own, access);
      if (e) return (void)fuse_reply_err(req, e);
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
      // A growth that finds no room leaves the file as it was, not grown by what fitted (the
      // truncate answers ENOSPC and the disc keeps its room).
      if (s == nt::STATUS_DISK_FULL) m.volume->SetEndOfFile(h, ni.size);
      // A truncate by path has no close of its own to hear that the drive refused the growth:
      // it is written back here, as a writer's close writes its data.
      if (nt::NT_SUCCESS(s) && own) s = m.volume->FlushWritten(own);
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
      // A time past what 64-bit nanoseconds hold (before 1677, after 2262) is kept at that bound,
      // as times are read back: the product would overflow and store another date.
      constexpr int64_t kLastSecond = INT64_MAX / 1000000000LL - 1;
      const int64_t seconds = std::clamp<int64_t>(ts.tv_sec, -kLastSecond, kLastSecond);
      return UnixNsToSystemTime(seconds * 1000000000LL + ts.tv_nsec);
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
    // A handle that wrote the file sets its write time to the time of its close unless the time
    // was set through it: times set by name (utimensat, as cp -p and tar set them before their
    // close) are set through every handle of the file open for writing too, so that they stay.
    if (nt::NT_SUCCESS(s) && (access || write)) m.SetTimesOfOpen(ino, h, access, write);
  }
  if (nt::NT_SUCCESS(s)) s = m.volume->Query(h, &ni);
  if (own) m.volume->Close(own);
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  struct stat st;
  FillStat(ni, m.StatInode(ino), &st, m.volume->Writable(), !m.Unbound(ino));
  fuse_reply_attr(req, &st, m.IsAlias(ino) ? 0.0 : 1.0);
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
      {
        // As a block device's buffers are, the volume is written back first: files closed but not
        // committed yet are not dropped with it. A write-back that fails keeps the volume, and
        // its changes, and answers why.
        const FolderHandle root(m, FUSE_ROOT_ID, nullptr);
        if (!root.error() && m.volume->Writable()) {
          const NTSTATUS w = m.volume->Flush(root.get());
          if (!nt::NT_SUCCESS(w)) {
            std::cerr << "orvqm: drive " << m.letter << ": the volume is not invalidated: its write-back failed: "
                      << nt::StatusText(w) << "\n";
            return (void)fuse_reply_err(req, Errno(w));
          }
        }
      }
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
    const NTSTATUS s = m.volume->Open("", Volume::Want::Any, &volume, nt::FILE_READ_DATA | nt::SYNCHRONIZE);
    if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
    h = volume;
  }
  const NTSTATUS s = m.volume->DeviceControl(h, code, &prevent, inLength);
  if (volume) m.volume->Close(volume);
  const char* what = code == kelvor::IOCTL_CDROM_EJECT_MEDIA     ? "eject (CD-ROM request)"
                     : code == kelvor::IOCTL_STORAGE_EJECT_MEDIA ? "eject"
                     : prevent                                    ? "lock the door"
                                                                  : "unlock the door";
  std::cerr << "orvqm: drive " << m.letter << ": " << what << " (device control " << std::hex << code << std::dec
            << "): " << (nt::NT_SUCCESS(s) ? std::string("done") : nt::StatusText(s)) << "\n";
  if (!nt::NT_SUCCESS(s)) return (void)fuse_reply_err(req, Errno(s));
  fuse_reply_ioctl(req, 0, nullptr, 0);
}

// Each request of the kernel is served holding its mount's volume (see Mounted::volumeUse). A
// request that cannot get memory (the driver's own requests answer it as a status) is answered
// ENOMEM, and the session goes on. Every operation answers last: what runs after its answer
// (waking lock waiters, read-ahead) catches its own refusals.
template <auto Op>
struct Serving;
template <typename... A, void (*Op)(fuse_req_t, A...)>
struct Serving<Op> {
  static void Run(fuse_req_t req, A... a) {
    Mounted& m = Of(req);
    try {
      std::unique_lock<std::mutex> hold(m.volumeUse);
      tServing = &hold;
      struct Clear {
        ~Clear() { tServing = nullptr; }
      } clear;
      Op(req, a...);
      return;
    } catch (const std::bad_alloc&) {
      char where[32];
      std::snprintf(where, sizeof where, "a request on drive %c:", m.letter);
      nt::NoteRefusedAllocation(where, "the request is answered ENOMEM");
    }
    fuse_reply_err(req, ENOMEM);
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

}  // namespace orv::driver::daemon
