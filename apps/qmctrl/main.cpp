// qmctrl: the control centre of the orvqm packet-writing file system.
#include <QApplication>

#include "apps/qmctrl/QmctrlStart.h"
#include "base/tools/StartFlags.h"

namespace {

const char kUsage[] =
    "usage: qmctrl [COMMAND]   the control centre; without a window until a question or wizard shows\n"
    "       qmctrl --help      this text\n"
    "Commands: /format (the format wizard), /defrag (the defragment wizard), /scan, /exit (ends the\n"
    "running control centre), /autostart (switches the starter's autostart on or off).\n"
    "A second start hands its command to the running qmctrl and ends.\n"
    "Settings: $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n";

}  // namespace

int main(int argc, char** argv) {
  if (PrintUsageWhenAsked(argc, argv, kUsage)) return 0;
  QApplication app(argc, argv);
  return qmctrl::RunQmctrl(app, app.arguments().mid(1), qmctrl::THooks());
}
