// A layout library that has only its first and last entry points, and refuses every layout.
#include "platform/zederu/zederu.h"

extern "C" {
uint32_t udfInit(const TUdfParams*) { return 0; }
int32_t udfDeInit(uint32_t) { return 0; }
}
