#include "base/tools/PartFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

TPartFile::TPartFile(const std::string& fileName)
    : FFileName(fileName), FFile(fileName), FStream(FFile.Handle()) {}

void TPartFile::Write(const void* buffer, std::int64_t count) {
  if (count > 0 && FStream.Write(buffer, count) != count) {
    throw EWriteError("Stream write error: " + FFileName + ": " + std::strerror(errno != 0 ? errno : ENOSPC));
  }
}

void TPartFile::StartWriteBack() {
  if (FFile.Direct()) return;
  const std::int64_t end = FStream.Position();
  if (end <= FWriteBackFrom) return;
  // Only a start: the kernel writes while the caller goes on (errors show at Commit's flush).
  ::sync_file_range(FFile.Handle(), FWriteBackFrom, end - FWriteBackFrom, SYNC_FILE_RANGE_WRITE);
  FWriteBackFrom = end;
}
