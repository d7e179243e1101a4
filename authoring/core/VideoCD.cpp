/*
 * Creates, fills, saves and loads disc projects: lists of videos, or photo albums with their
 * pictures and overlays. A new project gets its defaults first; the add functions then check a
 * file, append an item, update the project's counts and have the main window show it. Saving
 * writes an ini file and loading reads the same keys back, bounding counts and testing the named
 * files. What cannot be kept goes to the verification log and the project's LeftOut list. Views,
 * dialogs and settings are reached through TMainFormServices.
 */
#include "authoring/core/VideoCD.h"

#include "authoring/core/CheckFiles.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/IniFiles32.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/picture/PictureOps.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>

#include <algorithm>

using namespace orv::authoring::texts;

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kVideoCD = QStringLiteral("VideoCD");
const QString kMainMenu = QStringLiteral("MainMenuPictures");
// Row by row from the upper left, index = row x 3 + column, so 5 is MiddleRightPicture. Saving and
// loading both walk this table beside MainMenuImages.Pictures; another order would move the
// pictures of existing project files to other places.
const char* const kMenuKeys[9] = {"UpperLeftPicture", "UpperMiddlePicture", "UpperRightPicture",
                                  "MiddleLeftPicture", "MiddleMiddlePicture", "MiddleRightPicture",
                                  "LowerLeftPicture", "LowerMiddlePicture", "LowerRightPicture"};

QString L(const char* s) { return QString::fromLatin1(s); }

// R means the current user may not write the file, H that it is hidden; both give "RH", neither
// gives an empty string.
QString AttributeLetters(const QFileInfo& fi) {
  QString t;
  if (!fi.isWritable()) t += QLatin1Char('R');
  if (fi.isHidden()) t += QLatin1Char('H');
  return t;
}

// Creating and checking need at least one item, and preview needs the main window's AllowPreview
// as well. Properties and saving stay on for an empty project.
void EnableVideoActions(TMainFormServices& main, bool hasItems) {
  using A = TAuthoringAction;
  for (A a : {A::acCreateVideoCD, A::acCreateVirtualCD, A::acCheckProject}) main.EnableAction(a, hasItems);
  main.EnableAction(A::acPreviewProject, hasItems && main.AllowPreview);
  for (A a : {A::acProjectProperties, A::acSaveProject, A::acSaveProjectAs}) main.EnableAction(a, true);
}

// Takes no item count, unlike EnableVideoActions: an album project gets its actions once loaded,
// even with no picture in it.
void EnableAlbumActions(TMainFormServices& main) {
  using A = TAuthoringAction;
  for (A a : {A::acalCreateVCD, A::acalCreateVirtualCD, A::acalPreviewProject, A::acalCheckProject, A::acalProperties,
              A::acalNewAlbum, A::acalLabelEditor, A::acalEditPicture, A::acalEditOverlay, A::acalSaveProject,
              A::acalSaveProjectAs})
    main.EnableAction(a, true);
}

// Font keys: the prefix followed by Name, Height, CharSet, Color, Pitch and the four style flags.
void WriteFont(TIniFile32& ini, const QString& section, const QString& prefix, const TFontData& f) {
  // The prefix keeps several fonts apart within one section: File0OverlayTextFont gives
  // File0OverlayTextFontName and so on. ReadFont builds the same keys, so a suffix changed here
  // must change there too, or the stored value is ignored and the default taken.
  ini.WriteString(section, prefix + L("Name"), f.Name);
  ini.WriteInteger(section, prefix + L("Height"), f.Height);
  ini.WriteInteger(section, prefix + L("CharSet"), f.CharSet);
  ini.WriteInteger(section, prefix + L("Color"), f.Color);
  ini.WriteInteger(section, prefix + L("Pitch"), f.Pitch);
  ini.WriteBool(section, prefix + L("StyleBold"), f.Bold);
  ini.WriteBool(section, prefix + L("StyleItalic"), f.Italic);
  ini.WriteBool(section, prefix + L("StyleUnderline"), f.Underline);
  ini.WriteBool(section, prefix + L("StyleStrikeOut"), f.StrikeOut);
}

// Reads back what WriteFont wrote, with a default for each missing key. The overlay flag picks
// Arial at 12 for text over a picture, or MS Sans Serif at -11 for the fonts of the disc and its
// albums. That -11 is what MakeFont gives for 8 points.
TFontData ReadFont(const TIniFile32& ini, const QString& section, const QString& prefix, bool overlay) {
  TFontData f;
  f.Name = ini.ReadString(section, prefix + L("Name"), overlay ? L("Arial") : L("MS Sans Serif"));
  f.Height = ini.ReadInteger(section, prefix + L("Height"), overlay ? 12 : -11);
  f.CharSet = ini.ReadInteger(section, prefix + L("CharSet"), 1);
  f.Color = ini.ReadInteger(section, prefix + L("Color"), 0xFFFFFF);
  // A pitch outside 0..2 is pulled to the nearer end, so 7 becomes 2.
  f.Pitch = std::clamp(ini.ReadInteger(section, prefix + L("Pitch"), 0), 0, 2);
  // A missing style key turns its style on; the bold flag decides bold or none.
  f.Bold = ini.ReadBool(section, prefix + L("StyleBold"), true);
  f.Italic = ini.ReadBool(section, prefix + L("StyleItalic"), true);
  f.Underline = ini.ReadBool(section, prefix + L("StyleUnderline"), true);
  f.StrikeOut = ini.ReadBool(section, prefix + L("StyleStrikeOut"), true);
  return f;
}

// The file's size and packed time; false when it is not found.
bool LookUp(const QString& path, std::int64_t& size, std::int32_t& packed) {
  // Both results stay untouched when the file is missing, so callers that go on regardless, such
  // as LoadVideoProject, set them to zero beforehand.
  const QFileInfo fi(path);
  if (!fi.isFile()) return false;
  size = fi.size();
  packed = PackedFileTime(path);
  return true;
}

// Runs after the file is written. A remembered path lets a later save go without a dialog;
// LoadAlbumProject tests ProjectFileName for this when it saves the open project.
void AfterSave(TMainFormServices& main, TVideoCD& project, const QString& path) {
  project.ProjectFileName = path;
  main.Settings.AddProject(path, project.ProjectName, project.WorkMode);
}

// With knownName the path is used as it is; otherwise it is ignored and the user is asked,
// starting from the settings' project folder and the given name. An empty result makes both save
// functions stop without writing.
QString ChooseSavePath(TMainFormServices& main, const QString& path, bool knownName, const QString& name) {
  if (knownName) return path;
  return main.SaveProjectDialog(main.Settings.ProjectFolder, name);
}

}  // namespace

// Turns points into pixels at 96 dots per inch, points x 96 / 72, with 36 added for rounding. The
// division cuts toward zero: 24 points give -2340 / 72 = -32, and 12 points give -1188 / 72 = -16.
// The minus sign follows the Windows font convention, where a negative height measures the
// characters and not the whole cell.
TFontData MakeFont(const QString& name, int points, std::int32_t color, bool bold) {
  TFontData f;
  f.Name = name;
  f.Height = -(points * 96 + 36) / 72;
  f.Color = color;
  f.Bold = bold;
  return f;
}

// Packs the modification time in the MS-DOS layout: years since 1980 from bit 25, then month, day,
// hour, minute and halved seconds. For 2024-03-05 14:30:20 the fields are 44, 3, 5, 14, 30 and 10.
// Seconds 20 and 21 give the same value. Without a valid time, as for a missing file, the result
// is 0.
std::int32_t PackedFileTime(const QString& path) {
  const QDateTime t = QFileInfo(path).lastModified();
  if (!t.isValid()) return 0;
  const QDate d = t.date();
  const QTime c = t.time();
  // Seven bits hold the years 1980 to 2107; the clamp keeps others from spilling over. From 2044
  // on the top bit is set and the signed result is negative, so compare these values for equality,
  // not by size.
  const int year = std::clamp(d.year() - 1980, 0, 127);
  return static_cast<std::int32_t>((std::uint32_t(year) << 25) | (std::uint32_t(d.month()) << 21) |
                                   (std::uint32_t(d.day()) << 16) | (std::uint32_t(c.hour()) << 11) |
                                   (std::uint32_t(c.minute()) << 5) | std::uint32_t(c.second() / 2));
}

