/*
 * Holds the engine's process-wide settings, timings and device settings callback behind one mutex.
 * Getters return copies, so a later change does not affect values already fetched.
 */
#include "engine/EngineSettings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orv::engine {
namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
TEngineGlobalSettings& Globals() {
  static TEngineGlobalSettings g;
  return g;
}
TDeviceSettingsReader& Reader() {
  static TDeviceSettingsReader r;
  return r;
}
TEngineTimings& Timings() {
  // The environment is read once, on first use; only the exact value "fast" selects the short
  // timings. SetEngineTimings replaces the result either way.
  static TEngineTimings t = [] {
    const char* choice = std::getenv("ORV_ENGINE_TIMINGS");
    return choice != nullptr && std::strcmp(choice, "fast") == 0 ? FastEngineTimings() : TEngineTimings{};
  }();
  return t;
}
}  // namespace

TEngineGlobalSettings EngineGlobalSettings() {
  std::lock_guard<std::mutex> l(Lock());
  return Globals();
}
void SetEngineGlobalSettings(const TEngineGlobalSettings& settings) {
  std::lock_guard<std::mutex> l(Lock());
  Globals() = settings;
}
void SetDeviceSettingsReader(TDeviceSettingsReader reader) {
  std::lock_guard<std::mutex> l(Lock());
  Reader() = std::move(reader);
}
TEngineDeviceSettings ReadDeviceSettings(IBlockDevice* device) {
  TDeviceSettingsReader r;
  {
    std::lock_guard<std::mutex> l(Lock());
    // Copied so that the callback runs without the lock: it may then call the functions here,
    // which would otherwise deadlock on the non-recursive mutex.
    r = Reader();
  }
  return r ? r(device) : TEngineDeviceSettings{};
}
TEngineTimings EngineTimings() {
  std::lock_guard<std::mutex> l(Lock());
  return Timings();
}
void SetEngineTimings(const TEngineTimings& timings) {
  std::lock_guard<std::mutex> l(Lock());
  Timings() = timings;
}
// Builds a set without installing it; fields not assigned keep their defaults.
TEngineTimings FastEngineTimings() {
  TEngineTimings t;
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

}  // namespace orv::engine
