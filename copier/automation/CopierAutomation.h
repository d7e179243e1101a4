// copyloom's automation on the session bus: the creatable App, its disc copier and the copier's
// settings, served under "org.orv.Copyloom" with the drives' objects of the shared tier (their
// interfaces renamed into the program's own, without the members the copier does not offer).
//
// Paths: "/" the class factory (CreateObject "App"; Release), "/Devices" the program's device
// list; an App's copier and its settings are made on demand.
//
// A client fills the copier's settings, names a source (a drive of App.Devices, or an image's cue
// sheet in SourceFile) and destinations (recorders, or an image file in DestinationFile), and calls
// StartCopy, which answers with the job's status once the job has ended: the program serves other
// calls meanwhile. What a client sets reaches only its own job: never the stored profile nor the
// program-wide settings. One job runs at a time.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "copier/CopyJob.h"
#include "engine/automation/DeviceAutomation.h"
#include "platform/automation/Automation.h"

class QCoreApplication;
class TCopyProfile;
class TCopySettings;

namespace orv::copier {

// What runs the copy jobs of automation clients: the program's window model, or, without a
// window, TPlainCopyJobRunner. Main thread.
class ICopyJobRunner {
 public:
  virtual ~ICopyJobRunner() = default;
  // A copy job runs (a client's, or one the user started in the window).
  virtual bool JobRunning() const = 0;
  // Log: the job's log lines.
  using TJobDone = std::function<void(int status, const QStringList& log)>;
  // Starts a job with this profile (copied) on its own thread; Done is called once, on the main
  // thread, when it has ended. Raises when it cannot start.
  virtual void StartJob(TCopyJobSetup setup, const TCopyProfile& profile, TJobDone done) = 0;
};

// Jobs without a window: every question of a job is answered as nobody is there to (a Retry as
// Cancel) and written to stderr with its answer, as the job's log lines are.
class TPlainCopyJobRunner : public QObject, public ICopyJobRunner {
  Q_OBJECT
 public:
  TPlainCopyJobRunner();
  ~TPlainCopyJobRunner() override;
  bool JobRunning() const override { return FRun != nullptr; }
  void StartJob(TCopyJobSetup setup, const TCopyProfile& profile, TJobDone done) override;
  // Called with true before a job starts and with false after it has ended (main thread): the
  // program pauses what else talks to the drives meanwhile (its changer status threads).
  std::function<void(bool running)> OnJobRunning;

 private:
  struct TRun;
  void Ended();
  std::unique_ptr<TRun> FRun;
};

// The value ranges a client's settings are checked against.
struct TCopySettingLimits {
  static constexpr int kMaxSpeed = 999;           // speed factors; -1 the drive's choice
  static constexpr int kMaxHardwareRetries = 255;
  static constexpr int kMaxSoftwareRetries = 100;
  static constexpr int kMaxErrorSeekRange = 100000;
};

}  // namespace orv::copier

class TDiscCopier;

