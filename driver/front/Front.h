// The driver's front: what the I/O manager does for a file system (mounting a volume on the first
// access to a drive, verifying it after a media change, building request packets for opens,
// reads, queries and closes, waiting for them), offered as plain functions on POSIX paths
// ("/a/b", UTF-8). The FUSE daemon calls these, and so do the tests: the kernel-free path.
//
// Every function returns an NT status: what the driver raises is answered as its status (memory
// the front itself cannot get is std::bad_alloc, which the daemon answers ENOMEM). The FUSE daemon
// turns a status into its errno in one place (daemon::Errno).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/Query.h"
#include "platform/kelvor/Kelvor.h"
#include "platform/nt/FsRtl.h"
#include "platform/nt/Irp.h"

namespace orv::driver {

struct DirEntry {
  std::string name;          // UTF-8
  uint64_t resume = 0;       // opaque: pass back to continue after this entry
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0;   // last access: its local day
};

struct FsStat {
  // What the driver answers the system (the volume size query): the driver's reserves kept, so
  // that a writer never fills the last blocks the medium needs for its own structures.
  uint64_t totalBlocks = 0, availableBlocks = 0;
  // What a user is shown (df): the medium's blocks, the free ones (used = medium − free) and
  // what a write can still take (see UserVisibleBlocks).
  uint64_t mediumBlocks = 0, freeBlocks = 0, userAvailableBlocks = 0;
  uint32_t blockSize = 2048;
  uint32_t serial = 0;
  std::string fileSystemName;   // "UDF2.01"
  std::string label;
};

// What the medium probe and the UDF reader found, for `qmcmd probe` and the tests.
struct VolumeReport {
  uint16_t mediaType = 0, volumeClass = 0, udfRevision = 0, packetLength = 0;
  uint32_t serial = 0, mediumFlags = 0, volumeFlags = 0, sessionStart = 0;
  uint32_t lastBlock = 0, nextWritable = 0;
  uint32_t partitionStart = 0, partitionLength = 0, partitionCount = 0;
  uint32_t freeBlocks = 0;               // of the first partition, from the integrity descriptor
  uint32_t files = 0, folders = 0;
  bool hasVat = false, sparing = false, closed = false;
  std::string label, fileSystemName;
};

class Volume {
 public:
  // One drive and its letter; nothing is mounted until Mount or the first open.
  Volume(std::shared_ptr<vdrive::Drive> drive, char letter);
  // Over any device that answers the drive's requests (the fuzz target's memory drive).
  Volume(nt::DeviceObject* lower, char letter);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // Mounts when no volume is mounted; STATUS_UNRECOGNIZED_VOLUME when the driver refuses the
  // medium (the reason is in the driver's log).
  nt::NTSTATUS Mount();
  // Dismounts: closes are run and the volume is marked dismounted; further requests fail.
  nt::NTSTATUS Dismount();
  // Dismounts unless a handle of the mounted volume is open (STATUS_SHARING_VIOLATION then):
  // what a whole-medium operation (format) asks before it writes.
  nt::NTSTATUS DismountUnlessOpen();
  // What a whole-medium operation (format, erase) does before it looks at the medium: the volume
  // dismounted unless a handle is open (DismountUnlessOpen's answer), then the drive's medium
  // probed into `mi` with `ctx` made a waiting context; STATUS_NO_MEDIA_IN_DEVICE without one.
  nt::NTSTATUS DismountAndProbe(IRP_CONTEXT& ctx, MEDIA_INFO& mi);
  nt::DeviceObject* LowerDevice() const { return FLower; }

