/*
 * Builds and keeps the folder tree of a project: subfolders as child nodes plus a name-sorted
 * list, and file entries in a sorted list of their own. Items come from the disk, from a disc's
 * directory records, from the project file or by a move within the tree, and each way ends in a
 * sorted insertion with a name clash settled first. Blocks, entries and folders are counted at the
 * root of the tree, so an item is uncounted while its links still lead there and counted again
 * once it is linked anew. Short names are kept unique through an index that follows the version
 * numbers of both lists. The overwrite questions share the project's add flags, which carry "to
 * all" answers and a cancel from one item to the next. Changing methods first check that the
 * project is not being written.
 */
#include "project/FileFolder.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/tools/CDAudioWave.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"

#include <QString>
#include "project/DataTrack.h"
#include "project/TextFormat.h"
#include "project/VCD.h"
#include "platform/win/Paths.h"
#include "platform/zederu/JolietCut.h"

using orv::project::CompareNames;
using orv::project::FoldName;
using orv::project::FormatText;
using orv::project::SameName;

const char* const kCannotReplaceText =
    "Cannot create or replace %s. A file with this name already exists. Please enter a different name.";
const char* const kCopyErrorCaption = "An error occured while copying the file.";
const char* const kCannotRenameText =
    "The name of \"%s\" cannot be changed: A folder with the selected name already exists.\n Please enter a "
    "different file name.";

namespace {

// A folder that cannot be examined gets the current time, so adding it does not fail for want of a
// date.
double FolderDateOnDisk(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Now();
  return UnixToDateTime(st.st_mtime);
}

// Minimum bytes of one record, for bounding the counts a file states.
constexpr std::size_t kMinFolderRecord = 4 + 4 + 4;  // date, subfolder count, file count
constexpr std::size_t kMinFileRecord = 1 + 2 + 2 + 4;

}  // namespace

TTreeFileFolder::TTreeFileFolder(TTreeVCD* project, const std::string& name)
    : TTreePersistentData(project, 0, true) {
  FDate = Now();
  FTrackType = ttFolder;
  Flags = nfProperties | nfRename | nfDelete | nfDrag | nfMultiSelect;
  SetCaption(name);
  // The short name is only a first proposal here. It can be made unique only after the folder has
  // a parent, which is why MakeNameUnique follows the insertion.
  FShortName = MakeISOLevel1Name(name, 1);
}

TTreeFileFolder::~TTreeFileFolder() {
  // Subfolders and entries go while this folder still knows its data track.
  FDestroying = true;
  DeleteChildren();
  FFiles.Clear();
  // ChildRemoved clears FParentFolder, so this acts only when the folder is destroyed without that
  // call. The parent's sorted list would otherwise keep a pointer to a dead folder.
  if (FParentFolder) FParentFolder->FSubFolders.Remove(this);
}

// Links a new child into the sorted list and the counts. FParentFolder is set first because
// RecountTree climbs through it to find the track; without it the subtree would count for nobody.
void TTreeFileFolder::ChildAdded(orv::project::TModelNode* node) {
  if (auto* folder = dynamic_cast<TTreeFileFolder*>(node)) {
    folder->FParentFolder = this;
    // Asked before AddSorted, since the insertion moves the list's version and would make a good
    // index look stale.
    const bool current = ShortNameIndexCurrent();
    const std::uint64_t before = FSubFolders.Version();
    FSubFolders.AddSorted(folder);
    // An unchanged version means the list did not take the folder, so its short name must not be
    // counted either. Otherwise the index is brought forward by one name, which saves a rebuild
    // for each folder added.
    if (current && FSubFolders.Version() != before) {
      IndexShortName(folder->FShortName, +1);
      FShortNames.FoldersVersion = FSubFolders.Version();
    }
    folder->RecountTree();
  }
}

void TTreeFileFolder::ChildRemoved(orv::project::TModelNode* node) {
  // Deleting or moving a subfolder away changes the tree; a folder that goes as a whole does not
  // ask again for each of its own subfolders.
  if (!FDestroying) CheckProjectNotWriting(FProject);
  if (auto* folder = dynamic_cast<TTreeFileFolder*>(node)) {
    // The counts are taken back while FParentFolder is still set; once it is null, FindRoot would
    // stop at the removed folder and the track would keep the old totals.
    folder->UncountTree();
    FSubFolders.Remove(folder);
    folder->FParentFolder = nullptr;
  }
}

// Adds changes, negative ones when something leaves, to the totals of the folder it is called on,
// which the callers here pick as the root. File blocks go into FSectors as well as FTreeCounts,
// and TreeCountsChanged then lets a data track adjust the overhead it holds in FSectors.
void TTreeFileFolder::CountInTree(std::int64_t blocks, std::int64_t entries, std::int64_t records,
                                  std::int64_t folders) {
  FSectors += blocks;
  FTreeCounts.FileBlocks += blocks;
  FTreeCounts.Entries += entries;
  FTreeCounts.Records += records;
  FTreeCounts.Folders += folders;
  TreeCountsChanged();
}

// Takes the folder, its entries and its whole subtree out of the root's totals. FCountedFolder
// remembers whether this folder was counted, so a second call does not subtract it twice.
void TTreeFileFolder::UncountTree() {
  if (FCountedFolder) {
    FindRoot()->CountInTree(0, 0, 0, -1);
    FCountedFolder = false;
  }
  for (std::size_t i = 0; i < FFiles.Count(); ++i) FFiles.Items(i)->UncountBlocks();
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i))) f->UncountTree();
}

void TTreeFileFolder::RecountTree() {
  TTreeFileFolder* root = FindRoot();
  // The root itself is not counted as a folder, and a tree whose root is no data track counts no
  // folders. For example, moving a folder with two subfolders into a track makes three calls that
  // add 1 each.
  if (!FCountedFolder && root != this && root->FTrackType == ttData) {
    root->CountInTree(0, 0, 0, 1);
    FCountedFolder = true;
  }
  for (std::size_t i = 0; i < FFiles.Count(); ++i) FFiles.Items(i)->Recount();
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i))) f->RecountTree();
}

