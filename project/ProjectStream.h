// Reading and writing the records of a project file.
//
// A project file is outside input: the reader works on bytes held in memory, checks every read
// against the end, and raises EVCDReadError with a clear text instead of reading past it. The
// writer collects the project part in memory; the file itself is written in one go (temporary
// file beside the project, then rename, see TTreeVCD::Save).
//
// Integers are little-endian; a short string is an unsigned 16-bit length followed by that many
// bytes; a date-time is an 8-byte IEEE double (days since 30 December 1899).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ui/VCDSizes.h"  // EVCDReadError

// A project cannot be written (a field that the file format cannot hold).
class EVCDWriteError : public Exception {
 public:
  using Exception::Exception;
};

namespace orv::project {

// Limits for what a project file may ask of the reader.
constexpr std::uint32_t kMaxTracks = 255;          // track numbers are one byte
constexpr int kMaxFolderDepth = 128;               // folder levels below a data track's root
constexpr std::uint32_t kMaxIndexMarks = 100000;   // index marks of one audio track
constexpr std::uint32_t kMaxImports = 255;         // imported sessions of one data track
constexpr std::size_t kMaxShortString = 0xFFFF;

class TProjectReader {
 public:
  TProjectReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  explicit TProjectReader(const std::vector<std::uint8_t>& bytes)
      : FData(bytes.data()), FSize(bytes.size()) {}

  std::size_t Position() const { return FPos; }
  std::size_t Size() const { return FSize; }
  std::size_t Remaining() const { return FSize - FPos; }
  void Seek(std::size_t position);
  const std::uint8_t* Data() const { return FData; }

  void Read(void* buffer, std::size_t count);
  std::uint8_t ReadU8();
  std::uint16_t ReadU16();
  std::uint32_t ReadU32();
  std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
  std::uint64_t ReadU64();
  std::int64_t ReadI64() { return static_cast<std::int64_t>(ReadU64()); }
  double ReadDouble();
  std::string ReadShortString();
  // A count that the following records consume: above Limit, or more than the remaining bytes
  // can hold at MinRecordSize bytes each, raises EVCDReadError naming What.
  std::uint32_t ReadCount(std::uint32_t limit, std::size_t minRecordSize, const char* what);
  // The most bytes one track addresses: 2^32 sectors of 2048 bytes. Sizes and offsets read from
  // a project file beyond it are damaged records (and would overflow the sums made of them).
  static constexpr std::int64_t kMaxTrackBytes = std::int64_t{1} << 43;
  // A 64-bit byte size: below -1 (unknown) or above Limit raises EVCDReadError naming What.
  std::int64_t ReadSize(std::int64_t limit, const char* what);

  // The file version whose records are being read (gates of the track and folder records).
  int Version = 34;

 private:
  [[noreturn]] void Truncated() const;
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

class TProjectWriter {
 public:
  std::vector<std::uint8_t>& Bytes() { return FBytes; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
  std::size_t Position() const { return FBytes.size(); }

  void Write(const void* buffer, std::size_t count);
  void WriteU8(std::uint8_t v) { FBytes.push_back(v); }
  void WriteU16(std::uint16_t v);
  void WriteU32(std::uint32_t v);
  void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
  void WriteU64(std::uint64_t v);
  void WriteI64(std::int64_t v) { WriteU64(static_cast<std::uint64_t>(v)); }
  void WriteDouble(double v);
  // Raises EVCDWriteError when the text is longer than the 16-bit length can say: a file that
  // silently cut a name would lose it.
  void WriteShortString(const std::string& text);
  // Overwrites 4 bytes at Position (the patched counts and the project part's length).
  void PatchU32(std::size_t position, std::uint32_t v);

 private:
  std::vector<std::uint8_t> FBytes;
};

// 32-bit DOS date and time (date in the high word) of a date-time; years before 1980 give
// 1 January 1980, years after 2107 the last day of 2107.
std::uint32_t DateTimeToFileDate(double dateTime);
// False when the value is no valid DOS date and time.
bool FileDateToDateTime(std::uint32_t fileDate, double& dateTime);

}  // namespace orv::project
