#include "base/tools/PartFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

int CreateBeside(const std::string& fileName, std::string& tempName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%.8x", static_cast<unsigned>(rd()));
    tempName = folder + "." + base + "." + suffix + ".part";
    const int fd = ::open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Cannot create file " + fileName);
}

}  // namespace

TPartFile::TPartFile(const std::string& fileName)
    : FFileName(fileName), FHandle(CreateBeside(fileName, FTempName)), FStream(FHandle) {}

TPartFile::~TPartFile() {
  if (FHandle >= 0) ::close(FHandle);
  if (!FCommitted) ::unlink(FTempName.c_str());
}

void TPartFile::Write(const void* buffer, std::int64_t count) {
  if (count > 0 && FStream.Write(buffer, count) != count) {
    throw EWriteError("Stream write error: " + FFileName + ": " + std::strerror(errno != 0 ? errno : ENOSPC));
  }
}

void TPartFile::Commit(bool sync) {
  if (FHandle < 0 || FCommitted) return;
  if (sync && ::fdatasync(FHandle) != 0) RaiseLastOSError(errno);
  const int fd = FHandle;
  FHandle = -1;
  if (::close(fd) != 0) RaiseLastOSError(errno);
  if (::rename(FTempName.c_str(), FFileName.c_str()) != 0) RaiseLastOSError(errno);
  FCommitted = true;
}
