// The one way a file named from outside is opened for reading. A name may point at a FIFO, a
// socket or a device where a file is expected; a plain open() of a FIFO blocks until a writer
// comes, and a device reads without end. These functions open without blocking, refuse
// everything but a regular file at once with a message naming the file, and hand back a
// descriptor in blocking mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv::fileio {

// A file could not be opened or read; the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens an existing regular file (links followed) with the given access (O_RDONLY, O_WRONLY or
// O_RDWR, plus O_DSYNC/O_NOFOLLOW); O_CLOEXEC is added. Returns the descriptor, or -1 with
// `error` set to a message naming the file ("... is not a regular file" for FIFOs, devices,
// sockets and folders; "cannot open ...: <reason>" else). errno keeps the reason (EINVAL for a
// file that is not regular).
int OpenRegularFile(const std::string& path, int access, std::string* error = nullptr);

// The size of a regular file, or -1 when it cannot be opened or is not a regular file. Never
// blocks on a FIFO.
std::int64_t RegularFileSize(const std::string& path);

// A regular file open for reading; closes its descriptor when it goes.
class InputFile {
 public:
  // Throws FileError naming the file.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Path() const { return FPath; }
  int Fd() const { return FFd; }
  // The size now (the file may grow or shrink while it is open).
  std::int64_t Size() const;
  // Reads up to `count` bytes at `offset`, retrying short reads; returns what came (less only at
  // the end of the file). Throws FileError on a read error.
  std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) const;

 private:
  std::string FPath;
  int FFd = -1;
};

// The whole file as bytes; a file larger than maxBytes is refused with a FileError.
std::string ReadWholeRegularFile(const std::string& path, std::size_t maxBytes);
std::string ReadWholeRegularFile(const InputFile& file, std::size_t maxBytes);

}  // namespace orv::fileio
