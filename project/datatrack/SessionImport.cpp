#include "project/datatrack/SessionImport.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/tools/DWRUtil.h"
#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/StatusDisplay.h"
#include "platform/discrecords/IsoRecords.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/win/DialogService.h"
#include "project/FolderFile.h"
#include "project/ProjectQuestions.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/datatrack/SessionUdfNames.h"
#include "platform/zederu/Utf8.h"

namespace orv::datatrack {

namespace {

constexpr std::int32_t kSector = 2048;
constexpr std::int32_t kMaxReadCall = 16;   // sectors per read call of a directory

const char* const kAlreadyImportedText =
    "This data track has already been imported.\n\nDo you want to add it again?";
const char* const kConfirmImportText =
    "The disc already contains a data track in another session.\n\nDo you want to add its contents to the "
    "project and create a multisession disc?";
const char* const kNotWritableText = "The inserted disc is empty or not writable.";
const char* const kReadErrorText = "Error reading %1 sectors from position %2 in track %3";

using namespace orv::discrec;

[[noreturn]] void FailRead(const QString& text) { throw ECDReadError(text.toStdString()); }

[[noreturn]] void Damaged(std::int64_t sector, const std::string& what) {
  FailRead(QStringLiteral("The file system of the disc is damaged at sector %1: %2.")
                         .arg(sector)
                         .arg(QString::fromStdString(what)));
}

[[noreturn]] void ReadFailed(std::int32_t count, std::int32_t address, int track) {
  FailRead(QString::fromLatin1(kReadErrorText).arg(count).arg(address).arg(track));
}

// The folders and entries of a track's tree at one moment, to find what came after it.
void TakeTree(const TTreeFileFolder& folder, std::set<const void*>& nodes) {
  nodes.insert(&folder);
  for (std::size_t i = 0; i < folder.FileCount(); ++i) nodes.insert(folder.GetFileEntry(i));
  for (std::size_t i = 0; i < folder.SubFolderCount(); ++i) TakeTree(*folder.SubFolder(i), nodes);
}

// Takes out of the tree the imported entries and the folders that were not in it before.
void RemoveAdded(TTreeFileFolder& folder, const std::set<const void*>& before) {
  for (std::size_t i = folder.FileCount(); i-- > 0;) {
    TFolderFile* entry = folder.GetFileEntry(i);
    if ((entry->FFlags & ffImported) && !before.count(entry)) folder.RemoveFileEntry(entry);
  }
  for (std::size_t i = folder.SubFolderCount(); i-- > 0;) {
    TTreeFileFolder* sub = folder.SubFolder(i);
    if (!before.count(sub))
      folder.DeleteChild(sub);
    else
      RemoveAdded(*sub, before);
  }
}

// Ends the import with a user break when the user cancelled it (the display's Cancel, or the
// project's adding window).
void CheckImportCancel(TTreeDataTrack& track, TStatusDisplay* display) {
  std::uint8_t& flags = track.FProject->FAddFlags;
  const bool cancel = display ? display->IsCancelled() : track.FProject->Questions().AddingCancelled();
  if (cancel) flags |= afCancelled;
  if (flags & afCancelled) {
    flags &= static_cast<std::uint8_t>(~afCancelled);
    RaiseUserBreak();
  }
}

// The UDF tree's name for an entry whose ISO 9660 or Joliet name is Name: Name when there is no
// UDF entry, or when the UDF name is one a project cannot hold (a path separator or a control
// character in it).
std::string LongName(const TUdfNameNode* udf, const std::string& name) {
  if (!udf || udf->Name.empty()) return name;
  for (const char c : udf->Name)
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return name;
  return udf->Name;
}

// Of Nodes, the one named Name, else the one alone whose name Name is a Joliet form of.
const TUdfNameNode* OneNamed(const std::vector<const TUdfNameNode*>& nodes, const std::string& name) {
  for (const TUdfNameNode* n : nodes)
    if (n->Name == name) return n;
  const std::u16string wide = zederu::Utf16FromUtf8(name);
  const TUdfNameNode* found = nullptr;
  for (const TUdfNameNode* n : nodes) {
    if (!IsJolietFormOf(wide, zederu::Utf16FromUtf8(n->Name))) continue;
    if (found) return nullptr;
    found = n;
  }
  return found;
}

// The UDF file of Folder that an ISO 9660 file record lists: the one whose data lies where the
// record's does, with its length; of several there, or of the files without data, the one the
// record's name is a form of.
const TUdfNameNode* UdfFileFor(const TUdfNameNode& folder, const TIsoDirRecord& record, const std::string& name) {
  std::vector<const TUdfNameNode*> there, empty;
  for (const TUdfNameNode& c : folder.Children) {
    if (c.Folder || c.Size != record.dataLength) continue;
    if (c.DataStart >= 0 && c.DataStart == std::int64_t(record.extent)) there.push_back(&c);
    else if (c.DataStart < 0) empty.push_back(&c);
  }
  if (there.size() == 1) return there.front();
  return OneNamed(there.empty() ? empty : there, name);
}

// The UDF folder of Folder that an ISO 9660 directory record named Name lists: by its name, else
// the one holding most of the files whose data the directory's files have (Extents reads them).
const TUdfNameNode* UdfFolderFor(const TUdfNameNode& folder, const std::string& name,
                                 const std::function<std::set<std::int64_t>()>& extents) {
  std::vector<const TUdfNameNode*> folders;
  for (const TUdfNameNode& c : folder.Children)
    if (c.Folder) folders.push_back(&c);
  if (folders.empty()) return nullptr;
  if (const TUdfNameNode* named = OneNamed(folders, name)) return named;
  const std::set<std::int64_t> files = extents();
  const TUdfNameNode* best = nullptr;
  std::size_t bestCount = 0;
  bool tie = false;
  for (const TUdfNameNode* f : folders) {
    std::size_t count = 0;
    for (const TUdfNameNode& c : f->Children)
      if (!c.Folder && c.DataStart >= 0 && files.count(c.DataStart)) ++count;
    if (count > bestCount) {
      best = f;
      bestCount = count;
      tie = false;
    } else if (count == bestCount && count > 0) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

// Walks one session's directories into the track.
class TTreeReader {
 public:
  TTreeReader(TTreeDataTrack& track, const TSessionSource& source, TStatusDisplay* display,
              TSessionImportResult& result)
      : FTrack(track), FSource(source), FDisplay(display), FResult(result) {}

  // Udf: the folder's entry in the session's UDF tree, whose names the folder's entries take.
  void ReadFolder(const TIsoDirRecord& dirRecord, TTreeFileFolder& folder, int level, const TUdfNameNode* udf);

 private:
  std::vector<std::uint8_t> ReadDirectory(const TIsoDirRecord& dirRecord, int level);
  static void EachRecord(const TIsoDirRecord& dirRecord, const std::vector<std::uint8_t>& buffer,
                         const std::function<void(const TIsoDirRecord&, int, std::int64_t)>& take);
  std::set<std::int64_t> FileExtents(const TIsoDirRecord& dirRecord, int level);
  void Progress(const TTreeFileFolder& folder, int level);
  void CheckCancel();
  std::uint8_t& Flags() { return FTrack.FProject->FAddFlags; }

  TTreeDataTrack& FTrack;
  const TSessionSource& FSource;
  TStatusDisplay* FDisplay;
  TSessionImportResult& FResult;
  std::set<std::uint32_t> FVisited;   // directory extents read, so a loop ends with an error
};

void TTreeReader::Progress(const TTreeFileFolder& folder, int level) {
  if (FDisplay) {
    FDisplay->ShowStatusArgs(2, DWR_STAT_PROCESSFOLDER, -1, {QString::fromStdString(folder.GetCaption())});
  } else {
    FTrack.FProject->Questions().ShowAddingFolder(
        level == 0 ? std::string("Reading root directory...") : "Reading folder \"" + folder.GetCaption() + "\"...");
  }
}

void TTreeReader::CheckCancel() { CheckImportCancel(FTrack, FDisplay); }

// A directory's bytes as read from the disc, after its checks.
std::vector<std::uint8_t> TTreeReader::ReadDirectory(const TIsoDirRecord& dirRecord, int level) {
  const std::uint32_t extent = dirRecord.extent;
  const std::uint32_t size = dirRecord.dataLength;
  // The directory must lie on the disc as far as this track reaches.
  if (level > kMaxFolderLevel) Damaged(extent, "the folders are nested too deeply");
  if (size == 0 || size > kMaxDirectoryBytes) Damaged(extent, "a directory of " + std::to_string(size) + " bytes");
  const std::int64_t sectors = (std::int64_t(size) + kSector - 1) / kSector;
  if (std::int64_t(extent) + sectors > FSource.DataEnd())
    Damaged(extent, "a directory reaches past the end of the track");
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sectors) * kSector);
  for (std::int64_t done = 0; done < sectors;) {
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(kMaxReadCall, sectors - done));
    const auto address = static_cast<std::int32_t>(extent + done);
    std::uint8_t* at = buffer.data() + done * kSector;
    // One repetition of a failed read; a second failure is an error, not data.
    if (!FSource.Read(address, count, at) && !FSource.Read(address, count, at))
      ReadFailed(count, address, FSource.TrackNumber);
    done += count;
  }
  buffer.resize(size);
  return buffer;
}

// Each record of a directory read by ReadDirectory after the directory's own and its parent's,
// with its 1-based index and the sector it lies in.
void TTreeReader::EachRecord(const TIsoDirRecord& dirRecord, const std::vector<std::uint8_t>& buffer,
                             const std::function<void(const TIsoDirRecord&, int, std::int64_t)>& take) {
  const std::size_t size = buffer.size();
  std::size_t at = 0;
  int index = 0;   // records counted from the first after the directory and its parent
  int skipped = 0;
  while (at < size) {
    const std::size_t sectorEnd = std::min<std::size_t>((at / kSector + 1) * kSector, size);
    const std::uint8_t length = buffer[at];
    const std::int64_t sector = dirRecord.extent + std::int64_t(at / kSector);
    if (length == 0) {   // the rest of the sector is padding
      at = sectorEnd;
      continue;
    }
    if (length <= TIsoDirRecord::kFixedSize || at + length > sectorEnd)
      Damaged(sector, "a directory record of " + std::to_string(length) + " bytes at offset " +
                          std::to_string(at % kSector));
    const auto record = TIsoDirRecord::Decode(TByteWindow(buffer.data() + at, sectorEnd - at));
    if (!record) {
      const unsigned nameLength = buffer[at + TIsoDirRecord::kOffIdentifierLength];
      Damaged(sector, "a name of " + std::to_string(nameLength) + " bytes in a record of " + std::to_string(length));
    }
    at += length;
    if (skipped < 2) {
      ++skipped;
      continue;
    }
    take(*record, ++index, sector);
  }
}

// Where the files of a directory (not of its subfolders) have their data.
std::set<std::int64_t> TTreeReader::FileExtents(const TIsoDirRecord& dirRecord, int level) {
  std::set<std::int64_t> extents;
  const auto buffer = ReadDirectory(dirRecord, level);
  EachRecord(dirRecord, buffer, [&](const TIsoDirRecord& record, int, std::int64_t) {
    if (!record.IsDirectory() && record.dataLength > 0) extents.insert(record.extent);
  });
  return extents;
}

void TTreeReader::ReadFolder(const TIsoDirRecord& dirRecord, TTreeFileFolder& folder, int level,
                             const TUdfNameNode* udf) {
  Progress(folder, level);
  if (Flags() & afCancelled) return;
  // Read once: a directory met again ends the import.
  if (!FVisited.insert(dirRecord.extent).second) Damaged(dirRecord.extent, "a directory is listed twice (a loop)");
  const auto buffer = ReadDirectory(dirRecord, level);
  EachRecord(dirRecord, buffer, [&](const TIsoDirRecord& record, int index, std::int64_t sector) {
    if (record.IsDirectory()) {
      const std::string name = folder.DirectoryRecordName(record);
      const TUdfNameNode* udfSub =
          udf ? UdfFolderFor(*udf, name, [&] { return FileExtents(record, level + 1); }) : nullptr;
      if (TTreeFileFolder* sub = folder.ImportDirectoryRecord(record, LongName(udfSub, name))) {
        ++FResult.Folders;
        ReadFolder(record, *sub, level + 1, udfSub);
      }
    } else {
      auto entry = TFolderFile::CreateImported(record, index, &folder);
      if (record.flags & kIsoFlagMultiExtent) {
        // A file over 4 GiB (ISO 9660 level 3): sound, but an entry of an earlier session is one
        // extent here.
        std::string path = folder.GetPath();
        if (path.empty() || path.back() != '\\') path += '\\';
        path += entry->GetDiskName();
        FailRead(QStringLiteral("The earlier session holds \"%1\", a file in several extents (over 4 GiB), which "
                                "a new session cannot take over.")
                     .arg(QString::fromStdString(path)));
      }
      const std::int64_t fileSectors = (std::int64_t(record.dataLength) + kSector - 1) / kSector;
      if (std::int64_t(record.extent) + fileSectors > FSource.DataEnd())
        Damaged(sector, "a file reaches past the end of the track");
      if (udf) entry->FFileName = LongName(UdfFileFor(*udf, record, entry->FFileName), entry->FFileName);
      if (folder.AddFileEntry(std::move(entry), amAsk)) ++FResult.Files;
    }
    CheckCancel();
  });
}

// The UDF generation of the session's volume recognition sequence, which follows the ISO 9660
// descriptors (read from From, the first sector the descriptor scan did not take, up to End):
// 2 for NSR02 (UDF 1.02 and 1.50), 3 for NSR03 (UDF 2.00 and later), 0 for none.
int UdfGeneration(const TSessionSource& source, std::int32_t from, std::int32_t end) {
  std::vector<std::uint8_t> sector(kSector);
  end = std::min(source.DataEnd(), end);
  for (std::int32_t s = from; s < end; ++s) {
    if (!source.Read(s, 1, sector.data())) return 0;
    const char* id = reinterpret_cast<const char*>(sector.data() + 1);
    if (std::memcmp(id, "NSR02", 5) == 0) return 2;
    if (std::memcmp(id, "NSR03", 5) == 0) return 3;
    if (std::memcmp(id, "TEA01", 5) == 0) return 0;
    if (std::memcmp(id, "CD001", 5) != 0 && std::memcmp(id, "BEA01", 5) != 0 && std::memcmp(id, "BOOT2", 5) != 0)
      return 0;
  }
  return 0;
}

// A new session keeps the file systems of the disc: a reader of one of them mounts the last
// session and would find only the new session's files where that session lacks it. What is
// added is told to the user.
std::uint32_t KeepDiscFileSystems(TTreeDataTrack& track, bool joliet, int udfGeneration, TStatusDisplay* display) {
  std::uint32_t added = 0;
  if (joliet && !(track.FFileSystems & fsJoliet) && (track.FFileSystems & fsISOLevelMask)) {
    track.FFileSystems |= fsJoliet;
    track.FISOOptions |= ioJoliet;
    added |= fsJoliet;
  }
  if (udfGeneration != 0 && !(track.FFileSystems & fsUDFMask)) {
    const std::uint32_t udf = udfGeneration == 3 ? fsUDF201 : fsUDF102;
    track.FFileSystems |= udf;
    track.FISOOptions |= ioUDF;
    added |= udf;
  }
  if (added == 0) return 0;
  track.UpdateSizeOverhead();
  std::string names;
  if (added & fsJoliet) names = "Joliet";
  if (added & fsUDFMask) names += std::string(names.empty() ? "" : " and ") + ((added & fsUDF201) ? "UDF 2.01" : "UDF 1.02");
  const std::string text = "The disc's earlier session has " + names + ": the new session is written with " + names +
                           " too, so that its readers see the files of every session.";
  if (display) display->SetText(skWarning, sfLog, QString::fromStdString(text));
  else track.FProject->Questions().Report(text);
  return added;
}

// The answer to a Yes/No(/Cancel) question: the display's box when there is one, else the
// project's questions (which know no Cancel).
int Ask(TTreeDataTrack& track, TStatusDisplay* display, const char* text, const char* caption, unsigned buttons) {
  if (display)
    return display->MessageBox(QString::fromUtf8(text), QString::fromUtf8(caption), buttons | MB_ICONWARNING);
  return track.FProject->Questions().AskYesNo(text, caption) ? IDYES : IDNO;
}

}  // namespace

