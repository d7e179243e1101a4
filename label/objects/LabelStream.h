// Little-endian readers and writers for the label files. Every read is bounded by what is left
// of the buffer; running short raises EGraphicListError, so a truncated or damaged file is
// refused as a whole rather than read half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Exception.h"

// "The Stream does not contain a valid graphic list."
class EGraphicListError : public Exception {
 public:
  EGraphicListError();
};

class TLabelReader {
 public:
  TLabelReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
  explicit TLabelReader(const std::vector<std::uint8_t>& bytes) : TLabelReader(bytes.data(), bytes.size()) {}

  std::size_t Position() const { return FPos; }
  std::size_t Remaining() const { return FSize - FPos; }
  void Seek(std::size_t pos);  // within the buffer only

  std::uint8_t ReadU8();
  std::uint16_t ReadU16();
  std::int32_t ReadI32();
  void ReadBytes(void* out, std::size_t n);
  std::vector<std::uint8_t> ReadVector(std::size_t n);
  std::string ReadString(std::size_t n);
  void Skip(std::size_t n);

 private:
  void Need(std::size_t n) const;
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

class TLabelWriter {
 public:
  explicit TLabelWriter(std::vector<std::uint8_t>& out) : FOut(out) {}
  std::size_t Position() const { return FOut.size(); }
  void WriteU8(std::uint8_t v) { FOut.push_back(v); }
  void WriteU16(std::uint16_t v);
  void WriteI32(std::int32_t v);
  void WriteBytes(const void* data, std::size_t n);
  void WriteZeros(std::size_t n) { FOut.insert(FOut.end(), n, 0); }
  void PatchI32(std::size_t at, std::int32_t v);

 private:
  std::vector<std::uint8_t>& FOut;
};
