/*
 * Serves the disc project to clients on the bus by wrapping its nodes in automation objects.
 * TProjectObjects keeps one object per node and role, watches the node's life through a weak
 * pointer, and hands objects out as bus paths, the nil path standing for none. A typical setter
 * runs inside Guard, fetches its node, is refused while the project is being written, checks the
 * value and then stores it in the node. Creation settings are only collected, and reach a project
 * when a job asks for them through JobSettings. Image saves and disc jobs run on other threads and
 * answer the waiting call through a delayed reply.
 */
#include "project/automation/ProjectAutomation.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <limits>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/textcodec/TextCodec.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/Tools.h"
#include "device/HardwareLibrary.h"
#include "engine/EngineCodes.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/datatrack/ImageSave.h"
#include "project/datatrack/SessionImport.h"
#include "project/jobs/SaveImages.h"
#include "project/jobs/WriteDisc.h"

namespace orv::automation {

namespace {

// The registry that Instance() returns. The constructor of a later registry takes the slot over,
// which is why the destructor compares before it clears.
TProjectObjects* gInstance = nullptr;

QString Text(const std::string& bytes) { return orv::text::TextFromFile(bytes); }
std::string Bytes(const QString& text) { return text.toStdString(); }

// A value a client passes must lie in [low, high].
void CheckRange(const char* member, long long value, long long low, long long high) {
  orv::automation::RefuseOutsideRange(member, value, low, high);
}

// D-Bus does not allow an empty object path, so "no object" has to travel as the nil path.
QDBusObjectPath PathOf(const QString& p) { return QDBusObjectPath(p.isEmpty() ? NilPath() : p); }

// Roles of the registry: one object per node and role.
enum : int { roleProject = 0, roleTrack = 1, roleFolder = 2, roleFile = 3 };

}  // namespace

// --- registry ------------------------------------------------------------------------------------

TProjectObjects::TProjectObjects(TAutomationServer& server) : FServer(server) {
  gInstance = this;
  FSweeper = std::make_unique<QTimer>();
  QObject::connect(FSweeper.get(), &QTimer::timeout, [this] { Sweep(); });
  // Nodes are freed without telling the registry, so their objects are collected by polling every
  // 3 seconds. Between two sweeps an entry can belong to a dead node, and therefore Find and
  // FilePath test Life themselves.
  FSweeper->start(3000);
  // The write action takes an automation job's settings from the project's object.
  JobServices().AutomationSettings = [](TTreeVCD* project) -> TAutomationJobSettings* {
    // The registry is looked up at each call instead of being captured, so the hook finds null
    // once it is gone. ProjectObject makes the project's object when there is none yet; null is
    // returned only without a registry or a project.
    TProjectObjects* objects = Instance();
    TCOMVCD* vcd = objects ? objects->ProjectObject(project) : nullptr;
    return vcd ? vcd->JobSettings() : nullptr;
  };
}

TProjectObjects::~TProjectObjects() {
  // If another registry has taken over, the slot and the settings hook are its own and must stay.
  if (gInstance == this) {
    gInstance = nullptr;
    JobServices().AutomationSettings = nullptr;
  }
  for (auto& [key, e] : FObjects) {
    if (e.Held || !e.Object) continue;   // the server frees what clients hold
    // The path is withdrawn before the delete, so that the server no longer leads a call to an
    // object that is gone.
    FServer.Unexport(e.Object->Path());
    delete e.Object.data();
  }
}

TProjectObjects* TProjectObjects::Instance() { return gInstance; }

// Removes the entries whose node has died or whose object no longer exists. The object is deleted
// here only when the registry owns it (Held is false); for a held one just the entry goes. The
// loop continues with the iterator that erase returns, because the erased one is invalid.
void TProjectObjects::Sweep() {
  for (auto it = FObjects.begin(); it != FObjects.end();) {
    TEntry& e = it->second;
    // A held object the clients have released is gone already.
    if (!e.Life.expired() && e.Object) {
      ++it;
      continue;
    }
    if (!e.Held && e.Object) {
      FServer.Unexport(e.Object->Path());
      delete e.Object.data();
    }
    it = FObjects.erase(it);
  }
}

template <class Make>
TAutomationObject* TProjectObjects::Find(const void* node, int role, const std::weak_ptr<void>& life, Make make,
                                         const char* kind) {
  const auto key = std::make_pair(node, role);
  auto it = FObjects.find(key);
  // The address alone does not identify a node. Two weak pointers share an owner exactly when
  // neither orders before the other, so a new node at a reused address makes one of the two
  // owner_before tests true and the old entry is dropped.
  if (it != FObjects.end()) {
    // A node freed since, whose address a new node took, gets a new object.
    if (it->second.Life.expired() || it->second.Life.owner_before(life) || life.owner_before(it->second.Life) ||
        !it->second.Object) {
      if (!it->second.Held && it->second.Object) {
        FServer.Unexport(it->second.Object->Path());
        delete it->second.Object.data();
      }
      FObjects.erase(it);
    } else {
      return it->second.Object;
    }
  }
  TAutomationObject* object = make();
  FServer.Export(object, FServer.NewPath(QString::fromLatin1(kind)));
  // Held is false: this object belongs to the registry, which must unexport and delete it in
  // Sweep, in Find or in the destructor. File objects are entered with true and belong to the
  // server.
  FObjects[key] = TEntry{life, object, false};
  return object;
}

TCOMVCD* TProjectObjects::ProjectObject(TTreeVCD* project) {
  if (!project) return nullptr;
  // The cast relies on the role being part of the key: under roleProject nothing but a TCOMVCD is
  // ever stored.
  return static_cast<TCOMVCD*>(
      Find(project, roleProject, project->Life.Watch(), [&] { return new TCOMVCD(project); }, "VirtualCD"));
}

QString TProjectObjects::ProjectPath(TTreeVCD* project) {
  return project ? ProjectObject(project)->Path() : NilPath();
}

QString TProjectObjects::TrackPath(TTreePersistentData* track) {
  if (!track) return NilPath();
  // The wrapper's class follows the C++ class of the node, tested from the special to the general,
  // while the name in the path follows FTrackType. A node that matches none of the four classes
  // still gets the plain TCOMVCDTrack.
  return Find(track, roleTrack, track->Life.Watch(),
              [&]() -> TAutomationObject* {
                if (auto* data = dynamic_cast<TTreeDataTrack*>(track)) return new TCOMDataTrack(data);
                // An image node is an audio node too: asked first.
                if (auto* image = dynamic_cast<TTreeImageTrack*>(track)) return new TCOMImageTrack(image);
                if (auto* audio = dynamic_cast<TTreeAudioTrack*>(track)) return new TCOMAudioTrack(audio);
                if (auto* custom = dynamic_cast<TTreeCustomTrack*>(track)) return new TCOMCustomTrack(custom);
                return new TCOMVCDTrack(track);
              },
              track->FTrackType == ttData    ? "VCDDataTrack"
              : track->FTrackType == ttAudio ? "VCDAudioTrack"
              : track->FTrackType == ttImage  ? "VCDImageTrack"
              : track->FTrackType == ttCustom ? "VCDCustomTrack"
                                              : "VCDTrack")
      ->Path();
}

// A data track is its own root folder, so one node can have both a track object and a folder
// object. The role in the key keeps the two apart.
QString TProjectObjects::FolderPath(TTreeFileFolder* folder) {
  if (!folder) return NilPath();
  return Find(folder, roleFolder, folder->Life.Watch(), [&] { return new TCOMFolder(folder); }, "Folder")->Path();
}

QString TProjectObjects::FilePath(TFolderFile* entry) {
  if (!entry) return NilPath();
  // File objects are held per client: the caller's bus name is recorded with the object, both when
  // it is made and when an existing one is asked for again.
  const QString client = CallerName();
  const auto key = std::make_pair(static_cast<const void*>(entry), int(roleFile));
  auto it = FObjects.find(key);
  if (it != FObjects.end()) {
    const QString path = it->second.Object ? it->second.Object->Path() : QString();
    if (!it->second.Life.expired() && !path.isEmpty()) {
      FServer.Hold(path, client);
      return path;
    }
    // Only the entry is dropped here. The object behind it, if it still exists, is the server's to
    // free, so a delete at this place would free it twice.
    FObjects.erase(it);
  }
  auto* object = new TCOMFile(entry);
  const QString path = FServer.AddHeld(object, FServer.NewPath(QStringLiteral("File_")), client);
  FObjects[key] = TEntry{entry->Life.Watch(), object, true};
  return path;
}

// --- CD-Text -------------------------------------------------------------------------------------

TCOMCDText::TCOMCDText(const void* node, std::weak_ptr<void> life, std::string* const* fields, TTreeVCD* project)
    : TNodeObject(node, std::move(life)), FProject(project) {
  // The six pointers stand in the order title, performer, songwriter, composer, arranger, message,
  // and the index of Get and Set counts in that order. Both CDText methods that build the array
  // must keep to it. The pointers lead into the node itself, so they end with it.
  std::copy(fields, fields + 6, FFields);
}

QString TCOMCDText::Get(int i) const {
  return Guard([&] {
    // The result is not used; the node is asked for first because the field pointer below leads
    // into it.
    Node<void>();
    return Text(*FFields[i]);
  });
}

void TCOMCDText::Set(int i, const QString& v) {
  Guard([&] {
    Node<void>();
    // The project is passed in separately because the node can be a track or the project itself,
    // and both are closed to changes while the project is being written.
    CheckProjectNotWriting(FProject);
    *FFields[i] = Bytes(v);
  });
}

// Loads the project's tracks without showing a box and returns the text for the client, empty only
// when everything was read. A load that succeeded but met unreadable tracks returns text as well,
// so the caller cannot take a non-empty answer to mean that nothing was loaded.
QString LoadTracksForClient(TTreeVCD* project) {
  std::vector<std::string> errors;
  auto saved = project->OnLoadErrors;
  project->OnLoadErrors = [&errors](const std::vector<std::string>& e) { errors = e; };
  // What loading would show in a box (a single track's error, the file's failure) goes to the
  // client too: a box in the server would hold the call until someone at its screen closed it.
  orv::project::TFixedAnswers quiet;
  orv::project::IProjectQuestions* asked = &project->Questions();
  project->SetQuestions(&quiet);
  const bool ok = project->LoadChildren();
  project->SetQuestions(asked);
  project->OnLoadErrors = saved;
  // An error sent to the questions is used only when the handler received no list, so that one
  // error is not told twice. For a failed load FLoadFailure gives the reason instead.
  if (errors.empty() && !quiet.Errors.empty() && ok) errors.push_back(quiet.Errors);
  if (ok && errors.empty()) return {};
  QStringList lines;
  for (const auto& e : errors) lines << QString::fromStdString(e).trimmed();
  // A file that could not be read at all told why in a box nobody sees: the client gets it.
  if (!ok && !project->FLoadFailure.empty()) lines << QString::fromStdString(project->FLoadFailure);
  // The reasons go from the particular to the general: the collected errors and the load failure,
  // then the read-only reason, then a sentence with the file name. A failed load therefore never
  // returns an empty text, which the caller would read as success.
  if (lines.isEmpty() && !project->FReadOnlyReason.empty()) lines << QString::fromStdString(project->FReadOnlyReason);
  if (lines.isEmpty())
    lines << QStringLiteral("The file %1 could not be read as a project.").arg(QString::fromStdString(project->FFileName));
  return lines.join(QLatin1Char('\n'));
}

// --- creation settings ---------------------------------------------------------------------------

void TCOMCreationSettings::SetWriteSpeed(int v) {
  // The range is checked before the value is stored, so a refused value leaves the earlier setting
  // in place; the setters below work alike. Nothing reaches a project here, since the values wait
  // until Apply copies them into a job.
  Guard([&] {
    CheckRange("WriteSpeed", v, 0, 0xFFFF);
    FWriteSpeed = v;
  });
}

void TCOMCreationSettings::SetLogFilename(const QString& v) {
  Guard([&] {
    // An empty name is accepted and clears the setting. Any other must be absolute, because a
    // relative one would be taken from the server's working directory and not the client's. The
    // folder has to exist already, while the file itself may be missing.
    if (!v.isEmpty()) {
      const QFileInfo file(v);
      if (!file.isAbsolute()) Refuse(QStringLiteral("LogFilename: \"%1\" is not an absolute file name.").arg(v));
      if (file.isDir()) Refuse(QStringLiteral("LogFilename: \"%1\" is a folder.").arg(v));
      if (!QFileInfo(file.absolutePath()).isDir())
        Refuse(QStringLiteral("LogFilename: the folder \"%1\" does not exist.").arg(file.absolutePath()));
    }
    FLogFilename = v;
  });
}

void TCOMCreationSettings::SetWriteMode(int v) {
  Guard([&] {
    CheckRange("WriteMode", v, 0, 5);
    FWriteMode = v;
  });
}

void TCOMCreationSettings::SetClosingMethod(int v) {
  Guard([&] {
    CheckRange("ClosingMethod", v, cmLeaveOpen, cmCloseSession);
    FClosingMethod = v;
  });
}

void TCOMCreationSettings::SetSimulationMethod(int v) {
  Guard([&] {
    CheckRange("SimulationMethod", v, smNone, smThenAsk);
    FSimulationMethod = v;
  });
}

void TCOMCreationSettings::SetVisibleDialogs(int v) {
  Guard([&] {
    // Seven bits are accepted, 0 to 6; Apply decides how they map to the job's questions.
    CheckRange("VisibleDialogs", v, 0, 127);
    FVisibleDialogs = v;
  });
}

void TCOMCreationSettings::AddDestinationAddress(std::int32_t address) {
  const std::optional<TLibraryDrive> d = LibraryDriveAt(address);
  // The address packs one byte each for host adapter, target and unit. For example 66048 is
  // 0x010200: adapter 1, target 2, unit 0.
  if (!d) {
    // The client is not refused (a device of another program, or one removed since, is
    // skipped); the writing job's log says what was left out.
    const QString note = QStringLiteral("No device has the address %1 (host adapter %2, target %3, unit %4); it "
                                        "is not among the destination recorders.")
                             .arg(address)
                             .arg((address >> 16) & 0xFF)
                             .arg((address >> 8) & 0xFF)
                             .arg(address & 0xFF);
    // A client that gives the same unknown address twice gets one note, as the text depends on the
    // address alone.
    if (!FDestinationNotes.contains(note)) FDestinationNotes << note;
    return;
  }
  const TDeviceInfo& info = d->Info;
  ComPtr<ICDRDevice> recorder = d->Item.As<ICDRDevice>();
  // Unlike an unknown address, a device that is present but cannot record is refused, and the list
  // stays as it was. The name is read with a length limit because a full character array need not
  // end with a zero.
  if (!recorder || info.ReadOnly)
    Refuse(QStringLiteral("The device \"%1\" is not a recorder.")
               .arg(QString::fromUtf8(info.Name, int(strnlen(info.Name, sizeof info.Name)))));
  // The same recorder given twice is kept once and without an error. The comparison is by
  // interface pointer, so it also catches one recorder that was added both by address and by
  // device object.
  for (const auto& dest : FDestinations)
    if (dest.Get() == recorder.Get()) return;
  FDestinations.push_back(recorder);
}

int DeviceObjectAddress(TAutomationServer* server, const QDBusObjectPath& path, const QString& interface) {
  // The device object is ours (App.Devices) or one the calling client serves.
  QVariant address;
  // An object of this server is read directly. Any other path is taken to be served by the calling
  // client, which is asked through the standard Properties interface with a limit of 10 seconds.
  // Outside a bus call there is nobody to ask, and the address stays invalid.
  if (TAutomationObject* local = server ? server->ObjectAt(path.path()) : nullptr) {
    address = local->property("SCSIAddress");
  } else if (TCallContext* call = CurrentCall()) {
    const TClientCallback properties(call->Connection, call->Message.service(), path.path(),
                                     QStringLiteral("org.freedesktop.DBus.Properties"));
    const TClientCallback::TResult r = properties.Call(QStringLiteral("Get"), {interface, QStringLiteral("SCSIAddress")}, 10000);
    if (r.Ok) address = r.Values.value(0).value<QDBusVariant>().variant();
  }
  // An invalid variant also fails the conversion, so an object without the property, a client that
  // gives no answer and a value that is no number all end in the same refusal.
  bool ok = false;
  const int value = address.toInt(&ok);
  if (!ok) Refuse(QStringLiteral("The object %1 is no device.").arg(path.path()));
  return value;
}

void TCOMCreationSettings::AddDestinationDevice(const QDBusObjectPath& Device) {
  Guard([&] { AddDestinationAddress(DeviceObjectAddress(Server(), Device, QStringLiteral("org.orv.Discwright.CDRDevice"))); });
}

void TCOMCreationSettings::ClearDestinationDevices() {
  // The notes describe addresses left out of this list and go with it, otherwise they would turn
  // up in the log of a job with other recorders.
  FDestinations.clear();
  FDestinationNotes.clear();
}

void TCOMCreationSettings::Apply(TTreeVCD* project, TAutomationJobSettings& job) const {
  // The job's settings start from a fresh structure, because the project's object uses one job
  // record again and again and values of the previous job would stay. Besides the job, this method
  // also changes the project: its log file name, its job questions and possibly
  // FDeleteMissingFiles.
  job.Settings = TCreationSettings{};
  // A speed of 0 is passed on as 1; every other value goes through unchanged.
  job.Settings.WriteSpeed = FWriteSpeed == 0 ? 1 : FWriteSpeed;
  job.Settings.WriteMethod = FWriteMode;
  job.Settings.ClosingMethod = static_cast<std::uint8_t>(FClosingMethod);
  job.Settings.OnTheFly = FOnTheFly;
  job.Settings.VerifyAfterWrite = FVerifyAfterWrite;
  project->FLogFilename = Bytes(FLogFilename);
  // Bits 0 to 4 stand as they are; bit 6 is the job's bit 5.
  std::uint8_t questions = static_cast<std::uint8_t>(FVisibleDialogs & 0x1F);
  // Bit 5 of the client's value is accepted but not passed on. A value of 127 gives 0x1F | 0x20 =
  // 63, while 32 alone gives 0.
  if (FVisibleDialogs & 64) questions |= 32;
  // The write action takes 0 as "the project's own set": a client that hides every question
  // gets a set that still counts as given.
  job.JobQuestions = questions;
  project->FJobQuestions = questions;
  // With bit 1 (value 2) off, the missing files flag is set; with the bit on, the project's flag
  // stays as it was.
  if (!(questions & 2)) project->FDeleteMissingFiles = true;
  job.Recorders = FDestinations;
  job.LogNotes = FDestinationNotes;
  job.Simulation = FSimulationMethod & 0xFF;
  job.EjectAfterWrite = FEjectAfterWrite;
}

// --- tracks --------------------------------------------------------------------------------------

TCOMVCDTrack::TCOMVCDTrack(TTreePersistentData* track) : TNodeObject(track, track->Life.Watch()) {}

// The setters get their node through this method, the getters through Track(). Values can
// therefore still be read while a job runs, but a change raises the text about the running
// writing.
TTreePersistentData* TCOMVCDTrack::Changeable() const {
  TTreePersistentData* t = Track();
  CheckProjectNotWriting(t->FProject);
  return t;
}

namespace {
// The track types that have gaps. For any other type the getters answer 0 and the setters do
// nothing.
bool GapKind(const TTreePersistentData* t) {
  return t->FTrackType == ttData || t->FTrackType == ttAudio || t->FTrackType == ttImage || t->FTrackType == ttCustom;
}
}  // namespace

uchar TCOMVCDTrack::TrackNr() const { return Guard([&] { return uchar(Track()->FTrackNumber); }); }
int TCOMVCDTrack::TrackType() const { return Guard([&] { return int(Track()->FTrackType); }); }
int TCOMVCDTrack::TrackFlags() const { return Guard([&] { return int(Track()->GetControlFlags() & 0xFF); }); }
int TCOMVCDTrack::SectorSize() const { return Guard([&] { return int(Track()->GetSectorSize()); }); }

int TCOMVCDTrack::TrackLength() const {
  return Guard([&] {
    TTreePersistentData* t = Track();
    // A data track with a fixed size answers that size and not its counted sectors. Without a
    // fixed size it falls through to the sector count at the end, where a negative count is
    // reported as 0.
    if (auto* d = dynamic_cast<TTreeDataTrack*>(t); d && d->FSetTrackSize) return int(d->FTrackSize);
    // What the client set, as the engine writes it (the node's sector count stays 0).
    if (auto* c = dynamic_cast<TTreeCustomTrack*>(t)) return int(c->FTrackLength);
    return int(static_cast<std::uint32_t>(std::max<std::int64_t>(t->GetTotalSectors(), 0)));
  });
}

void TCOMVCDTrack::SetTrackLength(int v) {
  Guard([&] {
    TTreePersistentData* t = Changeable();
    auto* d = dynamic_cast<TTreeDataTrack*>(t);
    // Other kinds ignore the call, and do so before the range check, so even a negative length is
    // not refused for them. TCOMCustomTrack has its own setter.
    if (!d) return;
    CheckRange("TrackLength", v, 0, 0x7FFFFFFF);
    // A length of 0 switches the fixed size off, and TrackLength goes back to the counted sectors.
    // A length of 300 makes the track report 300 whatever its files take up.
    d->FSetTrackSize = v != 0;
    d->FTrackSize = static_cast<std::uint32_t>(v);
  });
}

int TCOMVCDTrack::Pregap() const { return Guard([&] { return GapKind(Track()) ? Track()->FPregap : 0; }); }
int TCOMVCDTrack::Postgap() const { return Guard([&] { return GapKind(Track()) ? Track()->FPostgap : 0; }); }

void TCOMVCDTrack::SetPregap(int v) {
  Guard([&] {
    TTreePersistentData* t = Changeable();
    if (!GapKind(t)) return;
    // Gaps are sectors of one disc: at most 99:59:74.
    CheckRange("Pregap", v, 0, 449999);
    t->FPregap = v;
  });
}

void TCOMVCDTrack::SetPostgap(int v) {
  Guard([&] {
    TTreePersistentData* t = Changeable();
    if (!GapKind(t)) return;
    // With 75 sectors to a second the limit is (99 * 60 + 59) * 75 + 74 = 449999.
    CheckRange("Postgap", v, 0, 449999);
    t->FPostgap = v;
  });
}

// --- data track ----------------------------------------------------------------------------------

TCOMDataTrack::TCOMDataTrack(TTreeDataTrack* track) : TCOMVCDTrack(track) {}

// The cast needs no test, because the constructor accepts nothing but a data track.
TTreeDataTrack* TCOMDataTrack::Data() const { return static_cast<TTreeDataTrack*>(Track()); }

// Maps a field name of the interface to the string in the node, so that one getter and one setter
// serve all the texts. The reference leads into the node and must be used at once, not kept. A
// value outside the enumeration leaves the switch and raises.
std::string& TCOMDataTrack::Field(TField f) const {
  TTreeDataTrack* d = Data();
  switch (f) {
    case TField::VolumeLabel: return d->FVolumeLabel;
    case TField::SystemName: return d->FSystemName;
    case TField::VolumeSetName: return d->FVolumeSetName;
    case TField::Publisher: return d->FPublisher;
    case TField::Application: return d->FApplication;
    case TField::CopyrightFile: return d->FCopyrightFile;
    case TField::BibliographicFile: return d->FBibliographicFile;
    case TField::AbstractFile: return d->FAbstractFile;
    case TField::Title: return d->FTitle;
    case TField::ISRC: return d->FISRC;
    case TField::BootImageFile: return d->FBootImageFile;
  }
  throw std::logic_error("field");
}

QString TCOMDataTrack::Text(TField f) const { return Guard([&] { return orv::automation::Text(Field(f)); }); }

void TCOMDataTrack::SetText(TField f, const QString& v) {
  Guard([&] {
    // Called for its check only; Field fetches the node again. It has to come first, so that a
    // refused call leaves the text untouched.
    Changeable();
    Field(f) = Bytes(v);
  });
}

void TCOMDataTrack::SetISRC(const QString& v) {
  Guard([&] {
    Changeable();
    // An ISRC is 12 characters: two letters of the country, three of the owner, two digits
    // of the year and five of the recording.
    if (!v.isEmpty() && !QRegularExpression(QStringLiteral("^[A-Z]{2}[A-Z0-9]{3}[0-9]{7}$")).match(v).hasMatch())
      Refuse(QStringLiteral("ISRC: \"%1\" is no ISRC (CCOOOYYNNNNN).").arg(v));
    // The text is now either empty, which clears the code, or of the right form, as DEABC0512345
    // is: DE, ABC, 05 and 12345.
    Data()->FISRC = Bytes(v);
  });
}

QDBusObjectPath TCOMDataTrack::RootFolder() const {
  // The track itself is passed as the folder, since the data track node is the root of its own
  // tree.
  return Guard([&] { return PathOf(TProjectObjects::Instance()->FolderPath(Data())); });
}

bool TCOMDataTrack::EnableBoot() const { return Guard([&] { return Data()->FBootEmulation != 0; }); }

void TCOMDataTrack::SetEnableBoot(bool v) {
  Guard([&] {
    Changeable();
    // EnableBoot and EmulationType share this one field. Switching on stores type 1 even when type
    // 2 was set before, so a client that wants type 2 has to set EmulationType afterwards.
    Data()->FBootEmulation = v ? 1 : 0;
  });
}

int TCOMDataTrack::EmulationType() const { return Guard([&] { return int(Data()->FBootEmulation); }); }

void TCOMDataTrack::SetEmulationType(int v) {
  Guard([&] {
    Changeable();
    CheckRange("EmulationType", v, 0, 2);
    Data()->FBootEmulation = static_cast<std::uint8_t>(v);
  });
}

void TCOMDataTrack::SetBootImageFile(const QString& v) {
  Guard([&] {
    Changeable();
    // The image file becomes the boot source: a name alone would give no usable boot entry.
    Data()->FBootImageFile = Bytes(v);
    // An empty name therefore also switches booting from an image off again.
    Data()->FBootFromImage = !v.isEmpty();
  });
}

int TCOMDataTrack::Filesystems() const { return Guard([&] { return int(Data()->FFileSystems); }); }

void TCOMDataTrack::SetFilesystems(int v) {
  Guard([&] {
    Changeable();
    const std::uint32_t value = static_cast<std::uint32_t>(v);
    // The UDF part is a number within the mask and not a set of flags. It must be 0 or exactly one
    // of the four versions, so a mixture of version bits is refused even though each bit lies
    // inside the mask.
    const std::uint32_t udf = value & fsUDFMask;
    if ((value & ~(fsISOLevelMask | fsJoliet | fsUDFMask)) != 0 || (udf != 0 && udf != fsUDF102 && udf != fsUDF150 &&
                                                                    udf != fsUDF200 && udf != fsUDF201))
      Refuse(QStringLiteral("Filesystems: the value %1 names no file systems.").arg(v));
    Data()->FFileSystems = value;
    // The space taken by the file system structures depends on the chosen systems, so it is worked
    // out again after the change. SetDataType and SetISOOptions do the same.
    Data()->UpdateSizeOverhead();
  });
}

int TCOMDataTrack::DataType() const { return Guard([&] { return int(Data()->GetTrackMode()); }); }

void TCOMDataTrack::SetDataType(int v) {
  Guard([&] {
    Changeable();
    if (v != 0 && v != 1 && v != 4) Refuse(QStringLiteral("DataType: the value %1 is not 0, 1 or 4.").arg(v));
    Data()->FDataType = static_cast<std::uint8_t>(v);
    Data()->UpdateSizeOverhead();
  });
}

int TCOMDataTrack::ISOOptions() const {
  return Guard([&] {
    const std::uint16_t o = Data()->FISOOptions;
    // The interface numbers its bits independently of the node's constants: 1 for file versions, 2
    // for Joliet, 4 for the same date. An answer of 5 means file versions and same date without
    // Joliet. SetISOOptions maps them back in the same way.
    return ((o & ioFileVersions) ? 1 : 0) | ((o & ioJoliet) ? 2 : 0) | ((o & ioSameDate) ? 4 : 0);
  });
}

void TCOMDataTrack::SetISOOptions(int v) {
  Guard([&] {
    Changeable();
    CheckRange("ISOOptions", v, 0, 7);
    TTreeDataTrack* d = Data();
    auto set16 = [](std::uint16_t& word, std::uint16_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); };
    set16(d->FISOOptions, ioFileVersions, v & 1);
    set16(d->FISOOptions, ioJoliet, v & 2);
    // Joliet is recorded twice, as an option and as a file system. This setter changes both, so
    // that the file system set follows the option.
    d->FFileSystems = (v & 2) ? (d->FFileSystems | fsJoliet) : (d->FFileSystems & ~std::uint32_t(fsJoliet));
    set16(d->FISOOptions, ioSameDate, v & 4);
    d->UpdateSizeOverhead();
  });
}