// Resets the project to an empty one with default values. WorkMode, ProjectName and VideoCDVersion
// are left as they are, so the caller sets them. ProjectFileName is cleared, so a loader has to
// assign it after this call.
void NewVideoProject(TVideoCD& project, const TSettingsObject& settings) {
  project.Videos.clear();
  project.Albums.clear();
  project.ProjectType = kVideoCD;
  project.ProjectFileName.clear();
  // The data track counts as a track, so NumTracks is the number of videos plus one, and 1 means
  // no video yet.
  project.NumTracks = 1;
  project.CreateEXTDir = project.CreateVCDDir = project.CreateCDIDir = project.CreateMPEGAVDir = true;
  // An index into the table of DiscCapacitySectors, not a size in itself.
  project.CDSize = 0;
  project.DataSize = 0;
  project.TotalSize = 0;
  project.Albumname.clear();
  project.NumOfVolsInAlbum = project.AlbumSetSeqNum = 1;
  project.VideoStandard = settings.DefaultVideoStandard == 1 ? 1 : 0;
  project.VideoCDISOTrackFixedSize = 5;
  project.TempFolder = settings.TempFolder;
  project.NumberOfAlbumsOnDisk = 1;
  project.MainMenuImages = TMainMenu9Images{};
  project.AspectRatio = false;
  project.BackGroundLayout = 1;
  project.ShadowWidth = 15;
  project.IncludeHTML = project.IncludeOrigFiles = true;
}

// Adds titles, fonts and background to the defaults of NewVideoProject; the lists and sizes are
// not reset here. WorkMode must be set before the call, because it decides the disc title and
// whether the album name is filled in.
void NewAlbumProject(TVideoCD& project, const TSettingsObject& settings) {
  if (project.WorkMode == wmPhotoAlbum) {
    project.DiscTitle = kNewPhotoAlbum;
    project.SetAlbumname(kNewPhotoAlbum);
  } else {
    project.DiscTitle = QStringLiteral("New VideoCD 2.0");
  }
  project.DiscTitleFont = MakeFont(QStringLiteral("MS Sans Serif"), 24, 0xFFFFFF);
  // Today's date in the user's short format. LoadAlbumProject replaces it with the stored footer,
  // which is empty when the key is missing.
  project.FooterTitle = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat) + QStringLiteral(", ");
  project.FooterFont = project.ItemsFont = project.LinksFont = MakeFont(QStringLiteral("MS Sans Serif"), 12, 0xFFFFFF);
  project.BackgroundImageFileName = settings.DefaultBackground;
  project.BackGroundColor = 0xC0C0C0;
  project.BackGroundLayout = 1;
}

// Both ways of making an album start here: AddAlbumNode then sets the name, while LoadAlbumProject
// overwrites name, font and background from the file.
void InitAlbumObject(TAlbumObject& album, const TSettingsObject& settings) {
  album.AlbumName.clear();
  album.AlbumFont = MakeFont(QStringLiteral("MS Sans Serif"), 24, 0xFFFFFF);
  album.Items.clear();
  album.BackgroundImageFileName = settings.DefaultBackground;
  album.BackGroundColor = 0xC0C0C0;
  album.BackGroundLayout = 1;
}

// Computes the disc space of a newly added stream from its byte range. A sector carries 2324 bytes
// of MPEG data, so SectorCount rounds up: 2325 bytes take 2 sectors. DiscBytes counts 2048 for
// each sector, plus 90 more sectors: 2325 bytes give (1 + 90) x 2048 + 2048 = 188416. An end
// before the start counts as length 0, which leaves just the 90 sectors.
void SetAddedItemSizes(TVideoObject& item) {
  const std::int64_t l = std::max<std::int64_t>(0, item.MpegEnd - item.MpegStart);
  item.SectorCount = (l + 2323) / 2324;
  item.DiscBytes = (l / 2324 + 90) * 2048 + (l % 2324 ? 2048 : 0);
}

// Remembers the source path each video has now, keyed by the item's address. Being held through
// pointers, the items keep their address when the list grows or is reordered, so Restore can still
// find them.
TConversionSources::TConversionSources(const TVideoCD& project) {
  for (const auto& v : project.Videos) FSources.emplace_back(v.get(), v->VideoRealFileName);
}

// Puts the remembered source path back into converted items whose VideoRealFileName has changed
// since. Items not marked processed, items added after the snapshot, and those whose source was
// empty or is gone from the disk keep their present path. The stored pointers are compared and not
// followed.
void TConversionSources::Restore(TVideoCD& project) const {
  for (auto& v : project.Videos) {
    if (!v->VideoFileProcessed) continue;
    for (const auto& [item, source] : FSources)
      if (item == v.get() && !source.isEmpty() && v->VideoRealFileName != source && QFileInfo(source).isFile())
        v->VideoRealFileName = source;
  }
}

// The counterpart of SetAddedItemSizes for items read from a project file; here the length is
// multiplied before it is divided. Whole sectors give the same result: 2324000 bytes are 1000
// sectors, and 2048000 + 184320 = 2232320 equals (1000 + 90) x 2048.
void SetLoadedItemSizes(TVideoObject& item) {
  const std::int64_t l = std::max<std::int64_t>(0, item.MpegEnd - item.MpegStart);
  item.SectorCount = (l + 2323) / 2324;
  // L / 2324 x 2048 + 45 x 4096, with one more sector for a fraction.
  const std::int64_t whole = l * 2048 / 2324 + 45 * 4096;
  item.DiscBytes = whole + ((l * 2048) % 2324 ? 2048 : 0);
}

// Both names go in through one arg call, so a "%2" that happens to stand in the first name is not
// taken for the second place marker.
QString NeedsConvertingAgainText(const QString& source, const QString& converted) {
  return QStringLiteral("The video %1 needs converting again: its converted file %2 is gone").arg(source, converted);
}