TTreeFileFolder* TTreeFileFolder::FindRoot() {
  TTreeFileFolder* f = this;
  while (f->FParentFolder) f = f->FParentFolder;
  return f;
}

std::uint8_t& TTreeFileFolder::AddFlags() { return FProject->FAddFlags; }
orv::project::IProjectQuestions& TTreeFileFolder::Questions() { return FProject->Questions(); }

// The root contributes nothing, so an item of the root reads "\Docs" and one level further down
// "\Docs\Img". The root's own path is the empty string.
std::string TTreeFileFolder::GetPath() const {
  if (!FParentFolder) return {};
  return FParentFolder->GetPath() + "\\" + GetName();
}

// Gives null for a folder whose topmost folder is not a data track, such as one not yet inserted.
TTreeDataTrack* TTreeFileFolder::FindDataTrack() {
  TTreeFileFolder* f = FindRoot();
  return f->FTrackType == ttData ? dynamic_cast<TTreeDataTrack*>(f) : nullptr;
}

TTreeFileFolder* TTreeFileFolder::FindSubFolder(const std::string& name) const {
  if (name.empty()) return nullptr;
  return FSubFolders.Find(name);
}

TFolderFile* TTreeFileFolder::FindFile(const std::string& name) const {
  std::size_t i;
  return FFiles.Find(name, i) ? FFiles.Items(i) : nullptr;
}

// Goes through the whole list, because it is sorted by long name and a binary search by short name
// would miss.
TTreeFileFolder* TTreeFileFolder::FindSubFolderByShortName(const std::string& name) const {
  for (std::size_t i = 0; i < FSubFolders.Count(); ++i)
    if (SameName(FSubFolders.Items(i)->FShortName, name)) return FSubFolders.Items(i);
  return nullptr;
}

TFolderFile* TTreeFileFolder::FindFileByShortName(const std::string& name) const {
  for (std::size_t i = 0; i < FFiles.Count(); ++i)
    if (SameName(FFiles.Items(i)->FShortName, name)) return FFiles.Items(i);
  return nullptr;
}

std::size_t TTreeFileFolder::SubFolderCount() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (dynamic_cast<TTreeFileFolder*>(Child(i))) ++n;
  return n;
}

TTreeFileFolder* TTreeFileFolder::SubFolder(std::size_t index) const {
  // The index is lowered only when a child is a folder, so other children do not use up a
  // position. With index 1 the first folder compares 1 and leaves 0, and the second one compares 0
  // and is returned. The order is that of the child nodes, not of FSubFolders.
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i)); f && index-- == 0) return f;
  return nullptr;
}

// Adds to the values passed in, so the caller starts them at zero. The folder itself is not
// counted, only what lies below it.
void TTreeFileFolder::CountContents(std::int32_t& folders, std::int32_t& files) const {
  files += static_cast<std::int32_t>(FFiles.Count());
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i))) {
      ++folders;
      f->CountContents(folders, files);
    }
}

bool TTreeFileFolder::ShortNameIndexCurrent() const {
  return FShortNames.Valid && FShortNames.FilesVersion == FFiles.Version() &&
         FShortNames.FoldersVersion == FSubFolders.Version();
}

// Gives the count of holders for each folded short name, over files and subfolders together, since
// both share one set of names. It is rebuilt only when a list changed behind its back; the methods
// that update it in step also copy the new version.
TTreeFileFolder::TShortNameIndex& TTreeFileFolder::ShortNameIndex() {
  if (!ShortNameIndexCurrent()) {
    FShortNames.Holders.clear();
    FShortNames.NextFree.clear();
    for (std::size_t i = 0; i < FFiles.Count(); ++i) ++FShortNames.Holders[FoldName(FFiles.Items(i)->FShortName)];
    for (std::size_t i = 0; i < FSubFolders.Count(); ++i)
      ++FShortNames.Holders[FoldName(FSubFolders.Items(i)->FShortName)];
    FShortNames.FilesVersion = FFiles.Version();
    FShortNames.FoldersVersion = FSubFolders.Version();
    FShortNames.Valid = true;
  }
  return FShortNames;
}

// Changes the number of holders by one up or down. It does not touch the versions: a caller that
// also changed a list has to store that list's new version, or the next use rebuilds the index.
void TTreeFileFolder::IndexShortName(const std::string& shortName, int change) {
  auto it = FShortNames.Holders.try_emplace(FoldName(shortName), 0).first;
  it->second += change;
  if (it->second <= 0) {
    // A name became free: it may lie below a base's mark.
    FShortNames.Holders.erase(it);
    FShortNames.NextFree.clear();
  }
}

// The entry's short name must be settled before this call, since it is what the index counts. The
// version is copied after the insertion so that the index stays usable for the next entry.
TFolderFile* TTreeFileFolder::InsertEntry(std::unique_ptr<TFolderFile> entry) {
  const bool current = ShortNameIndexCurrent();
  TFolderFile* raw = FFiles.Insert(std::move(entry));
  if (current) {
    IndexShortName(raw->FShortName, +1);
    FShortNames.FilesVersion = FFiles.Version();
  }
  return raw;
}

