#include "project/VCD.h"

#include "base/ui/VCDSizes.h"
#include "platform/fileio/InputFile.h"
#include "platform/fileio/SafeFile.h"
#include "project/TextFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <random>

#include "base/tools/DWRUtil.h"
#include "project/AudioTrack.h"
#include "project/TrackSizes.h"

using orv::project::TProjectReader;
using orv::project::TProjectWriter;

const char* const kNotValidProjectText = "%s is not a valid Dazerir IR-ODE";
const char* const kInvalidDataTypeText = "Ungültiger Datentyp";
const char* const kReadingTrackErrorText = "While reading Track %d\nthe error \"%s\" occured.";

std::string ProjectWritingText(const std::string& caption) {
  return "The project \"" + caption + "\" is being written; it cannot be changed while the writing runs.";
}

void CheckProjectNotWriting(const TTreeVCD* project) {
  if (project) project->CheckNotWriting();
}

namespace {
thread_local int tJobEdits = 0;
}  // namespace

TJobEditScope::TJobEditScope() { ++tJobEdits; }
TJobEditScope::~TJobEditScope() { --tJobEdits; }
bool TJobEditScope::Active() { return tJobEdits > 0; }

void TTreeVCD::CheckNotWriting() const {
  if (IsWriting() && !TJobEditScope::Active()) throw Exception(ProjectWritingText(GetCaption()));
}

std::string NewerVersionText(const std::string& fileName, int version) {
  return "The project file \"" + fileName + "\" was made by a newer version of the program (file version " +
         std::to_string(version) + "; this version reads up to " + std::to_string(kVCDFileVersion) +
         "). It is not opened, so that nothing of it is lost.";
}

namespace {

std::string BaseNameWithoutExtension(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::map<std::uint8_t, TTreeVCD::TTrackFactory>& Factories() {
  // The kinds of the project file are registered by one call on first use, never by static
  // initialisers: a program that links the model from a static library would lose the units
  // nothing else refers to, and load every project as empty.
  static std::map<std::uint8_t, TTreeVCD::TTrackFactory> factories;
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterTrackKinds([](std::uint8_t kind, TTreeVCD::TTrackFactory factory) { factories[kind] = std::move(factory); });
  });
  return factories;
}

std::string ReplaceLineBreaks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Largest project file we read into memory.
constexpr std::int64_t kMaxProjectFileSize = std::int64_t(1) << 31;
// Enough for the envelope with nine strings of the greatest length.
constexpr std::size_t kHeaderPrefix = 9 + 50 + 1 + 9 * (2 + 65535) + 4;

std::vector<std::uint8_t> ReadPrefix(const std::string& fileName, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  const int fd = orv::fileio::OpenRegularFile(fileName, O_RDONLY, &reason);
  if (fd < 0) throw EVCDReadError("Cannot open file \"" + fileName + "\". " + reason);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw EVCDReadError("Cannot open file \"" + fileName + "\".");
  }
  if (st.st_size > kMaxProjectFileSize) {
    ::close(fd);
    throw EVCDReadError("The project file \"" + fileName + "\" is too large.");
  }
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

}  // namespace

void TTreeVCD::RegisterTrackKind(std::uint8_t kind, TTrackFactory factory) { Factories()[kind] = std::move(factory); }

std::unique_ptr<TTreePersistentData> TTreeVCD::CreateTrackOfKind(std::uint8_t kind, TTreeVCD* project, int number,
                                                                  bool isNew) {
  auto& f = Factories();
  const auto it = f.find(kind);
  if (it == f.end()) throw EVCDReadError(kInvalidDataTypeText);
  return it->second(project, number, isNew);
}

TTreeVCD::TTreeVCD(const std::string& fileName, bool isNew) {
  SetCaption(isNew ? "New disc project" : BaseNameWithoutExtension(fileName));
  FFileName = fileName;
  Flags = nfProperties | nfRename | nfDelete | nfDrag | nfMultiSelect;
  if (isNew) {
    FTitle = GetCaption();
    FCDTextTitle = GetCaption();
  } else if (HasHeader()) {
    if (!FTitle.empty()) SetCaption(FTitle); else FTitle = GetCaption();
  } else {
    FTitle = GetCaption();
  }
  FJobQuestions = 0x3F;
}

