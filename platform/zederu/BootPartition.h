// The partition type a hard-disk emulation boot entry records (El Torito 2.0, section 2.5:
// "System Type"): the type byte of the one used partition in the image's master boot record.
// Shared by zederu-mkimage and the data track's layout run; the library itself reads no file data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zederu {

// Mbr holds the first Size bytes of the image. Returns the type, or -1 with Why set: no master
// boot record (short, or no 55 AA signature), or not exactly one used partition.
inline int BootPartitionType(const uint8_t* mbr, size_t size, std::string& why) {
  if (size < 512 || mbr[510] != 0x55 || mbr[511] != 0xAA) {
    why = "has no master boot record: hard-disk emulation needs one";
    return -1;
  }
  int type = 0, used = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t t = mbr[0x1BE + 16 * i + 4];
    if (t == 0) continue;
    if (used++ == 0) type = t;
  }
  if (used != 1) {
    why = "has " + std::to_string(used) + " partitions: hard-disk emulation needs exactly one";
    return -1;
  }
  return type;
}

}  // namespace zederu
