// A new file written under a temporary name beside its final name and renamed over the final
// name only by Commit (a device or pipe is written into directly), so a failed or cancelled write
// never leaves a file that looks complete, nor destroys the file it was to replace. The temporary
// file is removed when the object is destroyed without Commit. A stream over TSafeFile.
#pragma once

#include <cstdint>
#include <string>

#include "base/streams/Bigfiles.h"
#include "platform/fileio/SafeFile.h"

class TPartFile {
 public:
  // Raises EFCreateError "Cannot create file %s" with FileName.
  explicit TPartFile(const std::string& fileName);
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  // The temporary file as a stream (read and write, positioned where the last call left it).
  TLargeHandleStream& Stream() { return FStream; }
  // Writes all of Count bytes at the stream's position; EWriteError naming the file otherwise.
  void Write(const void* buffer, std::int64_t count);
  // Has the disk start on the bytes written since the last call, without waiting for them: a
  // long sequential write that calls it now and then leaves little for Commit's flush.
  void StartWriteBack();
  // Flushes the data to the medium (unless Sync is false: for work files that can be made
  // again), closes the file and renames it to FileName.
  void Commit(bool sync = true) { FFile.Commit(sync); }

 private:
  std::int64_t FWriteBackFrom = 0;  // where the bytes not yet started begin
  std::string FFileName;
  orv::fileio::TSafeFile FFile;
  TLargeHandleStream FStream;
};