TTreeVCD::~TTreeVCD() {
  if (TrackSizes && TrackSizes->FProject == this) TrackSizes->SetVCD(nullptr);
  DeleteChildren();
}

void TTreeVCD::SetQuestions(orv::project::IProjectQuestions* questions) {
  FQuestions = questions ? questions : &FDefaultQuestions;
}

TTreePersistentData* TTreeVCD::GetTrack(std::size_t index) const {
  return static_cast<TTreePersistentData*>(Child(index));
}

TTreePersistentData* TTreeVCD::AddTrack(std::unique_ptr<TTreePersistentData> track) {
  CheckNotWriting();
  if (ChildCount() >= orv::project::kMaxTracks)
    throw EVCDWriteError("A disc project holds at most " + std::to_string(orv::project::kMaxTracks) + " tracks.");
  auto* raw = static_cast<TTreePersistentData*>(InsertChild(std::move(track)));
  RenumberTracks();
  return raw;
}

void TTreeVCD::DeleteTrack(TTreePersistentData* track) {
  if (!track || IndexOfChild(track) < 0) return;
  CheckNotWriting();
  track->CheckNotInUse();
  TrackSizesChanged();
  DeleteChild(track);
  RenumberTracks();
}

void TTreeVCD::RenumberTracks() {
  for (std::size_t i = 0; i < ChildCount(); ++i) GetTrack(i)->SetTrackNumber(static_cast<std::uint8_t>(i + 1));
  TrackSizesChanged();
  NormaliseGaps();
}

namespace {

// A sound or image track added without its source has no kind yet (a client sets the source and
// the sector mode after adding the track): it asks nothing of its neighbours' gaps until it has
// one, so that a gap a client set is not replaced for a kind the track will not have. The rules
// take its kind at the next renumbering.
bool KindPending(const TTreePersistentData* t) {
  if (t->FTrackType != ttAudio && t->FTrackType != ttImage) return false;
  const auto* sound = dynamic_cast<const TTreeAudioTrack*>(t);
  return sound && sound->FFileName.empty();
}

}  // namespace

void TTreeVCD::NormaliseGaps() {
  const std::size_t n = ChildCount();
  for (std::size_t i = 0; i < n; ++i) {
    TTreePersistentData* t = GetTrack(i);
    const int prev = i > 0 ? GetTrack(i - 1)->GetTrackMode() : 0;
    const int cur = t->GetTrackMode();
    const bool hasNext = i + 1 < n;
    const int next = hasNext ? GetTrack(i + 1)->GetTrackMode() : 0;
    const bool prevPending = i > 0 && KindPending(GetTrack(i - 1));
    const bool nextPending = hasNext && KindPending(GetTrack(i + 1));
    std::int32_t pre = t->FPregap, post = t->FPostgap;
    auto mode1Data = [&] {
      if (i == 0) pre = 150;
      else if (prev == 1 && !prevPending && pre < 150) pre = 150;
      if (hasNext) post = 150;
      else if (post < 150) post = 150;
    };
    auto audio = [&] {
      if (prev != 1 && !prevPending && pre < 150) pre = 150;
      if (hasNext && next != 1 && !nextPending) post = 150;
    };
    switch (t->FTrackType) {
      case ttData:
        if (cur == 2) {
          mode1Data();
        } else {
          if (prev == 1 && !prevPending && pre < 225) pre = 225;
          if (hasNext) post = 150;
          else if (post < 150) post = 150;
        }
        break;
      case ttAudio: audio(); break;
      case ttImage:
        if (cur == 2) {
          mode1Data();
        } else if (cur == 1) {
          audio();
        } else {
          if (prev == 1 && !prevPending && pre < 225) pre = 225;
          if (nextPending) {
            // the next track's kind decides, once it has one
          } else if (next != 3) {
            post = 150;
          } else if (post >= 1 && post <= 149) {
            post = 150;
          }
        }
        break;
      default: break;
    }
    t->FPregap = pre;
    t->FPostgap = post;
  }
}

