/*
 * Serves disc copying to other programs over D-Bus. A client gets a TDiscCopier from TApp, sets
 * options on its TCOMCopySettings, and calls StartCopy, which checks them, builds a job setup and
 * a profile, and hands both to an ICopyJobRunner. The reply to StartCopy is held back until the
 * job ends and then carries its status. The runner is shared: while its job runs, a second job, a
 * new copier and a refresh of the device list are refused. TPlainCopyJobRunner is the runner
 * without a window, and ServeCopyloomAutomation ties the parts together and runs the event loop.
 */
#include "copier/automation/CopierAutomation.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/settings/DWRSett.h"
#include "copier/ConsoleDisplay.h"
#include "copier/CopyMods.h"
#include "copier/Settings.h"
#include "engine/automation/StatusAutomation.h"
#include "platform/fileio/SafeFile.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/win/DialogService.h"

using orv::automation::Guard;
using orv::automation::NilPath;
using orv::automation::Refuse;

namespace {

void CheckRange(const char* field, int v, int low, int high, const QString& meaning = QString()) {
  orv::automation::RefuseOutsideRange(field, v, low, high, meaning);
}

// A speed factor, or -1 for the drive's own choice.
void CheckSpeed(const char* field, int v) {
  // -1 has to be let through first because the range starts at 1. 0 is refused like any other
  // value outside it.
  if (v == -1) return;
  CheckRange(field, v, 1, orv::copier::TCopySettingLimits::kMaxSpeed, QStringLiteral("or -1, the drive's choice"));
}

// A file name a client gives the program to read or write: absolute, in an existing folder.
void CheckFileName(const char* field, const QString& name) {
  // An empty name passes and so clears the setting. "/tmp/disc.cue" passes when /tmp exists;
  // "disc.cue" is refused as relative, and "/tmp/" because its file name part is empty. Whether
  // the file itself must exist is left to the callers.
  if (name.isEmpty()) return;
  const QFileInfo file(name);
  if (!file.isAbsolute() || file.fileName().isEmpty())
    Refuse(QStringLiteral("%1: \"%2\" is not an absolute file name.").arg(QString::fromLatin1(field), name));
  if (!file.absoluteDir().exists())
    Refuse(QStringLiteral("%1: the folder \"%2\" does not exist.").arg(QString::fromLatin1(field), file.absolutePath()));
}

// The automation object at a path of this server (null for "/").
orv::automation::TAutomationObject* ObjectOf(const orv::automation::TAutomationObject* self, const char* field,
                                              const QDBusObjectPath& path) {
  // Null means only that the client named no object. A path that leads nowhere is refused, so
  // callers need not tell the two apart.
  if (path.path() == NilPath()) return nullptr;
  orv::automation::TAutomationObject* o = self->Server() ? self->Server()->ObjectAt(path.path()) : nullptr;
  if (!o) Refuse(QStringLiteral("%1: there is no object %2.").arg(QString::fromLatin1(field), path.path()));
  return o;
}

// The drive of the hardware library at a device object's address (what a job works with: the
// list the program has bound now).
ComPtr<ICDRomDevice> LibraryDriveOf(const TCOMCDRomDevice* device) {
  // The lookup goes by SCSI address on every call, so a device object that a client has kept for
  // long gives the drive bound now, or null when none is at that address.
  const auto drive = orv::automation::LibraryDriveAt(device->SCSIAddress());
  return drive ? drive->Item.As<ICDRomDevice>() : ComPtr<ICDRomDevice>();
}

}  // namespace

// --- running jobs without a window ---------------------------------------------------------------

