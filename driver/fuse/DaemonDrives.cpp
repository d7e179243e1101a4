// orvqm: the UDF packet-writing file system as a FUSE daemon.
//
//   orvqm --mount LETTER=DIR [--mount LETTER=DIR ...] [--daemon]
//
// One process serves the given virtual drives (each reserved for the daemon's lifetime, the tray
// left to the user), one libfuse low-level session per mounted volume, each served by a thread
// of its own. A later `orvqm --mount` of the same user hands its drives to the running daemon
// over the control socket and ends, so that every drive is served through the one socket. A user
// may eject the disc and insert another while it is mounted, as with a drive's own eject button:
// the drive reports the change, the driver verifies the volume on the next request and mounts the
// new medium; the daemon notices the change too and drops what the kernel keeps of names and
// attributes, so the next look sees the new contents. File operations become the driver's
// requests through its front (driver/front/Front.h); statuses become errno values through one table.
// The kernel's page cache is off for files of 1 MiB and more and for every file of a volume that
// takes changes (direct I/O, requests of up to 1 MiB), so only the driver's caches hold their
// data; large reads of data that lies plainly in the drive's sector file are
// spliced from it to the kernel. SIGTERM, SIGINT or `fusermount3 -u DIR`
// dismount; the daemon ends when no volume is left. Runs in the foreground unless --daemon.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/control/Control.h"
#include "driver/control/ControlSocket.h"
#include "driver/fuse/Daemon.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/front/Erase.h"
#include "driver/core/Maintenance.h"
#include "platform/nt/WorkQueue.h"
#include "platform/win/Memory.h"
#include "platform/win/Threads.h"
#include "platform/win/Paths.h"

namespace orv::driver::daemon {

const char* kUsage =
    "usage: orvqm --mount LETTER=DIR [--mount LETTER=DIR ...] [--daemon]\n"
    "  serves the UDF volume of each virtual drive LETTER (managed with vdrive) as a FUSE mount on\n"
    "  the folder DIR, until it is unmounted (fusermount3 -u DIR) or the daemon gets SIGTERM;\n"
    "  --daemon goes to the background once every mount stands; what the daemon says from then on\n"
    "  (warnings, a volume that could not be written back) goes to $XDG_STATE_HOME/orv/orvqm.log\n"
    "  (else ~/.local/state/orv/orvqm.log). qmcmd speaks to the running daemon.\n"
    "  A drive without a disc is served too: a disc inserted later is mounted on its first access.\n"
    "  While a daemon runs, a further `orvqm --mount LETTER=DIR` (a drive added with `vdrive add`,\n"
    "  say) hands the drive to it and ends: the running daemon serves it beside the others.\n"
    "  Volumes are write protected until 'qmcmd install' has written the packet-writing settings\n"
    "  value (the install step of cmake --install runs it).\n"
    "Virtual drives: $ORV_VDRIVE_DIR, else $XDG_DATA_HOME/orv/vdrives\n"
    "Settings:       $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n";

// Why a volume is served for reading when the settings value marks every volume write protected
// (its default, in force until the install writes one), and what makes volumes writable. Only
// then: a volume protected for a reason of its own (the driver's log says which) is not made
// writable by the install.
const char* kWriteProtectedHint =
    " (the packet-writing settings mark volumes write protected: run `qmcmd install` once, which writes the "
    "settings value that makes them writable, then start orvqm again)";

// One mounted volume: its front, the session, and the inode table (inode ↔ path).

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
  // Marked before the unmount closes the session's descriptor: the notices other threads are
  // sending stop, rather than go to a closed descriptor (or one reused meanwhile).
  if (!m.unmounted.exchange(true)) fuse_session_unmount(m.session);
  if (const int fd = m.rootFd.load(); fd >= 0) {
    struct statvfs v;
    fstatvfs(fd, &v);
  }
}

// The kernel's attributes and data of these inodes are dropped, while the session stands.
void DropKernelInodes(Mounted& m, const std::vector<fuse_ino_t>& inodes) {
  for (fuse_ino_t ino : inodes) {
    if (m.unmounted) return;
    fuse_lowlevel_notify_inval_inode(m.session, ino, 0, 0);
  }
}

// Every name and attribute the kernel may keep of this mount is dropped: after a medium change
// the next look at any path reaches the driver, which verifies and serves the new medium.
void DropKernelCaches(Mounted& m) {
  m.ForgetListedEnd();
  std::vector<std::pair<fuse_ino_t, std::string>> entries;   // parent inode, name
  std::vector<fuse_ino_t> inodes{FUSE_ROOT_ID};
  m.Known(&inodes, &entries);
  // Outside the table's lock: the kernel may be asking this daemon about the same names. A
  // session that ends meanwhile takes no more (the kernel dropped all it kept of the mount).
  for (const auto& [parent, name] : entries) {
    if (m.unmounted) return;
    fuse_lowlevel_notify_inval_entry(m.session, parent, name.c_str(), name.size());
  }
  DropKernelInodes(m, inodes);
}

// The same for a control request, which may come while the session ends: nothing is dropped of a
// session that has ended.
void DropKernelCachesOfServed(Mounted& m) {
  std::lock_guard<std::mutex> g(m.sessionUse);
  if (m.session && !m.unmounted) DropKernelCaches(m);
}

void TellLoss(const Mounted& m, const std::string& what);

// Whether a mount of the medium described (`s`, `r`) takes changes: a volume that does; a blank
// medium, whose first create hands it over for a format (not while the settings mark volumes
// write protected: the volume a format laid on it could not be written); a volume marked
// damaged, and a write-once volume served empty until its repair (a repair makes it take changes
// again); an empty drive (whether the disc that comes takes changes is the driver's to say).
bool MountTakesChanges(Mounted& m, NTSTATUS s, const VolumeReport& r) {
  const bool blank = r.mediumFlags & 0x40;
  const bool damaged = s == nt::STATUS_UNRECOGNIZED_VOLUME && RepairOffered(static_cast<uint8_t>(m.letter - 'A'));
  return m.volume->Writable() || (blank && !(r.volumeFlags & VolumeFlag::kWriteProtected)) || (r.volumeFlags & VolumeFlag::kDamaged) || damaged ||
         s == nt::STATUS_NO_MEDIA_IN_DEVICE;
}

