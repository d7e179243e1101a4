// rmcmd: the authoring core's commands (see RmCommands.h).
#include "authoring/core/tools/RmCommands.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  return orv::rmcmd::Run(args, std::cout, std::cerr);
}
