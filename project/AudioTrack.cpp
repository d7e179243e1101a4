#include "project/AudioTrack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"
#include "project/FolderFile.h"
#include "project/VCD.h"

std::string TitleFromFileName(const std::string& fileName) {
  std::string name = FileNamePart(fileName);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

TTreeAudioTrack::TTreeAudioTrack(TTreeVCD* project, int number, bool isNew)
    : TTreePersistentData(project, number, isNew) {
  FTrackType = ttAudio;
  UpdateCaption();
}

std::uint8_t TTreeAudioTrack::GetControlFlags() const {
  return static_cast<std::uint8_t>((FPreEmphasis ? 1 : 0) | (FCopyPermitted ? 2 : 0));
}

void TTreeAudioTrack::SetTrackTitle(const std::string& title) {
  CheckProjectNotWriting(FProject);
  FTitle = title;
  UpdateCaption();
}

void TTreeAudioTrack::SetControlFlags(std::uint8_t value) {
  CheckProjectNotWriting(FProject);
  FPreEmphasis = value & 1;
  FCopyPermitted = value & 2;
}

void TTreeAudioTrack::UpdateCaption() {
  SetCaption("Track " + std::to_string(FTrackNumber) + ": " + FTitle);
}

void TTreeAudioTrack::GetTrackInfo(TTrackInfo& info) {
  info = TTrackInfo{};
  info.TrackMode = 1;
  info.Control = GetControlFlags();
  info.SectorSize = 2352;
  info.Sectors = FSectors < 0 ? 0 : static_cast<std::uint32_t>(FSectors);
  if (FTrackNumber == 1 && FPregap == 0) FPregap = 150;
  info.Pregap = static_cast<std::uint32_t>(FPregap);
  info.Postgap = static_cast<std::uint32_t>(FPostgap);
  info.SectorMode = 17;
}

void TTreeAudioTrack::SetSourceFile(const std::string& fileName) {
  CheckProjectNotWriting(FProject);
  if (fileName.empty()) throw ETrackUnavailable("No wavefile selected");
  struct stat st {};
  // Only regular files: a device or pipe named in a project file could block the reader.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw ETrackUnavailable("The audio file \"" + fileName + "\" was not found.");
  std::string ext = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : std::string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  FIsMP3 = ext == ".mp3";
  if (FIsMP3) {
    // The decoded length is worked out when the decoder reads the file.
    FSectors = -1;
  } else {
    TLargeFileStream stream(fileName, 0, fmOpenRead | fmShareDenyNone);
    const std::int32_t bytes = CheckCDAudioWave(stream);
    if (bytes < 0) throw ETrackUnavailable("The audio file \"" + fileName + "\" is invalid.");
    FWaveDataSize = bytes;
    FSectors = bytes / 2352;
  }
  FFileName = fileName;
  if (FTitle.empty()) FTitle = TitleFromFileName(fileName);
}

void TTreeAudioTrack::ReadAudioRecord(orv::project::TProjectReader& s, std::string& titleRead) {
  const int v = s.Version;
  FFileName = s.ReadShortString();
  FCopyPermitted = s.ReadU8() != 0;
  FPreEmphasis = s.ReadU8() != 0;
  if (v >= 12) {
    FPregap = s.ReadI32();
    FPostgap = s.ReadI32();
  }
  if (v >= 13) {
    titleRead = s.ReadShortString();
    FISRC = s.ReadShortString();
  }
  if (v >= 17) {
    FFromSourceCD = s.ReadU8() != 0;
    if (FFromSourceCD) {
      FSourceCDId = s.ReadShortString();
      FSourceLength = s.ReadI32();
      FSourceCDTrack = s.ReadU8();
    }
  }
  if (v >= 21) {
    const std::uint32_t n = s.ReadCount(orv::project::kMaxIndexMarks, 4, "an index mark count");
    FIndexes.clear();
    for (std::uint32_t i = 0; i < n; ++i) FIndexes.push_back(s.ReadI32());
  }
  if (v >= 22) {
    FCDTitle = s.ReadShortString();
    FCDPerformer = s.ReadShortString();
    FCDSongwriter = s.ReadShortString();
    FCDComposer = s.ReadShortString();
    FCDMessage = s.ReadShortString();
  }
  if (v >= 23) FCDArranger = s.ReadShortString();
  if (v >= 33) {
    FPregapUserData = s.ReadU8() != 0;
    FPostgapUserData = s.ReadU8() != 0;
  }
}

void TTreeAudioTrack::FinishAudioLoad(const std::string& titleRead, int version) {
  // The title and caption are settled whether or not the source can be used.
  struct Settle {
    TTreeAudioTrack* t;
    const std::string& title;
    int v;
    ~Settle() {
      if (v >= 13) t->FTitle = title;
      else if (t->FTitle.empty()) t->FTitle = TitleFromFileName(t->FFileName);
      if (t->FCDTitle.empty()) t->FCDTitle = t->FTitle;
      t->UpdateCaption();
    }
  } settle{this, titleRead, version};
  SetSourceFile(FFileName);
}

void TTreeAudioTrack::LoadFromStream(orv::project::TProjectReader& s) {
  std::string title;
  ReadAudioRecord(s, title);
  FinishAudioLoad(title, s.Version);
}

void TTreeAudioTrack::WriteAudioRecord(orv::project::TProjectWriter& s) const {
  s.WriteShortString(FFileName);
  s.WriteU8(FCopyPermitted ? 1 : 0);
  s.WriteU8(FPreEmphasis ? 1 : 0);
  s.WriteI32(FPregap);
  s.WriteI32(FPostgap);
  s.WriteShortString(FTitle);
  s.WriteShortString(FISRC);
  s.WriteU8(FFromSourceCD ? 1 : 0);
  if (FFromSourceCD) {
    s.WriteShortString(FSourceCDId);
    s.WriteI32(FSourceLength);
    s.WriteU8(FSourceCDTrack);
  }
  s.WriteI32(static_cast<std::int32_t>(FIndexes.size()));
  for (std::int32_t mark : FIndexes) s.WriteI32(mark);
  for (const std::string* t : {&FCDTitle, &FCDPerformer, &FCDSongwriter, &FCDComposer, &FCDMessage, &FCDArranger})
    s.WriteShortString(*t);
  s.WriteU8(FPregapUserData ? 1 : 0);
  s.WriteU8(FPostgapUserData ? 1 : 0);
}

void TTreeAudioTrack::SaveToStream(orv::project::TProjectWriter& s) { WriteAudioRecord(s); }

namespace {
// The kind's place in the project file: the project makes its tracks through this.
const bool kTTreeAudioTrackRegistered = (TTreeVCD::RegisterTrackKind(ttAudio, [](TTreeVCD* project, int number, bool isNew) {
  return std::unique_ptr<TTreePersistentData>(std::make_unique<TTreeAudioTrack>(project, number, isNew));
}), true);
}  // namespace
