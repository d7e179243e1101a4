// Whole-volume format by volume class: lays a new, empty UDF file system on the medium of a drive.
//
//  - class 0: rewritable medium with a space bitmap (DVD-RAM); revisions 1.02, 1.50, 2.00, 2.01.
//  - class 3: rewritable packet medium (CD-RW, DVD+RW, DVD-RW, MRW) with sparing tables when the
//    medium asks for them; revisions 1.02, 1.50, 2.00, 2.01.
//  - class 2: write-once medium (CD-R, DVD-R) with a virtual allocation table; revisions 1.50,
//    2.00, 2.01.
// The revision asked for is the one recorded in the volume's descriptors.
//
// The format is refused while any handle of the drive's volume is open; a volume that is mounted
// without handles is dismounted first and the new one is mounted by the next access.
#pragma once

#include <cstdint>
#include <string>

#include "driver/front/Front.h"
#include "driver/records/Records.h"

namespace orv::driver {

// An unsupported revision for the class (class 2 also refuses 1.02).
inline constexpr NTSTATUS UDF_BAD_REVISION = 0x8007;
// A write-once disc whose open session holds a volume already (with its files): a new volume
// needs a session of its own, after that one is closed.
inline constexpr NTSTATUS UDF_SESSION_HOLDS_VOLUME = 0x8008;

struct FormatOptions {
  bool checkPackets = false;   // class 3: read every packet back, unreadable ones kept out of use
  bool noEndAnchors = false;   // class 3: leave the end of the formatted area unwritten
};

// Formats the medium in `volume`'s drive. `volumeClass` 0, 2 or 3; `revision` 0x0102, 0x0150,
// 0x0200 or 0x0201; `label` UTF-8 (at most 30 characters are recorded).
// Anything but STATUS_SUCCESS is a failure (UDF_BAD_REVISION is positive: NT_SUCCESS holds it).
// Results: STATUS_SUCCESS; UDF_BAD_REVISION; STATUS_INVALID_PARAMETER for a class the medium
// cannot take or nothing formatted on a packet medium; STATUS_SHARING_VIOLATION while handles are
// open; STATUS_NO_MEDIA_IN_DEVICE; STATUS_MEDIA_WRITE_PROTECTED; STATUS_DISK_CORRUPT_ERROR when a
// write or flush failed (the medium then holds no usable volume).
NTSTATUS FormatVolume(Volume& volume, uint16_t volumeClass, uint16_t revision, const std::string& label,
                      const FormatOptions& options = {});

// "1.02" → 0x0102 ...; 0 for text that is not one of the four revisions.
uint16_t ParseUdfRevision(const std::string& text);

}  // namespace orv::driver