// ICopySettings: the options of the next copy, a snapshot of the current profile when the copier
// was made. Values outside their ranges are refused with the reason.
class TCOMCopySettings : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Copyloom.CopySettings")
  Q_PROPERTY(bool OnTheFly READ OnTheFly WRITE SetOnTheFly)
  Q_PROPERTY(int WriteSpeed READ WriteSpeed WRITE SetWriteSpeed)
  Q_PROPERTY(int WriteMode READ WriteMode WRITE SetWriteMode)
  Q_PROPERTY(bool VerifyAfterWrite READ VerifyAfterWrite WRITE SetVerifyAfterWrite)
  Q_PROPERTY(int ClosingMethod READ ClosingMethod WRITE SetClosingMethod)
  Q_PROPERTY(int SimulationMethod READ SimulationMethod WRITE SetSimulationMethod)
  Q_PROPERTY(QString LogFilename READ LogFilename WRITE SetLogFilename)
  Q_PROPERTY(QDBusObjectPath SourceDevice READ SourceDevice WRITE SetSourceDevice)
  Q_PROPERTY(QString SourceFile READ SourceFile WRITE SetSourceFile)
  Q_PROPERTY(QString DestinationFile READ DestinationFile WRITE SetDestinationFile)
  Q_PROPERTY(int DataReadSpeed READ DataReadSpeed WRITE SetDataReadSpeed)
  Q_PROPERTY(int AudioReadSpeed READ AudioReadSpeed WRITE SetAudioReadSpeed)
  Q_PROPERTY(int ReadRetriesHardware READ ReadRetriesHardware WRITE SetReadRetriesHardware)
  Q_PROPERTY(bool SetReadRetriesHardware READ SetReadRetriesHardwareFlag WRITE SetSetReadRetriesHardware)
  Q_PROPERTY(int ReadRetriesSoftware READ ReadRetriesSoftware WRITE SetReadRetriesSoftware)
  Q_PROPERTY(bool ErrorSeek READ ErrorSeek WRITE SetErrorSeek)
  Q_PROPERTY(int ErrorSeekRange READ ErrorSeekRange WRITE SetErrorSeekRange)
  Q_PROPERTY(int ErrorHandling READ ErrorHandling WRITE SetErrorHandling)
  Q_PROPERTY(int WindowHandle READ WindowHandle WRITE SetWindowHandle)
 public:
  // The fields start from Profile; SimulationMethod from 0 whatever the profile holds.
  explicit TCOMCopySettings(const TCopyProfile& profile);

  bool OnTheFly() const { return FOnTheFly; }
  void SetOnTheFly(bool v) { FOnTheFly = v; }
  int WriteSpeed() const { return FWriteSpeed; }
  void SetWriteSpeed(int v);
  int WriteMode() const { return FWriteMode; }
  void SetWriteMode(int v);
  bool VerifyAfterWrite() const { return FVerify; }
  void SetVerifyAfterWrite(bool v) { FVerify = v; }
  int ClosingMethod() const { return FClosingMethod; }
  void SetClosingMethod(int v);
  int SimulationMethod() const { return FSimulationMethod; }
  void SetSimulationMethod(int v);
  QString LogFilename() const { return FLogFilename; }
  void SetLogFilename(const QString& v);
  QDBusObjectPath SourceDevice() const;
  void SetSourceDevice(const QDBusObjectPath& v);
  QString SourceFile() const { return FSourceFile; }
  void SetSourceFile(const QString& v);
  QString DestinationFile() const { return FDestinationFile; }
  void SetDestinationFile(const QString& v);
  int DataReadSpeed() const { return FDataReadSpeed; }
  void SetDataReadSpeed(int v);
  int AudioReadSpeed() const { return FAudioReadSpeed; }
  void SetAudioReadSpeed(int v);
  int ReadRetriesHardware() const { return FRetriesHardware; }
  void SetReadRetriesHardware(int v);
  bool SetReadRetriesHardwareFlag() const { return FSetRetriesHardware; }
  void SetSetReadRetriesHardware(bool v) { FSetRetriesHardware = v; }
  int ReadRetriesSoftware() const { return FRetriesSoftware; }
  void SetReadRetriesSoftware(int v);
  bool ErrorSeek() const { return FErrorSeek; }
  void SetErrorSeek(bool v) { FErrorSeek = v; }
  int ErrorSeekRange() const { return FErrorSeekRange; }
  void SetErrorSeekRange(int v);
  int ErrorHandling() const { return FErrorHandling; }
  void SetErrorHandling(int v);
  // Kept and read back; a program without windows has none to place its boxes over.
  int WindowHandle() const { return FWindowHandle; }
  void SetWindowHandle(int v) { FWindowHandle = v; }

  // The copy's profile: Base (the current profile) with these settings; Base's read modes,
  // compression and processing choices stay.
  void ApplyToProfile(TCopyProfile& profile) const;
  // The drive object named as the source (null: none, or gone).
  TCOMCDRomDevice* SourceDeviceObject() const { return FSourceDevice.data(); }
  const std::vector<QPointer<TCOMCDRDevice>>& Destinations() const { return FDestinations; }
  bool SourceDeviceSet() const { return FSourceDeviceSet; }

 public slots:
  // Appends a recorder of App.Devices to the destinations; a device that is no recorder, is not
  // in the device list or is listed already is refused.
  Q_SCRIPTABLE void AddDestinationDevice(const QDBusObjectPath& Device);
  Q_SCRIPTABLE void ClearDestinationDevices();

 private:
  bool FOnTheFly = true;
  int FWriteSpeed = -1;
  int FWriteMode = 0;
  bool FVerify = false;
  int FClosingMethod = 1;
  int FSimulationMethod = 0;
  QString FLogFilename, FSourceFile, FDestinationFile;
  QPointer<TCOMCDRomDevice> FSourceDevice;
  bool FSourceDeviceSet = false;
  std::vector<QPointer<TCOMCDRDevice>> FDestinations;
  int FDataReadSpeed = -1, FAudioReadSpeed = -1;
  int FRetriesHardware = 2;
  bool FSetRetriesHardware = true;
  int FRetriesSoftware = 4;
  bool FErrorSeek = false;
  int FErrorSeekRange = 0;
  int FErrorHandling = 0;
  int FWindowHandle = 0;
};

