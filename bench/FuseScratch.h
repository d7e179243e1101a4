// What the benchmarks that mount through orvqm share: their scratch folder, set up as the
// install leaves a machine, and the random files they fill it with.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "driver/core/Driver.h"
#include "platform/registry/Registry.h"

namespace orv::bench {

// Makes a scratch folder PARENT/NAME-XXXXXX (/tmp by default), points the virtual drives' and the
// registry's folders into it and writes the packet-writing settings as the install writes them (no
// write protection); the folder, or "" when it or the settings could not be made.
inline std::string WritableScratch(const std::string& name, const std::string& parent = "/tmp") {
  std::string tmpl = parent + "/" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  setenv("ORV_VDRIVE_DIR", (tmpl + "/vd").c_str(), 1);
  setenv("ORV_REGISTRY_DIR", (tmpl + "/reg").c_str(), 1);
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings", true)) return {};
  reg.WriteInteger("QMSettings", static_cast<int32_t>(orv::driver::kDefaultQMSettings & ~0x10u));
  return tmpl;
}

// Writes `bytes` bytes of a pseudo-random sequence `seed` starts to `path`.
inline void WriteRandom(const std::string& path, uint64_t bytes, uint32_t seed) {
  std::ofstream f(path, std::ios::binary);
  std::vector<uint32_t> block(1 << 16);
  uint32_t x = seed;
  for (uint64_t done = 0; done < bytes;) {
    for (auto& w : block) w = x = x * 1664525u + 1013904223u;
    const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * 4);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace orv::bench
