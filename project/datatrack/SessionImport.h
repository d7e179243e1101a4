// Import of an earlier session: a data track takes over the ISO 9660 (or Joliet) file tree of a
// disc's last data track. Folders become folders of the track, files become entries that point
// at their data on the disc, and the import is recorded in FImports (first data sector, length,
// CRC-16 of the primary volume descriptor) so that a later write can tell the same disc.
//
// Everything read from the disc is bounded: the descriptor scan stops at the track's end or
// after kMaxDescriptorScan sectors, and a directory record, a directory or a file extent that
// does not fit the sector, the track or the disc, or a directory met twice, raises
// ECDReadError naming the sector; the entries read before stay in the track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/orvhw/OrvHw.h"
#include "project/DataTrack.h"

class TStatusDisplay;
struct ICDRomDevice;

namespace orv::datatrack {

// Descriptors looked at after the primary one (sector 16) before the scan gives up.
constexpr std::int32_t kMaxDescriptorScan = 64;
// The largest directory read (bytes) and the deepest folder level followed.
constexpr std::uint32_t kMaxDirectoryBytes = 64u << 20;
constexpr int kMaxFolderLevel = 255;

// CRC-16/XMODEM (polynomial $1021, initial 0, no reflection, no final inversion) over the first
// Count bytes, Count taken modulo 256 with 0 counting as 256.
std::uint16_t ChecksumBlock(const std::uint8_t* data, std::size_t count);

// An import of the track whose data starts at Start: checksum over the descriptor's first 256
// bytes.
TMSImport MakeImport(const std::uint8_t* descriptor, std::int32_t start, std::int32_t length);
bool SameImport(const TMSImport& a, const TMSImport& b);
// Index of the first import of the track equal to Import, or -1.
int FindImport(const TTreeDataTrack& track, const TMSImport& import);

// Reads Count 2048-byte sectors from Address into Buffer; false when the drive failed.
using TSectorRead = std::function<bool(std::int32_t address, std::int32_t count, std::uint8_t* buffer)>;

// The track being imported as the reader sees it.
struct TSessionSource {
  TSectorRead Read;
  std::int32_t DataStart = 0;    // first data sector (position plus pre-gap)
  std::int32_t Length = 0;       // sectors of the track
  int TrackNumber = 0;           // for messages
  std::int32_t DataEnd() const { return DataStart + Length; }
};

// What one import did.
struct TSessionImportResult {
  bool Imported = false;         // an import was appended to FImports and its tree read (never after an error)
  TMSImport Import;
  bool Joliet = false;
  std::uint32_t AddedFileSystems = 0;  // file systems of the disc the track did not have and got (fs*)
  std::int32_t Folders = 0, Files = 0;
  std::string Error;             // the failure told to the user ("" when none)
};

// Steps after the drive is ready: reads the primary descriptor (nothing is imported when it
// cannot be read or is no ISO 9660 descriptor: ECDReadError), asks about an equal import
// (Automatic: dropped without a question), confirms with Automatic when the project's job
// questions hold 32, appends the import, finds the Joliet descriptor and reads the tree into the
// track. Display may be null: then the project's questions show progress and answer. A cancel
// raises EUserBreak; what was read so far stays. A failure takes the import and what it read out
// of the track again before it passes on.
TSessionImportResult ReadSession(TTreeDataTrack& track, const TSessionSource& source, TStatusDisplay* display,
                                 bool automatic);

// The whole import from a drive: the disc must be appendable; the device is locked while it
// reads; when the track has imports afterwards FSessionStart becomes the next session's start
// (and the first import adds those sectors to FSectors). A failure other than a cancel goes to
// the project's error box (or the display) and gives a result with Imported false; a cancel
// passes on as EUserBreak.
TSessionImportResult ImportSession(TTreeDataTrack& track, ICDRomDevice* device, const orv::hw::TTrackInfo& record,
                                   TStatusDisplay* display, bool automatic);

// The last data track of the disc in Device (false when there is none or the disc cannot be
// read).
bool LastDataTrack(ICDRomDevice* device, orv::hw::TTrackInfo& record);

// Whether an import is the given track of the disc in Device: its first data sector and
// length as ImportMatchesTrack says, and the CRC-16 of the track's primary descriptor equal to
// the import's. A descriptor that cannot be read does not match.
bool ImportMatchesDiscTrack(const TMSImport& import, ICDRomDevice* device, const orv::hw::TTrackInfo& record);

}  // namespace orv::datatrack