// Returns the candidate if nobody else here holds it, otherwise the first free numbered form of
// the base. The excepted entry or folder is the one being renamed or replaced, so its present name
// counts as available.
std::string TTreeFileFolder::FreeShortName(const std::string& candidate, const std::string& base,
                                           const TFolderFile* exceptEntry, const TTreeFileFolder* exceptFolder) {
  TShortNameIndex& index = ShortNameIndex();
  // The name the excepted item holds here, counted once less.
  bool excepting = false;
  std::string exceptName;
  // The exception holds only for an item that really is in this folder; for another one,
  // subtracting a holder would make a name in use look free.
  if (exceptFolder && FSubFolders.Contains(exceptFolder)) {
    excepting = true;
    exceptName = FoldName(exceptFolder->FShortName);
  }
  for (std::size_t i = 0; exceptEntry && !excepting && i < FFiles.Count(); ++i)
    if (FFiles.Items(i) == exceptEntry) {
      excepting = true;
      exceptName = FoldName(exceptEntry->FShortName);
    }
  // A name held once, by the excepted item itself, gives 1 - 1 = 0 and is free. Held by that item
  // and another one it gives 2 - 1 = 1 and stays taken.
  auto taken = [&](const std::string& name) {
    const std::string folded = FoldName(name);
    const auto it = index.Holders.find(folded);
    return it != index.Holders.end() && it->second - (excepting && folded == exceptName ? 1 : 0) > 0;
  };
  if (!taken(candidate)) return candidate;
  // Below the base's mark every form is held, unless Except alone holds one of them.
  const auto exceptHolders = index.Holders.find(exceptName);
  const bool exceptAloneHoldsAForm = excepting && exceptName.find('~') != std::string::npos &&
                                     exceptHolders != index.Holders.end() && exceptHolders->second == 1;
  // The mark is where the search for this base begins, at 2 for a new base. Without it, adding
  // many files with the same base would try all the earlier numbers again each time.
  int& mark = index.NextFree.try_emplace(base, 2).first->second;
  constexpr int kLast = 99999;
  std::string name;
  for (int n = exceptAloneHoldsAForm ? 2 : std::max(mark, 2); n <= kLast; ++n) {
    name = MakeShortName(base, n);
    if (!taken(name)) {
      // The mark stays on the number just given rather than the one after it, because the caller
      // may not use the name. If it does, the next search finds it taken and goes one further.
      mark = n;
      return name;
    }
  }
  return MakeShortName(base, kLast);
}

// Keeps the present short name if it is free, counting the folder itself as no obstacle, and
// numbers it otherwise. A folder without a parent has no siblings to clash with and is left alone.
void TTreeFileFolder::MakeNameUnique() {
  if (!FParentFolder) return;
  const std::string base = MakeISOLevel1Name(GetName(), 1);
  const std::string unique =
      FParentFolder->FreeShortName(FShortName.empty() ? base : FShortName, base, nullptr, this);
  if (unique == FShortName) return;
  // The list does not change here, so its version would not show the new short name. The index is
  // corrected by hand, but only when it is current and already counts this folder.
  if (FParentFolder->ShortNameIndexCurrent() && FParentFolder->FSubFolders.Contains(this)) {
    FParentFolder->IndexShortName(FShortName, -1);
    FParentFolder->IndexShortName(unique, +1);
  }
  FShortName = unique;
}

// The replaced entry is the one whose short name may be taken over, or null when the new entry
// joins the others. A short name the entry already has is tried first, and the one made from its
// long name serves as base for the numbers.
void TTreeFileFolder::MakeEntryShortNameUnique(TFolderFile& entry, const TFolderFile* replaced) {
  const std::string base = MakeISOLevel1Name(entry.GetDiskName(), 0);
  if (entry.FShortName.empty()) entry.FShortName = base;
  entry.FShortName = FreeShortName(entry.FShortName, base, replaced, nullptr);
}

// The entry is already in the list, so writing its short name does not move the list's version.
// The index is told before the search, which has to count the new name, and again after it, as the
// search may have changed the name once more.
void TTreeFileFolder::EntryRenamed(TFolderFile& entry) {
  entry.FShortName = MakeISOLevel1Name(entry.GetDiskName(), 0);
  ShortNamesChanged();
  MakeEntryShortNameUnique(entry, &entry);
  ShortNamesChanged();
}

bool TTreeFileFolder::CanRenameEntryTo(const TFolderFile& entry, const std::string& name) const {
  if (name.empty()) return false;
  // A change of case only is allowed at once, as the entry would otherwise meet its own name. An
  // empty name is refused before that.
  if (SameName(name, entry.GetDiskName())) return true;
  const TFolderFile* same = FindFile(name);
  return !FindSubFolder(name) && (!same || same == &entry);
}

bool TTreeFileFolder::CanRenameTo(const std::string& newName) const {
  if (SameName(newName, GetName())) return true;
  if (!FParentFolder) return true;
  return !FParentFolder->FindSubFolder(newName) && !FParentFolder->FindFile(newName);
}

// Refuses a name held by a sibling folder or file. In that case the caller's new name is set back
// to the old one, so that an edit field shows what the folder is still called.
bool TTreeFileFolder::Rename(std::string& newName, const std::string& oldName) {
  CheckProjectNotWriting(FProject);
  if (!CanRenameTo(newName)) {
    Questions().ShowError(FormatText(kCannotRenameText, {oldName}), "Error");
    newName = oldName;
    return false;
  }
  TTreeFileFolder* parent = FParentFolder;
  // The folder leaves the sorted list before its caption changes and returns after it. Changed in
  // place, it would stand at the position of its old name and lookups by name could miss it.
  if (parent) parent->FSubFolders.Remove(this);
  SetCaption(newName);
  if (parent) parent->FSubFolders.AddSorted(this);
  FShortName = MakeISOLevel1Name(newName, 1);
  MakeNameUnique();
  if (ParentNode()) ParentNode()->SortChildren();
  return true;
}

// Returns null when the entry was not taken, for instance after a No to the overwrite question.
TFolderFile* TTreeFileFolder::AddFile(const std::string& path) {
  CheckProjectNotWriting(FProject);
  const std::string diskName = FileNamePart(path);
  const std::string name = NameForDiskItem(diskName);
  auto entry = TFolderFile::Create(path, this);
  if (name != diskName) {
    // Only the name in the project changes; the entry still reads from the original path. The
    // short name is made again, since the one from Create followed the disk's name.
    entry->FDestName = name;
    entry->FShortName = MakeISOLevel1Name(name, 0);
  }
  return AddFileEntry(std::move(entry), amAsk);
}

