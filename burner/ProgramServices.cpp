#include "burner/ProgramServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

#include <cstdio>

#include "base/appsettings/Settings.h"
#include "base/appsettings/SettingsDlg.h"
#include "base/vclutil/VCLUtil.h"
#include "burner/Explorer.h"
#include "base/vclutil/HelpPages.h"
#include "burner/HardwareTree.h"
#include "burner/StatusDisplay.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "device/periphery/AIWarn.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "project/PersistentData.h"
#include "project/VCD.h"
#include "project/forms/FilePropForm.h"
#include "project/forms/WizardDiscDrives.h"
#include "project/forms/WriteSettingsDlg.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/TaskScheduler.h"
#include "project/jobs/WizardTrackList.h"
#include "project/jobs/ui/JobWindows.h"
#include "project/ui/ErrorLogForm.h"
#include "project/views/AudioPane.h"
#include "project/views/ProjectViews.h"

namespace {

// The window every service of the window addresses; services that outlive it do nothing.
QPointer<TVCDExplorer> gWindow;

// The tree node of a project while the window shows it.
TModelTreeData* ProjectNode(TTreeVCD* project) {
  if (!gWindow || !project) return nullptr;
  // Only a project the projects node still holds: a queued call may come after it was closed.
  TTreeVCDFiles* projects = gWindow->ProjectsNode() ? gWindow->ProjectsNode()->Projects() : nullptr;
  bool held = false;
  for (std::size_t i = 0; projects && i < projects->ProjectCount() && !held; ++i) held = projects->Project(i) == project;
  return held ? TModelTreeData::ViewOf(project) : nullptr;
}

// The reading of a large project: its node greyed and the status bar's progress, repainted on
// the spot (the reading runs on the main thread, between two events).
class TProjectReadProgress : public IReadProgress {
 public:
  explicit TProjectReadProgress(TTreeVCD* project) : FProject(project) {}
  void Start(std::int32_t maximum, const std::string& text) override {
    if (!gWindow || !gWindow->StatusDisplay) return;
    if (TModelTreeData* node = ProjectNode(FProject)) node->SetCut(true);
    TExplorerStatusDisplay* display = gWindow->StatusDisplay;
    display->SetBusy(true);
    display->StartProgress(maximum);
    display->SetStatusText(QString::fromStdString(text));
    display->SetIcon(QStringLiteral("107"));
    FPosition = 0;
    FPainted.start();
    Paint();
  }
  void Step(std::int32_t by) override {
    if (!gWindow || !gWindow->StatusDisplay) return;
    FPosition += by;
    gWindow->StatusDisplay->SetProgress(std::min(FPosition, gWindow->StatusDisplay->Max));
    if (FPainted.elapsed() >= 100) Paint();
  }
  void Stop() override {
    if (!gWindow || !gWindow->StatusDisplay) return;
    gWindow->StatusDisplay->SetStatusText(QString());
    gWindow->StatusDisplay->SetBusy(false);
    if (TModelTreeData* node = ProjectNode(FProject)) node->SetCut(false);
  }

 private:
  void Paint() {
    FPainted.restart();
    if (gWindow && gWindow->isVisible()) gWindow->statusBar()->repaint();
  }
  TTreeVCD* FProject;
  std::int32_t FPosition = 0;
  QElapsedTimer FPainted;
};

// The window a modal service window belongs to: the modal window on the screen (the write
// dialog, a job's progress window), else the main window.
QWidget* OwnerWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return gWindow.data();
}

}  // namespace

