// copyloom: the disc copier.
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "copier/automation/CopierAutomation.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "/Automation") == 0 || std::strcmp(argv[1], "-Embedding") == 0)) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("copyloom"));
    app.setApplicationVersion(QStringLiteral(ORV_SUITE_VERSION));
    return RunCopyloomAutomationServer(app);
  }
  std::fputs("usage: copyloom /Automation   serves automation clients on the session bus, without a window\n", stderr);
  return 2;
}
