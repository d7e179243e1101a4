// qmctrl: the control centre of the orvqm packet-writing file system.
#include <QApplication>
#include <QStringList>

#include <cstdio>

#include "apps/qmctrl/QmctrlStart.h"
#include "base/tools/StartFlags.h"
#include "packetwriting/ui/QmCommands.h"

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
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // A second start hands its command over before it needs a window system.
  qmctrl::TInstanceGuard guard;
  if (const int rc = qmctrl::HandOverIfRunning(guard, args); rc >= 0) return rc;
  // "/exit" with no control centre running has nothing to end: it needs no window system.
  if (args.size() == 1 && qm::CommandOf(args.front()) == qm::TCommand::Exit) {
    std::fprintf(stderr, "qmctrl: no control centre runs: there is nothing to end.\n");
    return 0;
  }
  const auto app = MakeWindowApplication<QApplication>(
      argc, argv, "qmctrl",
      "its questions and wizards are windows (QT_QPA_PLATFORM=offscreen runs it unseen, where nobody answers them)");
  if (!app) return 1;
  return qmctrl::RunQmctrl(*app, args, qmctrl::THooks(), &guard);
}