std::uint16_t ChecksumBlock(const std::uint8_t* data, std::size_t count) {
  count %= 256;
  if (count == 0) count = 256;
  return orv::vdrive::codec::Crc16(data, count);
}

TMSImport MakeImport(const std::uint8_t* descriptor, std::int32_t start, std::int32_t length) {
  TMSImport i;
  i.Start = start;
  i.Length = length;
  i.Checksum = ChecksumBlock(descriptor, 256);
  return i;
}

bool SameImport(const TMSImport& a, const TMSImport& b) {
  return a.Start == b.Start && a.Length == b.Length && a.Checksum == b.Checksum;
}

int FindImport(const TTreeDataTrack& track, const TMSImport& import) {
  for (std::size_t i = 0; i < track.FImports.size(); ++i)
    if (SameImport(track.FImports[i], import)) return static_cast<int>(i);
  return -1;
}

namespace {
TSessionImportResult ReadSessionTree(TTreeDataTrack& track, const TSessionSource& source, TStatusDisplay* display,
                                     bool automatic) {
  TSessionImportResult result;
  if (source.Length <= 16) Damaged(source.DataStart, "the track is too short for a volume descriptor");
  std::vector<std::uint8_t> primary(kSector), other(kSector);
  if (!source.Read(source.DataStart + 16, 1, primary.data())) ReadFailed(1, source.DataStart + 16, source.TrackNumber);
  const auto header = TIsoDescriptorHeader::Decode(TByteWindow(primary.data(), primary.size()));
  if (!header || header->type != std::uint8_t(TIsoDescriptorType::Primary)) {
    // A UDF volume alone (its recognition sequence where ISO 9660 has its descriptors): a sound
    // disc whose files a new session, which takes over an ISO 9660 tree, cannot take.
    if (std::memcmp(primary.data() + 1, "BEA01", 5) == 0)
      FailRead(QStringLiteral("The earlier session holds a UDF file system only; a new session takes over the files "
                              "of an ISO 9660 file system, so they cannot be taken over."));
    Damaged(source.DataStart + 16, "no ISO 9660 primary volume descriptor");
  }

  const TMSImport import = MakeImport(primary.data(), source.DataStart, source.Length);
  if (FindImport(track, import) >= 0) {
    if (automatic) return result;
    if (Ask(track, display, kAlreadyImportedText, "Warning", MB_YESNO) != IDYES)
      return result;
  } else if (automatic && (track.FProject->FJobQuestions & 32)) {
    const int answer = Ask(track, display, kConfirmImportText, "Confirmation", MB_YESNOCANCEL);
    if (answer == IDCANCEL) RaiseUserBreak();
    if (answer != IDYES) return result;
  }
  track.FImports.push_back(import);
  result.Imported = true;
  result.Import = import;

  // The Joliet descriptor, if any, among the next descriptors of the track.
  const std::int32_t scanEnd = std::min(source.DataEnd(), source.DataStart + 17 + kMaxDescriptorScan);
  std::int32_t afterScan = -1;   // where the volume recognition sequence may begin
  for (std::int32_t s = source.DataStart + 17; s < scanEnd; ++s) {
    if (!source.Read(s, 1, other.data())) break;
    const auto next = TIsoDescriptorHeader::Decode(TByteWindow(other.data(), other.size()));
    if (!next) break;
    if (next->type == std::uint8_t(TIsoDescriptorType::Terminator)) {
      afterScan = s + 1;
      break;
    }
    if (next->type == std::uint8_t(TIsoDescriptorType::Supplementary) &&
        other[TIsoVolumeDescriptor::kOffEscapes] == '%' && other[TIsoVolumeDescriptor::kOffEscapes + 1] == '/') {
      result.Joliet = true;
      afterScan = s + 1;
      break;
    }
  }
  if (display) display->EnableCancel(true);
  // The UDF descriptors follow within a few sectors: the scan's bound holds for them too.
  const int udf = afterScan < 0 ? 0 : UdfGeneration(source, afterScan, scanEnd + 4);
  result.AddedFileSystems = KeepDiscFileSystems(track, result.Joliet, udf, display);
  if (result.Joliet) track.FProject->FAddFlags |= afUnicodeNames;
  const auto& descriptor = result.Joliet ? other : primary;
  const auto root = TIsoDirRecord::Decode(
      TByteWindow(descriptor.data(), descriptor.size())
          .Sub(TIsoVolumeDescriptor::kOffRoot, descriptor.size() - TIsoVolumeDescriptor::kOffRoot));
  if (!root) Damaged(source.DataStart + 16, "the root directory record is damaged");
  // The session's UDF holds the whole names that Joliet cuts: the entries take them.
  std::optional<TUdfNameNode> udfNames;
  if (udf != 0) {
    std::string why;
    // A folder's progress, and a look at the cancel, as the ISO 9660 walk gives them.
    const auto step = [&](const std::string& folder) {
      if (display)
        display->ShowStatusArgs(2, DWR_STAT_PROCESSFOLDER, -1, {QString::fromStdString(folder)});
      else
        track.FProject->Questions().ShowAddingFolder(
            folder.empty() ? std::string("Reading the UDF names of the root folder...")
                           : "Reading the UDF names of folder \"" + folder + "\"...");
      CheckImportCancel(track, display);
    };
    udfNames = ReadUdfNames(source, why, step);
    if (!udfNames) {
      const std::string text = "The names of the earlier session's UDF file system could not be read (" + why +
                               "): its files and folders keep the names its " + (result.Joliet ? "Joliet" : "ISO 9660") +
                               " file system gives them.";
      if (display) display->SetText(skWarning, sfLog, QString::fromStdString(text));
      else track.FProject->Questions().Report(text);
    }
  }
  TTreeReader reader(track, source, display, result);
  reader.ReadFolder(*root, track, 0, udfNames ? &*udfNames : nullptr);
  return result;
}
}  // namespace

