// The net-cache disc of the projects node: folders of stored web pages kept on a disc and
// refreshed on it, one session after the other. The run goes through four steps shown in the
// step window: the recorder and its disc, the description, the data, the writing.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>

#include <string>

#include "base/settings/DWRSett.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/Tools.h"
#include "base/ui/DWRStat.h"
#include "base/ui/MsgBoxes.h"
#include "burner/Explorer.h"
#include "burner/WEProgressForm.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/VCD.h"
#include "project/datatrack/SessionImport.h"
#include "project/jobs/WriteDisc.h"
#include "project/views/ProjectViews.h"

namespace {

QString RecorderName(ICDRDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return QString();
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}

// The folder of the data track that holds the stored data: "NETCACHE" in any case, else a new
// "NetCache".
TTreeFileFolder* NetCacheFolder(TTreeDataTrack* data) {
  for (std::size_t i = 0; i < data->SubFolderCount(); ++i) {
    TTreeFileFolder* folder = data->SubFolder(i);
    if (QString::fromStdString(folder->GetName()).compare(QLatin1String("NETCACHE"), Qt::CaseInsensitive) == 0)
      return folder;
  }
  return data->NewSubFolder("NetCache");
}

}  // namespace

TTreeVCDView* TTreeVCDFilesView::InitNetVCD(const QString& folderList) {
  QWidget* owner = FNode && FNode->treeWidget() ? FNode->treeWidget()->window() : QApplication::activeWindow();
  const QString caption = ExplorerTitle();
  TWEProgressForm steps(owner);
  steps.SetStep(1);
  steps.show();

  // 1. The recorder and what its disc holds.
  TQueryCDDlg query(owner);
  if (query.DeviceListView->topLevelItemCount() == 0) {
    MessageBoxCentered(owner, QStringLiteral("Cannot find recorders on your system."), caption, MB_OK | MB_ICONERROR);
    return nullptr;
  }
  if (query.exec() != QDialog::Accepted) return nullptr;
  ComPtr<ICDRDevice> recorder = query.GetSelectedDevice();
  if (!recorder) return nullptr;
  const QString name = RecorderName(recorder.Get());
  TDiscInfo disc{};
  int read;
  {
    ShowStatusWindow(QStringLiteral("Reading Data..."), QStringLiteral("Reading disc"), QStringLiteral("10001"));
    struct THide {
      ~THide() { HideStatusWindow(); }
    } hide;
    read = DeviceNotReadyRetry(
        [&](int mode) {
          disc = TDiscInfo{};
          return recorder->GetDiskInfo(&disc, mode);
        },
        name.toStdString());
  }
  if (read == kDeviceNotReady) return nullptr;   // the user gave up waiting for the drive
  if (read != HW_OK) {
    MessageBoxCentered(owner, QStringLiteral("The disc in the recorder \"%1\" cannot be read.").arg(name), caption,
                       MB_OK | MB_ICONERROR);
    return nullptr;
  }
  // A disc that holds data: its last data session is taken over.
  orv::hw::TTrackInfo lastSession{};
  const bool hasSession = (disc.Status & 3) != dsBlank && orv::datatrack::LastDataTrack(recorder.Get(), lastSession);

  // 2. The description names the project.
  steps.SetStep(2);
  TNewNetVCDDlg description(owner);
  description.TitleEdit->setText(QStringLiteral("CD Internet Cache ") +
                                 QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
  if (description.exec() != QDialog::Accepted) return nullptr;
  const QString title = description.TitleEdit->text().trimmed();
  // The description names the file in the project folder: a date's "/" makes no sub-folder.
  QString base = QString::fromStdString(MakeValidFileName(title.toStdString())).trimmed();
  if (base.isEmpty()) base = QStringLiteral("CD Internet Cache");
  // A folder of their own in the project folder: a description that equals the name of another
  // project never replaces that project's file.
  const QString folder = QDir(GlobalSettings().GetDataPath(1)).filePath(QStringLiteral("Net cache"));
  QDir().mkpath(folder);
  QString file = QDir(folder).filePath(base);
  if (QFileInfo(file).suffix().compare(QLatin1String("vcd"), Qt::CaseInsensitive) != 0) file += QStringLiteral(".vcd");
  // The same description again is the same disc refreshed: its project is made anew.
  if (TTreeVCDView* old = FindProject(file)) old->RemoveFromTree();
  TTreeVCDView* view = AddNewProject(file, title.isEmpty() ? base : title);
  if (!view) return nullptr;
  TTreeVCD* project = view->Project();
  TTreeDataTrack* data = project->AddDataTrack();
  data->FVolumeLabel = "INETCACHE";
  project->RenumberTracks();
  project->Save();
  SaveProjectList();
  view->Sync();
  SelectNode(view);

  // 3. The data: the disc's last session, then the folders' entries.
  steps.SetStep(3);
  try {
    if (hasSession) {
      orv::datatrack::ImportSession(*data, recorder.Get(), lastSession, nullptr, true);
      if (project->FAddFlags & afCancelled) return nullptr;
    }
  } catch (const EAbort&) {
    return nullptr;   // the user cancelled the import
  }
  project->BeginAddFiles(2);
  // Every folder and file question answered with yes, an entry replaced only by a newer one.
  project->FAddFlags = afFoldersYesToAll | afFilesYesToAll | afOnlyNewer;
  bool cancelled = false;
  std::exception_ptr failure;
  try {
    TTreeFileFolder* cache = NetCacheFolder(data);
    view->Sync();
    if (TModelTreeData* node = TModelTreeData::ViewOf(cache)) SelectNode(node);
    for (const QString& source : folderList.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      if (source.trimmed().isEmpty()) continue;
      const QFileInfo info(source);
      if (!info.isDir()) {
        // Said, not dropped in silence; the other folders still follow.
        project->Questions().Report(
            QStringLiteral("\"%1\" is no folder: nothing of it was added.").arg(source).toStdString());
        continue;
      }
      project->Questions().ShowAddingFolder(
          QStringLiteral("Adding Files from Folder \"%1\"...").arg(source).toStdString());
      cache->AddDirectoryContents(info.absoluteFilePath().toStdString());
      if (project->FAddFlags & afCancelled) {
        cancelled = true;
        break;
      }
    }
    project->RenumberTracks();
  } catch (const EAbort&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The adding ends in every case: the window closes and the project is saved.
  project->EndAddFiles();
  view->Sync();
  if (failure) std::rethrow_exception(failure);
  if (cancelled) return nullptr;

  // 4. The writing, on the recorder chosen at the start.
  steps.SetStep(4);
  WriteDisc(project, recorder.Get(), false);
  return view;
}
