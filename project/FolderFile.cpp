/*
 * Builds the file entries of a data track's tree and keeps the sorted lists that hold a folder's
 * entries and subfolders. An entry comes from a disk file, from a directory record of an earlier
 * session or from a saved project, and from then on answers for its name, size and date. While its
 * root folder is a data track, an entry can add its blocks and records to the root's totals, and
 * it remembers those amounts so that the same ones are taken off again. Both lists are ordered by
 * CompareNames and searched by halving, so a name may not change while its item stays in place.
 * Changes to a list raise its FVersion, which tells the folder that its index of short names is
 * out of date.
 */
#include "project/FolderFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/registry/TempFiles.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"

using orv::project::CompareNames;

namespace {

constexpr std::uint32_t faReadOnly = 0x01;


// Rounds up without adding to the size first, so a large size cannot overflow: 2048 gives 1, 2049
// gives 2, and 0 or a negative size gives 0.
std::int64_t Blocks(std::int64_t size, std::int64_t unit = 2048) {
  return size < 0 ? 0 : size / unit + (size % unit != 0 ? 1 : 0);
}

// The bytes of the largest ISO 9660 extent (level 3; lower levels hold no larger file).
constexpr std::int64_t kIsoExtentBytes = 0xFFFFF800;

}  // namespace

// Returns the offset just past the last separator, or 0 when there is none. For a path that ends
// in a separator this is the path's length, which substr accepts and turns into an empty name.
std::size_t FileNamePartStart(const std::string& path) {
  // A path of this system ("/...") is split at "/" only: "\" and ":" are ordinary characters of
  // its names. Paths of files made on Windows ("C:\...", "\\server\...") use "\" as well.
  if (!path.empty() && path[0] == '/') return path.find_last_of('/') + 1;
  std::size_t p = path.find_last_of("\\/");
  // A colon separates only when there is no slash of either kind: "C:a.txt" gives 2, so the name
  // is "a.txt".
  if (p == std::string::npos) p = path.find_last_of(':');
  return p == std::string::npos ? 0 : p + 1;
}

std::string FileNamePart(const std::string& path) { return path.substr(FileNamePartStart(path)); }

// Takes the entry's share off the root's totals, so the folder and its parent links must still
// exist when an entry is destroyed.
TFolderFile::~TFolderFile() { UncountBlocks(); }

// The counts go to the root of the folder tree when it is a data track. The root is reached
// through the folders' parent links, so this also works while the tree is being freed. A Form 2
// file takes 2324 bytes of its data per sector; its records describe whole sectors.
void TFolderFile::CountBlocks() {
  // Dropping the old share first lets this be called again after a size or flag change without
  // counting the entry twice.
  UncountBlocks();
  FCounts = true;
  TTreeFileFolder* root = FFolder ? FFolder->FindRoot() : nullptr;
  if (root && root->FTrackType == ttData) {
    const bool form2 = FSubheaderType == shtVCDDataFile;
    // A file of 4500 bytes takes 2 sectors as Form 2 and 3 sectors otherwise.
    const std::int64_t sectors = Blocks(FSize, form2 ? 2324 : 2048);
    const std::int64_t recorded = form2 ? sectors * 2048 : std::max<std::int64_t>(FSize, 0);
    // Data of an earlier session or at a fixed position adds no blocks, though the file still
    // counts as an entry with its records.
    FCountedBlocks = FMultiSession || FFixedPosition ? 0 : sectors;
    // Even an empty file needs one record, so a nonzero FCountedRecords also marks the entry as
    // counted. A file of 4,294,967,296 bytes is 2048 bytes over one extent and gets 2 records.
    FCountedRecords = std::max<std::int64_t>(1, Blocks(recorded, kIsoExtentBytes));
    root->CountInTree(FCountedBlocks, 1, FCountedRecords, 0);
  }
}

// Subtracts the remembered amounts, not ones worked out from FSize, which may have changed since.
// It must run while FFolder still leads to the root that was counted on; a second call does
// nothing.
void TFolderFile::UncountBlocks() {
  if (FCountedRecords == 0) return;
  TTreeFileFolder* root = FFolder ? FFolder->FindRoot() : nullptr;
  if (root && root->FTrackType == ttData) root->CountInTree(-FCountedBlocks, -1, -FCountedRecords, 0);
  FCountedBlocks = 0;
  FCountedRecords = 0;
}