namespace orv::copier {

// Everything one job needs, kept together for its lifetime. The job holds pointers to Display,
// Items and this object. Members are destroyed in reverse order, so Job, declared after Display
// and Items, goes before them; keep that order.
struct TPlainCopyJobRunner::TRun : ICopyJobWindow {
  explicit TRun(TPlainCopyJobRunner* owner) : Owner(owner), Display(&std::cerr, &std::cerr, "copyloom") {}
  void JobEnded(int) override {
    // The job's thread: the end is taken on the main thread.
    QMetaObject::invokeMethod(Owner, [owner = Owner] { owner->Ended(); }, Qt::QueuedConnection);
  }
  TPlainCopyJobRunner* Owner;
  TConsoleDisplay Display;
  TModificationList Items;
  std::unique_ptr<TWritingThread> Job;
  TJobDone Done;
};

TPlainCopyJobRunner::TPlainCopyJobRunner() = default;

TPlainCopyJobRunner::~TPlainCopyJobRunner() {
  if (FRun && FRun->Job) {
    // Cancelling first keeps the wait short. The job is released while the rest of FRun still
    // exists, because its thread may use the display and the item list until it ends.
    FRun->Job->Cancel();
    FRun->Job.reset();   // waits for its end
  }
}

void TPlainCopyJobRunner::StartJob(TCopyJobSetup setup, const TCopyProfile& profile, TJobDone done) {
  if (FRun) Refuse(QStringLiteral("A copy job runs already."));
  auto run = std::make_unique<TRun>(this);
  run->Done = std::move(done);
  // Reported before the job is made, so the catch below has to take it back when the constructor
  // throws. FRun is still empty then, and another StartJob is possible.
  if (OnJobRunning) OnJobRunning(true);
  try {
    run->Job = std::make_unique<TWritingThread>(std::move(setup), profile, &run->Display, &run->Items, run.get());
  } catch (...) {
    if (OnJobRunning) OnJobRunning(false);
    throw;
  }
  // FRun is set before the thread starts, so that Ended finds the run however quickly the job
  // finishes.
  FRun = std::move(run);
  FRun->Job->Start();
}

void TPlainCopyJobRunner::Ended() {
  if (!FRun) return;
  // The run is taken out of FRun first, so that Done at the end may already start the next job
  // through StartJob.
  std::unique_ptr<TRun> run = std::move(FRun);
  // JobEnded is called from the job's own thread, which may still be running at this point. Status
  // and log are read only after it has ended, and before the job is released.
  run->Job->WaitFor(INFINITE);
  const int status = run->Job->Status();
  QStringList log;
  for (const std::string& line : run->Display.LogLines()) log << QString::fromStdString(line);
  run->Job.reset();
  // Listeners hear that the job is over before Done delivers the result, so code reacting to the
  // result finds the running state already cleared.
  if (OnJobRunning) OnJobRunning(false);
  if (run->Done) run->Done(status, log);
}

}  // namespace orv::copier

// --- settings ------------------------------------------------------------------------------------

TCOMCopySettings::TCOMCopySettings(const TCopyProfile& profile)
    : FOnTheFly(!profile.SaveToHardDisk()), FWriteSpeed(profile.WriteSpeed()), FWriteMode(profile.WriteMethod()),
      FVerify(profile.Verify()), FClosingMethod(profile.CloseCDMethod()), FDataReadSpeed(profile.DataReadSpeed()),
      FAudioReadSpeed(profile.AudioReadSpeed()), FRetriesHardware(profile.ReadRetriesHardware()),
      FSetRetriesHardware(profile.SetReadRetriesHardwareFlag()), FRetriesSoftware(profile.ReadRetriesSoftware()),
      FErrorSeek(profile.ErrorSeek()), FErrorSeekRange(profile.ErrorSeekRange()), FErrorHandling(profile.ErrorHandling()) {}

void TCOMCopySettings::SetWriteSpeed(int v) {
  // As in the other setters here, the assignment comes after the checks, so a refused value leaves
  // the earlier setting in force.
  Guard([&] {
    CheckSpeed("WriteSpeed", v);
    FWriteSpeed = v;
  });
}

void TCOMCopySettings::SetWriteMode(int v) {
  Guard([&] {
    // 4 and 5 would fail the range check anyway. They are caught first so that the client reads
    // why packet writing is no choice here.
    if (v == 4 || v == 5) Refuse(QStringLiteral("WriteMode: packet writing (%1) cannot copy a disc; 0 TAO, 1 SAO, 2 DAO or 3 RAW.").arg(v));
    CheckRange("WriteMode", v, 0, 3, QStringLiteral("0 TAO, 1 SAO, 2 DAO, 3 RAW"));
    FWriteMode = v;
  });
}

void TCOMCopySettings::SetClosingMethod(int v) {
  Guard([&] {
    CheckRange("ClosingMethod", v, 0, 2, QStringLiteral("0 leave open, 1 close the disc, 2 close the session"));
    FClosingMethod = v;
  });
}

