#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "apps/qmctrl/QmctrlStart.h"
#include "driver/control/ControlSocket.h"
#include "packetwriting/DiscThreads.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/ui/Wizards.h"

namespace qmctrl {

namespace {

std::vector<int> Codes(orv::qm::TChoiceSet set) {
  std::vector<int> codes;
  for (int c = 0; c < 8; ++c)
    if (orv::qm::Has(set, c)) codes.push_back(c);
  return codes;
}

// A disc operation on one of the client's threads. Reports that come after the job was freed
// (queued progress ticks) are dropped.
class TThreadJob : public qm::IQmJob {
 public:
  explicit TThreadJob(std::unique_ptr<TThread> thread, std::shared_ptr<std::atomic<bool>> alive = {},
                      std::function<int(TThread&)> result = {}, std::function<QString(TThread&)> error = {})
      : FThread(std::move(thread)), FAlive(std::move(alive)), FResult(std::move(result)), FError(std::move(error)) {}
  ~TThreadJob() override {
    if (FAlive) *FAlive = false;
    FThread.reset();   // waits for the thread, serving its synchronised calls
  }
  bool Finished() const override { return FThread->Finished(); }
  int Result() const override { return FResult ? FResult(*FThread) : FThread->ReturnValue(); }
  QString Error() const override { return FError ? FError(*FThread) : QString(); }

 private:
  std::unique_ptr<TThread> FThread;
  std::shared_ptr<std::atomic<bool>> FAlive;
  std::function<int(TThread&)> FResult;
  std::function<QString(TThread&)> FError;
};

QString Busy(char letter) {
  return QObject::tr("Another disc operation runs on drive %1:. Wait until it has ended.").arg(QChar(letter));
}

// Defragments holding the drive's volume lock.
class TDefragThread : public TThread {
 public:
  explicit TDefragThread(TQMDevice& drive) : FDrive(drive) {}
  ~TDefragThread() override {
    Terminate();
    WaitFor(UINT32_MAX);
  }
  QString Error() const { return FBusy ? Busy(FDrive.DriveLetter()) : QString(); }

 protected:
  void Execute() override {
    SetReturnValue(1);
    FDrive.OpenVolume();
    if (!FDrive.LockVolume(true)) {   // another disc operation holds the drive
      FBusy = true;
      FDrive.CloseVolume();
      return;
    }
    const bool ok = FDrive.Defragment();
    FDrive.LockVolume(false);
    FDrive.CloseVolume();
    SetReturnValue(ok ? 0 : 1);
  }

 private:
  TQMDevice& FDrive;
  std::atomic<bool> FBusy{false};
};

// One drive of the client, found again by its index on every call: the client's drive objects
// are made anew when the daemon comes back.
class TClientDrive : public qm::IQmDrive {
 public:
  explicit TClientDrive(int index) : FIndex(index) {}
  TQMDevice* Dev() const { return TDeviceList::Instance().Find(static_cast<uint8_t>(FIndex)); }

  int DriveIndex() const override { return FIndex; }
  QString Identity() const override {
    TQMDevice* d = Dev();
    return d ? QString::fromLatin1(d->Identity(), 28) : QString(28, QLatin1Char(' '));
  }
  bool RefreshMedium(bool refresh) override { return Dev() && Dev()->RefreshMedium(refresh); }
  bool RefreshSpeeds(bool refresh) override { return Dev() && Dev()->RefreshSpeeds(refresh); }
  int MediaTypeCode() const override { return Dev() ? Dev()->Medium().MediaTypeCode() : -1; }
  bool HasMedium() const override { return Dev() && !Dev()->Medium().NoMedium(); }
  int VolumeClass() const override { return Dev() ? Dev()->Medium().VolumeClass() : -1; }
  uint32_t MediumFlags() const override { return Dev() ? Dev()->Medium().MediumFlags() : 3; }
  uint16_t UdfRevision() const override { return Dev() ? Dev()->Medium().UdfRevision() : 0; }
  uint32_t Capacity() const override { return Dev() ? Dev()->Medium().Capacity() : 0; }
  uint32_t Serial() const override { return Dev() ? Dev()->Medium().VolumeSerial() : 0; }
  QString MediumName() const override { return Dev() ? QString::fromLatin1(Dev()->MediumName()) : QString(); }
  QString VolumeLabel() override { return Dev() ? QString::fromStdString(Dev()->GetVolumeLabel()) : QString(); }
  int64_t FreeBytes() override {
    const std::string mount = Dev() ? Dev()->MountPoint() : std::string();
    struct statvfs s {};
    if (mount.empty() || ::statvfs(mount.c_str(), &s) != 0) return -1;
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  }
  bool IsWriteProtected() override { return Dev() && Dev()->IsWriteProtected(); }
  bool CanFormat() override { return Dev() && Dev()->CanFormat(); }
  std::vector<int> DiscTypes(int& d) override { return Dev() ? Codes(Dev()->DiscTypes(d)) : std::vector<int>(); }
  std::vector<int> FormatTypes(int disc) override { return Dev() ? Codes(Dev()->FormatTypes(disc)) : std::vector<int>(); }
  std::vector<int> FileSystems(int disc, int fmt, int& d) override {
    return Dev() ? Codes(Dev()->FileSystems(disc, fmt, d)) : std::vector<int>();
  }
  void FormatPlan(int disc, int fmt, int& e, int& p, int& k) override {
    if (Dev()) Dev()->FormatPlan(disc, fmt, e, p, k);
  }
  bool CheckAvailable(int disc, int fmt) override { return Dev() && Dev()->CheckAvailable(disc, fmt); }
  uint32_t EstimateFormat(int disc, int fmt, bool check) override { return Dev() ? Dev()->EstimateFormat(disc, fmt, check) : 0; }

