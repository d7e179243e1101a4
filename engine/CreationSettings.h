// TCreationSettings: the creation options a writing job hands to the engine. Zero-filled by its
// producer (value-initialise it: TCreationSettings s{};) and copied whole into the disc creator,
// which holds a counted reference to JukeBox. In memory only.
#pragma once

#include <bitset>
#include <cstdint>

#include "platform/orvhw/OrvHw.h"

// ClosingMethod values.
enum TClosingMethod : std::uint8_t { cmLeaveOpen = 0, cmCloseDisc = 1, cmCloseSession = 2 };

// DiscType values of the cue-sheet header; -1 lets the engine derive it from the tracks.
constexpr std::int32_t DiscTypeDerive = -1;
constexpr std::int32_t DiscTypeCDDA = 8;
constexpr std::int32_t DiscTypeCDROM = 0;
constexpr std::int32_t DiscTypeCDROMXA = 32;

struct TCreationSettings {
  bool OnTheFly;                     // write without a hard-disk image first
  std::uint8_t ClosingMethod;        // TClosingMethod; raised to 1 when no further session fits
  std::int32_t DiscType;             // cue-sheet disc type; -1 = derive (DeriveDiscType)
  bool VerifyAfterWrite;
  std::int32_t WriteSpeed;           // speed factor (1 = 75 sectors a second)
  std::int32_t WriteMethod;          // 0 TAO, 1 SAO, 2 DAO, 3 RAW (DAO becomes SAO for >1 session)
  IJukeBox* JukeBox;                 // changer of a changer job, null otherwise
  bool WriteAfterSimulation;         // simulation then writing without confirmation
  bool AfterSimulation;              // this writing pass follows a simulation on the same medium
  std::bitset<256> AcceptedDiscStates;  // disc states the writer accepts; empty = the default
  bool WriteJob;                     // set by the project's write action; not used by the engine
  bool EjectAfterWrite;
};
static_assert(std::is_trivially_copyable_v<TCreationSettings>);
