// rmcmd: the authoring core's commands (see RmCommands.h).
#include "authoring/core/tools/RmCommands.h"
#include "base/tools/StartFlags.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<QCoreApplication> app;
  if (orv::rmcmd::NeedsWindowSystem(args)) {
    // The album builder draws its screens with fonts: a window system is needed, none is shown.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Without a session's runtime folder the platform takes a private one in the temporary
    // folder (as it would with a warning on every run).
    if (!std::getenv("XDG_RUNTIME_DIR")) {
      const std::string dir = "/tmp/runtime-" + std::to_string(getuid());
      mkdir(dir.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QuietPlatformChatter();
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    // The other commands draw nothing: no window system plugin, no font configuration to load
    // (a conversion or a check starts that much sooner).
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  return orv::rmcmd::Run(args, std::cout, std::cerr);
}
