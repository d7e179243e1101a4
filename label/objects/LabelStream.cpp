/*
 * Converts integers and byte runs to and from little-endian bytes. Each read checks its whole
 * length before touching the buffer, then advances the position, so a read that raises leaves the
 * position where it was. Writes append to the caller's vector.
 */
#include "label/objects/LabelStream.h"

#include <cstring>

EGraphicListError::EGraphicListError() : Exception("The Stream does not contain a valid graphic list.") {}

void TLabelReader::Need(std::size_t n) const {
  // FPos never exceeds FSize, so this subtraction cannot wrap; FPos + n could, for a huge n.
  if (n > FSize - FPos) throw EGraphicListError();
}

void TLabelReader::Seek(std::size_t pos) {
  // The end itself is a valid position, with nothing left to read.
  if (pos > FSize) throw EGraphicListError();
  FPos = pos;
}

std::uint8_t TLabelReader::ReadU8() {
  Need(1);
  return FData[FPos++];
}

std::uint16_t TLabelReader::ReadU16() {
  Need(2);
  const std::uint16_t v = static_cast<std::uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
  FPos += 2;
  return v;
}

std::int32_t TLabelReader::ReadI32() {
  Need(4);
  // Widened to unsigned first, since a high byte shifted by 24 may not fit an int; FF FF FF FF
  // yields -1.
  const std::uint32_t v = std::uint32_t(FData[FPos]) | (std::uint32_t(FData[FPos + 1]) << 8) |
                          (std::uint32_t(FData[FPos + 2]) << 16) | (std::uint32_t(FData[FPos + 3]) << 24);
  FPos += 4;
  return static_cast<std::int32_t>(v);
}

void TLabelReader::ReadBytes(void* out, std::size_t n) {
  Need(n);
  if (n) std::memcpy(out, FData + FPos, n);
  FPos += n;
}

std::vector<std::uint8_t> TLabelReader::ReadVector(std::size_t n) {
  Need(n);
  std::vector<std::uint8_t> v(FData + FPos, FData + FPos + n);
  FPos += n;
  return v;
}

std::string TLabelReader::ReadString(std::size_t n) {
  Need(n);
  std::string s(reinterpret_cast<const char*>(FData + FPos), n);
  FPos += n;
  return s;
}

void TLabelReader::Skip(std::size_t n) {
  Need(n);
  FPos += n;
}

void TLabelWriter::WriteU16(std::uint16_t v) {
  FOut.push_back(static_cast<std::uint8_t>(v));
  FOut.push_back(static_cast<std::uint8_t>(v >> 8));
}

void TLabelWriter::WriteI32(std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) FOut.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void TLabelWriter::WriteBytes(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  FOut.insert(FOut.end(), p, p + n);
}

// Overwrites four bytes already written; at() throws std::out_of_range past the end instead of
// growing the vector.
void TLabelWriter::PatchI32(std::size_t at, std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) FOut.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(u >> (8 * i));
}