void TTreeFileFolder::AddFolder(const std::string& path, bool isNew) {
  CheckProjectNotWriting(FProject);
  AddFolderContents(path, isNew);
  SortChildren();
}

// Does not look for an item of the same name; the callers settle that first, because two folders
// of one name would break the lookups. MakeNameUnique comes after InsertChild, as it does nothing
// without a parent.
TTreeFileFolder* TTreeFileFolder::NewSubFolder(const std::string& name) {
  CheckProjectNotWriting(FProject);
  auto folder = std::make_unique<TTreeFileFolder>(FProject, name);
  auto* raw = static_cast<TTreeFileFolder*>(InsertChild(std::move(folder)));
  raw->MakeNameUnique();
  return raw;
}

TTreeFileFolder* TTreeFileFolder::NewFolder() {
  CheckProjectNotWriting(FProject);
  std::string name = "New Folder";
  // With "New Folder" and "New Folder (2)" present, n reaches 3 and the result is "New Folder
  // (3)".
  for (int n = 2; FindSubFolder(name); ++n) name = "New Folder (" + std::to_string(n) + ")";
  TTreeFileFolder* f = NewSubFolder(name);
  SortChildren();
  return f;
}

// Returns the new folder, or an existing one if the user agrees to add to it. Null means that a
// file holds the name or the user declined, and the caller adds nothing then.
TTreeFileFolder* TTreeFileFolder::CreateSubFolder(const std::string& name) {
  CheckProjectNotWriting(FProject);
  // A cancel left from an earlier operation must not stop this one before it starts.
  AddFlags() &= static_cast<std::uint8_t>(~afCancelled);
  if (FindFile(name)) {
    Questions().ShowError(FormatText(kCannotReplaceText, {name}), kCopyErrorCaption);
    return nullptr;
  }
  // The question names the folder that is there already.
  if (TTreeFileFolder* existing = FindSubFolder(name))
    return existing->AskFolderOverwrite(false) ? existing : nullptr;
  return NewSubFolder(name);
}

std::unique_ptr<TFolderFile> TTreeFileFolder::RemoveFileEntry(TFolderFile* entry) {
  auto owned = FFiles.Remove(entry);
  if (owned) {
    // The blocks are uncounted before FFolder is cleared, since the folder is the way to the track
    // that holds the counts. The caller owns the entry afterwards.
    owned->UncountBlocks();
    owned->FFolder = nullptr;
  }
  return owned;
}

// Takes ownership in every case. The result is the entry in its place in the list, or null if it
// was refused, and a refused entry is freed on return.
TFolderFile* TTreeFileFolder::AddFileEntry(std::unique_ptr<TFolderFile> entry, int mode) {
  if (!entry) return nullptr;
  // The entry belongs here from now on (its blocks count for this folder's track).
  if (entry->FFolder != this) {
    entry->UncountBlocks();
    entry->FFolder = this;
  }
  // Counted here also when it was made for this folder without being counted (an entry of an
  // earlier session); counting again in place changes nothing.
  entry->CountBlocks();
  const std::string name = entry->GetDiskName();
  const bool asks = mode == amAsk || mode == amAskToo;
  if (TTreeFileFolder* sub = FindSubFolder(name)) {
    const bool yes = asks ? AskFileOverwrite(*entry, nullptr, sub) : false;
    // Without a question only amReplace may remove a folder for a file. The two date modes refuse
    // here, and a Yes deletes the folder with all it contains.
    if (!yes && mode != amReplace) return nullptr;
    DeleteChild(sub);
    MakeEntryShortNameUnique(*entry, nullptr);
    return InsertEntry(std::move(entry));
  }
  std::size_t index;
  bool found = FFiles.Find(name, index);
  // A name too long for Joliet comes back from an earlier session in its cut form (all the
  // import reads): that entry is the same file, so the new one replaces it rather than leaving
  // the old version under the name Joliet readers see.
  const bool cutForm = !found && FindCutFormTwin(*entry, index);
  if (!found && !cutForm) {
    MakeEntryShortNameUnique(*entry, nullptr);
    return InsertEntry(std::move(entry));
  }
  TFolderFile* existing = FFiles.Items(index);
  bool replace = false;
  switch (mode) {
    case amAsk:
    case amAskToo: replace = AskFileOverwrite(*entry, existing, nullptr); break;
    case amReplace: replace = true; break;
    // The two date modes split without overlap: with both dates equal, amReplaceOlder keeps the
    // existing entry and amReplaceNewer takes the new one.
    case amReplaceOlder: replace = entry->FDate < existing->FDate; break;
    case amReplaceNewer: replace = !(entry->FDate < existing->FDate); break;
    default: replace = false; break;
  }
  if (!replace) return nullptr;
  // The new entry takes over the short name of the one it replaces, so a replaced file keeps the
  // name seen by readers of short names. An entry with a different short name of its own keeps
  // that if it is free.
  if (SameName(entry->FShortName, existing->FShortName) || entry->FShortName.empty())
    entry->FShortName = existing->FShortName;
  else
    MakeEntryShortNameUnique(*entry, existing);
  if (cutForm) {
    // The names differ, and so do their places in the sorted list.
    RemoveFileEntry(existing).reset();
    return InsertEntry(std::move(entry));
  }
  TFolderFile* raw = entry.get();
  // Both names are equal apart from case, so the position in the sorted list stays right and the
  // entry can be swapped in place.
  FFiles.Replace(index, std::move(entry)).reset();
  return raw;
}

