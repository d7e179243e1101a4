// What the query routines share with the front and the probe tool.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "driver/records/Records.h"

namespace orv::driver {

// A driver-private information class: what a POSIX front needs of a node in one query (its
// number, the 64-bit size, the link count of a folder, times in 100 ns units).
inline constexpr uint32_t FileNodeInformation = 1000;
// Another: the node's own name as its folder stores it (a 4-byte byte count, then UTF-16), which
// may differ in case from the name it was opened by.
inline constexpr uint32_t FileStoredNameInformation = 1001;
struct NodeInformation {
  uint64_t serial;
  uint64_t size;
  uint32_t linkCount;
  uint32_t attributes;
  int64_t creationTime, lastAccessTime, lastWriteTime;
  uint64_t uniqueId;
  uint32_t blockSize;
  uint32_t reserved;
};

struct VolumeSizes {
  uint64_t total;       // blocks
  uint64_t available;   // blocks
};
VolumeSizes ComputeVolumeSizes(const VCB& vcb);

// The counts a user is shown (df): the blocks of the medium, the free ones and what a write can
// still take, so that the used blocks are always medium − free. A rewritable volume: its
// capacity, the free blocks of its space bitmap as allocated now with those of files deleted
// since the last commit (what the next commit records; the integrity descriptor's count on a
// volume served for reading: udfinfo's figures), and the free blocks beyond the
// reserve the driver keeps for its own structures. A write-once volume that still takes data:
// the disc's capacity, the blocks after what was recorded, and what a file may still take; one
// that takes nothing more: its recorded blocks, none free.
struct UserBlockCounts {
  uint64_t medium = 0, free = 0, available = 0;
};
UserBlockCounts UserVisibleBlocks(const VCB& vcb);
// "UDF1.02" ... "UDF2.01", or "BLANK  ".
std::u16string FileSystemName(uint16_t revision);

// The entries of a folder listing (IRP_MN_QUERY_DIRECTORY) as the driver lays them in the
// caller's buffer: each entry starts with the offset of the next one (0 for the last), its fixed
// part follows, then its name (UTF-16, FileNameLength bytes, unterminated). Each record reads its
// fixed part from the entry's first byte; numbers are in the machine's order.
namespace listing {
template <class T>
T At(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace listing

// An entry of FileBothDirectoryInformation: 94 bytes, then the name.
struct BothDirectoryEntry {
  static constexpr uint32_t kFixedSize = 94;
  uint32_t nextEntryOffset = 0;
  uint32_t fileIndex = 0;          // the entry's resume value
  int64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0, changeTime = 0;
  int64_t endOfFile = 0, allocationSize = 0;
  uint32_t fileAttributes = 0;
  uint32_t fileNameLength = 0;     // bytes
  uint32_t eaSize = 0;
  uint8_t shortNameLength = 0;     // bytes of shortName
  char16_t shortName[12] = {};

  static BothDirectoryEntry Read(const uint8_t* p) {
    BothDirectoryEntry e;
    e.nextEntryOffset = listing::At<uint32_t>(p);
    e.fileIndex = listing::At<uint32_t>(p + 4);
    e.creationTime = listing::At<int64_t>(p + 8);
    e.lastAccessTime = listing::At<int64_t>(p + 16);
    e.lastWriteTime = listing::At<int64_t>(p + 24);
    e.changeTime = listing::At<int64_t>(p + 32);
    e.endOfFile = listing::At<int64_t>(p + 40);
    e.allocationSize = listing::At<int64_t>(p + 48);
    e.fileAttributes = listing::At<uint32_t>(p + 56);
    e.fileNameLength = listing::At<uint32_t>(p + 60);
    e.eaSize = listing::At<uint32_t>(p + 64);
    e.shortNameLength = p[68];
    std::memcpy(e.shortName, p + 70, sizeof e.shortName);
    return e;
  }
};

// An entry of FileNamesOnMediumInformation (Driver.h): 16 bytes, then the name.
struct NamesOnMediumEntry {
  static constexpr uint32_t kFixedSize = 16;
  uint32_t nextEntryOffset = 0;
  uint32_t fileIndex = 0;          // kMediumListingIndex with the entry's ordinal
  uint32_t fileAttributes = 0;
  uint32_t fileNameLength = 0;     // bytes

  static NamesOnMediumEntry Read(const uint8_t* p) {
    return {listing::At<uint32_t>(p), listing::At<uint32_t>(p + 4), listing::At<uint32_t>(p + 8),
            listing::At<uint32_t>(p + 12)};
  }
};

// Calls f(entry, name) for the entries of a listing of `used` bytes at `buffer`, of the record
// `Entry`, from the first on: while an entry's fixed part lies within `used` and its name within
// `nameBound` bytes of the buffer, up to the entry that names no next one.
template <class Entry, class F>
void ForEachListed(const uint8_t* buffer, uint32_t used, uint32_t nameBound, F&& f) {
  for (uint32_t at = 0; at + Entry::kFixedSize <= used;) {
    const uint8_t* p = buffer + at;
    const Entry e = Entry::Read(p);
    if (at + Entry::kFixedSize + e.fileNameLength > nameBound) break;
    std::u16string name(e.fileNameLength / 2, u'\0');
    std::memcpy(name.data(), p + Entry::kFixedSize, e.fileNameLength & ~1u);
    f(e, std::move(name));
    if (e.nextEntryOffset == 0) break;
    at += e.nextEntryOffset;
  }
}

}  // namespace orv::driver
