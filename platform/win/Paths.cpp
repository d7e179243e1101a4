/*
 * Works out the suite's folders from environment variables, with fallbacks below the home folder,
 * and the install's folders from the running program's path. Nothing is cached, so a changed
 * variable counts from the next call. TempDir, StateDir and RuntimeDir also create their folder
 * through EnsureDir and can therefore throw.
 */
#include "platform/win/Paths.h"
#include "platform/fileio/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orv::paths {

// "/a//" becomes "/a"; the size test keeps "/" whole and lets an empty path through.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

// A variable set to nothing counts as unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string();
}

std::string XdgOr(const char* var, const char* fallbackBelowHome) {
  std::string v = Env(var);
  // The base-directory rules ignore relative paths.
  if (!v.empty() && v[0] == '/') return StripTrailingSlashes(v);
  return Home() + "/" + fallbackBelowHome;
}

using orv::fileio::FolderOf;

}  // namespace

std::string Home() {
  // HOME wins over the user database, which is asked only when HOME is unset or empty.
  std::string h = Env("HOME");
  if (!h.empty()) return StripTrailingSlashes(h);
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return StripTrailingSlashes(pw->pw_dir);
  }
  return "/";
}

std::string XdgConfigHome() { return XdgOr("XDG_CONFIG_HOME", ".config"); }
std::string XdgDataHome() { return XdgOr("XDG_DATA_HOME", ".local/share"); }
std::string XdgCacheHome() { return XdgOr("XDG_CACHE_HOME", ".cache"); }
std::string XdgStateHome() { return XdgOr("XDG_STATE_HOME", ".local/state"); }

std::string RegistryDir() {
  // Unlike the XDG variables, this one is taken even when its path is relative.
  std::string v = Env("ORV_REGISTRY_DIR");
  return v.empty() ? XdgConfigHome() + "/orv/registry" : StripTrailingSlashes(v);
}

std::string VDriveDir() {
  std::string v = Env("ORV_VDRIVE_DIR");
  return v.empty() ? XdgDataHome() + "/orv/vdrives" : StripTrailingSlashes(v);
}

std::string UserDataDir() { return XdgDataHome() + "/orv"; }

std::string TempDir() {
  std::string dir = XdgCacheHome() + "/orv/tmp";
  EnsureDir(dir, 0700);
  return dir;
}

std::string StateDir() {
  std::string dir = XdgStateHome() + "/orv";
  EnsureDir(dir, 0700);
  return dir;
}

std::string RuntimeDir() {
  std::string base = Env("XDG_RUNTIME_DIR");
  std::string dir = (!base.empty() && base[0] == '/') ? StripTrailingSlashes(base) + "/orv"
                                                      : XdgCacheHome() + "/orv/run";
  EnsureDir(dir, 0700);
  return dir;
}

std::string ProgramFile() {
  char buf[4096];
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return buf;
}

std::string ProgramDir() { return FolderOf(ProgramFile()); }

std::string ProgramLibraryDir() {
  std::string v = Env("ORV_LIB_DIR");
  if (!v.empty()) return StripTrailingSlashes(v);
  // A program at /opt/x/bin/tool gets /opt/x/lib.
  return FolderOf(ProgramDir()) + "/lib";
}

std::string ProgramDataDir() { return FolderOf(ProgramDir()) + "/share/orv"; }

void EnsureDir(const std::string& dir, unsigned mode) {
  if (dir.empty()) return;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    // A folder that already exists keeps its mode: the chmod below is not reached.
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("Not a folder: " + dir);
  }
  std::string parent = FolderOf(dir);
  // Missing parents get 0755 whatever the mode asked for. When RuntimeDir falls back to the cache
  // folder, "orv" is made with 0755 and only "run" below it with 0700.
  if (parent != dir && parent != "/" && parent != ".") EnsureDir(parent, 0755);
  // Another process may create the folder after the stat above, so EEXIST is no failure.
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create folder " + dir + ": " + std::strerror(errno));
  }
  chmod(dir.c_str(), mode);  // mkdir honours the umask; the mode asked for is what is meant
}

}  // namespace orv::paths