// The mount's read-only flag made to follow the medium described (`s`, `r`), where the daemon
// may remount (see Mounted::remounts). Never asked on the session's thread: the kernel may write
// back what it holds of the mount first, which that thread serves. A mount that cannot become
// read-only (a file of it open for writing: EBUSY) stays writable, and the daemon answers EROFS
// to every change meanwhile.
void FollowMedium(Mounted& m, NTSTATUS s, const VolumeReport& r) {
  if (!m.remounts) return;
  const bool readOnly = !MountTakesChanges(m, s, r);
  // Under the lock of every unmount: the folder is remounted only while it is this drive's mount.
  std::lock_guard<std::mutex> g(gUnmountMutex);
  if (m.unmounted || readOnly == m.mountedReadOnly) return;
  // The flags libfuse mounts with are given again, as a remount sets the mount's flags anew.
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount(nullptr, m.dir.c_str(), nullptr, flags, nullptr) != 0) {
    std::cerr << "orvqm: drive " << m.letter << ": " << m.dir << " cannot be remounted "
              << (readOnly ? "read-only" : "read-write") << " (" << std::strerror(errno) << "); it stays "
              << (readOnly ? "read-write, and every change is refused while the medium takes none\n"
                           : "read-only\n");
    return;
  }
  m.mountedReadOnly = readOnly;
  std::cerr << "orvqm: drive " << m.letter << ": " << m.dir << " remounted "
            << (readOnly ? "read-only: the medium takes no changes\n" : "read-write: the medium takes changes\n");
}

// The same after a control request changed the volume or the medium.
void FollowMediumOfServed(Mounted& m) {
  if (!m.remounts) return;
  VolumeReport r;
  NTSTATUS s;
  {
    std::lock_guard<std::mutex> g(m.volumeUse);
    s = m.volume->Describe(&r);
  }
  FollowMedium(m, s, r);
}

// One look of the medium watch at its drive, without the watch's lock: the kernel's caches of
// what changed dropped, then the drive's state. True when the drive was removed (its session is
// ended). `seen` takes a change of medium once all that follows it was done, so a look cut short
// by refused memory is taken again whole at the next poll.
bool LookAtTheMedium(Mounted& m, const std::vector<fuse_ino_t>& changed, bool dropAll, uint64_t& seen) {
  DropKernelInodes(m, changed);
  if (dropAll) DropKernelCaches(m);
  // The drive itself went (unplugged: `vdrive remove`, perhaps with a drive of its letter
  // added since, which is another drive): the driver hears of the surprise removal, which gives
  // the volume up, and the drive's mount ends. Nothing written since the last commit can reach
  // a drive that is gone: the drive has failed every command since it went.
  if (m.drive->Unplugged()) {
    std::cerr << "orvqm: drive " << m.letter << " was removed; its volume is given up and " << m.dir
              << " is unmounted\n";
    {
      std::lock_guard<std::mutex> g(m.volumeUse);
      const NTSTATUS s = m.volume->Pnp(23);   // IRP_MN_SURPRISE_REMOVAL
      if (s == nt::STATUS_NO_SUCH_DEVICE) {
        m.lost = true;
        const std::string loss =
            "the drive was removed before the volume was written back; what was written since its last commit is lost";
        std::cerr << "orvqm: drive " << m.letter << ": " << loss << "\n";
        TellLoss(m, loss);
      } else if (!nt::NT_SUCCESS(s)) {
        std::cerr << "orvqm: drive " << m.letter << ": removal: " << nt::StatusText(s) << "\n";
      }
    }
    std::lock_guard<std::mutex> g(gUnmountMutex);
    EndSessionLocked(m);
    return true;
  }
  const uint64_t now = m.drive->MediaChangeCount();
  if (now != seen) {
    const bool ready = m.drive->IsReady();
    DropKernelCaches(m);
    std::cerr << "orvqm: drive " << m.letter << ": the medium changed"
              << (ready ? "; the volume is verified on the next access\n" : "; no medium in the drive\n");
    // Verified now too, as a system does on the drive's notice of a change: the drive icon's
    // message (and a new medium's) tells the listeners at once that the medium went or came,
    // so that the control centre's Send To entries follow it.
    // Not once the session has ended: its volume is dismounted, and a look now would mount the
    // medium again on a drive nobody serves.
    VolumeReport r;
    NTSTATUS described = nt::STATUS_SUCCESS;
    bool served;
    {
      std::lock_guard<std::mutex> g(m.volumeUse);
      served = m.served;
      if (served) described = m.volume->Describe(&r);
    }
    // The mount becomes writable or read-only with the new medium, before the caches go once
    // more: what the kernel looks at next is asked of the mount as it now stands.
    if (served) FollowMedium(m, described, r);
    // Once more now that the request the session served during the change has been answered:
    // what it answered from the old medium is dropped too (a volume served for reading is kept
    // by the kernel for an hour, see CacheSeconds).
    DropKernelCaches(m);
    seen = now;
  }
  return false;
}

// Looks at the drive's media-change count a few times a second, as a system polls a removable
// drive; a change is logged and the kernel's caches of the mount are dropped. A look that cannot
// get memory is taken again at the next poll, with every cache dropped then. Each look sets
// again a volume timer the system refused memory (a quiet mount sends the driver no request that
// would).
void WatchMedium(Mounted* m) {
  // Not the count when this thread first runs: a disc taken out between the volume's mount and
  // then (a busy machine starts a thread late) would never be told.
  uint64_t seen = m->mediaChangesAtServe;
  bool dropAgain = false;   // a look refused memory: every cache goes at the next one
  std::unique_lock<std::mutex> lock(m->watchMutex);
  while (!m->stopping) {
    m->watchWake.wait_for(lock, std::chrono::milliseconds(250),
                          [&] { return m->stopping || !m->invalidations.empty() || m->dropCaches; });
    if (m->stopping) break;
    std::vector<fuse_ino_t> changed;
    changed.swap(m->invalidations);
    const bool dropAll = std::exchange(m->dropCaches, false) | std::exchange(dropAgain, false);
    lock.unlock();
    bool removed = false;
    Volume::RearmRefusedTimers();
    try {
      removed = LookAtTheMedium(*m, changed, dropAll, seen);
    } catch (const std::bad_alloc&) {
      nt::NoteRefusedAllocation("the medium watch", "it looks again at the next poll");
      dropAgain = true;
    }
    lock.lock();
    if (removed) {
      m->watchWake.wait(lock, [&] { return m->stopping; });
      break;
    }
  }
}