void TCOMCopySettings::SetSimulationMethod(int v) {
  Guard([&] {
    CheckRange("SimulationMethod", v, 0, 3,
               QStringLiteral("0 none, 1 simulation only, 2 write after the simulation, 3 ask after the simulation"));
    FSimulationMethod = v;
  });
}

void TCOMCopySettings::SetLogFilename(const QString& v) {
  Guard([&] {
    CheckFileName("LogFilename", v);
    // The log file need not exist yet, but an existing folder of that name could not be written as
    // a file, so it is refused now and not after the copy.
    if (!v.isEmpty() && QFileInfo(v).isDir()) Refuse(QStringLiteral("LogFilename: \"%1\" is a folder.").arg(v));
    FLogFilename = v;
  });
}

QDBusObjectPath TCOMCopySettings::SourceDevice() const {
  return QDBusObjectPath(FSourceDevice ? FSourceDevice->Path() : NilPath());
}

void TCOMCopySettings::SetSourceDevice(const QDBusObjectPath& v) {
  Guard([&] {
    orv::automation::TAutomationObject* o = ObjectOf(this, "SourceDevice", v);
    // The cast gives null both for no object and for an object of another kind. Only the second is
    // refused; the path "/" clears the source.
    auto* device = qobject_cast<TCOMCDRomDevice*>(o);
    if (o && !device) Refuse(QStringLiteral("SourceDevice: %1 is not a device of App.Devices.").arg(v.path()));
    FSourceDevice = device;
    // Kept apart from the pointer so that StartCopy can tell a source that was never chosen from
    // one that was chosen and has gone since.
    FSourceDeviceSet = device != nullptr;
  });
}

void TCOMCopySettings::SetSourceFile(const QString& v) {
  Guard([&] {
    CheckFileName("SourceFile", v);
    // Unlike the log and destination files, the source must already exist as a file.
    if (!v.isEmpty() && !QFileInfo(v).isFile())
      Refuse(QStringLiteral("SourceFile: the image's cue sheet \"%1\" does not exist.").arg(v));
    FSourceFile = v;
  });
}

void TCOMCopySettings::SetDestinationFile(const QString& v) {
  Guard([&] {
    CheckFileName("DestinationFile", v);
    if (!v.isEmpty() && QFileInfo(v).isDir()) Refuse(QStringLiteral("DestinationFile: \"%1\" is a folder.").arg(v));
    FDestinationFile = v;
  });
}

void TCOMCopySettings::SetDataReadSpeed(int v) {
  Guard([&] {
    CheckSpeed("DataReadSpeed", v);
    FDataReadSpeed = v;
  });
}

void TCOMCopySettings::SetAudioReadSpeed(int v) {
  Guard([&] {
    CheckSpeed("AudioReadSpeed", v);
    FAudioReadSpeed = v;
  });
}

void TCOMCopySettings::SetReadRetriesHardware(int v) {
  Guard([&] {
    CheckRange("ReadRetriesHardware", v, 0, orv::copier::TCopySettingLimits::kMaxHardwareRetries);
    FRetriesHardware = v;
  });
}

void TCOMCopySettings::SetReadRetriesSoftware(int v) {
  Guard([&] {
    CheckRange("ReadRetriesSoftware", v, 0, orv::copier::TCopySettingLimits::kMaxSoftwareRetries);
    FRetriesSoftware = v;
  });
}

void TCOMCopySettings::SetErrorSeekRange(int v) {
  Guard([&] {
    CheckRange("ErrorSeekRange", v, 0, orv::copier::TCopySettingLimits::kMaxErrorSeekRange, QStringLiteral("sectors"));
    FErrorSeekRange = v;
  });
}

void TCOMCopySettings::SetErrorHandling(int v) {
  Guard([&] {
    CheckRange("ErrorHandling", v, 0, 2, QStringLiteral("0 stop, 1 ignore, 2 copy unreadable sectors"));
    FErrorHandling = v;
  });
}