// Each of the four characters becomes a dash, so "Album 05/03/2024" gives "Album 05-03-2024".
// SaveAlbumProject uses it for the name it offers in the dialog, not for a path already chosen.
QString MakeSafeFileName(const QString& text) {
  QString t = text;
  for (QChar& c : t)
    if (c == QLatin1Char('.') || c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
      c = QLatin1Char('-');
  return t;
}

// Turns a project name into a single folder name. Control characters and both slashes become
// underscores, leading dots and spaces go, and at most 64 characters stay: "../My disc" becomes
// ".._My disc" and then "_My disc". Different names can give the same folder, as "a/b" and "a_b"
// do.
QString WorkFolderName(const QString& projectName) {
  QString t;
  for (QChar c : projectName) {
    if (c.unicode() < 32 || c.unicode() == 127 || c == QLatin1Char('/') || c == QLatin1Char('\\')) t += QLatin1Char('_');
    else t += c;
  }
  while (t.startsWith(QLatin1Char('.')) || t.startsWith(QLatin1Char(' '))) t.remove(0, 1);
  // Cutting comes before trimming, so a space that the cut leaves at the end goes too.
  t = t.left(64).trimmed();
  // Dots can still be left alone here: trimmed() also takes white space the loop above does not,
  // so a no-break space followed by two dots ends up as "..".
  if (t.isEmpty() || t == QLatin1String(".") || t == QLatin1String("..")) t = QStringLiteral("Project");
  return t;
}

// An index outside the table gives 0 instead of reading past it. Both project readers clamp CDSize
// to 0..5, the indexes of this table, so a new entry needs those bounds raised as well.
std::int64_t DiscCapacitySectors(int cdSize) {
  static constexpr std::int64_t kSectors[] = {378880, 0x63A00, 0x6A000, 0x72000, 0x8A400, 2295104};
  return cdSize >= 0 && cdSize < static_cast<int>(std::size(kSectors)) ? kSectors[cdSize] : 0;
}

// Checks one file and appends it as a video. The quick refusals come first, then the media check;
// after that the item is filled, counted, shown and handed to the list. A refusal leaves list and
// counts unchanged, though Modified is already set. In a photo album project it returns false
// without a message.
bool AddVideoFile(TMainFormServices& main, TVideoCD& project, const QString& path) {
  main.Modified = true;
  if (project.WorkMode == wmPhotoAlbum) return false;
  const auto refuse = [&] {
    main.MessageBox(QStringLiteral("The file %1 could not be added to the project.").arg(path), QString(),
                    mbOK | mbIconInformation);
    return false;
  };
  // Tested before the file is looked at, so a full project costs no media check. The data track
  // takes one more track beside the videos.
  if (static_cast<int>(project.Videos.size()) >= kMaxVideoItems) {
    VerifyLog().Add(QString());
    VerifyLog().Add(QStringLiteral("A Video CD holds at most %1 videos.").arg(kMaxVideoItems));
    return refuse();
  }
  orv::authoring::TMediaInfo info;
  if (!CheckMediaFile(path, project.WorkMode, &info)) return refuse();
  const orv::authoring::TMpegRange range = info.Range;
  auto item = std::make_unique<TVideoObject>();
  const QFileInfo fi(path);
  // Upper case with the dot, so clip.mpg and CLIP.MPG ask for the same icon; a name without a
  // suffix gives just the dot.
  const QString ext = QLatin1Char('.') + fi.suffix().toUpper();
  item->MpegStart = range.MpegStart;
  item->MpegEnd = range.MpegEnd;
  item->Margin = 45;
  SetAddedItemSizes(*item);
  // Taken before the item joins the list, so it is the item's own position, counted from 0.
  item->ListIndex = static_cast<std::int32_t>(project.Videos.size());
  item->VideoRealFileName = fi.absoluteFilePath();
  item->VideoFileLocation = fi.absolutePath();
  item->VideoFileIconIndex = main.ExtensionIndex(ext);
  item->VideoFileName = fi.fileName();
  if (LookUp(path, item->VideoFileSize, item->VideoFileDateTime)) {
    ++project.NumTracks;
    project.TotalSize += item->VideoFileSize;
  }
  item->ProcessedFilePlayTime = item->ProcessedFileVideoStandard = QStringLiteral("-");
  item->VideoFileType = FileTypeText(path);
  // Disc-ready by content: an MPEG-2 program stream for a Super Video CD, else an MPEG-1 system
  // stream; a stream of that kind whose checks failed joins to be converted.
  bool ready = false;
  QFile f(path);
  // Opening can still fail after the check has passed; the item then joins as one to be converted
  // and is not refused.
  if (info.Ready && f.open(QIODevice::ReadOnly)) {
    orv::authoring::TMpegFile m(f);
    ready = project.WorkMode == wmSuperVCD ? orv::authoring::IsMpeg2ProgramStream(m)
                                           : orv::authoring::IsMpeg1SystemStream(m);
  }
  item->VideoFileProcessed = ready;
  if (ready) {
    // A ready file is its own converted file, so the source's name, size and packed time are
    // repeated here. LoadVideoProject later compares size and time with the file and leaves the
    // video out if either has changed.
    item->ProcessedRealFileName = item->VideoRealFileName;
    item->ProcessedFilename = item->VideoFileName;
    item->ProcessedFileLocation = item->VideoFileLocation;
    item->ProcessedFileSize = item->VideoFileSize;
    item->ProcessedFileModified = item->VideoFileDateTime;
    item->ProcessedFileVideoStandard = info.Pal ? QStringLiteral("PAL") : QStringLiteral("NTSC");
  } else {
    item->ProcessedFilename = item->ProcessedFileLocation = QStringLiteral("-");
  }
  // Has to come before the move below, which leaves item null. The object's address does not
  // change when ownership passes to the list.
  main.AddVideoView(*item);
  project.Videos.push_back(std::move(item));
  main.RepaintSizeBar();
  EnableVideoActions(main, true);
  return true;
}

// Adds an empty album and returns it, or null with a message when the tree is full. The name is
// settled in three steps, each overriding the one before: a free default, the user's entry, then
// givenName. The first two are tested against names in use; givenName is taken as it is. The
// project owns the album, so the pointer is good while the album stays in project.Albums.
TAlbumObject* AddAlbumNode(TMainFormServices& main, TVideoCD& project, bool askName, const QString& givenName) {
  main.Modified = true;
  if (main.ProjectTreeCount() >= kMaxTreeNodes) {
    main.MessageBox(QStringLiteral("The project contains now 1980 items and has reached the maximum of items you can "
                                   "add to a photo album."),
                    QString(), mbOK | mbIconInformation);
    return nullptr;
  }
  const auto taken = [&](const QString& name) {
    return std::any_of(project.Albums.begin(), project.Albums.end(), [&](const auto& a) { return a->AlbumName == name; });
  };
  QString name = kNewAlbum;
  // Tries the bare default, then adds (1), (2) and so on. It ends because each pass tests a new
  // name against a finite list.
  for (int n = 1; taken(name); ++n) name = kNewAlbum + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
  if (askName) {
    QString entered = name;
    // A name already in use asks again with that entry passed back in; cancelling leaves the free
    // default standing.
    while (main.InputAlbumName(QStringLiteral("Select album name"),
                               QStringLiteral("Please enter a valid album name or press \"Cancel\" to use default the album name"),
                               entered)) {
      if (!taken(entered)) {
        name = entered;
        break;
      }
    }
  }
  if (!givenName.isEmpty()) name = givenName;
  auto album = std::make_unique<TAlbumObject>();
  InitAlbumObject(*album, main.Settings);
  album->AlbumName = name;
  // Taken before the move, after which album is null.
  TAlbumObject* result = album.get();
  project.Albums.push_back(std::move(album));
  project.NumberOfAlbumsOnDisk = static_cast<std::int32_t>(project.Albums.size());
  // Views number albums from 1, so the newest album's number equals the count.
  main.AddAlbumView(*result, project.NumberOfAlbumsOnDisk);
  return result;
}

// Decodes the whole picture to test and measure it, then appends its description; the image itself
// is not kept. It fails in two ways: false for a name without a suffix or an album number outside
// 1..Albums.size(), and EPictureError for a picture that is unreadable or cut off. Callers have to
// handle both. The tests come before the append, so a failure leaves the album's items as they
// were.
bool AddPictureToAlbum(TMainFormServices& main, TVideoCD& project, const QString& path, int albumNumber) {
  const QFileInfo fi(path);
  if (fi.suffix().isEmpty()) return false;
  if (albumNumber < 1 || albumNumber > static_cast<int>(project.Albums.size())) return false;
  main.Modified = true;
  // A picture the album builder would refuse is refused here, named; what the reader printed of
  // it on its own (naming no file) is then dropped.
  orv::picture::TPictureReaderWarnings readerWarnings;
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull())
    throw EPictureError("The picture \"" + path.toStdString() + "\" cannot be read: " + reader.errorString().toStdString());
  // A picture can decode and still be refused: a non-empty text here is the reason and goes into
  // the exception.
  const QString cut = orv::picture::PictureFileCutOff(path);
  if (!cut.isEmpty())
    throw EPictureError("The picture \"" + path.toStdString() + "\" cannot be read: " + cut.toStdString());
  // Reached by accepted pictures alone, since both throws above leave the function before it.
  readerWarnings.Release();
  auto picture = std::make_unique<TImageObject>();
  picture->FilePath = fi.absoluteFilePath();
  picture->PictureWidth = image.width();
  picture->PictureHeight = image.height();
  // depth() counts the bits stored for a pixel, not those used for color. A 32-bit image without
  // alpha has 24 bits of color, so it gets the same text as a 24-bit one.
  switch (image.depth()) {
    case 1: picture->ColorsText = QStringLiteral("2 "); break;
    case 4: picture->ColorsText = QStringLiteral("16 "); break;
    case 8: picture->ColorsText = QStringLiteral("256 "); break;
    case 15: picture->ColorsText = QStringLiteral("32768 "); break;
    case 16: picture->ColorsText = QStringLiteral("65535 "); break;
    case 24: picture->ColorsText = QStringLiteral("16777216 "); break;
    case 32: picture->ColorsText = image.hasAlphaChannel() ? QStringLiteral("4294967296 ") : QStringLiteral("16777216 "); break;
    default: picture->ColorsText = QStringLiteral("(Unknown)"); break;
  }
  picture->FileName = fi.fileName();
  picture->Folder = fi.absolutePath();
  picture->FileSize = fi.isFile() ? fi.size() : 0;
  // Seconds since 1970, not the packed form that PackedFileTime gives for videos; the two cannot
  // be compared.
  picture->FileTime = fi.isFile() ? fi.lastModified().toSecsSinceEpoch() : 0;
  const QLocale loc;
  picture->DateText = loc.toString(fi.lastModified().date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                      loc.toString(fi.lastModified().time(), QLocale::ShortFormat);
  picture->IconIndex = main.ExtensionIndex(QLatin1Char('.') + fi.suffix().toUpper());
  picture->AttributesText = AttributeLetters(fi);
  // Album numbers start at 1 and the list at 0; the range test at the top makes this index valid.
  TAlbumObject& album = *project.Albums[static_cast<std::size_t>(albumNumber - 1)];
  album.Items.push_back(std::move(picture));
  // The move has left picture null, so the view gets the item through the list.
  main.AddPictureView(*album.Items.back(), albumNumber);
  // Computed anew from the tree's node count, not added up from file sizes: 10 nodes give 3486000.
  // It comes after AddPictureView so that the count is the one after the new picture was shown.
  project.TotalSize = std::int64_t(main.ProjectTreeCount()) * 348600;
  main.EnableAction(TAuthoringAction::acalSaveProject, true);
  main.EnableAction(TAuthoringAction::acalSaveProjectAs, true);
  main.RepaintSizeBar();
  return true;
}

// ---- Project files ---------------------------------------------------------------------------

bool SaveVideoProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName) {
  const QString target = ChooseSavePath(main, path, knownName, project.ProjectName);
  if (target.isEmpty()) return false;
  // The file is made whole in memory and saved once: the old file stands until the new one is
  // complete, and no foreign section of it survives.
  TIniFile32 ini(QString{});
  ini.FileName = target;
  ini.BeginUpdate();
  // LoadAlbumProject and ReadStoredVideoProject refuse a file whose ProgramName differs from this
  // constant.
  ini.WriteString(kGeneral, L("ProgramName"), kProgramName);
  ini.WriteString(kGeneral, L("ProjectName"), project.ProjectName);
  ini.WriteString(kGeneral, L("Version"), L("2.0"));
  ini.WriteString(kGeneral, L("ProjectType"), kProjectFileType);
  // The mode is stored twice. This one lets the loaders tell albums from videos, and
  // LoadVideoProject reads no further when it is missing; the one in the VideoCD section becomes
  // the project's WorkMode.
  ini.WriteInteger(kGeneral, L("WorkMode"), project.WorkMode);
  ini.WriteString(kVideoCD, L("ProjectName"), project.ProjectName);
  ini.WriteString(kVideoCD, L("ProjectType"), project.ProjectType);
  ini.WriteString(kVideoCD, L("OutPutPath"), project.OutPutPath);
  ini.WriteString(kVideoCD, L("Albumname"), project.Albumname);
  ini.WriteString(kVideoCD, L("PublisherText"), project.PublisherText);
  ini.WriteInteger(kVideoCD, L("VideoStandard"), project.VideoStandard);
  ini.WriteInteger(kVideoCD, L("VideoCDVersion"), project.VideoCDVersion);
  // Loading takes the number of items from this key, so it must fit the sections written below: 3
  // stands for two videos, numbered 0 and 1.
  ini.WriteInteger(kVideoCD, L("NumTracks"), project.NumTracks);
  ini.WriteInteger(kVideoCD, L("NumOfVolsInAlbum"), project.NumOfVolsInAlbum);
  ini.WriteInteger(kVideoCD, L("AlbumSetSeqNum"), project.AlbumSetSeqNum);
  ini.WriteInteger(kVideoCD, L("CDSize"), project.CDSize);
  ini.WriteInteger(kVideoCD, L("VideoCDISOTrackFixedSize"), project.VideoCDISOTrackFixedSize);
  ini.WriteBool(kVideoCD, L("CreateVCDDir"), project.CreateVCDDir);
  ini.WriteBool(kVideoCD, L("CreateEXTDir"), project.CreateEXTDir);
  ini.WriteBool(kVideoCD, L("CreateCDIDir"), project.CreateCDIDir);
  ini.WriteBool(kVideoCD, L("CreateMPEGAVDir"), project.CreateMPEGAVDir);
  ini.WriteInteger(kVideoCD, L("WorkMode"), project.WorkMode);
  if (project.WorkMode == wmVideoCD2)
    for (int i = 0; i < 9; ++i) ini.WriteString(kMainMenu, L(kMenuKeys[i]), project.MainMenuImages.Pictures[static_cast<std::size_t>(i)]);
  for (std::size_t i = 0; i < project.Videos.size(); ++i) {
    const TVideoObject& v = *project.Videos[i];
    const QString s = QStringLiteral("Videoitem") + QString::number(i);
    ini.WriteString(s, L("VideoRealFileName"), v.VideoRealFileName);
    ini.WriteString(s, L("VideoFileName"), v.VideoFileName);
    ini.WriteString(s, L("VideoFileType"), v.VideoFileType);
    ini.WriteString(s, L("VideoFileLocation"), v.VideoFileLocation);
    ini.WriteString(s, L("VideoFilePlayTime"), v.VideoFilePlayTime);
    ini.WriteInteger(s, L("VideoFileSize"), v.VideoFileSize);
    ini.WriteInteger(s, L("VideoFileDateTime"), v.VideoFileDateTime);
    ini.WriteInteger(s, L("VideoFileIconIndex"), v.VideoFileIconIndex);
    ini.WriteBool(s, L("VideoFileProcessed"), v.VideoFileProcessed);
    // ReadVideoItemFields has the same condition; without the flag an item comes back with the
    // converted-file fields at their initial values.
    if (v.VideoFileProcessed) {
      ini.WriteString(s, L("ProcessedRealFileName"), v.ProcessedRealFileName);
      ini.WriteString(s, L("ProcessedFilename"), v.ProcessedFilename);
      ini.WriteString(s, L("ProcessedFileLocation"), v.ProcessedFileLocation);
      ini.WriteString(s, L("ProcessedFilePlayTime"), v.ProcessedFilePlayTime);
      ini.WriteString(s, L("ProcessedFileVideoStandard"), v.ProcessedFileVideoStandard);
      ini.WriteInteger(s, L("ProcessedFileSize"), v.ProcessedFileSize);
      ini.WriteInteger(s, L("ProcessedFileModified"), v.ProcessedFileModified);
    }
  }
  // AfterSave follows the end of the update, so an exception before it leaves ProjectFileName and
  // the settings as they were.
  ini.EndUpdate();
  AfterSave(main, project, target);
  return true;
}