void TTreeVCD::SetGaps(std::int32_t pregap, std::int32_t postgap) {
  CheckNotWriting();
  for (std::size_t i = 0; i < ChildCount(); ++i) {
    TTreePersistentData* t = GetTrack(i);
    if (t->FTrackType != ttData && t->FTrackType != ttAudio && t->FTrackType != ttImage) continue;
    t->FPostgap = postgap;
    t->FPregap = (pregap < 150 && t->NeedsModeGap()) ? 150 : pregap;
  }
}

void TTreeVCD::BuildTrackList() {
  FTotalSectors = 0;
  FContentFlags = 0;
  FFirstDataTrack = nullptr;
  FTrackList.clear();
  for (std::size_t i = 0; i < ChildCount(); ++i) {
    TTreePersistentData* t = GetTrack(i);
    FTrackList.push_back(t);
    FTotalSectors += t->FSectors;
    const int mode = t->GetTrackMode();
    if (mode == 1) {
      FContentFlags |= 2;
    } else {
      FContentFlags |= 1;
      if (!FFirstDataTrack) FFirstDataTrack = t;
    }
    if (mode == 3) FContentFlags |= 4;
  }
}

std::int64_t TTreeVCD::GetFileSize() const {
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool TTreeVCD::SameFileName(const std::string& name) const {
  // One file under two spellings (a relative name, a link, "..") is this project's file; on a
  // file system that tells case apart, "Holiday.vcd" beside "holiday.vcd" is another one.
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool same = fs::equivalent(name, FFileName, ec);
  if (!ec) return same;
  // A name of no file (yet): the spellings, made absolute and plain.
  const fs::path a = fs::absolute(name, ec).lexically_normal();
  const fs::path b = fs::absolute(FFileName, ec).lexically_normal();
  return !name.empty() && a == b;
}

// ---------------------------------------------------------------------------------------------
// The project file.

void TTreeVCD::SaveToStream(TProjectWriter& s) {
  FLabelOffset = 0;
  s.Write("VCD", 3);
  s.WriteU16(kVCDFileVersion);
  s.WriteU32(0);
  FHeaderLength = kVCDHeaderLength;
  FDataTracks = FAudioTracks = FImageTracks = FOtherTracks = 0;
  FCapacity = FSizeCapacity;
  auto writeBlock = [&](TProjectWriter& b) {
    b.WriteU16(FHeaderLength);
    b.WriteU8(FDataTracks);
    b.WriteU8(FAudioTracks);
    b.WriteU8(FImageTracks);
    b.WriteU8(FOtherTracks);
    b.WriteU16(FWriteCount);
    b.WriteDouble(FLastWritten);
    b.WriteU32(FCapacity);
    b.WriteU8(FDiscType);
    b.WriteU8(FMediumKind);
    b.WriteU8(FMediumSize);
    b.Write(FRecorderId, 24);
    b.Write(FRecorderAddress, 3);
  };
  const std::size_t blockAt = s.Position();
  writeBlock(s);
  s.WriteU8(FCDExtra ? 1 : 0);
  for (const std::string* t : {&FTitle, &FArtist, &FUPC, &FCDTextTitle, &FCDTextPerformer, &FCDTextSongwriter,
                               &FCDTextComposer, &FCDTextArranger, &FCDTextMessage})
    s.WriteShortString(*t);
  s.WriteU32(static_cast<std::uint32_t>(ChildCount() + FUnreadTrackCount));
  auto bump = [](std::uint8_t& c) { if (c < 255) ++c; };
  for (std::size_t i = 0; i < ChildCount(); ++i) {
    TTreePersistentData* t = GetTrack(i);
    if (t->FTrackType == ttData) bump(FDataTracks);
    else if (t->FTrackType == ttAudio) bump(FAudioTracks);
    else if (t->FTrackType == ttImage) bump(FImageTracks);
    TTreePersistentData::StreamWriteByte(s, t->FTrackType);
    if (!t->FRawRecord.empty())
      s.Write(t->FRawRecord.data(), t->FRawRecord.size());
    else
      t->SaveToStream(s);
  }
  s.Write(FUnreadTracks.data(), FUnreadTracks.size());
  if (s.Position() > 0x7FFFFFFF) throw EVCDWriteError("The project is too large for a project file.");
  FLabelOffset = static_cast<std::int32_t>(s.Position());
  s.PatchU32(5, static_cast<std::uint32_t>(FLabelOffset));
  // The header block again, now with the counts.
  TProjectWriter block;
  writeBlock(block);
  std::copy(block.Bytes().begin(), block.Bytes().end(), s.Bytes().begin() + static_cast<std::ptrdiff_t>(blockAt));
}

bool TTreeVCD::ReadHeader(TProjectReader& s) {
  bool result = IsLoaded();
  char magic[3];
  s.Read(magic, 3);
  const std::uint16_t version = s.ReadU16();
  if (std::memcmp(magic, "VCD", 3) != 0) {
    throw EVCDReadError(orv::project::FormatText(kNotValidProjectText, {FFileName}));
  }
  FFileVersion = version;
  if (version > kVCDFileVersion) {
    // Reading it like our own version could misread it, and saving would turn it into an older
    // one: the file is left alone.
    FReadOnly = true;
    FReadOnlyReason = NewerVersionText(FFileName, version);
    throw EVCDReadError(FReadOnlyReason);
  }
  s.Version = version;
  if (version >= 15) FLabelOffset = s.ReadI32();
  if (version >= 30) {
    std::uint8_t block[kVCDHeaderLength] = {};
    const std::uint16_t length = s.ReadU16();
    result = length >= 1 && length <= kVCDHeaderLength;
    // A longer block is read past; only its first 48 bytes after the length are kept.
    const std::size_t body = length >= 2 ? length - 2u : 0u;
    const std::size_t keep = std::min<std::size_t>(body, kVCDHeaderLength - 2);
    s.Read(block + 2, keep);
    s.Seek(s.Position() + (body - keep));
    FHeaderLength = length;
    FDataTracks = block[2];
    FAudioTracks = block[3];
    FImageTracks = block[4];
    FOtherTracks = block[5];
    FWriteCount = static_cast<std::uint16_t>(block[6] | (block[7] << 8));
    TProjectReader b(block, sizeof block);
    b.Seek(8);
    FLastWritten = b.ReadDouble();
    FCapacity = b.ReadU32();
    FDiscType = block[20];
    FMediumKind = block[21];
    FMediumSize = block[22];
    std::memcpy(FRecorderId, block + 23, 24);
    std::memcpy(FRecorderAddress, block + 47, 3);
    if (FCapacity != 0) FSizeCapacity = FCapacity;
    // A size of the table is the table's (files of older versions hold 2,450,000 sectors for a
    // 4.7 GB DVD, more than one holds); a user-defined size stays as the user gave it.
    if (FMediumSize != VCDSizeUserDefined)
      if (const TVCDSizeInfo* size = FindVCDSize((std::uint32_t(FMediumSize) << 8) | FMediumKind); size && size->Sectors)
        FSizeCapacity = FCapacity = size->Sectors;
  }
  if (version >= 12) FCDExtra = s.ReadU8() != 0;
  if (version >= 13) {
    FTitle = s.ReadShortString();
    FArtist = s.ReadShortString();
    FUPC = s.ReadShortString();
  }
  if (version < 14) {
    FTitle = GetCaption();
    FUPC = "0000000000000";
  }
  if (version >= 23) {
    for (std::string* t : {&FCDTextTitle, &FCDTextPerformer, &FCDTextSongwriter, &FCDTextComposer,
                           &FCDTextArranger, &FCDTextMessage})
      *t = s.ReadShortString();
    FTitle = FCDTextTitle;
    FArtist = FCDTextPerformer;
  } else {
    // Files before CD-Text: the disc's title and artist become its CD-Text, as the dialog keeps
    // them; otherwise the next read of the saved file would take the empty CD-Text title.
    FCDTextTitle = FTitle;
    FCDTextPerformer = FArtist;
  }
  return result;
}

void TTreeVCD::LoadFromStream(TProjectReader& s) {
  CheckNotWriting();
  ReadHeader(s);
  const int version = s.Version;
  const std::uint32_t n = s.ReadCount(orv::project::kMaxTracks, 1, "a track count");
  FLoadErrors.clear();
  FUnreadTracks.clear();
  FUnreadTrackCount = 0;
  for (std::uint32_t i = 1; i <= n; ++i) {
    const std::size_t start = s.Position();
    TTreePersistentData* node = nullptr;
    try {
      const std::uint8_t kind = TTreePersistentData::StreamReadByte(s);
      node = static_cast<TTreePersistentData*>(InsertChild(CreateTrackOfKind(kind, this, static_cast<int>(i))));
      node->LoadFromStream(s);
    } catch (const std::exception& e) {
      std::string text = kReadingTrackErrorText;
      text.replace(text.find("%d"), 2, std::to_string(i));
      FLoadErrors.push_back(orv::project::FormatText(text, {e.what()}));
      if (node && dynamic_cast<const ETrackUnavailable*>(&e)) {
        // The record was read to its end: the track stays, unavailable, and keeps its record.
        node->FUnavailable = true;
        node->FLoadError = e.what();
        if (version == kVCDFileVersion)
          node->FRawRecord.assign(s.Data() + start + 1, s.Data() + s.Position());
        continue;
      }
      if (node) DeleteChild(node);
      // The records carry no length: where this one ends is unknown, and so is every later one.
      const std::size_t size = s.Size();
      const bool labelKnown = FLabelOffset > 0 && static_cast<std::size_t>(FLabelOffset) >= start &&
                              static_cast<std::size_t>(FLabelOffset) <= size;
      if (version == kVCDFileVersion) {
        const std::size_t end = labelKnown ? static_cast<std::size_t>(FLabelOffset) : size;
        FUnreadTracks.assign(s.Data() + start, s.Data() + end);
        FUnreadTrackCount = n - i + 1;
        if (!labelKnown) FLabelOffset = 0;  // the rest of the file is kept as unread tracks
      } else {
        FReadOnly = true;
        FReadOnlyReason = "The project file \"" + FFileName + "\" could not be read completely (track " +
                          std::to_string(i) + " of " + std::to_string(n) +
                          "). Saving it would lose the tracks from there on, so it is opened read-only.";
      }
      if (i < n)
        FLoadErrors.push_back("Tracks " + std::to_string(i + 1) + " to " + std::to_string(n) +
                              " were not read; they are kept unchanged in the file.");
      break;
    }
  }
  // Where the project part really ends: a stored label offset that points elsewhere (into the
  // tracks, or past the end) without a label document there is damaged; the tail kept on saving
  // then starts at the real end, so that a save neither copies track bytes nor drops a label.
  if (FUnreadTracks.empty() && FLabelOffset > 0) {
    const std::size_t end = s.Position(), at = static_cast<std::size_t>(FLabelOffset);
    auto labelAt = [&s](std::size_t p) { return p + 4 <= s.Size() && std::memcmp(s.Data() + p, "DWLA", 4) == 0; };
    if (at != end && !labelAt(at) && !labelAt(at - 1)) FLabelOffset = static_cast<std::int32_t>(end);
  }
  RenumberTracks();
  ReportLoadErrors();
}

void TTreeVCD::ReportLoadErrors() {
  if (FLoadErrors.empty()) return;
  if (FLoadErrors.size() == 1) {
    Questions().ShowError(FLoadErrors.front(), "Error");
    return;
  }
  std::vector<std::string> lines;
  for (const std::string& e : FLoadErrors) lines.push_back(ReplaceLineBreaks(e));
  if (OnLoadErrors) {
    OnLoadErrors(lines);
  } else if (ProjectServices().ShowLoadErrors) {
    ProjectServices().ShowLoadErrors(this, lines);
  } else {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    Questions().ShowError(all, "The following errors occured:");
  }
}

std::vector<std::uint8_t> TTreeVCD::ReadFileBytes(const std::string& fileName) {
  return ReadPrefix(fileName, static_cast<std::size_t>(kMaxProjectFileSize));
}

void TTreeVCD::LoadTracks() {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(FFileName);
  TProjectReader reader(bytes);
  LoadFromStream(reader);
}

bool TTreeVCD::HasHeader() {
  if (IsLoaded()) return true;
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0) return false;
  try {
    const std::vector<std::uint8_t> bytes = ReadPrefix(FFileName, kHeaderPrefix);
    TProjectReader reader(bytes);
    return ReadHeader(reader);
  } catch (const std::exception&) {
    return false;
  }
}