void TCOMDataTrack::ImportSession(const QDBusObjectPath& SourceDevice, int TrackNumber, int) {
  Guard([&] {
    TTreeDataTrack* track = static_cast<TTreeDataTrack*>(Changeable());
    // The number is checked before a device is touched: -1 stands for the last track, 0 and
    // anything above 99 is refused, as a CD has at most 99 tracks.
    if (TrackNumber != -1 && (TrackNumber < 1 || TrackNumber > 99))
      Refuse(QStringLiteral("ImportSession: the track number %1 is not -1 or 1 to 99.").arg(TrackNumber));
    const int address = DeviceObjectAddress(Server(), SourceDevice, QStringLiteral("org.orv.Discwright.CDRomDevice"));
    const std::optional<TLibraryDrive> drive = LibraryDriveAt(address);
    ComPtr<ICDRomDevice> device = drive ? drive->Item.As<ICDRomDevice>() : ComPtr<ICDRomDevice>();
    // A device that is not there imports nothing: the client hears so.
    if (!device) Refuse(QStringLiteral("ImportSession: no drive has the SCSI address %1.").arg(address));
    int number = TrackNumber;
    // The last track's number is taken from the track count, so a disc with 3 tracks gives 3. A
    // disc without tracks is refused here, because 0 would go on as a track number.
    if (number == -1) {
      TDiscInfo info{};
      if (device->GetDiskInfo(&info, 0) != HW_OK || info.TrackCount == 0)
        Refuse(QStringLiteral("ImportSession: the disc in the drive cannot be read."));
      number = info.TrackCount;
    }
    orv::hw::TTrackInfo record{};
    if (device->GetTrackInfo(number, &record, 0) != HW_OK)
      Refuse(QStringLiteral("ImportSession: the information of track %1 cannot be read.").arg(number));
    TTreeVCD* project = track->FProject;
    // The project's display (made when the client has none), so that no box waits for a user.
    TCOMVCD* vcd = TProjectObjects::Instance() ? TProjectObjects::Instance()->ProjectObject(project) : nullptr;
    if (vcd) vcd->StatusDisplay();
    TStatusDisplay* display = vcd && vcd->Display() ? vcd->Display()->Display() : nullptr;
    // The add flags and job questions are given back whatever the import's end.
    struct Restore {
      TTreeVCD* p;
      std::uint8_t addFlags, questions;
      ~Restore() {
        p->FAddFlags = addFlags;
        p->FJobQuestions = questions;
      }
    } restore{project, project->FAddFlags, project->FJobQuestions};
    // Bit 5 is cleared for the time of the import, so a set of 63 becomes 31. The destructor of
    // restore brings the old set back, also when one of the refusals below leaves the function.
    project->FJobQuestions = static_cast<std::uint8_t>(restore.questions & ~32);
    orv::datatrack::TSessionImportResult result;
    try {
      result = orv::datatrack::ImportSession(*track, device.Get(), record, display, true);
    } catch (const EUserBreak&) {
      Refuse(QStringLiteral("Operation Aborted."));
    }
    // The import tells some failures in its result instead of raising them; this turns them into a
    // refusal, so the client does not take them for success.
    if (!result.Error.empty()) Refuse(QString::fromStdString(result.Error));
  });
}

