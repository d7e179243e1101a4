/*
 * Offers the drives of the hardware library to other programs as D-Bus objects. TCOMDevices reads
 * the drive list on first use and keeps one object per drive, which clients reach by index,
 * address or drive letter. A device object answers queries by handing out new objects filled with
 * what it has just read. Reading a track goes from TCOMTrackInfo back to its device, which runs a
 * TReadTrackList on another thread and takes the outcome back through the event queue. Erasing is
 * passed to the host object that the program registers, and the result returns through a callback.
 */
#include "engine/automation/DeviceAutomation.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/settings/DWRSett.h"
#include "device/HardwareLibrary.h"
#include "engine/EngineCodes.h"
#include "engine/ReadTrackList.h"
#include "engine/StatusDisplay.h"
#include "engine/automation/StatusAutomation.h"
#include "platform/vcl/Exception.h"

using orv::automation::Guard;
using orv::automation::HandOut;
using orv::automation::NilPath;
using orv::automation::Refuse;
using orv::automation::TAutomationObject;
using orv::automation::TCOMStatusDisplay;
using orv::automation::TDelayedReply;

namespace {

// Not owned here, and null until the program registers a host; StartErase refuses while it is
// null.
orv::automation::TDeviceAutomationHost* gHost = nullptr;

// A field filled to its last byte has no terminating zero, so the search for one stops at the
// field's size.
QString FixedText(const char* text, std::size_t size) {
  return QString::fromLatin1(text, static_cast<int>(strnlen(text, size)));
}

}  // namespace

void orv::automation::SetDeviceAutomationHost(TDeviceAutomationHost* host) { gHost = host; }
orv::automation::TDeviceAutomationHost* orv::automation::DeviceAutomationHost() { return gHost; }

// --- snapshots -----------------------------------------------------------------------------------

QString TCOMCDRInfo::DriverName() const {
  // The length comes from the device's record, so it is capped at the array to keep the read
  // inside it.
  const int length = std::min<int>(FInfo.DriverNameLength, sizeof FInfo.DriverName);
  return QString::fromLatin1(FInfo.DriverName, length);
}

QDBusObjectPath TCOMCDRInfo::Block(int method) {
  return Guard([&] { return HandOut(this, new TCOMWriteSupportInfo(FInfo.Methods[method]), "WriteSupportInfo"); });
}

TCOMDeviceSettings::TCOMDeviceSettings(std::unique_ptr<TDevSettings> settings) : FSettings(std::move(settings)) {}
TCOMDeviceSettings::~TCOMDeviceSettings() = default;

bool TCOMDeviceSettings::UseDirectWrite() const { return FSettings->UseDirectWrite(); }
void TCOMDeviceSettings::SetUseDirectWrite(bool v) { FSettings->SetUseDirectWrite(v); }
int TCOMDeviceSettings::AudioReadSpeed() const { return FSettings->ReadAudioSpeed(); }
void TCOMDeviceSettings::SetAudioReadSpeed(int v) { FSettings->SetReadAudioSpeed(v); }
int TCOMDeviceSettings::DataReadSpeed() const { return FSettings->ReadDataSpeed(); }
void TCOMDeviceSettings::SetDataReadSpeed(int v) { FSettings->SetReadDataSpeed(v); }
bool TCOMDeviceSettings::WriteCDText() const { return FSettings->WriteCDText(); }
void TCOMDeviceSettings::SetWriteCDText(bool v) { FSettings->SetWriteCDText(v); }
bool TCOMDeviceSettings::WriteUPC() const { return FSettings->WriteUPC(); }
void TCOMDeviceSettings::SetWriteUPC(bool v) { FSettings->SetWriteUPC(v); }
bool TCOMDeviceSettings::WriteISRC() const { return FSettings->WriteISRC(); }
void TCOMDeviceSettings::SetWriteISRC(bool v) { FSettings->SetWriteISRC(v); }
bool TCOMDeviceSettings::UseBurnProof() const { return FSettings->UseBurnProof(); }
void TCOMDeviceSettings::SetUseBurnProof(bool v) { FSettings->SetUseBurnProof(v); }

// --- reading a track -----------------------------------------------------------------------------

