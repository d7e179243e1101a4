// The authoring project: TVideoCD with its video items (TVideoObject), albums (TAlbumObject) and
// pictures (TImageObject), the operations that create projects and add items, and the project
// file ".vcp", an INI text kept through TIniFile32. The Video CD control records the project
// carries (INFO and ENTRIES) are built in VcdControl.h.
#pragma once

#include "authoring/core/SettingsObject.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/Exception.h"

class TMainFormServices;

// A picture file that cannot be read.
class EPictureError : public Exception {
 public:
  using Exception::Exception;
};

// A font as the project file keeps it (no window system needed to hold one).
struct TFontData {
  QString Name = QStringLiteral("MS Sans Serif");
  std::int32_t Height = -11;  // negative: character height in pixels
  std::int32_t CharSet = 1;
  std::int32_t Color = 0xFFFFFF;
  std::int32_t Pitch = 0;  // 0 default, 1 variable, 2 fixed
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  bool operator==(const TFontData&) const = default;
};
// A font of the given size in points (at 96 pixels an inch) and colour.
TFontData MakeFont(const QString& name, int points, std::int32_t color, bool bold = false);

// The disc a project makes.
enum TWorkMode : std::uint8_t { wmVideoCD1 = 0, wmVideoCD2 = 1, wmSuperVCD = 2, wmPhotoAlbum = 3, wmDVD = 4 };

struct TMainMenu9Images {
  // Upper left, upper middle, upper right, middle left, ..., lower right.
  std::array<QString, 9> Pictures;
};

struct TVideoObject {
  std::int32_t VideoFileIconIndex = 0;
  std::int32_t ListIndex = 0;
  QString VideoFileName;
  QString VideoRealFileName;
  QString VideoFileType;
  QString VideoFileLocation;
  std::int64_t VideoFileSize = 0;
  QString VideoFilePlayTime;
  bool VideoFileProcessed = false;
  std::int32_t VideoFileDateTime = 0;
  std::int64_t MpegStart = 0;
  std::int64_t MpegEnd = 0;
  std::int32_t Margin = 45;
  std::int64_t DiscBytes = 0;
  std::int64_t SectorCount = 0;
  bool ConversionMark = false;
  QString ProcessedFilename;
  QString ProcessedRealFileName;
  QString ProcessedFileLocation;
  std::int64_t ProcessedFileSize = 0;
  QString ProcessedFilePlayTime;
  QString ProcessedFileVideoStandard;
  std::int32_t ProcessedFileModified = 0;
  QString DvdListFile;
  // The converted file the project file named but that was gone when the project loaded (the
  // temporary folder, in the cache, was cleaned): the video needs converting again. Empty
  // otherwise; not saved.
  QString ConvertedFileGone;

  // The file that goes onto the disc: the processed file when there is one, else the source.
  QString DiscFile() const { return VideoFileProcessed && !ProcessedRealFileName.isEmpty() ? ProcessedRealFileName : VideoRealFileName; }
};

struct TImageObject {
  std::int32_t IconIndex = 0;
  QString FileName;
  QString FilePath;
  QString Folder;
  std::int64_t FileSize = 0;
  std::int64_t FileTime = 0;  // seconds since the epoch, local file time
  std::int32_t PictureHeight = 0;
  std::int32_t PictureWidth = 0;
  QString ColorsText;
  QString AttributesText;
  QString DateText;
  QString OverlayPicture;
  std::int32_t OverlayPictureXPos = 0;
  std::int32_t OverlayPictureYPos = 0;
  bool OverlayPictureStretch = false;
  std::int32_t OverlayPictureTranspCol = 0x1FFFFFFF;
  QStringList OverlayText;
  QStringList TempOverlayText;
  std::int32_t OverlayTextXPos = 0;
  std::int32_t OverlayTextYPos = -10;
  TFontData OverlayTextFont = MakeFont(QStringLiteral("Arial"), 12, 0xFFFFFF, true);
  std::uint8_t OverlayTextAlignment = 2;
  std::int32_t OverlayDefaultItemIndex = 3;
  bool IndexItem = false;  // "Use as index item": in memory only, no file or builder reads it
};

// An item of a project file that loading left out (a video whose files are gone or changed, a
// picture that cannot be read), with why.
struct TLeftOutItem {
  QString What;         // "video 2 \"/path/clip.mpg\"", "picture 3 \"/path/a.jpg\" of the album \"Rome\""
  QStringList Reasons;  // the verification log's lines of it
  // A converted video's source where the converted file is gone or changed and the source is
  // still there; empty otherwise.
  QString SourceThere;
};

struct TAlbumObject {
  QString AlbumName;
  TFontData AlbumFont;
  std::vector<std::unique_ptr<TImageObject>> Items;
  QString BackgroundImageFileName;
  std::int32_t BackGroundColor = 0xC0C0C0;
  std::int32_t BackGroundLayout = 1;
};