// Every drive the daemon took, in the order taken; a drive handed over later (CTL_SERVE_DRIVE)
// is added by the control socket's thread while the others are served. An entry stays until the
// daemon ends (its session ended, `served` cleared), so a pointer to one stays good.
std::vector<std::unique_ptr<Mounted>> gMounted;
// The drives the daemon was asked to serve and refused, with the reason (given out by the control
// socket, so that `qmcmd drives` lists them as refused).
std::vector<std::pair<char, std::string>> gRefused;
// Guards gMounted and gRefused.
std::mutex gMountedMutex;
std::atomic<bool> gStop{false};

// The drive the daemon serves under that index (the last taken: a drive removed and added again
// has a new entry), or null.
Mounted* ServedDrive(uint8_t driveIndex) {
  std::lock_guard<std::mutex> g(gMountedMutex);
  for (auto it = gMounted.rbegin(); it != gMounted.rend(); ++it)
    if ((*it)->letter - 'A' == driveIndex && (*it)->served) return it->get();
  return nullptr;
}

// The programs that hold a file or folder of the mount at `dir` open ("qmctrl (pid 812)"), as
// far as /proc shows them to this daemon.
std::string HoldersOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string holders;
  // Processes and their descriptors come and go while they are read: every step takes an error
  // code, and what cannot be read is passed over.
  std::error_code ec;
  for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fdError;
    for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
      std::error_code linkError;
      const std::string target = fs::read_symlink(fd->path(), linkError).string();
      if (linkError || (target != dir && target.rfind(dir + "/", 0) != 0)) continue;
      std::string name;
      std::getline(std::ifstream(proc->path() / "comm"), name);
      holders += (holders.empty() ? "" : ", ") + name + " (pid " + pid + ")";
      break;
    }
  }
  return holders;
}

