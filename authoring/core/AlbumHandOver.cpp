/*
 * Takes a photo album project through checking, building and hand-over, with HandOverAlbumProject
 * driving the sequence. It refuses an unsuitable project first, then picks a work folder, fills a
 * TPhotoVCDCreator through MakeAlbumBuilder, lets it write its files, and calls CreateProject on
 * the same builder. The project is only read along the way; the builder and the work folder carry
 * the state from step to step, so cleanup has to go through that same builder. RenderPictureStill
 * is a side path that reuses the settings and overlay helpers, so its still is made with the same
 * values as the disc's.
 */
#include "authoring/core/AlbumHandOver.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

QString AlbumDiscName(const QString& projectName) {
  // One character outside 32 to 126 replaces the whole name: "Été" fails at its first letter
  // (201). An empty name passes the loop and comes back empty.
  for (const QChar c : projectName)
    if (c.unicode() < 32 || c.unicode() > 126) return QStringLiteral("New Photoalbum");
  return projectName;
}

QString AlbumWorkFolder(const TVideoCD& project) {
  const QString temp = project.TempFolder.isEmpty() ? QDir::tempPath() : project.TempFolder;
  // The short format usually stops at minutes, so the milliseconds within the current second (0 to
  // 999) help keep two runs in the same minute apart.
  const QString stamp = MakeSafeFileName(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)) +
                        QStringLiteral(" ") + QString::number(QDateTime::currentMSecsSinceEpoch() % 1000);
  // The stamped folder is the parent and "Temp" lies inside it, which is why
  // RemoveEmptyWorkFolders removes two levels. Nothing is created on disk here.
  return JoinPath(JoinPath(temp, WorkFolderName(stamp)), QStringLiteral("Temp"));
}

void SetupAlbumBuilder(TPhotoVCDCreator& b, const TVideoCD& p) {
  b.Overscan = p.UseOverscanFeature;
  b.ShadowSize = p.ShadowWidth;
  b.MakeHtml = p.IncludeHTML;
  b.CopyPictures = p.IncludeOrigFiles;
  b.AspectFactor = p.AspectRatio ? 16.0 / 9.0 : 4.0 / 3.0;
  // Any standard other than 0 or 1 leaves the builder's own StillStandard as it was.
  if (p.VideoStandard == 0) b.StillStandard = 2;
  else if (p.VideoStandard == 1) b.StillStandard = 3;
  b.MenuBackColor = p.BackGroundColor;
  b.MenuBackPicture = p.BackgroundImageFileName;
  b.MenuBackLayout = BuilderBackLayout(p.BackGroundLayout);
  b.TitleText = p.DiscTitle;
  b.SetDiscTitleFont(p.DiscTitleFont);
  b.FooterText = p.FooterTitle;
  b.SetFooterFont(p.FooterFont);
  b.SetItemsFont(p.ItemsFont);
  b.SetLinksFont(p.LinksFont);
  // Must be the same cleaned name that HandOverAlbumProject later passes to CreateProject; both
  // get it from AlbumDiscName.
  b.Title = AlbumDiscName(p.ProjectName);
}

TPhotoAlbum* AddBuilderAlbum(TPhotoVCDCreator& b, const TVideoCD& p, const TAlbumObject& a) {
  TPhotoAlbum* album = b.AddAlbum();
  album->AlbumTitle = a.AlbumName;
  album->SetTitleFont(a.AlbumFont);
  album->PageColor = a.BackGroundColor;
  album->PageBackPicture = a.BackgroundImageFileName;
  // Without a value from AlbumWaitTime the album keeps the wait time it was created with.
  if (const auto wait = AlbumWaitTime(p.ItemDisplayTime)) album->WaitTime = *wait;
  album->PageBackLayout = BuilderBackLayout(a.BackGroundLayout);
  // The three navigation pictures are looked up in the builder's ResourceFolder, so that has to be
  // set before an album is added.
  album->NextPicture = JoinPath(b.ResourceFolder, QStringLiteral("next.bmp"));
  album->PreviousPicture = JoinPath(b.ResourceFolder, QStringLiteral("prev.bmp"));
  album->ReturnPicture = JoinPath(b.ResourceFolder, QStringLiteral("return.bmp"));
  album->TransparentColor = 0xFFFFFF;
  return album;
}

