/*
 * Translates between the project model and the plain values the writing job works with. Many
 * functions forward to a single member of the project or node; the larger ones copy members into
 * structs that no longer depend on the model. Some calls come in pairs the caller must complete:
 * opening and closing track sources, building and freeing the track list, setting and clearing the
 * writing mark, opening and freeing a project.
 */
#include "project/jobs/ProjectAccess.h"

#include <QDateTime>

#include <cstdio>
#include <memory>

#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"

namespace orv::jobs {

std::size_t ProjectTrackCount(TTreeVCD* project) { return project->GetTrackCount(); }

// An index past the end gives null, which TrackSource, TrackType, ImageTrackKind and
// AudioTrackCDText accept; opening, closing and summarising a track need a real node.
TTreePersistentData* ProjectTrack(TTreeVCD* project, std::size_t index) {
  return index < project->GetTrackCount() ? project->GetTrack(index) : nullptr;
}

TTrackSource TrackSource(TTreePersistentData* node) {
  TTrackSource s;
  if (!node) return s;
  TTrackInfo info;
  node->GetTrackInfo(info);
  s.TrackType = node->FTrackType;
  s.SectorMode = info.SectorMode;
  s.SectorSize = info.SectorSize;
  s.Sectors = node->GetTotalSectors();
  s.Pregap = node->FPregap;
  s.Postgap = node->FPostgap;
  s.Control = info.Control;
  if (auto* audio = dynamic_cast<TTreeAudioTrack*>(node)) {
    s.FileName = audio->FFileName;
    s.ISRC = audio->FISRC;
  }
  if (auto* image = dynamic_cast<TTreeImageTrack*>(node)) s.DataStart = image->FDataStart;
  return s;
}

std::uint8_t TrackType(TTreePersistentData* node) { return node ? node->FTrackType : 0; }
void OpenTrackSources(TTreePersistentData* node) { node->OpenSources(0, false); }
void CloseTrackSources(TTreePersistentData* node) { node->CloseSources(); }

std::uint8_t ImageTrackKind(TTreePersistentData* node) {
  if (auto* image = dynamic_cast<TTreeImageTrack*>(node)) return image->FTrackKind;
  return 0;
}

void AddTrackSummary(TTreePersistentData* node, std::vector<std::string>& lines) {
  node->AddSummary(lines);
}

void BuildProjectTrackList(TTreeVCD* project) { project->BuildTrackList(); }
void FreeProjectTrackList(TTreeVCD* project) { project->FreeTrackList(); }

std::string ProjectUPC(TTreeVCD* project) { return project->FUPC; }
std::uint8_t ProjectMediumKind(TTreeVCD* project) { return project->FMediumKind; }
std::string ProjectRecorderId(TTreeVCD* project) { return project->GetRecorderId(); }
std::uint8_t ProjectJobQuestions(TTreeVCD* project) { return project->FJobQuestions; }
std::string ProjectLogFileName(TTreeVCD* project) { return project->FLogFilename; }
std::string ProjectCaption(TTreeVCD* project) { return project->GetCaption(); }

TCDTextEntry ProjectCDText(TTreeVCD* project) {
  TCDTextEntry e;
  e.Title = project->FTitle;
  e.Performer = project->FArtist;
  e.Songwriter = project->FCDTextSongwriter;
  e.Composer = project->FCDTextComposer;
  e.Arranger = project->FCDTextArranger;
  e.Message = project->FCDTextMessage;
  return e;
}

TCDTextEntry AudioTrackCDText(TTreePersistentData* node) {
  TCDTextEntry e;
  auto* audio = dynamic_cast<TTreeAudioTrack*>(node);
  if (!audio) return e;
  e.Title = audio->FTitle;
  e.Performer = audio->FCDPerformer;
  e.Songwriter = audio->FCDSongwriter;
  e.Composer = audio->FCDComposer;
  e.Arranger = audio->FCDArranger;
  e.Message = audio->FCDMessage;
  return e;
}

TTreeDataTrack* ProjectDataTrack(TTreeVCD* project) { return project->GetDataTrack(); }

std::vector<TImportEntry> DataTrackImports(TTreeDataTrack* track) {
  std::vector<TImportEntry> out;
  // Null is accepted so that the result of ProjectDataTrack can be passed on unchecked.
  if (!track) return out;
  for (const TMSImport& i : track->FImports) out.push_back({i.Start, i.Length, i.Checksum});
  return out;
}

// Tests and sets in one call. Only a caller that got true may unmark later, or it would end the
// mark of another holder.
bool TryMarkProjectWriting(TTreeVCD* project) { return project->TryBeginWriting(); }
void UnmarkProjectWriting(TTreeVCD* project) {
  if (project) project->EndWriting();
}
bool ProjectIsWriting(TTreeVCD* project) { return project && project->IsWriting(); }
void CheckProjectNotWriting(TTreeVCD* project) {
  if (project) project->CheckNotWriting();
}

void MarkProjectWritten(TTreeVCD* project) {
  // The count stays at 65535, the largest value 16 bits can hold.
  if (project->FWriteCount < 0xFFFF) ++project->FWriteCount;
  // The header keeps the time as days since 30 December 1899 (local time).
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  // A day has 86400000 milliseconds, so noon on 31 December 1899 is stored as 1.5.
  project->FLastWritten = static_cast<double>(epoch.msecsTo(now)) / 86400000.0;
  // The disc is finished by now, so a failed save is only reported; the new count and time remain
  // in memory.
  try {
    SaveProject(project);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "discwright: the project could not be saved after writing: %s\n", e.what());
  }
}

void SaveProject(TTreeVCD* project) { project->Save(); }

TTreeVCD* OpenProjectFile(const std::string& fileName, std::string& error) {
  auto project = std::make_unique<TTreeVCD>(fileName, false);
  orv::project::TFixedAnswers answers;
  project->SetQuestions(&answers);
  const bool read = project->LoadChildren();
  // The answers object lives on this function's stack, so the project must let go of it before any
  // return.
  project->SetQuestions(nullptr);
  if (!read) {
    // The project's own reason comes first, then the collected errors. Both may be empty, so a
    // caller tells failure by the null pointer and not by the text.
    error = !project->FReadOnlyReason.empty() ? project->FReadOnlyReason : answers.Errors;
    return nullptr;
  }
  // Errors collected on the way count as a failure even when the load returned true; the
  // unique_ptr then frees the project.
  if (!answers.Errors.empty()) {
    error = answers.Errors;
    return nullptr;
  }
  // Ownership passes to the caller, who gives the project back through FreeProject.
  return project.release();
}

// The delete has to be here, where TTreeVCD is a complete type; a unit that sees only the forward
// declaration could not run its destructor properly.
void FreeProject(TTreeVCD* project) { delete project; }

}  // namespace orv::jobs