void TCOMCopySettings::AddDestinationDevice(const QDBusObjectPath& Device) {
  Guard([&] {
    orv::automation::TAutomationObject* o = ObjectOf(this, "AddDestinationDevice", Device);
    if (!o) Refuse(QStringLiteral("AddDestinationDevice: no device was given."));
    auto* recorder = qobject_cast<TCOMCDRDevice*>(o);
    if (!recorder) Refuse(QStringLiteral("AddDestinationDevice: %1 is not a recorder of App.Devices.").arg(Device.path()));
    // The object alone is not enough: a recorder that has left the library's list could not be
    // given to a job. StartCopy looks it up again, since the list can change in between.
    if (!LibraryDriveOf(recorder))
      Refuse(QStringLiteral("AddDestinationDevice: the recorder %1 is no longer in the device list.").arg(recorder->Name()));
    for (const auto& d : FDestinations)
      if (d && d->SCSIAddress() == recorder->SCSIAddress())
        Refuse(QStringLiteral("AddDestinationDevice: the recorder %1 is a destination already.").arg(recorder->Name()));
    FDestinations.emplace_back(recorder);
  });
}

void TCOMCopySettings::ClearDestinationDevices() { FDestinations.clear(); }

// Lays the client's settings over a profile that already holds the base values. Options without a
// counterpart here, such as precision and compression, keep what the profile had.
void TCOMCopySettings::ApplyToProfile(TCopyProfile& profile) const {
  profile.SetWriteMethod(FWriteMode);
  profile.SetCloseCDMethod(static_cast<TCopyProfile::TCloseDiscMethod>(FClosingMethod));
  profile.SetWriteSpeed(FWriteSpeed);
  // The two flags are opposites: copying on the fly means not going through the hard disk. The
  // constructor makes the same inversion the other way.
  profile.SetSaveToHardDisk(!FOnTheFly);
  profile.SetVerify(FVerify);
  // The client has no setting for fixed gaps or jitter correction, so both are switched off
  // whatever the stored profile says.
  profile.SetFixedGaps(false);
  profile.SetJitterCorrection(false);
  profile.SetDataReadSpeed(FDataReadSpeed);
  profile.SetAudioReadSpeed(FAudioReadSpeed);
  profile.SetReadRetriesHardware(FRetriesHardware);
  profile.SetReadRetriesSoftware(FRetriesSoftware);
  profile.SetErrorSeek(FErrorSeek);
  profile.SetErrorSeekRange(FErrorSeekRange);
  profile.SetSetReadRetriesHardware(FSetRetriesHardware);
  profile.SetErrorHandling(static_cast<TCopyProfile::TErrorHandling>(FErrorHandling));
  profile.SetNoSimulation(FSimulationMethod == 0);
  // The read modes stay those of the profile's precision: Form 2 sectors are read whole.
}

// --- the copier ----------------------------------------------------------------------------------

TDiscCopier::TDiscCopier(orv::copier::ICopyJobRunner* runner, const TCopyProfile& profile)
    : FRunner(runner), FSettings(std::make_unique<TCOMCopySettings>(profile)),
      FProfile(std::make_unique<TCopyProfile>(QStringLiteral("\\automation"), false)) {
  // The values are copied, so changes made to the program's profile after this copier was created
  // do not reach its jobs.
  FProfile->Assign(profile);
}

TDiscCopier::~TDiscCopier() {
  // The settings object has a server only once Settings has exported it, so there may be nothing
  // to withdraw.
  if (FSettings && FSettings->Server()) FSettings->Server()->Unexport(FSettings->Path());
}

QDBusObjectPath TDiscCopier::Settings() {
  return Guard([&] {
    // Exported at the first request only. Later calls find the path set and return the same
    // object, so what a client has set on it is kept.
    if (FSettings->Path().isEmpty()) {
      if (!Server()) Refuse(QStringLiteral("The copier is not served."));
      Server()->Export(FSettings.get(), Server()->NewPath(QStringLiteral("CopySettings")));
    }
    return QDBusObjectPath(FSettings->Path());
  });
}

