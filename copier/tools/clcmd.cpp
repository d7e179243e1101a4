// clcmd: the copier's command line (see copier/tools/ClCommands.h).
#include <QCoreApplication>

#include <string>
#include <vector>

#include "copier/tools/ClCommands.h"

int main(int argc, char** argv) {
  HoldInterruptSignals();
  QCoreApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunClcmd(args);
}
