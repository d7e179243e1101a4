// Engine timings for tests of whole jobs: waits and retries of milliseconds instead of seconds,
// every progress line reported, a write still allowed ten seconds on a loaded machine.
#pragma once

#include "engine/EngineSettings.h"

namespace orv::enginetest {

inline orv::engine::TEngineTimings FastTestTimings() { return orv::engine::FastEngineTimings(); }

}  // namespace orv::enginetest
