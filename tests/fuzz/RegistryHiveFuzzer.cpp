// A damaged hive file: opening, walking and changing it gives data or ERegistryException naming
// the file, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "FuzzSupport.h"
#include "platform/registry/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // WorkDir also creates the registry folder and sets ORV_REGISTRY_DIR, so this must come before
  // the first TRegistry.
  static const std::string hive = orv::fuzz::WorkDir() + "/registry/user.db";
  ::unlink((hive + "-wal").c_str());
  ::unlink((hive + "-shm").c_str());
  orv::fuzz::WriteFile(hive, data, size);
  try {
    TRegistry reg;
    int visited = 0;
    std::function<void(const std::string&, int)> walk = [&](const std::string& path, int depth) {
      // Depth and visit count are both bounded, so a hive whose keys loop or fan out still ends. A
      // key that fails to open counts as a visit too.
      if (depth > 8 || ++visited > 200 || !reg.OpenKeyReadOnly(path)) return;
      for (const std::string& name : reg.GetValueNames()) {
        // Caught per value, so one unreadable value does not keep the rest of the key from being
        // read.
        try {
          switch (reg.GetRawDataType(name)) {
            case REG_SZ: case REG_EXPAND_SZ: reg.ReadString(name); break;
            case REG_DWORD: reg.ReadInteger(name); break;
            case REG_QWORD: reg.ReadInt64(name); break;
            case REG_MULTI_SZ: reg.ReadMultiString(name); break;
            default: reg.ReadBinary(name); break;
          }
          reg.GetDataSize(name);
        } catch (const ERegistryException&) {
        }
      }
      // Names are collected before descending, because the nested walks open other keys on the
      // same reg.
      const auto keys = reg.GetKeyNames();
      // The root already ends in a backslash: "\" and "A" give "\A", then "\A\B".
      for (const std::string& key : keys) walk(path == "\\" ? "\\" + key : path + "\\" + key, depth + 1);
    };
    walk("\\", 0);
    reg.CloseKey();
    if (reg.OpenKey("\\Software\\Orv", true)) {
      reg.WriteString("Fuzz", "x");
      reg.CloseKey();
    }
    reg.DeleteKey("\\Software");
  } catch (const ERegistryException&) {
  }
  return 0;
}