// Writes an album project in a layout of its own: the disc's fields go into General, partly under
// other key names such as CDRSize for CDSize, and each album gets a section. Picture dimensions,
// dates and file sizes are not stored; AddPictureToAlbum finds them again on loading.
bool SaveAlbumProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName) {
  const QString target = ChooseSavePath(main, path, knownName, MakeSafeFileName(project.ProjectName));
  if (target.isEmpty()) return false;
  TIniFile32 ini(QString{});
  ini.FileName = target;
  ini.BeginUpdate();
  ini.WriteString(kGeneral, L("ProgramName"), kProgramName);
  ini.WriteString(kGeneral, L("Version"), L("2.0"));
  ini.WriteString(kGeneral, L("ProjectName"), project.ProjectName);
  ini.WriteString(kGeneral, L("ProjectType"), kProjectFileType);
  ini.WriteInteger(kGeneral, L("WorkMode"), project.WorkMode);
  ini.WriteInteger(kGeneral, L("CDRSize"), project.CDSize);
  ini.WriteInteger(kGeneral, L("NumberOfVolumesInAlbum"), project.NumOfVolsInAlbum);
  ini.WriteInteger(kGeneral, L("AlbumSetSequenceNumber"), project.AlbumSetSeqNum);
  ini.WriteString(kGeneral, L("AlbumName"), project.Albumname);
  ini.WriteString(kGeneral, L("PublisherName"), project.PublisherText);
  ini.WriteInteger(kGeneral, L("VideoStandard"), project.VideoStandard);
  ini.WriteInteger(kGeneral, L("VideoCDVersion"), project.VideoCDVersion);
  // Counted from the list itself, not taken from the project's NumberOfAlbumsOnDisk field.
  ini.WriteInteger(kGeneral, L("NumberOfAlbumsOnDisk"), static_cast<std::int64_t>(project.Albums.size()));
  ini.WriteInteger(kGeneral, L("ItemDisplayTime"), project.ItemDisplayTime);
  ini.WriteBool(kGeneral, L("UseOverscanFeature"), project.UseOverscanFeature);
  ini.WriteBool(kGeneral, L("IncludeOrigFiles"), project.IncludeOrigFiles);
  ini.WriteBool(kGeneral, L("IncludeHTML"), project.IncludeHTML);
  ini.WriteBool(kGeneral, L("AspectRatio"), project.AspectRatio);
  ini.WriteInteger(kGeneral, L("ShadowWidth"), project.ShadowWidth);
  ini.WriteString(L("DiscTitle"), L("DiscTitle"), project.DiscTitle);
  WriteFont(ini, L("DiscTitle"), L("DiscTitleFont"), project.DiscTitleFont);
  ini.WriteString(L("FooterTitle"), L("FooterTitle"), project.FooterTitle);
  WriteFont(ini, L("FooterTitle"), L("FooterFont"), project.FooterFont);
  WriteFont(ini, L("ItemsFont"), L("ItemsFont"), project.ItemsFont);
  WriteFont(ini, L("LinksFont"), L("LinksFont"), project.LinksFont);
  ini.WriteString(L("Background"), L("BackgroundImageFileName"), project.BackgroundImageFileName);
  ini.WriteInteger(L("Background"), L("BackGroundColor"), project.BackGroundColor);
  ini.WriteInteger(L("Background"), L("BackGroundLayout"), project.BackGroundLayout);
  for (std::size_t a = 0; a < project.Albums.size(); ++a) {
    const TAlbumObject& album = *project.Albums[a];
    // Albums are numbered from 1 and their pictures from 0, so the first picture is File0 in
    // Album1. LoadAlbumProject relies on both starts and on numbers without a gap, as it stops at
    // the first missing section.
    const QString s = QStringLiteral("Album") + QString::number(a + 1);
    ini.WriteString(s, L("AlbumName"), album.AlbumName);
    WriteFont(ini, s, L("AlbumFont"), album.AlbumFont);
    ini.WriteString(s, L("BackgroundImageFileName"), album.BackgroundImageFileName);
    ini.WriteInteger(s, L("BackGroundColor"), album.BackGroundColor);
    ini.WriteInteger(s, L("BackGroundLayout"), album.BackGroundLayout);
    ini.WriteInteger(s, L("NumberOfItemsInAlbum"), static_cast<std::int64_t>(album.Items.size()));
    for (std::size_t j = 0; j < album.Items.size(); ++j) {
      const TImageObject& p = *album.Items[j];
      // The bare key holds the picture's path; its other values add a suffix, as in
      // File0OverlayPicture.
      const QString f = QStringLiteral("File") + QString::number(j);
      ini.WriteString(s, f, p.FilePath);
      ini.WriteString(s, f + L("OverlayPicture"), p.OverlayPicture);
      ini.WriteInteger(s, f + L("OverlayPictureXPos"), p.OverlayPictureXPos);
      ini.WriteInteger(s, f + L("OverlayPictureYPos"), p.OverlayPictureYPos);
      ini.WriteBool(s, f + L("OverlayPictureStretch"), p.OverlayPictureStretch);
      ini.WriteInteger(s, f + L("OverlayPictureTranspCol"), p.OverlayPictureTranspCol);
      ini.WriteInteger(s, f + L("OverlayTextXPos"), p.OverlayTextXPos);
      ini.WriteInteger(s, f + L("OverlayTextYPos"), p.OverlayTextYPos);
      ini.WriteInteger(s, f + L("OverlayTextAlignment"), p.OverlayTextAlignment);
      ini.WriteInteger(s, f + L("OverlayDefaultItemIndex"), p.OverlayDefaultItemIndex);
      WriteFont(ini, s, f + L("OverlayTextFont"), p.OverlayTextFont);
      // The count has to be stored because a line of text may be empty, and an empty line reads
      // back just like a missing one.
      ini.WriteInteger(s, f + L("OverlayTextLineCount"), p.OverlayText.size());
      for (qsizetype k = 0; k < p.OverlayText.size(); ++k)
        ini.WriteString(s, f + L("OverlayTextLine") + QString::number(k), p.OverlayText[k]);
      ini.WriteInteger(s, f + L("TempOverlayTextLineCount"), p.TempOverlayText.size());
      for (qsizetype k = 0; k < p.TempOverlayText.size(); ++k)
        ini.WriteString(s, f + L("TempOverlayTextLine") + QString::number(k), p.TempOverlayText[k]);
    }
  }
  ini.EndUpdate();
  AfterSave(main, project, target);
  return true;
}