  std::unique_ptr<qm::IQmJob> StartFormat(const qm::TFormatOrder& o, qm::TFormatStatus status, QString* error) override {
    TQMDevice* d = Dev();
    if (!d) {
      if (error) *error = QObject::tr("The drive is no longer served by orvqm.");
      return nullptr;
    }
    auto t = std::make_unique<TFormatThread>(true, *d, o.Erase, o.Physical, o.Kind, o.UdfRevision, o.Check,
                                             o.Label.toStdString());
    t->ReleaseAfter = o.ReleaseAfter;
    auto alive = std::make_shared<std::atomic<bool>>(true);
    if (status)
      t->OnStatus = [alive, status](char, int code, uint32_t, uint32_t, int percent) {
        if (*alive) status(code, percent, 0);
      };
    t->Start();
    return std::make_unique<TThreadJob>(std::move(t), alive);
  }
  std::unique_ptr<qm::IQmJob> StartDefragment(QString* error) override {
    TQMDevice* d = Dev();
    if (!d) {
      if (error) *error = QObject::tr("The drive is no longer served by orvqm.");
      return nullptr;
    }
    auto t = std::make_unique<TDefragThread>(*d);
    t->Start();
    return std::make_unique<TThreadJob>(std::move(t), nullptr, nullptr,
                                        [](TThread& th) { return static_cast<TDefragThread&>(th).Error(); });
  }
  std::unique_ptr<qm::IQmJob> StartFinalize(QString* error) override {
    TQMDevice* d = Dev();
    if (!d) {
      if (error) *error = QObject::tr("The drive is no longer served by orvqm.");
      return nullptr;
    }
    auto t = std::make_unique<TFinalizeThread>(true, true, false, *d);
    t->Start();
    return std::make_unique<TThreadJob>(
        std::move(t), nullptr, [](TThread& th) { return static_cast<int>(static_cast<TFinalizeThread&>(th).Result()); },
        [](TThread& th) {
          TFinalizeThread& f = static_cast<TFinalizeThread&>(th);
          return f.Result() == 260 ? Busy(f.Drive().DriveLetter()) : QString();
        });
  }
  bool CancelOperation() override { return Dev() && Dev()->CancelOperation(); }

 private:
  int FIndex;
};

// Which drives the daemon serves, as a user reads it on the terminal that started qmctrl.
std::string ListedDrives() {
  TDeviceList& devices = TDeviceList::Instance();
  std::string letters;
  for (int i = 0; i < devices.Count(); ++i) letters += std::string(letters.empty() ? "" : ", ") + devices.Get(i)->DriveLetter() + ":";
  return letters;
}
void SayDrives() {
  const std::string letters = ListedDrives();
  std::fprintf(stderr, "qmctrl: orvqm %s\n", letters.empty() ? "serves no drive" : ("serves drive " + letters).c_str());
}

// Watches the mount table: a drive that orvqm mounts or unmounts is a device change of the main
// form (the drive joins the list or is checked, and the Send To entries are built anew); the list
// is said again when it changed. What counts is the list against the drives the daemon serves on
// a mount that stands in the table, not the letters the table shows: a mount of the same letter
// made by another daemon, or left behind by one that ended, neither hides a drive that comes nor
// keeps one that went. A drive whose mount went stays listed while the daemon still answers for
// it (it writes the volume back, and tells a loss or a damaged sector of it) and is checked again
// each second until the daemon lets it go.
class TMountWatch : public QObject {
 public:
  explicit TMountWatch(TMainForm& form) : FForm(form) {
    FFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (FFd < 0) {
      std::fprintf(stderr, "qmctrl: the mount table cannot be watched; drives that come later are not seen\n");
      return;
    }
    // The table signals a change as an exceptional condition (it is always readable).
    auto* notifier = new QSocketNotifier(FFd, QSocketNotifier::Exception, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { Changed(); });
    FAgain.setSingleShot(true);
    FAgain.setInterval(1000);
    QObject::connect(&FAgain, &QTimer::timeout, this, [this] { Changed(); });
  }
  ~TMountWatch() override {
    if (FFd >= 0) ::close(FFd);
  }

