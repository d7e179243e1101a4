// TCopyCDTrack: one track of a copy job as the writing engine sees it. It delivers the track's
// sectors part by part (pre-gap, data, post-gap), either straight from the source drive through
// the hardware library's read requests (with software retries, the profile's read-error
// handling, the error seek, processing items and subchannel realignment) or from its data file:
// a temporary file or image file an earlier pass filled from the disc, or a data file of an image
// cue sheet.
//
// Positions count from the track's first data sector; the pre-gap has negative positions.
// Sectors a read error left unread are delivered zeroed and flagged in the information area
// (byte 0: 1 write as unreadable, 2 a read error was passed over), never with old bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/streams/Bigfiles.h"
#include "engine/CreateTrackList.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TCopyTrackList;
class TStatusDisplay;
class TLargeCompressionStream;
class TLargeDecompressionStream;

// Per-sector information bytes (byte 0).
constexpr std::uint8_t SectorInfoUnreadable = 1;
constexpr std::uint8_t SectorInfoErrorIgnored = 2;

class TCopyCDTrack : public TCreateCDTrack {
 public:
  TCopyCDTrack(TCopyTrackList* owner, TStatusDisplay* display, std::int32_t sectorMode, std::int32_t sectorSize,
               const orv::hw::TTrackInfo& trackInfo, ICDRomDevice* device);
  ~TCopyCDTrack() override;

  // --- Engine slots ----------------------------------------------------------------------
  void Prepare(bool onTheFly) override;
  void Open(bool onTheFly, std::int32_t mode) override;
  void FillCueEntry(TCueSheetEntry& entry) override;
  void Reset() override;
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                           std::uint8_t* infoArea, std::int32_t infoStep) override;
  void EndPart() override;

  // --- Fields --------------------------------------------------------------------------------
  TCopyTrackList* Owner;
  TStatusDisplay* StatusDisplay;
  ComPtr<ICDRomDevice> Device;          // null for a track of a cue sheet
  orv::hw::TTrackInfo TrackInfo{};
  bool OnTheFly = false;
  bool Ready = false;
  bool ReadingFromDisc = false;
  bool FirstRead = true;
  bool SecondFinish = false;
  std::int32_t TrackKind = 0;           // 1 audio, 2 Mode 1, 3-6 Mode 2
  std::int32_t StartSector = 0;
  std::int32_t PostgapToRead = 0;
  std::int32_t LastGoodPosition = -1;
  std::int32_t Position = 0;
  std::string FileName;                 // data file (image or registered temporary file)
  std::int64_t FileOffset = 0;          // byte offset of its first stored sector in the file
  std::uint8_t FileType = 1;            // TCueFileType of the FILE line
  bool TempFile = false;                // FileName is a registered temporary file
  std::int32_t Part = 1;
  // Image mode 1: the track's pre-gap is stored in its data file (a raw precision, or a track
  // after the first, whose gap an image keeps so that readers find every track where the disc
  // has it). A disc copy (mode 0): the audio track's pre-gap is read and written, through the
  // data file or on the fly.
  bool StorePregap = false;
  // Run-out blocks of the track before (written track-at-once) that lie between its data and
  // this track's pre-gap on the source disc. They cannot be read; an image keeps them (as empty
  // sectors in front of the stored pre-gap) so that every track keeps the source's position.
  std::int32_t RunOutBefore = 0;
  // Sectors at the start of the pre-gap that no data file holds, read as silence: an image's first
  // track keeps its pre-gap from the disc's sector 0 on (INDEX 00 of a cue sheet's first track),
  // and the 150 sectors before sector 0 are no cue sheet's.
  std::int32_t PregapUnstored = 0;
  // The image stores the run-out blocks before this track's pre-gap.
  std::int32_t StoredRunOut() const { return StorePregap ? RunOutBefore : 0; }
  // Run-out blocks the data file holds (as empty sectors) in front of the stored pre-gap.
  std::int32_t FileRunOut = 0;
  // Bytes of a sector in the data file when it stores more than the track delivers (subchannel
  // data the recorder cannot take); 0: the same.
  std::int32_t FileSectorSize = 0;
  std::int32_t StoredSize() const { return FileSectorSize > 0 ? FileSectorSize : SectorSize; }
  // Stored pre-gap sectors a pass passes over (the recorder makes its own pre-gap).
  std::int32_t SkipSectors = 0;
  // Written track-at-once the recorder makes the gaps: stored ones are passed over.
  void DropStoredGaps();
  // Ranges (position, count) written as unreadable: kept with the data file so that every pass
  // and every later copy from the file flags them again.
  std::vector<std::pair<std::int32_t, std::int32_t>> Unreadable;

  std::int32_t DataStart() const { return TrackInfo.Start + std::max<std::int32_t>(TrackInfo.Pregap, 0); }
  // The data file is compressed (profile's compression for non-audio tracks, or its type word).
  bool Compressed() const;
  // Whether a part's sectors are stored in the data file.
  bool PartStored(int part) const;

 private:
  void ReadPartIntoFile(int part, std::int32_t count, TLargeStream& out, std::vector<std::uint8_t>& buffer);
  std::int32_t ReadFromDrive(std::uint8_t* buffer, std::int32_t count, std::int32_t step, std::uint8_t* info,
                             std::int32_t infoStep);
  bool TryRead(std::int32_t position, std::int32_t count, std::uint8_t* dest);
  // A data track read without its sector headers (the low precision: "Mode 1 ISO", "Mode 2 XA
  // Form 1") whose read failed: a pressed disc ends a data track with empty sectors (all zeros,
  // no sync or header: its run-out), which a drive refuses to give in such a mode. The `count`
  // sectors (SectorSize bytes each, one after another in dest) are read raw; where some of them
  // are empty, they are given as zeros, said in the log, and the others are read as before.
  // False where no sector is empty or another sector cannot be read.
  bool ReadAroundEmptySectors(std::int32_t position, std::int32_t count, std::uint8_t* dest);
  // A track written in packets (its track information says so) whose read failed: the `count`
  // sectors (SectorSize bytes each in dest) are read one by one, and where every run of unreadable
  // ones is no longer than the link blocks between two packets, those are the links, given as
  // zeros and said in the log, not read errors. False where a longer run cannot be read.
  bool ReadPastLinkBlocks(std::int32_t position, std::int32_t count, std::uint8_t* dest);
  void ReadRun(std::int32_t position, std::int32_t n, std::uint8_t* dest, std::int32_t step, std::uint8_t* info,
               std::int32_t infoStep, std::int32_t requestStart);
  void Realign(std::uint8_t* buffer, std::int32_t count, std::int32_t step, std::uint8_t* info,
               std::int32_t infoStep, std::int32_t start, std::int32_t& delivered);
  void SendPartRequest(std::uint32_t code, const char* failure);
  void MarkUnreadable(std::int32_t position, std::int32_t count);
  void CloseFile();
  bool CheckCancelled();
  std::int32_t PartStart(int part) const;

  TLargeStream* FDataStream = nullptr;  // what file reads come from
  std::unique_ptr<TLargeStream> FFileStream;
  std::unique_ptr<TLargeDecompressionStream> FDecompression;
  TReadSectorsRequest FReadRequest;
  std::int32_t FPartEnd = 0;            // the position after the current part
  std::int32_t FEmptyEnd = INT32_MIN;   // the position after the last empty sectors read as zeros
  std::int32_t FLeadingShift = 0;       // sectors the first request of a raw copy holds back
};
