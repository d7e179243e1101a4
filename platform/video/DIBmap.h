// A 24-bit picture in memory: a 40-byte BITMAPINFOHEADER followed at once by the pixel rows, each
// exactly width x 3 bytes (blue, green, red; no padding), bottom row first for a bottom-up picture.
// This block is also the packed frame that the decoding source delivers and the encoders take.
#pragma once

#include "platform/vcl/Exception.h"

#include <cstddef>
#include <cstdint>

// The header of a packed frame, as the block stores it (little-endian on every host we build on).
#pragma pack(push, 1)
struct TBitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);

constexpr std::size_t kDibHeaderSize = sizeof(TBitmapInfoHeader);

// The compression of a packed frame that holds a planar 4:2:0 picture instead of 24-bit rows
// ("I420", 12 bits, top row first): the luma rows of width bytes, then the blue-difference and the
// red-difference planes of (width + 1) / 2 x (height + 1) / 2 bytes each. The decoding source
// hands such frames to the encoders when nothing needs the picture in 24-bit colour.
constexpr std::uint32_t kPlanarFrameCompression = 0x30323449;

// A picture that a map cannot hold (larger than a wrapped block, or of an impossible size).
class EDIBError : public Exception {
 public:
  using Exception::Exception;
};

class TDIBMap {
 public:
  // Without a block the map allocates its own, sized by the picture (it grows as width and height
  // are set), and starts with a header of width 0 and height 0. With a block it wraps it: the block
  // holds a header and `blockSize` bytes in all, or, with a size of 0, as many as its header's width
  // and height need; the map never writes past that.
  explicit TDIBMap(void* block = nullptr, std::size_t blockSize = 0);
  ~TDIBMap();
  TDIBMap(const TDIBMap&) = delete;
  TDIBMap& operator=(const TDIBMap&) = delete;

  // The header, followed by the rows.
  std::uint8_t* DibHeader = nullptr;
  // The block was allocated by the map and is freed with it.
  bool OwnsMemory = false;

  // Row y (0 is the first row stored).
  std::uint8_t* DibScanLine(int y) const;
  // Header width and image size; an own block grows to hold the picture, a wrapped one that is too
  // small raises EDIBError and is left unchanged.
  void SetDibWidth(int w);
  void SetDibHeight(int h);
  // From the header; 0 without one.
  int DibWidth() const;
  int DibHeight() const;

  // Bytes of one row (width x 3).
  std::size_t RowBytes() const;

 private:
  void Reserve(std::int64_t w, std::int64_t h);
  std::size_t FCapacity = 0;  // bytes of the block, header included
};

// The pixel bytes of a w x h picture, or -1 when either side is negative or the picture is larger
// than a packed frame can describe.
std::int64_t DibPictureBytes(std::int64_t w, std::int64_t h);