// Looks for the same file under its long name on one side and its cut Joliet name on the other, in
// either direction. One of the pair has to come from an earlier session. The index means something
// only when the result is true.
bool TTreeFileFolder::FindCutFormTwin(const TFolderFile& entry, std::size_t& index) const {
  // Joliet's 64 units, less two for a version where the disc's names carry one.
  static constexpr std::size_t kLimits[] = {64, 62};
  const auto cutForms = [](const std::u16string& wide, std::size_t limit) {
    return zederu::Utf8FromUtf16(zederu::CutJolietName(wide, limit));
  };
  const std::string name = entry.GetDiskName();
  const std::u16string wide = zederu::Utf16FromUtf8(name);
  // A project file of 70 units is tried in its 64 and its 62 unit form, one of 63 units only in
  // the latter. A match counts only if the entry found was imported, as a project file with such a
  // name is a different file.
  if (!(entry.FFlags & ffImported)) {
    for (const std::size_t limit : kLimits)
      if (wide.size() > limit && FFiles.Find(cutForms(wide, limit), index) && (FFiles.Items(index)->FFlags & ffImported))
        return true;
    return false;
  }
  // An entry of the earlier session whose name has the cut form's "#": the project's file of the
  // long name it was cut from.
  if (wide.size() > 64 || name.find('#') == std::string::npos) return false;
  // The long name cannot be worked out from the cut one, so the name of every project file here is
  // cut and compared.
  for (std::size_t i = 0; i < FFiles.Count(); ++i) {
    const TFolderFile* f = FFiles.Items(i);
    if (f->FFlags & ffImported) continue;
    const std::u16string own = zederu::Utf16FromUtf8(f->DiskNameView());
    for (const std::size_t limit : kLimits)
      if (own.size() > limit && SameName(cutForms(own, limit), name)) {
        index = i;
        return true;
      }
  }
  return false;
}

// Decides whether the new entry may replace a file or folder. It asks only if no "yes to all" is
// in force, and writes the answer's lasting parts into the add flags for the items that follow.
bool TTreeFileFolder::AskFileOverwrite(const TFolderFile& newEntry, const TFolderFile* existing,
                                       const TTreeFileFolder* existingFolder) {
  std::uint8_t& flags = AddFlags();
  const double existingDate = existing ? existing->FDate : (existingFolder ? existingFolder->FDate : 0);
  auto onlyNewerAllows = [&] {
    // With afOnlyNewer set, even a Yes replaces only when the new date is strictly later; with
    // equal dates the existing item stays.
    return !(flags & afOnlyNewer) || CompareFileDateTimes(newEntry.FDate, existingDate) > 0;
  };
  if (flags & afFilesYesToAll) return onlyNewerAllows();
  orv::project::TFileOverwriteQuestion q;
  q.SingleItem = (flags & afSingleItem) != 0;
  q.OnlyNewer = (flags & afOnlyNewer) != 0;
  q.New = {newEntry.GetDiskName(), newEntry.FSize, newEntry.FDate, false};
  if (existing)
    q.Existing = {existing->GetDiskName(), existing->FSize, existing->FDate, false};
  else if (existingFolder)
    q.Existing = {existingFolder->GetName(), 0, existingFolder->FDate, true};
  const auto answer = Questions().AskFileOverwrite(q);
  // The choice of newer files only is stored before the answer is looked at, so it also holds for
  // later items after a No.
  if (q.OnlyNewer) flags |= afOnlyNewer; else flags &= static_cast<std::uint8_t>(~afOnlyNewer);
  switch (answer) {
    // The flag is what ends the running loops of AddFolderContentsAt; returning false alone would
    // leave out just this item.
    case orv::project::TOverwriteAnswer::Abort: flags |= afCancelled; return false;
    case orv::project::TOverwriteAnswer::Yes: return onlyNewerAllows();
    case orv::project::TOverwriteAnswer::No: return false;
    case orv::project::TOverwriteAnswer::YesToAll: flags |= afFilesYesToAll; return onlyNewerAllows();
    default: return true;
  }
}

bool TTreeFileFolder::AskFolderOverwrite(bool fromFolderContents) {
  std::uint8_t& flags = AddFlags();
  if (flags & afFoldersYesToAll) return true;
  // Files that come with a folder are not a single item, so the questions that follow are put as
  // for several.
  if (fromFolderContents) flags &= static_cast<std::uint8_t>(~afSingleItem);
  switch (Questions().AskFolderOverwrite(GetPath())) {
    case orv::project::TOverwriteAnswer::Abort: flags |= afCancelled; return false;
    // Yes to all for folders covers the files in them too, so no file question follows for the
    // rest of the operation.
    case orv::project::TOverwriteAnswer::YesToAll: flags |= afFoldersYesToAll | afFilesYesToAll; return true;
    case orv::project::TOverwriteAnswer::Yes: return true;
    default: return false;
  }
}

// Adds the folder without sorting the child nodes of this one; AddFolder does that afterwards. The
// chain starts empty for each call.
void TTreeFileFolder::AddFolderContents(const std::string& path, bool isNew) {
  CheckProjectNotWriting(FProject);
  std::set<std::string> chain;
  AddFolderContentsAt(path, isNew, 0, chain);
}

void TTreeFileFolder::AddDirectoryContents(const std::string& path) {
  CheckProjectNotWriting(FProject);
  std::set<std::string> chain;
  // With contentsOnly set, the items of the directory go straight into this folder and no
  // subfolder is made for the directory itself.
  AddFolderContentsAt(path, false, 0, chain, true);
  SortChildren();
}