// Only links the entry to the folder; putting it into the folder's list is left to the caller. The
// entry is returned even when the disk file cannot be read.
std::unique_ptr<TFolderFile> TFolderFile::Create(const std::string& fileName, TTreeFileFolder* folder) {
  auto e = std::make_unique<TFolderFile>();
  e->FFileName = fileName;
  // Linux file systems keep no 8.3 names: the ISO 9660 level 1 form stands in for it; the folder
  // makes it unique among its entries when the entry is added.
  e->FShortName = MakeISOLevel1Name(FileNamePart(fileName), 0);
  // A leading dot is no hidden attribute here: the disc's hidden flag stays for what the user
  // marks hidden, so a default mount shows every file that was added.
  e->FAttributes = faReadOnly;
  e->RefreshFromDisk();
  e->FFolder = folder;
  // Comes after the size was read and the folder set, because the count is worked out from both.
  if (folder) e->CountBlocks();
  return e;
}

std::unique_ptr<TFolderFile> TFolderFile::CreateImported(const std::uint8_t* record, std::size_t length,
                                                         int index, TTreeFileFolder* folder) {
  const auto decoded = orv::discrec::TIsoDirRecord::Decode(orv::discrec::TByteWindow(record, length));
  if (!decoded) throw EVCDReadError("Invalid directory record.");
  return CreateImported(*decoded, index, folder);
}

// Builds an entry from a record alone, with no disk file behind it: FFileName holds the name on
// the disc, not a path. Unlike Create, it does not count the entry.
std::unique_ptr<TFolderFile> TFolderFile::CreateImported(const orv::discrec::TIsoDirRecord& record, int index,
                                                         TTreeFileFolder* folder) {
  auto e = std::make_unique<TFolderFile>();
  e->FPosition = record.extent;
  e->FSize = record.dataLength;
  TISODate date;
  record.date.Encode(date.data());
  e->FDate = ISODateToDateTime(date);
  e->FFlags = ffImported;
  // 0x10 is afUnicodeNames, which selects big-endian 16-bit names. Without a folder or project the
  // identifier is taken as plain bytes.
  const bool joliet = folder && folder->FProject && (folder->FProject->FAddFlags & 0x10);
  std::string name;
  if (joliet) {
    name = QString::fromStdU16String(orv::discrec::DecodeUcs2BE(record.identifier)).toStdString();
  } else {
    name.assign(reinterpret_cast<const char*>(record.identifier.data()), record.identifier.size());
  }
  // Cuts the version suffix: "README.TXT;1" becomes "README.TXT".
  if (const auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  if (joliet) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    e->FFileName = name;
    e->FShortName = IsUpperShortName(name) ? name : MakeISOLevel1Name(name, index);
  } else {
    e->FFileName = ProperCaseName(name);
    e->FShortName = MakeISOLevel1Name(name, 0);
  }
  // Makes RefreshFromDisk, GetDate and GetSizeOnDisk keep to the recorded values instead of
  // looking for a disk file.
  e->FMultiSession = true;
  e->FFolder = folder;
  return e;
}

// Reads the fields in the order SaveToStream writes them, leaving out those an older version
// lacks. A field added to one must go to the same place in the other, behind a version test here.
std::unique_ptr<TFolderFile> TFolderFile::CreateFromStream(orv::project::TProjectReader& s,
                                                           TTreeFileFolder* folder) {
  const int v = s.Version;
  auto e = std::make_unique<TFolderFile>();
  e->FFolder = folder;
  e->FMultiSession = s.ReadU8() != 0;
  e->FFileName = s.ReadShortString();
  e->FShortName = s.ReadShortString();
  if (v >= 32) e->FDestName = s.ReadShortString();
  e->FAttributes = s.ReadU32();
  if (v >= 34) {
    e->FSize = s.ReadSize(orv::project::TProjectReader::kMaxTrackBytes, "a file size");
  } else if (v >= 10) {
    e->FSize = s.ReadU32();
  }
  if (v >= 10) e->FDate = s.ReadDouble();
  if (v >= 25) {
    e->FFixedPosition = s.ReadU8() != 0;
    e->FSubheaderType = s.ReadI32();
    e->FExtra = s.ReadI32();
  }
  // Before version 10 the size and date are stored here, and only for entries whose data is
  // already placed; other entries take theirs from the disk file below.
  if (v < 10 && (e->FMultiSession || e->FFixedPosition)) {
    e->FSize = s.ReadU32();
    e->FDate = s.ReadDouble();
  }
  if (e->FMultiSession || e->FFixedPosition) e->FPosition = s.ReadU32();
  if (v >= 20) e->FPriority = s.ReadI32();
  if (v < 10 && !e->FMultiSession && !e->FFixedPosition) e->RefreshFromDisk();
  // Last, since the count depends on the size, the subheader type and both placement flags.
  e->CountBlocks();
  return e;
}

std::unique_ptr<TFolderFile> TFolderFile::CreateTemporary(const std::string& fileName) {
  auto e = Create(fileName, nullptr);
  e->FFlags |= ffTemporary;
  e->FTemporary = true;
  e->RefreshFromDisk();
  return e;
}

