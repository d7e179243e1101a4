// The eject of a drive that the daemon serves, as the control centre and qmcmd make it.
#pragma once

#include <string>

namespace orv::driver {

// The reason told when the served drive holds no medium, in the control interface's wording.
inline constexpr char kNoMediumInDrive[] = "there is no medium in the drive";

// The reason told when the daemon that served the mount ended without unmounting it (killed or
// crashed): the mount answers nothing any more, and nothing there can be written back.
inline constexpr char kMountWithoutDaemon[] = "the daemon that served the mount has ended";

// A flush of the root of the mount `mountDir`: the daemon writes every file's data and the
// volume back. False, with the reason in `why`, when it did not.
bool WriteBackServedVolume(const std::string& mountDir, std::string* why);

// Ejects the medium of the drive served on `mountDir`: the volume written back as above, then
// the storage eject on the volume handle (the root) has the driver write what is still pending,
// let go of the door it holds (for pending data or for the control centre's eject question) and
// open the tray. False, with the reason in `why`, when the volume was not written back (the
// medium stays in the drive), the drive holds no medium (kNoMediumInDrive), the mount's daemon
// has ended (kMountWithoutDaemon) or the drive did not eject.
bool EjectServedMedium(const std::string& mountDir, std::string* why);

}  // namespace orv::driver
