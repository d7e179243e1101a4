// A 24-bit picture in memory: a 40-byte BITMAPINFOHEADER followed at once by the pixel rows, each
// exactly width x 3 bytes (blue, green, red; no padding), bottom row first for a bottom-up picture.
// This block is also the packed frame that the decoding source delivers and the encoders take.
#pragma once

#include "platform/vcl/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The longest side of a frame the video encoders take; the decoding source refuses a larger
// picture when it opens the file, so that no such file waits in a project for a conversion that
// must fail.
constexpr int kMaxFrameSide = 8192;

// A frame tells the shape of its pixels (width to height) by its pels per metre, which are
// inversely proportional to the pixel's sides: width w to height h is stored as w pels a metre
// vertically and h horizontally. 0 (not told) when either is not positive.
inline void SetPixelShape(TBitmapInfoHeader& h, std::int32_t pixelWidth, std::int32_t pixelHeight) {
  const bool told = pixelWidth > 0 && pixelHeight > 0;
  h.biXPelsPerMeter = told ? pixelHeight : 0;
  h.biYPelsPerMeter = told ? pixelWidth : 0;
}

// The compression of a packed frame that holds a planar 4:2:0 picture instead of 24-bit rows
// ("I420", 12 bits, top row first): the luma rows of width bytes, then the blue-difference and the
// red-difference planes of (width + 1) / 2 x (height + 1) / 2 bytes each. The decoding source
// hands such frames to the encoders when nothing needs the picture in 24-bit colour.
constexpr std::uint32_t kPlanarFrameCompression = 0x30323449;

// The compression of a planar 4:2:0 frame ("I42R", 12 bits, top row first) whose planes stay
// where the decoder made them: behind the header comes a TPlaneReferences instead of the pixels,
// and the header's image size is that record's size. Such a frame lives only as long as the
// memory it points to (a decoding source's until its next frame is read) and never leaves the
// process: the decoding source hands it to the encoder libraries it has loaded, which scale it
// at once, so that no copy of the whole picture is made on the way.
constexpr std::uint32_t kPlanarReferenceCompression = 0x52323449;

struct TPlaneReferences {
  const std::uint8_t* Plane[3];  // the top rows of luma, blue difference and red difference
  std::int32_t Stride[3];        // bytes from one row of each plane to the next
};

// The planes of a planar 4:2:0 frame of either kind (kPlanarFrameCompression, the pixels behind
// the header; kPlanarReferenceCompression, the pixels elsewhere). False for any other frame, and
// for a frame of references that cannot hold a picture of its size (a missing plane, a stride
// shorter than its rows).
struct TPlanarFrame {
  int Width = 0;
  int Height = 0;
  const std::uint8_t* Plane[3] = {nullptr, nullptr, nullptr};
  std::int32_t Stride[3] = {0, 0, 0};
};
inline bool ReadPlanarFrame(const std::uint8_t* frame, TPlanarFrame& planes) {
  TBitmapInfoHeader h;
  std::memcpy(&h, frame, sizeof h);
  if (h.biSize < kDibHeaderSize || h.biBitCount != 12 || h.biWidth <= 0 || h.biHeight == 0) return false;
  const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int chromaWidth = (width + 1) / 2;
  const std::uint8_t* pixels = frame + h.biSize;
  planes.Width = width;
  planes.Height = height;
  if (h.biCompression == kPlanarFrameCompression) {
    const std::size_t luma = std::size_t(width) * std::size_t(height);
    const std::size_t chroma = std::size_t(chromaWidth) * std::size_t((height + 1) / 2);
    planes.Plane[0] = pixels;
    planes.Plane[1] = pixels + luma;
    planes.Plane[2] = pixels + luma + chroma;
    planes.Stride[0] = width;
    planes.Stride[1] = planes.Stride[2] = chromaWidth;
    return true;
  }
  if (h.biCompression != kPlanarReferenceCompression || h.biSizeImage < sizeof(TPlaneReferences)) return false;
  TPlaneReferences r;
  std::memcpy(&r, pixels, sizeof r);
  for (int i = 0; i < 3; ++i) {
    if (r.Plane[i] == nullptr || r.Stride[i] < (i == 0 ? width : chromaWidth)) return false;
    planes.Plane[i] = r.Plane[i];
    planes.Stride[i] = r.Stride[i];
  }
  return true;
}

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
