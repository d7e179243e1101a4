#include "base/tools/StartFlags.h"

#include <strings.h>

bool StartedHidden = false;
std::uint32_t ExtraBoxFlags = 0;

void InitStartFlags(int argc, const char* const* argv, bool startedByAutomation) {
  StartedHidden = startedByAutomation || (argc > 1 && ::strcasecmp(argv[1], "/DDE") == 0);
  ExtraBoxFlags = StartedHidden ? 0x51000u : 0u;
}
