#include "base/tools/StartFlags.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

bool StartedHidden = false;
std::uint32_t ExtraBoxFlags = 0;

void InitStartFlags(int argc, const char* const* argv, bool startedByAutomation) {
  StartedHidden = startedByAutomation || (argc > 1 && ::strcasecmp(argv[1], "/DDE") == 0);
  ExtraBoxFlags = StartedHidden ? 0x51000u : 0u;
}

bool PrintUsageWhenAsked(int argc, const char* const* argv, const char* usage) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return false;
  std::fputs(usage, stdout);
  return true;
}