// The position is written under the same condition that CreateFromStream tests; if the two differ,
// every later field is misread. FFlags and FTemporary are not saved.
void TFolderFile::SaveToStream(orv::project::TProjectWriter& s) const {
  s.WriteU8(FMultiSession ? 1 : 0);
  s.WriteShortString(FFileName);
  s.WriteShortString(FShortName);
  s.WriteShortString(FDestName);
  s.WriteU32(FAttributes);
  s.WriteI64(FSize);
  s.WriteDouble(FDate);
  s.WriteU8(FFixedPosition ? 1 : 0);
  s.WriteI32(FSubheaderType);
  s.WriteI32(FExtra);
  if (FMultiSession || FFixedPosition) s.WriteU32(FPosition);
  s.WriteI32(FPriority);
}

// Deletes the temporary disk file and then the entry itself, so the caller must not use the entry
// afterwards. Entries that are not temporary are left alone.
void TFolderFile::ReleaseSource() {
  if (!FTemporary) return;
  if (!FFileName.empty()) DeleteTempFile(FFileName);
  RemoveAndFree();
}

// True means that FSize and FDate can be used, which includes recorded entries that have no disk
// file. On false both keep their old values. The totals are not adjusted here: CountBlocks has to
// follow for an entry that is counted.
bool TFolderFile::RefreshFromDisk() {
  if (FFlags & ffImported || FMultiSession) return true;
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  FSize = static_cast<std::int64_t>(st.st_size);
  FDate = UnixToDateTime(st.st_mtime);
  return true;
}

// Asks the disk each time and leaves FDate as it is; -1 means the file could not be reached.
double TFolderFile::GetDate() const {
  if (FMultiSession) return FDate;
  struct stat st {};
  if (::stat(FFileName.c_str(), &st) != 0) return -1;
  return UnixToDateTime(st.st_mtime);
}

std::int64_t TFolderFile::GetSizeOnDisk() const {
  if (FMultiSession) return FSize;
  return GetFileSizeByName(FFileName);
}

std::string TFolderFile::GetDiskName() const { return FDestName.empty() ? FileNamePart(FFileName) : FDestName; }

// The same name as GetDiskName without a copy, for the comparisons in the lists. The view points
// into the entry's own strings and ends when they change.
std::string_view TFolderFile::DiskNameView() const {
  return FDestName.empty() ? std::string_view(FFileName).substr(FileNamePartStart(FFileName)) : std::string_view(FDestName);
}

std::string TFolderFile::GetPathInTrack() const {
  std::string path = FFolder ? FFolder->GetPath() : std::string();
  path += '\\';  // appended apart: "\\" + name trips g++ 12's -Werror=restrict at -O3
  path += GetDiskName();  // the name on the disc, which a rename may have changed
  // Drops the leading character: without a folder, "\a.txt" becomes "a.txt".
  return path.substr(1);
}

TTreeDataTrack* TFolderFile::GetDataTrack() const { return FFolder ? FFolder->FindDataTrack() : nullptr; }

TTreeVCD* TFolderFile::GetProject() const { return FFolder ? FFolder->FProject : nullptr; }

