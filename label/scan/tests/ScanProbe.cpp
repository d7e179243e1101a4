// Acquires one picture from a SANE device and prints the bitmap file's name:
//   label_scan_probe <device>
// SANE reads its configuration once per process, so each configuration a test tries is scanned
// by a process of its own.
#include <QApplication>

#include <cstdio>

#include "label/scan/TwainSource.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  TTwainSourceManager manager;
  if (!manager.Loaded()) {
    std::fprintf(stderr, "SANE could not be initialised\n");
    return 1;
  }
  manager.SetSource(argv[1]);
  if (!manager.Acquire(nullptr)) {
    std::fprintf(stderr, "%s\n", manager.Error().empty() ? "cancelled" : manager.Error().c_str());
    return 1;
  }
  std::printf("%s\n", manager.AcquiredFile().c_str());
  return 0;
}
