#include "burner/AppAutomation.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "base/settings/DWRSett.h"
#include "platform/win/DialogService.h"
#include "burner/Explorer.h"
#include "burner/HardwareTree.h"
#include "burner/Shell.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Exception.h"
#include "project/VCD.h"
#include "project/automation/ProjectAutomation.h"
#include "project/views/ProjectViews.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WriteDisc.h"
#include "base/tools/StartFlags.h"

using orv::automation::Guard;
using orv::automation::NilPath;
using orv::automation::Refuse;

namespace {

TDiscwrightAutomation* gAutomation = nullptr;
std::unique_ptr<TCOMGeneralSettings> gSettings;

}  // namespace

// --- settings ------------------------------------------------------------------------------------

int TCOMGeneralSettings::ASPIType() const { return GlobalSettings().ASPIType(); }

void TCOMGeneralSettings::SetASPIType(int v) {
  Guard([&] {
    // The binding kinds of the hardware library.
    if (v < 0 || v > 3) Refuse(QStringLiteral("ASPIType: the value %1 is outside 0 to 3.").arg(v));
    GlobalSettings().SetASPIType(v);
  });
}

bool TCOMGeneralSettings::DeveloperMode() const { return GlobalSettings().Developer() && GlobalSettings().ODSLog(); }

void TCOMGeneralSettings::SetDeveloperMode(bool v) {
  // The value given, not "on" whatever was passed.
  GlobalSettings().SetDeveloper(v);
  GlobalSettings().SetODSLog(v);
}

QString TCOMGeneralSettings::DataPath(int PathSpecifier) {
  return Guard([&] {
    if (PathSpecifier < 0 || PathSpecifier > 3)
      Refuse(QStringLiteral("DataPath: the index %1 is outside 0 to 3.").arg(PathSpecifier));
    return GlobalSettings().GetDataPath(PathSpecifier);
  });
}

void TCOMGeneralSettings::SetDataPath(int PathSpecifier, const QString& Path) {
  Guard([&] {
    if (PathSpecifier < 0 || PathSpecifier > 3)
      Refuse(QStringLiteral("DataPath: the index %1 is outside 0 to 3.").arg(PathSpecifier));
    GlobalSettings().SetDataPath(PathSpecifier, Path);
  });
}

// --- projects ------------------------------------------------------------------------------------

int TCOMProjects::Count() const { return static_cast<int>(FProjects->ProjectCount()); }

QDBusObjectPath TCOMProjects::Item(int Number) {
  return Guard([&] {
    if (Number < 0) Refuse(QStringLiteral("Item: the number %1 is below 0.").arg(Number));
    if (static_cast<std::size_t>(Number) >= FProjects->ProjectCount()) return QDBusObjectPath(NilPath());
    return QDBusObjectPath(FObjects->ProjectPath(FProjects->Project(static_cast<std::size_t>(Number))));
  });
}

TTreeVCD* TCOMProjects::OpenProject(const QString& name, bool create) {
  // Opening this file is the call's job; the name is taken as a path, never relative to the
  // server's folder.
  if (name.isEmpty() || !QFileInfo(name).isAbsolute())
    Refuse(QStringLiteral("\"%1\" is not an absolute file name.").arg(name));
  const std::string file = name.toStdString();
  TTreeVCD* listed = FProjects->FindProject(file);
  if (listed && !create) return listed;
  TTreeVCD* project = nullptr;
  if (create) {
    // Add makes the project anew under that name, as an empty project saved at once: a project
    // of that name, listed or only on disk, is replaced (one being written is refused). Whatever
    // is there must be a project: any other file, or a folder, is refused with the reason it
    // could not be read as one, and left as it is. A project known by its header is replaced
    // without reading its tracks, so one whose track files are gone (a hand-over repeated after
    // its files were cleared away) does not block its own replacement.
    if (listed) {
      listed->CheckNotWriting();
    } else if (QFileInfo::exists(name)) {
      TTreeVCD* existing = FProjects->AddProject(file);
      if (!existing->HasHeader()) {
        const QString error = orv::automation::LoadTracksForClient(existing);
        if (!error.isEmpty()) {
          FProjects->RemoveProject(existing);
          Refuse(error);
        }
      }
      listed = existing;
    }
    if (listed) FProjects->RemoveProject(listed);
    project = FProjects->NewProject(file);
  } else if (QFileInfo::exists(name)) {
    // An existing project keeps its tracks: they are read before anything can save it.
    project = FProjects->AddProject(file);
    const QString error = orv::automation::LoadTracksForClient(project);
    if (!error.isEmpty()) {
      FProjects->RemoveProject(project);
      Refuse(error);
    }
  } else {
    return nullptr;
  }
  if (OnChanged) OnChanged();
  return project;
}