std::string TFolderFile::GetDescription() const {
  const std::int64_t size = FMultiSession ? FSize : GetSizeOnDisk();
  const double date = FMultiSession ? FDate : GetDate();
  int y, mo, d, h, mi, sec, ms;
  DecodeDateTime(date, y, mo, d, h, mi, sec, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d, %02d:%02d:%02d", y, mo, d, h, mi, sec);
  return SizeToText(size) + "\nchanged " + buf;
}

// Keys 0, 1 and 4 compare the other entry with this one, so the sign is turned round: for "a.txt"
// against "b.txt", key 0 gives 1. Key 0 uses the source file's name, not FDestName. Unlisted keys
// count as equal.
int TFolderFile::Compare(const TFolderFile& other, int key) const {
  switch (key) {
    case 0: {
      const int c = FileNamePart(other.FFileName).compare(FileNamePart(FFileName));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 1: {
      const int c = other.FShortName.compare(FShortName);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 2: return CompareInt(static_cast<std::uint32_t>(FSize), static_cast<std::uint32_t>(other.FSize));
    case 4: return CompareFileDateTimes(other.FDate, FDate);
    default: return 0;
  }
}

void TFolderFile::SetDestName(const std::string& name) {
  if (name == FDestName) return;
  CheckProjectNotWriting(GetProject());
  // The disk name is the list's sort key: the entry leaves its list and goes back in at its new
  // place, so that name lookups stay right.
  TTreeFileFolder* folder = FFolder;
  // Holding the entry here keeps it alive between the two lists operations, which leave the
  // track's totals untouched. It is null when the entry is in no list, and then only the names
  // change.
  std::unique_ptr<TFolderFile> owned = folder ? folder->FFiles.Remove(this) : nullptr;
  FDestName = name;
  // An empty name returns the entry to its source file's name. The result is not made unique among
  // the folder's items here.
  FShortName = MakeISOLevel1Name(name.empty() ? FileNamePart(FFileName) : name, 0);
  if (owned) folder->FFiles.Insert(std::move(owned));
}

// The list owns an entry that has a folder, so the entry is freed through it, and its destructor
// can still reach the root. Without a folder the entry deletes itself, so no unique_ptr may own it
// then.
void TFolderFile::RemoveAndFree() {
  if (FFolder) {
    FFolder->FFiles.Remove(this).reset();
  } else {
    delete this;
  }
}

// On a miss, index is where the key would go: "d" in a, c, e gives 2. The bounds are signed
// because high becomes -1 for an empty list.
bool TFolderFileList::Find(const std::string& key, std::size_t& index) const {
  std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(FItems.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t mid = (low + high) / 2;
    const int c = CompareNames(FItems[mid]->DiskNameView(), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        index = static_cast<std::size_t>(mid);
        return true;
      }
    }
  }
  index = static_cast<std::size_t>(low);
  return false;
}

// Tests each entry in turn, so it does not depend on the list's order. On a miss index is left
// unchanged.
bool TFolderFileList::FindExact(const std::string& key, std::size_t& index) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (CompareNames(FItems[i]->DiskNameView(), key) == 0) {
      index = i;
      return true;
    }
  return false;
}

// An entry goes behind those of an equal name; duplicates are not refused, so the caller must deal
// with them first. The returned pointer stays good when the list grows, since only the owning
// pointers move.
TFolderFile* TFolderFileList::Insert(std::unique_ptr<TFolderFile> entry) {
  const std::string key = entry->GetDiskName();
  auto at = std::upper_bound(FItems.begin(), FItems.end(), key, [](const std::string& k, const auto& e) {
    return CompareNames(k, e->DiskNameView()) < 0;
  });
  ++FVersion;
  return FItems.insert(at, std::move(entry))->get();
}

// The new entry takes the old one's place without sorting, so its disk name must fit there. The
// old entry goes to the caller, still counted until it is uncounted or destroyed.
std::unique_ptr<TFolderFile> TFolderFileList::Replace(std::size_t i, std::unique_ptr<TFolderFile> entry) {
  std::swap(FItems.at(i), entry);
  ++FVersion;
  return entry;
}

// Searches by address, so it works whatever the entry's name is now. Ownership passes to the
// caller, and dropping the result destroys the entry; null means it was not in the list.
std::unique_ptr<TFolderFile> TFolderFileList::Remove(const TFolderFile* entry) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == entry) {
      std::unique_ptr<TFolderFile> owned = std::move(*it);
      FItems.erase(it);
      ++FVersion;
      return owned;
    }
  return nullptr;
}

void TFolderFileList::Clear() {
  // Entries uncount their blocks while the folder still knows its track.
  while (!FItems.empty()) FItems.pop_back();
  ++FVersion;
}

// When the caption is already held, nothing is added and the index of the folder holding it is
// returned, so the caller must compare to learn which folder is there.
std::size_t TTreeFolderList::AddSorted(TTreeFileFolder* folder) {
  const std::string& key = folder->GetCaption();
  std::ptrdiff_t low = 0, high = static_cast<std::ptrdiff_t>(FItems.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t mid = (low + high) / 2;
    const int c = CompareNames(FItems[mid]->GetCaption(), key);
    if (c == 0) return static_cast<std::size_t>(mid);
    if (c < 0) low = mid + 1; else high = mid - 1;
  }
  FItems.insert(FItems.begin() + low, folder);
  ++FVersion;
  return static_cast<std::size_t>(low);
}

TTreeFileFolder* TTreeFolderList::Find(const std::string& caption) const {
  // Sorted by caption, one folder per caption (AddSorted adds none of a caption it holds).
  const auto at = std::lower_bound(FItems.begin(), FItems.end(), caption, [](const TTreeFileFolder* f, const std::string& k) {
    return CompareNames(f->GetCaption(), k) < 0;
  });
  return at != FItems.end() && CompareNames((*at)->GetCaption(), caption) == 0 ? *at : nullptr;
}

// Looks up by caption and then compares addresses: another folder of the same caption gives false,
// and a folder whose caption changed in place may not be found.
bool TTreeFolderList::Contains(const TTreeFileFolder* folder) const { return Find(folder->GetCaption()) == folder; }

// Goes by address and so does not need the order. The folder is only taken off the list, not
// freed.
void TTreeFolderList::Remove(TTreeFileFolder* folder) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), folder), FItems.end());
  ++FVersion;
}
