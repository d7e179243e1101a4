// The writer-driver entries the system keeps in the machine registry: one numbered (or named)
// subkey per writer driver under a parent key that the caller gives (the writer-driver branch of
// the shared registry key). An entry matches a device when its key name is a case-insensitive
// prefix of the device's driver identification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/orvhw/OrvHw.h"
#include "platform/registry/Registry.h"

class TDriverInfo {
 public:
  // Opens HKEY_LOCAL_MACHINE keyName read-only.
  explicit TDriverInfo(const std::string& keyName);
  virtual ~TDriverInfo();

  std::string KeyName;
  std::unique_ptr<TRegistry> Registry;   // opened on the entry's key

  // The value when it exists (and has the right type), else the default.
  virtual std::int32_t GetInteger(const std::string& name, std::int32_t defaultValue);
  virtual bool GetBool(const std::string& name, bool defaultValue);
  // The string value "OrgID" when the entry has a value "User", else "ID" ("" when missing).
  std::string GetID();
  bool IsUserEntry();   // the entry has a value "User"
};

class TDriverInfoList {
 public:
  explicit TDriverInfoList(const std::string& keyName) : KeyName(keyName) {}

  std::string KeyName;   // parent key of the entries

  // The first entry (in the registry's name order) whose name is a case-insensitive prefix of
  // identification, compared over the entry name's length; null when none.
  std::unique_ptr<TDriverInfo> FindByName(const std::string& identification);
  // The same with the device's 40-character driver identification (+49 of its information).
  std::unique_ptr<TDriverInfo> FindByDevice(IBlockDevice* device);
  // True when the matching entry has a value "User" and was deleted.
  bool DeleteUserEntry(IBlockDevice* device);
  // True when no entry matches or the matching entry has a value "User".
  bool IsUserDefined(IBlockDevice* device);

 private:
  std::string FindKeyName(const std::string& identification);
};