class TVideoCD {
 public:
  QString ProjectName;
  QString ProjectType;
  QString ProjectFileName;
  QString OutPutPath;
  std::int64_t DataSize = 0;
  std::int32_t NumTracks = 1;
  std::int64_t TotalSize = 0;
  std::int32_t CDSize = 0;
  std::int32_t NumOfVolsInAlbum = 1;
  std::int32_t AlbumSetSeqNum = 1;
  QString Albumname;  // at most 17 characters (SetAlbumname cuts)
  QString PublisherText;
  std::int32_t VideoStandard = 0;  // 0 PAL, 1 NTSC
  std::uint16_t VideoCDVersion = 0;
  QString TempFolder;
  bool CreateEXTDir = true;
  bool CreateVCDDir = true;
  bool CreateCDIDir = true;
  bool CreateMPEGAVDir = true;
  std::int32_t VideoCDISOTrackFixedSize = 5;
  std::array<std::uint8_t, 2048> InfoRecord{};
  std::array<std::uint8_t, 2048> EntriesRecord{};
  std::vector<std::unique_ptr<TVideoObject>> Videos;
  bool AspectRatio = false;
  std::int32_t ShadowWidth = 15;
  bool IncludeHTML = true;
  bool IncludeOrigFiles = true;
  std::vector<std::unique_ptr<TAlbumObject>> Albums;
  std::int32_t NumberOfAlbumsOnDisk = 0;
  QString DiscTitle;
  TFontData DiscTitleFont;
  QString FooterTitle;
  TFontData FooterFont;
  TFontData ItemsFont;
  TFontData LinksFont;
  QString BackgroundImageFileName;
  std::int32_t BackGroundColor = 0xFFFFFF;
  std::int32_t BackGroundLayout = 1;
  std::int32_t ItemDisplayTime = 0;
  bool UseOverscanFeature = false;
  std::uint8_t WorkMode = wmVideoCD1;
  TMainMenu9Images MainMenuImages;
  // What loading the project file left out, in the file's order (not stored).
  std::vector<TLeftOutItem> LeftOut;

  void SetAlbumname(const QString& name) { Albumname = name.left(17); }
};

// Limits of a project: a Video CD holds tracks 2 to 99, an album tree 1980 nodes.
constexpr int kMaxVideoItems = 98;
constexpr int kMaxTreeNodes = 1980;
// The capacity in 2048-byte sectors of the disc a project's CDSize chooses (74, 80, 85, 99 and
// 120 minute CDs: 740, 797, 848, 912 and 1106 MiB, then a 4.7 GB DVD); 0 for a value outside
// the list.
std::int64_t DiscCapacitySectors(int cdSize);

// Resource texts of the project code.
namespace orv::authoring::texts {
inline const QString kNewAlbum = QStringLiteral("New Album");
inline const QString kNewPhotoAlbum = QStringLiteral("New Photo album");
inline const QString kProgramName = QStringLiteral("ORV Reelmark");
inline const QString kProjectFileType = QStringLiteral("VideoCD Project");
}  // namespace orv::authoring::texts

void NewVideoProject(TVideoCD& project, const TSettingsObject& settings);
void NewAlbumProject(TVideoCD& project, const TSettingsObject& settings);
void InitAlbumObject(TAlbumObject& album, const TSettingsObject& settings);

// Adds a video file to the main window's open project after CheckMediaFile accepted it.
bool AddVideoFile(TMainFormServices& main, TVideoCD& project, const QString& path);
// Adds an album (ask: the user is asked for its name); null when the tree is full.
TAlbumObject* AddAlbumNode(TMainFormServices& main, TVideoCD& project, bool askName, const QString& givenName);
// Adds a picture to album albumNumber (1-based). A path without extension is ignored (false).
// A picture that cannot be read raises EPictureError.
bool AddPictureToAlbum(TMainFormServices& main, TVideoCD& project, const QString& path, int albumNumber);

// Every ".", "\", "/" and ":" becomes "-".
QString MakeSafeFileName(const QString& text);
// The name of a work folder made from a project name: one component (no "/", no control
// characters, not "." or "..", no leading dots), at most 64 characters; "Project" when nothing
// is left. Titles and labels keep the name as typed.
QString WorkFolderName(const QString& projectName);

// Opens a project file of any kind into main's open project (the one open before is saved first).
// False when the file is missing or not one of ours (the message is shown) or loading was
// cancelled.
bool LoadAlbumProject(TMainFormServices& main, const QString& path);
// Reads the video part of a project file into the project; items that cannot be used are left
// out with their reasons in the verification log.
void LoadVideoProject(TMainFormServices& main, TVideoCD& project, const QString& path);
// Reads a video project file as it stands, every item kept whether its files exist or not (for
// checking a project without opening it). Empty on success, else the reason it was not read.
QString ReadStoredVideoProject(const QString& path, TVideoCD& project);
// Write the project file. Without knownName the main window's save dialog asks for the path.
// False when nothing was written (no project, a cancelled dialog).
bool SaveVideoProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName);
bool SaveAlbumProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName);
// The writer of the project's kind.
bool SaveProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName);

// A conversion run records its output in the items it converted, over their source's path too.
// Taken before a run, Restore puts each converted item's source path back while that file is
// still there: the item stays named after its source, and a later conversion starts again from
// the source, not from its own output. A further part of a source converted into several stays
// named after its part.
class TConversionSources {
 public:
  explicit TConversionSources(const TVideoCD& project);
  void Restore(TVideoCD& project) const;

 private:
  std::vector<std::pair<const TVideoObject*, QString>> FSources;
};

// Size estimates of a video item from its MpegStart and MpegEnd.
void SetAddedItemSizes(TVideoObject& item);
void SetLoadedItemSizes(TVideoObject& item);

// What loading, the write and the tools say of a converted video whose converted file is gone:
// "The video SOURCE needs converting again: its converted file CONVERTED is gone".
QString NeedsConvertingAgainText(const QString& source, const QString& converted);
// A file's modification time packed as a directory search gives it (DOS date and time).
std::int32_t PackedFileTime(const QString& path);
