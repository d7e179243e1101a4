// Puts a plain image of 2048-byte sectors (an .iso or .udf file) on a medium of a chosen kind:
//  - cd-rom, dvd-rom: a pressed disc of exactly the image, one closed session;
//  - cd-rw, dvd-rw, dvd+rw, dvd-ram: a medium of exactly the image, formatted for random writes
//    (as FormatOverwritable leaves it): the volume in the image was made for a medium of its size;
//  - cd-r, dvd-r, dvd+r: the image as one finished incremental track of a session left open, so
//    the disc stays appendable (the track's next writable address follows it).
// The disc in the drive is replaced. Throws ConfigError for an unreadable image, a size that is
// not a whole number of sectors or does not fit the kind; DriveError/DriveInUse as loading a disc.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vdrive/VDrive.h"

namespace orv::vdrive {

void LoadPlainImage(Drive& drive, const std::string& imagePath, MediumKind kind);
// The most sectors an image may have on a medium of `kind`.
int32_t PlainImageCapacity(MediumKind kind);

}  // namespace orv::vdrive