namespace {

// The job's log, through the one safe save; Header first. A failure is said on stderr (the job's
// status stands).
void SaveLog(const QString& file, const QStringList& header, const QStringList& lines) {
  if (file.isEmpty()) return;
  try {
    QByteArray text;
    // Each line ends with a line feed, including the last. An empty string in either list gives a
    // blank line.
    for (const QStringList* part : {&header, &lines})
      for (const QString& line : *part) text += line.toUtf8() + '\n';
    orv::fileio::TSafeFile out(file.toStdString());
    out.Write(text.constData(), static_cast<std::size_t>(text.size()));
    out.Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copyloom: the log file %s was not written: %s\n", qPrintable(file), e.what());
  }
}

QString DriveText(const TCOMCDRomDevice* d) { return d->Name(); }

// A copy that could not start: its status is 25, the reason goes to stderr and the log file.
int NotStarted(const QString& logFile, const QStringList& header, const QString& problem) {
  std::fprintf(stderr, "copyloom: StartCopy: %s\n", qPrintable(problem));
  SaveLog(logFile, header, {QStringLiteral("Error: ") + problem, QStringLiteral("Status: 25")});
  return orv::copier::cjAutomationError;
}

}  // namespace

void TDiscCopier::StartCopy(int& CDRResult) {
  // The result says failed until something else is known, so leaving early does not read as
  // success.
  CDRResult = orv::copier::cjFailed;
  Guard([&] {
    if (FRunner->JobRunning()) Refuse(QStringLiteral("StartCopy: a copy job runs already; wait for its end."));
    const TCOMCopySettings& s = *FSettings;
    // What the client named is done as named, or refused: nothing of it is passed over.
    if (!s.SourceFile().isEmpty() && s.SourceDeviceSet())
      Refuse(QStringLiteral("SourceFile: a source device is set too; a copy has one source."));
    if (!s.DestinationFile().isEmpty() && !s.Destinations().empty())
      Refuse(QStringLiteral("DestinationFile: destination devices are set too; a copy goes to an image or to recorders."));
    if (!s.DestinationFile().isEmpty() && !s.SourceFile().isEmpty())
      Refuse(QStringLiteral("DestinationFile: the source is an image (SourceFile); an image is written from a disc."));
    if (s.DestinationFile().isEmpty() && s.Destinations().empty())
      Refuse(QStringLiteral("DestinationDevices: no destination recorder was added (AddDestinationDevice), and no DestinationFile is set."));
    // A recorder chosen earlier may have gone since. The copy is refused as a whole and not made
    // on the remaining recorders.
    for (const auto& d : s.Destinations())
      if (!d) Refuse(QStringLiteral("DestinationDevices: a destination recorder no longer exists."));
    // The log file is written with this program's rights: only for a client of this user's own
    // session bus.
    if (!s.LogFilename().isEmpty()) {
      const QString caller = orv::automation::CallerName();
      const auto uid = Server() && !caller.isEmpty() ? Server()->Bus().interface()->serviceUid(caller)
                                                     : QDBusReply<uint>();
      // A user id that cannot be found out counts as a foreign one. Without a caller name there is
      // nothing to compare, and the check is passed over.
      if (!caller.isEmpty() && (!uid.isValid() || uid.value() != ::getuid()))
        Refuse(QStringLiteral("LogFilename: a log file is written only for clients of this user's own session bus."));
    }

    QStringList header{QStringLiteral("Copyloom automation copy, %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate))};
    orv::copier::TCopyJobSetup setup;
    setup.AutomationRun = true;
    setup.NoSimulation = s.SimulationMethod() == 0;
    // After the simulation: written at once for 2, asked (and answered unattended) for 1 and 3;
    // the program-wide setting stays as it is.
    setup.AfterSimulation = s.SimulationMethod() == 2 ? asDirect : asQuery;
    if (!s.SourceFile().isEmpty()) {
      setup.SourceImage = s.SourceFile().toStdString();
      header << QStringLiteral("Source image: %1").arg(s.SourceFile());
    } else {
      // Without a source the job cannot start: its status says so (25), and the log.
      QString problem;
      if (!s.SourceDeviceSet())
        problem = QStringLiteral("No source device was chosen.");
      else if (!s.SourceDeviceObject())
        problem = QStringLiteral("The source device no longer exists.");
      else if (!(setup.SourceDevice = LibraryDriveOf(s.SourceDeviceObject())))
        problem = QStringLiteral("The source device %1 is not in the device list.").arg(DriveText(s.SourceDeviceObject()));
      if (!problem.isEmpty()) {
        // A missing source ends the call normally with a status and a log entry, while a missing
        // destination is refused as an error.
        CDRResult = NotStarted(s.LogFilename(), header, problem);
        return;
      }
      header << QStringLiteral("Source device: %1").arg(DriveText(s.SourceDeviceObject()));
    }
    if (!s.DestinationFile().isEmpty()) {
      setup.ToHardDisk = true;
      setup.ImageFile = s.DestinationFile().toStdString();
      header << QStringLiteral("Destination image: %1").arg(s.DestinationFile());
    }
    for (const auto& d : s.Destinations()) {
      ComPtr<ICDRomDevice> drive = LibraryDriveOf(d.data());
      ComPtr<ICDRDevice> recorder = drive ? drive.As<ICDRDevice>() : ComPtr<ICDRDevice>();
      // The list may have changed since AddDestinationDevice, so each recorder is resolved again.
      // The job gets the library's drives, not the automation objects.
      if (!recorder) Refuse(QStringLiteral("DestinationDevices: the recorder %1 is no longer in the device list.").arg(DriveText(d.data())));
      setup.Recorders.push_back(recorder);
      header << QStringLiteral("Destination device: %1").arg(DriveText(d.data()));
    }
    // The job's own profile: the current one when the copier was made, with the client's
    // settings.
    TCopyProfile profile(QStringLiteral("\\automation"), false);
    profile.Assign(*FProfile);
    s.ApplyToProfile(profile);
    // The empty entry becomes a blank line between the header and the job's log.
    header << QString();

    // Begun before the job starts, so that both outcomes have a reply to finish: the callback at
    // the job's end, or the handler below when the job could not be started.
    orv::automation::TDelayedReply reply = orv::automation::TDelayedReply::Begin();
    const QString logFile = s.LogFilename();
    try {
      // The callback runs after StartCopy has returned, so it holds its own copies of the reply,
      // the file name and the header and refers to nothing on this stack.
      FRunner->StartJob(std::move(setup), profile, [reply, logFile, header](int status, const QStringList& log) mutable {
        // A client that left meanwhile gets nothing; the job has run to its end all the same.
        SaveLog(logFile, header, log + QStringList{QString(), QStringLiteral("Status: %1").arg(status)});
        reply.Finish({status});
      });
    } catch (...) {
      reply.Finish({NotStarted(logFile, header, orv::automation::CurrentExceptionText())});
    }
  });
}

// --- the application object ----------------------------------------------------------------------

TApp::~TApp() {
  if (FCopier && FCopier->Server()) FCopier->Server()->Unexport(FCopier->Path());
}

int TApp::Version() const { return orv::automation::VersionValue(QCoreApplication::applicationVersion()); }

QDBusObjectPath TApp::Copier() {
  return Guard([&] {
    // The copier of the running job stays as it is until the job's end.
    if (FRunner->JobRunning()) Refuse(QStringLiteral("Copier: a copy job runs; a new copier is made after its end."));
    if (!Server()) Refuse(QStringLiteral("The application object is not served."));
    std::unique_ptr<TCopySettings> stored;
    // Without settings from the program they are read afresh for each copier. The temporary may go
    // at the end of the call, because the copier takes copies of the values.
    if (!FSettings) {
      stored = std::make_unique<TCopySettings>();
      stored->Load();
    }
    auto copier = std::make_unique<TDiscCopier>(FRunner, (FSettings ? FSettings : stored.get())->CurrentProfile());
    // The new copier is exported before the old one is withdrawn, so a failing export leaves the
    // old one in place. Afterwards the old path no longer leads to an object.
    Server()->Export(copier.get(), Server()->NewPath(QStringLiteral("DiscCopier")));
    if (FCopier) Server()->Unexport(FCopier->Path());
    FCopier = std::move(copier);
    return QDBusObjectPath(FCopier->Path());
  });
}

// --- the server ----------------------------------------------------------------------------------

QDBusConnection TCopyloomAutomation::OwnConnection() {
  // A connection under its own name is separate from the shared one that
  // QDBusConnection::sessionBus returns.
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("orv-copyloom-automation"));
}

orv::automation::TInterfaceNaming TCopyloomAutomation::Naming() {
  orv::automation::TInterfaceNaming n;
  n.From = QStringLiteral("org.orv.Discwright.");
  n.To = QStringLiteral("org.orv.Copyloom.");
  // The copier's drives neither erase nor report through a status display of their own (so
  // neither do they read tracks, whose end only that display tells); its device list is walked
  // with GetDevice.
  n.Hidden = {QStringLiteral("CDRDevice.EraseDisc"),  QStringLiteral("CDRDevice.EraseDiscAsync"),
              QStringLiteral("CDRDevice.EraseDone"),  QStringLiteral("CDRomDevice.StatusDisplay"),
              QStringLiteral("TrackInformation.ReadTrack"), QStringLiteral("Devices.Item")};
  return n;
}

TCopyloomAutomation::TCopyloomAutomation(orv::copier::ICopyJobRunner* runner, TCopySettings* settings,
                                         QDBusConnection bus) {
  FServer = std::make_unique<orv::automation::TAutomationServer>(bus, QString::fromLatin1(kService));
  FServer->SetNaming(Naming());
  FDevices = std::make_unique<TCOMDevices>();
  // The drives of a running job are not taken from under it.
  FDevices->BeforeRefresh = [runner] {
    if (runner->JobRunning()) Refuse(QStringLiteral("Refresh: a copy job runs; the device list is read again after its end."));
  };
  FServer->Export(FDevices.get(), QStringLiteral("/Devices"));
  FServer->RegisterClass(QStringLiteral("App"), [runner, settings] { return new TApp(runner, settings); });
}

TCopyloomAutomation::~TCopyloomAutomation() { FServer->Unexport(QStringLiteral("/Devices")); }

bool TCopyloomAutomation::Start() { return FServer->Start(); }
QString TCopyloomAutomation::Error() const { return FServer->Error(); }

QString CopyloomInterfaceXml() {
  using orv::automation::TAutomationServer;
  // The description uses the same naming as the running server, so the published interface names
  // and hidden members match what clients find.
  const orv::automation::TInterfaceNaming naming = TCopyloomAutomation::Naming();
  return TAutomationServer::DescriptionXml(
      {&orv::automation::TServerRoot::staticMetaObject, &TApp::staticMetaObject, &TDiscCopier::staticMetaObject,
       &TCOMCopySettings::staticMetaObject, &TCOMDevices::staticMetaObject, &TCOMCDRomDevice::staticMetaObject,
       &TCOMCDRDevice::staticMetaObject, &TCOMCDInfo::staticMetaObject, &TCOMTrackInfo::staticMetaObject,
       &TCOMCDRInfo::staticMetaObject, &TCOMWriteSupportInfo::staticMetaObject, &TCOMDeviceSettings::staticMetaObject},
      &naming);
}

int ServeCopyloomAutomation(QCoreApplication& app, TCopySettings* settings, std::function<void(bool)> onJobRunning,
                            orv::copier::ICopyJobRunner* jobs) {
  // Without a window of the program's, nobody can be asked: every box of a job or of the program
  // is answered as nobody is there to, and written to stderr with its answer. The window's runner
  // asks the user where there is a display (the program's start made the service unattended
  // where there is none).
  if (!jobs) orv::dialogs::TDialogService::Instance().SetUnattended(true);
  orv::copier::TPlainCopyJobRunner plain;
  // The callback is tied to the plain runner only. When the caller passes a runner of its own, it
  // is not called from here.
  plain.OnJobRunning = std::move(onJobRunning);
  orv::copier::ICopyJobRunner& runner = jobs ? *jobs : plain;
  // Declared after the plain runner and so destroyed before it, which keeps the runner pointer
  // inside valid to the end.
  TCopyloomAutomation automation(&runner, settings);
  // A server that cannot start ends the program with exit code 1 before the event loop is entered.
  if (!automation.Start()) {
    std::fprintf(stderr, "copyloom: the automation server could not start: %s\n", qPrintable(automation.Error()));
    return 1;
  }
  // The end comes when no client holds an object and no job runs (a client that left mid-job
  // leaves the job running to its end), after the grace period.
  automation.Server().EndWhenIdle([&runner] { return runner.JobRunning(); },
                                  orv::automation::AutomationGraceMs("copyloom"), 60000, [&app] { app.quit(); });
  return app.exec();
}