int TCOMTrackInfo::ReadTrack(const QString& Filename, int Offset, int Length) {
  // The checks run before anything is started, and the code after each one relies on Refuse not
  // returning. The 0 returned at the end only says that the read was started; its outcome appears
  // on the device's status display.
  return Guard([&] {
    if (!FDevice) Refuse(QStringLiteral("The device of this track no longer exists."));
    // Writing this file is the call's job: an absolute name in an existing folder.
    const QFileInfo file(Filename);
    if (Filename.isEmpty() || !file.isAbsolute() || file.fileName().isEmpty())
      Refuse(QStringLiteral("ReadTrack: \"%1\" is not an absolute file name.").arg(Filename));
    if (!file.absoluteDir().exists())
      Refuse(QStringLiteral("ReadTrack: the folder \"%1\" does not exist.").arg(file.absolutePath()));
    const std::int32_t length = FInfo.Length.Get();
    if (Offset < 0 || Offset >= length)
      Refuse(QStringLiteral("ReadTrack: the offset %1 is outside the track's %2 sectors.").arg(Offset).arg(length));
    // A length of 0 or -1 means the rest of the track: with 1000 sectors and offset 100, count is
    // 900.
    const std::int32_t count = Length == 0 || Length == -1 ? length - Offset : Length;
    // Compares with the sectors left rather than adding offset and count, a sum that could
    // overflow. With 1000 sectors, offset 900 and length 200, only 100 are left and the call is
    // refused.
    if (count < 1 || count > length - Offset)
      Refuse(QStringLiteral("ReadTrack: %1 sectors from %2 do not fit the track's %3 sectors.")
                 .arg(Length)
                 .arg(Offset)
                 .arg(length));
    // Works on a copy, so the narrowed range does not change the track information that the client
    // still holds.
    orv::hw::TTrackInfo record = FInfo;
    if (record.Pregap.Get() == -1) record.Pregap = 0;
    record.Start = record.Start.Get() + Offset;
    record.Length = count;
    FDevice->StartRead(record, file.absolutePath(), file.fileName());
    return 0;
  });
}

// --- device objects ------------------------------------------------------------------------------

TCOMCDRomDevice::TCOMCDRomDevice(ComPtr<ICDRomDevice> device, const TDeviceInfo& info)
    : FDevice(std::move(device)), FInfo(info) {}

TCOMCDRomDevice::~TCOMCDRomDevice() {
  // A read still running is stopped and ended before its display goes.
  if (FDisplay && FDisplay->Display()) FDisplay->Display()->Cancelled = true;
  // The lists were given a raw pointer to the display in StartRead, so they have to go while
  // FDisplay still exists. A ReadEnded call still waiting in the queue is dropped by Qt together
  // with this object.
  FReads.clear();
  if (FDisplay && FDisplay->Server()) FDisplay->Server()->Unexport(FDisplay->Path());
}

QString TCOMCDRomDevice::Name() const { return QString::fromUtf8(FInfo.Name, int(strnlen(FInfo.Name, sizeof FInfo.Name))).trimmed(); }

QString TCOMCDRomDevice::IDString() const {
  // Vendor, product and revision: 29 characters from +152.
  const char* text = FInfo.Vendor;
  // Reads on past Vendor into the fields behind it, so it depends on their order in the record.
  // The text is then cut at the first zero and loses its trailing blanks; blanks between the parts
  // stay.
  QString s = QString::fromLatin1(text, 29);
  const int nul = s.indexOf(QChar(0));
  if (nul >= 0) s.truncate(nul);
  while (s.endsWith(QLatin1Char(' '))) s.chop(1);
  return s;
}

// Creates the display on first use and returns the same one afterwards, so its clients and all
// reads of this device share it. It is exported only if the device itself has a server by then.
TCOMStatusDisplay* TCOMCDRomDevice::Display() {
  if (!FDisplay) {
    FDisplay = std::make_unique<TCOMStatusDisplay>(true);
    if (Server()) Server()->Export(FDisplay.get(), Server()->NewPath(QStringLiteral("StatusDisplay")));
  }
  return FDisplay.get();
}

