/*
 * Turns the bytes of a project file into values and back. The reader moves FPos through memory it
 * does not own and keeps it at or below FSize, which the bounds checks rely on; a read past the
 * end throws. The writer appends to its own buffer, and PatchU32 later fills in values that were
 * not known when their place was written. Numbers are put together byte by byte, so the host's
 * byte order does not matter. Two functions at the end convert between date-times and packed DOS
 * dates.
 */
#include "project/ProjectStream.h"

#include <cmath>
#include <cstring>

#include "base/tools/CDAudioWave.h"

namespace orv::project {

void TProjectReader::Truncated() const {
  throw EVCDReadError("The project file ends unexpectedly (offset " + std::to_string(FPos) + ").");
}

void TProjectReader::Seek(std::size_t position) {
  // The end itself is a valid position: nothing remains there, and the next read of a byte throws.
  if (position > FSize) Truncated();
  FPos = position;
}

void TProjectReader::Read(void* buffer, std::size_t count) {
  // Compared by subtraction because FPos + count could wrap around for a huge count. With 10 bytes
  // and FPos 8, a count of 3 exceeds the 2 left and throws before FPos moves.
  if (count > FSize - FPos) Truncated();
  // An empty vector may give a null data pointer, which memcpy must not get even for 0 bytes.
  if (count > 0) std::memcpy(buffer, FData + FPos, count);
  FPos += count;
}

std::uint8_t TProjectReader::ReadU8() {
  if (FPos >= FSize) Truncated();
  return FData[FPos++];
}

std::uint16_t TProjectReader::ReadU16() {
  std::uint8_t b[2];
  Read(b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t TProjectReader::ReadU32() {
  std::uint8_t b[4];
  Read(b, 4);
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
         (std::uint32_t(b[3]) << 24);
}

std::uint64_t TProjectReader::ReadU64() {
  // The low half is read in a statement of its own, as C++ does not fix the order of two calls
  // within one expression.
  const std::uint64_t low = ReadU32();
  return low | (std::uint64_t(ReadU32()) << 32);
}

double TProjectReader::ReadDouble() {
  const std::uint64_t bits = ReadU64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string TProjectReader::ReadShortString() {
  const std::size_t length = ReadU16();
  if (length > FSize - FPos) Truncated();
  std::string text(reinterpret_cast<const char*>(FData + FPos), length);
  FPos += length;
  return text;
}

std::uint32_t TProjectReader::ReadCount(std::uint32_t limit, std::size_t minRecordSize,
                                        const char* what) {
  const std::size_t at = FPos;
  const std::uint32_t n = ReadU32();
  // Remaining() is taken after the count itself. With 100 bytes left and records of at least 30, 3
  // passes and 4 is refused. Dividing avoids a product that could overflow; a minRecordSize of 0
  // leaves only the limit.
  const bool tooMany = n > limit || (minRecordSize > 0 && n > Remaining() / minRecordSize);
  if (tooMany)
    throw EVCDReadError("The project file is damaged: " + std::string(what) + " " +
                        std::to_string(static_cast<std::int32_t>(n)) + " at offset " +
                        std::to_string(at) + " is not possible.");
  return n;
}

std::int64_t TProjectReader::ReadSize(std::int64_t limit, const char* what) {
  const std::size_t at = FPos;
  const std::int64_t n = ReadI64();
  if (n < -1 || n > limit)
    throw EVCDReadError("The project file is damaged: " + std::string(what) + " " + std::to_string(n) +
                        " at offset " + std::to_string(at) + " is not possible.");
  return n;
}

void TProjectWriter::Write(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // The buffer must not lie inside FBytes, since insert may not take its source from the vector it
  // grows.
  FBytes.insert(FBytes.end(), p, p + count);
}

void TProjectWriter::WriteU16(std::uint16_t v) {
  FBytes.push_back(static_cast<std::uint8_t>(v));
  FBytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void TProjectWriter::WriteU32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TProjectWriter::WriteU64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) FBytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TProjectWriter::WriteDouble(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  WriteU64(bits);
}

void TProjectWriter::WriteShortString(const std::string& text) {
  // Checked before the length is written, so a refused text leaves the buffer unchanged.
  if (text.size() > kMaxShortString) {
    std::string start = text.substr(0, 40);
    throw EVCDWriteError("The text \"" + start + "...\" is " + std::to_string(text.size()) +
                         " bytes long; a project file can hold at most 65535 bytes per text.");
  }
  WriteU16(static_cast<std::uint16_t>(text.size()));
  Write(text.data(), text.size());
}

void TProjectWriter::PatchU32(std::size_t position, std::uint32_t v) {
  // The 4 bytes must already have been written: at() throws beyond the end and does not extend the
  // buffer.
  for (int i = 0; i < 4; ++i) FBytes.at(position + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t DateTimeToFileDate(double dateTime) {
  int y, mo, d, h, mi, s, ms;
  if (!std::isfinite(dateTime) || dateTime < 29221.0 /* 1980-01-01 */) return 0x00210000u;
  // Brings huge values down to one still past 2107, so the year check below catches them.
  if (dateTime >= 76337.0 /* 2109-01-01 */) dateTime = 76336.99998;
  DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  if (y < 1980) return 0x00210000u;
  if (y > 2107) { y = 2107; mo = 12; d = 31; h = 23; mi = 59; s = 58; }
  // 2 January 2000, 03:04:07 gives the date 0x2822 and the time 0x1883. Seconds are stored halved,
  // so 7 becomes 3 and reads back as 6.
  const std::uint32_t date = (std::uint32_t(y - 1980) << 9) | (std::uint32_t(mo) << 5) | std::uint32_t(d);
  const std::uint32_t time = (std::uint32_t(h) << 11) | (std::uint32_t(mi) << 5) | std::uint32_t(s / 2);
  return (date << 16) | time;
}

bool FileDateToDateTime(std::uint32_t fileDate, double& dateTime) {
  const std::uint32_t date = fileDate >> 16, time = fileDate & 0xFFFF;
  // The bit fields can hold impossible values such as month 0 or second 62; TryEncodeDateTime's
  // result decides whether they are accepted.
  return TryEncodeDateTime(int(date >> 9) + 1980, int((date >> 5) & 15), int(date & 31), int(time >> 11),
                           int((time >> 5) & 63), int((time & 31) * 2), 0, dateTime);
}

}  // namespace orv::project
