// The erase and the physical format of the medium in a served drive, through the drive's Volume
// (the volume's handles are checked and the mounted volume goes first).
#pragma once

#include <cstdint>

#include "driver/front/Front.h"
#include "driver/records/Records.h"

namespace orv::driver {

// Erases the medium in `volume`'s drive. Refused with STATUS_SHARING_VIOLATION while a handle of
// its volume is open (a mounted volume without handles is dismounted first; the next access
// mounts what the medium then holds), STATUS_MEDIA_WRITE_PROTECTED for a protected medium and
// STATUS_NO_MEDIA_IN_DEVICE without one. CD-RW, MRW and DVD-RW are blanked (*erased true); other
// media are left as they are (STATUS_SUCCESS, *erased false). A failing drive command answers
// its status with the drive's 14 status bytes in `driveStatus`.
NTSTATUS EraseVolumeMedium(Volume& volume, bool quick, bool* erased, uint8_t driveStatus[14]);

// The physical format of the medium in `volume`'s drive: the drive's format command by medium
// and option bits (bit 0 the quick format of a DVD-RW, bit 1 a CD-RW or MRW formatted as a
// DVD+RW would be, bit 2 DVD-RAM without the spare-area option). Refused like the erase while
// handles are open; media without a physical format are left alone (*formatted false).
NTSTATUS FormatVolumeMediumPhysically(Volume& volume, uint8_t options, bool* formatted, uint8_t driveStatus[14]);

}  // namespace orv::driver
