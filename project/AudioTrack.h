// The audio track node as far as the project file needs it: the source, titles, gaps, CD-Text
// and index marks, and the record. Playing, decoding, conversion and the dialogs build on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/PersistentData.h"

class TTreeAudioTrack : public TTreePersistentData {
 public:
  TTreeAudioTrack(TTreeVCD* project, int number, bool isNew);

  bool FPregapUserData = false;
  bool FPostgapUserData = false;
  bool FIsMP3 = false;
  std::int32_t FWaveDataSize = 0;
  std::string FTitle;
  std::string FISRC;
  std::string FFileName;
  bool FCopyPermitted = false;
  bool FPreEmphasis = false;
  bool FFromSourceCD = false;
  std::string FSourceCDId;
  std::int32_t FSourceLength = 0;
  std::uint8_t FSourceCDTrack = 0;
  std::vector<std::int32_t> FIndexes;
  std::string FCDTitle, FCDPerformer, FCDSongwriter, FCDComposer, FCDArranger, FCDMessage;

  // Checks the source and takes its length; raises when it is missing or no CD audio.
  virtual void SetSourceFile(const std::string& fileName);

  std::int32_t GetSectorSize() const override { return 2352; }
  std::uint8_t GetControlFlags() const override;
  void SetControlFlags(std::uint8_t value) override;
  std::int64_t GetDataBytes() const override { return FSectors * 2352; }
  std::uint8_t GetTrackMode() const override { return 1; }
  std::string GetTrackTitle() const override { return FTitle; }
  void SetTrackTitle(const std::string& title) override;
  void UpdateCaption() override;
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader& stream) override;
  void SaveToStream(orv::project::TProjectWriter& stream) override;
  void AddSummary(std::vector<std::string>&) override {}

 protected:
  // The record without the source check (the image track reads its own part after it).
  void ReadAudioRecord(orv::project::TProjectReader& stream, std::string& titleRead);
  void WriteAudioRecord(orv::project::TProjectWriter& stream) const;
  void FinishAudioLoad(const std::string& titleRead, int version);
};

// "Ambient_Track_01.mp3" -> "Ambient Track 01".
std::string TitleFromFileName(const std::string& fileName);
