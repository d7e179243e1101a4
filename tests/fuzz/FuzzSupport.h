// Shared by the fuzz targets: the one work folder of a fuzzing process and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::fuzz {

// The folder this process works in, made on first use: $ORV_FUZZ_DIR when set (scripts/fuzz.sh
// makes it and removes it after the run), else a private folder below the temporary folder that
// is removed when the process ends. The registry, drive and XDG folders point into it. Targets
// overwrite the same few files on every input, so a run leaves nothing behind.
const std::string& WorkDir();

// Writes the bytes as the whole file (replacing it).
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace orv::fuzz