void InstallProgramServices(TVCDExplorer* window) {
  gWindow = window;
  // The settings dialog's auto-insert check and virus-scan engine binding.
  InstallPeripheryServices();
  // The settings dialog that the wizard's settings open.
  InstallSettingsDialog();
  // The writing jobs' own windows (summary, shut-down countdown).
  orv::jobs::InstallJobWindows();
  // Whether a task scheduler runs (the write dialog's "Scheduled tasks").
  InitTaskScheduler();
  // Help buttons of the property sheets: the local help pages.
  if (!HelpFolder().isEmpty()) HelpContextHandler() = [](int context) { OpenHelpPage(context); };
  // "&Settings..." and "Disc &Info..." of the write dialog: the recorder's property sheet.
  TWriteSettingsDlg::ShowDevicePage() = [](ICDRDevice* recorder, int page) {
    ShowDevicePropertyPage(recorder, page, OwnerWindow());
  };
  if (!window) return;

  TJobServices& jobs = JobServices();
  // A changer job's production status: one row per slot, modally on the main thread.
  jobs.ShowSlots = [](const std::vector<std::int32_t>& results) {
    TSlotStatusDlg dialog(OwnerWindow());
    dialog.ShowSlots(QList<int>(results.begin(), results.end()));
    dialog.exec();
  };
  // The project node greyed while its job writes; the job calls from its own thread.
  jobs.SetProjectCut = [](TTreeVCD* project, bool cut) {
    QMetaObject::invokeMethod(
        qApp,
        [project, cut] {
          if (TModelTreeData* node = ProjectNode(project)) node->SetCut(cut);
        },
        Qt::QueuedConnection);
  };
  // The end of a write brings the window to the user (never the window of a hidden start).
  jobs.BringToFront = [] {
    if (gWindow && !gWindow->HiddenStart()) orv::BringWindowToFront(gWindow.data());
  };
  // JobServices.SaveProjectList (every open project saved before a write) lives with the window:
  // its constructor sets it and its destructor clears it.

  // Several errors of a project's load together in the error log window; the reading of large
  // projects with progress.
  ProjectServices().ShowLoadErrors = [](TTreeVCD*, const std::vector<std::string>& errors) {
    ShowErrorLog(errors, OwnerWindow());
  };
  ProjectServices().CreateReadProgress = [](TTreeVCD* project) -> std::unique_ptr<IReadProgress> {
    if (!gWindow || gWindow->HiddenStart()) return nullptr;
    return std::make_unique<TProjectReadProgress>(project);
  };

  // "Find Source" of a file's sheet: the file in the file-system pane.
  TPropFormFile::FindSourceHandler() = [](const QString& path) {
    if (gWindow) gWindow->ShowInFileSystem(path);
  };

  // The project views' dialogs, with the main window as owner.
  TProjectViewServices& views = ProjectViewServices();
  views.SelectFiles = [] {
    orv::dialogs::TFileDialogRequest request;
    request.MultiSelect = true;
    request.FileMustExist = true;
    return orv::dialogs::TDialogService::Instance().OpenFile(request) ? request.Files : QStringList();
  };
  views.SelectFolder = [](const QString& title) {
    orv::dialogs::TFolderRequest request;
    request.Title = title;
    return orv::dialogs::TDialogService::Instance().SelectFolder(request) ? request.Path : QString();
  };
  views.ConfirmDeleteFolder = [](const QString& name) {
    return TConfirmDeleteDlg::Execute(true, 1, name, gWindow.data()) == IDYES;
  };
  // As the desktop's own move to the trash: asked first, and a file that cannot go is said.
  views.MoveToTrash = [](const QString& file) {
    auto& dialogs = orv::dialogs::TDialogService::Instance();
    const QString name = QFileInfo(file).fileName();
    if (dialogs.MessageBox(gWindow.data(), QStringLiteral("Are you sure you want to move \"%1\" to the trash?").arg(name),
                           QStringLiteral("Confirm File Delete"), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
    // The home trash lies in the user's data folder, which Qt does not make when it is missing
    // (it would put the file in a "files" folder of the working directory).
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (QFile::moveToTrash(file)) return true;
    dialogs.MessageBox(gWindow.data(), QStringLiteral("\"%1\" could not be moved to the trash; the project stays in the list.").arg(file),
                       QStringLiteral("Error Deleting File"), MB_OK | MB_ICONERROR);
    return false;
  };
  views.Beep = [] { QApplication::beep(); };
  // A project leaving the tree leaves the address bar too.
  views.ProjectRemoved = [](TTreeVCD*) {
    if (gWindow) QMetaObject::invokeMethod(gWindow.data(), [] { if (gWindow) gWindow->UpdateTreeComboBox(); }, Qt::QueuedConnection);
  };
}

QStringList EmptyServiceHooks() {
  QStringList empty;
  auto check = [&empty](const char* name, bool filled) {
    if (!filled) empty << QString::fromLatin1(name);
  };
#define ORV_HOOK(owner, member) check(#owner "." #member, static_cast<bool>(owner().member))
  ORV_HOOK(JobServices, StopStatusPolling);
  ORV_HOOK(JobServices, SaveProjectList);
  ORV_HOOK(JobServices, Recorders);
  ORV_HOOK(JobServices, CreateWriteDialog);
  ORV_HOOK(JobServices, SetWritingMark);
  ORV_HOOK(JobServices, SetDevicesCut);
  ORV_HOOK(JobServices, DeviceCut);
  ORV_HOOK(JobServices, SetProjectCut);
  ORV_HOOK(JobServices, SuspendDeviceStatusThread);
  ORV_HOOK(JobServices, BringToFront);
  ORV_HOOK(JobServices, DisplaySummary);
  ORV_HOOK(JobServices, ShutDownAfterWrite);
  ORV_HOOK(JobServices, JukeSim);
  ORV_HOOK(JobServices, ShowSlots);
  ORV_HOOK(JobServices, ShowSummary);
  ORV_HOOK(JobServices, ShowShutDownCountdown);
  // JobServices.AutomationSettings belongs to the automation server while it runs.
  ORV_HOOK(ProjectViewServices, WriteDisc);
  ORV_HOOK(ProjectViewServices, NewTrack);
  ORV_HOOK(ProjectViewServices, EditLabel);
  ORV_HOOK(ProjectViewServices, ShowProjectProperties);
  ORV_HOOK(ProjectViewServices, ShowTrackProperties);
  ORV_HOOK(ProjectViewServices, ShowDataTrackProperties);
  ORV_HOOK(ProjectViewServices, ShowFolderProperties);
  ORV_HOOK(ProjectViewServices, ShowFileProperties);
  ORV_HOOK(ProjectViewServices, SaveISOImage);
  ORV_HOOK(ProjectViewServices, ImportMultisession);
  ORV_HOOK(ProjectViewServices, SelectFolder);
  ORV_HOOK(ProjectViewServices, SelectFiles);
  ORV_HOOK(ProjectViewServices, ConfirmDeleteFolder);
  ORV_HOOK(ProjectViewServices, MoveToTrash);
  ORV_HOOK(ProjectViewServices, Beep);
  ORV_HOOK(ProjectViewServices, ProjectRemoved);
  ORV_HOOK(AudioPaneServices, CreatePlayer);
  ORV_HOOK(AudioPaneServices, CreateEditor);
  ORV_HOOK(AudioPaneServices, RefreshSelection);
  ORV_HOOK(AudioPaneServices, CreateArranger);
  ORV_HOOK(SettingsServices, IsAutoInsertWarningOff);
  ORV_HOOK(SettingsServices, SetAutoInsertWarningOff);
  ORV_HOOK(SettingsServices, RunAutoInsertCheck);
  ORV_HOOK(SettingsServices, ReadVirusEngineInfo);
  ORV_HOOK(SettingsServices, WaveDevices);
  ORV_HOOK(SettingsServices, TerminateApplication);
  ORV_HOOK(TWizardTrackList::MultisessionServices, MatchesTrack);
  ORV_HOOK(TWizardTrackList::MultisessionServices, ImportSession);
  ORV_HOOK(ProjectServices, ShowLoadErrors);
  ORV_HOOK(ProjectServices, CreateReadProgress);
#undef ORV_HOOK
  check("TWriteSettingsDlg.ShowDevicePage", static_cast<bool>(TWriteSettingsDlg::ShowDevicePage()));
  check("TPropFormFile.FindSourceHandler", static_cast<bool>(TPropFormFile::FindSourceHandler()));
  check("HelpContextHandler", static_cast<bool>(HelpContextHandler()));
  check("TTreeCDTrack.SaveRangeHandler", static_cast<bool>(TTreeCDTrack::SaveRangeHandler));
  check("WizardDiscDrives", static_cast<bool>(WizardDiscDrives()));
  check("TModelTreeData.OnDestroyed", static_cast<bool>(TModelTreeData::OnDestroyed));
  check("InitTaskScheduler", TaskSchedulerChecked());
  for (std::uint8_t kind : {ttData, ttAudio, ttImage, ttCustom})
    if (!TWizardTrackList::HasTrackCreator(kind)) empty << QStringLiteral("TWizardTrackList.TrackCreator(%1)").arg(kind);
  return empty;
}