// The kernel hands a closed file's or folder's release over on its own time, so a request that
// needs the volume without open handles, asked right after a close (a user's copy, a file
// manager's look at the folder), can meet that handle still open. The request is
// asked again for a short, bounded while before it is refused (files really held open); each of
// these requests is refused before it changes anything. Each attempt holds the volume against
// the session's thread, which serves the late releases between attempts.
// A drive whose session has ended answers STATUS_NO_SUCH_DEVICE (not served any more).
template <typename Run>
NTSTATUS AgainWhileReleasesArrive(Mounted& m, const char* what, NTSTATUS busy, Run run) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (bool told = false;; told = true) {
    NTSTATUS s;
    {
      std::lock_guard<std::mutex> g(m.volumeUse);
      if (!m.served) return nt::STATUS_NO_SUCH_DEVICE;
      s = run();
    }
    if (s != busy) return s;
    if (std::chrono::steady_clock::now() >= end) {
      // Which files keep the volume: those the mount holds open, else handles of the driver's own.
      const std::vector<std::string> open = m.OpenPaths();
      std::string held;
      for (const std::string& p : open) held += (held.empty() ? "" : ", ") + p;
      const std::string holders = open.empty() ? std::string() : HoldersOf(m.dir);
      std::cerr << "orvqm: drive " << m.letter << ": the " << what << " is refused: "
                << (open.empty() ? std::string("the volume is in use by the driver itself")
                                 : "files of the drive are still open: " + held +
                                       (holders.empty() ? std::string() : " (held by " + holders + ")"))
                << "\n";
      return s;
    }
    if (!told)
      std::cerr << "orvqm: drive " << m.letter << ": the " << what << " waits for files of the drive to be closed\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The answer to a request that replaced or closed a served drive's volume: a refusal carries the
// daemon's reason in the record; a change drops the kernel's view of the mount.
uint8_t AnswerVolumeRequest(Mounted& m, DriverRequestHeader& head, NTSTATUS s) {
  if (s != nt::STATUS_SUCCESS) {
    SetRefusalStatus(head, static_cast<uint32_t>(s));
    return REQ_FAILED;
  }
  DropKernelCachesOfServed(m);
  FollowMediumOfServed(m);
  return REQ_DONE;
}

// FormatVolume of the control interface on a drive this daemon serves: the volume is replaced
// (refused while handles are open) and the kernel's view of the mount dropped.
uint8_t FormatServedDrive(uint8_t driveIndex, FormatVolumeRecord& r) {
  if (Mounted* m = ServedDrive(driveIndex)) {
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
    return AnswerVolumeRequest(*m, r.head, s);
  }
  return REQ_UNKNOWN;
}

// A whole-medium request of the control interface (erase, physical format) on a drive this
// daemon serves: refused while handles are open; the kernel's view of the mount is dropped after
// the medium changed. A failed drive command leaves its status in the record.
template <typename R, typename Run>
uint8_t MediumRequestOnServedDrive(uint8_t driveIndex, R& r, const char* what, Run run) {
  if (Mounted* m = ServedDrive(driveIndex)) {
    bool changed = false;
    uint8_t status[14];
    const NTSTATUS s =
        AgainWhileReleasesArrive(*m, what, nt::STATUS_SHARING_VIOLATION, [&] { return run(*m->volume, &changed, status); });
    if (!nt::NT_SUCCESS(s) && (status[0] || status[2])) std::memcpy(reinterpret_cast<uint8_t*>(&r) + 8, status, 14);
    std::cerr << "orvqm: drive " << m->letter << ": " << what << ": "
              << (!nt::NT_SUCCESS(s) ? nt::StatusText(s) : changed ? std::string("done") : std::string("nothing to do on this medium"))
              << "\n";
    if (s == nt::STATUS_SUCCESS && changed) {
      DropKernelCachesOfServed(*m);
      FollowMediumOfServed(*m);
    }
    return nt::NT_SUCCESS(s) ? REQ_DONE : REQ_FAILED;
  }
  return REQ_UNKNOWN;
}

// The folder a drive is served on, as the control socket tells it ("" when it is not).
std::string MountPointOfServedDrive(uint8_t driveIndex) {
  const Mounted* m = ServedDrive(driveIndex);
  return m && !m->unmounted ? m->dir : std::string();
}

// Why the daemon refused a drive it was asked to serve ("" when it did not).
std::string RefusalOfDrive(uint8_t driveIndex) {
  std::lock_guard<std::mutex> g(gMountedMutex);
  for (const auto& [letter, why] : gRefused)
    if (letter - 'A' == driveIndex) return why;
  return std::string();
}

// The close of a served drive's session with its bridge; its volume lock waits for late releases.
uint8_t CloseSessionOfServedDrive(uint8_t driveIndex, CloseMediumRecord& r) {
  if (Mounted* m = ServedDrive(driveIndex)) {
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
    return AnswerVolumeRequest(*m, r.head, s);
  }
  return REQ_UNKNOWN;
}

NTSTATUS AgainWhileReleasesArriveOnServedDrive(uint8_t driveIndex, const char* what, NTSTATUS busy,
                                               const std::function<NTSTATUS()>& run) {
  if (Mounted* m = ServedDrive(driveIndex)) return AgainWhileReleasesArrive(*m, what, busy, run);
  return run();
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

// The log file of a daemon in the background (its standard error): $XDG_STATE_HOME/orv/orvqm.log,
// appended to; one over 4 MiB is kept as orvqm.log.1 and a new one begun. -1, said, when it
// cannot be opened (the daemon then speaks to nobody, as before).
int OpenLog() {
  std::string path;
  try {
    path = paths::StateDir() + "/orvqm.log";
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "; the daemon's log is not kept\n";
    return -1;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > (4 << 20)) ::rename(path.c_str(), (path + ".1").c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    std::cerr << "orvqm: the log " << path << " cannot be opened (" << std::strerror(errno)
              << "); the daemon's log is not kept\n";
  else
    std::cerr << "orvqm: in the background from now on; its log: " << path << "\n";
  return fd;
}

// The fork of --daemon: the starting process waits here for the daemon's one byte (its exit
// status: 0 once every mount stands, 1 when no drive is served) and ends with it; a daemon that
// ends without a word is a failed start. The daemon gets the pipe's end to answer on (-1, said,
// when the fork fails).
int ForkIntoBackground() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    std::cerr << "orvqm: cannot go to the background: " << std::strerror(errno) << "\n";
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::cerr << "orvqm: cannot go to the background: " << std::strerror(errno) << "\n";
    ::close(ready[0]);
    ::close(ready[1]);
    return -1;
  }
  if (pid > 0) {
    ::close(ready[1]);
    uint8_t status = 1;
    ssize_t n;
    do n = ::read(ready[0], &status, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) std::cerr << "orvqm: the daemon ended before its mounts stood\n";
    ::_exit(n == 1 ? status : 1);
  }
  ::close(ready[0]);
  ::setsid();
  return ready[1];
}

// The daemon leaves the terminal: standard input and output go to /dev/null, standard error to
// its log (or /dev/null without one), and it leaves the folder it was started in.
void DetachFromTerminal(int logFd) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (logFd < 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  if (logFd >= 0) {
    ::dup2(logFd, STDERR_FILENO);
    ::close(logFd);
  }
  if (::chdir("/") != 0) std::cerr << "orvqm: chdir /: " << std::strerror(errno) << "\n";
}

void TellStarter(int readyFd, uint8_t status) {
  ssize_t n;
  do n = ::write(readyFd, &status, 1);
  while (n < 0 && errno == EINTR);
  ::close(readyFd);
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", std::localtime(&t));
  return text;
}

// How long an ending daemon keeps its socket for listeners that have not fetched the loss yet.
constexpr std::chrono::seconds kLossFetchBound{60};
// A loss told to the listeners (the control centre shows it in a box) as well as to the log.
void TellLoss(const Mounted& m, const std::string& what) {
  NotifyMessage msg;
  msg.driveIndex = static_cast<uint32_t>(m.letter - 'A');
  msg.type = DataLost;
  const std::string text = "Drive " + std::string(1, m.letter) + ": " + what + ".";
  std::memcpy(msg.payload, text.data(), std::min(text.size(), sizeof msg.payload - 1));
  ControlInterface::Global().Post(msg);
}

// The signals that end the daemon, blocked in every thread from its start (see Main).
sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// Whether one of them waits to be taken.
bool EndingSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

// Whether `inner` is `outer` or a folder below it (both absolute and normal).
bool SameOrBelow(const std::string& inner, const std::string& outer) {
  if (inner.compare(0, outer.size(), outer) != 0) return false;
  return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

// Why two mounts would meet ("" when they stand apart): drive `a` on the folder `dirA`, drive `b`
// on `dirB`. A mount on the folder of another hides it, and a mount on a folder below another's
// mount point is looked up through that mount: while this daemon does not serve it yet (every
// mount stands before any is served), the lookup waits for good.
std::string MountsMeet(char a, const std::string& dirA, char b, const std::string& dirB) {
  if (dirA == dirB)
    return "drives " + std::string(1, a) + " and " + std::string(1, b) + " are both to be mounted on " + dirA +
           ": each drive takes a folder of its own";
  for (const auto& [inner, innerDir, outer, outerDir] :
       {std::tuple(b, dirB, a, dirA), std::tuple(a, dirA, b, dirB)})
    if (SameOrBelow(innerDir, outerDir))
      return "the folder " + innerDir + " of drive " + std::string(1, inner) + " lies in the folder " + outerDir +
             " of drive " + std::string(1, outer) + ", which its mount would cover: each drive takes a folder "
             "outside the others";
  return std::string();
}

// The mounts asked for at the start, checked before the first is made: a drive named twice, or
// two mounts that meet (compared as real paths, and by the folders' identity, which a bind mount
// shares). The reason, or "" when they may all be made. Nothing is mounted yet, so looking at the
// folders waits for no mount of this daemon.
std::string MountsAskedMeet(const std::vector<std::pair<char, std::string>>& mounts) {
  struct Folder {
    char letter;
    std::string path;
    bool found;
    struct stat st;
  };
  std::vector<Folder> folders;
  for (const auto& [letter, dir] : mounts) {
    std::error_code ec;
    Folder f{letter, std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec).string(), false, {}};
    if (ec) f.path = std::filesystem::absolute(dir, ec).lexically_normal().string();
    while (f.path.size() > 1 && f.path.back() == '/') f.path.pop_back();
    f.found = ::stat(f.path.c_str(), &f.st) == 0;
    for (const Folder& g : folders) {
      if (g.letter == letter) return "drive " + std::string(1, letter) + " is named twice";
      std::string why = MountsMeet(g.letter, g.path, letter, f.path);
      if (why.empty() && f.found && g.found && f.st.st_dev == g.st.st_dev && f.st.st_ino == g.st.st_ino)
        why = "the folders " + g.path + " of drive " + std::string(1, g.letter) + " and " + f.path + " of drive " +
              std::string(1, letter) + " are one folder: each drive takes a folder of its own";
      if (!why.empty()) return why;
    }
    folders.push_back(f);
  }
  return std::string();
}

// Reserves drive `letter`, mounts its medium and starts a FUSE session for it on `dir`; the
// drive then joins gMounted. An empty drive is served too (no medium until a disc comes). False,
// with the reason told and in `why`, and the drive released, when it cannot be served.
bool ServeDrive(vdrive::DriveSet& set, char letter, const std::string& dir, std::string* why) {
  auto m = std::make_unique<Mounted>();
  m->letter = letter;
  // Absolute, as the control socket tells it to programs started elsewhere.
  std::error_code ec;
  m->dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec) m->dir = dir;
  while (m->dir.size() > 1 && m->dir.back() == '/') m->dir.pop_back();
  m->drive = set.FindDrive(std::string(1, letter));
  if (!m->drive) {
    *why = "there is no such drive";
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
      m->mediaChangesAtServe = m->drive->MediaChangeCount();
      break;
    } catch (const vdrive::DriveInUse& e) {
      // A signal that ends the daemon ends the wait too (it is taken once the drives are served).
      if (EndingSignalPending()) {
        *why = "the daemon was told to end while it waited for the drive";
        std::cerr << "orvqm: " << e.what() << "; not waited for: the daemon was told to end\n";
        return false;
      }
      if (std::chrono::steady_clock::now() >= giveUp) {
        *why = e.what();
        std::cerr << "orvqm: " << e.what() << "\n";
        return false;
      }
      if (!said)
        std::cerr << "orvqm: " << e.what() << "; waiting up to " << kReservationWait.count() << " s for it\n";
      said = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
      *why = e.what();
      std::cerr << "orvqm: " << e.what() << "\n";
      return false;
    }
  }
  // From here on the drive is given back on every refusal, its volume dismounted first.
  auto refuse = [&](const std::string& reason) {
    *why = reason;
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
  } else if (s == nt::STATUS_NO_MEDIA_IN_DEVICE) {
    // An empty drive is served: the disc inserted later is mounted on its first access.
    std::cerr << "orvqm: drive " << letter << ": no medium; a disc inserted is served on its first access\n";
  } else if (!nt::NT_SUCCESS(s)) {
    std::cerr << "orvqm: drive " << letter << ": the medium is not mounted: " << nt::StatusText(s) << "\n";
    return refuse("the medium is not mounted: " + nt::StatusText(s));
  }
  const bool blank = report.mediumFlags & 0x40;
  const bool writable = MountTakesChanges(*m, s, report);
  if (!writable)
    std::cerr << "orvqm: drive " << letter << ": the " << (blank ? "blank medium" : "volume") << " is served for reading"
              << ((report.volumeFlags & VolumeFlag::kWriteProtected) && (Driver::Global().qmSettings & 0x10) &&
                          !(report.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites) && report.volumeClass != 1 &&
                          m->drive->Info().type == vdrive::DriveType::Recorder
                      ? kWriteProtectedHint
                      : "")
              << "\n";
  // The mount serves every medium the drive takes, one after the other, not only this one. A
  // drive that reads discs only is mounted read-only. A recorder's mount is remounted as its
  // medium changes where the daemon may (as root); else it is mounted read-write, and the daemon
  // answers EROFS to every change while the medium takes none.
  const bool recorder = m->drive->Info().type == vdrive::DriveType::Recorder;
  m->remounts = recorder && geteuid() == 0;
  m->mountedReadOnly = !recorder || (m->remounts && !writable);
  m->readOnlyMount = m->mountedReadOnly;
  std::string opts = std::string(m->mountedReadOnly ? "ro" : "rw") + ",default_permissions,fsname=orvqm:" +
                     std::string(1, letter) +
                     ",subtype=udf,max_read=" + std::to_string(ReadRequestBytes());
  if (geteuid() == 0) opts += ",allow_other";
  // The session's request buffer, made before the mount: a drive whose first request could not
  // be read is not mounted at all.
  try {
    m->requests = std::make_unique<RequestBuffer>();
  } catch (const std::bad_alloc&) {
    nt::NoteRefusedAllocation("the session's request buffer", "the drive is not served");
    return refuse("memory could not be had for the session's request buffer");
  }
  std::vector<std::string> args = {"orvqm", "-o", opts};
  std::vector<char*> argvv;
  for (auto& s2 : args) argvv.push_back(s2.data());
  fuse_args fa = FUSE_ARGS_INIT(static_cast<int>(argvv.size()), argvv.data());
  m->session = fuse_session_new(&fa, &kOps, sizeof kOps, m.get());
  fuse_opt_free_args(&fa);   // the copy the option parser may have made of the arguments
  if (!m->session) {
    std::cerr << "orvqm: cannot start a file system session for " << dir << "\n";
    return refuse("no file system session could be started");
  }
  if (fuse_session_mount(m->session, dir.c_str()) != 0) {
    std::cerr << "orvqm: cannot mount on " << dir << "\n";
    fuse_session_destroy(m->session);
    m->session = nullptr;
    return refuse("cannot mount on " + dir);
  }
  std::cerr << "orvqm: drive " << letter << " mounted on " << dir << "\n";
  std::lock_guard<std::mutex> g(gMountedMutex);
  std::erase_if(gRefused, [&](const auto& refused) { return refused.first == letter; });
  gMounted.push_back(std::move(m));
  return true;
}