namespace {

// Runs an image save on a worker of the project's object, so that the program goes on serving its
// clients: the bus call is answered when the save has ended (with its error, if any), or at once
// in the background. The display tells the saved image (status 42, with Number) only after
// success, and the error otherwise.
void SaveOnWorker(orv::vcl::TWorkers& workers, std::function<void()> save, TSDKStatusDisplay* display, bool announce,
                  std::int32_t number, bool background) {
  // The delayed reply must begin here, while the bus call is still the current one; on the worker
  // there would be no call to attach it to. A background save gets an empty reply, because its
  // call has already been answered.
  TDelayedReply reply = background ? TDelayedReply() : TDelayedReply::Begin();
  // The worker gets copies of everything except the display, which is a plain pointer. The display
  // must outlive the save, and the destructor of TCOMVCD sees to that by joining its workers
  // before its members go.
  workers.Run([save = std::move(save), display, announce, number, reply]() mutable {
    QString error;
    try {
      save();
    } catch (...) {
      error = CurrentExceptionText();
    }
    // The outcome is told only after the save has returned, and to the display before the reply. A
    // client woken by the reply has then already been sent the status or the error.
    try {
      if (display && error.isEmpty() && announce)
        display->ShowStatusArgs(skProgressNoLog, DWR_STAT_IMAGESAVED, StatusDeviceNone, {number});
      if (display && !error.isEmpty()) display->AddText(skError, error);
    } catch (...) {
      // A client that fails its callback does not change the save's outcome.
    }
    if (error.isEmpty())
      reply.Finish();
    else
      reply.Fail(error);
  });
}

}  // namespace