bool TTreeVCD::LoadChildren() {
  if (IsLoaded()) return true;
  FLoading = true;
  FLoadFailure.clear();
  bool ok = true;
  try {
    LoadTracks();
    Flags |= nfLoaded | nfBold;
  } catch (const std::exception& e) {
    FLoadFailure = e.what();
    Questions().ShowError(e.what(), "Error");
    ok = false;
  }
  FLoading = false;
  return ok;
}

void TTreeVCD::UnloadChildren() {
  if (!IsLoaded() || FFileName.empty()) return;
  CheckNotWriting();
  // A project that cannot be saved keeps its tracks, so nothing is lost with them.
  Save();
  Flags &= ~std::uint32_t(nfLoaded | nfBold);
  DeleteChildren();
  FUnreadTracks.clear();
  FUnreadTrackCount = 0;
  if (TrackSizes) TrackSizes->SetVCD(nullptr);
}

std::vector<std::uint8_t> TTreeVCD::ReadLabelTail() const {
  struct stat st {};
  if (FFileName.empty() || ::stat(FFileName.c_str(), &st) != 0) return {};
  const std::vector<std::uint8_t> bytes = ReadFileBytes(FFileName);
  // A label document starts at the stored offset, or one byte before it (as older files have it),
  // with "DWLA"; anything else after a project part is not a label and is never carried on.
  auto labelAt = [&bytes](std::size_t offset) -> std::optional<std::size_t> {
    auto isLabel = [&bytes](std::size_t p) { return p + 4 <= bytes.size() && std::memcmp(bytes.data() + p, "DWLA", 4) == 0; };
    if (offset >= 1 && isLabel(offset - 1)) return offset - 1;
    if (isLabel(offset)) return offset;
    return std::nullopt;
  };
  // Another program may have rewritten the file since it was read (a write that counted itself,
  // another project copied over it): the file's own header says where its project part ends.
  // This project's offset serves for a file without that field.
  std::vector<std::size_t> offsets;
  if (bytes.size() >= 9 && std::memcmp(bytes.data(), "VCD", 3) == 0 && (bytes[3] | bytes[4] << 8) >= 15)
    offsets.push_back(static_cast<std::size_t>(bytes[5]) | static_cast<std::size_t>(bytes[6]) << 8 |
                      static_cast<std::size_t>(bytes[7]) << 16 | static_cast<std::size_t>(bytes[8]) << 24);
  if (FLabelOffset > 0) offsets.push_back(static_cast<std::size_t>(FLabelOffset));
  for (const std::size_t offset : offsets)
    if (offset > 0)
      if (const std::optional<std::size_t> start = labelAt(offset))
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(*start), bytes.end());
  return {};
}