 private:
  static uint32_t Served() {
    uint32_t mask = 0;
    if (!TFileSysDriver::Exists()) return 0;
    for (const auto& m : orv::driver::EveryServedMount()) {
      const uint32_t bit = 1u << (m.letter - 'A');
      if (!(mask & bit) && TFileSysDriver::Instance().ServesMounted(static_cast<uint8_t>(m.letter - 'A'))) mask |= bit;
    }
    return mask;
  }
  void Changed() {
    TDeviceList& devices = TDeviceList::Instance();
    uint32_t listedMask = 0;
    for (int i = 0; i < devices.Count(); ++i) listedMask |= 1u << devices.Get(i)->DriveIndex();
    const uint32_t now = Served();
    const uint32_t came = now & ~listedMask, went = listedMask & ~now;
    const std::string listed = ListedDrives();
    if (came) FForm.DeviceChange(true, came);
    if (went) FForm.DeviceChange(false, went);
    if (ListedDrives() != listed) SayDrives();
    // A drive listed before its mount stood (its daemon's message came first), or whose mount the
    // daemon did not name yet when the entries were made, gets its entry once the mount stands:
    // the table changes no more by then, so it is looked at again each second until it does.
    const uint32_t withoutEntry = FForm.DrivesWithoutMount() & listedMask & ~went;
    if (!came && !went && (withoutEntry & now)) FForm.BuildShortcuts();
    bool lingering = false;
    for (int i = 0; i < devices.Count(); ++i) lingering = lingering || !(now & (1u << devices.Get(i)->DriveIndex()));
    if (lingering || (FForm.DrivesWithoutMount() & listedMask)) FAgain.start();
  }
  TMainForm& FForm;
  int FFd = -1;
  QTimer FAgain;   // a drive whose mount went is still listed
};

class TClientBinding : public IDriverBinding {
 public:
  TClientBinding() {
    orv::qm::SetMessagePump([] { QCoreApplication::processEvents(); });
    TFileSysDriver& driver = TFileSysDriver::Instance();   // connects and registers
    TDeviceList::Instance().Probe();
    if (!driver.Connected())
      std::fprintf(stderr, "qmctrl: %s; connecting when the daemon comes.\n",
                   driver.LastError().empty() ? "no orvqm daemon answers" : driver.LastError().c_str());
    else
      SayDrives();
  }
  ~TClientBinding() override {
    TFileSysDriver& driver = TFileSysDriver::Instance();
    driver.OnRepairOffer = nullptr;
    driver.OnRepairResult = nullptr;
    driver.OnRepairProgress = nullptr;
    driver.OnReadDirStart = nullptr;
    driver.OnReadDirProgress = nullptr;
    driver.OnFinalizeStart = nullptr;
    driver.OnFinalizeProgress = nullptr;
    driver.OnFinalizeEnd = nullptr;
    driver.OnPrepareDisc = nullptr;
    driver.OnEjectWhileWriting = nullptr;
    driver.OnFinalizeBeforeEject = nullptr;
    driver.OnEjectFailed = nullptr;
    driver.OnWarning = nullptr;
    driver.OnDataLost = nullptr;
    driver.OnDefragStart = driver.OnDefragFile = driver.OnDefragProgress = driver.OnDefragEnd = nullptr;
    driver.OnConnectionChanged = nullptr;
    driver.OnDriveListed = nullptr;
    driver.OnMessage = nullptr;
    FWatch.reset();
    TFileSysDriver::Shutdown();
  }

  qm::IQmDrive* Adapter(int index) {
    auto& slot = FDrives[index];
    if (!slot) slot = std::make_unique<TClientDrive>(index);
    return slot.get();
  }

  qm::TDriveSource Drives() override {
    return [this] {
      std::vector<qm::IQmDrive*> list;
      TDeviceList& devices = TDeviceList::Instance();
      for (int i = 0; i < devices.Count(); ++i) list.push_back(Adapter(devices.Get(i)->DriveIndex()));
      return list;
    };
  }
  std::function<qm::IQmDrive*(int)> FindDrive() override {
    return [this](int index) -> qm::IQmDrive* {
      return TDeviceList::Instance().Find(static_cast<uint8_t>(index)) ? Adapter(index) : nullptr;
    };
  }