void TCOMDataTrack::SaveTrackImage(const QString& Filename, int Options) {
  Guard([&] {
    TTreeDataTrack* track = Data();
    TTreeVCD* project = track->FProject;
    TCOMVCD* vcd = TProjectObjects::Instance()->ProjectObject(project);
    if (!vcd) Refuse(QStringLiteral("SaveTrackImage: the track's project is not served."));
    // No display is made here, unlike in SaveDiscImage. If the client never asked for one, the
    // pointer is null and the save reports only through its reply.
    TSDKStatusDisplay* display = vcd->Display() ? vcd->Display()->Display() : nullptr;
    if (Filename.isEmpty()) Refuse(QStringLiteral("SaveTrackImage: no file name."));
    // The mark is taken during the call and not on the worker, so a second save is refused at once
    // and no edit can come between the call and the start of the save. The worker's Mark object
    // gives it back.
    if (!project->TryBeginWriting()) Refuse(QString::fromStdString(ProjectWritingText(project->GetCaption())));
    const std::string file = Bytes(Filename);
    auto save = [track, project, file, display] {
      // The project's writing mark is given back when the save ends, before its end is told.
      struct Mark {
        TTreeVCD* p;
        ~Mark() { p->EndWriting(); }
      } mark{project};
      orv::datatrack::TLayoutContext options;
      options.Display = display;
      options.Unattended = true;
      orv::datatrack::WriteImageFile(*track, file, display, options);
    };
    // Bit 0 of Options selects the background. The end is announced on the display in both cases,
    // with the track's number.
    SaveOnWorker(vcd->Workers(), save, display, true, track->FTrackNumber, Options & 1);
  });
}

// --- image and audio tracks ----------------------------------------------------------------------

TCOMImageTrack::TCOMImageTrack(TTreeAudioTrack* track) : TCOMVCDTrack(track) {}

TTreeAudioTrack* TCOMImageTrack::Audio() const { return static_cast<TTreeAudioTrack*>(Track()); }
TTreeImageTrack* TCOMImageTrack::Image() const { return static_cast<TTreeImageTrack*>(Track()); }

void TCOMImageTrack::SetSource(const QString& v) {
  // This stands before the try block on purpose: a refusal because of a running job must not clear
  // the present source. The method has no Guard of its own, as SetImageFile and SetWaveFile call
  // it inside theirs.
  Changeable();
  // A source that fails leaves the track without one, and the client gets the reason.
  try {
    Audio()->SetSourceFile(Bytes(v));
  } catch (...) {
    Audio()->FFileName.clear();
    throw;
  }
}

QString TCOMImageTrack::ImageFile() const { return Guard([&] { return Text(Image()->FFileName); }); }
void TCOMImageTrack::SetImageFile(const QString& v) { Guard([&] { SetSource(v); }); }
int TCOMImageTrack::SectorMode() const { return Guard([&] { return int(Image()->FSectorMode); }); }

void TCOMImageTrack::SetSectorMode(int v) {
  Guard([&] {
    Changeable();
    CheckRange("SectorMode", v, 0, 25);
    Image()->SetSectorMode(static_cast<std::uint8_t>(v));
  });
}

// What the client set reads back at once (the node's own flag follows only when the track is
// described to the engine).
int TCOMImageTrack::ImageType() const {
  // Kind 5 is what SetImageType stores for 1, so it is tested before the node's own flag.
  return Guard([&] { return Image()->FTrackKind == 5 ? 1 : int(Image()->FImageType); });
}

void TCOMImageTrack::SetImageType(int v) {
  Guard([&] {
    Changeable();
    // 1: an MPEG stream packed into Mode 2 Form 2 sectors; 0 changes nothing.
    CheckRange("ImageType", v, 0, 1);
    // Both fields change together, so a sector mode set earlier is replaced by 9. A client that
    // wants another mode has to call SetSectorMode after this.
    if (v == 1) {
      Image()->FTrackKind = 5;
      Image()->FSectorMode = 9;
    }
  });
}

