// TSCSIDeviceIO: one drive's disc information for the device views and dialogs: the disc record,
// the track records, the table of contents and the identifiers used for title look-ups (the
// CDDB disc id and query line, and the key of the local title database).
#pragma once

#include <QString>

#include <cstdint>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

// Status values.
enum : std::uint8_t { sdOk = 0, sdDeviceError = 1, sdNoDisc = 2 };

class TSCSIDeviceIO {
 public:
  explicit TSCSIDeviceIO(ICDRomDevice* device);

  bool NoTOC = false;                 // skip the table of contents
  std::int32_t DiscId = -1;           // CDDB disc id, -1 when not read
  QString TitleKey;                   // key of the local title database
  orv::hw::TTrackInfo TrackRecords[100] = {};  // slot n = track n, slot 0 unused
  bool TocValid = false;
  ComPtr<ICDRomDevice> Device;
  QString CDDBQuery;                  // "cddb query ..." line with CR LF
  std::uint8_t Status = sdOk;
  TDiscInfo DiscInfo = {};
  bool DiscInfoValid = false;

  // Reads the disc information in a worker thread while this thread keeps processing the
  // application's events (200 ms steps); returns the worker's result (0, or 17 with Status 2
  // when no readable disc is in the drive).
  int ReadDiskInfo(std::uint8_t param, std::int32_t options, bool noTOC);
  // Reads the track records and, unless NoTOC, the table of contents and the identifiers.
  int ReadTOC();
  // The device's track record; -1 in a gap field becomes 0.
  bool GetTrackInfo(int track, std::int32_t options, orv::hw::TTrackInfo& record);
  // 0 when the data track starts with an ISO 9660 volume descriptor (sector 16 read into
  // buffer, 2048 bytes at least), else 20.
  int ReadVolumeDescriptor(int track, std::uint8_t* buffer);
};

namespace orv::device {

// The identifiers of a disc from its table of contents. Returns false when the TOC is not
// consistent (numbers, length): nothing is computed then.
struct TDiscIdentifiers {
  std::uint32_t DiscId = 0;
  QString CDDBQuery;
  QString TitleKey;
};
bool ComputeDiscIdentifiers(const TTOC& toc, TDiscIdentifiers* out);

}  // namespace orv::device