QDBusObjectPath TCOMCDRomDevice::StatusDisplay() {
  return Guard([&] { return QDBusObjectPath(Display()->Path()); });
}

void TCOMCDRomDevice::Eject() {
  Guard([&] {
    if (const std::int32_t r = FDevice->Eject(); r != HW_OK) Refuse(QStringLiteral("The disc could not be ejected (error %1).").arg(r));
  });
}

void TCOMCDRomDevice::LoadDisc() {
  Guard([&] {
    if (const std::int32_t r = FDevice->LoadMedium(); r != HW_OK) Refuse(QStringLiteral("The disc could not be loaded (error %1).").arg(r));
  });
}

QDBusObjectPath TCOMCDRomDevice::GetCDInfo() {
  return Guard([&] {
    TDiscInfo info{};
    // Asked twice; a disc that cannot be read has the markers 255 and -1.
    if (FDevice->GetDiskInfo(&info, 0) != HW_OK && FDevice->GetDiskInfo(&info, 0) != HW_OK) {
      // Reached only when both queries failed. The call is not refused, so a client has to look at
      // these markers to notice an unreadable disc.
      info.Status = 255;
      info.DiscSize = -1;
    }
    return HandOut(this, new TCOMCDInfo(info), "CDInformation");
  });
}

QDBusObjectPath TCOMCDRomDevice::GetTrackInfo(int TrackNr) {
  return Guard([&] {
    if (TrackNr < 1 || TrackNr > 99) Refuse(QStringLiteral("GetTrackInfo: the track number %1 is outside 1 to 99.").arg(TrackNr));
    orv::hw::TTrackInfo info{};
    if (const std::int32_t r = FDevice->GetTrackInfo(TrackNr, &info, 0); r != HW_OK)
      Refuse(QStringLiteral("The information of track %1 cannot be read (error %2).").arg(TrackNr).arg(r));
    return HandOut(this, new TCOMTrackInfo(this, info), "TrackInformation");
  });
}

void TCOMCDRomDevice::StartRead(const orv::hw::TTrackInfo& record, const QString& folder, const QString& name) {
  auto* display = Display()->Display();
  auto list = std::make_unique<TReadTrackList>(FDevice.Get(), display);
  list->ShowRate = false;
  list->SetDestinationFolder(folder.toStdString());
  TDeviceCDTrack* track = list->AddTrack(record, name.toStdString());
  const QString file = QString::fromStdString(track->FileName);
  QPointer<TCOMCDRomDevice> self(this);
  // The list cannot be freed inside its own callback on the thread it is still running, so only
  // its pointer, the file name and the error text are queued for ReadEnded. The callback is set
  // before Execute so that even a very short read reports its end.
  list->OnFinished = [self, file](TReadTrackList* l) {
    // On the reading thread: the outcome goes to the main thread, where the list is freed.
    QString error;
    if (l->ThreadError()) {
      try {
        std::rethrow_exception(l->ThreadError());
      } catch (...) {
        error = orv::automation::CurrentExceptionText();
      }
    }
    TAutomationObject* target = self.data();
    if (!target) return;
    QMetaObject::invokeMethod(target, [self, l, file, error] {
      if (self) self->ReadEnded(l, file, error);
    }, Qt::QueuedConnection);
  };
  list->Prepare();
  TReadTrackList* running = list.get();
  // FReads takes ownership before the read starts, so ReadEnded finds the list there; running
  // keeps the pointer that the move empties out of list.
  FReads.push_back(std::move(list));
  running->Execute(true);
}

// Shows the outcome first and then frees the list. The pointer serves only to find the entry in
// FReads, and the loop has to stop after erase, which invalidates the iterator.
void TCOMCDRomDevice::ReadEnded(TReadTrackList* list, const QString& file, const QString& error) {
  try {
    if (error.isEmpty())
      FDisplay->Display()->ShowStatusArgs(skProgressNoLog, DWR_STAT_TRACKREADCOMPLETE, StatusDeviceNone, {file});
    else
      FDisplay->Display()->AddText(skError, error);
  } catch (...) {
    // A client that fails its callback does not change the read's outcome.
  }
  for (auto it = FReads.begin(); it != FReads.end(); ++it)
    if (it->get() == list) {
      FReads.erase(it);
      break;
    }
}

