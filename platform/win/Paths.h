// Where the suite keeps its files on Linux, in place of the fixed Windows paths.
//
//   registry hives      $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry
//   virtual drives      $ORV_VDRIVE_DIR, else $XDG_DATA_HOME/orv/vdrives
//   the user's files    $XDG_DATA_HOME/orv (default folders of projects, audio samples,
//                       labels, the title catalogue)
//   temporary files     $XDG_CACHE_HOME/orv/tmp (mode 0700; not /tmp, which is cleared at boot)
//   root diagnostics    $XDG_STATE_HOME/orv (root-level diagnostic files)
//   runtime (locks,     $XDG_RUNTIME_DIR/orv, else $XDG_CACHE_HOME/orv/run
//   sockets)
//   program folder      the install's share/orv (<program folder>/../share/orv)
//   library folder      <program folder>/../lib, or $ORV_LIB_DIR
//
// XDG defaults follow the XDG base-directory rules ($HOME/.config and so on). All paths are
// UTF-8 without a trailing slash. Plain C++: the driver uses it too.
#pragma once

#include <string>

namespace orv::paths {

// A folder path without its trailing "/"s; the root stays "/". (PathUtil's RemoveBackslash removes
// exactly one.)
std::string StripTrailingSlashes(std::string path);

std::string Home();
std::string XdgConfigHome();
std::string XdgDataHome();
std::string XdgCacheHome();
std::string XdgStateHome();

std::string RegistryDir();
std::string VDriveDir();
std::string UserDataDir();  // not created here: its users create the folders they write to
std::string TempDir();      // created with mode 0700 when missing
std::string StateDir();     // created when missing
std::string RuntimeDir();   // created with mode 0700 when missing

std::string ProgramFile();        // the running program's full path
std::string ProgramDir();         // its folder
std::string ProgramLibraryDir();  // where libraries loaded by name are found
std::string ProgramDataDir();     // the install's share/orv

// Creates a folder and its parents; `mode` applies to folders it creates. Throws
// std::runtime_error naming the folder when it cannot.
void EnsureDir(const std::string& dir, unsigned mode = 0755);

}  // namespace orv::paths