TSessionImportResult ReadSession(TTreeDataTrack& track, const TSessionSource& source, TStatusDisplay* display,
                                 bool automatic) {
  // A failed or cancelled import is no import: its record goes again, and so do the entries and
  // folders read before the error or the cancel, or a later write would take the session for
  // imported and list only part of it, hiding the rest of the earlier files.
  std::set<const void*> treeBefore;
  TakeTree(track, treeBefore);
  const std::size_t importsBefore = track.FImports.size();
  try {
    return ReadSessionTree(track, source, display, automatic);
  } catch (...) {
    track.FImports.resize(importsBefore);
    RemoveAdded(track, treeBefore);
    throw;
  }
}

TSessionImportResult ImportSession(TTreeDataTrack& track, ICDRomDevice* device, const orv::hw::TTrackInfo& record,
                                   TStatusDisplay* display, bool automatic) {
  TTreeVCD& project = *track.FProject;
  if (display) display->ShowStatus(0, DWR_STAT_MSIMPORT_CHECKDISC, -1);
  else project.Questions().ShowAddingFolder("Checking the inserted disc...");
  TSessionImportResult result;
  const std::int32_t dataStart = record.Start.Get() + std::max<std::int32_t>(0, record.Pregap.Get());
  bool locked = false;
  bool ready = false;
  std::int32_t nextSession = 0;
  const std::size_t importsBefore = track.FImports.size();
  // Also after a cancel or an error: an import that was appended moves the track's session start.
  auto finish = [&] {
    if (ready && !track.FImports.empty() && nextSession > 0) {
      // The sectors before the new session count once: with the track's first import.
      if (track.FImports.size() > importsBefore && track.FImports.size() == 1) track.FSectors += nextSession;
      track.FSessionStart = nextSession;
      // The size bar is the main thread's; a job's import leaves it to the next refresh.
      if (!TJobEditScope::Active()) TrackSizesChanged();
    }
    if (display) display->ShowStatus(0, DWR_STAT_MSIMPORT_DONE, -1);
    if (locked) device->Unlock();
  };
  try {
    // A drive that is not ready is asked for ("The device ... is not ready.", Retry/Cancel).
    if (device) {
      TDeviceInfo about{};
      const std::string name = device->GetDeviceInfo(&about) == HW_OK ? orv::hw::GetFixedText(about.Name) : std::string();
      ready = WaitDeviceReady([device] { return (device->IsReady() & 0xFF) != 0; }, name);
    }
    if (!ready) FailRead(QStringLiteral("The drive is not ready: nothing was imported."));
    locked = device->Lock() == HW_OK;
    if (display) display->EnableCancel(false);
    TDiscInfo info{};
    if (device->GetDiskInfo(&info, 82) != HW_OK || (info.Status & 3) != dsAppendable)
      FailRead(QString::fromLatin1(kNotWritableText));
    // The library reports where the next track's data goes; a DVD has no 150-sector pre-gap.
    const bool dvd = IsDvdMediumType(info.MediumType);
    nextSession = info.NextWritable.Get() - (dvd ? 150 : 0);
    const std::int32_t readMode = record.TrackKind >= tkMode2 && record.TrackKind <= tkMode2Mixed ? 4 : 0;
    project.FAddFlags = 0;
    TProcEntry<TReadProc> proc;
    if (device->SetReadMode(&record, readMode) != HW_OK || device->GetReadProc(&proc) != HW_OK || !proc.Proc)
      FailRead(QStringLiteral("The drive cannot read the data track."));
    TSessionSource source;
    source.Read = [&proc, readMode](std::int32_t address, std::int32_t count, std::uint8_t* buffer) {
      return proc.Proc(proc.Handle, address, count, readMode, buffer) == 0;
    };
    source.DataStart = dataStart;
    source.Length = record.Length.Get();
    source.TrackNumber = record.TrackNumber;
    result = ReadSession(track, source, display, automatic);
  } catch (const EUserBreak&) {
    finish();
    throw;
  } catch (const std::exception& e) {
    result.Error = e.what();
    if (display) display->MessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), MB_ICONERROR);
    else project.Questions().ShowError(e.what(), "Error");
    // ReadSession took back what the failed import had added.
    result.Imported = false;
    result.Folders = result.Files = 0;
  }
  finish();
  return result;
}

