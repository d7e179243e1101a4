/*
 * Stores one logical byte stream either in memory, in a single file, or across a row of part files
 * named by a small text descriptor. The base stream builds exact transfers, copying and size
 * queries on the virtual Read, Write and Seek, whose short counts its buffer methods turn into
 * exceptions. The part-file stream keeps one part open at a time and moves to the next when a read
 * or write reaches its end. While creating, it lists a new part in the descriptor before making
 * the file, and it remembers a seek past the end until a write really needs the space. Opening
 * checks that the parts fit together, and deletion removes just the files whose names belong to
 * the descriptor.
 */
#include "base/streams/Bigfiles.h"

#include "platform/fileio/SafeFile.h"

#include "platform/fileio/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A descriptor is a small text; a longer file is not one of ours.
constexpr std::int64_t kMaxDescriptorSize = 1 << 20;
// Parts a descriptor may list ("%s.I%.2d" goes on to four digits).
constexpr std::size_t kMaxParts = 9999;
// Bytes of a file looked at when deciding whether it is a descriptor.
constexpr std::size_t kDescriptorProbe = 100;

// Works on the text of the path alone, so the file need not exist and links are not resolved. If
// the current folder can't be had, the name is kept as given and merely normalized.
std::string AbsoluteName(const std::string& fileName) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(fileName), ec);
  if (ec) p = fs::path(fileName);
  return p.lexically_normal().string();
}

std::string WithoutExtension(const std::string& fileName) {
  // A dot before the last slash belongs to a folder: in "/a.b/disc" the dot is at 2 and the slash
  // at 4, so the name comes back unchanged.
  std::size_t slash = fileName.rfind('/');
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
  return fileName.substr(0, dot);
}

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// Turns a zero-based index into a one-based suffix of at least two digits: index 0 gives ".I01",
// index 99 gives ".I100".
std::string PartName(const std::string& baseName, int index) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".I%.2d", index + 1);
  return baseName + suffix;
}

// Turns a file error, whatever its cause, into false; other exceptions pass through to the caller.
bool ReadWholeSmallFile(const std::string& fileName, std::string& text) {
  try {
    text = orv::fileio::ReadWholeRegularFile(fileName, kMaxDescriptorSize);
    return true;
  } catch (const orv::fileio::FileError&) {
    return false;
  }
}

// Parses a descriptor: true when it holds both sections; Parts gets the non-empty values of
// [FileList] in the order of the lines, relative names taken from the descriptor's folder.
bool ParseDescriptor(const std::string& fileName, std::vector<std::string>& parts) {
  std::string text;
  if (!ReadWholeSmallFile(fileName, text)) return false;
  // A UTF-8 byte order mark would stick to the first line, which would then not start with '[' and
  // not be seen as a section.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  fs::path folder = fs::path(fileName).parent_path();
  bool hasImage = false, hasList = false, inList = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack a newline; pos then becomes one more than the text size, which ends
    // the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string section = Trim(std::string_view(line).substr(1, line.size() - 2));
      // Any other section header ends the list, so an entry such as "SectorSize=2048" under
      // [TrackImage] is never taken for a part.
      inList = EqualsNoCase(section, "FileList");
      if (inList) hasList = true;
      if (EqualsNoCase(section, "TrackImage")) hasImage = true;
      continue;
    }
    if (!inList) continue;
    // The key before the first '=' is ignored. Parts follow the order of the lines, not their
    // numbers, and later '=' signs stay in the file name.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    if (value.empty()) continue;
    if (parts.size() >= kMaxParts) return false;
    fs::path p(value);
    if (p.is_relative()) p = folder / p;
    parts.push_back(p.lexically_normal().string());
  }
  return hasImage && hasList;
}

