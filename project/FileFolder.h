// A folder of a data track's tree: its entries and subfolders, its record in the project file,
// adding disk files and folders with the overwrite questions, and its 8.3 names.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

#include "project/FolderFile.h"
#include "project/PersistentData.h"
#include "project/ProjectQuestions.h"

class TTreeDataTrack;

// Modes of AddFileEntry.
enum TAddMode : int {
  amAsk = 0,           // ask when the name exists
  amReplace = 1,       // replace without asking
  amKeep = 2,          // keep the existing entry
  amReplaceOlder = 3,  // replace when the new entry is older
  amReplaceNewer = 4,  // replace when the new entry is not older
  amAskToo = 5,        // ask, as mode 0
};

// FAddFlags of the project during an adding operation.
enum : std::uint8_t {
  afFoldersYesToAll = 1, afFilesYesToAll = 2, afCancelled = 4, afSingleItem = 8,
  afUnicodeNames = 16, afOnlyNewer = 32,
};

class TTreeFileFolder : public TTreePersistentData {
 public:
  TTreeFileFolder(TTreeVCD* project, const std::string& name);
  ~TTreeFileFolder() override;

  TFolderFileList FFiles;
  TTreeFolderList FSubFolders;
  double FDate = 0;
  // The 8.3 name. The parent folder keeps an index of the short names of its entries and
  // subfolders, renewed when its lists change: whoever changes the short name of an item that
  // stays in its folder calls that folder's ShortNamesChanged.
  std::string FShortName;
  TTreeFileFolder* FParentFolder = nullptr;  // null for the data track (its parent is the project)

  // Queries.
  const std::string& GetName() const { return GetCaption(); }
  std::string GetPath() const;
  TTreeDataTrack* FindDataTrack();
  TTreeFileFolder* FindRoot();
  // Takes every entry and subfolder below this folder out of its track's counts, or counts them
  // again (when the folder leaves a tree or joins one).
  void UncountTree();
  void RecountTree();
  // What the entries and folders below the root of a data track add up to: the blocks of their
  // data, the entries, their ISO 9660 directory records (a file larger than one extent takes
  // several) and the folders other than the root. Kept on the root only.
  struct TTreeCounts {
    std::int64_t FileBlocks = 0, Entries = 0, Records = 0, Folders = 0;
  };
  const TTreeCounts& GetTreeCounts() const { return FTreeCounts; }
  // Called on the root: moves the counts and FSectors by the blocks.
  void CountInTree(std::int64_t blocks, std::int64_t entries, std::int64_t records, std::int64_t folders);
  TTreeFileFolder* FindSubFolder(const std::string& name) const;
  TFolderFile* FindFile(const std::string& name) const;
  TTreeFileFolder* FindSubFolderByShortName(const std::string& name) const;
  TFolderFile* FindFileByShortName(const std::string& name) const;
  std::size_t FileCount() const { return FFiles.Count(); }
  TFolderFile* GetFileEntry(std::size_t i) const { return FFiles.Items(i); }
  std::size_t SubFolderCount() const;
  TTreeFileFolder* SubFolder(std::size_t i) const;  // in tree order
  void CountContents(std::int32_t& folders, std::int32_t& files) const;

  // Names.
  void MakeNameUnique();
  // The short name of an entry or subfolder of this folder changed in place.
  void ShortNamesChanged() { FShortNames.Valid = false; }
  // An entry of this folder got a new disc name: its 8.3 name becomes the new name's, unique
  // among the folder's items (the entry's old 8.3 name aside).
  void EntryRenamed(TFolderFile& entry);
  // Whether Entry of this folder may take Name on the disc: no other entry and no subfolder holds
  // it (a change of case of the entry's own name is allowed).
  bool CanRenameEntryTo(const TFolderFile& entry, const std::string& name) const;
  bool CanRenameTo(const std::string& newName) const;
  // False (and NewName back to OldName) when the name is taken; the error goes to the project's
  // questions.
  bool Rename(std::string& newName, const std::string& oldName);

  // Adding (inside the project's BeginAddFiles/EndAddFiles; uses its FAddFlags and questions).
  // A disk file as a new entry (AddFileEntry, mode 0), under the name NameForDiskItem gives.
  TFolderFile* AddFile(const std::string& path);
  // The name a disk item of DiskName gets in this folder: "\" and ":" (the project's name
  // separators) and control characters (which no name on the disc holds) become "_", and a name
  // that another entry or subfolder holds apart from case gets "~2", "~3", ... before its
  // extension. Every change is reported (Questions().Report).
  std::string NameForDiskItem(const std::string& diskName);
  void AddFolder(const std::string& path, bool isNew);
  TTreeFileFolder* CreateSubFolder(const std::string& name);
  TTreeFileFolder* NewSubFolder(const std::string& name);
  TTreeFileFolder* NewFolder();  // "New Folder", "New Folder (2)", ...
  TFolderFile* AddFileEntry(std::unique_ptr<TFolderFile> entry, int mode);
  std::unique_ptr<TFolderFile> RemoveFileEntry(TFolderFile* entry);
  // The entry that is the same file as Entry under the other name Joliet gives it: an earlier
  // session's entry named with the cut form (64 or 62 units) of Entry's long name, or, for such
  // an entry, the project's file whose long name cuts to it. The import reads only the Joliet
  // names of an earlier session.
  bool FindCutFormTwin(const TFolderFile& entry, std::size_t& index) const;
  bool AskFileOverwrite(const TFolderFile& newEntry, const TFolderFile* existing,
                        const TTreeFileFolder* existingFolder);
  bool AskFolderOverwrite(bool fromFolderContents);
  void AddFolderContents(const std::string& path, bool isNew);
  // The entries of a disk folder straight into this folder (as for a drive root).
  void AddDirectoryContents(const std::string& path);

