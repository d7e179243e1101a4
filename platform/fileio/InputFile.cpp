/*
 * Opens paths as regular files only and reads them by offset. Each open here goes through
 * OpenRegularFile, whose descriptor an InputFile owns until its destructor closes it. ReadAt loops
 * over pread, and ReadWholeRegularFile calls it at growing offsets until it returns nothing. The
 * two free functions that deal in descriptors and sizes report failure as -1, while InputFile and
 * the whole-file readers throw FileError.
 */
#include "platform/fileio/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv::fileio {

int OpenRegularFile(const std::string& path, int access, std::string* error) {
  // O_NONBLOCK makes the open itself return at once for a FIFO without a writer; the type is
  // then checked on the descriptor (not on the name, which could change in between).
  const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Building the message may change errno, so the value is kept first and put back for the
    // caller.
    const int e = errno;
    if (error) *error = "cannot open " + path + ": " + std::strerror(e);
    errno = e;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = path + " is not a regular file";
    errno = EINVAL;
    return -1;
  }
  // Only O_NONBLOCK is cleared; other status flags, such as O_DSYNC, stay as the caller asked.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    if (error) *error = "cannot open " + path + ": " + std::strerror(e);
    errno = e;
    return -1;
  }
  return fd;
}

std::int64_t RegularFileSize(const std::string& path) {
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  ::close(fd);
  return size;
}

InputFile::InputFile(const std::string& path) : FPath(path) {
  std::string error;
  FFd = OpenRegularFile(path, O_RDONLY, &error);
  // The destructor does not run after a throw here, but no descriptor is open then.
  if (FFd < 0) throw FileError(error);
}

InputFile::~InputFile() {
  if (FFd >= 0) ::close(FFd);
}

std::int64_t InputFile::Size() const {
  struct stat st {};
  if (::fstat(FFd, &st) != 0) throw FileError("cannot read " + FPath + ": " + std::strerror(errno));
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t InputFile::ReadAt(std::int64_t offset, void* buffer, std::size_t count) const {
  if (offset < 0) throw FileError("cannot read " + FPath + ": negative offset");
  std::size_t got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    // pread leaves the descriptor's position alone. With count 10 and a first read of 6, the next
    // asks for 4 bytes at offset + 6.
    const ssize_t n = ::pread(FFd, out + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read " + FPath + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string ReadWholeRegularFile(const std::string& path, std::size_t maxBytes) {
  return ReadWholeRegularFile(InputFile(path), maxBytes);
}

std::string ReadWholeRegularFile(const InputFile& file, std::size_t maxBytes) {
  const std::string& path = file.Path();
  const std::int64_t size = file.Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) throw FileError(path + ": file too large");
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  // Read to the end rather than to the size seen: the file may grow meanwhile.
  char buffer[65536];
  for (;;) {
    const std::size_t n = file.ReadAt(static_cast<std::int64_t>(text.size()), buffer, sizeof buffer);
    if (n == 0) break;
    // The limit is checked again because of growth: with maxBytes 100, a file of 80 bytes at the
    // size check that now yields 120 throws here.
    if (text.size() + n > maxBytes) throw FileError(path + ": file too large");
    text.append(buffer, n);
  }
  return text;
}

}  // namespace orv::fileio
