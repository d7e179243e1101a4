/*
 * Opens a regular file, keeps its size from that moment and serves positioned reads within it; the
 * handle belongs to the object from constructor to destructor.
 */
#include "engine/mp3/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/streams/Bigfiles.h"
#include "platform/fileio/InputFile.h"

TReadOnlyFile::TReadOnlyFile(const std::string& name) {
  // Opened as every file named from outside is: a FIFO or a device is refused without blocking.
  FHandle = orv::fileio::OpenRegularFile(name, O_RDONLY);
  struct stat st {};
  if (FHandle < 0 || ::fstat(FHandle, &st) != 0) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    if (FHandle >= 0) ::close(FHandle);
    throw EFOpenError("Cannot open file " + name);
  }
  FSize = st.st_size;
}

TReadOnlyFile::~TReadOnlyFile() { ::close(FHandle); }

std::int64_t TReadOnlyFile::Read(std::int64_t pos, void* buffer, std::int64_t count) const {
  if (pos < 0 || pos >= FSize || count <= 0) return 0;
  count = std::min(count, FSize - pos);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t r = ::pread(FHandle, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done), pos + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) RaiseLastOSError(errno);
    // The file became shorter after it was opened; the count so far is returned.
    if (r == 0) break;
    done += r;
  }
  return done;
}