// --- recorders -----------------------------------------------------------------------------------

QString TCOMCDRDevice::NewEventName() {
  static std::mutex lock;
  static quint32 last = 0;
  std::lock_guard<std::mutex> l(lock);
  const auto tick = static_cast<quint32>(QDateTime::currentMSecsSinceEpoch());
  // Keeps names distinct across all devices when calls share a millisecond or the clock steps
  // back: if last is 1000 and the tick is 1000 again, 1001 is used, giving SDKERASE_000003E9. The
  // lock is needed because last is shared.
  last = tick > last ? tick : last + 1;
  return QStringLiteral("SDKERASE_%1").arg(last, 8, 16, QLatin1Char('0')).toUpper();
}

QDBusObjectPath TCOMCDRDevice::CDRInfo() {
  return Guard([&] {
    ComPtr<ICDRDevice> recorder = FDevice.As<ICDRDevice>();
    if (!recorder) Refuse(QStringLiteral("The device \"%1\" is not a recorder.").arg(Name()));
    TRecorderInfo info{};
    if (const std::int32_t r = recorder->GetRecorderInfo(&info); r != HW_OK)
      Refuse(QStringLiteral("The recorder information cannot be read (error %1).").arg(r));
    return HandOut(this, new TCOMCDRInfo(info), "CDRInformation");
  });
}

QDBusObjectPath TCOMCDRDevice::Settings() {
  return Guard([&] {
    const QString id = FixedText(FInfo.Identification, sizeof FInfo.Identification);
    return HandOut(this, new TCOMDeviceSettings(GlobalSettings().CreateDevSettings(id)), "DeviceSettings");
  });
}

// Shared by both erase calls and run inside their Guard. A refusal here comes before the host
// receives done, so the client learns of it from the call itself and not through the callback.
void TCOMCDRDevice::StartErase(int method, bool showDialog, std::function<void(bool, const QString&)> done) {
  if (method != 0 && method != 1) Refuse(QStringLiteral("The erase method %1 is not 0 (fast) or 1 (complete).").arg(method));
  // An erase without a window asks nobody; the server serves only the user's own programs, so
  // no other caller reaches here.
  if (!FDevice.As<ICDRDevice>()) Refuse(QStringLiteral("The device \"%1\" is not a recorder.").arg(Name()));
  if (!gHost) Refuse(QStringLiteral("This program does not erase discs."));
  gHost->EraseDisc(FDevice, Name(), method, showDialog, std::move(done));
}

int TCOMCDRDevice::EraseDisc(int Method, bool ShowDialog) {
  return Guard([&] {
    // The program goes on serving while the erase runs; the answer follows its end.
    TDelayedReply reply = TDelayedReply::Begin();
    // The callback holds its own copy of reply, since the erase may end long after this function
    // has returned.
    StartErase(Method, ShowDialog, [reply](bool erased, const QString& error) mutable {
      if (erased)
        reply.Finish({16});
      else
        reply.Fail(error.isEmpty() ? QStringLiteral("The disc was not erased.") : error);
    });
    return 16;
  });
}

QString TCOMCDRDevice::EraseDiscAsync(int Method, bool ShowDialog) {
  return Guard([&] {
    const QString name = NewEventName();
    QPointer<TCOMCDRDevice> self(this);
    // The device may be gone when the erase ends, hence the QPointer. The queued call makes
    // EraseDone follow the returned name even if the host calls back at once.
    StartErase(Method, ShowDialog, [self, name](bool erased, const QString& error) {
      // After the call's answer, so that the client knows the name first.
      if (!self) return;
      QMetaObject::invokeMethod(
          self.data(),
          [self, name, erased, error] {
            if (self) self->Emit("EraseDone", {name, erased, erased ? QString() : error});
          },
          Qt::QueuedConnection);
    });
    return name;
  });
}

// --- the device list -----------------------------------------------------------------------------

TCOMDevices::~TCOMDevices() {
  // Retired devices are still exported too, so both lists are withdrawn before their objects are
  // destroyed.
  for (auto* list : {&FDevices, &FRetired})
    for (auto& d : *list)
      if (d->Server()) d->Server()->Unexport(d->Path());
}

