// dwtool: makes and shows disc project files from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "base/tools/StartFlags.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/tools/DwCommands.h"

namespace {

int Usage(std::ostream& err) {
  err << "usage: dwtool <command> [arguments]\n";
  for (const auto& c : orv::dwtool::Commands()) err << "  dwtool " << c.Name << " " << c.Usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(std::cerr);
  // The writing jobs run their windows offscreen: the platform's notes on them are no news here.
  QuietPlatformChatter();
  // A track's file systems are chosen here by the --fs values of "dwtool new".
  orv::datatrack::SetLargeFileChoice(
      "\"dwtool new\" lays such a file out with --fs iso3 (joliet and a UDF revision may be added) or with a UDF "
      "revision alone (--fs udf102, udf150, udf200 or udf201)");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(std::cout);
    return 0;
  }
  for (const auto& c : orv::dwtool::Commands()) {
    if (name != c.Name) continue;
    std::vector<std::string> args(argv + 2, argv + argc);
    // "dwtool CMD --help": the command's usage, to standard output.
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") {
        std::cout << "usage: dwtool " << c.Name << " " << c.Usage << "\n";
        return 0;
      }
    }
    try {
      return c.Run(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
      std::cerr << "dwtool " << name << ": " << e.what() << "\n";
      return 1;
    }
  }
  std::cerr << "dwtool: unknown command \"" << name << "\"\n";
  return Usage(std::cerr);
}
