// discwright: the disc-burning program. Its main window is not built yet; until then the program
// starts, says which parts of the suite this build holds, and ends.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "platform/win/Paths.h"

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName("discwright");
  QCoreApplication app(argc, argv);
  std::printf("discwright %s\n", "5.0");
  std::printf("Settings are kept in %s; virtual drives in %s.\n",
              orv::paths::RegistryDir().c_str(), orv::paths::VDriveDir().c_str());
  std::printf("This build holds the base services, the virtual drives, the hardware-access and "
              "layout libraries, the writing engine, disc projects and writing jobs; the main "
              "window is not built yet. The tools vdrive and dwtool beside this program drive "
              "them from the command line.\n");
  return 0;
}
