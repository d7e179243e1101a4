// What the writing job reads and writes of a disc project, behind plain functions.
//
// The job's units that talk to recorders reach the project only through this header; the project
// headers are included by ProjectAccess.cpp alone, which keeps those units small and free of the
// project model's headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TTreeVCD;
class TTreePersistentData;
class TTreeDataTrack;

namespace orv::jobs {

// One imported session of a data track.
struct TImportEntry {
  std::int32_t Start = 0;
  std::int32_t Length = 0;
  std::uint16_t Checksum = 0;
};

// The texts of a CD-Text entry.
struct TCDTextEntry {
  std::string Title, Performer, Songwriter, Composer, Arranger, Message;
};

// What a track creator reads of a track node: its source and its layout.
struct TTrackSource {
  std::uint8_t TrackType = 0;
  std::string FileName;          // audio or image source ("" for data and custom tracks)
  std::uint32_t SectorMode = 0;  // index in the 26 sector modes
  std::uint16_t SectorSize = 0;
  std::int64_t Sectors = 0;
  std::int32_t Pregap = 0;
  std::int32_t Postgap = 0;
  std::uint8_t Control = 0;
  std::int64_t DataStart = 0;    // image tracks: byte offset of the data in the file
  std::string ISRC;
};
TTrackSource TrackSource(TTreePersistentData* node);

std::size_t ProjectTrackCount(TTreeVCD* project);
TTreePersistentData* ProjectTrack(TTreeVCD* project, std::size_t index);
std::uint8_t TrackType(TTreePersistentData* node);
void OpenTrackSources(TTreePersistentData* node);
void CloseTrackSources(TTreePersistentData* node);
// The image kind of an image track (0 plain, 1 MPEG stream, ...); 0 for other tracks.
std::uint8_t ImageTrackKind(TTreePersistentData* node);
void AddTrackSummary(TTreePersistentData* node, std::vector<std::string>& lines);
// The tracks in disc order (BuildTrackList).
void BuildProjectTrackList(TTreeVCD* project);
void FreeProjectTrackList(TTreeVCD* project);

std::string ProjectUPC(TTreeVCD* project);
std::uint8_t ProjectMediumKind(TTreeVCD* project);
std::string ProjectRecorderId(TTreeVCD* project);
std::uint8_t ProjectJobQuestions(TTreeVCD* project);
std::string ProjectLogFileName(TTreeVCD* project);
std::string ProjectCaption(TTreeVCD* project);
TCDTextEntry ProjectCDText(TTreeVCD* project);
// Entry of an audio track (an empty entry for other tracks).
TCDTextEntry AudioTrackCDText(TTreePersistentData* node);

TTreeDataTrack* ProjectDataTrack(TTreeVCD* project);
std::vector<TImportEntry> DataTrackImports(TTreeDataTrack* track);

// The project's writing mark (held by a writing job or an image save for its whole run): while
// it is set the model refuses every edit. TryMarkProjectWriting is false when it is already set.
bool TryMarkProjectWriting(TTreeVCD* project);
void UnmarkProjectWriting(TTreeVCD* project);
bool ProjectIsWriting(TTreeVCD* project);
// Raises the model's Exception while the mark is set.
void CheckProjectNotWriting(TTreeVCD* project);

// After a successful job: the write count goes up by one and the last-written time becomes now;
// the header is written back when the project has a file (failures are logged, not raised).
void MarkProjectWritten(TTreeVCD* project);
// Saves the project (the projects node saves every project before a job).
void SaveProject(TTreeVCD* project);

// Opens a project file with its tracks; null (and the reason) when it cannot be read.
TTreeVCD* OpenProjectFile(const std::string& fileName, std::string& error);
void FreeProject(TTreeVCD* project);

}  // namespace orv::jobs
