/*
 * Maps a mutex name to a lock file in RuntimeDir and holds the mutex as an exclusive flock on that
 * file's descriptor. FHandle is the whole state: Acquire sets it and Release puts it back to -1.
 * Exists probes the same file through a descriptor of its own.
 */
#include "platform/win/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/win/Paths.h"

TNamedMutex::TNamedMutex(std::string name) : FName(std::move(name)) {}

TNamedMutex::~TNamedMutex() { Release(); }

// "a/b" gives "a%2Fb". "%" is itself escaped, as "%25", so different names get different files and
// a lone "%" is free to stand for the empty name.
std::string TNamedMutex::EscapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out.empty() ? std::string("%") : out;
}

std::string TNamedMutex::LockFileName(const std::string& name) {
  return orv::paths::RuntimeDir() + "/" + EscapeName(name) + ".lock";
}

bool TNamedMutex::Acquire() {
  if (FHandle >= 0) return true;
  std::string file = LockFileName(FName);
  // O_CLOEXEC matters for the lock: a program started from this one would otherwise inherit the
  // descriptor and keep the mutex held after its holder ended.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create the lock file " + file + ": " + std::strerror(errno));
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    throw std::runtime_error("Cannot lock " + file + ": " + std::strerror(err));
  }
  FHandle = fd;
  return true;
}

// The file itself stays: if it were removed, one process could lock the old file and another a new
// one of the same name.
void TNamedMutex::Release() {
  if (FHandle < 0) return;
  ::flock(FHandle, LOCK_UN);
  ::close(FHandle);
  FHandle = -1;
}

bool TNamedMutex::Exists(const std::string& name) {
  std::string file = LockFileName(name);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int r;
  do {
    // A shared lock fails against a holder's exclusive one but not against another asker's; one
    // obtained here goes with the close.
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  bool held = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}