void ApplyImageOverlay(TPhotoAlbumItem& item, const TImageObject& picture) {
  item.PictureFile = picture.FilePath;
  item.OverlayPicture = picture.OverlayPicture;
  item.OverlayLeft = picture.OverlayPictureXPos;
  item.OverlayTop = picture.OverlayPictureYPos;
  item.StretchOverlay = picture.OverlayPictureStretch;
  item.OverlayTransparentColor = picture.OverlayPictureTranspCol;
  // The project keeps the text as a list of lines; the builder takes one string with line feeds
  // between them.
  item.OverlayText = picture.OverlayText.join(QLatin1Char('\n'));
  item.TextLeft = picture.OverlayTextXPos;
  item.TextTop = picture.OverlayTextYPos;
  item.SetTextFont(picture.OverlayTextFont);
  item.TextAlignment = picture.OverlayTextAlignment;
}

std::unique_ptr<TPhotoVCDCreator> MakeAlbumBuilder(const TVideoCD& p, const QString& workFolder,
                                                   const std::function<void(int, int)>& progress) {
  auto b = std::make_unique<TPhotoVCDCreator>();
  b->WorkFolder = workFolder;
  SetupAlbumBuilder(*b, p);
  int total = 0, done = 0;
  // Counted before anything is added, so the total stays fixed while progress runs. Each album is
  // one step and each picture another: albums of 3 and 5 pictures give 1 + 3 + 1 + 5 = 10.
  for (const auto& a : p.Albums) total += 1 + static_cast<int>(a->Items.size());
  for (const auto& a : p.Albums) {
    TPhotoAlbum* album = AddBuilderAlbum(*b, p, *a);
    if (progress) progress(++done, total);
    for (const auto& picture : a->Items) {
      TPhotoAlbumItem* item = album->AddPicture(picture->FilePath);
      ApplyImageOverlay(*item, *picture);
      // Later pictures find a cover already set and leave it alone, so the first one keeps the
      // place.
      if (!album->CoverItem) album->SetCoverItem(item);
      if (progress) progress(++done, total);
    }
  }
  return b;
}

QImage RenderPictureStill(const TVideoCD& project, const TImageObject& picture) {
  TPhotoVCDCreator b;
  // Unlike AlbumWorkFolder this path has no stamp, so each call for the same project names the
  // same folder.
  b.WorkFolder = JoinPath(project.TempFolder.isEmpty() ? QDir::tempPath() : project.TempFolder, QStringLiteral("Temp"));
  SetupAlbumBuilder(b, project);
  // A bare album is enough here: the page settings of AddBuilderAlbum are not applied, only the
  // overlay and the project-wide ones.
  TPhotoAlbum* album = b.AddAlbum();
  TPhotoAlbumItem* item = album->AddPicture(picture.FilePath);
  ApplyImageOverlay(*item, picture);
  item->LoadPicture();
  QImage still = item->RenderStill();
  item->FreePicture();
  return still;
}

namespace {

// After the built files are gone, the work folder's emptied folders go too (a folder that still
// holds something stays).
void RemoveEmptyWorkFolders(const QString& work) {
  // rmdir takes only empty folders, so the order runs from the inside out: the subfolders, the
  // work folder, then its stamped parent.
  for (const char* sub : {"SEGMENT", "VCD", "HTML"}) QDir(work).rmdir(QString::fromLatin1(sub));
  QDir().rmdir(work);
  QDir().rmdir(QFileInfo(work).absolutePath());
}

}  // namespace

