// Streams with 64-bit sizes and positions, and track images split into part files.
//
// TLargeStream is the abstract stream every large source of the suite derives from (the raw
// drive stream, the MP3 decoding stream, the copier's compression streams). TLargeFileStream
// reads and writes one file; TFilelistStream reads a track image that is either one plain file
// or a descriptor listing part files, and writes new split images.
//
// Split image on disk:
//   <name>.<ext>     the descriptor, an INI text that begins with its [TrackImage] section:
//                        [TrackImage]
//                        SectorSize=2048
//                        [FileList]
//                        0=<folder>/<name>.I01
//                        1=<folder>/<name>.I02
//                        ...
//   <name>.I01 ...   the parts, the image bytes back to back; every part but the last holds
//                    exactly the maximum part size. Further parts are named "%s.I%.2d" (base
//                    name, index + 1): .I02 ... .I99, .I100 ...
//
// Guarantees beyond the plain format:
//   - A file is a descriptor only when its first line is "[TrackImage]" (a UTF-8 byte-order mark
//     and leading blank lines allowed), so a plain image that merely holds the word is never
//     taken for one.
//   - Opening a descriptor checks that every part exists and that no part before the last is
//     shorter or longer than the first; a moved or truncated image fails at once with an error
//     naming the part, instead of returning shifted data.
//   - Reads and writes cross any number of part boundaries in one call.
//   - A new image that ends with a single part stays a descriptor and its .I01 part.
//   - DestroyAndDelete removes the descriptor and only those listed parts that lie beside it and
//     are named "<descriptor name without extension>.I<digits>"; nothing else is deleted.
//
// Not thread-safe: each user owns its stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Exception.h"

// The class library's stream errors (EStreamError, EWriteError and EFCreateError are declared
// with the exceptions in platform/vcl).
// "Stream read error": ReadBuffer got fewer bytes than asked.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// "Cannot open file %s" (and damaged split images, with a text naming the part).
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// The class library's operating-system error: "System Error.  Code: %d.\n%s".
class EOSError : public Exception {
 public:
  EOSError(int code, std::string message) : Exception(std::move(message)), FErrorCode(code) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Raises EOSError for an errno value.
[[noreturn]] void RaiseLastOSError(int err);

// Seek origins.
constexpr std::uint16_t soFromBeginning = 0;
constexpr std::uint16_t soFromCurrent = 1;
constexpr std::uint16_t soFromEnd = 2;

// Open modes (the class library's fmXxx values): access in bits 0-1, sharing in bits 4-6.
// Sharing is recorded but not enforced on Linux (no mandatory locks).
constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// Extra creation flags of TLargeFileStream (the Windows values): sequential reading advice and
// writing through to the medium. Other bits are ignored.
constexpr std::uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr std::uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

class TLargeStream {
 public:
  TLargeStream() = default;
  virtual ~TLargeStream() = default;
  TLargeStream(const TLargeStream&) = delete;
  TLargeStream& operator=(const TLargeStream&) = delete;

  // Size: remembers the position, seeks to the end and back.
  virtual std::int64_t GetSize();
  // Does nothing here; TLargeHandleStream and TLargeMemoryStream resize.
  virtual void SetSize(std::int64_t size);
  // Reads up to Count bytes; returns how many came (0 at the end or on failure).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Origin soFromBeginning, soFromCurrent or soFromEnd; returns the new position, -1 on failure.
  virtual std::int64_t Seek(std::int64_t offset, std::uint16_t origin) = 0;
  // Writes up to Count bytes; returns how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;

  std::int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soFromBeginning); }
  std::int64_t Position() { return GetPosition(); }
  std::int64_t Size() { return GetSize(); }

  // Raise EReadError / EWriteError on a short transfer; Count 0 does nothing.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies Count bytes from Source's position; Count 0 copies the whole source from its start.
  // Moves at most 61440 bytes a step. Returns Count.
  std::int64_t CopyFrom(TLargeStream& source, std::int64_t count);
};

