// discwright's application automation on the session bus: the creatable App and App2, the
// program-wide settings, the device list and the project list, served under
// "org.orv.Discwright" with the project objects (project/automation).
//
// Paths: "/" the class factory (CreateObject "App", "App2", "StatusDisplay"; Release), "/Projects",
// "/Settings", "/Devices" the program's own objects; the others are made on demand.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "engine/automation/DeviceAutomation.h"
#include "platform/automation/Automation.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TTreeVCD;
class TTreeVCDFiles;
class TTreeVCDFilesView;
class QCoreApplication;

namespace orv::automation {
class TProjectObjects;
}

// IGeneralSettings: the program-wide settings in memory.
class TCOMGeneralSettings : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.GeneralSettings")
  Q_PROPERTY(int ASPIType READ ASPIType WRITE SetASPIType)
  Q_PROPERTY(bool DeveloperMode READ DeveloperMode WRITE SetDeveloperMode)
 public:
  int ASPIType() const;
  void SetASPIType(int v);
  bool DeveloperMode() const;
  void SetDeveloperMode(bool v);

 public slots:
  // PathSpecifier: 0 temporary, 1 projects, 2 audio samples, 3 disc labels.
  Q_SCRIPTABLE QString DataPath(int PathSpecifier);
  Q_SCRIPTABLE void SetDataPath(int PathSpecifier, const QString& Path);
};

// IProjects: the open projects.
class TCOMProjects : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.Projects")
  Q_PROPERTY(int Count READ Count)
 public:
  TCOMProjects(TTreeVCDFiles* projects, orv::automation::TProjectObjects* objects)
      : FProjects(projects), FObjects(objects) {}
  int Count() const;
  // Called after Add changed the list (the window shows the new project).
  std::function<void()> OnChanged;
  // The window's net-cache run over a list of folders (";" between them): true when it made and
  // wrote its project. Unset without the window.
  std::function<bool(const QString& folders)> InitNetVCD;

 public slots:
  // The project at Number (from 0); "/" past the end.
  Q_SCRIPTABLE QDBusObjectPath Item(int Number);
  // The project of a file (an absolute path): the open one, else the file's project with its
  // tracks read, else a new project saved to that file.
  Q_SCRIPTABLE QDBusObjectPath Add(const QString& Name);
  // A project of a DDP set: DDPPath its identification file (or the folder holding "ddpid"),
  // Filename the project file to make (empty: "ddp_<day>_<month>.vcd" beside the set); an
  // existing file is never overwritten.
  Q_SCRIPTABLE void ImportDDP(const QString& DDPPath, const QString& Filename);

 public:
  // The open project of a file (an absolute path), else the file's project with its tracks
  // read, else (Create) a new project saved to that file; null when the file does not exist
  // and Create is false. Raises for a name that is not absolute or a file that cannot be read.
  TTreeVCD* OpenProject(const QString& name, bool create);

 private:
  TTreeVCDFiles* FProjects;
  orv::automation::TProjectObjects* FObjects;
};

// IVCD (coclass TVCD): another program's remote control of one project file.
class TCOMTreeVCD : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.VCD")
  Q_PROPERTY(bool Aborted READ Aborted)
  Q_PROPERTY(bool OverwriteAll READ OverwriteAll WRITE SetOverwriteAll)
 public:
  explicit TCOMTreeVCD(TCOMProjects* projects) : FProjects(projects) {}
  bool Aborted() const { return FAborted; }
  bool OverwriteAll() const { return FOverwriteAll; }
  void SetOverwriteAll(bool v) { FOverwriteAll = v; }

 public slots:
  // Mode: 0 normal, 1 a drag operation (adding until Close), 2 a net project (the project of an
  // earlier Open stays; no file is looked up); a missing file sets Aborted.
  Q_SCRIPTABLE void Open(const QString& Filename, int Mode);
  Q_SCRIPTABLE void Close();
  Q_SCRIPTABLE void AddFileName(const QString& Filename);
  Q_SCRIPTABLE void Reset() { FAborted = false; }
  // Writes after the program window's write dialog; a program started for automation answers
  // when the job has ended.
  Q_SCRIPTABLE void BurnCD();
  // The program window's new-track wizard from its first page (PageIndex is not used) and its
  // label editor of the project; both refused without the window.
  Q_SCRIPTABLE void ShowNewTrackWizard(int PageIndex);
  Q_SCRIPTABLE void LabelEditor();
  // The program window's net-cache disc: Path the folders to keep (";" between them); the
  // recorder and the description are asked in the window, the project is made and written.
  // Refused without the window, or when the run made nothing.
  Q_SCRIPTABLE void InitNetVCD(const QString& Path);

 private:
  TTreeVCD* Project() const;
  QPointer<TCOMProjects> FProjects;
  TTreeVCD* FProject = nullptr;
  std::weak_ptr<void> FLife;
  int FOpenMode = 0;
  bool FAborted = false;
  bool FOverwriteAll = false;
};

// IApp (App and App2): no state; the program-wide objects.
class TCOMApp : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Discwright.App")
  Q_PROPERTY(int Version READ Version)
  Q_PROPERTY(QDBusObjectPath Devices READ Devices)
  Q_PROPERTY(QDBusObjectPath Projects READ Projects)
  Q_PROPERTY(QDBusObjectPath Settings READ Settings)
 public:
  int Version() const;
  QDBusObjectPath Devices() const { return QDBusObjectPath(QStringLiteral("/Devices")); }
  QDBusObjectPath Projects() const { return QDBusObjectPath(QStringLiteral("/Projects")); }
  QDBusObjectPath Settings() const;
  // The version value of a "major.minor.release.build" text (parts added, not masked); -1 when
  // the text is no such version.
  static int VersionValue(const QString& version);
};

// The whole server of the program.
class TDiscwrightAutomation {
 public:
  // Bus: a connection of its own by default, so that the tree below "/" is free whatever else
  // the program serves on the session bus (the DDE server).
  explicit TDiscwrightAutomation(TTreeVCDFiles* projects, QDBusConnection bus = OwnConnection());
  static QDBusConnection OwnConnection();
  ~TDiscwrightAutomation();
  // Takes the bus name; false with the reason in Error().
  bool Start();
  QString Error() const;
  orv::automation::TAutomationServer& Server() { return *FServer; }
  TCOMProjects& Projects() { return *FProjects; }
  // Serves the projects of the program's window: a project a client adds is shown in the
  // projects node, and InitNetVCD runs the node's net-cache disc.
  void ServeWindow(TTreeVCDFilesView* projectsNode);

 private:
  std::unique_ptr<orv::automation::TAutomationServer> FServer;
  std::unique_ptr<orv::automation::TProjectObjects> FObjects;
  std::unique_ptr<TCOMProjects> FProjects;
  std::unique_ptr<TCOMDevices> FDevices;
};

// The interfaces of the object model (the repository's docs/automation/org.orv.Discwright.xml).
QString DiscwrightInterfaceXml();

// The grace period of a program started for automation (orv::automation::AutomationGraceMs).
int AutomationGraceMs();

// A start for automation: serves the bus without a window while any client holds an object or a
// project is being written, and for the grace period after. Returns the exit code.
int RunAutomationServer(QCoreApplication& app);