void TTreeVCD::Save() {
  if (!IsLoaded() || FFileName.empty()) return;
  if (FReadOnly) throw EVCDWriteError(FReadOnlyReason);
  WriteProjectFile(nullptr);
}

void TTreeVCD::SaveWithLabel(const std::vector<std::uint8_t>& labelTail) {
  if (FReadOnly) throw EVCDWriteError(FReadOnlyReason);
  WriteProjectFile(&labelTail);
}

void TTreeVCD::WriteProjectFile(const std::vector<std::uint8_t>* newLabelTail) {
  // Everything that is kept is read before anything is written.
  const std::vector<std::uint8_t> tail = newLabelTail ? *newLabelTail : ReadLabelTail();
  const std::int32_t oldLabelOffset = FLabelOffset;
  TProjectWriter writer;
  try {
    SaveToStream(writer);
  } catch (...) {
    FLabelOffset = oldLabelOffset;
    throw;
  }
  writer.Write(tail.data(), tail.size());

  try {
    orv::fileio::SaveFileSafely(FFileName, writer.Bytes().data(), writer.Bytes().size());
  } catch (const std::exception& e) {
    FLabelOffset = oldLabelOffset;
    throw EVCDWriteError("The project \"" + FFileName + "\" could not be saved: " + e.what());
  }
  FFileVersion = kVCDFileVersion;
}