// Photo albums have their own file layout and the other modes share the video one. False means
// that no target was chosen and nothing was written.
bool SaveProject(TMainFormServices& main, TVideoCD& project, const QString& path, bool knownName) {
  return project.WorkMode == wmPhotoAlbum ? SaveAlbumProject(main, project, path, knownName)
                                          : SaveVideoProject(main, project, path, knownName);
}

namespace {

// The project's own fields of a video project file (the part before its items).
void ReadVideoProjectFields(const TIniFile32& ini, TVideoCD& project) {
  // Shared by LoadVideoProject and ReadStoredVideoProject, so a new project key is read here once
  // and written in SaveVideoProject. Missing keys take the defaults given, and bounded numbers are
  // pulled to the nearer end, so a damaged value does not stop the reading.
  project.ProjectName = ini.ReadString(kVideoCD, L("ProjectName"), L("New VideoCD"));
  project.ProjectType = ini.ReadString(kVideoCD, L("ProjectType"), kVideoCD);
  project.OutPutPath = ini.ReadString(kVideoCD, L("OutPutPath"), QString());
  project.SetAlbumname(ini.ReadString(kVideoCD, L("Albumname"), QString()));
  project.PublisherText = ini.ReadString(kVideoCD, L("PublisherText"), QString());
  project.VideoStandard = ini.ReadInteger(kVideoCD, L("VideoStandard"), 0) == 1 ? 1 : 0;
  project.VideoCDVersion = static_cast<std::uint16_t>(std::clamp(ini.ReadInteger(kVideoCD, L("VideoCDVersion"), 0), 0, 0xFFFF));
  // Values that size things are bounded: a Video CD holds at most 98 videos.
  project.NumTracks = std::clamp(ini.ReadInteger(kVideoCD, L("NumTracks"), 1), 1, kMaxVideoItems + 1);
  project.NumOfVolsInAlbum = std::clamp(ini.ReadInteger(kVideoCD, L("NumOfVolsInAlbum"), 1), 1, 255);
  project.AlbumSetSeqNum = std::clamp(ini.ReadInteger(kVideoCD, L("AlbumSetSeqNum"), 1), 1, 255);
  project.CDSize = std::clamp(ini.ReadInteger(kVideoCD, L("CDSize"), 0), 0, 5);
  project.VideoCDISOTrackFixedSize = std::clamp(ini.ReadInteger(kVideoCD, L("VideoCDISOTrackFixedSize"), 5), 1, 600);
  project.CreateVCDDir = ini.ReadBool(kVideoCD, L("CreateVCDDir"), true);
  project.CreateEXTDir = ini.ReadBool(kVideoCD, L("CreateEXTDir"), true);
  project.CreateCDIDir = ini.ReadBool(kVideoCD, L("CreateCDIDir"), true);
  project.CreateMPEGAVDir = ini.ReadBool(kVideoCD, L("CreateMPEGAVDir"), true);
  const int mode = ini.ReadInteger(kVideoCD, L("WorkMode"), 0);
  // A mode outside 0..4, or the photo album mode, which has another file layout, becomes 0. The
  // test is made before the cast to 8 bits, which would turn 258 into a valid 2.
  project.WorkMode = static_cast<std::uint8_t>(mode >= 0 && mode <= 4 && mode != wmPhotoAlbum ? mode : 0);
  // Has to follow the assignment of WorkMode, since other modes have no menu pictures in the file.
  if (project.WorkMode == wmVideoCD2)
    for (int i = 0; i < 9; ++i)
      project.MainMenuImages.Pictures[static_cast<std::size_t>(i)] = ini.ReadString(kMainMenu, L(kMenuKeys[i]), QString());
}

// The fields of video item `index` as the project file stores them.
std::unique_ptr<TVideoObject> ReadVideoItemFields(const TIniFile32& ini, int index) {
  // Missing keys are no error here: the item then has empty names and zero sizes. LoadVideoProject
  // finds no file for such an item and leaves it out.
  const QString s = QStringLiteral("VideoItem") + QString::number(index);
  auto v = std::make_unique<TVideoObject>();
  v->VideoRealFileName = ini.ReadString(s, L("VideoRealFileName"), QString());
  v->VideoFileName = ini.ReadString(s, L("VideoFileName"), QString());
  v->VideoFileType = ini.ReadString(s, L("VideoFileType"), QString());
  v->VideoFileLocation = ini.ReadString(s, L("VideoFileLocation"), QString());
  v->VideoFilePlayTime = ini.ReadString(s, L("VideoFilePlayTime"), QString());
  v->VideoFileSize = ini.ReadInt64(s, L("VideoFileSize"), 0);
  v->VideoFileDateTime = ini.ReadInteger(s, L("VideoFileDateTime"), 0);
  v->VideoFileIconIndex = ini.ReadInteger(s, L("VideoFileIconIndex"), 0);
  v->VideoFileProcessed = ini.ReadBool(s, L("VideoFileProcessed"), false);
  if (v->VideoFileProcessed) {
    v->ProcessedRealFileName = ini.ReadString(s, L("ProcessedRealFileName"), QString());
    v->ProcessedFilename = ini.ReadString(s, L("ProcessedFilename"), QString());
    v->ProcessedFileLocation = ini.ReadString(s, L("ProcessedFileLocation"), QString());
    v->ProcessedFilePlayTime = ini.ReadString(s, L("ProcessedFilePlayTime"), QString());
    v->ProcessedFileVideoStandard = ini.ReadString(s, L("ProcessedFileVideoStandard"), QString());
    v->ProcessedFileSize = ini.ReadInt64(s, L("ProcessedFileSize"), 0);
    v->ProcessedFileModified = ini.ReadInteger(s, L("ProcessedFileModified"), 0);
  }
  return v;
}

}  // namespace

