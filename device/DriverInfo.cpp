/*
 * Finds the registry entry that belongs to a writer driver and reads its values. The list class
 * matches a driver identification against the subkey names, and an entry object then opens the
 * matched key read-only. The value "User" marks an entry as user-made, which decides both where
 * its ID is read from and whether it may be deleted.
 */
#include "device/DriverInfo.h"

#include <strings.h>

TDriverInfo::TDriverInfo(const std::string& keyName)
    : KeyName(keyName), Registry(std::make_unique<TRegistry>(HKEY_LOCAL_MACHINE)) {
  Registry->OpenKeyReadOnly(keyName);
}

TDriverInfo::~TDriverInfo() = default;

// The type is checked before reading, so a missing value or one of another type gives the default.
std::int32_t TDriverInfo::GetInteger(const std::string& name, std::int32_t defaultValue) {
  if (Registry->GetRawDataType(name) != REG_DWORD) return defaultValue;
  return Registry->ReadInteger(name);
}

bool TDriverInfo::GetBool(const std::string& name, bool defaultValue) {
  if (Registry->GetRawDataType(name) != REG_DWORD) return defaultValue;
  return Registry->ReadBool(name);
}

bool TDriverInfo::IsUserEntry() { return Registry->ValueExists("User"); }

std::string TDriverInfo::GetID() {
  const std::string name = IsUserEntry() ? "OrgID" : "ID";
  const std::uint32_t type = Registry->GetRawDataType(name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
  return Registry->ReadString(name);
}

namespace {

// A null device or a failed query gives an empty identification, which matches no entry.
std::string DriverIdOf(IBlockDevice* device) {
  TDeviceInfo info{};
  if (device == nullptr || device->GetDeviceInfo(&info) != HW_OK) return std::string();
  return orv::hw::GetFixedText(info.DriverId);
}

}  // namespace

// Compares the unescaped name but returns the key as stored, because callers use it to open or
// delete the subkey. The first match wins, not the longest: with "AB" listed before "ABC", the
// identification "ABCD" finds "AB".
std::string TDriverInfoList::FindKeyName(const std::string& identification) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(KeyName)) return std::string();
  for (const std::string& key : reg.GetKeyNames()) {
    const std::string name = orv::registry::UnescapeKeyComponent(key);
    // An empty name would be a prefix of everything. A name longer than the identification cannot
    // be a prefix of it.
    if (name.empty() || name.size() > identification.size()) continue;
    if (strncasecmp(name.c_str(), identification.c_str(), name.size()) == 0) return key;
  }
  return std::string();
}

std::unique_ptr<TDriverInfo> TDriverInfoList::FindByName(const std::string& identification) {
  const std::string key = FindKeyName(identification);
  if (key.empty()) return nullptr;
  return std::make_unique<TDriverInfo>(KeyName + "\\" + key);
}

std::unique_ptr<TDriverInfo> TDriverInfoList::FindByDevice(IBlockDevice* device) {
  return FindByName(DriverIdOf(device));
}

bool TDriverInfoList::DeleteUserEntry(IBlockDevice* device) {
  const std::string key = FindKeyName(DriverIdOf(device));
  if (key.empty()) return false;
  {
    // The inner scope destroys the entry object, and its registry object with it, before the key
    // is deleted.
    TDriverInfo entry(KeyName + "\\" + key);
    if (!entry.IsUserEntry()) return false;
  }
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(KeyName, false)) return false;
  return reg.DeleteKey(key);
}

// A device without a matching entry counts as user-defined too, and so does a null device.
bool TDriverInfoList::IsUserDefined(IBlockDevice* device) {
  std::unique_ptr<TDriverInfo> entry = FindByDevice(device);
  return entry == nullptr || entry->IsUserEntry();
}