void CheckAlbumMakesADisc(const TVideoCD& project) {
  // The stills: each picture, a menu page for every nine of an album, the main menu; a segment
  // of 150 sectors each on the disc.
  std::int64_t stills = 1, copies = 0;
  for (const auto& a : project.Albums) {
    const std::int64_t items = static_cast<std::int64_t>(a->Items.size());
    // Rounds up to whole menu pages: 9 pictures need (9 + 8) / 9 = 1 page, 10 need 2, and an empty
    // album adds none.
    stills += items + (items + 8) / 9;
    // Each copy fills whole 2048-byte sectors, so rounding is done per file: 2049 bytes take 2
    // sectors.
    if (project.IncludeOrigFiles)
      for (const auto& picture : a->Items) copies += (picture->FileSize + 2047) / 2048;
  }
  const QString name = project.ProjectName;
  for (const auto& a : project.Albums)
    if (a->Items.empty())
      throw EPhotoAlbumError(QStringLiteral("The album \"%1\" of the photo album \"%2\" holds no pictures: on the disc "
                                            "it would be a menu entry that leads nowhere. Add pictures to it or remove it.")
                                 .arg(a->AlbumName, name)
                                 .toStdString());
  if (stills > kMaxTreeNodes)
    throw EPhotoAlbumError(QStringLiteral("The photo album \"%1\" needs %2 stills (its pictures, a menu page for every "
                                          "nine of them and the main menu), more than the %3 a Video CD holds.")
                               .arg(name)
                               .arg(stills)
                               .arg(kMaxTreeNodes)
                               .toStdString());
  // At the least the stills and the copies of the pictures in the data track (never less than its
  // fixed size), the MPEG track after it with its gap: an album that cannot fit is refused
  // before anything is rendered (the HTML pages come on top).
  constexpr std::int64_t kMpegTrackSectors = 150 + 75;
  // The fixed size counts units of 512 sectors, 1 MiB each. One album of 20 pictures without
  // copies has 1 + 20 + 3 = 24 stills, or 3600 sectors; a fixed size of 10 gives 5120, which wins,
  // and the 225 of the MPEG track make 5345.
  const std::int64_t least = std::max<std::int64_t>(stills * 150 + copies,
                                                    std::int64_t(project.VideoCDISOTrackFixedSize) * 512) +
                             kMpegTrackSectors;
  const std::int64_t capacity = DiscCapacitySectors(project.CDSize);
  // A capacity of zero or less switches this check off instead of refusing every album.
  if (capacity > 0 && least > capacity)
    throw EPhotoAlbumError(QStringLiteral("The photo album \"%1\" needs at least %2 on the disc%3, more than the %4 "
                                          "of the disc chosen in its properties.")
                               .arg(name, FormatByteSize(least * 2048),
                                    copies > 0 ? QStringLiteral(" (%1 of them copies of its pictures)").arg(FormatByteSize(copies * 2048))
                                               : QString(),
                                    FormatByteSize(capacity * 2048))
                               .toStdString());
}

QString HandOverAlbumProject(TMainFormServices& main, TVideoCD& project, bool write, QString* workFolder,
                             const TAlbumProgress& progress, const TVideoWriteRequest* unattended, int* jobResult) {
  // Has to come first, since the cleanup decisions further down depend on write.
  if (unattended) write = true;
  int pictures = 0;
  for (const auto& a : project.Albums) pictures += static_cast<int>(a->Items.size());
  // Also catches a project without albums, which CheckAlbumMakesADisc would let through because
  // its loops have nothing to visit.
  if (pictures == 0) throw EPhotoAlbumError("The photo album \"" + project.ProjectName.toStdString() + "\" holds no pictures to put on a disc.");
  CheckAlbumMakesADisc(project);
  const QString work = AlbumWorkFolder(project);
  // Set before the build, so the caller knows the folder even when a later step throws.
  if (workFolder) *workFolder = work;
  std::unique_ptr<TPhotoVCDCreator> b = MakeAlbumBuilder(project, work);
  // The callback holds references to main and progress, which is sound because the builder does
  // not outlive this call. It only ever raises cancel and never clears it.
  b->OnProgress = [&main, &progress](const QString& text, int item, bool& cancel, int count) {
    if (progress ? progress(text, item, count) : main.AlbumProgress(text, item, count)) cancel = true;
  };
  try {
    b->WriteVCDFiles();
  } catch (...) {
    // Files go before folders, because the folder cleanup skips whatever still holds something.
    // The exception, a cancel included, then travels on unchanged.
    b->DeleteFiles();
    RemoveEmptyWorkFolders(work);
    throw;
  }
  const QString name = AlbumDiscName(project.ProjectName);
  if (name != project.ProjectName)
    main.StatusText(QStringLiteral("The album disc is named \"%1\": \"%2\" holds characters a disc's album id and "
                                   "volume label cannot take.")
                        .arg(name, project.ProjectName));
  const QString projectFile = JoinPath(work, WorkFolderName(name) + QStringLiteral(".vcd"));
  // The unattended overload does not receive this variable, so there it stays 0 and a return
  // without an exception counts as a written disc.
  int result = 0;
  try {
    if (unattended) b->CreateProject(main, name, *unattended);
    else b->CreateProject(main, name, write, &result);
  } catch (...) {
    if (write) {
      b->DeleteFiles();
      RemoveEmptyWorkFolders(work);
    }
    throw;
  }
  // Reached only when CreateProject returned; after an exception the caller's variable is
  // untouched.
  if (jobResult) *jobResult = result;
  // Written, the disc is done: the built files and discwright's project file go. A dialog closed
  // unwritten or a job that failed leaves the project in discwright's list, which needs them.
  if (write && result == 0) {
    b->DeleteFiles();
    // The project file lies in the work folder, so it must be gone before the folders can be
    // removed.
    QFile::remove(projectFile);
    RemoveEmptyWorkFolders(work);
  }
  // After a successful write this path names a file that was just deleted; it exists only for a
  // project that was kept.
  return projectFile;
}