// IDiscCopier: runs copies with its settings.
class TDiscCopier : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Copyloom.DiscCopier")
  Q_PROPERTY(QDBusObjectPath Settings READ Settings)
 public:
  // Profile: the current profile, which the settings start from and a copy's profile is made of.
  TDiscCopier(orv::copier::ICopyJobRunner* runner, const TCopyProfile& profile);
  ~TDiscCopier() override;
  QDBusObjectPath Settings();

 public slots:
  // Runs a copy job with the settings and answers with its status when it has ended: 0 done, 16
  // failed, 25 the job could not start (no source, a source no longer in the device list), 26
  // cancelled, 27 the simulation failed, 32 a write failed, 33 the verification found
  // differences. Settings that contradict each other and a second copy while one runs are
  // refused with the reason.
  Q_SCRIPTABLE void StartCopy(int& CDRResult);

 private:
  orv::copier::ICopyJobRunner* FRunner;
  std::unique_ptr<TCOMCopySettings> FSettings;
  std::unique_ptr<TCopyProfile> FProfile;
};

// IApp: the program's version, its drives and a copier.
class TApp : public orv::automation::TAutomationObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.orv.Copyloom.App")
  Q_PROPERTY(int Version READ Version)
  Q_PROPERTY(QDBusObjectPath Devices READ Devices)
  Q_PROPERTY(QDBusObjectPath Copier READ Copier)
 public:
  TApp(orv::copier::ICopyJobRunner* runner, TCopySettings* settings) : FRunner(runner), FSettings(settings) {}
  ~TApp() override;
  int Version() const;
  QDBusObjectPath Devices() const { return QDBusObjectPath(QStringLiteral("/Devices")); }
  // A new copier (the one made by the last read ends); refused while a job runs.
  QDBusObjectPath Copier();

 private:
  orv::copier::ICopyJobRunner* FRunner;
  TCopySettings* FSettings;
  std::unique_ptr<TDiscCopier> FCopier;
};

// The whole server of the program.
class TCopyloomAutomation {
 public:
  static constexpr char kService[] = "org.orv.Copyloom";
  // Runner: the program's; Settings: the program's copier settings, whose current profile new
  // copiers start from (null: the stored one). Neither is owned.
  TCopyloomAutomation(orv::copier::ICopyJobRunner* runner, TCopySettings* settings,
                      QDBusConnection bus = OwnConnection());
  static QDBusConnection OwnConnection();
  ~TCopyloomAutomation();
  bool Start();
  QString Error() const;
  orv::automation::TAutomationServer& Server() { return *FServer; }
  // How the shared drive classes are served here.
  static orv::automation::TInterfaceNaming Naming();

 private:
  std::unique_ptr<orv::automation::TAutomationServer> FServer;
  std::unique_ptr<TCOMDevices> FDevices;
};

// The interfaces of the object model (the repository's docs/automation/org.orv.Copyloom.xml).
QString CopyloomInterfaceXml();

// A start for automation ("copyloom /Automation", the hardware library bound): serves the bus
// while any client holds an object or a job runs, and for the grace period after
// (ORV_AUTOMATION_GRACE_MS, as discwright's server). Copies start from the current profile of
// Settings (null: the stored one). Returns the exit code.
// Jobs: what runs the clients' copies (the hidden window's job and its status display, which
// puts the jobs' questions to the user where there is a display); null: a TPlainCopyJobRunner,
// whose OnJobRunning is onJobRunning, and nobody is asked (the dialog service is unattended).
int ServeCopyloomAutomation(QCoreApplication& app, TCopySettings* settings,
                            std::function<void(bool running)> onJobRunning = {},
                            orv::copier::ICopyJobRunner* jobs = nullptr);
