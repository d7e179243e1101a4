// Disc projects for the job tests, built through the project model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TTreeVCD;

namespace orv::jobstest {

struct TTrackSpec {
  std::uint8_t Type = 6;      // 5 audio (a .wav), 6 image (raw sectors), 1 data
  std::string File;
  std::uint8_t SectorMode = 0;
  std::uint8_t ImageKind = 0;
  std::string Title;
};

// A project named `fileName` (saved there when save is set) with the tracks.
TTreeVCD* MakeProject(const std::string& fileName, const std::vector<TTrackSpec>& tracks, bool save);
void SetLogFile(TTreeVCD* project, const std::string& fileName);
void SetUPC(TTreeVCD* project, const std::string& upc);
void SetTexts(TTreeVCD* project, const std::string& title, const std::string& artist);
// The CD-Text performer of track Index (an audio track).
void SetTrackPerformer(TTreeVCD* project, std::size_t index, const std::string& performer);
void SetJobQuestions(TTreeVCD* project, std::uint8_t questions);
void SetRecorderId(TTreeVCD* project, const std::string& id);
void AddImport(TTreeVCD* project, std::int32_t start, std::int32_t length);
std::uint16_t WriteCount(TTreeVCD* project);
double LastWritten(TTreeVCD* project);
void FreeProject(TTreeVCD* project);
// Adds a disk file to the project's data track (its root folder).
void AddDataFile(TTreeVCD* project, const std::string& fileName);
// Renames the first track through the model: "" when that worked, else the error's text.
std::string TryRenameFirstTrack(TTreeVCD* project, const std::string& title);
std::string FirstTrackTitle(TTreeVCD* project);

// A CD audio wave file of `sectors` sectors (pattern samples).
void WriteWave(const std::string& fileName, int sectors, std::uint32_t seed);
// A raw image of `sectors` sectors of `sectorSize` bytes (pattern bytes).
void WriteImage(const std::string& fileName, int sectors, int sectorSize, std::uint32_t seed);
std::uint8_t PatternByte(std::uint32_t seed, std::int64_t offset);

}  // namespace orv::jobstest
