#include "base/registry/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The start time of process Pid (field 22 of /proc/<pid>/stat, clock ticks after boot), or "" when
// there is no such process. With the pid it names one process: a pid used again is another one.
std::string StartTimeOf(long pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return std::string();
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return std::string();
  // Field 3 (the state) follows; the start time is field 22.
  int field = 2;
  for (++p; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  std::string start;
  for (; *p >= '0' && *p <= '9'; ++p) start.push_back(*p);
  return start;
}

}  // namespace

namespace {

std::string FirstLineOf(const char* file) {
  std::FILE* f = std::fopen(file, "r");
  if (!f) return std::string();
  char buf[128] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  std::string line = got ? buf : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// This boot of the machine, and the pid namespace this process sees (its pids are of that one).
std::string BootId() { return FirstLineOf("/proc/sys/kernel/random/boot_id"); }
std::string PidNamespace() {
  char link[64] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  std::string ns = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
  for (char& c : ns)
    if (c == ' ') c = '_';
  return ns;
}

}  // namespace

std::string orv::tempfiles::OwnerTag() {
  static const std::string tag = std::to_string(::getpid()) + " " + StartTimeOf(::getpid()) + " " + BootId() + " " +
                                 PidNamespace();
  return tag;
}

bool orv::tempfiles::OwnerRuns(const std::string& tag) {
  // "<pid> <start time> <boot id> <pid namespace>"; "1" (older lists) names no process.
  std::string fields[4];
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t blank = k < 3 ? tag.find(' ', at) : tag.size();
    if (blank == std::string::npos || blank == at) return false;
    fields[k] = tag.substr(at, blank - at);
    at = blank + 1;
  }
  // A process of an earlier boot has ended; one of another pid namespace (a container sharing
  // the user's files) cannot be looked up from here: its files stay its own.
  if (fields[2] != BootId()) return false;
  if (fields[3] != PidNamespace()) return true;
  long pid = 0;
  for (char c : fields[0]) {
    if (c < '0' || c > '9' || pid > 4194304) return false;
    pid = pid * 10 + (c - '0');
  }
  const std::string start = StartTimeOf(pid);
  return !start.empty() && start == fields[1];
}

bool orv::tempfiles::IsOwnTempFile(const std::string& fileName) {
  // CreateTempFile lists absolute, normal names; any other form was not made by it.
  if (fileName.empty() || fileName[0] != '/') return false;
  fs::path p(fileName);
  if (p.lexically_normal() != p || !p.has_filename()) return false;
  return HasOurNaming(p.filename().string());
}

void RegisterTempFile(const std::string& fileName) {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(orv::tempfiles::kListKey, true)) throw ERegistryException("Cannot open the list of temporary files");
  reg.WriteString(orv::tempfiles::ValueName(fileName), orv::tempfiles::OwnerTag());
  reg.CloseKey();
}

std::string orv::tempfiles::ValueName(const std::string& fileName) { return orv::registry::CaseExactName(fileName); }

std::string CreateTempFile(const std::string& folder) {
  const std::string dir = orv::paths::StripTrailingSlashes(folder.empty() ? orv::paths::TempDir() : Normal(folder));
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
  if (!reg.OpenKey(orv::tempfiles::kListKey, false)) return;
  reg.DeleteValue(orv::tempfiles::ValueName(fileName));
  // A list written before names kept their case holds the plain path: only that exact name.
  for (const std::string& stored : reg.GetValueNames()) {
    if (stored == fileName) reg.DeleteValue(stored);
  }
  reg.CloseKey();
}

namespace {

// The listed files whose process has ended (its run was interrupted, or it ended without
// deleting them): Each(stored value name, path) for every one, in the list's order. The files of
// running processes, this one's included, belong to their jobs, which delete them.
template <class F>
void ForEachLeftFile(TRegistry& reg, F&& each) {
  for (const std::string& stored : reg.GetValueNames()) {
    std::string owner;
    try {
      owner = reg.ReadString(stored);
    } catch (const std::exception&) {
      owner.clear();   // not a text: no owner recorded
    }
    if (orv::tempfiles::OwnerRuns(owner)) continue;
    std::string name;
    if (!orv::registry::FromCaseExactName(stored, name)) name = stored;  // listed as a plain path
    each(stored, name);
  }
}

}  // namespace

bool LeftTempFilesExist() {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(orv::tempfiles::kListKey)) return false;
  bool found = false;
  ForEachLeftFile(reg, [&](const std::string&, const std::string& name) {
    struct stat st {};
    if (!found && orv::tempfiles::IsOwnTempFile(name) && ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      found = true;
  });
  return found;
}

void DeleteRegisteredTempFiles() {
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKey(orv::tempfiles::kListKey, true)) return;
  ForEachLeftFile(reg, [&](const std::string& stored, const std::string& name) {
    auto dropForeign = [&] {
      std::fprintf(stderr, "Temporary files: \"%s\" is not one of ours; it is left alone and no longer listed\n",
                   name.c_str());
      reg.DeleteValue(stored);
    };
    if (!orv::tempfiles::IsOwnTempFile(name)) {
      dropForeign();
      return;
    }
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      // Gone: its value stays. Not reachable now: it stays for a later cleanup.
      if (errno != ENOENT) std::fprintf(stderr, "Temporary files: \"%s\": %s\n", name.c_str(), std::strerror(errno));
      return;
    }
    // Only a regular file of ours (never a link, never another user's file) is deleted, in
    // whichever folder the user chose for temporary files.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      dropForeign();
      return;
    }
    if (DeleteTrackImage(name)) {
      reg.DeleteValue(stored);
    } else {
      std::fprintf(stderr, "Temporary files: \"%s\" cannot be deleted: %s\n", name.c_str(), std::strerror(errno));
    }
  });
  reg.CloseKey();
}
