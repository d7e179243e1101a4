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

#include "platform/discrecords/IsoRecords.h"

namespace sessionimage {

using namespace orv::discrec;

constexpr std::size_t kSector = 2048;
constexpr std::int32_t kSectors = 40;

struct TImage {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(kSectors * kSector, 0);

  std::uint8_t* Sector(std::size_t n) { return Bytes.data() + n * kSector; }

  static TIsoDirRecord Make(std::uint32_t extent, std::uint32_t size, std::uint8_t flags, const std::string& name) {
    TIsoDirRecord r;
    r.extent = extent;
    r.dataLength = size;
    r.date = TIsoShortDate{2010, 5, 17, 12, 30, 0, 0};
    r.flags = flags;
    r.identifier = orv::discrec::Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    return r;
  }
  static void Both32(std::uint8_t* p, std::uint32_t v) { PutBoth32(p, v); }
  // Writes a directory record at Offset of Sector (the hostile cases let one run into the next
  // sector); returns the offset after it.
  std::size_t Record(std::size_t sector, std::size_t offset, std::uint32_t extent, std::uint32_t size,
                     std::uint8_t flags, const std::string& name) {
    const std::size_t room = Bytes.size() - sector * kSector - offset;
    return offset + Make(extent, size, flags, name).Encode(Sector(sector) + offset, room);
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
    if (type == 255) {
      TIsoTerminator::Encode(Sector(sector));
      return;
    }
    TIsoVolumeDescriptor d;
    d.type = type;
    d.systemId.fill(' ');
    d.volumeId.fill(' ');
    std::memcpy(d.volumeId.data(), "MINI", 4);
    d.volumeSpaceSize = kSectors;
    if (type == 2) std::memcpy(d.escapeSequences.data(), "%/E", 3);
    const std::string rootId(1, '\0');
    d.root = Make(rootExtent, kSector, kIsoFlagDirectory, rootId);
    d.Encode(Sector(sector));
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
