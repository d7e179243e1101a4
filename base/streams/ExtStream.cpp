/*
 * Serves bytes through stream calls from two sources: a private read-only memory mapping of a
 * file, and whole sectors fetched with pread from a block device or image file. Each constructor
 * opens its source and fixes the size, which Read then uses as its limit. The mapping keeps its
 * position in bytes, the drive stream in sectors. Both Write methods accept nothing and return 0.
 */
#include "base/streams/ExtStream.h"

#include "platform/fileio/InputFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// ---- TMappedFileStream ----

TMappedFileStream::TMappedFileStream(const std::string& fileName) {
  FFile = orv::fileio::OpenRegularFile(fileName, O_RDONLY);
  if (FFile < 0) throw EFOpenError("Cannot open file " + fileName);
  struct stat st {};
  // A destructor does not run when its constructor throws, so each failure from here on closes the
  // handle itself.
  if (::fstat(FFile, &st) != 0) {
    ::close(FFile);
    throw EFOpenError("Cannot open file " + fileName);
  }
  FSize = st.st_size;
  // mmap rejects a zero length. An empty file therefore keeps a null FMemory, which Read never
  // touches because the position is already at FSize.
  if (FSize > 0) {
    void* view = ::mmap(nullptr, static_cast<std::size_t>(FSize), PROT_READ, MAP_PRIVATE, FFile, 0);
    if (view == MAP_FAILED) {
      int err = errno;
      ::close(FFile);
      throw EFOpenError("Cannot open file " + fileName + ": " + std::strerror(err));
    }
    FMemory = static_cast<const std::uint8_t*>(view);
  }
}

TMappedFileStream::~TMappedFileStream() {
  if (FMemory) ::munmap(const_cast<std::uint8_t*>(FMemory), static_cast<std::size_t>(FSize));
  if (FFile >= 0) ::close(FFile);
}

std::int64_t TMappedFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  std::int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMappedFileStream::Seek(std::int64_t offset, std::uint16_t origin) {
  std::int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPosition : FSize;
  // A position before the start is refused and the old one kept; one past the end is accepted, and
  // Read then returns 0.
  if (base + offset < 0) return -1;
  FPosition = base + offset;
  return FPosition;
}

std::int64_t TMappedFileStream::Write(const void*, std::int64_t) { return 0; }

void TMappedFileStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

// ---- TDirectIOStream ----

TDirectIOStream::TDirectIOStream(const std::string& device, std::int32_t sectorSize) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; it is cleared once the
  // source is accepted.
  FHandle = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FHandle < 0) throw EFOpenError("Cannot open file " + device);
  struct stat st {};
  std::int64_t bytes = 0;
  if (::fstat(FHandle, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(FHandle);
    throw EFOpenError("Cannot open file " + device);
  }
  if (S_ISBLK(st.st_mode)) {
    int logical = 0;
    std::uint64_t size = 0;
    if (::ioctl(FHandle, BLKSSZGET, &logical) == 0) FSectorSize = logical;
    if (::ioctl(FHandle, BLKGETSIZE64, &size) == 0) bytes = static_cast<std::int64_t>(size);
  } else if (S_ISREG(st.st_mode)) {
    FSectorSize = sectorSize > 0 ? sectorSize : 512;
    bytes = st.st_size;
  }
  // A requested size replaces the device's only as a whole multiple: with 512-byte sectors 2048 is
  // taken, while 2352 leaves 512.
  if (sectorSize > 0 && S_ISBLK(st.st_mode) && FSectorSize != 0 && sectorSize % FSectorSize == 0)
    FSectorSize = sectorSize;
  if (FSectorSize <= 0) {
    ::close(FHandle);
    FHandle = -1;
    throw Exception("The sector size of \"" + device + "\" cannot be determined.");
  }
  FSectorCount = bytes / FSectorSize;
  ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
}

TDirectIOStream::~TDirectIOStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TDirectIOStream::Read(void* buffer, std::int64_t count) {
  // Rounds down to whole sectors: 5000 bytes at 2048 per sector asks for 2, so 4096 bytes.
  std::int64_t sectors = std::min(count / FSectorSize, FSectorCount - FPosition);
  if (sectors <= 0) return 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t want = sectors * FSectorSize, got = 0;
  off_t at = static_cast<off_t>(FPosition) * FSectorSize;
  while (got < want) {
    ssize_t n = ::pread(FHandle, p + got, static_cast<std::size_t>(want - got), at + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // A sector cut short is not counted: 3000 bytes at 2048 per sector return 2048, and the next
  // Read starts at the incomplete sector.
  std::int64_t whole = got / FSectorSize;
  FPosition += whole;
  return whole * FSectorSize;
}

std::int64_t TDirectIOStream::Seek(std::int64_t offset, std::uint16_t origin) {
  std::int64_t sectors = offset / FSectorSize;
  if (origin == soFromBeginning) {
    FPosition = sectors;
  } else if (origin == soFromCurrent) {
    FPosition += sectors;
  } else {
    FPosition = FSectorCount - sectors;
  }
  return FPosition * FSectorSize;
}

std::int64_t TDirectIOStream::Write(const void*, std::int64_t) { return 0; }
