// Disc sizes offered for projects, the medium classes, and the small stream services of the
// project file (8-byte floating-point values and 16-bit-length strings).
#pragma once

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vcl/Bytes.h"
#include "platform/vcl/Exception.h"

// One entry of the disc-size table. Id = (position within its medium class << 8) | medium class;
// position 0xFF is "User defined" (Sectors 0).
struct TVCDSizeInfo {
  std::uint32_t Id;
  std::uint32_t Sectors;
  QString Name;
};

// The user sectors of a 4.7 GB DVD+R (a DVD-R holds 2,298,496): the size every DVD project of
// that size is measured against, so that what fits, fits either kind.
constexpr std::uint32_t kDVD47Sectors = 2295104;

// Medium classes.
enum : std::uint32_t { mcCDRW = 0, mcDVDRAM = 1, mcDVD = 2, mcDDCDRW = 3 };
constexpr std::uint32_t VCDSizeUserDefined = 0xFF;

// The table, in its order (CD-R(W), DVD-RAM, DVD, DD CD-R(W)).
const std::vector<TVCDSizeInfo>& VCDSizes();
// The name of a medium class ("CD-R(W)", "DVD-RAM", "DVD", "DD CD-R(W)"); empty when unknown.
QString MediumClassName(std::uint32_t mediumClass);
// The entry with this Id, or nullptr.
const TVCDSizeInfo* FindVCDSize(std::uint32_t id);

// A project cannot be read.
class EVCDReadError : public Exception {
 public:
  using Exception::Exception;
};
// Not enough disk space.
class EDiskSpaceError : public Exception {
 public:
  using Exception::Exception;
};

// The file's size in 64 bits (a 3 GiB file must not come out negative), or -1 when it cannot be
// opened for reading or is not a regular file (a FIFO is refused at once, never waited on).
std::int64_t GetFileSizeByName(const std::string& name);

// Stream services for any stream with the class library's ReadBuffer/WriteBuffer (which raise on
// a short transfer). Values are little-endian.
template <class Stream>
void StreamWriteDouble(Stream& stream, double value) {
  static_assert(sizeof(double) == 8);
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  std::uint8_t bytes[8];
  orv::bytes::PutLE(bytes, bits, 8);
  stream.WriteBuffer(bytes, 8);
}

template <class Stream>
double StreamReadDouble(Stream& stream) {
  std::uint8_t bytes[8];
  stream.ReadBuffer(bytes, 8);
  const std::uint64_t bits = orv::bytes::GetLE64(bytes);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// The number of bytes of a text that a 16-bit length can hold: at most 65,535, cut back to a
// UTF-8 character boundary so that a cut text stays valid.
std::size_t ShortStringLength(const std::string& text);

// 16-bit little-endian length, then the bytes (a longer text is cut, see ShortStringLength).
template <class Stream>
void StreamWriteShortString(Stream& stream, const std::string& text) {
  const std::size_t length = ShortStringLength(text);
  std::uint8_t head[2];
  orv::bytes::PutLE(head, length, 2);
  stream.WriteBuffer(head, 2);
  if (length > 0) stream.WriteBuffer(text.data(), static_cast<std::int64_t>(length));
}

template <class Stream>
std::string StreamReadShortString(Stream& stream) {
  std::uint8_t head[2];
  stream.ReadBuffer(head, 2);
  const std::size_t length = orv::bytes::GetLE16(head);
  std::string text(length, '\0');
  if (length > 0) stream.ReadBuffer(text.data(), static_cast<std::int64_t>(length));
  return text;
}
