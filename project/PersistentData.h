// Every node of a disc project that the project file stores: the track kinds and the folders of
// a data track. The common fields of a track, the operations through which the project treats
// all kinds alike, and the track order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project/ModelNode.h"
#include "project/ProjectStream.h"

class TTreeVCD;

// Node kinds; the track kinds are also the type byte of a track in the project file.
enum : std::uint8_t { ttData = 1, ttFolder = 4, ttAudio = 5, ttImage = 6, ttCustom = 7 };

// What a track creator needs of a track.
struct TTrackInfo {
  std::uint8_t RawMode2 = 0;
  std::uint8_t TrackMode = 0;  // 1 audio, 2 Mode 1, 3 Mode 2
  std::uint8_t Control = 0;    // bit 0 pre-emphasis, bit 1 copy permitted, bit 2 data
  std::uint16_t SectorSize = 0;
  std::uint32_t Sectors = 0;
  std::uint32_t Pregap = 0;
  std::uint32_t Postgap = 0;
  std::uint32_t SectorMode = 0;  // index in the list of 26 sector modes
};

// A track whose record was read completely but which cannot be used as it is (its source is
// missing, say). The project keeps such a track, marked unavailable.
class ETrackUnavailable : public EVCDReadError {
 public:
  using EVCDReadError::EVCDReadError;
};

class TTreePersistentData : public orv::project::TModelNode {
 public:
  // Number: the track number the node will have; IsNew: made by the user or a client, not read.
  TTreePersistentData(TTreeVCD* project, int number, bool isNew);
  ~TTreePersistentData() override = default;

  std::uint8_t FTrackType = 0;
  TTreeVCD* FProject = nullptr;
  std::int32_t FPostgap = 0;
  std::int32_t FPregap = 0;
  std::int64_t FSectors = -1;
  std::uint8_t FTrackNumber = 0;

  // The node was read from the project file but could not be made usable (its source is
  // missing, say): it stays in the project, shown as unavailable, and is written back as read.
  bool FUnavailable = false;
  std::string FLoadError;
  // The record as read, for an unavailable track of a current-version file: written back as it
  // was, so nothing of it is lost.
  std::vector<std::uint8_t> FRawRecord;

  virtual std::string GetLengthText() const { return {}; }
  virtual std::int64_t GetTotalSectors() const { return FSectors; }
  virtual std::int32_t GetSectorSize() const = 0;
  virtual std::string GetTrackTitle() const { return GetCaption(); }
  virtual std::uint8_t GetControlFlags() const = 0;
  virtual void SetControlFlags(std::uint8_t value) = 0;
  virtual std::int64_t GetDataBytes() const = 0;
  virtual std::uint8_t GetTrackMode() const = 0;
  virtual void SetTrackTitle(const std::string&) {}
  virtual void UpdateCaption() {}
  virtual std::string GetInfoText() const { return GetCaption(); }
  virtual void GetTrackInfo(TTrackInfo& info) = 0;
  virtual void LoadFromStream(orv::project::TProjectReader& stream) = 0;
  virtual void SaveToStream(orv::project::TProjectWriter& stream) = 0;
  virtual void OpenSources(std::int32_t, bool) {}
  virtual void CloseSources() {}
  virtual void AddSummary(std::vector<std::string>& lines) = 0;

  // Folders compare by caption; tracks by track number, so sorting keeps the track order.
  int Compare(const orv::project::TModelNode& other) const override;

  // Who works on the track right now (the wave editor reading or searching its wave: "the wave
  // editor"), empty when nobody: the track is not deleted meanwhile.
  std::string FInUseBy;
  // Throws Exception saying who works on the track while FInUseBy is set.
  void CheckNotInUse() const;
  // "Are you sure you want to delete track "%s" ?" (Yes/No); true on Yes.
  bool ConfirmDeleteTrack();
  // True for the first track, or when exactly one of this track and the one before is audio.
  bool NeedsModeGap() const;
  // Mode 0: becomes the last sibling; mode 1: the first sibling; mode 4: inserted before Target.
  // Then renumbering.
  enum TAttachMode { naAdd = 0, naAddFirst = 1, naInsert = 4 };
  void MoveTo(TTreePersistentData* target, TAttachMode mode);
  // The "Move Up" and "Move Down" actions of a track: one place towards the start or the end
  // of the disc. False (the caller beeps) for the first track up and the last track down.
  bool MoveUp();
  bool MoveDown();
  void SetTrackNumber(std::uint8_t number);
  static int CompareTrackNumbers(const TTreePersistentData& a, const TTreePersistentData& b);

  static void StreamWriteByte(orv::project::TProjectWriter& stream, std::uint8_t value) { stream.WriteU8(value); }
  static std::uint8_t StreamReadByte(orv::project::TProjectReader& stream) { return stream.ReadU8(); }
};

// The view flags of the explorer objects that the project nodes use.
enum : std::uint32_t {
  nfProperties = 0x0001, nfRename = 0x0002, nfDelete = 0x0004, nfDrag = 0x0008,
  nfLoaded = 0x0020, nfMultiSelect = 0x0100, nfBold = 0x0400,
};
