// The one way the suite saves a file: the data goes to a temporary file in the target's folder,
// which is synced and then renamed over the target, and the folder is synced, so a failed or
// cancelled save never leaves a file that looks complete nor destroys the file it replaces.
//
// A rename only ever replaces a regular file (or nothing): a link is followed to the file it
// names; a device or pipe is written into directly (it cannot be replaced by a file); a folder or
// socket is refused with a message. A pipe is written as the user asked, but never waited on for
// ever: opening it waits for a reader and each write for room, both in short steps that watch the
// cancel hook, and both give up with a message after the wait's bound passes without progress.
//
// Errors are the class library's: EFCreateError "Cannot create file <target>: <reason>",
// EWriteError "Cannot write <target>: <reason>", EAbort when the cancel hook says so.
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orv::fileio {

// How long a save into a pipe or device waits, and what cancels the wait.
struct TSafeFileWait {
  std::function<bool()> Cancelled;   // polled while waiting; may be empty
  int TimeoutMs = 30000;             // without progress for this long, the save gives up
};

class TSafeFile {
 public:
  // Opens the temporary file (or the special file).
  explicit TSafeFile(const std::string& target, TSafeFileWait wait = {});
  ~TSafeFile();  // without Commit: the temporary file is removed, the target stays as it was
  TSafeFile(const TSafeFile&) = delete;
  TSafeFile& operator=(const TSafeFile&) = delete;

  int Handle() const { return FFd; }
  const std::string& Target() const { return FTarget; }
  // True when the target is a special file written directly.
  bool Direct() const { return FDirect; }
  // False for a pipe or character device (WriteAt cannot reach back into them).
  bool Seekable() const { return FSeekable; }
  // Writes all bytes at the current position.
  void Write(const void* data, std::size_t size);
  // Writes all bytes at `offset` (a header completed at the end); the position stays.
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Syncs (unless `sync` is false: for work files that can be made again), closes and renames.
  void Commit(bool sync = true);

 private:
  [[noreturn]] void Fail(const std::string& what, int err);
  void OpenSpecial(const std::string& shownName);
  void WaitWritable();
  std::string FTarget;  // the file finally written (a link's target)
  std::string FTemp;
  TSafeFileWait FWait;
  int FFd = -1;
  bool FDirect = false;
  bool FSeekable = true;
  bool FDone = false;
};

// The whole file in one call.
void SaveFileSafely(const std::string& target, const void* data, std::size_t size, TSafeFileWait wait = {});

}  // namespace orv::fileio