  struct Handle;
  // Opens a file or folder (directory: must be a folder; false: must be a file; any: either).
  enum class Want { Any, File, Folder };
  // The access asked for and the sharing allowed to others (the front itself shares all);
  // nonCached: reads bypass the cache manager (only the packet cache holds data).
  nt::NTSTATUS Open(const std::string& path, Want want, Handle** out,
                    uint32_t access = nt::FILE_READ_DATA | nt::FILE_READ_ATTRIBUTES | nt::SYNCHRONIZE,
                    uint32_t share = nt::FILE_SHARE_VALID_FLAGS, bool nonCached = false);
  // Creates a file or folder (or overwrites a file) with a disposition of the driver's create
  // (FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE_IF, FILE_SUPERSEDE ...) and file attributes.
  nt::NTSTATUS Create(const std::string& path, Want want, uint32_t disposition, uint32_t attributes, Handle** out,
                      uint32_t access = nt::FILE_READ_DATA | nt::FILE_WRITE_DATA | nt::FILE_READ_ATTRIBUTES |
                                        nt::FILE_WRITE_ATTRIBUTES | nt::SYNCHRONIZE,
                      uint32_t share = nt::FILE_SHARE_VALID_FLAGS,
                      bool nonCached = false, bool deleteOnClose = false, uint64_t allocationSize = 0);
  // Opens the node `of` is open on once more (a relative open without a name): the way to a file
  // or folder that lost its name while held, which no path reaches. `disposition`: FILE_OPEN, or
  // FILE_OVERWRITE to empty the file as the open's part.
  nt::NTSTATUS OpenAgain(Handle* of, Want want, uint32_t disposition, Handle** out, uint32_t access, uint32_t share,
                         bool nonCached);
  // A file's close: its cached data still to be written goes out now, so that a write the drive
  // refuses reaches the closer; nothing is sent for a file without such data. The drive's own
  // cache is not flushed (on write-once media that would end the drive's packet at every close).
  nt::NTSTATUS FlushWritten(Handle* h);
  void Close(Handle* h);   // cleanup and close
  // Set-information requests of a handle.
  nt::NTSTATUS SetInformation(Handle* h, uint32_t infoClass, const void* buffer, uint32_t length,
                              nt::FileObject* target = nullptr, bool replace = false);
  // Times (0 or -1: unchanged) and attributes (0: unchanged; 0x80 alone: none).
  nt::NTSTATUS SetBasic(Handle* h, int64_t creation, int64_t lastAccess, int64_t lastWrite, uint32_t attributes);
  nt::NTSTATUS SetEndOfFile(Handle* h, uint64_t size);
  nt::NTSTATUS SetAllocation(Handle* h, uint64_t size);
  // posix: the delete of a POSIX unlink, which takes a file's name at once even while other
  // handles hold it (they keep its data until the last of them closes).
  nt::NTSTATUS SetDeleteOnClose(Handle* h, bool remove, bool posix = false);
  // Path-level changes as a user makes them: the object is opened, changed and closed.
  // posix: removed as a POSIX unlink expects: a read-only object loses the attribute first (and
  // gets it back when the delete is refused), as the unlink asks only the folder; a file other
  // handles hold leaves its folder now (see SetDeleteOnClose).
  nt::NTSTATUS Delete(const std::string& path, Want want, bool posix = false);
  // posix: the rename of a POSIX program, which replaces a file other handles hold too (they
  // keep its data until the last of them closes, as after an unlink).
  nt::NTSTATUS Rename(const std::string& from, const std::string& to, bool replace, bool posix = false);
  // The volume label (checked: at most 32 characters, no control characters or wildcards).
  nt::NTSTATUS SetLabel(const std::string& label);
  // Closes the volume's session with the ISO 9660 and Joliet bridge; refused while any other
  // handle of the volume is open (STATUS_ACCESS_DENIED).
  nt::NTSTATUS CloseSession();
  // Byte-range locks of a handle for the driver's own callers (owner: the handle's process id).
  nt::NTSTATUS LockRange(Handle* h, uint64_t offset, uint64_t length, bool exclusive, bool failImmediately = true);
  nt::NTSTATUS UnlockRange(Handle* h, uint64_t offset, uint64_t length);
  // The advisory locks of a POSIX caller (record locks, flock) on a file handle, for the lock
  // owner it names: set (STATUS_LOCK_NOT_GRANTED on a conflict, never a wait), release a range
  // (length UINT64_MAX: to the end), and the test of F_GETLK (*conflict: the conflicting lock of
  // another owner, or none).
  nt::NTSTATUS SetAdvisoryLock(Handle* h, nt::FileLock::Kind kind, uint64_t owner, uint64_t offset, uint64_t length,
                               bool exclusive, uint32_t pid = 0);
  nt::NTSTATUS ReleaseAdvisoryLocks(Handle* h, nt::FileLock::Kind kind, uint64_t owner, uint64_t offset = 0,
                                    uint64_t length = UINT64_MAX);
  nt::NTSTATUS TestAdvisoryLock(Handle* h, const nt::FileLock::Lock& wanted, std::optional<nt::FileLock::Lock>* conflict);
  // File-system control on a handle (FSCTL codes: volume lock 0x90018, unlock 0x9001C ...).
  nt::NTSTATUS FsControl(Handle* h, uint32_t code);
  // Device control on a volume handle (disk and CD-ROM requests; eject and media removal).
  nt::NTSTATUS DeviceControl(Handle* h, uint32_t code, const void* in, uint32_t inLength, void* out = nullptr,
                             uint32_t outLength = 0);
  // Plug and Play of the drive below the mounted volume (minor codes: 1 query remove, 2 remove,
  // 3 cancel remove, 23 surprise removal); STATUS_SUCCESS when no volume is mounted.
  nt::NTSTATUS Pnp(uint8_t minor);
  // Every volume of this drive given up (handles fail; the next access mounts afresh).
  nt::NTSTATUS InvalidateVolumes();
  // The system's shutdown request: every mounted volume of the process is flushed and marked
  // shut down.
  static nt::NTSTATUS Shutdown();
  // Sets again the volume timers (the idle write-back) whose arm the system refused memory; a
  // caller that looks at the drives periodically calls it so that a quiet volume is not left
  // without its write-back.
  static void RearmRefusedTimers();
  nt::NTSTATUS Read(Handle* h, uint64_t offset, uint32_t length, uint8_t* buffer, uint32_t* got);
  // A read that copies nothing: where the bytes lie instead, in file order (pieces of the drive's
  // sector file, each with a descriptor the caller closes, and runs of zeros), checked and failing
  // as Read. *got: the bytes the pieces hold (0 at the end of the file). STATUS_NOT_SUPPORTED when
  // the bytes cannot be told so (the file's data in the driver's caches, a CD's raw sectors): Read
  // them.
  nt::NTSTATUS ReadMapped(Handle* h, uint64_t offset, uint32_t length, std::vector<MappedPiece>* pieces, uint32_t* got);
  // Writes through a handle opened with write access. On a non-cached handle a range that does
  // not meet the block alignment the driver asks for is written as whole blocks, read first.
  nt::NTSTATUS Write(Handle* h, uint64_t offset, uint32_t length, const uint8_t* buffer);
  // A file's handle writes its cached data; a folder's (the root's too) or the volume's writes
  // the whole volume back, metadata included.
  nt::NTSTATUS Flush(Handle* h);
  // True while the mounted volume takes changes.
  bool Writable();
  nt::NTSTATUS Query(Handle* h, NodeInformation* info);
  // Entries after `resume` (0: from the start), at most `bufferBytes` of the driver's listing.
  nt::NTSTATUS ReadDirectory(Handle* h, uint64_t resume, uint32_t bufferBytes, std::vector<DirEntry>* out,
                             const std::string& pattern = std::string());
  // The names of a folder as the medium lists them (each entry's name, attributes directory and
  // hidden, and resume; no sizes or times), without loading the folder's children: for volumes
  // that take no changes. Resume values carry the medium listing's mark (IsMediumResume) and go
  // back to this call, never to ReadDirectory. STATUS_INVALID_DEVICE_REQUEST where the driver
  // lists a folder only from its tree (a volume that takes changes, a folder not on the medium).
  // `ended`, when given, tells whether the folder's names ran out within the listing (the
  // driver's buffer kept room for an entry of the longest name after the last).
  nt::NTSTATUS ReadNamesOnMedium(Handle* h, uint64_t resume, uint32_t bufferBytes, std::vector<DirEntry>* out,
                                 bool* ended = nullptr);
  static bool IsMediumResume(uint64_t resume);
  // Opens, queries and closes.
  nt::NTSTATUS Stat(const std::string& path, NodeInformation* info);
  // The same, with the last part of the path as the volume stores it (names match without
  // regard to case, so it may differ from the path's): empty for the root.
  nt::NTSTATUS Stat(const std::string& path, NodeInformation* info, std::string* storedName);
  nt::NTSTATUS StoredName(Handle* h, std::string* name);
  nt::NTSTATUS StatFs(FsStat* out);
  // Mounts when needed and describes the mounted volume.
  nt::NTSTATUS Describe(VolumeReport* out);
  // The short name of a path (8.3), for tests of names.
  nt::NTSTATUS ShortName(const std::string& path, std::string* out);

