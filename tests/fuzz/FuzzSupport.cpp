/*
 * Gives a fuzzing process one folder to work in and a plain whole-file writer. The first WorkDir
 * call does the setup: it takes or makes the folder, then points the registry, drive and XDG
 * variables at subfolders of it. Call it before any code reads those variables.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace orv::fuzz {

namespace {

// Stays empty when ORV_FUZZ_DIR names the folder, so the exit handler removes only a folder made
// here.
std::string gOwnedDir;

void RemoveOwnedDir() {
  std::error_code ec;
  if (!gOwnedDir.empty()) std::filesystem::remove_all(gOwnedDir, ec);
}

std::string MakeWorkDir() {
  std::string dir;
  if (const char* given = std::getenv("ORV_FUZZ_DIR"); given != nullptr && *given != '\0') {
    dir = given;
    std::filesystem::create_directories(dir);
  } else {
    dir = std::filesystem::temp_directory_path().string() + "/orv-fuzz-XXXXXX";
    // mkdtemp overwrites the six X's in place, so dir holds the real name afterwards.
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make a work folder");
    gOwnedDir = dir;
    std::atexit(RemoveOwnedDir);
  }
  const struct {
    const char* var;
    const char* sub;
  } folders[] = {{"ORV_REGISTRY_DIR", "registry"}, {"ORV_VDRIVE_DIR", "vdrives"}, {"XDG_CONFIG_HOME", "config"},
                 {"XDG_DATA_HOME", "data"},        {"XDG_CACHE_HOME", "cache"},   {"XDG_STATE_HOME", "state"},
                 {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& f : folders) {
    const std::string path = dir + "/" + f.sub;
    std::filesystem::create_directories(path);
    // Mode 0700, which the XDG rules demand of the runtime folder.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv(f.var, path.c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return dir;
}

}  // namespace

const std::string& WorkDir() {
  static const std::string dir = MakeWorkDir();
  return dir;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose runs first, so the file is closed after a short write too, and errors in flushing
  // buffered bytes count.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace orv::fuzz
