// rmcmd: the authoring core's commands (see RmCommands.h).
#include "authoring/core/tools/RmCommands.h"
#include "base/tools/StartFlags.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <iostream>

int main(int argc, char** argv) {
  // The album builder draws its screens with fonts: a window system is needed, none is shown.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Without a session's runtime folder the platform takes a private one in the temporary folder
  // (as it would with a warning on every run).
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string dir = "/tmp/runtime-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  QuietPlatformChatter();
  QGuiApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  return orv::rmcmd::Run(args, std::cout, std::cerr);
}
