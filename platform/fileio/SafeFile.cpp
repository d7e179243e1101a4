#include "platform/fileio/SafeFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/fileio/Paths.h"
#include "platform/fileio/TempSibling.h"
#include "platform/vcl/Exception.h"

namespace orv::fileio {

namespace {

constexpr int kStepMs = 50;   // how often a wait looks at the cancel hook

using Clock = std::chrono::steady_clock;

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

std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// A write whose reader went away fails with EPIPE instead of ending the process with SIGPIPE:
// the signal is blocked on this thread for the write and a pending one taken back.
ssize_t WriteNoSigpipe(int fd, const void* data, std::size_t size, std::int64_t offset) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
  const int err = errno;
  if (n < 0 && err == EPIPE && !wasPending) {
    const struct timespec zero {};
    while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

}  // namespace

TSafeFile::TSafeFile(const std::string& target, TSafeFileWait wait)
    : FTarget(FollowLinks(target)), FWait(std::move(wait)) {
  struct stat st {};
  if (::stat(FTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw EFCreateError("Cannot create file " + target + ": it is a folder");
    if (S_ISSOCK(st.st_mode)) throw EFCreateError("Cannot create file " + target + ": it is a socket");
    FSeekable = S_ISBLK(st.st_mode);
    OpenSpecial(target);
    return;
  }
  // A replaced file keeps its permissions.
  FFd = CreateTempSibling(FTarget, FTemp);
  if (FFd < 0) throw EFCreateError("Cannot create file " + target + ": " + std::strerror(errno));
}

void TSafeFile::OpenSpecial(const std::string& shownName) {
  // Never a blocking open: a pipe without a reader answers ENXIO at once, and is tried again in
  // short steps until a reader comes, the wait is cancelled or its bound passes.
  const auto deadline = Clock::now() + std::chrono::milliseconds(FWait.TimeoutMs);
  for (;;) {
    FFd = ::open(FTarget.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (FFd >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != ENXIO) throw EFCreateError("Cannot create file " + shownName + ": " + std::strerror(err));
    if (FWait.Cancelled && FWait.Cancelled()) throw EAbort("Operation aborted");
    if (Clock::now() >= deadline)
      throw EFCreateError("Cannot create file " + shownName + ": no program reads the pipe (waited " +
                          Seconds(FWait.TimeoutMs) + ")");
    ::poll(nullptr, 0, kStepMs);
  }
  FDirect = true;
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

// Waits until a direct target takes data again: in steps, watching the cancel hook, at most the
// wait's bound.
void TSafeFile::WaitWritable() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(FWait.TimeoutMs);
  for (;;) {
    if (FWait.Cancelled && FWait.Cancelled()) {
      ::close(FFd);
      FFd = -1;
      throw EAbort("Operation aborted");
    }
    struct pollfd p {FFd, POLLOUT, 0};
    const int r = ::poll(&p, 1, kStepMs);
    if (r > 0) return;   // room, or an error the next write reports
    if (r < 0 && errno != EINTR) Fail("Cannot write", errno);
    if (Clock::now() >= deadline) {
      if (FFd >= 0) ::close(FFd);
      FFd = -1;
      throw EWriteError("Cannot write " + FTarget + ": the reading program took no data for " +
                        Seconds(FWait.TimeoutMs));
    }
  }
}

void TSafeFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (FFd < 0) throw EWriteError("Cannot write " + FTarget + ": the file is closed");
    const ssize_t n = FDirect ? WriteNoSigpipe(FFd, p + done, size - done, -1) : ::write(FFd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitWritable();
      continue;
    }
    if (n <= 0) Fail("Cannot write", n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

void TSafeFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (!FSeekable) Fail("Cannot write", ESPIPE);
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (FFd < 0) throw EWriteError("Cannot write " + FTarget + ": the file is closed");
    const ssize_t n = ::pwrite(FFd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot write", n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

void TSafeFile::Commit(bool sync) {
  if (FFd < 0) throw EWriteError("Cannot write " + FTarget + ": the file is closed");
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

void SaveFileSafely(const std::string& target, const void* data, std::size_t size, TSafeFileWait wait) {
  TSafeFile file(target, std::move(wait));
  file.Write(data, size);
  file.Commit();
}

}  // namespace orv::fileio
