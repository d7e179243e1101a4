/*
 * Looks up a sector mode's name, identifier and size by index, finds the index again from an
 * identifier, and converts between block addresses and MSF times. The two string tables run
 * parallel to SectorModeSizes, so an index must mean the same mode in all three.
 */
#include "engine/SectorModes.h"

#include <strings.h>

const char* const SectorModeNames[SectorModeCount] = {
    "Mode 1 ISO",
    "Mode 1 ISO (Header)",
    "Mode 1 ISO (ECC/EDC)",
    "Mode 1 ISO (Header + ECC/EDC)",
    "Mode 2 XA Form 1",
    "Mode 2 XA Form 1 (Subheader)",
    "Mode 2 XA Form 1 (Header + Subheader)",
    "Mode 2 XA Form 1 (Subheader + ECC/EDC)",
    "Mode 2 XA Form 1 (Header + Subheader + ECC/EDC)",
    "Mode 2 XA Form 2",
    "Mode 2 XA Form 2 (Spare)",
    "Mode 2 XA Form 2 (Subheader + Spare)",
    "Mode 2 XA Form 2 (Header + Subheader + Spare)",
    "Mode 2 XA Form 1/2 (Subheader)",
    "Mode 2 ISO",
    "Mode 2 ISO (Header)",
    "Mode 1 RAW",
    "Audio",
    "Audio (PQ)",
    "Audio (PW)",
    "Audio (PW RAW)",
    "Mode 2 XA RAW",
    "Mode 1 (PQ)",
    "Mode 1 (PW)",
    "Mode 2 XA (PQ)",
    "Mode 2 XA (PW)",
};

// Too few entries would still compile and leave null pointers at the end, which FindSectorModeId
// would pass to strcasecmp.
const char* const SectorModeIds[SectorModeCount] = {
    "MODE1/2048",
    "MODE1/2052",
    "MODE1/ECC/EDC",
    "MODE1/Header_ECC/EDC",
    "MODE2/XA_Form_1",
    "MODE2/XA_Form_1_Subheader",
    "MODE2/XA_Form_1_Header_Subheader",
    "MODE2/XA_Form_1_Subheader_ECC/EDC",
    "MODE2/XA_Form_1_Header_Subheader_ECC/EDC",
    "MODE2/XA_Form_2",
    "MODE2/XA_Form_2_Spare",
    "MODE2/XA_Form_2_Subheader_Spare",
    "MODE2/XA_Form_2_Header_Subheader_Spare",
    "MODE2/2336",
    "MODE2/ISO",
    "MODE2/ISO_Header",
    "MODE1/2352",
    "AUDIO",
    "AUDIO/PQ_Subcode",
    "AUDIO/PW_Subcode",
    "AUDIO/PW_RAW_Subcode",
    "MODE2/2352",
    "MODE1/PQ_Subcode",
    "MODE1/PW_Subcode",
    "MODE2/XA_PQ_Subcode",
    "MODE2/XA_PW_Subcode",
};

namespace orv::engine {

// The -1 of a failed FindSectorModeId can be passed on here: it gives an empty string.
const char* SectorModeName(int mode) { return IsValidSectorMode(mode) ? SectorModeNames[mode] : ""; }
const char* SectorModeId(int mode) { return IsValidSectorMode(mode) ? SectorModeIds[mode] : ""; }
std::int32_t SectorModeSize(int mode) { return IsValidSectorMode(mode) ? SectorModeSizes[mode] : 0; }

int FindSectorModeId(const char* id) {
  if (id == nullptr) return -1;
  for (int i = 0; i < SectorModeCount; ++i)
    if (strcasecmp(SectorModeIds[i], id) == 0) return i;
  return -1;
}

}  // namespace orv::engine

TMSF LBAToMSF(std::int32_t lba) {
  // Widened first, so that adding the offset cannot overflow near the top of the 32-bit range.
  std::int64_t s = static_cast<std::int64_t>(lba) + MSFOffset;
  // Addresses below -150 all become 0:0:0, which MSFToLBA turns back into -150.
  if (s < 0) s = 0;
  TMSF m;
  m.Minute = static_cast<std::int32_t>(s / SectorsPerMinute);
  m.Second = static_cast<std::int32_t>((s % SectorsPerMinute) / SectorsPerSecond);
  // A minute is a whole number of seconds, so s needs no reduction first: address 10000 gives s =
  // 10150, hence 2:15:25.
  m.Frame = static_cast<std::int32_t>(s % SectorsPerSecond);
  return m;
}

std::int32_t MSFToLBA(const TMSF& msf) {
  // Fields are not range-checked: 0:60:0 gives the same address as 1:0:0.
  return msf.Minute * SectorsPerMinute + msf.Second * SectorsPerSecond + msf.Frame - MSFOffset;
}
