#include "base/registry/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/streams/Bigfiles.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;

namespace {

std::string Normal(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(name), ec);
  return (ec ? fs::path(name) : p).lexically_normal().string();
}

// "DWR", 1 to 4 upper-case hexadecimal digits and ".tmp", as CreateTempFile names its files.
bool HasOurNaming(const std::string& name) {
  if (name.size() < 8 || name.compare(0, 3, "DWR") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  std::string hex = name.substr(3, name.size() - 7);
  if (hex.empty() || hex.size() > 4) return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Our folder is usable for the cleanup only when it is a real folder of ours that nobody else
// can write to.
bool TempDirIsPrivate(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

bool orv::tempfiles::IsOwnTempFile(const std::string& fileName) {
  if (fileName.empty() || fileName[0] != '/') return false;
  fs::path p(Normal(fileName));
  std::string dir = orv::paths::TempDir();
  if (p.parent_path() != fs::path(dir).lexically_normal()) return false;
  if (!HasOurNaming(p.filename().string())) return false;
  return TempDirIsPrivate(dir);
}

void RegisterTempFile(const std::string& fileName) {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(orv::tempfiles::kListKey, true)) throw ERegistryException("Cannot open the list of temporary files");
  reg.WriteString(fileName, "1");
  reg.CloseKey();
}

std::string CreateTempFile(const std::string& folder) {
  std::string dir = folder.empty() ? orv::paths::TempDir() : Normal(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::random_device rd;
  unsigned start = rd() & 0xFFFF;
  for (unsigned k = 0; k < 0x10000; ++k) {
    unsigned unique = (start + k) & 0xFFFF;
    if (unique == 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/DWR%X.tmp", unique);
    std::string file = dir + name;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      RegisterTempFile(file);
      return file;
    }
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Cannot create file " + dir + "/DWR*.tmp");
}

bool DeleteTrackImage(const std::string& fileName) {
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) != 0) return errno == ENOENT;
  if (TFilelistStream::IsFilelist(fileName)) {
    TFilelistStream::DeleteDescriptorFiles(fileName);
    return true;
  }
  return ::unlink(fileName.c_str()) == 0;
}

void DeleteTempFile(const std::string& fileName) {
  if (fileName.empty() || !DeleteTrackImage(fileName)) return;
  TRegistry reg(HKEY_CURRENT_USER);
  if (reg.OpenKey(orv::tempfiles::kListKey, false) && reg.ValueExists(fileName)) reg.DeleteValue(fileName);
  reg.CloseKey();
}

void DeleteRegisteredTempFiles() {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(orv::tempfiles::kListKey, true)) return;
  for (const std::string& name : reg.GetValueNames()) {
    if (!orv::tempfiles::IsOwnTempFile(name)) {
      reg.DeleteValue(name);  // not ours: never deleted, not kept either
      continue;
    }
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) continue;  // gone: its value stays
    if (DeleteTrackImage(name)) reg.DeleteValue(name);
  }
  reg.CloseKey();
}