int TCOMImageTrack::FrontMargin() const { return Guard([&] { return Image()->FFrontMargin; }); }
int TCOMImageTrack::RearMargin() const { return Guard([&] { return Image()->FRearMargin; }); }

void TCOMImageTrack::SetFrontMargin(int v) {
  Guard([&] {
    Changeable();
    // The margins have the same limit as the gaps, the last sector of a disc of 99:59:74.
    CheckRange("FrontMargin", v, 0, 449999);
    Image()->FFrontMargin = v;
  });
}

void TCOMImageTrack::SetRearMargin(int v) {
  Guard([&] {
    Changeable();
    CheckRange("RearMargin", v, 0, 449999);
    Image()->FRearMargin = v;
  });
}

int TCOMImageTrack::ImageStartPos() const { return Guard([&] { return int(static_cast<std::uint32_t>(Image()->FDataStart)); }); }
int TCOMImageTrack::ImageLength() const { return Guard([&] { return int(static_cast<std::uint32_t>(Image()->FDataLength)); }); }

void TCOMImageTrack::SetImageStartPos(int v) {
  Guard([&] {
    Changeable();
    CheckRange("ImageStartPos", v, 0, 0x7FFFFFFF);
    Image()->FDataStart = v;
  });
}

void TCOMImageTrack::SetImageLength(int v) {
  Guard([&] {
    Changeable();
    CheckRange("ImageLength", v, 0, 0x7FFFFFFF);
    Image()->FDataLength = v;
  });
}

bool TCOMImageTrack::PregapUserData() const {
  return Guard([&] {
    // The result is not used: the answer is fixed, but the node is asked for as in the other
    // getters. CDText, Minus1 and False do likewise.
    Track();
    return false;
  });
}

bool TCOMImageTrack::PostgapUserData() const { return PregapUserData(); }
// An image track takes these calls without effect, in line with the getters that answer false.
// TCOMAudioTrack has versions of its own that store the value.
void TCOMImageTrack::SetPregapUserData(bool) {}
void TCOMImageTrack::SetPostgapUserData(bool) {}

QDBusObjectPath TCOMImageTrack::CDText() {
  return Guard([&] {
    Track();
    return QDBusObjectPath(NilPath());
  });
}

TCOMAudioTrack::TCOMAudioTrack(TTreeAudioTrack* track) : TCOMImageTrack(track) {}

QString TCOMAudioTrack::WaveFile() const { return Guard([&] { return Text(Audio()->FFileName); }); }
void TCOMAudioTrack::SetWaveFile(const QString& v) { Guard([&] { SetSource(v); }); }

bool TCOMAudioTrack::PregapUserData() const { return Guard([&] { return Audio()->FPregapUserData; }); }
bool TCOMAudioTrack::PostgapUserData() const { return Guard([&] { return Audio()->FPostgapUserData; }); }

void TCOMAudioTrack::SetPregapUserData(bool v) {
  Guard([&] {
    Changeable();
    Audio()->FPregapUserData = v;
  });
}

void TCOMAudioTrack::SetPostgapUserData(bool v) {
  Guard([&] {
    Changeable();
    Audio()->FPostgapUserData = v;
  });
}

int TCOMAudioTrack::Minus1() const {
  return Guard([&] {
    Track();
    return -1;
  });
}

QDBusObjectPath TCOMAudioTrack::CDText() {
  return Guard([&] {
    TTreeAudioTrack* a = Audio();
    // The order must match the one TCOMCDText counts by; swapping two entries would put a client's
    // performer into another text. The object also receives the track's life, since these pointers
    // lead into the track.
    std::string* fields[6] = {&a->FCDTitle, &a->FCDPerformer, &a->FCDSongwriter, &a->FCDComposer, &a->FCDArranger, &a->FCDMessage};
    auto* text = new TCOMCDText(a, a->Life.Watch(), fields, a->FProject);
    return HandOut(this, text, "CDText");
  });
}

// --- custom track --------------------------------------------------------------------------------

