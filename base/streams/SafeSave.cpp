#include "base/streams/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "platform/fileio/TempSibling.h"

namespace orv::streams {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The path a link finally names (the path itself when it is no link or names nothing yet).
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return p;
    const std::string target(buf, static_cast<std::size_t>(n));
    p = target[0] == '/' ? target : FolderOf(p) + "/" + target;
  }
  throw EFCreateError("Cannot create file " + path + ": too many levels of symbolic links");
}

}  // namespace

TSafeFile::TSafeFile(const std::string& target) : FTarget(FollowLinks(target)) {
  struct stat st {};
  if (::stat(FTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError("Cannot create file " + target + ": it is a folder");
    if (S_ISSOCK(st.st_mode)) throw EFCreateError("Cannot create file " + target + ": it is a socket");
    // A device or pipe: written into; it is never replaced by a regular file.
    FFd = ::open(FTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (FFd < 0) throw EFCreateError("Cannot create file " + target + ": " + std::strerror(errno));
    FDirect = true;
    return;
  }
  // A replaced file keeps its permissions.
  FFd = orv::fileio::CreateTempSibling(FTarget, FTemp);
  if (FFd < 0) throw EFCreateError("Cannot create file " + target + ": " + std::strerror(errno));
}

TSafeFile::~TSafeFile() {
  if (FFd >= 0) ::close(FFd);
  if (!FDone && !FTemp.empty()) ::unlink(FTemp.c_str());
}

void TSafeFile::Fail(const std::string& what, int err) {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
  FTemp.clear();
  throw EWriteError(what + " " + FTarget + ": " + std::strerror(err));
}

void TSafeFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(FFd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot write", n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

void TSafeFile::Commit(bool sync) {
  // Devices and pipes that cannot sync say so with EINVAL or EROFS; that is no failure.
  if (sync && ::fsync(FFd) != 0 && !(FDirect && (errno == EINVAL || errno == EROFS))) Fail("Cannot write", errno);
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) Fail("Cannot write", errno);
  if (FDirect) {
    FDone = true;
    return;
  }
  if (::rename(FTemp.c_str(), FTarget.c_str()) != 0) Fail("Cannot create", errno);
  FDone = true;
  if (!sync) return;
  // The rename reaches the disk with its folder.
  const int dirFd = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

void SaveFileSafely(const std::string& target, const void* data, std::size_t size) {
  TSafeFile file(target);
  file.Write(data, size);
  file.Commit();
}

}  // namespace orv::streams