// Fills a project, already reset by the caller, from a video project file. Each item is held
// against the disk: it is kept, turned back into its source when the converted file is gone, or
// recorded in LeftOut with the reasons. The log is shown at the end if an item was affected.
// Making the project current and switching its actions is left to the caller.
void LoadVideoProject(TMainFormServices& main, TVideoCD& project, const QString& path) {
  TIniFile32 ini(path);
  project.ProjectFileName = path;
  const QFileInfo pfi(path);
  project.DataSize = project.TotalSize = pfi.isFile() ? pfi.size() : 0;
  // This is a warning alone and reading goes on; a file without the key passes, because the
  // default equals the expected value.
  if (ini.ReadString(kGeneral, L("ProjectType"), kProjectFileType) != kProjectFileType)
    main.MessageBox(QStringLiteral("This is not a valid project"), QString(), mbOK | mbIconWarning);
  // Without a stored mode nothing more is read: the project keeps the caller's defaults, with just
  // the path and sizes set above.
  if (ini.ReadString(kGeneral, L("WorkMode"), QString()).isEmpty()) return;
  TVerifyLog& log = VerifyLog();
  log.Caption = QStringLiteral("Error while loading project");
  log.Add(QString());
  ReadVideoProjectFields(ini, project);
  log.Add(QStringLiteral("Loading project : ") + project.ProjectName);
  // The fixed size counts in units of 1048576 bytes, so 5 << 20 is 5242880. A larger project file
  // keeps its own size.
  project.DataSize = std::max<std::int64_t>(project.DataSize, std::int64_t(project.VideoCDISOTrackFixedSize) << 20);
  bool anyBad = false, toldAgain = false;
  // The data track is counted and items start at 0, hence the 2: NumTracks 1 reads nothing, 3
  // reads items 0 and 1.
  for (int i = 0; i <= project.NumTracks - 2; ++i) {
    std::unique_ptr<TVideoObject> v = ReadVideoItemFields(ini, i);
    // Marks where this item's log lines begin, so its reasons can be picked out below without
    // those of earlier items.
    const qsizetype logFrom = log.Lines.size();
    bool bad = false;
    const bool sourceExists = QFileInfo(v->VideoRealFileName).isFile();
    // Unconverted videos are compared by size alone; a changed time is not reported. Converted
    // ones are compared and counted further down.
    if (!v->VideoFileProcessed && sourceExists) {
      std::int64_t size = 0;
      std::int32_t packed = 0;
      if (LookUp(v->VideoRealFileName, size, packed)) {
        if (size == v->VideoFileSize) project.TotalSize += size;
        else {
          log.Add(QString());
          log.Add(v->VideoRealFileName + QStringLiteral(" has an invalid size"));
          bad = true;
        }
      } else {
        v->VideoFileSize = 0;
        v->VideoFileDateTime = 0;
      }
    }
    // A converted video needs its converted file only: its source may be gone since.
    const bool convertedThere = v->VideoFileProcessed && !v->ProcessedRealFileName.isEmpty() &&
                                QFileInfo(v->ProcessedRealFileName).isFile();
    if (!sourceExists && !convertedThere) {
      log.Add(QString());
      log.Add(QStringLiteral("Could not find file ") + v->VideoRealFileName);
      bad = true;
    }
    // Not stored in the project file, so it is set again to the value AddVideoFile gives.
    v->Margin = 45;
    const QString ext = QLatin1Char('.') + QFileInfo(v->VideoRealFileName).suffix().toUpper();
    if (ext == QLatin1String(".MPG") || ext == QLatin1String(".MPEG")) v->VideoFileType = QStringLiteral("MovieClip");
    else if (ext == QLatin1String(".AVI")) v->VideoFileType = QStringLiteral("VideoClip");
    if (v->VideoFileProcessed && !v->ProcessedRealFileName.isEmpty()) {
      if (QFileInfo(v->ProcessedRealFileName).isFile()) {
        // The converted file is the one that goes onto the disc, so its recorded size and time
        // replace the source's.
        v->VideoFileSize = v->ProcessedFileSize;
        v->VideoFileDateTime = v->ProcessedFileModified;
        std::int64_t size = 0;
        std::int32_t packed = 0;
        LookUp(v->ProcessedRealFileName, size, packed);
        if (size != v->ProcessedFileSize) {
          log.Add(QString());
          log.Add(v->ProcessedRealFileName + QStringLiteral(" has an invalid size"));
          bad = true;
        } else {
          project.TotalSize += size;
        }
        // Tested beside the size because a file can be rewritten at the same length. A copy that
        // did not keep its time is reported too.
        if (packed != v->ProcessedFileModified) {
          log.Add(QString());
          log.Add(v->ProcessedRealFileName + QStringLiteral(" has been modified"));
          bad = true;
        }
        orv::authoring::TMediaInfo info;
        // A converted file must go onto the disc as it is.
        if (!bad && CheckMediaFile(v->ProcessedRealFileName, project.WorkMode, &info) && info.Ready) {
          // The range is not stored in the project file, so it comes from the check just made.
          // Both ends have to be set before the sizes are computed from them.
          v->MpegStart = info.Range.MpegStart;
          v->MpegEnd = info.Range.MpegEnd;
          SetLoadedItemSizes(*v);
        } else {
          bad = true;
        }
      } else {
        log.Add(QString());
        log.Add(QStringLiteral("Could not find file ") + v->ProcessedRealFileName);
        // Cleared first, so an item that is kept below counts as an ordinary unconverted video.
        v->VideoFileProcessed = false;
        if (sourceExists) {
          // Converted files are kept in the temporary folder, which lies in the cache: once it
          // was cleaned the video is its source again, to be converted again before a write.
          log.Add(NeedsConvertingAgainText(v->VideoRealFileName, v->ProcessedRealFileName));
          // Keeps the lost file's name before the next line clears it.
          v->ConvertedFileGone = v->ProcessedRealFileName;
          v->ProcessedRealFileName.clear();
          v->ProcessedFilename = v->ProcessedFileLocation = QStringLiteral("-");
          v->ProcessedFileSize = 0;
          v->ProcessedFileModified = 0;
          std::int64_t size = 0;
          std::int32_t packed = 0;
          LookUp(v->VideoRealFileName, size, packed);
          // The source is taken with the size and time it has now, as it is to be converted
          // afresh.
          v->VideoFileSize = size;
          v->VideoFileDateTime = packed;
          project.TotalSize += size;
          toldAgain = true;
        } else {
          bad = true;
        }
      }
    } else if (v->VideoFileProcessed) {
      // The flag without a converted file's name has nothing to stand on, so the item counts as
      // unconverted.
      v->VideoFileProcessed = false;
    }
    // Left-out items do not join the list, so kept ones are numbered without a gap: if item 1 of
    // 0..2 is bad, item 2 gets index 1.
    v->ListIndex = static_cast<std::int32_t>(project.Videos.size());
    if (bad) {
      anyBad = true;
      TLeftOutItem left;
      left.What = v->VideoRealFileName.isEmpty()
                      ? QStringLiteral("video %1 (the project file names no file for it)").arg(i + 1)
                      : QStringLiteral("video %1 \"%2\"").arg(i + 1).arg(v->VideoRealFileName);
      // Starts at this item's first log line, skips the empty separator lines and takes a repeated
      // text once.
      for (qsizetype k = logFrom; k < log.Lines.size(); ++k)
        if (!log.Lines[k].isEmpty() && !left.Reasons.contains(log.Lines[k])) left.Reasons << log.Lines[k];
      // A failed media check sets bad without a line from this function, so a reason is supplied
      // when none was logged.
      if (left.Reasons.isEmpty()) left.Reasons << QStringLiteral("its file is no longer taken by the MPEG checks");
      // A converted file that is gone or changed, where the source it was made of is still there.
      if (!v->ProcessedRealFileName.isEmpty() && sourceExists &&
          QFileInfo(v->VideoRealFileName).absoluteFilePath() != QFileInfo(v->ProcessedRealFileName).absoluteFilePath())
        left.SourceThere = v->VideoRealFileName;
      project.LeftOut.push_back(std::move(left));
      continue;
    }
    v->VideoFileIconIndex = main.ExtensionIndex(ext);
    main.AddVideoView(*v);
    project.Videos.push_back(std::move(v));
  }
  if (anyBad || toldAgain) {
    // The stored count included the items left out. A file with 4 videos says 5; when one is bad,
    // 3 remain and the count becomes 4.
    project.NumTracks = static_cast<std::int32_t>(project.Videos.size()) + 1;
    main.ShowVerifyLog();
  } else {
    // Nothing to report, so the "Loading project" lines go, together with anything logged earlier.
    log.Clear();
  }
}

