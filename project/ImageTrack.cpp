#include "project/ImageTrack.h"

#include <sys/stat.h>

#include "engine/SectorModes.h"
#include "project/VCD.h"

using namespace orv::engine;

std::int32_t SectorModeBytes(int mode) { return IsValidSectorMode(mode) ? SectorModeSize(mode) : 2048; }

namespace {
bool IsAudioSectorMode(int mode) { return mode >= 17 && mode <= 20; }
std::uint8_t TrackModeOf(int mode) {
  if (IsAudioSectorMode(mode)) return 1;
  if (IsMode1(mode) || IsMode1Raw(mode)) return 2;
  return 3;
}
}  // namespace

TTreeImageTrack::TTreeImageTrack(TTreeVCD* project, int number, bool isNew)
    : TTreeAudioTrack(project, number, isNew) {
  FTrackType = ttImage;
}

void TTreeImageTrack::SetSourceFile(const std::string& fileName) {
  CheckProjectNotWriting(FProject);
  if (fileName.empty()) throw ETrackUnavailable("No image file selected");
  struct stat st {};
  // Only regular files: a device or pipe named in a project file could block the reader.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw ETrackUnavailable("The image file \"" + fileName + "\" was not found.");
  FFileName = fileName;
  const std::int64_t length = FDataLength > 0 ? FDataLength : static_cast<std::int64_t>(st.st_size) - FDataStart;
  FSectors = length < 0 ? 0 : length / GetSectorSize();
  if (FTitle.empty()) FTitle = TitleFromFileName(fileName);
}

std::int32_t TTreeImageTrack::GetSectorSize() const { return SectorModeBytes(FSectorMode); }
std::uint8_t TTreeImageTrack::GetTrackMode() const { return TrackModeOf(FSectorMode); }
std::uint8_t TTreeImageTrack::GetControlFlags() const {
  return GetTrackMode() == 1 ? TTreeAudioTrack::GetControlFlags() : std::uint8_t(4);
}

void TTreeImageTrack::GetTrackInfo(TTrackInfo& info) {
  TTreeAudioTrack::GetTrackInfo(info);
  info.TrackMode = GetTrackMode();
  info.Control = GetControlFlags();
  info.SectorSize = static_cast<std::uint16_t>(GetSectorSize());
  info.SectorMode = FSectorMode;
  info.RawMode2 = FRawMode2 ? 1 : 0;
}

void TTreeImageTrack::LoadFromStream(orv::project::TProjectReader& s) {
  const int v = s.Version;
  std::string title;
  ReadAudioRecord(s, title);
  if (v >= 26) {
    FTrackKind = static_cast<std::uint8_t>(s.ReadU32());
    FFrontMargin = s.ReadI32();
    FRearMargin = s.ReadI32();
  }
  std::uint32_t sectorMode = 0;
  if (v >= 27) sectorMode = s.ReadU32();
  if (v >= 29) {
    FDataStart = s.ReadI64();
    FDataLength = s.ReadI64();
  } else if (v == 28) {
    FDataStart = s.ReadU32();
    FDataLength = s.ReadU32();
  }
  // The whole record is read: a value out of range makes the track unavailable, not the file.
  if (sectorMode >= static_cast<std::uint32_t>(SectorModeCount))
    throw ETrackUnavailable("The image track's sector mode " + std::to_string(sectorMode) + " is not known.");
  FSectorMode = static_cast<std::uint8_t>(sectorMode);
  constexpr std::int64_t kMax = orv::project::TProjectReader::kMaxTrackBytes;
  if (FDataStart < 0 || FDataLength < 0 || FDataStart > kMax || FDataLength > kMax)
    throw ETrackUnavailable("The image track's data range is not valid.");
  FinishAudioLoad(title, v);
}

void TTreeImageTrack::SaveToStream(orv::project::TProjectWriter& s) {
  WriteAudioRecord(s);
  s.WriteU32(FTrackKind);
  s.WriteI32(FFrontMargin);
  s.WriteI32(FRearMargin);
  s.WriteU32(FSectorMode);
  s.WriteI64(FDataStart);
  s.WriteI64(FDataLength);
}

TTreeCustomTrack::TTreeCustomTrack(TTreeVCD* project, int number, bool isNew)
    : TTreePersistentData(project, number, isNew) {
  FTrackType = ttCustom;
  FSectors = 0;
  UpdateCaption();
}

std::int32_t TTreeCustomTrack::GetSectorSize() const { return SectorModeBytes(FSectorMode); }
std::uint8_t TTreeCustomTrack::GetControlFlags() const { return IsAudioSectorMode(FSectorMode) ? 0 : 4; }
std::uint8_t TTreeCustomTrack::GetTrackMode() const { return TrackModeOf(FSectorMode); }
void TTreeCustomTrack::UpdateCaption() { SetCaption("Track " + std::to_string(FTrackNumber) + ": Custom track"); }

void TTreeCustomTrack::GetTrackInfo(TTrackInfo& info) {
  info = TTrackInfo{};
  info.Control = GetControlFlags();
  info.SectorSize = static_cast<std::uint16_t>(GetSectorSize());
  info.Sectors = FTrackLength;
  info.Pregap = static_cast<std::uint32_t>(FPregap);
  info.Postgap = static_cast<std::uint32_t>(FPostgap);
  info.SectorMode = FSectorMode;
}

namespace {
// The kind's place in the project file: the project makes its tracks through this.
const bool kTTreeImageTrackRegistered = (TTreeVCD::RegisterTrackKind(ttImage, [](TTreeVCD* project, int number, bool isNew) {
  return std::unique_ptr<TTreePersistentData>(std::make_unique<TTreeImageTrack>(project, number, isNew));
}), true);
}  // namespace

namespace {
// The kind's place in the project file: the project makes its tracks through this.
const bool kTTreeCustomTrackRegistered = (TTreeVCD::RegisterTrackKind(ttCustom, [](TTreeVCD* project, int number, bool isNew) {
  return std::unique_ptr<TTreePersistentData>(std::make_unique<TTreeCustomTrack>(project, number, isNew));
}), true);
}  // namespace