// Gives the name under which a disk item enters this folder, and reports it if it had to change.
// The item on the disk keeps its name.
std::string TTreeFileFolder::NameForDiskItem(const std::string& diskName) {
  std::string name = diskName;
  bool separators = false, controls = false;
  // The cast to unsigned char matters for UTF-8: where char is signed, bytes from 0x80 up are
  // negative and would pass for control characters.
  for (char& c : name)
    if (c == '\\' || c == ':') {
      c = '_';
      separators = true;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      c = '_';  // as the disc's file systems would write it
      controls = true;
    }
  // Taken: by an entry or subfolder whose name differs (at most in case) from the disk's. One of
  // exactly the same name is the same item added again: the overwrite questions decide.
  auto takenByOther = [this, &diskName](const std::string& n) {
    if (const TTreeFileFolder* f = FindSubFolder(n); f && f->GetName() != diskName) return true;
    // An entry that shows the same name but was read from a file of another name is a different
    // item, so its source name is compared too.
    if (const TFolderFile* e = FindFile(n);
        e && (e->GetDiskName() != diskName || FileNamePart(e->FFileName) != diskName))
      return true;
    return false;
  };
  if (!separators && !controls && !takenByOther(name)) return name;
  const std::size_t dot = name.find_last_of('.');
  // A dot at the very start does not begin an extension: ".profile" is numbered as ".profile~2",
  // not as "~2.profile".
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  std::string unique = name;
  // For "a:b.txt" the name becomes "a_b.txt"; if that is held the loop tries "a_b~2.txt", then
  // "a_b~3.txt". A numbered name has to be wholly free, since an exact match would be some other
  // item and not this one added again.
  for (int n = 2; takenByOther(unique) || (unique != name && (FindSubFolder(unique) || FindFile(unique))); ++n)
    unique = stem + "~" + std::to_string(n) + extension;
  const std::string where = GetPath().empty() ? std::string("\\") : GetPath();
  // A control character of the disk's name is shown by its code: the report stays one line.
  std::string shown;
  for (const char c : diskName) {
    if (static_cast<unsigned char>(c) >= 0x20) {
      shown += c;
      continue;
    }
    char code[8];
    // A line feed becomes the four characters "\x0a", which fit the buffer with their end.
    std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    shown += code;
  }
  std::string why;
  if (separators) why = "the project uses \"\\\" and \":\" to separate names";
  if (controls) why += std::string(why.empty() ? "" : ", and ") + "names on the disc hold no control characters";
  if (why.empty()) why = "another item of this folder has the same name apart from case";
  Questions().Report("\"" + shown + "\" is added to \"" + where + "\" as \"" + unique + "\": " + why + ".");
  return unique;
}

// Adds one directory of the disk: checks depth and chain, lists it, finds or makes the target
// folder, then adds the items and calls itself for subfolders. A directory that cannot be listed
// makes no folder, because the listing comes before NewSubFolder.
void TTreeFileFolder::AddFolderContentsAt(const std::string& pathIn, bool isNew, int depth,
                                          std::set<std::string>& chain, bool contentsOnly) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (depth > orv::project::kMaxFolderDepth)
    throw EVCDWriteError("The folder \"" + pathIn + "\" lies too deep to be added.");
  // Links to folders are not followed (below), so a folder is reached once; the chain guards the
  // folder the user named against containing itself.
  const std::string canonical = fs::weakly_canonical(pathIn, ec).string();
  if (!ec && !chain.insert(canonical).second) return;
  // Takes the path out again on every way out, exceptions included. The chain thus holds only the
  // directories now being descended, and the same directory may still be added elsewhere in the
  // tree.
  struct ChainGuard {
    std::set<std::string>& chain;
    std::string key;
    ~ChainGuard() { chain.erase(key); }
  } guard{chain, ec ? std::string() : canonical};

  auto& q = Questions();
  q.ShowAddingFolder("Adding Files from Folder \"" + pathIn + "\"...");
  // Two sources can stop the work: the progress display, and an Abort answer to an overwrite
  // question, which sets afCancelled.
  auto stop = [&] { return q.AddingCancelled() || (AddFlags() & afCancelled); };

  // The folder's entries in name order (as a case-insensitive file system lists them). A folder
  // that cannot be read is reported and not added, as a file that cannot be read would be.
  auto listing = [&](const std::string& dir, std::vector<fs::directory_entry>& items) {
    // An error in the middle of the listing also ends the loop with ec set, so a half-read
    // directory is refused as a whole rather than added with files missing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
    if (ec) {
      q.ShowError("The folder \"" + dir + "\" cannot be read: " + ec.message() + ". It is not added.",
                  kCopyErrorCaption);
      return false;
    }
    // Names the project must change come last, so that an item whose name needs no change never
    // finds its name taken by a changed one.
    auto changed = [](const fs::directory_entry& e) {
      const std::string name = e.path().filename().string();
      return std::any_of(name.begin(), name.end(),
                         [](char c) { return c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; });
    };
    std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
      const bool ca = changed(a), cb = changed(b);
      // With "a:b" and "a_b" on the disk, "a_b" is added first and keeps its name, and "a:b" then
      // becomes "a_b~2". Among names of the same kind the order is by name.
      return ca != cb ? cb : a.path().filename() < b.path().filename();
    });
    return true;
  };
  // One disk item into Target: folders recursively, files (and links to files) as entries. A
  // link to a folder would lead out of the tree or back into it; other special files hold no
  // data for a disc. Both are left out with a report line.
  auto addItem = [&](TTreeFileFolder* target, const fs::directory_entry& item, bool created) {
    const std::string itemPath = item.path().string();
    const bool link = item.is_symlink(ec);
    // The status follows links, so a link to a file passes as a regular file and a link to a
    // folder as a directory. That is why the link itself is tested separately.
    const fs::file_status st = item.status(ec);
    if (fs::is_directory(st)) {
      if (link) {
        q.Report("The link \"" + itemPath + "\" to a folder is not followed; it is left out.");
        return false;
      }
      target->AddFolderContentsAt(itemPath, created, depth + 1, chain);
      return false;
    }
    if (!fs::is_regular_file(st)) {
      // A link whose chain of links comes round to itself is not a link to nothing.
      const bool loop = link && ec == std::errc::too_many_symbolic_link_levels;
      q.Report("\"" + itemPath + "\" is " +
               (loop ? "a loop of links (ELOOP)" : link && !fs::exists(st) ? "a link to nothing" : "no regular file") +
               "; it is left out.");
      return false;
    }
    target->AddFile(itemPath);
    return true;
  };

  const std::string path = orv::paths::StripTrailingSlashes(pathIn);

  std::vector<fs::directory_entry> items;
  // This branch leaves before the files' "yes to all" is set below, so a clash here is still asked
  // about unless that flag was already in force.
  if (path == "/" || contentsOnly) {  // a drive root: its contents go straight into this folder
    if (!listing(path, items)) return;
    for (const auto& item : items) {
      if (stop()) break;
      addItem(this, item, false);
    }
    return;
  }

  const std::string diskName = FileNamePart(path);
  if (!listing(path, items)) return;
  // The name is settled before the lookups, because a changed one such as "a_b" for "a:b" is the
  // one the folder would have in the project.
  const std::string name = diskName.empty() ? diskName : NameForDiskItem(diskName);
  // A file entry of that very name blocks the folder.
  if (!name.empty() && FindFile(name)) {
    q.ShowError(FormatText(kCannotReplaceText, {name}), kCopyErrorCaption);
    return;
  }
  TTreeFileFolder* target = name.empty() ? this : FindSubFolder(name);
  bool created = false;
  if (target) {
    // A No leaves out the directory with everything below it. An Abort also sets afCancelled, so
    // the caller's loop stops as well.
    if (!name.empty() && !target->AskFolderOverwrite(true)) return;
  } else {
    target = NewSubFolder(name);
    target->FDate = FolderDateOnDisk(path);
    created = true;
  }
  (void)isNew;

  std::uint8_t& flags = AddFlags();
  const bool hadFilesYesToAll = flags & afFilesYesToAll;
  // Having agreed to the folder, the user is not asked about each file in it; afOnlyNewer still
  // applies. The old state is read after the folder question, so a "yes to all" given there
  // outlives the restoring below.
  flags |= afFilesYesToAll;
  struct Restore {
    std::uint8_t& flags;
    bool had;
    ~Restore() {
      if (had) flags |= afFilesYesToAll; else flags &= static_cast<std::uint8_t>(~afFilesYesToAll);
    }
  } restore{flags, hadFilesYesToAll};

  int count = 0;
  for (const auto& item : items) {
    if (stop()) break;
    // addItem gives true only for a file handed to AddFile, so the text is renewed after every 100
    // files of this directory. That also brings back its name after a subfolder has shown its own.
    if (addItem(target, item, created) && ++count % 100 == 0)
      q.ShowAddingFolder("Adding Files from Folder \"" + path + "\"...");
  }
  // Reached after a stop too: what was added up to then remains and is put in order.
  target->SortChildren();
}