// Ends a served drive in the order that leaves no mount behind: its FUSE session is unmounted
// and destroyed first, then its volume is dismounted and its drive given back.
void EndServedDrive(Mounted& m) {
  if (m.session) {
    std::lock_guard<std::mutex> g(m.sessionUse);
    if (!m.unmounted.exchange(true)) fuse_session_unmount(m.session);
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

// The sessions served: each ends in its own time (a drive unmounted, removed, or all of them at a
// signal) and is ended by the daemon's main thread as it comes, the others served on. A drive
// handed over later starts its session while at least one runs; once the last has ended the
// daemon takes no more.
std::mutex gEndedMutex;
std::condition_variable gEndedWake;
std::list<Mounted*> gEnded;
size_t gLive = 0;          // sessions started and not yet ended by the main thread
bool gClosing = false;     // the last session has ended: no drive joins any more

// Starts the medium watch and the serving thread of a drive ServeDrive took; false (nothing
// started) once the daemon is ending.
bool StartSession(Mounted* mp) {
  {
    std::lock_guard<std::mutex> g(gEndedMutex);
    if (gClosing) return false;
    ++gLive;
  }
  // Without its threads the drive is not served (the caller gives it back and says so).
  const auto notStarted = [] {
    std::lock_guard<std::mutex> g(gEndedMutex);
    --gLive;
    return false;
  };
  // The volume timer's thread runs the idle write-back of every writable volume, the drive's
  // included: a volume mounted while the system refused that thread has its timer set and
  // waiting for it. Started now, or the drive is not served.
  if (!nt::SystemTimers().Started()) return notStarted();
  if (!nt::TryStartThread(&mp->watcher, "the medium watch", [mp] { WatchMedium(mp); })) return notStarted();
  // One serving thread per session. A caller such as cp waits for each answer in turn, and
  // the kernel hands queued requests to waiting threads first come, first served: with a pool,
  // every request woke another thread (cold, often on another core) and ran beside the
  // previous file's release, contending for the volume's locks; one thread serving in order
  // takes under two thirds of the time for many small files and no longer for large ones.
  // No request waits on another, so nothing is held up for longer than one request's work.
  const bool serving = nt::TryStartThread(&mp->thread, "the session", [mp] {
    ServeSession(mp->session, *mp->requests);
    EndLockWaiters(*mp);
    // The loop ends on a signal or when the mount went away (fusermount3 -u). From here on no
    // control request reaches the drive (see Mounted::served).
    NTSTATUS s;
    {
      std::lock_guard<std::mutex> g(mp->volumeUse);
      mp->served = false;
      s = mp->volume->Dismount();
    }
    if (!nt::NT_SUCCESS(s)) {
      mp->lost = true;
      const std::string loss = "the volume could not be written back at the dismount (" + nt::StatusText(s) +
                               "); what was written since its last commit is not on the medium";
      std::cerr << "orvqm: drive " << mp->letter << ": " << loss << "\n";
      TellLoss(*mp, loss);
    }
    {
      std::lock_guard<std::mutex> g(gEndedMutex);
      gEnded.push_back(mp);
    }
    gEndedWake.notify_all();
  });
  if (serving) return true;
  {
    std::lock_guard<std::mutex> g(mp->watchMutex);
    mp->stopping = true;
  }
  mp->watchWake.notify_all();
  mp->watcher.join();
  return notStarted();
}

// The end of a session: its threads joined, its drive given back. False when it was the last.
// `meanwhile`, when given, is called a few times a second while no session has ended.
bool EndSession(const std::function<void()>& meanwhile) {
  Mounted* m = nullptr;
  {
    std::unique_lock<std::mutex> g(gEndedMutex);
    const auto ended = [] { return !gEnded.empty(); };
    if (!meanwhile) gEndedWake.wait(g, ended);
    while (!gEndedWake.wait_for(g, std::chrono::milliseconds(200), ended)) {
      g.unlock();
      meanwhile();
      g.lock();
    }
    m = gEnded.front();
    gEnded.pop_front();
  }
  m->thread.join();
  {
    std::lock_guard<std::mutex> g(m->watchMutex);
    m->stopping = true;
  }
  m->watchWake.notify_all();
  m->watcher.join();
  {
    // Under the lock that the signal's unmount takes, so that it never meets a session being
    // destroyed.
    std::lock_guard<std::mutex> g(gUnmountMutex);
    EndServedDrive(*m);
  }
  std::lock_guard<std::mutex> g(gEndedMutex);
  if (--gLive > 0) return true;
  gClosing = true;
  return false;
}

const char* kEnding = "the running daemon is ending";

// Whether the drive's mount still stands in the mount table (a user's `fusermount3 -u` takes it
// down before the daemon's session notices).
bool MountStands(const Mounted& m) {
  const auto mounts = EveryServedMount();
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const ServedMount& s) { return s.letter == m.letter && s.folder == m.dir; });
}