QDBusObjectPath TCOMProjects::Add(const QString& Name) {
  return Guard([&] { return QDBusObjectPath(FObjects->ProjectPath(OpenProject(Name, true))); });
}

void TCOMProjects::ImportDDP(const QString& DDPPath, const QString& Filename) {
  Guard([&] {
    // The set is named by its identification file or by the folder that holds "ddpid".
    if (DDPPath.isEmpty() || !QFileInfo(DDPPath).isAbsolute())
      Refuse(QStringLiteral("ImportDDP: \"%1\" is not an absolute path of a DDP identification file.").arg(DDPPath));
    const QFileInfo given(DDPPath);
    const QString id = given.isDir() ? QDir(DDPPath).filePath(QStringLiteral("ddpid")) : given.absoluteFilePath();
    if (!QFileInfo(id).isFile()) Refuse(QStringLiteral("ImportDDP: the DDP identification file \"%1\" does not exist.").arg(id));
    QString file = Filename;
    if (file.isEmpty()) {
      const QString folder = QFileInfo(id).absolutePath();
      const QDate today = QDate::currentDate();
      file = QDir(folder).filePath(
          QString::fromStdString(FProjects->DDPProjectName(today.day(), today.month(), folder.toStdString())) +
          QStringLiteral(".vcd"));
    } else if (!QFileInfo(file).isAbsolute()) {
      Refuse(QStringLiteral("\"%1\" is not an absolute file name.").arg(file));
    }
    FProjects->ImportDDP(id.toStdString(), file.toStdString());
    if (OnChanged) OnChanged();
  });
}

// --- the remote control ---------------------------------------------------------------------------

TTreeVCD* TCOMTreeVCD::Project() const {
  if (!FProject || FLife.expired()) Refuse(QStringLiteral("No project is open."));
  return FProject;
}

void TCOMTreeVCD::Open(const QString& Filename, int Mode) {
  Guard([&] {
    if (Mode < 0 || Mode > 2) Refuse(QStringLiteral("Open: the mode %1 is not 0, 1 or 2.").arg(Mode));
    if (!FProjects) Refuse(QStringLiteral("No project list."));
    if (Mode == 2) {
      // A net project: no file is looked up, the project of an earlier Open stays.
      if (!FProject || FLife.expired())
        Refuse(QStringLiteral("Open: a net project needs a project opened before (mode 0 or 1)."));
      FOpenMode = Mode;
      return;
    }
    TTreeVCD* project = Filename.isEmpty() ? nullptr : FProjects->OpenProject(Filename, false);
    if (!project) {
      FAborted = true;
      return;
    }
    FProject = project;
    FLife = project->Life.Watch();
    FOpenMode = Mode;
    if (Mode == 1) project->BeginAddFiles(2);
  });
}

void TCOMTreeVCD::Close() {
  Guard([&] {
    TTreeVCD* p = Project();
    // The end of a drag operation saves what was added.
    if (FOpenMode == 1) p->EndAddFiles();
  });
}

void TCOMTreeVCD::AddFileName(const QString& Filename) {
  Guard([&] {
    TTreeVCD* p = Project();
    p->CheckNotWriting();
    p->FAddFlags = FOverwriteAll ? 35 : 0;
    p->AddFile(Filename.toStdString());
  });
}

