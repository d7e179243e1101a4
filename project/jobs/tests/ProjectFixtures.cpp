/*
 * Builds the input files and project objects that the job tests run on. File contents come from
 * one byte formula, so equal seeds give equal files. MakeProject assembles a project from track
 * specs and hands back a raw pointer that the caller owns. The small setters then write straight
 * into the model's fields or its data track, and FreeProject ends the pointer's life, so it comes
 * last.
 */
#include "project/jobs/tests/ProjectFixtures.h"

#include <cstring>
#include <fstream>
#include <memory>

#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"

namespace orv::jobstest {

// The shifted term changes once per 2048 bytes; without it the other terms repeat every 256 bytes
// and all 2048-byte sectors would be alike. Seed 3 at offset 2048 gives 268288 + 21 + 1, whose low
// byte is 22, while offset 0 gives 21.
std::uint8_t PatternByte(std::uint32_t seed, std::int64_t offset) {
  return static_cast<std::uint8_t>((offset * 131 + seed * 7 + (offset >> 11)) & 0xFF);
}

void WriteImage(const std::string& fileName, int sectors, int sectorSize, std::uint32_t seed) {
  std::string bytes(static_cast<std::size_t>(sectors) * sectorSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(PatternByte(seed, static_cast<std::int64_t>(i)));
  std::ofstream(fileName, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteWave(const std::string& fileName, int sectors, std::uint32_t seed) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(sectors) * 2352;
  std::string h;
  // Numbers are appended low byte first, as RIFF requires, whatever the host's byte order.
  auto u32 = [&h](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&h](std::uint16_t v) { h += static_cast<char>(v & 0xFF); h += static_cast<char>(v >> 8); };
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 300 sectors hold 705600 data bytes, so 705636
  // is written.
  u32(36 + dataBytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(176400);
  u16(4);
  u16(16);
  h += "data";
  u32(dataBytes);
  std::string data(dataBytes, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(PatternByte(seed, static_cast<std::int64_t>(i)));
  std::ofstream out(fileName, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TTreeVCD* MakeProject(const std::string& fileName, const std::vector<TTrackSpec>& tracks, bool save) {
  auto project = std::make_unique<TTreeVCD>(fileName, true);
  project->FFileName = fileName;
  project->MarkLoaded();
  int number = 1;
  for (const TTrackSpec& recipe : tracks) {
    if (recipe.Type == ttData) {
      project->AddDataTrack();
      // A data track takes a number too, so the counter moves on for the tracks after it. File and
      // Title of its spec are not used.
      ++number;
      continue;
    }
    if (recipe.Type == ttAudio) {
      auto t = std::make_unique<TTreeAudioTrack>(project.get(), number++, true);
      t->SetSourceFile(recipe.File);
      if (!recipe.Title.empty()) t->SetTrackTitle(recipe.Title);
      project->AddTrack(std::move(t));
    } else {
      auto t = std::make_unique<TTreeImageTrack>(project.get(), number++, true);
      t->FSectorMode = recipe.SectorMode;
      t->FTrackKind = recipe.ImageKind;
      t->SetSourceFile(recipe.File);
      project->AddTrack(std::move(t));
    }
  }
  project->RenumberTracks();
  if (save) project->Save();
  // Until here a throwing step frees the half-built project; from here the caller must pass it to
  // FreeProject.
  return project.release();
}

void SetLogFile(TTreeVCD* project, const std::string& fileName) { project->FLogFilename = fileName; }
void SetUPC(TTreeVCD* project, const std::string& upc) { project->FUPC = upc; }
void SetTexts(TTreeVCD* project, const std::string& title, const std::string& artist) {
  project->FTitle = title;
  project->FArtist = artist;
}
void SetTrackPerformer(TTreeVCD* project, std::size_t index, const std::string& performer) {
  // The reference cast throws std::bad_cast when the track is not an audio track.
  dynamic_cast<TTreeAudioTrack&>(*project->GetTrack(index)).FCDPerformer = performer;
}
void SetJobQuestions(TTreeVCD* project, std::uint8_t questions) { project->FJobQuestions = questions; }
void SetRecorderId(TTreeVCD* project, const std::string& id) {
  // Clearing first leaves no rest of a longer earlier id. An id that fills the field is cut to its
  // size and has no terminating zero.
  std::memset(project->FRecorderId, 0, sizeof project->FRecorderId);
  std::memcpy(project->FRecorderId, id.data(), std::min(id.size(), sizeof project->FRecorderId));
}
void AddImport(TTreeVCD* project, std::int32_t start, std::int32_t length) {
  TMSImport i;
  i.Start = start;
  i.Length = length;
  project->GetDataTrack()->FImports.push_back(i);
}
std::uint16_t WriteCount(TTreeVCD* project) { return project->FWriteCount; }
double LastWritten(TTreeVCD* project) { return project->FLastWritten; }
void FreeProject(TTreeVCD* project) { delete project; }

void AddDataFile(TTreeVCD* project, const std::string& fileName) {
  project->GetDataTrack()->AddFile(fileName);
}

std::string TryRenameFirstTrack(TTreeVCD* project, const std::string& title) {
  try {
    project->GetTrack(0)->SetTrackTitle(title);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::string FirstTrackTitle(TTreeVCD* project) { return project->GetTrack(0)->GetTrackTitle(); }

}  // namespace orv::jobstest
