// The image track node as far as the project file needs it: the audio track's record followed
// by the image's kind, margins, sector mode and data range.
#pragma once

#include "project/AudioTrack.h"

class TTreeImageTrack : public TTreeAudioTrack {
 public:
  TTreeImageTrack(TTreeVCD* project, int number, bool isNew);

  std::uint8_t FTrackKind = 0;
  std::int32_t FFrontMargin = 0;
  std::int32_t FRearMargin = 0;
  std::uint8_t FSectorMode = 0;
  std::int64_t FDataStart = 0;
  std::int64_t FDataLength = 0;
  bool FRawMode2 = false;

  void SetSourceFile(const std::string& fileName) override;
  std::int32_t GetSectorSize() const override;
  std::uint8_t GetTrackMode() const override;
  std::uint8_t GetControlFlags() const override;
  std::int64_t GetDataBytes() const override { return FSectors * GetSectorSize(); }
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader& stream) override;
  void SaveToStream(orv::project::TProjectWriter& stream) override;
};

// A track whose data a client supplies; its record is empty.
class TTreeCustomTrack : public TTreePersistentData {
 public:
  TTreeCustomTrack(TTreeVCD* project, int number, bool isNew);
  std::uint8_t FSectorMode = 0;
  std::uint32_t FTrackLength = 0;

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