bool LastDataTrack(ICDRomDevice* device, orv::hw::TTrackInfo& record) {
  TDiscInfo info{};
  if (!device || device->GetDiskInfo(&info, 82) != HW_OK) return false;
  bool found = false;
  for (int t = 1; t <= info.TrackCount; ++t) {
    orv::hw::TTrackInfo track{};
    if (device->GetTrackInfo(t, &track, 0) != HW_OK) continue;
    if (track.Control & 4) {
      record = track;
      found = true;
    }
  }
  return found;
}

bool ImportMatchesDiscTrack(const TMSImport& import, ICDRomDevice* device, const orv::hw::TTrackInfo& record) {
  if (!ImportMatchesTrack(import, record) || !device) return false;
  const std::int32_t readMode = record.TrackKind >= tkMode2 && record.TrackKind <= tkMode2Mixed ? 4 : 0;
  TProcEntry<TReadProc> proc;
  if (device->SetReadMode(&record, readMode) != HW_OK || device->GetReadProc(&proc) != HW_OK || !proc.Proc)
    return false;
  std::vector<std::uint8_t> descriptor(kSector);
  const std::int32_t dataStart = record.Start.Get() + std::max<std::int32_t>(0, record.Pregap.Get());
  if (proc.Proc(proc.Handle, dataStart + 16, 1, readMode, descriptor.data()) != 0) return false;
  return ChecksumBlock(descriptor.data(), 256) == import.Checksum;
}

}  // namespace orv::datatrack
