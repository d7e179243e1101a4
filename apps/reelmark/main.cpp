// reelmark: Video CD, Super Video CD and photo album authoring.
#include <QApplication>


#include "base/tools/StartFlags.h"
#include "apps/reelmark/ReelmarkStart.h"

namespace {

const char kUsage[] =
    "usage: reelmark [PROJECT.vcp]   the authoring window, with that project opened\n"
    "       reelmark --help          this text\n"
    "A second start hands its project file to the running reelmark and ends.\n"
    "Settings: $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n";

}  // namespace

// Usage and argument checks run before the application object is made, so these answers don't
// depend on a window system.
int main(int argc, char** argv) {
  if (PrintUsageWhenAsked(argc, argv, kUsage)) return 0;
  // A negative result means go on; zero or more is the exit status.
  if (const int rc = RefuseUnknownArguments(argc, argv, "reelmark", {}, TStartFiles::ProjectSaidHere); rc >= 0)
    return rc;
  const auto app = MakeWindowApplication<QApplication>(
      argc, argv, "reelmark", "QT_QPA_PLATFORM=offscreen runs it unseen, and rmcmd authors discs without one");
  if (!app) return 1;
  // mid(1) drops the program's name, which RunReelmark expects to be gone. With empty hooks it
  // uses the linked encoder probe and the main window's own project loader.
  return RunReelmark(*app, app->arguments().mid(1), TReelmarkHooks());
}
