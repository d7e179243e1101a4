// Internal access to a drive's medium for the image loader. Not part of the public API.
#pragma once

#include "platform/vdrive/Medium.h"

#include <functional>

namespace orv::vdrive {

struct DriveAccess {
  // Replaces the drive's medium by `model`, whose sectors `fill` writes into the new store
  // (a fresh medium folder, renamed into place when complete). ConfigError when a medium is
  // present and !replace, DriveError while writing or when removal is prevented.
  static void InstallMedium(Drive& d, const detail::MediumModel& model,
                            const std::function<void(detail::SectorStore&)>& fill, bool replace);
};

}  // namespace orv::vdrive
