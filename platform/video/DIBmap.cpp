/*
 * Keeps a 24-bit picture's header and pixel rows in one block, where the header is the only record
 * of width and height. Both setters go through Reserve, which checks the size with DibPictureBytes
 * and enlarges an owned block before the header changes. Since that may move the block, header and
 * row pointers taken earlier must be fetched again after a setter.
 */
#include "platform/video/DIBmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

TBitmapInfoHeader* Header(std::uint8_t* block) { return reinterpret_cast<TBitmapInfoHeader*>(block); }

}  // namespace

std::int64_t DibPictureBytes(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) return -1;
  // biSizeImage is 32 bits; a picture larger than that cannot be described by its header.
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Dividing first keeps the product from overflowing 64 bits: at w = 65536 the limit is
  // 1431655765 / 65536 = 21845 rows, so 21846 is refused.
  if (w > 0 && h > kMax / 3 / w) return -1;
  return w * h * 3;
}

TDIBMap::TDIBMap(void* block, std::size_t blockSize) {
  if (block) {
    DibHeader = static_cast<std::uint8_t*>(block);
    OwnsMemory = false;
    if (blockSize == 0) {
      TBitmapInfoHeader h;
      std::memcpy(&h, DibHeader, sizeof h);
      // Widened before abs, because the lowest 32-bit value has no positive counterpart in 32
      // bits.
      const std::int64_t bytes = DibPictureBytes(std::abs(static_cast<std::int64_t>(h.biWidth)),
                                                 std::abs(static_cast<std::int64_t>(h.biHeight)));
      if (bytes < 0) throw EDIBError("The picture's size is out of range");
      blockSize = kDibHeaderSize + static_cast<std::size_t>(bytes);
    }
    FCapacity = blockSize;
    return;
  }
  FCapacity = kDibHeaderSize;
  DibHeader = static_cast<std::uint8_t*>(std::calloc(1, FCapacity));
  if (!DibHeader) throw std::bad_alloc();
  OwnsMemory = true;
  TBitmapInfoHeader h{};
  h.biSize = kDibHeaderSize;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::memcpy(DibHeader, &h, sizeof h);
}

TDIBMap::~TDIBMap() {
  if (OwnsMemory) std::free(DibHeader);
}

std::uint8_t* TDIBMap::DibScanLine(int y) const {
  return DibHeader + kDibHeaderSize + static_cast<std::size_t>(y) * RowBytes();
}

std::size_t TDIBMap::RowBytes() const { return static_cast<std::size_t>(DibWidth()) * 3; }

int TDIBMap::DibWidth() const { return DibHeader ? Header(DibHeader)->biWidth : 0; }
int TDIBMap::DibHeight() const { return DibHeader ? Header(DibHeader)->biHeight : 0; }

void TDIBMap::Reserve(std::int64_t w, std::int64_t h) {
  const std::int64_t bytes = DibPictureBytes(w, std::abs(h));
  if (bytes < 0) throw EDIBError("The picture's size is out of range");
  const std::size_t need = kDibHeaderSize + static_cast<std::size_t>(bytes);
  // The block never shrinks, and a wrapped one passes here as long as the picture fits.
  if (need <= FCapacity) return;
  if (!OwnsMemory) throw EDIBError("The picture does not fit into its block");
  auto* grown = static_cast<std::uint8_t*>(std::realloc(DibHeader, need));
  if (!grown) throw std::bad_alloc();
  // realloc leaves the added bytes undefined; zeroing them matches the constructor's calloc.
  std::memset(grown + FCapacity, 0, need - FCapacity);
  DibHeader = grown;
  FCapacity = need;
}

void TDIBMap::SetDibWidth(int w) {
  Reserve(w, DibHeight());
  TBitmapInfoHeader* h = Header(DibHeader);
  h->biWidth = w;
  h->biSizeImage = static_cast<std::uint32_t>(DibPictureBytes(w, std::abs(static_cast<std::int64_t>(h->biHeight))));
}

void TDIBMap::SetDibHeight(int height) {
  // With width 320 already set, height 240 needs 40 + 230400 bytes; height -240 needs as many.
  Reserve(DibWidth(), height);
  TBitmapInfoHeader* h = Header(DibHeader);
  h->biHeight = height;
  h->biSizeImage = static_cast<std::uint32_t>(DibPictureBytes(h->biWidth, std::abs(static_cast<std::int64_t>(height))));
}
