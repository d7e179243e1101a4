// A small ISO 9660 session in memory for the import tests and the fuzz target: primary
// descriptor at 16, an optional Joliet descriptor at 17, the terminator after them, a root
// folder with a file and a subfolder (and the same tree with long UTF-16 names for Joliet).
//
//   sector 20  root: ".", "..", "A.TXT;1" (30, 5 bytes), "SUB" (21)
//   sector 21  SUB:  ".", "..", "B.BIN;1" (31, 3000 bytes)
//   sector 22  Joliet root: ".", "..", "a long name.txt" (30), "Sub Folder" (23)
//   sector 23  Joliet "Sub Folder": ".", "..", "b.bin" (31)
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sessionimage {

constexpr std::size_t kSector = 2048;
constexpr std::int32_t kSectors = 40;

struct TImage {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(kSectors * kSector, 0);

  std::uint8_t* Sector(std::size_t n) { return Bytes.data() + n * kSector; }

  static void Both32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<std::uint8_t>(v >> (8 * i));
      p[7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  // Writes a directory record at Offset of Sector; returns the offset after it.
  std::size_t Record(std::size_t sector, std::size_t offset, std::uint32_t extent, std::uint32_t size,
                     std::uint8_t flags, const std::string& name) {
    std::uint8_t* r = Sector(sector) + offset;
    const std::size_t length = (33 + name.size() + 1) & ~std::size_t(1);
    std::memset(r, 0, length);
    r[0] = static_cast<std::uint8_t>(length);
    Both32(r + 2, extent);
    Both32(r + 10, size);
    const std::uint8_t date[7] = {110, 5, 17, 12, 30, 0, 0};   // 2010-05-17 12:30:00
    std::memcpy(r + 18, date, 7);
    r[25] = flags;
    r[28] = 1;
    r[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(r + 33, name.data(), name.size());
    return offset + length;
  }
  static std::string Wide(const std::string& ascii) {
    std::string w;
    for (char c : ascii) {
      w += '\0';
      w += c;
    }
    return w;
  }
  void Descriptor(std::size_t sector, std::uint8_t type, std::uint32_t rootExtent) {
    std::uint8_t* d = Sector(sector);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    if (type == 255) return;
    std::memset(d + 8, ' ', 32);
    std::memset(d + 40, ' ', 32);
    std::memcpy(d + 40, "MINI", 4);
    Both32(d + 80, kSectors);
    if (type == 2) std::memcpy(d + 88, "%/E", 3);
    Record(sector, 156, rootExtent, kSector, 2, std::string(1, '\0'));
  }
};

// The image; without Joliet the terminator follows the primary descriptor.
inline TImage MakeImage(bool joliet) {
  TImage im;
  im.Descriptor(16, 1, 20);
  if (joliet) im.Descriptor(17, 2, 22);
  im.Descriptor(joliet ? 18 : 17, 255, 0);
  std::size_t at = im.Record(20, 0, 20, 2048, 2, std::string(1, '\0'));
  at = im.Record(20, at, 20, 2048, 2, std::string(1, '\1'));
  at = im.Record(20, at, 30, 5, 0, "A.TXT;1");
  im.Record(20, at, 21, 2048, 2, "SUB");
  at = im.Record(21, 0, 21, 2048, 2, std::string(1, '\0'));
  at = im.Record(21, at, 20, 2048, 2, std::string(1, '\1'));
  im.Record(21, at, 31, 3000, 0, "B.BIN;1");
  at = im.Record(22, 0, 22, 2048, 2, std::string(1, '\0'));
  at = im.Record(22, at, 22, 2048, 2, std::string(1, '\1'));
  at = im.Record(22, at, 30, 5, 0, TImage::Wide("a long name.txt"));
  im.Record(22, at, 23, 2048, 2, TImage::Wide("Sub Folder"));
  at = im.Record(23, 0, 23, 2048, 2, std::string(1, '\0'));
  at = im.Record(23, at, 22, 2048, 2, std::string(1, '\1'));
  im.Record(23, at, 31, 3000, 0, TImage::Wide("b.bin"));
  std::memcpy(im.Sector(30), "hello", 5);
  return im;
}

}  // namespace sessionimage