// Writes the names if asked, the date, the count of subfolders and their records, then the count
// of files and theirs. LoadFolderRecord reads in exactly this order, so a change in one needs the
// same change in the other.
void TTreeFileFolder::SaveFolderRecord(orv::project::TProjectWriter& s, bool withNames) {
  if (withNames) {
    s.WriteShortString(GetName());
    s.WriteShortString(FShortName);
  }
  // A date not changed since loading is written back as the raw value it was read from. This keeps
  // a value that could not be converted, which would otherwise be saved as the date 0.
  if (FHasStoredFileDate && FDate == FStoredDate)
    s.WriteU32(FStoredFileDate);
  else
    s.WriteU32(orv::project::DateTimeToFileDate(FDate));
  // The count stands before the records but is known only after them, so a zero holds its place
  // until PatchU32 writes the number of folders saved.
  const std::size_t countAt = s.Position();
  s.WriteI32(0);
  std::uint32_t written = 0;
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i))) {
      f->SaveFolderRecord(s, true);
      ++written;
    }
  s.PatchU32(countAt, written);
  s.WriteI32(static_cast<std::int32_t>(FFiles.Count()));
  for (std::size_t i = 0; i < FFiles.Count(); ++i) FFiles.Items(i)->SaveToStream(s);
}

// Fills this folder from its record, going down for subfolders. The depth limit stops a damaged
// file from driving the recursion until the stack is used up.
void TTreeFileFolder::LoadFolderRecord(orv::project::TProjectReader& s, bool withNames, int depth) {
  if (depth > orv::project::kMaxFolderDepth)
    throw EVCDReadError("The project file is damaged: its folders are nested more than " +
                        std::to_string(orv::project::kMaxFolderDepth) + " levels deep.");
  if (withNames) {
    const std::string name = s.ReadShortString();
    // The folder was inserted with an empty caption, so it leaves the sorted list before taking
    // its real name and goes back in at the right place.
    if (FParentFolder) FParentFolder->FSubFolders.Remove(this);
    SetCaption(name);
    if (FParentFolder) FParentFolder->FSubFolders.AddSorted(this);
    FShortName = s.ReadShortString();
  }
  FStoredFileDate = s.ReadU32();
  FHasStoredFileDate = true;
  // A value that is no valid date gives 0. FStoredDate keeps the converted date for comparison, so
  // that saving can tell whether FDate was changed since.
  if (!orv::project::FileDateToDateTime(FStoredFileDate, FDate)) FDate = 0;
  FStoredDate = FDate;
  const std::uint32_t folders = s.ReadCount(0x7FFFFFFF, kMinFolderRecord + (withNames ? 4 : 0), "a folder count");
  for (std::uint32_t i = 0; i < folders; ++i) {
    auto* sub = static_cast<TTreeFileFolder*>(InsertChild(std::make_unique<TTreeFileFolder>(FProject, "")));
    sub->LoadFolderRecord(s, true, depth + 1);
    FProject->StepReadProgress(0, 1);
  }
  const std::uint32_t files = s.ReadCount(0x7FFFFFFF, kMinFileRecord, "a file count");
  for (std::uint32_t i = 0; i < files; ++i) {
    // Inserted at its sorted place: a list stored out of order would break the name lookups.
    FFiles.Insert(TFolderFile::CreateFromStream(s, this));
    FProject->StepReadProgress(1, 0);
  }
}