// A stream in memory.
class TLargeMemoryStream : public TLargeStream {
 public:
  TLargeMemoryStream() = default;
  void SetSize(std::int64_t size) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  std::uint8_t* Memory() { return FStream.data(); }
  const std::vector<std::uint8_t>& Bytes() const { return FStream; }

 private:
  std::vector<std::uint8_t> FStream;
  std::int64_t FPosition = 0;
};

// A stream over a file descriptor it does not own.
class TLargeHandleStream : public TLargeStream {
 public:
  explicit TLargeHandleStream(int handle) : FHandle(handle) {}
  // Reads until Count bytes, the end of the file or an error (what came so far is returned).
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  // Moves to Size and truncates (or extends) the file there; raises EOSError on failure.
  void SetSize(std::int64_t size) override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle;
};

// A stream over a file it opens by name and owns.
class TLargeFileStream : public TLargeHandleStream {
 public:
  // Mode fmCreate creates or empties the file (read and write; EFCreateError "Cannot create file
  // %s"); any other Mode opens an existing file with access Mode & 3 (EFOpenError "Cannot open
  // file %s"). ExtraFlags: FILE_FLAG_WRITE_THROUGH, FILE_FLAG_SEQUENTIAL_SCAN.
  TLargeFileStream(const std::string& fileName, std::uint32_t extraFlags, std::uint16_t mode);
  ~TLargeFileStream() override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// Size of a file, -1 when it cannot be opened.
std::int64_t LargeFileSize(const std::string& fileName);

// A track image: one plain file, or a descriptor with part files (see the top of this file).
class TFilelistStream : public TLargeStream {
 public:
  // Mode fmCreate: a new split image at FileName (an existing file there is replaced), parts of
  // at most MaxPartSize bytes. Any mode with read access (Mode & 3 == 0): an existing image,
  // plain or split, opened read-only. Other modes raise EFOpenError.
  // MaxPartSize must be positive for a new image.
  TFilelistStream(const std::string& fileName, std::int64_t maxPartSize, std::uint16_t mode);
  ~TFilelistStream() override;

  // Whether the file is a split-image descriptor (its first line is "[TrackImage]").
  static bool IsFilelist(const std::string& fileName);

  std::int64_t GetSize() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, std::uint16_t origin) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  // Closes the image and deletes its files (see the top of this file); the object is destroyed.
  // Returns the number of listed parts that were left because they are not the image's own.
  static int DestroyAndDelete(std::unique_ptr<TFilelistStream> stream);
  // The same for a descriptor that need not open (parts missing or damaged): the descriptor and
  // its own listed parts that exist are deleted. Returns the number of listed parts left alone.
  static int DeleteDescriptorFiles(const std::string& fileName);

  bool Plain() const { return FPlain; }
  const std::vector<std::string>& Parts() const { return FParts; }

 private:
  void OpenPart(int index);
  std::vector<std::int64_t> PartSizes() const;
  void SaveDescriptor();
  void GrowTo(std::int64_t position);

  std::vector<std::string> FParts;              // full names of the parts, in order
  bool FDescriptor = false;                     // a descriptor is in use (not a plain image)
  std::unique_ptr<TLargeFileStream> FPart;      // the open part (or the plain file)
  int FPartIndex = 0;
  std::uint16_t FMode = 0;                      // mode of further parts: fmCreate or shared read
  bool FPlain = false;
  std::int64_t FMaxPartSize = 0;
  std::string FBaseName;                        // new image: file name without its extension
  std::string FFileName;                        // the image's (descriptor's) absolute name
  int FCreatedParts = 0;                        // parts this object created (new image)
  // New image: a position past the end that a seek chose; the parts are grown to it on the next
  // write (as a file grows when written past its end), -1 when none is pending.
  std::int64_t FPendingPosition = -1;
};
