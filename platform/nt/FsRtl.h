// File-system run-time helpers: Unicode upper-casing, name dissection, the wildcard matcher,
// share access and the byte-range lock package. Names are UTF-16 (std::u16string), as the
// requests carry them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt/NtStatus.h"

namespace orv::nt {

// The system's upper-case conversion of one UTF-16 unit (Latin, Greek, Cyrillic; others unchanged).
char16_t UpcaseUnicode(char16_t c);
std::u16string UpcaseUnicode(std::u16string_view s);

// Splits "a\b\c" into "a" and "b\c"; a leading backslash is skipped. An empty path gives two
// empty parts.
void DissectName(std::u16string_view path, std::u16string_view* first, std::u16string_view* rest);

// Wild cards: * ? and the DOS forms < > " .
bool DoesNameContainWildCards(std::u16string_view name);
// Whether `name` matches `expression`. With ignoreCase the name is upper-cased first; the
// expression must already be upper-case then.
bool IsNameInExpression(std::u16string_view expression, std::u16string_view name, bool ignoreCase);

// Access rights and share modes (the share check looks at the data rights and DELETE).
inline constexpr uint32_t FILE_READ_DATA = 0x1;
inline constexpr uint32_t FILE_LIST_DIRECTORY = 0x1;   // a folder's FILE_READ_DATA
inline constexpr uint32_t FILE_WRITE_DATA = 0x2;
inline constexpr uint32_t FILE_ADD_FILE = 0x2;         // a folder's FILE_WRITE_DATA
inline constexpr uint32_t FILE_APPEND_DATA = 0x4;
inline constexpr uint32_t FILE_EXECUTE = 0x20;
inline constexpr uint32_t FILE_DELETE_CHILD = 0x40;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 0x80;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x100;
inline constexpr uint32_t DELETE = 0x10000;
inline constexpr uint32_t STANDARD_RIGHTS_REQUIRED = 0xF0000;
inline constexpr uint32_t SYNCHRONIZE = 0x100000;
inline constexpr uint32_t FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;
inline constexpr uint32_t ACCESS_SYSTEM_SECURITY = 0x1000000;
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t FILE_SHARE_DELETE = 4;
inline constexpr uint32_t FILE_SHARE_VALID_FLAGS = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct ShareAccess {
  uint32_t openCount = 0, readers = 0, writers = 0, deleters = 0;
  uint32_t sharedRead = 0, sharedWrite = 0, sharedDelete = 0;
};

// The rights one open takes part in the share check with.
struct OpenShare {
  bool read = false, write = false, del = false;
  bool shareRead = false, shareWrite = false, shareDelete = false;
  static OpenShare From(uint32_t desiredAccess, uint32_t shareAccess);
  bool TakesPart() const { return read || write || del; }
};

// STATUS_SHARING_VIOLATION when the open conflicts with the opens recorded; with update the open
// is recorded on success.
NTSTATUS CheckShareAccess(const OpenShare& open, ShareAccess& sa, bool update);
void SetShareAccess(const OpenShare& open, ShareAccess& sa);
void RemoveShareAccess(const OpenShare& open, ShareAccess& sa);

// Byte-range locks of one file. Owners are (process, key) pairs; a lock of one owner never
// conflicts with a read by the same owner, an exclusive lock of another owner conflicts with both
// reads and writes, a shared lock only with writes.
//
// Besides the system's own locks (kind System), the file keeps the two advisory kinds a POSIX
// front hands over: record locks (fcntl) and whole-file locks (flock). Each kind meets only locks
// of its own kind, as the two POSIX families never meet each other, and reads and writes never
// consult them (POSIX locks do not hold back I/O). An advisory lock of one owner replaces what the
// same owner held of its range (upgrade, downgrade, split), as POSIX asks.
class FileLock {
 public:
  enum Kind : uint8_t { System = 0, Record = 1, WholeFile = 2 };
  struct Lock {
    uint64_t offset = 0, length = 0;
    bool exclusive = true;
    uint64_t owner = 0;
    uint32_t key = 0;
    Kind kind = System;
    uint32_t pid = 0;   // advisory kinds: the process the front names, told to a caller that tests
  };
  NTSTATUS Add(const Lock& l);   // STATUS_LOCK_NOT_GRANTED on conflict
  // Advisory kinds: sets `l` for its owner (STATUS_LOCK_NOT_GRANTED when another owner's lock of
  // the kind conflicts; nothing changes then); releases the owner's hold on a range (a lock that
  // reaches beyond it keeps the rest); finds a lock of another owner that conflicts with `l`.
  NTSTATUS SetAdvisory(const Lock& l);
  void ReleaseAdvisory(Kind kind, uint64_t owner, uint64_t offset, uint64_t length);
  bool FindConflict(const Lock& l, Lock* conflict) const;
  NTSTATUS Remove(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key);
  void RemoveAll(uint64_t owner);   // the system kind's only
  void RemoveAllByKey(uint64_t owner, uint32_t key);
  bool CheckForRead(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key) const;
  bool CheckForWrite(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key) const;
  // Whether any lock exists: fast I/O is then questionable.
  bool Any() const;

 private:
  static bool Overlaps(const Lock& l, uint64_t offset, uint64_t length);
  bool ConflictLocked(const Lock& l, Lock* conflict) const;
  void ReleaseLocked(Kind kind, uint64_t owner, uint64_t offset, uint64_t length);
  mutable std::mutex FMutex;
  std::vector<Lock> FLocks;
};

}  // namespace orv::nt