// Reads a video project without a window, returning an empty string on success or else the text of
// the problem. The items are taken as the file describes them: their media files are not looked
// for, and nothing goes to the log or LeftOut. Stream ranges and sector counts stay unset. The
// project is untouched until the file has passed the tests.
QString ReadStoredVideoProject(const QString& path, TVideoCD& project) {
  if (!QFileInfo(path).isFile()) return QStringLiteral("%1 does not exist.").arg(path);
  std::unique_ptr<TIniFile32> ini;
  try {
    // If the constructor throws, ini stays null and the next test reports the file as not valid.
    ini = std::make_unique<TIniFile32>(path);
  } catch (const std::exception&) {
  }
  if (!ini || ini->ReadString(kGeneral, L("ProgramName"), QString()) != kProgramName)
    return QStringLiteral("%1 is not a valid Reelmark project file or may be corrupt.").arg(path);
  if (ini->ReadInteger(kGeneral, L("WorkMode"), 0) == wmPhotoAlbum)
    return QStringLiteral("%1 is a photo album project.").arg(path);
  project.ProjectFileName = path;
  ReadVideoProjectFields(*ini, project);
  // The sizes as loading counts them: the project file's size, raised to the data track's
  // fixed size, and the total that starts from the file's size.
  const std::int64_t fileSize = QFileInfo(path).size();
  project.DataSize = std::max<std::int64_t>(fileSize, std::int64_t(project.VideoCDISOTrackFixedSize) << 20);
  project.TotalSize = fileSize;
  project.Videos.clear();
  for (int i = 0; i <= project.NumTracks - 2; ++i) {
    std::unique_ptr<TVideoObject> v = ReadVideoItemFields(*ini, i);
    // Counts the recorded size of the file that is to go onto the disc: the converted one if there
    // is one, else the source.
    project.TotalSize += v->VideoFileProcessed ? v->ProcessedFileSize : v->VideoFileSize;
    v->ListIndex = static_cast<std::int32_t>(project.Videos.size());
    project.Videos.push_back(std::move(v));
  }
  return QString();
}

