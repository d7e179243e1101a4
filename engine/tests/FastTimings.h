// Engine timings for tests of whole jobs: waits and retries of milliseconds instead of seconds,
// every progress line reported, a write still allowed ten seconds on a loaded machine.
#pragma once

#include "engine/EngineSettings.h"

namespace orv::enginetest {

inline orv::engine::TEngineTimings FastTestTimings() {
  orv::engine::TEngineTimings t;
  t.RecorderInfoRetry = 1;
  t.InitWriteRetry = 1;
  t.MediumRetry = 20;
  t.AfterSimulationWait = 20;
  t.AfterLeadOut = 0;
  t.EjectRetry = 1;
  t.ReloadWait = 0;
  t.WriteCompletion = 10000;
  t.PollBeforeVerify = 1;
  t.KindTwoInterval = 0;
  return t;
}

}  // namespace orv::enginetest