void TTreeVCD::MarkWritten() {
  if (FWriteCount < 0xFFFF) ++FWriteCount;
  // The header keeps the time as days since 30 December 1899 (local time).
  FLastWritten = Now();
  try {
    Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "discwright: the project could not be saved after writing: %s\n", e.what());
  }
}

TProjectServices& ProjectServices() {
  static TProjectServices services;
  return services;
}

void TTreeVCD::BeginReadProgress(std::int32_t files, std::int32_t folders) {
  if (folders <= 140) return;
  if (!ReadProgress && ProjectServices().CreateReadProgress) FProgramProgress = ProjectServices().CreateReadProgress(this);
  IReadProgress* progress = ReadProgress ? ReadProgress : FProgramProgress.get();
  if (!progress) return;
  FProgressShown = true;
  progress->Start(files + folders, "Reading file information.");
}

void TTreeVCD::StepReadProgress(std::int32_t a, std::int32_t b) {
  IReadProgress* progress = ReadProgress ? ReadProgress : FProgramProgress.get();
  if (FProgressShown && progress) progress->Step(a + b);
}

void TTreeVCD::EndReadProgress() {
  IReadProgress* progress = ReadProgress ? ReadProgress : FProgramProgress.get();
  if (FProgressShown && progress) progress->Stop();
  FProgressShown = false;
  FProgramProgress.reset();
}