void TCOMTreeVCD::BurnCD() {
  Guard([&] {
    TTreeVCD* p = Project();
    if (!JobServices().CreateWriteDialog) Refuse(QString::fromUtf8(kNoWriteDialogText));
    TWritingThread* job = WriteDisc(p, nullptr, false);
    if (!job) Refuse(QStringLiteral("The project was not written."));
    if (StartedHidden) orv::automation::AnswerAtJobEnd(job, nullptr);
  });
}

void TCOMTreeVCD::InitNetVCD(const QString& Path) {
  Guard([&] {
    if (!FProjects || !FProjects->InitNetVCD)
      Refuse(QStringLiteral("InitNetVCD: the net-cache disc needs the program's window."));
    // The run tells the user itself why it stopped; the client hears that nothing was made.
    if (!FProjects->InitNetVCD(Path)) Refuse(QStringLiteral("No net-cache disc was made for \"%1\".").arg(Path));
  });
}

void TCOMTreeVCD::ShowNewTrackWizard(int) {
  Guard([&] {
    TTreeVCD* p = Project();
    p->CheckNotWriting();
    if (!ProjectViewServices().NewTrack) Refuse(QStringLiteral("The new-track wizard needs the program's window."));
    ProjectViewServices().NewTrack(p);
  });
}

void TCOMTreeVCD::LabelEditor() {
  Guard([&] {
    TTreeVCD* p = Project();
    if (!ProjectViewServices().EditLabel) Refuse(QStringLiteral("The label editor needs the program's window."));
    ProjectViewServices().EditLabel(p);
  });
}

// --- the application object ----------------------------------------------------------------------

int TCOMApp::VersionValue(const QString& version) { return orv::automation::VersionValue(version); }

int TCOMApp::Version() const { return VersionValue(QCoreApplication::applicationVersion()); }

QDBusObjectPath TCOMApp::Settings() const {
  return Guard([&] {
    if (!gSettings) {
      gSettings = std::make_unique<TCOMGeneralSettings>();
      Server()->Export(gSettings.get(), QStringLiteral("/Settings"));
    }
    return QDBusObjectPath(gSettings->Path());
  });
}

// --- the server ----------------------------------------------------------------------------------

QDBusConnection TDiscwrightAutomation::OwnConnection() {
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orv-automation"));
}

TDiscwrightAutomation::TDiscwrightAutomation(TTreeVCDFiles* projects, QDBusConnection bus) {
  FServer = std::make_unique<orv::automation::TAutomationServer>(bus, QStringLiteral("org.orv.Discwright"));
  InstallDeviceAutomationHost();
  FObjects = std::make_unique<orv::automation::TProjectObjects>(*FServer);
  FProjects = std::make_unique<TCOMProjects>(projects, FObjects.get());
  FServer->Export(FProjects.get(), QStringLiteral("/Projects"));
  FDevices = std::make_unique<TCOMDevices>();
  FServer->Export(FDevices.get(), QStringLiteral("/Devices"));
  FServer->RegisterClass(QStringLiteral("App"), [] { return new TCOMApp; });
  FServer->RegisterClass(QStringLiteral("App2"), [] { return new TCOMApp; });
  FServer->RegisterClass(QStringLiteral("Devices"), [] { return new TCOMDevices(false); });
  FServer->RegisterClass(QStringLiteral("TVCD"), [this] { return new TCOMTreeVCD(FProjects.get()); });
  // A status display a client makes itself: it reports nothing, its Connect and Disconnect work
  // on the program-wide callback list.
  FServer->RegisterClass(QStringLiteral("StatusDisplay"), [] { return new orv::automation::TCOMStatusDisplay(false); });
  // A client that leaves is asked nothing more.
  QObject::connect(FServer.get(), &orv::automation::TAutomationServer::ClientGone,
                   [](const QString& client) {
                     if (orv::automation::TCOMStatusDisplay::DropClient(client) > 0)
                       std::fprintf(stderr, "discwright: the client %s left the bus; it gets no more reports.\n", qPrintable(client));
                   });
  gAutomation = this;
}

