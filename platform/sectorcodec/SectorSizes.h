// Bytes per sector of the 26 sector modes: the one table of the engine, the hardware library and
// the virtual drives (the mode index is the same everywhere: a track's sector mode, a cue-sheet
// entry, the read and write procedures, a recorder's sector-mode mask).
#pragma once

#include <cstdint>

namespace orv::hw {

inline constexpr int kSectorModeCount = 26;

inline constexpr std::int32_t kSectorModeSizes[kSectorModeCount] = {
    2048, 2052, 2336, 2340,              // Mode 1: plain, header, ECC/EDC, header + ECC/EDC
    2048, 2056, 2060, 2336, 2340,        // XA Form 1: plain, sub-header, header + sub-header, ...
    2324, 2328, 2336, 2340,              // XA Form 2: plain, spare, sub-header + spare, header + ...
    2336, 2336, 2340,                    // Mode 2 mixed (sub-header), formless, formless + header
    2352, 2352, 2368, 2448, 2448,        // Mode 1 raw; audio, + PQ, + PW, + raw PW
    2352, 2368, 2448, 2368, 2448,        // Mode 2 raw; Mode 1 + PQ, + PW; Mode 2 + PQ, + PW
};

}  // namespace orv::hw
