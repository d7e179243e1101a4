#include "base/tools/PartFile.h"

#include <cerrno>
#include <cstring>

TPartFile::TPartFile(const std::string& fileName)
    : FFileName(fileName), FFile(fileName), FStream(FFile.Handle()) {}

void TPartFile::Write(const void* buffer, std::int64_t count) {
  if (count > 0 && FStream.Write(buffer, count) != count) {
    throw EWriteError("Stream write error: " + FFileName + ": " + std::strerror(errno != 0 ? errno : ENOSPC));
  }
}
