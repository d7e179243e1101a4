#include "driver/control/ServedEject.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kelvor/Kelvor.h"

namespace orv::driver {

namespace {

// Why a step failed with `err`: the reasons callers tell apart in their own words, every other
// one as `failed` with the system's text.
std::string Reason(int err, const std::string& failed) {
  if (err == ENOMEDIUM) return kNoMediumInDrive;
  if (err == ENOTCONN) return kMountWithoutDaemon;
  return failed + " (" + std::strerror(err) + ")";
}

// The mount's root, opened; -1 with the reason in `why`.
int OpenRoot(const std::string& mountDir, std::string* why) {
  const int fd = ::open(mountDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = errno;
  if (fd < 0 && why) *why = Reason(err, "the mount " + mountDir + " does not open");
  return fd;
}

// A medium that left the drive after its mount's root was opened holds nothing to write back,
// as one that was gone before: told as no medium, not as a write-back that failed; so is a
// daemon that ended in between.
bool Flush(int root, const std::string& mountDir, std::string* why) {
  if (::fsync(root) == 0) return true;
  const int err = errno;
  if (why) *why = Reason(err, "the volume on " + mountDir + " was not written back");
  return false;
}

}  // namespace

bool WriteBackServedVolume(const std::string& mountDir, std::string* why) {
  const int root = OpenRoot(mountDir, why);
  if (root < 0) return false;
  const bool ok = Flush(root, mountDir, why);
  ::close(root);
  return ok;
}

bool EjectServedMedium(const std::string& mountDir, std::string* why) {
  const int root = OpenRoot(mountDir, why);
  if (root < 0) return false;
  bool ok = Flush(root, mountDir, why);
  if (ok && ::ioctl(root, kelvor::IOCTL_STORAGE_EJECT_MEDIA) != 0) {
    ok = false;
    if (why)
      *why = errno == EBUSY ? "the drive refuses: its door is held by another program"
                            : std::string("the drive did not eject (") + std::strerror(errno) + ")";
  }
  ::close(root);
  return ok;
}

}  // namespace orv::driver
