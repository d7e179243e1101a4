// A second program that saves and loads the global settings, for the tests that check what two
// programs sharing the settings see of each other's work.
//   saveload <tag> <count> [seconds]
//                            count times, or until `seconds` have passed: saves the settings of
//                            writer <tag> (A or B), then loads them into a fresh object and checks
//                            that what it sees is one writer's whole state. Prints "rounds <n>",
//                            the rounds done. Exit 0 when every load was whole; 1 with the first
//                            torn state or exception on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/settings/DWRSett.h"
#include "base/settings/tests/SettingsWriters.h"

int main(int argc, char** argv) {
  if ((argc != 4 && argc != 5) || std::strcmp(argv[1], "saveload") != 0 || std::strlen(argv[2]) != 1) {
    std::fprintf(stderr, "usage: saveload <A|B> <count> [seconds]\n");
    return 64;
  }
  const char tag = argv[2][0];
  const int count = std::atoi(argv[3]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(argc == 5 ? std::atoi(argv[4]) : 86400);
  int i = 0;
  for (; i < count && std::chrono::steady_clock::now() < end; ++i) {
    try {
      TGlobalSettings mine(kGlobalSettingsKey);
      orv::test::ApplyWriterState(mine, tag);
      mine.Save();
      TGlobalSettings seen(kGlobalSettingsKey);
      seen.Load();
      const QString whose = orv::test::WriterOf(seen);
      if (whose.isEmpty()) {
        std::fprintf(stderr, "round %d: torn state: %s\n", i, qPrintable(orv::test::DescribeState(seen)));
        return 1;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "round %d: %s\n", i, e.what());
      return 1;
    }
  }
  std::printf("rounds %d\n", i);
  return 0;
}
