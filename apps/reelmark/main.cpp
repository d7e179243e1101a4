// reelmark: Video CD, Super Video CD and photo album authoring.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "apps/reelmark/ReelmarkStart.h"

namespace {

const char kUsage[] =
    "usage: reelmark [PROJECT.vcp]   the authoring window, with that project opened\n"
    "       reelmark --help          this text\n"
    "A second start hands its project file to the running reelmark and ends.\n"
    "Settings: $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  QApplication app(argc, argv);
  return RunReelmark(app, app.arguments().mid(1), TReelmarkHooks());
}
