/*
 * Carries the open project through its life: made, read, saved, closed and kept in the recent
 * list. W.Project is the shared state. New (unless the wizard is showing) and Close settle the
 * open project through ReleaseOpenProject, Open through Save, and each of these saves by way of
 * Write. A project made or read stands in W.Project before ShowViews fills the window from it and
 * sets the actions; the views are released before New or OpenFile takes the old one away.
 */
#include "authoring/ui/ProjectFileActions.h"

#include "authoring/core/CheckFiles.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <exception>

namespace {

const QString kCaption = QStringLiteral("Reelmark");
using A = TAuthoringAction;

}  // namespace

// Depending on the locale the short date can hold slashes, which a file name cannot, so the
// album's name goes through MakeSafeFileName.
QString TProjectFileActions::DefaultName(TWorkMode kind) {
  switch (kind) {
    case wmVideoCD1: return QStringLiteral("New VideoCD 1.0");
    case wmVideoCD2: return QStringLiteral("New VideoCD 2.0");
    case wmSuperVCD: return QStringLiteral("New SuperVCD");
    default:
      return MakeSafeFileName(QStringLiteral("New Photo album ") + QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
  }
}

// The video literals end in a semicolon so that the joined patterns can follow directly; a new
// literal has to keep it, or two masks run together.
QString TProjectFileActions::SourceMask(TWorkMode kind) {
  switch (kind) {
    // The files each kind took from the start, then what the conversion reads besides.
    case wmVideoCD1:
      return QStringLiteral("*.VOB;*.IFO;*.MPG;*.MPEG;*.MOV;*.AVI;*.QT;") + ConvertibleVideoPatterns().join(QLatin1Char(';'));
    case wmVideoCD2:
      return QStringLiteral("*.MPG;*.MPEG;*.MOV;*.AVI;*.QT;") + ConvertibleVideoPatterns().join(QLatin1Char(';'));
    case wmSuperVCD:
      return QStringLiteral("*.VOB;*.QT;*.IFO;*.MOV;*.AVI;*.MPG;*.MPEG;") + ConvertibleVideoPatterns().join(QLatin1Char(';'));
    default:
      return QStringLiteral(
          "*.TIF;*.TIFF;*.FAX;*.BW;*.RGB;*.RGBA;*.SGI;*.CEL;*.PIC;*.TGA;*.VST;*.ICB;*.VDA;*.WIN;*.PCX;*.PCC;*.SCR;*.PCD;"
          "*.PPM;*.PGM;*.PBM;*.CUT;*.PAL;*.GIF;*.RLA;*.RPF;*.BMP;*.RLE;*.DIB;*.PSD;*.PDD;*.PSP;*.PNG;*.JPG;*.JPEG");
  }
}

// ShowViews and Close call this. An open video project without files gets its properties, label
// editor, capture, Close and Save As, but no writing, check or preview. Save is switched off in
// every case, since a project just shown has no change yet.
void TProjectFileActions::SetProjectActions(bool open, bool album, bool hasItems) {
  // Writing needs items (an album always has its menu); the picture actions are the pages' own.
  for (A a : {A::acCreateVideoCD, A::acCreateVirtualCD, A::acalCreateVCD, A::acalCreateVirtualCD})
    W.EnableAction(a, open && (album || hasItems));
  for (A a : {A::acCheckProject, A::acPreviewProject, A::acalCheckProject, A::acalPreviewProject})
    W.EnableAction(a, open && !album && hasItems);
  for (A a : {A::acProjectProperties, A::acLabelEditor, A::acCloseProject, A::acalProperties, A::acalLabelEditor})
    W.EnableAction(a, open);
  W.EnableAction(A::acNewAlbum, open && album);
  W.EnableAction(A::acalNewAlbum, open && album);
  W.EnableAction(A::acCaptureVideo, open && !album);
  for (A a : {A::acEditPicture, A::acalEditPicture, A::acalEditOverlay}) W.EnableAction(a, false);
  // Save waits for a change; Save As is there while a project is open.
  W.EnableAction(A::acSaveProject, false);
  W.EnableAction(A::acalSaveProject, false);
  W.EnableAction(A::acSaveProjectAs, open);
  W.EnableAction(A::acalSaveProjectAs, open);
}

// The one way to a project file. knownName counts only when the project has a file name, so Save
// on a new project passes false just as SaveAs does. A false result covers no project, a save that
// was not carried out and an exception, which is shown here; Modified and the Save action then
// stay as they were.
bool TProjectFileActions::Write(bool knownName) {
  if (!W.Project) return false;
  TVideoCD& p = *W.Project;
  const bool album = p.WorkMode == wmPhotoAlbum;
  bool written = false;
  try {
    written = album ? SaveAlbumProject(W, p, p.ProjectFileName, knownName && !p.ProjectFileName.isEmpty())
                    : SaveVideoProject(W, p, p.ProjectFileName, knownName && !p.ProjectFileName.isEmpty());
  } catch (const std::exception& e) {
    W.MessageBox(QStringLiteral("The project \"%1\" could not be saved: %2").arg(p.ProjectName, QString::fromUtf8(e.what())),
                 kCaption, mbOK | mbIconError);
    return false;
  }
  if (!written) return false;
  W.Modified = false;
  W.EnableAction(album ? A::acalSaveProject : A::acSaveProject, false);
  // The recent list is stored, and entries whose files are gone are dropped.
  W.Settings.Save();
  W.Settings.Load();
  W.Settings.Save();
  return true;
}

bool TProjectFileActions::Save() { return Write(true); }

bool TProjectFileActions::SaveAs() {
  if (!W.Project) {
    W.EnableAction(A::acSaveProjectAs, false);
    return false;
  }
  return Write(false);
}

// True means that the caller may drop the project: there was none, the user declined to save, or
// the save succeeded. False comes only after a Yes whose save did not go through, and the caller
// must then leave the project open.
bool TProjectFileActions::ReleaseOpenProject() {
  if (!W.Project) return true;
  const QString question = W.Project->ProjectFileName.isEmpty()
                               ? QStringLiteral("Do you want to save the unsaved project into a project file ?")
                               : QStringLiteral("Do you want to save the changes into the existing project file ?");
  if (W.MessageBox(question, kCaption, mbYesNo | mbIconQuestion) != idYes) return true;
  return Save();
}

void TProjectFileActions::ShowViews(TVideoCD& p) {
  if (p.WorkMode == wmPhotoAlbum) {
    W.ResetAlbumViews(p.ProjectName);
    // Albums are numbered from 1 in the views: index 0 is passed as album 1, and its pictures
    // carry the same number.
    for (std::size_t a = 0; a < p.Albums.size(); ++a) {
      W.AddAlbumView(*p.Albums[a], static_cast<int>(a) + 1);
      for (const auto& pic : p.Albums[a]->Items) W.AddPictureView(*pic, static_cast<int>(a) + 1);
    }
  } else {
    W.ResetVideoViews(p.ProjectName);
    for (const auto& v : p.Videos) W.AddVideoView(*v);
  }
  W.SetCaption(kCaption + QStringLiteral(" - ") + p.ProjectName);
  W.ShowProjectPage(p.WorkMode == wmPhotoAlbum);
  SetProjectActions(true, p.WorkMode == wmPhotoAlbum, !p.Videos.empty());
  // The first album is selected once the project counts as open: a selection made before it
  // (a window that had no project open yet, as at a start with a file named) would leave the
  // album's picture page unshown and the empty video list in its place.
  if (p.WorkMode == wmPhotoAlbum) W.SelectFirstAlbum();
  W.RepaintSizeBar();
}

bool TProjectFileActions::NewProject(TWorkMode kind) {
  if (!W.WizardShowing() && !ReleaseOpenProject()) return false;
  // The views were given references to the project's videos and pictures, so they let go before
  // the reset destroys those objects.
  W.ReleaseViews();
  W.Project.reset();
  W.SetSourceFolder(kind == wmPhotoAlbum ? W.Settings.ImagesFolder : W.Settings.VideoFolder, SourceMask(kind));
  auto p = std::make_unique<TVideoCD>();
  p->WorkMode = kind;
  p->VideoCDVersion = static_cast<std::uint16_t>(kind == wmPhotoAlbum ? 0 : kind);
  p->ProjectName = DefaultName(kind);
  p->ProjectType = QStringLiteral("VideoCD");
  NewVideoProject(*p, W.Settings);
  // Cleared after NewVideoProject, so that a publisher filled in from the settings does not stay
  // in the new project.
  p->PublisherText.clear();
  if (kind == wmVideoCD2 || kind == wmPhotoAlbum) NewAlbumProject(*p, W.Settings);
  if (kind == wmPhotoAlbum) {
    p->BackgroundImageFileName = W.Settings.DefaultBackground;
    p->VideoCDISOTrackFixedSize = 4;
    p->UseOverscanFeature = false;
    auto album = std::make_unique<TAlbumObject>();
    InitAlbumObject(*album, W.Settings);
    album->AlbumName = orv::authoring::texts::kNewAlbum;
    p->Albums.push_back(std::move(album));
    p->NumberOfAlbumsOnDisk = 1;
  }
  p->TempFolder = W.Settings.TempFolder;
  W.Project = std::move(p);
  ShowViews(*W.Project);
  W.Modified = false;
  return true;
}

// Nothing here saves the open project; a caller that wants it saved does so first, as Open does.
// On success the previous project is destroyed when the method returns, after the new one's views
// are built.
bool TProjectFileActions::OpenFile(const QString& path) {
  // The open project is kept aside while the file is read; it comes back when reading fails.
  W.ReleaseViews();
  std::unique_ptr<TVideoCD> previous = std::move(W.Project);
  bool opened = false;
  QString problem;
  try {
    opened = LoadAlbumProject(W, path);
  } catch (const std::exception& e) {
    problem = QString::fromUtf8(e.what());
  }
  if (opened && W.Project) {
    W.Modified = false;
    ShowViews(*W.Project);
    return true;
  }
  if (!problem.isEmpty())
    W.MessageBox(QStringLiteral("The project file %1 cannot be read: %2").arg(QDir::toNativeSeparators(path), problem), kCaption,
                 mbOK | mbIconError);
  // The move also destroys whatever a failed read left in W.Project. The views were released
  // above, so they are built again for the project that came back.
  W.Project = std::move(previous);
  if (W.Project) ShowViews(*W.Project);
  return false;
}

bool TProjectFileActions::Open() {
  // The open project is saved first without a question; a cancelled save dialog keeps it open.
  if (W.Project && !Save()) return false;
  const QString path = W.OpenProjectDialog(W.Settings.ProjectFolder);
  if (path.isEmpty()) return false;
  return OpenFile(path);
}

// Without an open project no question is asked, but the window is still set back to its start
// state. The wizard relies on this: it resets the project itself and then calls Close.
bool TProjectFileActions::Close() {
  if (W.Project && !ReleaseOpenProject()) return false;
  W.ShowStartPage();
  W.ResetVideoViews(QString());
  W.Project.reset();
  SetProjectActions(false, false, false);
  W.EnableAction(A::acSaveProjectAs, false);
  W.EnableAction(A::acalSaveProjectAs, false);
  W.SetCaption(kCaption);
  W.RepaintSizeBar();
  W.Modified = false;
  return true;
}

// Entries whose file is missing are skipped in the returned copy only; the settings list keeps
// them.
std::vector<TProjectPropObject> TProjectFileActions::RecentProjects() const {
  std::vector<TProjectPropObject> out;
  for (const TProjectPropObject& p : W.Settings.ProjectList)
    if (QFileInfo(p.FileName).isFile()) out.push_back(p);
  return out;
}

void TProjectFileActions::RemoveRecent(const QString& fileName) {
  auto& list = W.Settings.ProjectList;
  std::erase_if(list, [&](const TProjectPropObject& p) { return p.FileName == fileName; });
  W.Settings.Save();
}
