#include "engine/EngineSettings.h"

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
  static TEngineTimings t;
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

}  // namespace orv::engine