// Whether Part is one of the image's own files: beside the descriptor and named
// "<descriptor name without extension>.I<digits>".
bool IsOwnPart(const std::string& descriptor, const std::string& part) {
  fs::path d(descriptor), p(part);
  // The folders are compared as text, so both paths must have been made absolute and normalized in
  // the same way beforehand.
  if (d.parent_path() != p.parent_path()) return false;
  std::string stem = fs::path(WithoutExtension(descriptor)).filename().string();
  std::string name = p.filename().string();
  // The 4 stands for the shortest suffix, ".I" and two digits. For "disc.iso" the stem is "disc",
  // and "disc.I01" with 8 characters just passes. The check also keeps the reads of rest[0] and
  // rest[1] within the name.
  if (name.size() < stem.size() + 4 || name.compare(0, stem.size(), stem) != 0) return false;
  std::string_view rest = std::string_view(name).substr(stem.size());
  if (rest[0] != '.' || (rest[1] != 'I' && rest[1] != 'i')) return false;
  rest.remove_prefix(2);
  return rest.size() >= 2 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Takes the error number as an argument, so callers hand over errno before another call can change
// it. It never returns.
void RaiseLastOSError(int err) {
  char text[160];
  std::snprintf(text, sizeof text, "System Error.  Code: %d.\n%s", err, std::strerror(err));
  throw EOSError(err, text);
}

// ---- TLargeStream ----

std::int64_t TLargeStream::GetSize() {
  // Measures by seeking to the end and back, so the position is the same afterwards but the stream
  // must be seekable.
  std::int64_t pos = Seek(0, soFromCurrent);
  std::int64_t end = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return end;
}

// Does nothing by default; a stream that can change its size overrides it.
void TLargeStream::SetSize(std::int64_t) {}

// All or nothing for the caller: a short count becomes an exception, though the bytes read before
// it have already moved the position.
void TLargeStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TLargeStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source from its start. Any other count copies from the source's
// current position, and a source with too few bytes raises EReadError partway through, after
// earlier blocks were written.
std::int64_t TLargeStream::CopyFrom(TLargeStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return count;
  constexpr std::int64_t kMaxBufSize = 61440;
  // The buffer is no larger than the copy needs: 1000 bytes take a buffer of 1000, while 100000
  // bytes go in blocks of 61440 and 38560.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kMaxBufSize)));
  std::int64_t left = count;
  while (left > 0) {
    std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---- TLargeMemoryStream ----

void TLargeMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) size = 0;
  FStream.resize(static_cast<std::size_t>(size));
  // Shrinking pulls the position back to the new end; growing leaves it alone, and the added bytes
  // are zero.
  if (FPosition > size) FPosition = size;
}

std::int64_t TLargeMemoryStream::Read(void* buffer, std::int64_t count) {
  std::int64_t size = static_cast<std::int64_t>(FStream.size());
  // The position may lie past the end after a seek, so this test must come before the subtraction
  // below.
  if (count <= 0 || FPosition >= size) return 0;
  std::int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FStream.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TLargeMemoryStream::Seek(std::int64_t offset, std::uint16_t origin) {
  std::int64_t base = origin == soFromBeginning ? 0
                      : origin == soFromCurrent ? FPosition
                                                : static_cast<std::int64_t>(FStream.size());
  // A target before the start is refused and leaves the position as it was. There is no upper
  // limit, since a later write fills the gap.
  if (base + offset < 0) return -1;
  FPosition = base + offset;
  return FPosition;
}

std::int64_t TLargeMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = FPosition + count;
  // Resizing before the copy gives the bytes room and also zeroes any gap: with 10 bytes stored
  // and the position at 15, writing 5 makes 20 bytes, of which 10 to 14 are zero.
  if (end > static_cast<std::int64_t>(FStream.size())) FStream.resize(static_cast<std::size_t>(end));
  std::memcpy(FStream.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

// ---- TLargeHandleStream ----

std::int64_t TLargeHandleStream::Read(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t total = 0;
  // One system call may deliver less than asked, so the loop goes on until the count is met, the
  // file ends or an error comes. The last two look alike to the caller: a count lower than
  // requested.
  while (total < count) {
    // Keeps each request at 1 GiB or less, because the system transfers a limited amount per call.
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count - total, 1 << 30));
    ssize_t n = ::read(FHandle, p + total, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::int64_t TLargeHandleStream::Write(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count - total, 1 << 30));
    ssize_t n = ::write(FHandle, p + total, chunk);
    // A signal that came before any byte was moved is no failure, so the same chunk is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::int64_t TLargeHandleStream::Seek(std::int64_t offset, std::uint16_t origin) {
  int whence = origin == soFromBeginning ? SEEK_SET : origin == soFromCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

void TLargeHandleStream::SetSize(std::int64_t size) {
  // The position is moved to the new size before the file is cut or extended, so it ends up at the
  // new end of the file. Extended space reads as zeros.
  if (::lseek(FHandle, static_cast<off_t>(size), SEEK_SET) < 0) RaiseLastOSError(errno);
  if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) RaiseLastOSError(errno);
}

// ---- TLargeFileStream ----

TLargeFileStream::TLargeFileStream(const std::string& fileName, std::uint32_t extraFlags,
                                   std::uint16_t mode)
    : TLargeHandleStream(-1), FFileName(fileName) {
  int flags = O_CLOEXEC;
  if (extraFlags & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), flags | O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (FHandle < 0) throw EFCreateError("Cannot create file " + fileName);
  } else {
    // The low two bits choose the access: 0 reads, 1 writes, 2 does both, and 3 is refused. The
    // remaining bits, such as a share mode, have no effect here.
    int access = mode & 3;
    if (access == 3) throw EFOpenError("Cannot open file " + fileName);
    flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    // Only a regular file: a FIFO or device planted where a file is expected is refused at once.
    FHandle = orv::fileio::OpenRegularFile(fileName, flags);
    if (FHandle < 0) throw EFOpenError("Cannot open file " + fileName);
  }
  // Just a hint to the kernel about read-ahead; its result is ignored because the stream works the
  // same without it.
  if (extraFlags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

TLargeFileStream::~TLargeFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Callers take a negative result to mean that the file can't be used.
std::int64_t LargeFileSize(const std::string& fileName) { return orv::fileio::RegularFileSize(fileName); }

// ---- TFilelistStream ----

bool TFilelistStream::IsFilelist(const std::string& fileName) {
  // Looks only at the start of the file: after an optional byte order mark and blanks, the first
  // line must be the [TrackImage] header. Whether the part list is valid is left to the parser.
  const int fd = orv::fileio::OpenRegularFile(fileName, O_RDONLY);
  if (fd < 0) return false;
  char head[kDescriptorProbe + 1] = {};
  ssize_t n;
  do {
    // The probe may be cut off in the middle of the text, which does no harm as only the first
    // line counts.
    n = ::pread(fd, head, kDescriptorProbe, 0);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view text(head, static_cast<std::size_t>(n));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
    text.remove_prefix(1);
  constexpr std::string_view kSection = "[TrackImage]";
  if (text.size() < kSection.size() || !EqualsNoCase(text.substr(0, kSection.size()), kSection))
    return false;
  text.remove_prefix(kSection.size());
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
  // The header must stand alone on its line, so "[TrackImage]x" does not make a file a descriptor.
  return text.empty() || text[0] == '\r' || text[0] == '\n';
}

TFilelistStream::TFilelistStream(const std::string& fileName, std::int64_t maxPartSize,
                                 std::uint16_t mode)
    : FMaxPartSize(maxPartSize), FFileName(AbsoluteName(fileName)) {
  if (mode == fmCreate) {
    if (maxPartSize <= 0) throw std::invalid_argument("TFilelistStream: the part size must be positive");
    // The part names derive from this name and are written one per line, so a line break in it
    // would split an entry of the descriptor.
    if (FFileName.find_first_of("\r\n") != std::string::npos)
      throw EFCreateError("Cannot create file " + fileName);
    FBaseName = WithoutExtension(FFileName);
    std::string first = FBaseName + ".I01";
    // A descriptor itself called "disc.I01" would have the same name as its first part, and the
    // two would overwrite each other.
    if (first == FFileName) throw EFCreateError("Cannot create file " + fileName);
    ::unlink(FFileName.c_str());
    FDescriptor = true;
    FMode = fmCreate;
    FParts.push_back(first);
    // The list is saved before the part is created, so a part file on disk is always named in the
    // descriptor, and deletion can find it.
    SaveDescriptor();
    FPart = std::make_unique<TLargeFileStream>(first, 0, fmCreate);
    FPartIndex = 0;
    FCreatedParts = 1;  // opened again later, it must not be created (emptied) once more
    return;
  }
  // An existing image can only be opened for reading; writing is possible just in a stream that
  // created its image.
  if ((mode & 3) != 0) throw EFOpenError("Cannot open file " + fileName);
  FBaseName = FFileName;
  // A file that does not start like a descriptor is served directly as one file, with none of the
  // part handling.
  FPlain = !IsFilelist(FFileName);
  if (FPlain) {
    FPart = std::make_unique<TLargeFileStream>(FFileName, 0, fmOpenRead);
    return;
  }
  if (!ParseDescriptor(FFileName, FParts) || FParts.empty())
    throw EFOpenError("The track image \"" + FFileName + "\" has no valid list of part files.");
  FDescriptor = true;
  FMode = fmOpenRead | fmShareDenyNone;
  std::vector<std::int64_t> sizes;
  for (const std::string& part : FParts) {
    std::int64_t size = LargeFileSize(part);
    if (size < 0)
      throw EFOpenError("The part \"" + part + "\" of the track image \"" + FFileName + "\" is missing.");
    sizes.push_back(size);
  }
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    bool last = i + 1 == sizes.size();
    // All parts must be as large as the first, except the last, which may be shorter: 100, 100, 40
    // passes, while 100, 40, 100 fails at the second. An empty first part is refused when others
    // follow it; a single part may have any size.
    if ((!last && sizes[i] != sizes[0]) || (last && sizes[i] > sizes[0]) || sizes[0] == 0) {
      std::size_t bad = sizes[0] == 0 ? 0 : i;
      throw EFOpenError("The part \"" + FParts[bad] + "\" of the track image \"" + FFileName +
                        "\" has " + std::to_string(sizes[bad]) + " bytes, which does not fit the other parts (" +
                        std::to_string(sizes[0]) + " bytes each).");
    }
  }
  OpenPart(0);
}

TFilelistStream::~TFilelistStream() = default;

void TFilelistStream::OpenPart(int index) {
  // The old part is closed before the next is opened. If that opening throws, FPart stays null,
  // and Read and Write then return 0 and Seek returns -1.
  FPart.reset();
  std::uint16_t mode = FMode == fmCreate ? fmOpenReadWrite : fmOpenRead;
  // Parts are created in order, so an index below FCreatedParts means the file already holds data
  // and must be reopened without emptying it. With 2 created, index 1 is reopened and index 2 is
  // created.
  if (FMode == fmCreate && index >= FCreatedParts) mode = fmCreate;
  FPart = std::make_unique<TLargeFileStream>(FParts[static_cast<std::size_t>(index)], 0, mode);
  if (mode == fmCreate) FCreatedParts = index + 1;
  FPartIndex = index;
}

// Asks the file system anew on each call, since the part being written keeps growing. A part that
// can't be measured raises an exception rather than counting as empty.
std::vector<std::int64_t> TFilelistStream::PartSizes() const {
  std::vector<std::int64_t> sizes;
  sizes.reserve(FParts.size());
  for (std::size_t i = 0; i < FParts.size(); ++i) {
    std::int64_t size = LargeFileSize(FParts[i]);
    if (size < 0) throw EFOpenError("Cannot open file " + FParts[i]);
    sizes.push_back(size);
  }
  return sizes;
}

void TFilelistStream::SaveDescriptor() {
  // The whole text is rebuilt each time. Keys count from 0 while the suffixes count from 1, so the
  // first entry is "0=" followed by the name ending in ".I01".
  std::string text = "[TrackImage]\nSectorSize=2048\n[FileList]\n";
  for (std::size_t i = 0; i < FParts.size(); ++i) text += std::to_string(i) + "=" + FParts[i] + "\n";
  // Written beside the descriptor and renamed over it, so a reader never sees half a list.
  orv::fileio::SaveFileSafely(FFileName, text.data(), text.size());
}

// A pending seek past the end does not count, because nothing has grown yet.
std::int64_t TFilelistStream::GetSize() {
  if (FPlain || !FPart) return FPart ? FPart->GetSize() : 0;
  std::int64_t total = 0;
  for (std::int64_t s : PartSizes()) total += s;
  return total;
}

std::int64_t TFilelistStream::Read(void* buffer, std::int64_t count) {
  if (!FPart || count <= 0) return 0;
  if (FPlain) return FPart->Read(buffer, count);
  if (FPendingPosition >= 0) return 0;  // past the end
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (count > 0) {
    // A short count is taken as the end of this part. This also handles a position exactly at a
    // part's end: it reads 0 bytes and moves on to the next part.
    std::int64_t n = FPart->Read(p, count);
    total += n;
    p += n;
    count -= n;
    if (count == 0) break;
    // The open part is exhausted: go on with the next one, from its start.
    if (FPartIndex + 1 >= static_cast<int>(FParts.size())) break;
    OpenPart(FPartIndex + 1);
  }
  return total;
}

void TFilelistStream::GrowTo(std::int64_t position) {
  // Every part before the one that holds the position is full: a short last part is grown to
  // the part size and missing ones are made (holes, read as zeros), so the image keeps the shape
  // that opening it checks.
  const std::int64_t full = position / FMaxPartSize;
  // With parts of 100 bytes, sizes 100 and 30 and position 250, full is 2: the second part is
  // grown to 100, then a third is listed below and opened at offset 50.
  for (std::int64_t i = 0; i < full; ++i) {
    if (i == static_cast<std::int64_t>(FParts.size())) {
      if (FParts.size() >= kMaxParts) throw EWriteError("Stream write error");
      FParts.push_back(PartName(FBaseName, static_cast<int>(i)));
      SaveDescriptor();
    }
    // A part just added to the list has no file yet, so its size is negative and passes this test
    // too; OpenPart then creates it.
    if (LargeFileSize(FParts[static_cast<std::size_t>(i)]) < FMaxPartSize) {
      OpenPart(static_cast<int>(i));
      FPart->SetSize(FMaxPartSize);
    }
  }
  const std::int64_t rest = position % FMaxPartSize;
  // Position 200 with parts of 100 gives full 2 and rest 0: the second part is left open at its
  // end, and the write that follows makes the third. Position 0 does not come here, having no part
  // before it.
  if (rest == 0 && full > 0) {
    // Exactly at a part's end: that part stays open there, as a seek leaves it.
    if (FPartIndex != full - 1) OpenPart(static_cast<int>(full - 1));
    FPart->Seek(FMaxPartSize, soFromBeginning);
    return;
  }
  if (full == static_cast<std::int64_t>(FParts.size())) {
    if (FParts.size() >= kMaxParts) throw EWriteError("Stream write error");
    FParts.push_back(PartName(FBaseName, static_cast<int>(full)));
    SaveDescriptor();
  }
  if (FPartIndex != full) OpenPart(static_cast<int>(full));
  // The offset may lie past the end of this part; the bytes between become a hole when the write
  // happens.
  FPart->Seek(rest, soFromBeginning);
}

std::int64_t TFilelistStream::Write(const void* buffer, std::int64_t count) {
  if (!FPart || count <= 0) return 0;
  if (FPlain) return FPart->Write(buffer, count);
  if (FPendingPosition >= 0) {
    const std::int64_t position = FPendingPosition;
    // Cleared first, because the position now comes from the open part again.
    FPendingPosition = -1;
    GrowTo(position);
  }
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (count > 0) {
    std::int64_t pos = FPart->GetPosition();
    if (pos < 0) break;
    std::int64_t room = FMaxPartSize - pos;
    // The part is full, so the next one is opened, being listed first if it is new. The loop then
    // starts over to measure the room in that part: 150 bytes at offset 80 of a 100-byte part go
    // out as 20, 100 and 30.
    if (room <= 0) {
      int next = FPartIndex + 1;
      if (next == static_cast<int>(FParts.size())) {
        if (FMode != fmCreate || FParts.size() >= kMaxParts) break;
        FParts.push_back(PartName(FBaseName, next));
        SaveDescriptor();
      }
      OpenPart(next);
      continue;
    }
    std::int64_t want = std::min(room, count);
    std::int64_t n = FPart->Write(p, want);
    total += n;
    p += n;
    count -= n;
    // A part that takes less than it has room for, as on a full disk, ends the write; going on to
    // the next would leave a gap in the image.
    if (n < want) break;
  }
  return total;
}

std::int64_t TFilelistStream::Seek(std::int64_t offset, std::uint16_t origin) {
  if (!FPart) return -1;
  if (FPlain) return FPart->Seek(offset, origin);
  std::vector<std::int64_t> sizes = PartSizes();
  std::int64_t target;
  if (origin == soFromBeginning) {
    target = offset;
  } else if (origin == soFromCurrent) {
    std::int64_t before = 0;
    for (int i = 0; i < FPartIndex; ++i) before += sizes[static_cast<std::size_t>(i)];
    // A pending position stands in for the real one, so relative seeks past the end add up: 300
    // pending and an offset of 50 give 350.
    target = (FPendingPosition >= 0 ? FPendingPosition : before + FPart->GetPosition()) + offset;
  } else {
    std::int64_t total = 0;
    for (std::int64_t s : sizes) total += s;
    target = total + offset;
  }
  // A refused seek leaves both the open part and a pending position untouched.
  if (target < 0) return -1;
  FPendingPosition = -1;
  if (FMode == fmCreate) {
    // Past the end of a new image: the parts grow only when something is written there.
    std::int64_t total = 0;
    for (std::int64_t s : sizes) total += s;
    // Exactly at the end is no gap, so that case takes the normal path and leaves the last part
    // open at its end.
    if (target > total) {
      FPendingPosition = target;
      return target;
    }
  }
  std::int64_t rest = target;
  std::size_t index = 0;
  // The strict comparison keeps a position on a boundary in the earlier part: with sizes 100, 100,
  // 40, target 200 gives the second part at offset 100. When reading, a target past the end stays
  // in the last part, beyond its data, so the next read returns 0.
  while (rest > sizes[index] && index + 1 < sizes.size()) {
    rest -= sizes[index];
    ++index;
  }
  if (static_cast<int>(index) != FPartIndex) OpenPart(static_cast<int>(index));
  if (FPart->Seek(rest, soFromBeginning) < 0) return -1;
  return target;
}

namespace {

// Entries that are not the image's own parts are left on disk and counted, since a descriptor can
// list any path. The result is the number of entries left, not of failed deletions.
int DeleteListedFiles(const std::string& descriptor, const std::vector<std::string>& parts) {
  int skipped = 0;
  for (const std::string& part : parts) {
    if (IsOwnPart(descriptor, part)) {
      ::unlink(part.c_str());
    } else {
      ++skipped;
    }
  }
  ::unlink(descriptor.c_str());
  return skipped;
}

}  // namespace

// Takes ownership, because the names must be copied out and the open part closed before the files
// are removed. A null stream gives 0, and for a plain file just that file is deleted.
int TFilelistStream::DestroyAndDelete(std::unique_ptr<TFilelistStream> stream) {
  if (!stream) return 0;
  std::string descriptor = stream->FFileName;
  std::vector<std::string> parts = stream->FPlain ? std::vector<std::string>() : stream->FParts;
  stream.reset();
  return DeleteListedFiles(descriptor, parts);
}

int TFilelistStream::DeleteDescriptorFiles(const std::string& fileName) {
  // The name is made absolute before parsing, so that relative entries resolve to the same folder
  // text the ownership check compares.
  std::string descriptor = AbsoluteName(fileName);
  std::vector<std::string> parts;
  ParseDescriptor(descriptor, parts);
  return DeleteListedFiles(descriptor, parts);
}