void TCOMDevices::Refresh() {
  Guard([&] {
    if (BeforeRefresh) BeforeRefresh();
    ReadList();
  });
}

void TCOMDevices::ReadList() {
  // Old device objects are kept, not freed, so paths that clients already hold go on working after
  // a refresh. They live until this object is destroyed.
  for (auto& d : FDevices) FRetired.push_back(std::move(d));
  FDevices.clear();
  // A separate flag, since an empty FDevices may also mean that no drive was found; ReadOnce then
  // does not search again.
  FRead = true;
  for (const orv::automation::TLibraryDrive& d : orv::automation::LibraryDrives()) {
    ComPtr<ICDRomDevice> drive = d.Item.As<ICDRomDevice>();
    std::unique_ptr<TCOMCDRomDevice> device;
    if (d.Info.ReadOnly)
      device = std::make_unique<TCOMCDRomDevice>(drive, d.Info);
    else
      device = std::make_unique<TCOMCDRDevice>(drive, d.Info);
    // The path name is the class name without its first four letters: TCOMCDRomDevice gives
    // CDRomDevice.
    if (Server())
      Server()->Export(device.get(), Server()->NewPath(QString::fromLatin1(device->metaObject()->className()).mid(4)));
    FDevices.push_back(std::move(device));
  }
}

void TCOMDevices::ReadOnce() {
  if (!FRead) ReadList();
}

// Asks the library's own list and gives -1 when there is none, whereas Item checks its index
// against FDevices.
int TCOMDevices::Count() {
  ReadOnce();
  ComPtr<IHardwareList> list = HardwareDevices();
  return list ? list->GetCount() : -1;
}

QDBusObjectPath TCOMDevices::Item(int Index) {
  return Guard([&] {
    ReadOnce();
    const int n = static_cast<int>(FDevices.size());
    if (Index < 0 || Index >= n) Refuse(QStringLiteral("Device %1 does not exist; there are %2.").arg(Index).arg(n));
    return QDBusObjectPath(FDevices[static_cast<std::size_t>(Index)]->Path());
  });
}

// Unlike Item, an index past the end is answered with the nil path; only a negative one is
// refused.
QDBusObjectPath TCOMDevices::GetDevice(int DeviceNum) {
  return Guard([&] {
    ReadOnce();
    if (DeviceNum < 0) Refuse(QStringLiteral("GetDevice: the index %1 is below 0.").arg(DeviceNum));
    if (!HardwareDevices() || DeviceNum >= static_cast<int>(FDevices.size())) return QDBusObjectPath(NilPath());
    return QDBusObjectPath(FDevices[static_cast<std::size_t>(DeviceNum)]->Path());
  });
}

QDBusObjectPath TCOMDevices::GetDeviceByID(int HaID, int TargetID, int Lun) {
  return Guard([&] {
    ReadOnce();
    for (const auto& d : FDevices)
      if (d->Info().HaId == HaID && d->Info().Target == TargetID && d->Info().Lun == Lun) return QDBusObjectPath(d->Path());
    return QDBusObjectPath(NilPath());
  });
}

QDBusObjectPath TCOMDevices::GetDeviceByPath(const QString& Path) {
  return Guard([&] {
    ReadOnce();
    // The drive part: a letter with its colon; a network path's server and share match no drive.
    const bool letter = Path.size() >= 2 && Path[1] == QLatin1Char(':') && Path[0].isLetter();
    const bool network = Path.startsWith(QLatin1String("\\\\")) || Path.startsWith(QLatin1String("//"));
    // Only a path without any drive part is refused: "music" is, while a share such as
    // "//server/share" passes and ends at the nil path.
    if (!letter && !network) Refuse(QStringLiteral("GetDeviceByPath: \"%1\" has no drive part.").arg(Path));
    if (letter)
      for (const auto& d : FDevices)
        if (QLatin1Char(d->Info().DriveLetter) == Path[0]) return QDBusObjectPath(d->Path());
    return QDBusObjectPath(NilPath());
  });
}
