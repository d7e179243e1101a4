/*
 * Holds the fixed table of disc sizes and looks entries up by Id or names their medium class. The
 * low byte of an Id is the class and the next byte the position within it, so 0x0102 is position 1
 * of class 2, a DVD.
 */
#include "base/ui/VCDSizes.h"

#include "platform/fileio/InputFile.h"

#include "platform/vcl/Bytes.h"

const std::vector<TVCDSizeInfo>& VCDSizes() {
  // Built on the first call and never changed. The sizes in the names follow from 2048 bytes a
  // sector: 360000 * 2048 = 737,280,000 bytes, or 703 MB.
  static const std::vector<TVCDSizeInfo> sizes = {
      {0x0000, 94720, QStringLiteral("21 Minutes (185 MB Mode1)")},
      {0x0100, 283648, QStringLiteral("63 Minutes (554 MB Mode1)")},
      {0x0200, 333000, QStringLiteral("74 Minutes (650 MB Mode1)")},
      {0x0300, 360000, QStringLiteral("80 Minutes (703 MB Mode1)")},
      {0x0400, 382500, QStringLiteral("85 Minutes (747 MB Mode1)")},
      {0x0500, 445500, QStringLiteral("99 Minutes (870 MB Mode1)")},
      {0x0600, 540000, QStringLiteral("120 Minutes (1 GB Mode 1)")},
      {0xFF00, 0, QStringLiteral("User defined")},
      {0x0001, 1218960, QStringLiteral("2.6 GB")},
      {0x0101, 2100000, QStringLiteral("4.7 GB")},
      {0xFF01, 0, QStringLiteral("User defined")},
      {0x0002, 1975000, QStringLiteral("3.9 GB")},
      {0x0102, kDVD47Sectors, QStringLiteral("4.7 GB")},
      {0xFF02, 0, QStringLiteral("User defined")},
      {0x0003, 666000, QStringLiteral("148 Minutes (1.3 GB Mode 1)")},
      {0xFF03, 0, QStringLiteral("User defined")},
  };
  return sizes;
}

QString MediumClassName(std::uint32_t mediumClass) {
  switch (mediumClass) {
    case mcCDRW: return QStringLiteral("CD-R(W)");
    case mcDVDRAM: return QStringLiteral("DVD-RAM");
    case mcDVD: return QStringLiteral("DVD");
    case mcDDCDRW: return QStringLiteral("DD CD-R(W)");
    default: return QString();
  }
}

// The pointer leads into the static table and must not be freed. Id 0 is a real entry, the first
// one, so nullptr is the sole sign of an unknown Id.
const TVCDSizeInfo* FindVCDSize(std::uint32_t id) {
  for (const auto& s : VCDSizes())
    if (s.Id == id) return &s;
  return nullptr;
}

std::int64_t GetFileSizeByName(const std::string& name) { return orv::fileio::RegularFileSize(name); }

// 65535 is the largest value the 2-byte length in front of the text can hold.
std::size_t ShortStringLength(const std::string& text) { return orv::bytes::Utf8CutLength(text, 65535); }