// Opens a project of either kind: the mode stored in General picks the album reading here or
// LoadVideoProject. False means the file is missing, is no project file, or the user cancelled
// while pictures were being added. Items that cannot be loaded do not make it fail. The project
// open before stays as it is when the file fails the first tests.
bool LoadAlbumProject(TMainFormServices& main, const QString& path) {
  if (!QFileInfo(path).isFile()) {
    main.MessageBox(QStringLiteral("%1 does not exist.").arg(path), QString(), mbOK);
    return false;
  }
  int mode = 0;
  {
    // This reader ends with its block, before the open project is saved, possibly to this same
    // path. The file is opened again below and so read as it stands after that save.
    std::unique_ptr<TIniFile32> ini;
    try {
      ini = std::make_unique<TIniFile32>(path);
    } catch (const std::exception&) {
    }
    if (!ini || ini->ReadString(kGeneral, L("ProgramName"), QString()) != kProgramName) {
      main.MessageBox(QStringLiteral("%1 is not a valid Reelmark project file or may be corrupt.").arg(path), QString(), mbOK);
      return false;
    }
    mode = ini->ReadInteger(kGeneral, L("WorkMode"), 0);
  }
  if (main.Project) {
    // The project open before is saved first.
    SaveProject(main, *main.Project, main.Project->ProjectFileName, !main.Project->ProjectFileName.isEmpty());
  }
  auto project = std::make_unique<TVideoCD>();
  if (mode == wmPhotoAlbum) {
    TIniFile32 ini(path);
    main.ResetAlbumViews(QString());
    project->WorkMode = wmPhotoAlbum;
    project->VideoCDVersion = 0;
    project->ProjectName = kNewPhotoAlbum + QLatin1Char(' ') + QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // The order matters: NewAlbumProject looks at WorkMode, so that is set above, and
    // NewVideoProject clears ProjectFileName, so the path is set after it.
    NewVideoProject(*project, main.Settings);
    NewAlbumProject(*project, main.Settings);
    project->ProjectFileName = path;
    // Refers to the object and not to the pointer, so p stays good when ownership moves to
    // main.Project below.
    TVideoCD& p = *project;
    p.ProjectName = ini.ReadString(kGeneral, L("ProjectName"), kNewPhotoAlbum);
    p.ProjectType = ini.ReadString(kGeneral, L("ProjectType"), L("VIDEOCD"));
    p.CDSize = std::clamp(ini.ReadInteger(kGeneral, L("CDRSize"), 0), 0, 5);
    p.NumOfVolsInAlbum = std::clamp(ini.ReadInteger(kGeneral, L("NumberOfVolumesInAlbum"), 1), 1, 255);
    p.AlbumSetSeqNum = std::clamp(ini.ReadInteger(kGeneral, L("AlbumSetSequenceNumber"), 1), 1, 255);
    p.SetAlbumname(ini.ReadString(kGeneral, L("AlbumName"), QString()));
    p.PublisherText = ini.ReadString(kGeneral, L("PublisherName"), QString());
    p.VideoStandard = ini.ReadInteger(kGeneral, L("VideoStandard"), 0) == 1 ? 1 : 0;
    p.VideoCDVersion = static_cast<std::uint16_t>(std::clamp(ini.ReadInteger(kGeneral, L("VideoCDVersion"), 0), 0, 0xFFFF));
    // Needs no upper bound, since the loop below stops at the first missing section.
    const int albums = std::max(ini.ReadInteger(kGeneral, L("NumberOfAlbumsOnDisk"), 0), 0);
    p.ItemDisplayTime = std::clamp(ini.ReadInteger(kGeneral, L("ItemDisplayTime"), 0), 0, 255);
    p.UseOverscanFeature = ini.ReadBool(kGeneral, L("UseOverscanFeature"), false);
    p.IncludeOrigFiles = ini.ReadBool(kGeneral, L("IncludeOrigFiles"), true);
    p.IncludeHTML = ini.ReadBool(kGeneral, L("IncludeHTML"), true);
    p.AspectRatio = ini.ReadBool(kGeneral, L("AspectRatio"), false);
    p.ShadowWidth = std::clamp(ini.ReadInteger(kGeneral, L("ShadowWidth"), 15), 0, 40);
    p.DiscTitle = ini.ReadString(L("DiscTitle"), L("DiscTitle"), QString());
    p.DiscTitleFont = ReadFont(ini, L("DiscTitle"), L("DiscTitleFont"), false);
    p.FooterTitle = ini.ReadString(L("FooterTitle"), L("FooterTitle"), QString());
    p.FooterFont = ReadFont(ini, L("FooterTitle"), L("FooterFont"), false);
    p.ItemsFont = ReadFont(ini, L("ItemsFont"), L("ItemsFont"), false);
    p.LinksFont = ReadFont(ini, L("LinksFont"), L("LinksFont"), false);
    p.BackgroundImageFileName = ini.ReadString(L("Background"), L("BackgroundImageFileName"), QString());
    p.BackGroundColor = ini.ReadInteger(L("Background"), L("BackGroundColor"), 0xFFFFFF);
    p.BackGroundLayout = std::clamp(ini.ReadInteger(L("Background"), L("BackGroundLayout"), 1), 0, 2);
    p.NumberOfAlbumsOnDisk = 0;
    // The project becomes the current one before its albums are read, so a cancel can end it
    // through CloseProject.
    main.Project = std::move(project);
    main.ResetAlbumViews(p.ProjectName);
    // The tree holds the disc, its albums and their pictures, at most kMaxTreeNodes in all (a
    // Video CD's segments). What the file holds beyond is named in the log, never dropped unsaid.
    int nodes = 1;
    const QString full = QStringLiteral("the album project holds at most %1 items").arg(kMaxTreeNodes);
    for (int n = 1; n <= albums; ++n) {
      const QString s = QStringLiteral("Album") + QString::number(n);
      // A count beyond the albums the file holds makes no empty albums of its own.
      if (ini.FindSection(s) < 0) {
        VerifyLog().Add(QString());
        // With a count of 5 and no section Album4, n is 4 here and the text says 3 are held.
        VerifyLog().Add(QStringLiteral("The project names %1 albums and holds %2.").arg(albums).arg(n - 1));
        break;
      }
      if (nodes >= kMaxTreeNodes) {
        const QString text = QStringLiteral("The album \"%1\" and its %2 picture(s) were not loaded: %3.")
                                 .arg(ini.ReadString(s, L("AlbumName"), kNewAlbum))
                                 .arg(std::max(ini.ReadInteger(s, L("NumberOfItemsInAlbum"), 0), 0))
                                 .arg(full);
        VerifyLog().Add(QString());
        VerifyLog().Add(text);
        p.LeftOut.push_back({QStringLiteral("album %1 \"%2\"").arg(n).arg(ini.ReadString(s, L("AlbumName"), kNewAlbum)),
                             {text}, QString()});
        // Goes on instead of stopping, so each further album is named as well. None can join after
        // this, as nodes does not shrink.
        continue;
      }
      auto album = std::make_unique<TAlbumObject>();
      InitAlbumObject(*album, main.Settings);
      album->AlbumName = ini.ReadString(s, L("AlbumName"), kNewAlbum);
      album->AlbumFont = ReadFont(ini, s, L("AlbumFont"), false);
      album->BackgroundImageFileName = ini.ReadString(s, L("BackgroundImageFileName"), QString());
      album->BackGroundColor = ini.ReadInteger(s, L("BackGroundColor"), 0xFFFFFF);
      album->BackGroundLayout = std::clamp(ini.ReadInteger(s, L("BackGroundLayout"), 1), 0, 2);
      p.Albums.push_back(std::move(album));
      // Albums join without a gap until the limit is reached, so album n lies at index n - 1 and n
      // can be handed to AddPictureToAlbum as its number.
      p.NumberOfAlbumsOnDisk = n;
      ++nodes;
      main.AddAlbumView(*p.Albums.back(), n);
      main.Pause(500);
      const int items = std::max(ini.ReadInteger(s, L("NumberOfItemsInAlbum"), 0), 0);
      for (int j = 0; j < items; ++j) {
        const QString f = QStringLiteral("File") + QString::number(j);
        const QString file = ini.ReadString(s, f, QString());
        if (nodes >= kMaxTreeNodes) {
          // The album's remaining pictures, each by name (a count beyond the file's entries
          // names no more than it holds).
          QStringList left;
          for (int k = j; k < items; ++k) {
            const QString rest = ini.ReadString(s, QStringLiteral("File") + QString::number(k), QString());
            if (rest.isEmpty()) break;
            left << QStringLiteral("  ") + QDir::toNativeSeparators(rest);
          }
          if (left.isEmpty()) break;
          const QString text = QStringLiteral("%1 picture(s) of the album \"%2\" were not loaded: %3:")
                                   .arg(left.size())
                                   .arg(p.Albums.back()->AlbumName, full);
          VerifyLog().Add(QString());
          VerifyLog().Add(text);
          for (const QString& line : left) VerifyLog().Add(line);
          // Pictures are counted from 1 for the user: with j = 10 and 5 left, the text says
          // pictures 11 to 15.
          p.LeftOut.push_back({QStringLiteral("pictures %1 to %2 of the album \"%3\"")
                                   .arg(j + 1)
                                   .arg(j + left.size())
                                   .arg(p.Albums.back()->AlbumName),
                               QStringList{text} + left, QString()});
          break;
        }
        main.ShowAddFilesProgress(QStringLiteral("Reelmark is adding the file %1 to the project %2.")
                                      .arg(QFileInfo(file).fileName(), p.ProjectName));
        // Asked before each picture, so a cancel takes effect between two files. p must not be
        // used after CloseProject, and the function returns without touching it.
        if (main.AddFilesCancelRequested()) {
          main.Pause(1000);
          main.CloseProject();
          main.ResetAddFilesCancel();
          main.CloseAddFilesProgress();
          return false;
        }
        bool added = false;
        QString why;
        try {
          // The album number is valid here, so false means a name without a suffix, the empty name
          // included. An unreadable picture arrives as an exception, caught here so that it costs
          // one picture and not the whole project.
          added = AddPictureToAlbum(main, p, file, n);
          if (!added)
            why = file.isEmpty() ? QStringLiteral("The project file names no file for picture %1 of the album \"%2\".")
                                       .arg(j + 1)
                                       .arg(p.Albums.back()->AlbumName)
                                 : QStringLiteral("The picture \"%1\" has no extension; it was not loaded.").arg(file);
        } catch (const std::exception& e) {
          why = QString::fromStdString(e.what());
        }
        if (!added) {
          VerifyLog().Add(QString());
          VerifyLog().Add(why);
          p.LeftOut.push_back(
              {QStringLiteral("picture %1 \"%2\" of the album \"%3\"").arg(j + 1).arg(file, p.Albums.back()->AlbumName),
               {why}, QString()});
          continue;
        }
        ++nodes;
        // The picture just added is the album's last. Its index falls below j once earlier ones
        // were left out, so the list is not indexed by j, while the keys still are.
        TImageObject& pic = *p.Albums.back()->Items.back();
        pic.OverlayPicture = ini.ReadString(s, f + L("OverlayPicture"), QString());
        pic.OverlayPictureXPos = ini.ReadInteger(s, f + L("OverlayPictureXPos"), 0);
        pic.OverlayPictureYPos = ini.ReadInteger(s, f + L("OverlayPictureYPos"), 0);
        pic.OverlayPictureStretch = ini.ReadBool(s, f + L("OverlayPictureStretch"), false);
        pic.OverlayPictureTranspCol = ini.ReadInteger(s, f + L("OverlayPictureTranspCol"), 0x1FFFFFFF);
        pic.OverlayTextXPos = ini.ReadInteger(s, f + L("OverlayTextXPos"), 0);
        pic.OverlayTextYPos = ini.ReadInteger(s, f + L("OverlayTextYPos"), 0);
        pic.OverlayTextAlignment = static_cast<std::uint8_t>(std::clamp(ini.ReadInteger(s, f + L("OverlayTextAlignment"), 2), 0, 2));
        pic.OverlayDefaultItemIndex = ini.ReadInteger(s, f + L("OverlayDefaultItemIndex"), 3);
        pic.OverlayTextFont = ReadFont(ini, s, f + L("OverlayTextFont"), true);
        // The bound keeps a damaged count from building a huge text; lines that the file lacks
        // come back empty.
        const int lines = std::clamp(ini.ReadInteger(s, f + L("OverlayTextLineCount"), 0), 0, 1000);
        pic.OverlayText.clear();
        for (int k = 0; k < lines; ++k) pic.OverlayText << ini.ReadString(s, f + L("OverlayTextLine") + QString::number(k), QString());
        const int temp = std::clamp(ini.ReadInteger(s, f + L("TempOverlayTextLineCount"), 0), 0, 1000);
        pic.TempOverlayText.clear();
        for (int k = 0; k < temp; ++k)
          pic.TempOverlayText << ini.ReadString(s, f + L("TempOverlayTextLine") + QString::number(k), QString());
      }
    }
    main.Pause(2000);
    main.CloseAddFilesProgress();
    main.SetCaption(QStringLiteral("Reelmark - ") + p.ProjectName);
    // The temporary folder is not stored in the file; it comes from the current settings.
    p.TempFolder = main.Settings.TempFolder;
    main.SelectFirstAlbum();
    EnableAlbumActions(main);
    if (!VerifyLog().IsEmpty()) main.ShowVerifyLog();
    return true;
  }
  // The video path: defaults first, then the stored values over them. The project is not yet the
  // current one while LoadVideoProject runs.
  NewVideoProject(*project, main.Settings);
  main.ResetVideoViews(QString());
  LoadVideoProject(main, *project, path);
  project->TempFolder = main.Settings.TempFolder;
  main.SetCaption(QStringLiteral("Reelmark - ") + project->ProjectName);
  // Asked before the move, after which project is null.
  const bool hasItems = !project->Videos.empty();
  main.Project = std::move(project);
  EnableVideoActions(main, hasItems);
  return true;
}