  kelvor::KelvorDevice& Device() { return *FKelvor; }   // a volume over a virtual drive only
  char Letter() const { return FLetter; }

 private:
  // A flush request of the handle (`minor`: IRP_MN_FLUSH_NO_SYNC leaves the drive's cache).
  nt::NTSTATUS SendFlush(Handle* h, uint8_t minor);
  // A read request of `length` bytes at `offset` of `h`'s file into `buffer` (minor 0: the bytes;
  // IRP_MN_MDL: where they lie); the end of the file reads as success with what was read.
  nt::NTSTATUS SendRead(Handle* h, uint64_t offset, uint32_t length, uint8_t minor, uint8_t* buffer, uint32_t* got);
  nt::NTSTATUS Send(nt::Irp& irp, nt::DeviceObject* device);
  // A change that may take free space: tried once more after a commit when it found no room while
  // space freed since the last commit waited for one.
  nt::NTSTATUS WithFreedSpace(const std::function<nt::NTSTATUS()>& change);
  nt::NTSTATUS WriteOnce(Handle* h, uint64_t offset, uint32_t length, const uint8_t* buffer);
  nt::NTSTATUS QueryDirectory(Handle* h, uint32_t infoClass, uint64_t resume, uint32_t length,
                              const std::u16string* expression, const uint8_t** listing, uint32_t* used);
  nt::NTSTATUS QueryHandle(Handle* h, uint8_t major, uint32_t infoClass, std::vector<uint8_t>& buf);
  nt::NTSTATUS MountLocked();
  nt::NTSTATUS VerifyVolume(nt::DeviceObject* real, bool allowRaw);
  nt::NTSTATUS CreateFile(nt::FileObject* fo, uint32_t options, uint32_t access);
  nt::NTSTATUS OpenWith(const std::string& path, uint32_t options, uint32_t attributes, uint8_t slFlags,
                        Handle** out, uint32_t access, uint32_t share, bool nonCached, uint64_t allocationSize = 0,
                        Handle* related = nullptr);

  void Init();
  char FLetter;
  std::unique_ptr<kelvor::KelvorDevice> FKelvor;
  nt::DeviceObject* FLower = nullptr;
  std::mutex FMountMutex;
  std::vector<std::unique_ptr<nt::Vpb>> FVpbs;   // the current one is the device's
  // The handles open now: those left when the front goes (a caller that will never close them,
  // as a FUSE session that ended with files of it still open) are closed then, so that their
  // files are cleaned up and the volume's structures go with the dismount.
  std::mutex FHandlesMutex;
  std::set<Handle*> FHandles;
};

struct Volume::Handle {
  nt::FileObject fo;
  nt::DeviceObject* device = nullptr;   // the volume device the open went to
  bool folder = false;
  bool nonCached = false;
};

// Path conversion at the front: "/a/b" (UTF-8) → "\a\b" (UTF-16). False for a name that
// cannot be on this file system (a backslash or an empty component).
bool PosixToNtPath(const std::string& posix, std::u16string* nt);

}  // namespace orv::driver
