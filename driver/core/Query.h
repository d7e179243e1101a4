// What the query routines share with the front and the probe tool.
#pragma once

#include <cstdint>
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

}  // namespace orv::driver
