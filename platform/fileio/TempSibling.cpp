/*
 * Creates a hidden, randomly named file in the target's own folder, ready to be renamed over it,
 * and copies an existing target's permission bits.
 */
#include "platform/fileio/TempSibling.h"

#include "platform/fileio/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace orv::fileio {

int CreateTempSibling(const std::string& target, std::string& temp) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  std::random_device rd;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%.8x", static_cast<unsigned>(rd()));
    temp = folder + "/." + name + "." + suffix + ".part";
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Only a name already taken gets another try; any other error ends the loop with its errno.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temp.clear();
    return -1;
  }
  struct stat st {};
  // The umask cuts the mode given to open, but not the one given to fchmod.
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  return fd;
}

}  // namespace orv::fileio
