// Saving a file without endangering the old one: the data goes to a temporary file in the
// target's folder, which is synced and then renamed over the target, and the folder is synced.
// A rename only ever replaces a regular file (or nothing): a link is followed to the file it
// names, a device or pipe is written into directly (it cannot be replaced by a file), a folder
// or socket is refused with a message. Every file the suite saves whole goes through it: projects
// (with their labels), label files, images, logs, split-image descriptors, decoded audio, the
// title database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::streams {

class TSafeFile {
 public:
  // Opens the temporary file (or the special file). Raises EFCreateError naming Target.
  explicit TSafeFile(const std::string& target);
  ~TSafeFile();  // without Commit: the temporary file is removed, the target stays as it was
  TSafeFile(const TSafeFile&) = delete;
  TSafeFile& operator=(const TSafeFile&) = delete;

  int Handle() const { return FFd; }
  // True when the target is a special file written directly.
  bool Direct() const { return FDirect; }
  // Writes all bytes; raises EWriteError naming the target.
  void Write(const void* data, std::size_t size);
  // Syncs (unless Sync is false: for work files that can be made again), closes and renames;
  // raises naming the target (the temporary file is removed then).
  void Commit(bool sync = true);

 private:
  [[noreturn]] void Fail(const std::string& what, int err);
  std::string FTarget;  // the file finally written (a link's target)
  std::string FTemp;
  int FFd = -1;
  bool FDirect = false;
  bool FDone = false;
};

// The whole file in one call.
void SaveFileSafely(const std::string& target, const void* data, std::size_t size);

}  // namespace orv::streams