TDiscwrightAutomation::~TDiscwrightAutomation() {
  if (gAutomation == this) gAutomation = nullptr;
  if (gSettings && gSettings->Server() == FServer.get()) {
    FServer->Unexport(gSettings->Path());
    gSettings.reset();
  }
  FServer->Unexport(QStringLiteral("/Projects"));
  FServer->Unexport(QStringLiteral("/Devices"));
  FObjects.reset();
}

void TDiscwrightAutomation::ServeWindow(TTreeVCDFilesView* projectsNode) {
  FProjects->OnChanged = [projectsNode] { projectsNode->Sync(); };
  FProjects->InitNetVCD = [projectsNode](const QString& folders) { return projectsNode->InitNetVCD(folders) != nullptr; };
}

bool TDiscwrightAutomation::Start() { return FServer->Start(); }
QString TDiscwrightAutomation::Error() const { return FServer->Error(); }

QString DiscwrightInterfaceXml() {
  using namespace orv::automation;
  return TAutomationServer::DescriptionXml(
      {&TServerRoot::staticMetaObject, &TCOMApp::staticMetaObject, &TCOMGeneralSettings::staticMetaObject,
       &TCOMDevices::staticMetaObject, &TCOMCDRomDevice::staticMetaObject, &TCOMCDRDevice::staticMetaObject,
       &TCOMCDInfo::staticMetaObject, &TCOMTrackInfo::staticMetaObject, &TCOMCDRInfo::staticMetaObject,
       &TCOMWriteSupportInfo::staticMetaObject, &TCOMDeviceSettings::staticMetaObject, &TCOMProjects::staticMetaObject,
       &TCOMTreeVCD::staticMetaObject,
       &TCOMVCD::staticMetaObject, &TCOMCDText::staticMetaObject, &TCOMCreationSettings::staticMetaObject,
       &TCOMStatusDisplay::staticMetaObject, &TCOMDataTrack::staticMetaObject, &TCOMImageTrack::staticMetaObject,
       &TCOMAudioTrack::staticMetaObject,
       &TCOMFolder::staticMetaObject, &TCOMFolders::staticMetaObject, &TCOMFiles::staticMetaObject,
       &TCOMCustomTrack::staticMetaObject, &TCOMFile::staticMetaObject, &TStatusDisplayCBDescription::staticMetaObject,
       &TCustomTrackCBDescription::staticMetaObject});
}

int AutomationGraceMs() { return orv::automation::AutomationGraceMs("discwright"); }

int RunAutomationServer(QCoreApplication& app) {
  // No screen (the offscreen platform): a question of a job or a device operation is answered
  // with its cancel and written to stderr, instead of waiting for a box nobody sees. On a screen
  // a client's job shows its own windows and asks there, without the program's main window.
  orv::dialogs::TDialogService::Instance().SetUnattended(QGuiApplication::platformName() ==
                                                         QLatin1String("offscreen"));
  // The user's list of projects, as the window has it: a project a client adds joins it and is
  // listed at the next start, whichever way the program is started then.
  TTreeVCDFiles projects;
  projects.LoadProjectList();
  TDiscwrightAutomation automation(&projects);
  if (!automation.Start()) {
    std::fprintf(stderr, "discwright: the automation server could not start: %s\n", qPrintable(automation.Error()));
    return 1;
  }
  // The end comes when no client holds an object and no project is written (a client that left
  // mid-job leaves the job running to its end), after a grace period without a client's call, so
  // that a client's next call, made right after its last release, still finds the program. A
  // start that no client follows up ends too.
  automation.Server().EndWhenIdle(
      [&] {
        for (std::size_t i = 0; i < projects.ProjectCount(); ++i)
          if (projects.Project(i)->IsWriting()) return true;
        return false;
      },
      AutomationGraceMs(), 60000, [&] { app.quit(); });
  const int rc = app.exec();
  try {
    projects.SaveProjectList();  // every project saved, the list written anew
  } catch (const std::exception& e) {
    std::fprintf(stderr, "discwright: %s\n", e.what());
  }
  return rc;
}