  void Attach(TMainForm& f) override {
    TFileSysDriver& driver = TFileSysDriver::Instance();
    auto a = [this](TQMDevice& d) -> qm::IQmDrive& { return *Adapter(d.DriveIndex()); };
    driver.OnRepairOffer = [&f, a](TQMDevice& d, bool& accept) { f.RepairOffer(a(d), accept); };
    driver.OnRepairResult = [&f, a](TQMDevice& d, const orv::driver::RepairVolumeRecord& r) { f.RepairResult(a(d), r); };
    driver.OnRepairProgress = [&f, a](TQMDevice& d, const orv::driver::NotifyMessage& m) { f.RepairProgress(a(d), m); };
    driver.OnReadDirStart = [&f, a](TQMDevice& d) { f.ReadDirStart(a(d)); };
    driver.OnReadDirProgress = [&f, a](TQMDevice& d, const orv::driver::NotifyMessage& m) { f.ReadDirProgress(a(d), m); };
    driver.OnFinalizeStart = [&f, a](TQMDevice& d) { f.FinalizeStart(a(d)); };
    driver.OnFinalizeProgress = [&f, a](TQMDevice& d) { f.FinalizeProgress(a(d)); };
    driver.OnFinalizeEnd = [&f, a](TQMDevice& d, uint32_t error) { f.FinalizeEnd(a(d), error); };
    driver.OnPrepareDisc = [&f, a](TQMDevice& d) { f.PrepareDisc(a(d)); };
    driver.OnEjectWhileWriting = [&f, a](TQMDevice& d, bool& eject) { f.EjectWhileWriting(a(d), eject); };
    driver.OnFinalizeBeforeEject = [&f, a](TQMDevice& d, bool& fin, bool& eject) { f.FinalizeBeforeEject(a(d), fin, eject); };
    driver.OnWarning = [&f, a](TQMDevice& d, int kind) { f.Warning(a(d), kind); };
    driver.OnEjectFailed = [&f, a](TQMDevice& d, const std::string& why) {
      f.EjectFailed(a(d), QString::fromUtf8(why.data(), static_cast<int>(why.size())));
    };
    driver.OnDataLost = [&f, a](TQMDevice& d, const std::string& what) {
      f.DataLost(a(d), QString::fromUtf8(what.data(), static_cast<int>(what.size())));
    };
    auto defrag = [&f](void (qm::TDefragWizardForm::*handler)(const orv::driver::NotifyMessage&)) {
      return [&f, handler](TQMDevice&, const orv::driver::NotifyMessage& m) {
        if (f.DefragWizard && f.DefragWizard->Running) (f.DefragWizard->*handler)(m);
      };
    };
    driver.OnDefragStart = defrag(&qm::TDefragWizardForm::DefragStart);
    driver.OnDefragFile = defrag(&qm::TDefragWizardForm::DefragFile);
    driver.OnDefragProgress = defrag(&qm::TDefragWizardForm::DefragProgress);
    driver.OnDefragEnd = defrag(&qm::TDefragWizardForm::DefragEnd);
    driver.OnConnectionChanged = [&f](bool connected) {
      std::fprintf(stderr, "qmctrl: %s\n", connected ? "connected to the orvqm daemon"
                                                      : "the orvqm daemon went away; connecting when it comes back");
      if (connected) SayDrives();
      f.ShortcutsChanged();
    };
    // A drive handed to the daemon whose messages came before its mount showed in the table.
    driver.OnDriveListed = [&f](TQMDevice&) {
      SayDrives();
      f.ShortcutsChanged();
    };
    // A medium that came, went or was mounted anew changes which drives take files.
    driver.OnMessage = [&f](const orv::driver::NotifyMessage& m) {
      if (m.type == orv::driver::DriveIcon || m.type == orv::driver::MediumArrived || m.type == orv::driver::MediumBlank)
        f.ShortcutsChanged();
    };
    f.AddDrive = [](int index) { return TDeviceList::Instance().AddDrive(static_cast<uint8_t>(index)); };
    f.CheckDrive = [](int index) { return TDeviceList::Instance().CheckDrive(static_cast<uint8_t>(index)); };
    FWatch = std::make_unique<TMountWatch>(f);
  }

 private:
  std::map<int, std::unique_ptr<TClientDrive>> FDrives;
  std::unique_ptr<TMountWatch> FWatch;
};

}  // namespace

std::unique_ptr<IDriverBinding> MakeClientBinding() { return std::make_unique<TClientBinding>(); }

}  // namespace qmctrl
