// The medium rules of the control centre: which ways of preparing a medium are offered, what
// each choice makes the format thread do, how long it takes, and whether a medium may be
// formatted or finalized at all. Pure functions of a drive's last medium and speed answers.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/records/ControlRecords.h"

namespace orv::qm {

// The QueryDeviceInfo sub-type 3 answer (191 bytes) as the driver lays it out, with readers for
// the fields the client uses. Offsets are those of the whole request record.
struct TMediumRecord {
  uint8_t raw[191] = {};

  template <typename T>
  T At(size_t offset) const {
    T v{};
    std::memcpy(&v, raw + offset, sizeof v);
    return v;
  }
  uint32_t VolumeSerial() const { return At<uint32_t>(32); }
  uint32_t VolumeFlags() const { return At<uint32_t>(36); }   // bit 0 unwritten, 1 damaged, 4 write protected
  uint32_t MediumFlags() const { return At<uint32_t>(40); }   // bits 0-1 == 3: no medium; 3 UDF, 4 ISO 9660, 5 FAT
  uint16_t UdfRevision() const { return At<uint16_t>(44); }
  // The drive's MEDIA_RECORD at +48.
  uint32_t Capacity() const { return At<uint32_t>(48 + 2); }    // 2048-byte sectors
  uint32_t Value6() const { return At<uint32_t>(48 + 6); }
  uint32_t Value10() const { return At<uint32_t>(48 + 10); }
  uint16_t VolumeClass() const { return At<uint16_t>(48 + 16); }
  uint32_t Flags18() const { return At<uint32_t>(48 + 18); }
  uint8_t Flags25() const { return raw[48 + 25]; }
  uint8_t Flags26() const { return raw[48 + 26]; }
  uint16_t MediaTypeCode() const { return At<uint16_t>(48 + 68); }
  uint8_t Flags70() const { return raw[48 + 70]; }
  uint8_t DiscStatusByte() const { return raw[48 + 84]; }
  int DiscStatus() const { return DiscStatusByte() & 3; }            // 0 empty, 1 incomplete, 2 complete
  int LastSessionState() const { return (DiscStatusByte() >> 2) & 3; }  // 0 empty, 1 incomplete, 3 complete
  bool NoMedium() const { return (MediumFlags() & 3) == 3; }
  bool HasUdf() const { return MediumFlags() & 8; }
  bool HasIso9660() const { return MediumFlags() & 0x10; }
  bool HasFat() const { return MediumFlags() & 0x20; }
};

// The sub-type 5 answer (52 bytes): the drive's speeds.
struct TSpeedRecord {
  uint8_t raw[52] = {};
  uint32_t At(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, raw + offset, 4);
    return v;
  }
  bool Valid() const { return At(28) != 0; }
};

// Choice codes.
enum TDiscType { dtIncremental = 0, dtRandom = 1, dtRandomMrw = 2 };
enum TFormatType { ftAppend = 0, ftQuick = 1, ftFull = 2 };
enum TFileSystem { fsUdf102 = 0, fsUdf150 = 1, fsUdf200 = 2, fsUdf201 = 3 };
// A set of choice codes: bit n = code n.
using TChoiceSet = uint8_t;
inline bool Has(TChoiceSet s, int code) { return code >= 0 && code < 8 && (s >> code) & 1; }

// What the format thread does: erase (0 none, 1 quick, 2 full), physical format (0 none, 1 to
// 3), file-system kind (0 incremental, 1 random).
struct TFormatPlan {
  int Erase = 0;
  int Physical = 0;
  int Kind = 0;
};

TChoiceSet DiscTypes(const TMediumRecord& m, int& defaultType);
TChoiceSet FormatTypes(const TMediumRecord& m, int discType);
TChoiceSet FileSystems(const TMediumRecord& m, int discType, int formatType, int& defaultFs);
// Leaves `plan` as it is where no rule applies.
void FormatPlan(const TMediumRecord& m, int discType, int formatType, TFormatPlan& plan);
bool CheckAvailable(const TMediumRecord& m, int discType, int formatType);
// Milliseconds. `speeds` is used as it stands (the caller refreshes an invalid one first).
uint32_t EstimateFormatTime(const TSpeedRecord& speeds, int erase, int physical, bool check, int kind);
bool CanFormat(const TMediumRecord& m);
bool CanFinalize(const TMediumRecord& m);

// "CD-ROM", "CDR", "CDRW", "MRW", "DVD-ROM", "DVD-RAM", "DVD+RW", "DVD-R", "DVD-RW", "unknown".
const char* MediumName(uint16_t mediaTypeCode);
// "DVD-RAM", "Read-only", "Incremental", "Random", "unknown".
const char* VolumeClassName(uint16_t volumeClass);
// File-system code <-> UDF revision (0x0102 ...); -1 / 0 for anything else.
uint16_t UdfRevisionOf(int fileSystem);
int FileSystemOf(uint16_t udfRevision);
// "UDF 1.02" ... of a file-system code.
const char* FileSystemName(int fileSystem);

}  // namespace orv::qm