TTreeFileFolder* TTreeFileFolder::ImportDirectoryRecord(const std::uint8_t* record, std::size_t length) {
  CheckProjectNotWriting(FProject);
  const auto decoded = orv::discrec::TIsoDirRecord::Decode(orv::discrec::TByteWindow(record, length));
  if (!decoded) throw EVCDReadError("Invalid directory record.");
  return ImportDirectoryRecord(*decoded);
}

// Joliet identifiers are 16-bit big-endian text and lose their trailing spaces; other identifiers
// are taken byte by byte and get their case from ProperCaseName.
std::string TTreeFileFolder::DirectoryRecordName(const orv::discrec::TIsoDirRecord& record) {
  std::string name;
  if (AddFlags() & afUnicodeNames) {
    name = QString::fromStdU16String(orv::discrec::DecodeUcs2BE(record.identifier)).toStdString();
    while (!name.empty() && name.back() == ' ') name.pop_back();
  } else {
    name = ProperCaseName(
        std::string(reinterpret_cast<const char*>(record.identifier.data()), record.identifier.size()));
  }
  return name;
}

TTreeFileFolder* TTreeFileFolder::ImportDirectoryRecord(const orv::discrec::TIsoDirRecord& record) {
  return ImportDirectoryRecord(record, DirectoryRecordName(record));
}

TTreeFileFolder* TTreeFileFolder::ImportDirectoryRecord(const orv::discrec::TIsoDirRecord& record,
                                                        const std::string& name) {
  CheckProjectNotWriting(FProject);
  // A folder of that name in the project takes the disc's folder in: both sessions' files end up
  // in one folder. Only a file that would be replaced is asked about (AddFileEntry).
  if (TTreeFileFolder* existing = FindSubFolder(name)) return existing;
  // An existing folder was returned above, so null can only mean that a file has this name;
  // CreateSubFolder has then shown the error. Only a newly made folder takes its date from the
  // disc.
  TTreeFileFolder* folder = CreateSubFolder(name);
  if (folder) {
    TISODate date;
    record.date.Encode(date.data());
    folder->FDate = ISODateToDateTime(date);
  }
  return folder;
}

void TTreeFileFolder::RefreshFiles(const std::function<void()>& step) {
  CheckProjectNotWriting(FProject);
  for (std::size_t i = 0; i < FFiles.Count(); ++i) {
    TFolderFile* e = FFiles.Items(i);
    // The old blocks are taken back before the file is read again, as its size may change and the
    // totals would then be wrong by the difference.
    e->UncountBlocks();
    e->RefreshFromDisk();
    e->Recount();
    if (step) step();
  }
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (auto* f = dynamic_cast<TTreeFileFolder*>(Child(i))) {
      f->RefreshFiles(step);
      if (step) step();
    }
}

bool TTreeFileFolder::AcceptsFolder(const TTreeFileFolder* source) const {
  if (!source || source == this || source->FProject != FProject || source->FTrackType != ttFolder) return false;
  // Going up from this folder must not meet the source. A folder moved into its own subtree would
  // form a ring cut off from the root.
  for (const TTreeFileFolder* f = this; f; f = f->FParentFolder)
    if (f == source) return false;
  return true;
}

bool TTreeFileFolder::AcceptsFileEntry(const TFolderFile* entry) const {
  return entry && entry->FFolder != this;
}

// Moves a folder here from elsewhere in the same project. Nothing is changed on a refusal, since
// all the tests come before the folder is released from its old parent.
bool TTreeFileFolder::DropFolder(TTreeFileFolder* source) {
  CheckProjectNotWriting(FProject);
  if (!AcceptsFolder(source) || source->FParentFolder == this) return false;
  const std::string& name = source->GetName();
  if (FindSubFolder(name) || FindFile(name)) {
    // Two folders of one name would break the name lookups: the move is refused.
    Questions().ShowError(FormatText(kCannotReplaceText, {name}), kCopyErrorCaption);
    return false;
  }
  TModelNode* oldParent = source->ParentNode();
  std::unique_ptr<TModelNode> owned = oldParent->ReleaseChild(source);
  InsertChild(std::move(owned), 0);
  // The short name was unique among the old siblings only, so it is checked again among the new
  // ones.
  source->MakeNameUnique();
  return true;
}

// Moves an entry here, asking first if its name is taken. An entry without a folder passes into
// the ownership of this method and is freed if the move is refused.
bool TTreeFileFolder::DropFileEntry(TFolderFile* entry) {
  CheckProjectNotWriting(FProject);
  if (!AcceptsFileEntry(entry)) return false;
  TTreeFileFolder* from = entry->FFolder;
  std::unique_ptr<TFolderFile> owned = from ? from->RemoveFileEntry(entry) : std::unique_ptr<TFolderFile>(entry);
  // The entry stays owned here while the question is asked, so that a refusal gives it back to
  // its folder unchanged (AddFileEntry would free an entry it does not take).
  TFolderFile* raw = owned.get();
  const std::string name = raw->GetDiskName();
  const bool taken = [&] {
    if (TTreeFileFolder* sub = FindSubFolder(name)) {
      if (!AskFileOverwrite(*raw, nullptr, sub)) return false;
      DeleteChild(sub);
      return true;
    }
    std::size_t index;
    if (!FFiles.Find(name, index)) return true;
    if (!AskFileOverwrite(*raw, FFiles.Items(index), nullptr)) return false;
    FFiles.Remove(FFiles.Items(index)).reset();
    return true;
  }();
  if (!taken) {
    if (from) {
      // FFolder is set back before the recount, so the blocks return to the old folder's track.
      // The entry goes directly into the list, as its name and short name were valid there before
      // and no question is needed.
      raw->FFolder = from;
      raw->Recount();
      from->FFiles.Insert(std::move(owned));
    }
    return false;
  }
  // The clash was settled above, and amReplace keeps AddFileEntry from asking a second time.
  AddFileEntry(std::move(owned), amReplace);
  return true;
}
