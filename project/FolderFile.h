// The files of a data track's folder tree: entries for local files, files of an earlier session
// and files the program makes itself; their record in the project file; the sorted lists of a
// folder's entries and subfolders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/discrecords/IsoRecords.h"
#include "project/ModelNode.h"
#include "project/ProjectStream.h"

class TTreeFileFolder;
class TTreeDataTrack;
class TTreeVCD;

enum TFileSubHeaderType : std::int32_t { shtNormal = 0, shtVCDFile = 1, shtVCDDataFile = 2, shtGap = 3 };

// FFlags bits.
enum : std::uint8_t { ffImported = 1, ffTemporary = 2, ffHidden = 4 };

class TFolderFile {
 public:
  TFolderFile() = default;
  virtual ~TFolderFile();
  TFolderFile(const TFolderFile&) = delete;
  TFolderFile& operator=(const TFolderFile&) = delete;

  // A local file; Folder may be null. The file need not exist (size and date stay 0 then).
  static std::unique_ptr<TFolderFile> Create(const std::string& fileName, TTreeFileFolder* folder);
  // An entry of an earlier session from its ISO 9660 directory record.
  static std::unique_ptr<TFolderFile> CreateImported(const orv::discrec::TIsoDirRecord& record, int index,
                                                     TTreeFileFolder* folder);
  // The same from the record's bytes (Record, Length bytes); EVCDReadError when they hold none.
  static std::unique_ptr<TFolderFile> CreateImported(const std::uint8_t* record, std::size_t length,
                                                     int index, TTreeFileFolder* folder);
  // Reads the project record (the reader's Version gates the fields).
  static std::unique_ptr<TFolderFile> CreateFromStream(orv::project::TProjectReader& stream,
                                                       TTreeFileFolder* folder);
  // A file made by the program, released after writing.
  static std::unique_ptr<TFolderFile> CreateTemporary(const std::string& fileName);

  bool FCollected = false;
  bool FUpperCase = false;
  std::string FDestName;
  TTreeFileFolder* FFolder = nullptr;
  std::string FFileName;
  std::string FShortName;
  std::uint32_t FAttributes = 0;
  std::int64_t FSize = 0;
  double FDate = 0;
  std::uint32_t FPosition = 0;
  TFolderFile* FPositionRef = nullptr;
  bool FMultiSession = false;
  bool FTemporary = false;
  std::uint8_t FFlags = 0;
  std::int32_t FPriority = 0;
  std::int32_t FDVDKind = 0;
  bool FFixedPosition = false;
  std::int32_t FSubheaderType = shtNormal;
  std::int32_t FExtra = 0;
  orv::project::TLifeToken Life;

  virtual void ReleaseSource();

  void SaveToStream(orv::project::TProjectWriter& stream) const;
  bool RefreshFromDisk();
  double GetDate() const;
  std::int64_t GetSizeOnDisk() const;
  // FDestName when set, else the name part of FFileName.
  std::string GetDiskName() const;
  // The same without a copy, valid while the entry's names stay as they are (for lookups).
  std::string_view DiskNameView() const;
  std::string GetPathInTrack() const;
  TTreeDataTrack* GetDataTrack() const;
  TTreeVCD* GetProject() const;
  std::string GetDescription() const;
  // Key 0 name, 1 short name, 2 size, 4 date; Other's value against this entry's as the lists
  // sort (TListFile::Compare takes them the same way round, the other entry first).
  int Compare(const TFolderFile& other, int key) const;
  void SetDestName(const std::string& name);
  // Takes the entry out of its folder's list and frees it.
  void RemoveAndFree();

  // Counts the entry towards its data track: its directory records, and its data blocks unless
  // its data lies elsewhere (an entry of an earlier session or at a fixed place). Used when an
  // entry changes folder or is counted after loading.
  void CountBlocks();
  void UncountBlocks();
  // Counts again when the entry counted before (after its folder moved).
  void Recount() { if (FCounts) CountBlocks(); }

 private:
  std::int64_t FCountedBlocks = 0;   // the blocks this entry added to its data track
  std::int64_t FCountedRecords = 0;  // its ISO 9660 records there; 0 while it is not counted
  bool FCounts = false;             // the entry counts towards its track
};

// The name part of a path: after the last "/" for a path of this system (beginning with "/"),
// else after the last "\" or "/", else after the last ":".
std::string FileNamePart(const std::string& path);
// Where FileNamePart begins in Path.
std::size_t FileNamePartStart(const std::string& path);

// The entries of a folder, kept sorted by disk name (case-insensitive). Entries only come in
// through Insert, at their sorted place, so the binary search stays right.
class TFolderFileList {
 public:
  std::size_t Count() const { return FItems.size(); }
  TFolderFile* Items(std::size_t i) const { return FItems.at(i).get(); }
  // Binary search; False and Index = the insertion place when nothing matched.
  bool Find(const std::string& name, std::size_t& index) const;
  bool FindExact(const std::string& name, std::size_t& index) const;
  // Inserts at the sorted place (after entries of an equal name) and returns the entry.
  TFolderFile* Insert(std::unique_ptr<TFolderFile> entry);
  // Replaces entry I by Entry (same name, so the order holds); returns the old one.
  std::unique_ptr<TFolderFile> Replace(std::size_t i, std::unique_ptr<TFolderFile> entry);
  std::unique_ptr<TFolderFile> Remove(const TFolderFile* entry);
  void Clear();
  // Counts the changes of the list (for caches of its contents).
  std::uint64_t Version() const { return FVersion; }

 private:
  std::vector<std::unique_ptr<TFolderFile>> FItems;
  std::uint64_t FVersion = 0;
};

// The subfolders of a folder, sorted by caption.
class TTreeFolderList {
 public:
  std::size_t Count() const { return FItems.size(); }
  TTreeFileFolder* Items(std::size_t i) const { return FItems.at(i); }
  std::size_t AddSorted(TTreeFileFolder* folder);
  void Remove(TTreeFileFolder* folder);
  bool Contains(const TTreeFileFolder* folder) const;
  // The folder of Caption (by CompareNames), or null.
  TTreeFileFolder* Find(const std::string& caption) const;
  // Counts the changes of the list (for caches of its contents).
  std::uint64_t Version() const { return FVersion; }

 private:
  std::vector<TTreeFileFolder*> FItems;
  std::uint64_t FVersion = 0;
};
