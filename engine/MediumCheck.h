// The media request of a writer (TCDRequest): what the medium check asks of the medium in a
// recorder, and what it found. Also handed to the job's OnMediumRequest handler, which may ask the
// user for another medium.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "platform/orvhw/OrvHw.h"

// Purposes of a medium check.
enum TMediumPurpose : int { mpWrite = 0, mpVerify = 4 };

struct TCDRequest {
  TDiscInfo* DiscInfoDest = nullptr;   // the caller's record; the record read last is copied here
  std::int32_t DiskInfoResult = 0;     // result of the last GetDiskInfo (0 = read)
  std::int32_t Required = 0;           // sectors the medium must offer
  std::uint8_t FirstTrack = 0;         // 1-based; 0 means 1
  std::uint8_t LastTrack = 0;          // 0 means the list's last
  std::string SizeText;                // size to ask for
  std::uint8_t TooLittleSpace = 0;     // free sectors at the last check were below Required
  std::bitset<256> AcceptedStates;     // accepted disc states (empty = defaults)
  std::uint8_t AcceptAny = 0;          // accept any readable medium
  std::uint8_t NoFreeSpaceReported = 0;  // kinds 5-7 without free sectors: capacity taken
  IBlockDevice* Device = nullptr;      // the recorder the request is about
  std::uint8_t TrayLeftOpen = 0;       // the tray is open and the drive could not close it
};

// Lead-in and lead-out overhead of one more session, by the sessions already on the disc.
constexpr std::int32_t LeadOverheadFirst = 11702;
constexpr std::int32_t LeadOverheadLater = 7202;

// Reads the disc information of a recorder (GetDiskInfo with options) as a drive is used for
// writing: when the drive answers that its tray is open, the tray is closed (LoadMedium) and the
// disc read again, so that a disc lying in the open tray (ejected after the last writing) is
// written, never taken for a missing one. *trayLeftOpen (when given) tells whether the tray was
// found open and the drive could not close it.
std::int32_t ReadDiscInfoLoadingTray(ICDRomDevice* device, TDiscInfo* disc, std::int32_t options,
                                     bool* trayLeftOpen = nullptr);
