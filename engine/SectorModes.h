// The 26 sector modes and the sector arithmetic shared by the engine, the copier's cue sheets and
// the automation interface.
//
// The index (0..25) is the sector mode everywhere: a track's SectorMode, the cue-sheet entry, the
// hardware library's read and write procedures and SetReadMode, bit number `index` of a
// recorder's sector-mode mask, and the automation enumeration SectorModeType.
#pragma once

#include <cstdint>

#include "platform/sectorcodec/SectorSizes.h"

enum TSectorMode : std::int32_t {
  smMode1_ISO = 0,
  smMode2_PW = 25,
};

constexpr int SectorModeCount = orv::hw::kSectorModeCount;

// Display names ("Mode 1 ISO", ...), identifiers used in cue-sheet files ("MODE1/2048", ...) and
// bytes per sector a track of that mode delivers.
extern const char* const SectorModeNames[SectorModeCount];
extern const char* const SectorModeIds[SectorModeCount];
inline constexpr const std::int32_t (&SectorModeSizes)[SectorModeCount] = orv::hw::kSectorModeSizes;

// The largest sector (2448 bytes) sizes the write buffers.
constexpr std::int32_t MaxSectorSize = 2448;

namespace orv::engine {

constexpr bool IsValidSectorMode(int mode) { return mode >= 0 && mode < SectorModeCount; }
constexpr bool IsMode1(int mode) { return mode >= 0 && mode <= 3; }
constexpr bool IsMode2XA(int mode) { return mode >= 4 && mode <= 13; }
constexpr bool IsMode2(int mode) { return mode == 14 || mode == 15; }
constexpr bool IsXaForm2(int mode) { return mode >= 9 && mode <= 12; }
constexpr bool IsMode1Raw(int mode) { return mode == 16; }
constexpr bool IsAudioMode(int mode) { return mode == 17; }

// Where the user data (2048 bytes in Form 1 and Mode 1, 2324 in Form 2, 2336 in formless Mode 2)
// begins in a sector of the mode: behind the header, sub-header or sync a mode carries.
constexpr std::int32_t UserDataOffset(int mode) {
  switch (mode) {
    case 1: case 3: case 15: return 4;              // header
    case 5: case 7: case 11: case 13: return 8;     // sub-header
    case 6: case 8: case 12: return 12;             // header and sub-header
    case 16: case 22: case 23: return 16;           // Mode 1 raw: sync and header
    case 21: case 24: case 25: return 24;           // Mode 2 XA raw: sync, header, sub-header
    default: return 0;
  }
}

// Display name, identifier and size of a mode; an invalid mode gives "", "" and 0.
const char* SectorModeName(int mode);
const char* SectorModeId(int mode);
std::int32_t SectorModeSize(int mode);
// The mode with this cue-sheet identifier (exact, case-insensitive), or -1.
int FindSectorModeId(const char* id);

}  // namespace orv::engine

// Sector arithmetic: 75 sectors a second, 4500 a minute; logical block addresses are MSF times
// less 150.
constexpr std::int32_t SectorsPerSecond = 75;
constexpr std::int32_t SectorsPerMinute = 4500;
constexpr std::int32_t MSFOffset = 150;

struct TMSF {
  std::int32_t Minute = 0;
  std::int32_t Second = 0;
  std::int32_t Frame = 0;
};

// MSF time of a logical block address (address + 150 sectors), and back.
TMSF LBAToMSF(std::int32_t lba);
std::int32_t MSFToLBA(const TMSF& msf);
