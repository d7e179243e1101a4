// The engine's settings taken from the program's settings objects.
#include <map>
#include <memory>
#include <string>

#include "base/settings/DWRSett.h"
#include "engine/EngineSettings.h"

namespace orv::engine {

namespace {
// Both the stored settings and the later lookup take their key from here, so a recorder is found
// again as long as it reports the same text.
std::string Identification(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return std::string();
  return orv::hw::GetFixedText(info.Identification);
}
}  // namespace

void UseProgramSettings(const std::vector<ComPtr<ICDRDevice>>& recorders) {
  TGlobalSettings& global = GlobalSettings();
  TEngineGlobalSettings engine;
  engine.WriteBuffers = global.WriteBuffers();
  engine.WriteSectorCount = global.WriteSectorCount();
  engine.Developer = global.Developer();
  SetEngineGlobalSettings(engine);

  // The map is filled before the reader is installed and not changed afterwards, so threads can
  // search it without a lock. A further call builds a new map.
  auto devices = std::make_shared<std::map<std::string, TEngineDeviceSettings>>();
  for (const auto& recorder : recorders) {
    const std::string id = Identification(recorder.Get());
    std::unique_ptr<TDevSettings> settings = global.CreateDevSettings(id);
    TEngineDeviceSettings d;
    d.WriteCDText = settings->WriteCDText();
    d.WriteUPC = settings->WriteUPC();
    d.WriteISRC = settings->WriteISRC();
    d.UseBurnProof = settings->UseBurnProof();
    d.UseDirectWrite = settings->UseDirectWrite();
    d.WriteSpeed = settings->WriteSpeed();
    (*devices)[id] = d;
  }
  // The lambda shares ownership of the map and so keeps it alive after this function returns. A
  // recorder that was not handed in gets the defaults.
  SetDeviceSettingsReader([devices](IBlockDevice* device) {
    auto it = devices->find(Identification(device));
    return it == devices->end() ? TEngineDeviceSettings{} : it->second;
  });
}

}  // namespace orv::engine
