// The image track node as far as the project file needs it: the audio track's record followed
// by the image's kind, margins, sector mode and data range.
#pragma once

#include <memory>
#include <vector>

#include "project/AudioTrack.h"

class TTreeImageTrack : public TTreeAudioTrack {
 public:
  TTreeImageTrack(TTreeVCD* project, int number, bool isNew);

  std::uint8_t FTrackKind = 0;
  std::int32_t FFrontMargin = 0;
  std::int32_t FRearMargin = 0;
  std::uint8_t FSectorMode = 0;
  std::int64_t FDataStart = 0;
  std::int64_t FDataLength = 0;     // 0: the file from FDataStart to its end
  bool FRawMode2 = false;
  std::uint8_t FImageType = 0;      // 1 once the track was described as an MPEG stream
  std::string FVolumeLabel = "-";
  double FVolumeDate = -1.0;

  // Track kinds.
  static constexpr std::uint8_t tkMode1 = 0, tkMode2 = 1, tkAudio = 2, tkMpeg = 5;

  void SetSourceFile(const std::string& fileName) override;
  std::int64_t GetSourceBytes() const override;
  // Finds what the image holds, reading from the data start: raw 2352-byte sectors by their
  // sync pattern, a 2048- or 2336-byte image by its volume descriptor, else a size that only
  // 2336-byte sectors fill. Values it does not measure stay as they are.
  void CheckSourceFormat(const std::string& fileName);
  // The sector mode and the track kind of its group.
  void SetSectorMode(std::uint8_t mode);
  std::int32_t GetSectorSize() const override;
  std::uint8_t GetTrackMode() const override;
  std::uint8_t GetControlFlags() const override;
  std::int64_t GetDataBytes() const override { return FSectors * GetSectorSize(); }
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader& stream) override;
  void SaveToStream(orv::project::TProjectWriter& stream) override;
};

// The client of a custom track: called while the track is written, on the writing job's and the
// data reader's threads, one call at a time. Results: 0 or more success, negative failure.
class ICustomTrackClient {
 public:
  virtual ~ICustomTrackClient() = default;
  virtual std::int32_t OnPrepareData() = 0;
  virtual std::int32_t OnStartRead(std::int32_t part) = 0;
  // Puts up to Count x SectorSize bytes at the start of the track's data block; Bytes = how many.
  virtual std::int32_t OnNeedData(std::int32_t count, std::int32_t sectorSize, std::int32_t& bytes) = 0;
  virtual std::int32_t OnEndRead() = 0;
};

// A track whose data a client supplies; its record is empty.
class TTreeCustomTrack : public TTreePersistentData {
 public:
  // The block the client fills: 29 sectors of 2352 bytes.
  static constexpr std::size_t kDataBlockSize = 68208;

  TTreeCustomTrack(TTreeVCD* project, int number, bool isNew);
  std::uint8_t FSectorMode = 0;
  std::uint32_t FTrackLength = 0;
  std::shared_ptr<ICustomTrackClient> FCallback;
  std::vector<std::uint8_t> FView = std::vector<std::uint8_t>(kDataBlockSize);

  std::int32_t GetSectorSize() const override;
  std::uint8_t GetControlFlags() const override;
  void SetControlFlags(std::uint8_t) override {}
  std::int64_t GetDataBytes() const override { return std::int64_t(FTrackLength) * GetSectorSize(); }
  std::uint8_t GetTrackMode() const override;
  void UpdateCaption() override;
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader&) override {}
  void SaveToStream(orv::project::TProjectWriter&) override {}
  void AddSummary(std::vector<std::string>&) override {}
};

// Bytes per sector of the 26 sector modes.
std::int32_t SectorModeBytes(int mode);
// The track kind of a sector mode's group: Mode 1 (0-3, 16, 22, 23) 0, Mode 2 (4-15, 21, 24,
// 25) 1, CD-DA (17-20) 2; any other 0.
std::uint8_t TrackKindOfSectorMode(int mode);