  // A folder of an earlier session from its ISO 9660 directory record: created (or found) by
  // name, dated from the record.
  TTreeFileFolder* ImportDirectoryRecord(const orv::discrec::TIsoDirRecord& record);
  // The same under Name (the folder's whole name where the record's is a cut form of it).
  TTreeFileFolder* ImportDirectoryRecord(const orv::discrec::TIsoDirRecord& record, const std::string& name);
  // The name a folder of an earlier session takes from its directory record (Joliet names when
  // the adding flags say the session is read with them).
  std::string DirectoryRecordName(const orv::discrec::TIsoDirRecord& record);
  // The same from the record's bytes; EVCDReadError when they hold none.
  TTreeFileFolder* ImportDirectoryRecord(const std::uint8_t* record, std::size_t length);
  // Every entry below the folder takes size and date from its disk file again; Step is called
  // per entry and per folder.
  void RefreshFiles(const std::function<void()>& step = {});

  // Drops inside the tree. A folder accepts another folder of the same project unless it lies
  // below that folder (or is it), and a file entry unless the entry is already its own.
  bool AcceptsFolder(const TTreeFileFolder* source) const;
  bool AcceptsFileEntry(const TFolderFile* entry) const;
  // Moves Source to be this folder's first subfolder. Refused (error box, false) when this
  // folder already holds a subfolder or file entry of Source's name.
  bool DropFolder(TTreeFileFolder* source);
  // Moves an entry of another folder here through AddFileEntry (mode 0): when it is not taken,
  // it stays where it was. True when it moved.
  bool DropFileEntry(TFolderFile* entry);

  // The folder record (names only for subfolders).
  void SaveFolderRecord(orv::project::TProjectWriter& stream, bool withNames);
  void LoadFolderRecord(orv::project::TProjectReader& stream, bool withNames, int depth);

  // TTreePersistentData
  std::int32_t GetSectorSize() const override { return 2048; }
  std::uint8_t GetControlFlags() const override { return 4; }
  void SetControlFlags(std::uint8_t) override {}
  std::int64_t GetDataBytes() const override { return 0; }
  std::uint8_t GetTrackMode() const override { return 2; }
  void GetTrackInfo(TTrackInfo& info) override { info = TTrackInfo{}; }
  void LoadFromStream(orv::project::TProjectReader& stream) override { LoadFolderRecord(stream, true, 1); }
  void SaveToStream(orv::project::TProjectWriter& stream) override { SaveFolderRecord(stream, true); }
  void AddSummary(std::vector<std::string>&) override {}

 protected:
  // The counts of the tree changed (the data track bounds its size from them).
  virtual void TreeCountsChanged() {}
  void ChildAdded(orv::project::TModelNode* node) override;
  void ChildRemoved(orv::project::TModelNode* node) override;

 private:
  void AddFolderContentsAt(const std::string& path, bool isNew, int depth,
                           std::set<std::string>& chain, bool contentsOnly = false);
  // The folded short names of the entries and subfolders, each with the count of items holding
  // it, and per base name the n below which every MakeShortName(base, 2..n-1) is taken: adding
  // k entries of one 8.3 form takes time linear in k. Valid while both lists are at the
  // versions recorded; a name that leaves drops the bases' marks.
  struct TShortNameIndex {
    std::unordered_map<std::string, int> Holders;
    std::unordered_map<std::string, int> NextFree;
    std::uint64_t FilesVersion = 0, FoldersVersion = 0;
    bool Valid = false;
  };
  TShortNameIndex& ShortNameIndex();
  bool ShortNameIndexCurrent() const;
  void IndexShortName(const std::string& shortName, int change);
  // The first of Candidate, MakeShortName(Base, 2), (Base, 3), ... that no item of this folder
  // other than the entry or subfolder excepted holds (the last tried, with n 99,999, when all
  // are held).
  std::string FreeShortName(const std::string& candidate, const std::string& base,
                            const TFolderFile* exceptEntry, const TTreeFileFolder* exceptFolder);
  void MakeEntryShortNameUnique(TFolderFile& entry, const TFolderFile* replaced);
  // FFiles.Insert, keeping the short-name index current.
  TFolderFile* InsertEntry(std::unique_ptr<TFolderFile> entry);
  std::uint8_t& AddFlags();
  bool FDestroying = false;
  TTreeCounts FTreeCounts;
  bool FCountedFolder = false;  // this subfolder counts towards its root
  TShortNameIndex FShortNames;
  // The DOS date read from the file, written back as read while FDate is unchanged (so that a
  // value that is no valid date survives a save).
  bool FHasStoredFileDate = false;
  std::uint32_t FStoredFileDate = 0;
  double FStoredDate = 0;
  orv::project::IProjectQuestions& Questions();
};

// Error texts of the folder operations.
extern const char* const kCannotReplaceText;   // "Cannot create or replace %s. ..."
extern const char* const kCopyErrorCaption;    // "An error occured while copying the file."
extern const char* const kCannotRenameText;    // "The name of "%s" cannot be changed: ..."
