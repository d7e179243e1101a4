/*
 * Builds a disc project in a temporary folder and gives tests short calls that write straight into
 * its one data track. Contents go in first, then options. Setters that end in UpdateSizeOverhead
 * or Recount refresh derived sizes after the field has changed.
 */
#include "project/datatrack/tests/DtFixture.h"

#include "project/DataTrack.h"
#include "project/VCD.h"
#include "tests/support/TestSupport.h"

namespace dttest {

TDtProject::TDtProject() : dir(orv::test::MakeTempDir("dt")) {
  FOwned = std::make_unique<TTreeVCD>(dir + "/p.vcd", false);
  project = FOwned.get();
  project->MarkLoaded();
  track = project->AddDataTrack();
}

// Defined here because the header only forward-declares TTreeVCD, and unique_ptr needs the
// complete type to delete it.
TDtProject::~TDtProject() = default;

void TDtProject::AddContents(const std::string& path) {
  project->BeginAddFiles(0);
  track->AddDirectoryContents(path);
  project->EndAddFiles();
}

void TDtProject::SetFileSystems(std::uint32_t fs) {
  track->FFileSystems = fs;
  track->UpdateSizeOverhead();
}
void TDtProject::SetLabel(const std::string& label) { track->FVolumeLabel = label; }
void TDtProject::SetFixedSize(std::uint32_t sectors) {
  track->FSetTrackSize = true;
  track->FTrackSize = sectors;
}
void TDtProject::SetDataType(std::uint8_t type) {
  track->FDataType = type;
  track->UpdateSizeOverhead();
}
void TDtProject::SetISRC(const std::string& isrc) { track->FISRC = isrc; }
// The named file must already have been added, as its entry is changed in place.
void TDtProject::SetForm2(const std::string& name) {
  TFolderFile* entry = track->FindFile(name);
  entry->FSubheaderType = shtVCDDataFile;
  entry->Recount();
}
void TDtProject::SetAutorun(const std::string& exe, const std::string& icon) {
  track->FAutorun = true;
  track->FAutorunExe = exe;
  track->FAutorunIcon = icon;
  track->UpdateSizeOverhead();
}
// Stores the path without opening it, so it may name a FIFO or device.
void TDtProject::SetBootImage(const std::string& file, std::uint8_t emulation) {
  track->FBootEmulation = emulation;
  track->FBootFromImage = true;
  track->FBootImageFile = file;
}
// One digit per entry: three files with only the second collected give "010".
std::string TDtProject::CollectedMarks() const {
  std::string marks;
  for (std::size_t i = 0; i < track->FileCount(); ++i) marks += track->GetFileEntry(i)->FCollected ? '1' : '0';
  return marks;
}
void TDtProject::Save() { project->Save(); }
std::string TDtProject::ProjectFile() const { return dir + "/p.vcd"; }

void WritePattern(const std::string& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low byte of this modulo 2^32 sequence would repeat at
    // least every 256 steps.
    bytes[i] = static_cast<char>(x >> 24);
  }
  orv::test::WriteFileBytes(path, bytes);
}

}  // namespace dttest