void TTreeVCD::BeginAddFiles(std::int32_t mode) {
  CheckNotWriting();
  FAddFlags = mode == 1 ? 8 : 0;
}

void TTreeVCD::EndAddFiles() {
  Questions().ShowReports();
  Save();
  TrackSizesChanged();
}

bool TTreeVCD::Rename(std::string& newName, const std::string& oldName) {
  CheckNotWriting();
  const auto slash = FFileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1);
  const auto dot = FFileName.rfind('.');
  const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string()
                                                                                                  : FFileName.substr(dot);
  const std::string target = folder + newName + ext;
  struct stat st {};
  if (newName.empty() || newName.find('/') != std::string::npos || ::lstat(target.c_str(), &st) == 0) {
    Questions().ShowError("The name of \"" + oldName +
                              "\" cannot be changed: A folder with the selected name already exists.\n Please enter a "
                              "different file name.",
                          "Error");
    newName = oldName;
    return false;
  }
  if (::rename(FFileName.c_str(), target.c_str()) != 0) {
    newName = oldName;
    return false;
  }
  FFileName = target;
  SetCaption(newName);
  if (FTitle == oldName) {
    // The file keeps the disc's title as its CD-Text title, and a read takes the title (and so
    // the node's caption) from there: both change, or the next start shows the old name again.
    FTitle = newName;
    FCDTextTitle = newName;
    // A project whose tracks are not read is written only when it is opened again: the new
    // title reaches its file now (the load and the save say their own errors).
    if (!IsLoaded() && !FReadOnly && LoadChildren()) {
      try {
        UnloadChildren();
      } catch (const std::exception& e) {
        Questions().ShowError(e.what(), "Error");
      }
    }
  }
  if (auto* parent = ParentNode()) parent->SortChildren();
  return true;
}
