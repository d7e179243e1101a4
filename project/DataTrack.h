// The data track node: kind 1, the root folder of its tree, its file-system choice, volume fields
// and options, its file filter, its job summary and its record in the project file. The layout
// hand-over, the AutoPlay file, the boot entry, the track creator and image saving live in
// project/datatrack/ (target project_datatrack); session import and the dialogs build on this
// class too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/orvhw/OrvHw.h"
#include "project/FileFolder.h"

// One session imported from an existing disc.
struct TMSImport {
  std::int32_t Start = 0;
  std::int32_t Length = 0;
  std::uint16_t Checksum = 0;
};

// Whether an imported session is the given track of a disc: the import's first sector is the
// track's (Start plus pre-gap) and the lengths are equal, or else the lengths lie within 300
// sectors of each other.
bool ImportMatchesTrack(const TMSImport& import, const orv::hw::TTrackInfo& track);

// FFileSystems bits.
enum : std::uint32_t {
  fsISOLevel1 = 1, fsISOLevel2 = 2, fsISOLevel3 = 3, fsISOLevelMask = 3, fsJoliet = 0x10,
  fsUDF102 = 0x100, fsUDF150 = 0x200, fsUDF200 = 0x300, fsUDF201 = 0x400, fsUDFMask = 0x700,
};
// FISOOptions bits.
enum : std::uint16_t {
  ioMaxDepth8 = 0x0004, ioFileVersions = 0x0010, ioSameDate = 0x0040, ioCopyPermitted = 0x0080,
  ioJoliet = 0x0100, ioUDF = 0x0200, ioControl8 = 0x0800,
};

class TStatusDisplay;

class TTreeDataTrack : public TTreeFileFolder {
 public:
  TTreeDataTrack(TTreeVCD* project, int number, bool isNew);

  // A volume label holds at most this many characters (the UDF volume identifier's 63 and its
  // end, the longest of the file systems' fields); LimitedVolumeLabel cuts a text to them.
  static constexpr std::size_t kVolumeLabelCharacters = 64;
  static std::string LimitedVolumeLabel(const std::string& text);

  std::int32_t FLayoutSectorSize = 2048;
  bool FSetTrackSize = false;
  std::uint32_t FTrackSize = 0;
  std::uint8_t FFilterMode = 1;
  bool FExcludeHidden = false;
  bool FExcludeSystem = false;
  std::vector<std::string> FExcludeList;
  bool FAutorun = false;
  std::string FAutorunIcon;
  std::string FAutorunExe;
  std::vector<TMSImport> FImports;
  std::string FTitle;
  std::string FISRC;
  std::uint8_t FBootEmulation = 0;
  std::uint8_t FBootDrive = 255;
  bool FBootFromImage = false;
  std::string FBootImageFile;
  std::uint8_t FDataType = 0;
  std::uint16_t FISOOptions = 0x0183;
  std::uint8_t FOptionByte = 2;
  std::uint32_t FFileSystems = 0x0011;
  std::string FVolumeLabel, FSystemName, FVolumeSetName, FPublisher, FDataPreparer, FApplication,
      FCopyrightFile, FAbstractFile, FBibliographicFile;
  double FCreationDate = 0, FModificationDate = 0, FExpirationDate = 0, FEffectiveDate = 0;
  std::int32_t FSessionStart = 0;
  // The generated AutoPlay entry while it sits in the root folder; never saved.
  TFolderFile* FAutorunFile = nullptr;
  // The status display of the layout or image job under way (not owned); null otherwise.
  TStatusDisplay* FStatusDisplay = nullptr;

  // The file filter: hidden and system attributes (whatever FFilterMode is), then with
  // FFilterMode 1 the patterns of FExcludeList against the upper-cased name of the source file.
  // A left-out file stays in the project; it is only not handed to the layout. (A layout, which
  // asks for every file, keeps one TFileFilter instead.)
  bool IsFileIncluded(const TFolderFile& entry) const;
  // "ISO9660 Level n; Joliet; UDF x.yz" of a file-system word (parts that are set).
  static std::string FileSystemsText(std::uint32_t fileSystems);

  // TTreePersistentData
  std::int32_t GetSectorSize() const override { return FDataType == 4 ? 2336 : 2048; }
  std::uint8_t GetControlFlags() const override {
    return static_cast<std::uint8_t>(((FISOOptions & ioCopyPermitted) ? 6 : 4) | ((FISOOptions & ioControl8) ? 8 : 0));
  }
  void SetControlFlags(std::uint8_t value) override;
  std::int64_t GetDataBytes() const override { return FSectors * GetSectorSize(); }
  std::uint8_t GetTrackMode() const override;
  // The data type the track is written with: FDataType, or Mode 2 XA (1) on a CD-Extra.
  std::uint8_t WrittenDataType() const;
  std::string GetTrackTitle() const override { return FTitle; }
  // The title (the caption without one), then a line feed and the size of the tree's sectors
  // once they are counted.
  std::string GetInfoText() const override;
  void SetTrackTitle(const std::string& title) override;
  void UpdateCaption() override;
  void GetTrackInfo(TTrackInfo& info) override;
  void LoadFromStream(orv::project::TProjectReader& stream) override;
  void SaveToStream(orv::project::TProjectWriter& stream) override;
  // Releases the temporary entries of the root (the generated AutoPlay file) after writing.
  void CloseSources() override;
  // " Datatrack" and "   File systems: " with FileSystemsText.
  void AddSummary(std::vector<std::string>& lines) override;

  // The twelve system files a new track leaves out.
  static std::vector<std::string> DefaultExcludeList();

  // FSectors holds the data blocks of the tree plus SizeOverhead: together an upper bound of the
  // sectors a layout of the tree takes, kept without a layout run. The bound follows the counts
  // of the tree and the file systems, data type and options chosen: whoever changes those calls
  // UpdateSizeOverhead.
  std::int64_t SizeOverhead() const;
  void UpdateSizeOverhead();

 protected:
  void TreeCountsChanged() override { UpdateSizeOverhead(); }

 private:
  std::int64_t FCountedOverhead = 0;  // the part of FSectors SizeOverhead gave
};

// The file filter of a track as it stands when made (IsFileIncluded), its patterns upper-cased
// once: "*" matches any run of characters, "?" any one, others themselves.
class TFileFilter {
 public:
  explicit TFileFilter(const TTreeDataTrack& track);
  bool Includes(const TFolderFile& entry) const;

 private:
  bool FExcludeHidden, FExcludeSystem;
  std::vector<std::u32string> FPatterns;  // upper-case, no empty ones, no repeats
};