// A drive handed to this daemon by a later `orvqm --mount` (CTL_SERVE_DRIVE): served as one given
// at the start, through this daemon's control socket. Refused, with the reason in the record,
// when the daemon is ending, the folder is not an absolute folder, the asking program works with
// another drive folder, the drive is served already, or it cannot be served.
uint8_t ServeHandedDrive(uint8_t driveIndex, ServeDriveRecord& r) {
  const char letter = static_cast<char>('A' + driveIndex);
  const std::string folder(r.folder, strnlen(r.folder, sizeof r.folder));
  const std::string driveSet(r.driveSet, strnlen(r.driveSet, sizeof r.driveSet));
  auto refuse = [&](const std::string& why) {
    std::cerr << "orvqm: drive " << letter << " handed over is not served: " << why << "\n";
    std::memset(r.folder, 0, sizeof r.folder);
    std::memcpy(r.folder, why.data(), std::min(why.size(), sizeof r.folder - 1));
    return REQ_FAILED;
  };
  if (gStop) return refuse(kEnding);
  std::error_code ec;
  if (folder.size() >= sizeof r.folder || folder.empty() || folder[0] != '/')
    return refuse("the mount folder must be given as an absolute path");
  if (!std::filesystem::is_directory(folder, ec)) return refuse(folder + " is not a folder");
  {
    std::lock_guard<std::mutex> g(gMountedMutex);
    for (const auto& m : gMounted)
      if (m->served && m->letter != letter)
        if (std::string why = MountsMeet(m->letter, m->dir, letter, folder); !why.empty()) return refuse(why);
  }
  std::shared_ptr<vdrive::DriveSet> set;
  try {
    set = vdrive::DriveSet::Open();   // read again: the drive may have been added since the start
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  if (driveSet.size() >= sizeof r.driveSet || !std::filesystem::equivalent(driveSet, set->Folder(), ec))
    return refuse("the running daemon serves the drives of " + set->Folder() + ", not those of " + driveSet);
  // A drive whose mount was just taken down (fusermount3 -u) is served until its session has
  // written the volume back and ended: a new mount of it waits for that, bounded.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const Mounted* old = nullptr;
  while ((old = ServedDrive(driveIndex)) && !MountStands(*old) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (old) return refuse("the drive is served already, on " + old->dir);
  // The daemon ends with its last session: once none is served, it takes no drive any more (the
  // asking orvqm then waits for it to end and serves the drive itself).
  {
    std::lock_guard<std::mutex> g(gMountedMutex);
    if (std::none_of(gMounted.begin(), gMounted.end(), [](const auto& m) { return m->served.load(); }))
      return refuse(kEnding);
  }
  {
    std::lock_guard<std::mutex> g(gEndedMutex);
    if (gClosing) return refuse(kEnding);
  }
  std::cerr << "orvqm: drive " << letter << " is handed over to be served on " << folder << "\n";
  std::string why;
  if (!ServeDrive(*set, letter, folder, &why)) {
    {
      std::lock_guard<std::mutex> g(gMountedMutex);
      std::erase_if(gRefused, [&](const auto& refused) { return refused.first == letter; });
      gRefused.emplace_back(letter, why);
    }
    return refuse(why);
  }
  Mounted* m = ServedDrive(driveIndex);
  if (!m || !StartSession(m)) {
    // StartSession refuses a drive once the daemon is ending, and when the system refuses the
    // drive's threads: the asking orvqm is told which.
    bool ending = !m;
    if (m) {
      {
        std::lock_guard<std::mutex> g(gEndedMutex);
        ending = gClosing;
      }
      std::lock_guard<std::mutex> g(gUnmountMutex);
      m->served = false;
      EndServedDrive(*m);
    }
    return refuse(ending ? kEnding : "the daemon cannot start the drive's threads (the system refuses new threads)");
  }
  if (gStop) {
    // The daemon was told to end meanwhile, after its signal's unmount passed this drive by.
    std::lock_guard<std::mutex> g(gUnmountMutex);
    EndSessionLocked(*m);
    return refuse(kEnding);
  }
  return REQ_DONE;
}

// A daemon of this user may run already: then its control socket is the one every client
// speaks to, so the drives are handed to it (it serves them on that socket) and this process
// ends, 0 when it took one. Nothing when no daemon answers.
std::optional<int> HandToRunningDaemon(const std::vector<std::pair<char, std::string>>& mounts) {
  std::unique_ptr<ControlClient> client;
  try {
    client = std::make_unique<ControlClient>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const uint32_t handle = client->Register(0);
  std::string driveSet;
  try {
    driveSet = vdrive::DriveSet::Open()->Folder();
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "\n";
    return 1;
  }
  int served = 0;
  for (const auto& [letter, dir] : mounts) {
    ServeDriveRecord r;
    r.head.listenerHandle = handle;
    r.head.driveIndex = static_cast<uint8_t>(letter - 'A');
    std::error_code ec;
    const std::string folder = std::filesystem::absolute(dir, ec).lexically_normal().string();
    std::string why;
    if (ec || folder.size() >= sizeof r.folder || driveSet.size() >= sizeof r.driveSet) {
      why = "the folder's or the drive folder's name is too long";
    } else {
      std::memcpy(r.folder, folder.data(), folder.size());
      std::memcpy(r.driveSet, driveSet.data(), driveSet.size());
      // Bounded above the daemon's own wait for a drive another program holds.
      const uint32_t s = client->Call(CTL_SERVE_DRIVE, r, std::chrono::seconds(60));
      if (s == static_cast<uint32_t>(nt::STATUS_INVALID_PARAMETER))
        why = "the running daemon takes no drives after its start (an older orvqm; end it and start one for every drive)";
      else if (s == 0xC000014B)   // STATUS_PIPE_BROKEN (ControlClient::Call)
        why = kEnding;   // it closed the connection: it is ending
      else if (s != 0)
        why = "the running daemon did not answer: " + nt::StatusText(static_cast<NTSTATUS>(s));
      else if (r.head.requestError != REQ_DONE)
        why = r.folder[0] ? std::string(r.folder, strnlen(r.folder, sizeof r.folder))
                          : "the running daemon refused it (request error " + std::to_string(r.head.requestError) + ")";
    }
    if (why == kEnding && served == 0) {
      // That daemon ends (its last drive was just unmounted): once its socket is gone, this
      // process serves the drives itself.
      client.reset();
      break;
    }
    if (!why.empty()) {
      std::cerr << "orvqm: drive " << letter << " is not served: " << why << "\n";
      continue;
    }
    std::cerr << "orvqm: drive " << letter << " is served on " << folder
              << " by the daemon already running, through its control socket\n";
    ++served;
  }
  if (!client) {
    // Not told as ending yet: a daemon that cannot start a connection's thread closes it the same
    // way, and goes on.
    std::cerr << "orvqm: the running daemon closed the connection without an answer (it is ending, or cannot "
                 "start threads); waiting up to 30 s for it to end\n";
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
      try {
        ControlClient probe;
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= giveUp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // It closed the connection without an answer and goes on: a daemon that cannot start the
    // thread of a connection (short of threads or memory) closes it so.
    std::cerr << "orvqm: the running daemon closed the connection without an answer but did not end (it may be "
                 "unable to start threads: its log says); no drive is served\n";
    return 1;
  }
  if (!served) std::cerr << "orvqm: no drive is served\n";
  return served ? 0 : 1;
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
  if (const std::string why = MountsAskedMeet(mounts); !why.empty()) {
    std::cerr << "orvqm: " << why << "; nothing is mounted\n";
    return 2;
  }
  if (const auto handed = HandToRunningDaemon(mounts)) return *handed;
  // --daemon forks before anything is served: the driver's threads (the volume timer whose idle
  // write-back commits, the lazy writer, the work queue) and the drives' locks belong to the
  // process that starts them, and a fork after them would leave the daemon without them. The
  // starting process waits for the daemon's word that its mounts stand and ends with its status.
  const int readyFd = daemonize ? ForkIntoBackground() : -1;
  if (daemonize && readyFd < 0) return 1;
  // Signals go to one waiting thread, which ends every session by unmounting it: the kernel
  // then closes each session's connection and its loop returns. They are blocked before the
  // first mount, so that no thread the driver starts (the volume timer, the lazy writer, the
  // work queue) takes one and ends the process unflushed.
  const sigset_t signals = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto set = vdrive::DriveSet::Open();
  // Each drive is taken on its own: a drive that cannot be served (missing, in use, a medium the
  // driver refuses, a mount folder that cannot be mounted on) is told and left alone, and the
  // others are served on.
  for (const auto& [letter, dir] : mounts) {
    std::string why;
    if (EndingSignalPending()) {
      // Told to end before this drive was taken: the drives taken are ended at once.
      why = "the daemon was told to end before it took the drive";
      std::cerr << "orvqm: drive " << letter << " is not served: " << why << "\n";
      gRefused.emplace_back(letter, why);
      continue;
    }
    if (ServeDrive(*set, letter, dir, &why)) continue;
    std::cerr << "orvqm: drive " << letter << " is not served\n";
    gRefused.emplace_back(letter, why);
  }
  if (gMounted.empty()) {
    std::cerr << "orvqm: no drive is served\n";
    if (readyFd >= 0) TellStarter(readyFd, 1);
    return 1;
  }
  if (daemonize) {
    // In the background the daemon's standard error would go nowhere: it goes to its log file.
    const int logFd = OpenLog();
    DetachFromTerminal(logFd);
    if (logFd >= 0) std::cerr << "orvqm: " << Now() << ": started in the background (pid " << ::getpid() << ")\n";
    TellStarter(readyFd, 0);
  }
  // The sessions of the drives given at the start, before the control socket opens (a drive
  // handed over through it starts its own).
  // A drive whose threads the system refuses is given back (the line before says why).
  std::erase_if(gMounted, [](const std::unique_ptr<Mounted>& m) {
    if (StartSession(m.get())) return false;
    std::cerr << "orvqm: drive " << m->letter << " is not served: its threads cannot be started\n";
    std::lock_guard<std::mutex> g(gUnmountMutex);
    m->served = false;
    EndServedDrive(*m);
    return true;
  });
  if (gMounted.empty()) {
    std::cerr << "orvqm: no drive is served\n";
    return 1;
  }
  // The control interface: after the fork of --daemon, so that its threads are the daemon's.
  ControlInterface::Global().formatVolume = FormatServedDrive;
  ControlInterface::Global().eraseMedium = EraseServedDrive;
  ControlInterface::Global().formatMedium = FormatMediumOfServedDrive;
  ControlInterface::Global().closeSession = CloseSessionOfServedDrive;
  ControlInterface::Global().againWhileReleasesArrive = AgainWhileReleasesArriveOnServedDrive;
  ControlInterface::Global().mountPoint = MountPointOfServedDrive;
  ControlInterface::Global().refusal = RefusalOfDrive;
  ControlInterface::Global().serveDrive = ServeHandedDrive;
  ControlServer control;
  try {
    control.Start();
    std::cerr << "orvqm: control socket " << control.Path() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "; the control interface is not served\n";
  }
  std::atomic<bool> allEnded{false};
  std::atomic<bool> shutdownFailed{false};
  auto unmountAll = [&] {
    // The unmount is lazy: while a program holds a file, the connection stays and the loop
    // would wait for its next request. One request of the daemon's own ends it now; that
    // program's later requests fail.
    // The list is copied first: ending a session makes a request of its mount, which may wait
    // while control requests (which look the list up) go on.
    std::vector<Mounted*> all;
    {
      std::lock_guard<std::mutex> m(gMountedMutex);
      for (auto& mounted : gMounted) all.push_back(mounted.get());
    }
    std::lock_guard<std::mutex> g(gUnmountMutex);
    for (Mounted* mounted : all) EndSessionLocked(*mounted);
  };
  // The end a signal asks for, taken once.
  const auto takeSignal = [&](int sig) {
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
  };
  std::thread signalWaiter;
  const bool waitsForSignals = nt::TryStartThread(&signalWaiter, "the signals", [&] {
    while (!allEnded) {
      timespec bound{0, 200 * 1000 * 1000};
      if (const int sig = sigtimedwait(&signals, nullptr, &bound); sig > 0) return takeSignal(sig);
    }
  });
  // Without that thread the main thread takes them, a few times a second while it waits for the
  // sessions to end.
  std::function<void()> takeWaitingSignal;
  if (!waitsForSignals) {
    std::cerr << "orvqm: no thread waits for signals; the main thread takes them\n";
    takeWaitingSignal = [&] {
      timespec none{0, 0};
      if (gStop) return;
      if (const int sig = sigtimedwait(&signals, nullptr, &none); sig > 0) takeSignal(sig);
    };
  }
  while (EndSession(takeWaitingSignal)) {
  }
  allEnded = true;
  // The control socket serves the drives left until the last one has ended, and a loss told to
  // the listeners waits (bounded) until they have fetched it: a control centre on a busy machine
  // may take a while to come to it, and the socket's end would take the message with it. A
  // listener that goes away ends the wait for it.
  // The driver tells a loss of its own too (a volume given up when its medium left the drive with
  // changes not written back).
  const bool lossTold = ControlInterface::Global().LossPosted();
  if (lossTold && !ControlInterface::Global().WaitFetched(std::chrono::milliseconds(0))) {
    std::cerr << "orvqm: waiting (at most " << kLossFetchBound.count() << " s) for the listeners to fetch the message of "
              << "the loss\n";
    if (!ControlInterface::Global().WaitFetched(kLossFetchBound))
      std::cerr << "orvqm: no listener fetched the message of the loss\n";
  }
  control.Stop();
  if (signalWaiter.joinable()) signalWaiter.join();
  // A volume that did not go whole is the daemon's failure: its exit status says so.
  bool lost = shutdownFailed.load() || lossTold;
  for (const auto& m : gMounted) lost = lost || m->lost;
  gMounted.clear();
  if (daemonize) std::cerr << "orvqm: " << Now() << ": ended" << (lost ? " with data lost (status 2)" : "") << "\n";
  return lost ? 2 : 0;
}

}  // namespace orv::driver::daemon

using namespace orv::driver::daemon;

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "orvqm: " << e.what() << "\n";
    EndServedDrives();
    return 1;
  }
}