// A shared memory block: a file below /dev/shm with an unpredictable name, readable and writable
// by this user only; its name is removed when the block is given up. The client maps it; this
// side only copies out of it with pread, never through a mapping: a client may shrink the file
// at any moment, and a mapping would then fault (SIGBUS) in the reader's thread.
struct TCOMCustomTrack::TBlock {
  std::string Name;
  int Fd = -1;
  // The block is shared, so this runs when the last of its users lets go: the track object or the
  // connected callback. Removing the name does not disturb a client that has the file mapped; the
  // memory goes with the last mapping.
  ~TBlock() {
    if (Fd >= 0) close(Fd);
    if (!Name.empty()) shm_unlink(Name.c_str());
  }
  static std::shared_ptr<TBlock> Create() {
    auto block = std::make_shared<TBlock>();
    std::random_device random;
    // O_EXCL makes an existing name fail instead of being opened, so no other block is ever taken
    // over. Only that case is tried again, up to 8 times with new random numbers; any other error
    // is refused at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "/WIZARDCUSTOMTRACK_%08X%08X", random(), random());
      const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        Refuse(QStringLiteral("The data block could not be made: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
      }
      // Name and descriptor go into the block before it is sized. If the sizing is refused, the
      // block's destructor closes the file and removes its name.
      block->Name = name;
      block->Fd = fd;
      // A new shared memory file has 0 bytes. It needs its full size before the client learns its
      // name, because touching a mapping beyond the end of the file faults.
      if (ftruncate(fd, TTreeCustomTrack::kDataBlockSize) != 0)
        Refuse(QStringLiteral("The data block could not be sized: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
      return block;
    }
    Refuse(QStringLiteral("The data block could not be made: no free name."));
  }
  // Copies the first Count bytes of the block into Out; the reason when the block holds fewer
  // (the client cut it) or cannot be read.
  QString CopyOut(std::uint8_t* out, std::size_t count) const {
    struct stat st {};
    if (fstat(Fd, &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    // The size is looked at before anything is copied, so a block that is already too short leaves
    // the buffer unchanged. The negative test comes first because the cast would turn such a value
    // into a huge one.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < count)
      return QStringLiteral("the client cut its data block to %1 bytes").arg(st.st_size);
    std::size_t done = 0;
    // One pread may deliver less than asked for. If 60000 of 100000 bytes arrive, the next round
    // asks for 40000 at offset 60000. An interrupted call is simply repeated.
    while (done < count) {
      const ssize_t n = pread(Fd, out + done, count - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return QString::fromLocal8Bit(std::strerror(errno));
      // Cut between the look and the read.
      if (n == 0) return QStringLiteral("the client cut its data block to %1 bytes").arg(done);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

namespace {

// The client's callback object as the custom track's creator calls it (job and reader threads);
// the delivered bytes are copied out of the shared block into the track's buffer. A client that
// leaves, does not answer in time, or answers nonsense ends the track with the reason: without
// its client a custom track has no data.
class TCustomTrackClient : public ICustomTrackClient {
 public:
  TCustomTrackClient(TClientCallback callback, std::shared_ptr<TCOMCustomTrack::TBlock> block, TTreeCustomTrack* track)
      : FCallback(std::move(callback)), FBlock(std::move(block)), FTrack(track) {}
  // Call raises on every failure, so a callback that fails reaches the reader as an exception with
  // its reason and not as -1.
  std::int32_t OnPrepareData() override { return Call("OnPrepareData", {}).Ok ? 0 : -1; }
  std::int32_t OnStartRead(std::int32_t part) override { return Call("OnStartRead", {int(part)}).Ok ? 0 : -1; }
  std::int32_t OnNeedData(std::int32_t count, std::int32_t sectorSize, std::int32_t& bytes) override {
    const TClientCallback::TResult r = Call("OnNeedData", {int(count), int(sectorSize)});
    const QVariant value = r.Values.value(0);
    // The answer must have the type Int: a text "2048" is not converted but counts as -1 and is
    // refused. The upper limit is the size of the block, since more bytes than that cannot have
    // been delivered. An answer of 0 is accepted and copies nothing.
    const int returned = value.metaType().id() == QMetaType::Int ? value.toInt() : -1;
    if (returned < 0 || returned > int(TTreeCustomTrack::kDataBlockSize))
      throw Exception(QStringLiteral("Track %1: the client of the custom track returned %2 bytes.")
                          .arg(FTrack->FTrackNumber).arg(value.toString().left(40)).toStdString());
    const QString trouble = FBlock->CopyOut(FTrack->FView.data(), static_cast<std::size_t>(returned));
    if (!trouble.isEmpty())
      throw Exception(QStringLiteral("Track %1: %2.").arg(FTrack->FTrackNumber).arg(trouble).toStdString());
    bytes = returned;
    return 0;
  }
  std::int32_t OnEndRead() override { return Call("OnEndRead", {}).Ok ? 0 : -1; }

 private:
  TClientCallback::TResult Call(const char* method, const QVariantList& args) {
    TClientCallback::TResult r = FCallback.Call(QString::fromLatin1(method), args, kDataTimeoutMs);
    if (r.Ok) return r;
    // A client that has left is told apart from one that is silent, so that the message names the
    // real cause. Whatever remains is the client's own error text. The track number is put in
    // front each time.
    if (r.ClientGone)
      throw Exception(QStringLiteral("Track %1: the client of the custom track has left.").arg(FTrack->FTrackNumber).toStdString());
    if (r.NoAnswer)
      throw Exception(QStringLiteral("Track %1: the client of the custom track did not answer %2 within %3 seconds.")
                          .arg(FTrack->FTrackNumber)
                          .arg(QString::fromLatin1(method))
                          .arg(kDataTimeoutMs / 1000)
                          .toStdString());
    throw Exception(QStringLiteral("Track %1: %2").arg(FTrack->FTrackNumber).arg(r.Error).toStdString());
  }
  // In milliseconds; the message divides by 1000 and speaks of 30 seconds.
  static constexpr int kDataTimeoutMs = 30000;
  TClientCallback FCallback;
  std::shared_ptr<TCOMCustomTrack::TBlock> FBlock;
  TTreeCustomTrack* FTrack;
};

}  // namespace

TCOMCustomTrack::TCOMCustomTrack(TTreeCustomTrack* track) : TCOMVCDTrack(track) {}
TCOMCustomTrack::~TCOMCustomTrack() = default;

TTreeCustomTrack* TCOMCustomTrack::Custom() const { return static_cast<TTreeCustomTrack*>(Track()); }

void TCOMCustomTrack::SetTrackLength(int v) {
  Guard([&] {
    // The length goes into the custom track's own field, which TrackLength reads back. The base
    // class's setter would ignore the call, as it acts on data tracks only.
    Changeable();
    CheckRange("TrackLength", v, 0, 449999);
    Custom()->FTrackLength = static_cast<std::uint32_t>(v);
  });
}

// Whatever the name says, the answer is the sector mode stored in the node.
int TCOMCustomTrack::Zero() const { return Guard([&] { return int(Custom()->FSectorMode); }); }
bool TCOMCustomTrack::False() const {
  return Guard([&] {
    Custom();
    return false;
  });
}

QString TCOMCustomTrack::MapFileName() {
  return Guard([&] {
    Changeable();
    // Each call makes a new block and lets go of the old one, which lives on while a connected
    // callback still shares it. A name given to shm_open appears as a file below /dev/shm on
    // Linux, and that path is what the client receives.
    FBlock = TBlock::Create();
    // A connected client goes on with the newest block.
    return QStringLiteral("/dev/shm") + QString::fromLatin1(FBlock->Name.c_str());
  });
}

bool TCOMCustomTrack::Connect(const QDBusObjectPath& CallBack) {
  return Guard([&] {
    Changeable();
    TTreeCustomTrack* track = Custom();
    const QString client = CallerName();
    // The callback needs a bus name to call back to, so a call from inside the program, which has
    // none, is refused.
    if (client.isEmpty() || !Server()) Refuse(QStringLiteral("Only a client on the bus can connect a callback."));
    if (!FBlock) Refuse(QStringLiteral("Connect: the data block does not exist yet (MapFileName)."));
    // The callback object shares the block that is current at this moment. A client that asks for
    // a new block with MapFileName afterwards has to connect again before data is read from it. A
    // second Connect replaces the earlier callback.
    track->FCallback = std::make_shared<TCustomTrackClient>(
        TClientCallback(Server()->Bus(), client, CallBack.path(), QStringLiteral("org.orv.Discwright.CustomTrackCB")),
        FBlock, track);
    return true;
  });
}

void TCOMCustomTrack::Disconnect() {
  Guard([&] {
    Changeable();
    // Only the callback is dropped. This object keeps its block, so the client can connect again
    // without asking for a new one.
    Custom()->FCallback.reset();
  });
}

QDBusObjectPath TCOMCustomTrack::CDText() {
  return Guard([&] {
    Custom();
    return QDBusObjectPath(NilPath());
  });
}

// --- project -------------------------------------------------------------------------------------

TCOMVCD::TCOMVCD(TTreeVCD* project)
    : TNodeObject(project, project->Life.Watch()), FCreationSettings(std::make_unique<TCOMCreationSettings>()) {}

TCOMVCD::~TCOMVCD() {
  // A save still running is waited for: it reports through this object's display.
  FWorkers.JoinAll();
  // Both objects are exported on first request only, and one without a server was never on the
  // bus. Their paths are withdrawn here, before the members themselves are destroyed.
  if (FCreationSettings && FCreationSettings->Server()) FCreationSettings->Server()->Unexport(FCreationSettings->Path());
  if (FStatusDisplay && FStatusDisplay->Server()) FStatusDisplay->Server()->Unexport(FStatusDisplay->Path());
}

TTreeVCD* TCOMVCD::Changeable() const {
  TTreeVCD* p = Project();
  p->CheckNotWriting();
  return p;
}

QString TCOMVCD::Filename() const { return Guard([&] { return Text(Project()->FFileName); }); }
int TCOMVCD::TrackCount() const { return Guard([&] { return int(Project()->GetTrackCount()); }); }
// The answer counts sectors, not bytes.
qulonglong TCOMVCD::EstimatedSize() const { return Guard([&] { return qulonglong(Project()->FTotalSectors); }); }
QString TCOMVCD::UPC() const { return Guard([&] { return Text(Project()->FUPC); }); }

void TCOMVCD::SetUPC(const QString& v) {
  Guard([&] {
    // Unlike the ISRC, an empty number is refused. The field's default of thirteen zeros does meet
    // the rule, so a client can go back to it.
    TTreeVCD* p = Changeable();
    // The catalog number of a disc is 13 digits.
    if (!QRegularExpression(QStringLiteral("^[0-9]{13}$")).match(v).hasMatch())
      Refuse(QStringLiteral("UPC: \"%1\" is not 13 digits.").arg(v));
    p->FUPC = Bytes(v);
  });
}

QDBusObjectPath TCOMVCD::CreationSettings() const {
  return Guard([&] {
    Project();
    // The object exists from the start but goes on the bus only when it is first asked for; having
    // a server marks it as exported. Later calls return the same path.
    if (!FCreationSettings->Server()) Server()->Export(FCreationSettings.get(), Server()->NewPath(QStringLiteral("CreationSettings")));
    return QDBusObjectPath(FCreationSettings->Path());
  });
}

QDBusObjectPath TCOMVCD::StatusDisplay() {
  return Guard([&] {
    Project();
    // Made once and then kept. Elsewhere in this class a null display means that the client has
    // not asked for reports.
    if (!FStatusDisplay) {
      FStatusDisplay = std::make_unique<TCOMStatusDisplay>(true);
      Server()->Export(FStatusDisplay.get(), Server()->NewPath(QStringLiteral("StatusDisplay")));
    }
    return QDBusObjectPath(FStatusDisplay->Path());
  });
}

// The write action comes here through the hook that the registry installs. The settings are copied
// at that moment, so changes the client makes afterwards apply to the next job only.
TAutomationJobSettings* TCOMVCD::JobSettings() {
  TTreeVCD* p = Project();
  FCreationSettings->Apply(p, FJob);
  FJob.Display = FStatusDisplay ? FStatusDisplay->Display() : nullptr;
  return &FJob;
}

QDBusObjectPath TCOMVCD::GetTrack(uchar TrackNr) { return Track(TrackNr); }

QDBusObjectPath TCOMVCD::Track(int TrackNr) {
  return Guard([&] {
    TTreeVCD* p = Project();
    // This method counts from 0, while DeleteTrack takes the track number, which starts at 1. The
    // first track is Track(0) here and DeleteTrack(1) there.
    if (TrackNr < 0 || static_cast<std::size_t>(TrackNr) >= p->GetTrackCount())
      Refuse(QStringLiteral("Track %1 does not exist; the project has %2 tracks, numbered from 0.").arg(TrackNr).arg(p->GetTrackCount()));
    return PathOf(TProjectObjects::Instance()->TrackPath(p->GetTrack(static_cast<std::size_t>(TrackNr))));
  });
}

QDBusObjectPath TCOMVCD::CDText() {
  return Guard([&] {
    TTreeVCD* p = Project();
    std::string* fields[6] = {&p->FCDTextTitle, &p->FCDTextPerformer, &p->FCDTextSongwriter,
                              &p->FCDTextComposer, &p->FCDTextArranger, &p->FCDTextMessage};
    auto* text = new TCOMCDText(p, p->Life.Watch(), fields, p);
    return HandOut(this, text, "CDText");
  });
}

void TCOMVCD::Open() {
  Guard([&] {
    TTreeVCD* p = Project();
    // A project that is already open is left as it is, without an error. As this test comes before
    // the writing check, opening it again is accepted even while a job runs.
    if (p->IsLoaded()) return;
    p->CheckNotWriting();
    const QString error = LoadTracksForClient(p);
    if (!error.isEmpty()) Refuse(error);
  });
}

void TCOMVCD::Close() { Guard([&] { Changeable()->UnloadChildren(); }); }

QDBusObjectPath TCOMVCD::AddTrack(int TrackType) {
  return Guard([&] {
    TTreeVCD* p = Changeable();
    // An unknown type gives the nil path and no error, so the client has to look at the answer.
    if (TrackType != ttData && TrackType != ttAudio && TrackType != ttImage && TrackType != ttCustom)
      return QDBusObjectPath(NilPath());
    // A data track is placed first among the tracks. The others are appended and get the next
    // number: in a project of 3 tracks the new one is number 4.
    TTreePersistentData* track =
        TrackType == ttData
            ? static_cast<TTreePersistentData*>(p->AddDataTrack())
            : p->AddTrack(TTreeVCD::CreateTrackOfKind(static_cast<std::uint8_t>(TrackType), p,
                                                      static_cast<int>(p->GetTrackCount()) + 1, true));
    return PathOf(TProjectObjects::Instance()->TrackPath(track));
  });
}

// Keeps the client's call open until the job ends and answers it from the job's end handler. It
// must run within the bus call, since the delayed reply takes up the current one. The display is
// watched through a QPointer, which turns null if the display is gone by the time the job ends.
void AnswerAtJobEnd(TWritingThread* job, TCOMStatusDisplay* statusDisplay) {
  TDelayedReply reply = TDelayedReply::Begin();
  QPointer<TCOMStatusDisplay> display = statusDisplay;
  job->OnJobEnd = [reply, display](const TWritingThread::TOutcome& outcome) mutable {
    if (outcome.ReturnValue == kJobSucceeded) {
      // The client asked for the log: a log that could not be written is its failure, though
      // the disc is whole.
      if (!outcome.LogError.isEmpty()) {
        reply.Fail(QStringLiteral("The disc was written, but the job's log was not. %1").arg(outcome.LogError));
        return;
      }
      reply.Finish({int(kJobSucceeded)});
      return;
    }
    if (outcome.ReturnValue == kJobCancelled) {
      // Cancelled because the recorder had no disc to write (nobody inserted one): the client
      // hears which recorder and why.
      QString why = orv::jobs::MediumRefusalText(outcome.MediumRefusal, outcome.RefusedRecorder);
      // The text is tested for being empty before its first letter is raised, because an empty
      // string has no first letter.
      if (!why.isEmpty()) why[0] = why[0].toUpper();
      reply.Fail(why.isEmpty() ? QStringLiteral("Operation Aborted.") : QStringLiteral("Operation Aborted: %1.").arg(why));
      return;
    }
    // A failed job answers its error, never a result.
    QString text = display && display->Display() ? display->Display()->LastError() : QString();
    // The display's last error comes first. Without one the recorders' lines that contain "failed"
    // are joined, and if there are none either a general sentence is sent, so a failed job never
    // answers with an empty error.
    if (text.isEmpty()) {
      QStringList failed;
      for (const QString& line : outcome.RecorderOutcomes)
        if (line.contains(QLatin1String("failed"))) failed << line.trimmed();
      text = failed.join(QLatin1Char('\n'));
    }
    if (text.isEmpty()) text = QStringLiteral("The disc was not written.");
    reply.Fail(text);
  };
}

int TCOMVCD::CreateCD() {
  return Guard([&]() -> int {
    TTreeVCD* p = Changeable();
    // A missing destination raises an error, whereas a project without tracks and a job that did
    // not start both answer -1. The client has to handle both ways.
    if (FCreationSettings->Destinations().empty()) Refuse(QString::fromUtf8(kNoDestinationText));
    if (p->GetTrackCount() == 0) return -1;
    // AnswerAtJobEnd reports the display's last error for a failed job, so an error left from an
    // earlier job must go before this one starts.
    if (FStatusDisplay) FStatusDisplay->Display()->ClearLastError();
    TWritingThread* job = WriteDisc(p, nullptr, true);
    if (!job) return -1;
    // In the background the client gets this answer at once, and no end handler is set; it follows
    // the job through the status display.
    if (FCreationSettings->BackgroundWrite()) return kJobRunning;
    AnswerAtJobEnd(job, FStatusDisplay.get());
    // This value is not what the client receives: its call is already delayed and is answered when
    // the job ends.
    return 0;
  });
}

int TCOMVCD::CreateCDDialog() {
  return Guard([&]() -> int {
    TTreeVCD* p = Changeable();
    bool recorder = false;
    // One drive that is not read-only is enough. Without any the answer is 8, given before the
    // dialog and the tracks are looked at.
    for (const TLibraryDrive& d : LibraryDrives()) recorder = recorder || !d.Info.ReadOnly;
    if (!recorder) return 8;
    // The write dialog is the program window's: a program serving without a window has none.
    if (!JobServices().CreateWriteDialog) Refuse(QString::fromUtf8(kNoWriteDialogText));
    if (p->GetTrackCount() == 0) return -1;
    TWritingThread* job = WriteDisc(p, nullptr, false);
    if (!job) return -1;
    AnswerAtJobEnd(job, FStatusDisplay.get());
    return 0;
  });
}

void TCOMVCD::AddFile(const QString& Filename) {
  Guard([&] {
    TTreeVCD* p = Changeable();
    // A fresh adding: no earlier "yes to all" or cancel carries over. The project is saved
    // when the client closes it.
    p->BeginAddFiles(0);
    p->AddFile(Bytes(Filename));
  });
}

void TCOMVCD::DeleteTrack(int TrackNumber) {
  Guard([&] {
    TTreeVCD* p = Changeable();
    // Track numbers start at 1, so number 1 becomes index 0 below. A number outside the project is
    // ignored without an error.
    if (TrackNumber < 1 || static_cast<std::size_t>(TrackNumber) > p->GetTrackCount()) return;
    p->DeleteTrack(p->GetTrack(static_cast<std::size_t>(TrackNumber - 1)));
  });
}

void TCOMVCD::SaveDiscImage(const QString& Filename, int Options) {
  Guard([&] {
    TTreeVCD* p = Changeable();
    // Reports go to the project's status display (made here when the client never asked for
    // it): a program serving clients shows no progress window of its own.
    StatusDisplay();
    TSDKStatusDisplay* display = FStatusDisplay->Display();
    const std::string file = Bytes(Filename);
    // Bit 0 of Options does two things. In the background the client already has its answer, so
    // the display announces the end; otherwise the reply itself tells it and no announcement is
    // made. The number 0 is sent because no single track is meant.
    SaveOnWorker(FWorkers, [p, file, display] { SaveDataTracksAsImages(p, file, display); }, display, Options & 1, 0,
                 Options & 1);
  });
}

// --- folders and files ---------------------------------------------------------------------------

TCOMFolder::TCOMFolder(TTreeFileFolder* folder) : TNodeObject(folder, folder->Life.Watch()) {}

TTreeFileFolder* TCOMFolder::Folder() const { return Node<TTreeFileFolder>(); }

QDBusObjectPath TCOMFolder::Parentfolder() const {
  // The topmost folder has no parent, and its null pointer becomes the nil path.
  return Guard([&] { return PathOf(TProjectObjects::Instance()->FolderPath(Folder()->FParentFolder)); });
}

QString TCOMFolder::Path() const { return Guard([&] { return Text(Folder()->GetPath()); }); }
QString TCOMFolder::ShortName() const { return Guard([&] { return Text(Folder()->FShortName); }); }
double TCOMFolder::DateCreated() const { return Guard([&] { return Folder()->FDate; }); }

QDBusObjectPath TCOMFolder::Datatrack() const {
  return Guard([&] { return PathOf(TProjectObjects::Instance()->TrackPath(Folder()->FindDataTrack())); });
}

QDBusObjectPath TCOMFolder::SubFolders() {
  return Guard([&] {
    // Each request makes a new list object, which the registry does not keep. The list stores no
    // entries: it asks the folder at every call, so an index is good only until the folder
    // changes.
    auto* list = new TCOMFolders(Folder());
    return HandOut(this, list, "Folders");
  });
}

QDBusObjectPath TCOMFolder::Files() {
  return Guard([&] {
    auto* list = new TCOMFiles(Folder());
    return HandOut(this, list, "Files");
  });
}

TCOMFolders::TCOMFolders(TTreeFileFolder* folder) : TNodeObject(folder, folder->Life.Watch()) {}

int TCOMFolders::Count() const { return Guard([&] { return int(Folder()->SubFolderCount()); }); }

QDBusObjectPath TCOMFolders::Item(int Index) {
  return Guard([&] {
    TTreeFileFolder* f = Folder();
    if (Index < 0 || static_cast<std::size_t>(Index) >= f->SubFolderCount())
      Refuse(QStringLiteral("Folder %1 does not exist; the folder has %2 subfolders.").arg(Index).arg(f->SubFolderCount()));
    return PathOf(TProjectObjects::Instance()->FolderPath(f->SubFolder(static_cast<std::size_t>(Index))));
  });
}

QDBusObjectPath TCOMFolders::Add(const QString& Name) {
  return Guard([&] {
    TTreeFileFolder* f = Folder();
    TTreeVCD* p = f->FProject;
    CheckProjectNotWriting(p);
    if (!QFileInfo(Name).isDir()) Refuse(QStringLiteral("\"%1\" is no folder.").arg(Name));
    p->BeginAddFiles(0);
    f->AddFolder(Bytes(Name), false);
    // The new folder is looked up by the last part of its path, "music" for "/home/music". If it
    // is not found, the client gets the nil path.
    return PathOf(TProjectObjects::Instance()->FolderPath(f->FindSubFolder(Bytes(QFileInfo(Name).fileName()))));
  });
}

QDBusObjectPath TCOMFolders::New(const QString& Name) {
  return Guard([&] {
    TTreeFileFolder* f = Folder();
    CheckProjectNotWriting(f->FProject);
    // Trimming serves this test only; an accepted name is passed on with its spaces. The slash and
    // the two dot names are refused next, because they would describe a path and not one folder.
    if (Name.trimmed().isEmpty()) Refuse(QStringLiteral("New: a folder needs a name."));
    if (Name.contains(QLatin1Char('/')) || Name == QLatin1String(".") || Name == QLatin1String(".."))
      Refuse(QStringLiteral("New: \"%1\" is no folder name.").arg(Name));
    TTreeFileFolder* sub = f->CreateSubFolder(Bytes(Name));
    if (!sub) Refuse(QStringLiteral("The folder \"%1\" could not be made.").arg(Name));
    return PathOf(TProjectObjects::Instance()->FolderPath(sub));
  });
}

QDBusObjectPath TCOMFolders::FindFolder(const QString& Foldername) {
  return Guard([&] { return PathOf(TProjectObjects::Instance()->FolderPath(Folder()->FindSubFolder(Bytes(Foldername)))); });
}

TCOMFiles::TCOMFiles(TTreeFileFolder* folder) : TNodeObject(folder, folder->Life.Watch()) {}

int TCOMFiles::Count() const { return Guard([&] { return int(Folder()->FileCount()); }); }

QDBusObjectPath TCOMFiles::Item(int Index) {
  return Guard([&] {
    TTreeFileFolder* f = Folder();
    if (Index < 0 || static_cast<std::size_t>(Index) >= f->FileCount())
      Refuse(QStringLiteral("File %1 does not exist; the folder has %2 files.").arg(Index).arg(f->FileCount()));
    return PathOf(TProjectObjects::Instance()->FilePath(f->GetFileEntry(static_cast<std::size_t>(Index))));
  });
}

QDBusObjectPath TCOMFiles::AddEntry(const QString& path, int mode) {
  // Shared by Add and AddWithResult, which call it inside their own Guard. The project is taken
  // from the folder, since a list object knows nothing else.
  TTreeFileFolder* f = Folder();
  TTreeVCD* p = f->FProject;
  CheckProjectNotWriting(p);
  // The path names the file the entry reads when the disc is written: it must be one.
  const QFileInfo info(path);
  if (!info.isFile()) Refuse(QStringLiteral("\"%1\" is no file.").arg(path));
  p->BeginAddFiles(0);
  // The absolute path is stored because the file is read later, when the server's working
  // directory may be another. When the adding ends without an entry, the null pointer becomes the
  // nil path, which AddWithResult takes as "not added".
  TFolderFile* kept = f->AddFileEntry(TFolderFile::Create(Bytes(info.absoluteFilePath()), f), mode);
  return PathOf(TProjectObjects::Instance()->FilePath(kept));
}

QDBusObjectPath TCOMFiles::Add(const QString& Path) { return Guard([&] { return AddEntry(Path, amAsk); }); }

void TCOMFiles::AddWithResult(const QString& path, int mode, int& addResult, QDBusObjectPath& file) {
  Guard([&] {
    file = AddEntry(path, mode);
    if (file.path() != NilPath()) {
      addResult = 0;  // Added
      return;
    }
    // AddEntry has reset the flags before its adding, so they speak of this file alone. A cancel
    // is tested first and gives 1, a "yes to all" gives 2, and 3 stands for any other reason the
    // file was not added.
    const std::uint8_t flags = Folder()->FProject->FAddFlags;
    addResult = (flags & afCancelled) ? 1 : (flags & afFilesYesToAll) ? 2 : 3;
  });
}

void TCOMFiles::Add2(const QString& Path, int& AddResult, QDBusObjectPath& File) {
  AddWithResult(Path, amAsk, AddResult, File);
}

void TCOMFiles::Add3(const QString& Path, int Options, int& AddResult, QDBusObjectPath& File) {
  // The overwrite choices of the interface map onto the adding modes.
  int mode = amAsk;
  // A value outside 0 to 4 is not refused; it keeps the plain asking mode that Add and Add2 use.
  switch (Options) {
    case 0: mode = amReplace; break;
    case 1: mode = amKeep; break;
    case 2: mode = amReplaceOlder; break;
    case 3: mode = amReplaceNewer; break;
    case 4: mode = amAskToo; break;
    default: break;
  }
  AddWithResult(Path, mode, AddResult, File);
}

QDBusObjectPath TCOMFiles::CreateLinkFile(const QString& Filename) {
  return Guard([&] {
    TTreeFileFolder* f = Folder();
    CheckProjectNotWriting(f->FProject);
    // The name is cut to 255 bytes of UTF-8, not 255 characters, because a directory record stores
    // the length of its identifier in one byte.
    const QByteArray name = Filename.toUtf8().left(255);
    if (name.isEmpty()) Refuse(QStringLiteral("CreateLinkFile: no name."));
    // An ISO 9660 directory record of the name, dated now, at position 0 with no data.
    TISODate date{};
    DateTimeToISODate(date, Now());
    // The last byte of the date is the distance from UTC in quarters of an hour: two hours ahead
    // gives 7200 / 900 = 8, five hours behind gives -20, stored as 236. It must be set before the
    // record decodes the date.
    date[6] = static_cast<std::uint8_t>(QDateTime::currentDateTime().offsetFromUtc() / 900);
    orv::discrec::TIsoDirRecord record;
    record.date = orv::discrec::TIsoShortDate::Decode(date.data());
    record.identifier = orv::discrec::Bytes(reinterpret_cast<const std::uint8_t*>(name.constData()),
                                            static_cast<std::size_t>(name.size()));
    auto entry = TFolderFile::CreateImported(record, 0, f);
    entry->FFolder = f;
    // An entry of the same name is replaced without a question, so calling this twice with one
    // name does not stop to ask.
    TFolderFile* added = f->AddFileEntry(std::move(entry), amReplace);
    return PathOf(TProjectObjects::Instance()->FilePath(added));
  });
}

TCOMFile::TCOMFile(TFolderFile* entry) : TNodeObject(entry, entry->Life.Watch()) {}

TFolderFile* TCOMFile::Changeable() const {
  TFolderFile* e = Entry();
  CheckProjectNotWriting(e->GetProject());
  return e;
}

QString TCOMFile::Path() const { return Guard([&] { return Text(Entry()->FFileName); }); }
QString TCOMFile::Name() const {
  // This is the name of the source file on disk; the name the file gets on the disc comes from
  // DestinationName.
  return Guard([&] { return QFileInfo(Text(Entry()->FFileName)).fileName(); });
}
QString TCOMFile::ShortName() const { return Guard([&] { return Text(Entry()->FShortName); }); }
int TCOMFile::FilePosition() const { return Guard([&] { return int(Entry()->FPosition); }); }

namespace {
constexpr int kFirstFileSector = 18;
}  // namespace

void TCOMFile::SetFilePosition(int v) {
  Guard([&] {
    TFolderFile* e = Changeable();
    CheckRange("FilePosition", v, 0, 0x7FFFFFFF);
    // Sectors 0 to 17 hold the system area and the first volume descriptors of every data track.
    if (v > 0 && v < kFirstFileSector)
      Refuse(QStringLiteral("FilePosition: sector %1 lies in the file system's own sectors; a file can be placed from "
                            "sector %2 on (or 0 for no fixed position).").arg(v).arg(kFirstFileSector));
    // For 0 the flag goes off and the position is cleared with it. Of the other values 17 has been
    // refused above, and 18 is the first to get here.
    e->FFixedPosition = v != 0;
    e->FPosition = static_cast<std::uint32_t>(v);
  });
}

int TCOMFile::SubheaderType() const { return Guard([&] { return Entry()->FSubheaderType; }); }

void TCOMFile::SetSubheaderType(int v) {
  Guard([&] {
    TFolderFile* e = Changeable();
    CheckRange("SubheaderType", v, shtNormal, shtGap);
    e->FSubheaderType = v;
  });
}

double TCOMFile::DateTime() const { return Guard([&] { return Entry()->GetDate(); }); }
int TCOMFile::Size() const { return Guard([&] { return int(static_cast<std::uint32_t>(Entry()->FSize)); }); }

void TCOMFile::SetSize(int v) {
  Guard([&] {
    TFolderFile* e = Changeable();
    CheckRange("Size", v, 0, 0x7FFFFFFF);
    // The block count depends on the size, so the old share is taken out before the size changes
    // and the new one is added after it. In another order the totals would lose or keep blocks
    // that do not belong to this file.
    e->UncountBlocks();
    e->FSize = v;
    e->CountBlocks();
  });
}

bool TCOMFile::MultiSession() const { return Guard([&] { return Entry()->FMultiSession; }); }

QString TCOMFile::DestinationName() const {
  return Guard([&] {
    TFolderFile* e = Entry();
    // An empty destination name means that the file keeps the name of its source, and the client
    // is given that name instead of an empty text.
    return e->FDestName.empty() ? QFileInfo(Text(e->FFileName)).fileName() : Text(e->FDestName);
  });
}

void TCOMFile::SetDestinationName(const QString& v) {
  Guard([&] {
    TFolderFile* e = Changeable();
    const QString display = QFileInfo(Text(e->FFileName)).fileName();
    // A name equal to the source's own is stored as empty. For the source "/a/song.wav" the name
    // "song.wav" stores nothing, while "first.wav" is stored as given.
    e->SetDestName(v == display ? std::string() : Bytes(v));
  });
}

void TCOMFile::Delete() {
  Guard([&] {
    // The node behind this object is freed by the call and must not be touched after it. The
    // object itself stays with the clients that hold it.
    Changeable()->RemoveAndFree();
  });
}

// --- described interfaces -----------------------------------------------------------------------

void TCustomTrackCBDescription::OnPrepareData() {}
// Calls to a client go through TCustomTrackClient to the object the client serves, not to these
// bodies. The int answer of OnNeedData matches the type that TCustomTrackClient insists on.
void TCustomTrackCBDescription::OnStartRead(int) {}
int TCustomTrackCBDescription::OnNeedData(int, int) { return 0; }
void TCustomTrackCBDescription::OnEndRead() {}

}  // namespace orv::automation
