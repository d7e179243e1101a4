// discwright: the disc-burning program.

#include "base/tools/StartFlags.h"
#include "burner/StartUp.h"

namespace {

// Answered before any window or display is needed.
const char kUsage[] =
    "usage: discwright [PROJECT.vcd]\n"
    "       discwright /OPEN [...]      starts without opening a project\n"
    "       discwright /DDE             starts hidden for a DDE client (ends after its first macro)\n"
    "       discwright /Automation      serves automation clients on the session bus, without a window\n"
    "                                   (when discwright runs already, that instance serves them)\n"
    "       discwright /jukesim ...     every writing job only simulates\n"
    "       discwright --help           this text\n"
    "A second start hands its arguments to the running instance and ends.\n"
    "Settings:       $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n"
    "Virtual drives: $ORV_VDRIVE_DIR, else $XDG_DATA_HOME/orv/vdrives (managed with vdrive)\n"
    "Own files:      $XDG_DATA_HOME/orv (projects, audio samples, labels, disc titles)\n";

}  // namespace

int main(int argc, char** argv) {
  if (PrintUsageWhenAsked(argc, argv, kUsage)) return 0;
  // A project file that is not opened is said by the window (a later start's too).
  if (const int rc = RefuseUnknownArguments(argc, argv, "discwright",
                                            {"/OPEN", "/DDE", "/Automation", "/Embedding", "-Embedding", "/jukesim"},
                                            TStartFiles::Project);
      rc >= 0)
    return rc;
  UseOffscreenForHiddenStart(argc, argv);
  // The multimedia backend's notes (its wizard's sound devices, the player) are no news to a user.
  QuietPlatformChatter();
  const auto app = MakeWindowApplication<TDiscwrightApplication>(
      argc, argv, "discwright",
      "QT_QPA_PLATFORM=offscreen runs it unseen, and \"discwright /Automation\" serves automation clients without one");
  if (!app) return 1;
  return RunDiscwright(*app);
}
