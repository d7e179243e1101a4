/*
 * Turns the hardware lists into a tree of view objects, keeps what is selected and checked in it,
 * and derives a copy job from that. Build creates the objects and, given a display, one status
 * thread per changer. The thread reads element states by address and posts its results to the main
 * thread, where ApplyReading changes the objects. A job start runs from MakeSetup through
 * StartSetupJob, which pauses the status threads, and ends in JobEnded, which resumes them.
 * FGeneration and FAlive let posted work find out that its trees or its model are gone.
 */
#include "copier/CopyModel.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "copier/SCSITool.h"
#include "copier/Settings.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/Thread.h"

namespace orv::copier {

namespace {

QString FixedName(const char* field, std::size_t width) {
  return QString::fromStdString(orv::hw::GetFixedText(field, width));
}

// Items that cannot be fetched or do not offer interface T are skipped, so the result may be
// shorter than the list's count. A null list gives an empty vector.
template <class T>
std::vector<ComPtr<T>> ListItems(IHardwareList* list) {
  std::vector<ComPtr<T>> out;
  for (int i = 0; list && i < list->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    if (list->GetItem(i, item.Put()) != S_OK || !item) continue;
    if (ComPtr<T> t = item.As<T>()) out.push_back(t);
  }
  return out;
}

}  // namespace

// =============================================================================================
// The objects

TViewObject::~TViewObject() = default;

// Climbs the parents until the changer's own override answers with itself. An object outside a
// changer reaches a null parent and gives null.
TViewJukeBox* TViewObject::JukeBoxView() { return Parent ? Parent->JukeBoxView() : nullptr; }

ComPtr<IJukeBox> TViewObject::GetJukeBox() {
  TViewJukeBox* box = JukeBoxView();
  return box ? box->JukeBox : ComPtr<IJukeBox>();
}

// Compares the exact dynamic types, so a drive and a changer differ although both are view
// objects. Null is never the same kind.
bool TViewObject::SameKind(const TViewObject* other) const {
  return other && typeid(*this) == typeid(*other);
}

// Info has to be read before the first ReadOnly call, since that answer decides image, commands
// and tree. A drive inside a changer starts without vfMedium and gets it from a status reading. A
// stand-alone drive has it from the start, because ApplyReading searches below changers and would
// never set it.
void TViewDevice::AssignDevice(ComPtr<ICDRomDevice> device, bool insideChanger) {
  Flags = vfDevice;
  Device = std::move(device);
  if (Device) Device->GetDeviceInfo(&Info);
  Caption = FixedName(Info.Name, sizeof Info.Name);
  if (insideChanger) {
    Image = diChangerDrive;
    Flags |= vfMovable;
  } else {
    Flags |= vfMedium;
    Image = ReadOnly() ? diReader : diRecorder;
  }
  // Readers appear in the source tree only.
  if (ReadOnly()) InDest = false;
}

std::vector<TCommandInfo> TViewDevice::Commands() const {
  if (ReadOnly())
    return {{QStringLiteral("Eject Disc"), TCommandId::Eject},
            {QStringLiteral("Add as &CD Writer"), TCommandId::AddAsWriter},
            {QStringLiteral("Properties"), TCommandId::Properties}};
  return {{QStringLiteral("Eject Disc"), TCommandId::Eject},
          {QStringLiteral("Change Driver"), TCommandId::ChangeDriver},
          {QStringLiteral("&Erase Disc"), TCommandId::Erase},
          {QStringLiteral("&Determine Capacity"), TCommandId::Capacity},
          {QStringLiteral("-"), TCommandId::Separator},
          {QStringLiteral("Properties"), TCommandId::Properties}};
}

// Slots are created in index order, one per SlotCount, and the same count later serves to compute
// their addresses. Index is the changer's own magazine number, so it stays right when an earlier
// magazine could not be read.
void TViewMagazine::AssignMagazine(int index, const TElementRecord& record) {
  Index = index;
  Magazine = record;
  // Checking the changer stops here, so its slots do not become destinations by that click.
  // Unchecking still passes through.
  NoCascade = true;
  Image = diMagazine;
  Caption = QStringLiteral("Magazine %1").arg(index + 1);
  for (int i = 0; i < record.SlotCount; ++i) AddChild<TViewSlot>()->AssignSlot(i);
}

ComPtr<ICDRomDevice> TViewMagazine::GetDevice(bool forReading) const {
  if (forReading || !Parent) return {};
  return Parent->GetDevice(false);
}

void TViewSlot::AssignSlot(int index) {
  Index = index;
  Image = diSlot;
  Caption = QStringLiteral("Slot %1").arg(index + 1);
  Flags |= vfDevice | vfMovable | vfSlot;
}

// Slots are numbered on through the magazines, starting at JUKE_SLOT_BASE. With 10 slots per
// magazine, slot index 3 of magazine index 2 gets 10 * 2 + 3 = 23 above the base. The count used
// is that of the slot's own magazine, so the numbering relies on magazines of equal size.
std::uint32_t TViewSlot::ElementAddress() const {
  const auto* magazine = dynamic_cast<const TViewMagazine*>(Parent);
  if (!magazine) return JUKE_SLOT_BASE + static_cast<std::uint32_t>(Index);
  return static_cast<std::uint32_t>(magazine->Magazine.SlotCount) * static_cast<std::uint32_t>(magazine->Index) +
         static_cast<std::uint32_t>(Index) + JUKE_SLOT_BASE;
}

// Gives for example "Magazine 1: Slot 3", as the slot's caption alone repeats in every magazine.
QString TViewSlot::GetDisplayName() const {
  return QStringLiteral("%1: %2").arg(Parent ? Parent->Caption : QString(), Caption);
}

// A slot has no device for writing. For reading, the first read-only drive of the changer stands
// in for it, and without one the device the changer itself names.
ComPtr<ICDRomDevice> TViewSlot::GetDevice(bool forReading) const {
  if (!forReading) return {};
  TViewJukeBox* box = const_cast<TViewSlot*>(this)->JukeBoxView();
  if (!box || !box->JukeBox) return {};
  for (TViewDevice* d : box->Drives())
    if (d->ReadOnly()) return d->Device;
  ComPtr<ICDRomDevice> own;
  box->JukeBox->GetDevice(own.Put());
  return own;
}

// Starts without vfMedium: whether the port holds a disc is known after the first status reading.
// InDest is cleared here because AddChild has copied the changer's value.
void TViewPort::AssignPort(int index, const TElementRecord& record) {
  Index = index;
  Element = record;
  Flags |= vfMovable;
  Image = diPort;
  Caption = QStringLiteral("Import/Export Slot %1").arg(index + 1);
  InDest = false;
}

void TViewPrinter::AssignPrinter(int index, const TElementRecord& record) {
  Index = index;
  Element = record;
  Flags |= vfMovable;
  Image = diPrinter;
  Caption = QStringLiteral("Printer %1").arg(index + 1);
  InDest = false;
}

// Carries vfMedium for good, so it counts as loaded in the destination rules, but it answers no
// device.
TViewHardDisk::TViewHardDisk() {
  Caption = QStringLiteral("Hard Disk");
  Image = diHardDisk;
  Flags = vfMedium;
}

// InDest must be set before the first AddChild, which copies it to the child. A changer without
// drives thus stays out of the destination tree with all its elements. The call needs a non-null
// changer.
void TViewJukeBox::AssignJukeBox(ComPtr<IJukeBox> jukeBox, bool withDrives) {
  JukeBox = std::move(jukeBox);
  InDest = withDrives;
  char name[256] = {};
  // The buffer is zeroed and one byte is held back from the length, so the name stays terminated
  // even when it fills the space.
  JukeBox->GetName(name, sizeof name - 1);
  Caption = QString::fromLocal8Bit(name);
  Image = diChanger;
  ComPtr<IHardwareList> drives;
  if (JukeBox->GetDrives(drives.Put()) == S_OK)
    for (auto& d : ListItems<ICDRomDevice>(drives.Get())) AddChild<TViewDevice>()->AssignDevice(d, true);
  for (int i = 0; i < JukeBox->GetMagazineCount(); ++i) {
    TElementRecord rec{};
    // A record that cannot be read leaves no object behind, and the loop goes on with the next
    // index.
    if (JukeBox->GetMagazine(i, &rec) == 0) AddChild<TViewMagazine>()->AssignMagazine(i, rec);
  }
  for (int i = 0; i < JukeBox->GetPortCount(); ++i) {
    TElementRecord rec{};
    if (JukeBox->GetPort(i, &rec) == 0) AddChild<TViewPort>()->AssignPort(i, rec);
  }
  for (int i = 0; i < JukeBox->GetPrinterCount(); ++i) {
    TElementRecord rec{};
    if (JukeBox->GetPrinter(i, &rec) == 0) AddChild<TViewPrinter>()->AssignPrinter(i, rec);
  }
}

std::vector<TViewDevice*> TViewJukeBox::Drives() const {
  std::vector<TViewDevice*> out;
  for (const auto& c : Children)
    if (auto* d = dynamic_cast<TViewDevice*>(c.get())) out.push_back(d);
  return out;
}

// Looks at the changer's direct children and, for a magazine, at its slots after the magazine
// itself. The first match in child order wins; an unknown address gives null, which callers have
// to check.
TViewObject* TViewJukeBox::FindElement(std::uint32_t address) {
  for (const auto& c : Children) {
    if (dynamic_cast<TViewMagazine*>(c.get())) {
      if (c->ElementAddress() == address) return c.get();
      for (const auto& s : c->Children)
        if (s->ElementAddress() == address) return s.get();
    } else if (c->ElementAddress() == address) {
      return c.get();
    }
  }
  return nullptr;
}

// =============================================================================================
// The changer status thread

TJukeStatusThread::TJukeStatusThread(TChangerSnapshot snapshot, std::function<void(const TChangerReading&)> reading,
                                     std::function<void(std::function<void(TDeviceStatusDisplay&)>)> show,
                                     int firstDelayMs, int periodMs)
    : FSnapshot(std::move(snapshot)), FReading(std::move(reading)), FShow(std::move(show)),
      FFirstDelayMs(firstDelayMs), FPeriodMs(periodMs) {}

// The stop flag is set under the lock so that a waiting thread cannot miss it. It is looked at in
// Gate and Sleep, so the join waits for the device calls still due before the next of these.
TJukeStatusThread::~TJukeStatusThread() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

// A second call does nothing while the thread object is joinable, so one instance never runs two
// loops.
void TJukeStatusThread::Start() {
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

// The count goes up before the wait, which closes Gate for the next stretch of calls while the
// present one runs out. FInCall covers everything between Gate and Leave, which can be a whole
// pass. After a timeout the count stays raised, so a matching Resume is still due.
void TJukeStatusThread::Pause() {
  std::unique_lock<std::mutex> l(FLock);
  ++FPauseCount;
  // A changer call is short; the bound only keeps a hung device from hanging the job's start.
  if (!FWake.wait_for(l, std::chrono::seconds(30), [this] { return !FInCall || FStop; }))
    std::cerr << "copyloom: the changer status thread did not pause within 30 s\n";
}

// Pauses nest: after two calls of Pause the first Resume leaves the gate closed. A surplus Resume
// stops at zero and cannot cancel a later pause.
void TJukeStatusThread::Resume() {
  {
    std::lock_guard<std::mutex> l(FLock);
    if (FPauseCount > 0) --FPauseCount;
  }
  FWake.notify_all();
}

bool TJukeStatusThread::Paused() const {
  std::lock_guard<std::mutex> l(FLock);
  return FPauseCount > 0;
}

// The flag stays set until a Sleep consumes it, so a request made in the middle of a pass shortens
// the next wait instead of getting lost. It does not get past a pause, since Gate ignores it.
void TJukeStatusThread::Wake() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FKick = true;
  }
  FWake.notify_all();
}

// Testing the pause count and setting FInCall happen under one lock. Pause therefore either sees
// the thread in its calls and waits, or has already closed the gate. False means stop, and then
// FInCall stays clear and no Leave is due.
bool TJukeStatusThread::Gate() {
  std::unique_lock<std::mutex> l(FLock);
  FWake.wait(l, [this] { return FPauseCount == 0 || FStop; });
  if (FStop) return false;
  FInCall = true;
  return true;
}

// Ends the stretch opened by Gate and wakes a Pause waiting for it.
void TJukeStatusThread::Leave() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FInCall = false;
  }
  FWake.notify_all();
}

// Waits for the time, a Wake or the stop, whichever comes first, and returns false on stop alone.
// The predicate keeps a notification meant for Pause or Gate from ending the wait early.
bool TJukeStatusThread::Sleep(int ms) {
  std::unique_lock<std::mutex> l(FLock);
  FWake.wait_for(l, std::chrono::milliseconds(ms), [this] { return FStop || FKick; });
  FKick = false;
  return !FStop;
}

// The display calls are handed to FShow and run later on the main thread, so they capture by
// value. On failure the busy state ends here; on success it stays on, because Execute goes on
// reading the elements and clears it afterwards.
bool TJukeStatusThread::Initialise(TChangerReading& r) {
  FShow([](TDeviceStatusDisplay& d) {
    d.SetBusy(true);
    d.SetAnimation(500);
    d.SetStatusText(QStringLiteral("Initializing Elements..."));
    d.SetIcon(1003);
  });
  const bool ok = FSnapshot.JukeBox->InitializeElements() == 0;
  FShow([ok](TDeviceStatusDisplay& d) {
    if (!ok) {
      d.SetIcon(5002);
      d.SetStatusText(QStringLiteral("The elements could not be initalized."));
      d.SetBusy(false);
    }
    d.SetAnimation(0);
  });
  r.InitFailed = !ok;
  return ok;
}

// Records the magazine's presence first. A missing magazine adds no slot entries, so its slots
// keep their last known disc state in the tree. Any status other than esFull, an error included,
// is recorded as holding no disc.
void TJukeStatusThread::Scan(TChangerSnapshot::TMagazine& m, TChangerReading& r) {
  TElementInfo info{};
  const bool present = FSnapshot.JukeBox->GetElementInfo(m.Address, &info) == 0 && info.Error == 0;
  r.MagazinePresent.push_back({m.Address, present});
  if (!present) return;
  const int count = static_cast<int>(m.Slots.size());
  const QString caption = m.Caption;
  FShow([count, caption](TDeviceStatusDisplay& d) {
    d.StartProgress(count);
    d.SetProgress(0);
    d.SetStatusText(QStringLiteral("Retrieving info for %1 ...").arg(caption));
    d.SetIcon(1004);
  });
  for (int i = 0; i < count; ++i) {
    const std::int32_t s = FSnapshot.JukeBox->ReadElementStatus(m.Slots[static_cast<std::size_t>(i)]);
    r.Full.push_back({m.Slots[static_cast<std::size_t>(i)], s == esFull});
    FShow([i, caption](TDeviceStatusDisplay& d) {
      d.SetProgress(i);
      d.SetStatusText(QStringLiteral("Checking %1: Slot %2").arg(caption).arg(i + 1));
    });
  }
}

// Runs as a small state machine. State 1 initialises the changer and reads everything once, then
// moves to 2, which looks for changes on each pass. A failed initialisation leads to 0, where the
// loop keeps its rhythm but makes no device calls and hands on no readings.
void TJukeStatusThread::Execute() {
  if (!Sleep(FFirstDelayMs)) return;
  for (;;) {
    if (!Gate()) return;
    TChangerReading r;
    if (FState == 1) {
      if (Initialise(r)) {
        r.Initialised = true;
        for (std::uint32_t e : FSnapshot.Elements) r.Full.push_back({e, FSnapshot.JukeBox->ReadElementStatus(e) == esFull});
        for (auto& m : FSnapshot.Magazines) Scan(m, r);
        FState = 2;
        FShow([](TDeviceStatusDisplay& d) {
          d.SetBusy(false);
          d.SetIcon(1003);
          d.SetStatusText(QStringLiteral("Elements Initalized"));
          d.SetProgress(0);
        });
      } else {
        FState = 0;
      }
    } else if (FState == 2) {
      for (std::uint32_t e : FSnapshot.Elements) r.Full.push_back({e, FSnapshot.JukeBox->ReadElementStatus(e) == esFull});
      for (auto& m : FSnapshot.Magazines) {
        TElementInfo info{};
        bool present = false, exchanged = false;
        // A stale magazine skips the presence query and goes straight to another initialisation.
        // The change mark might not be reported a second time, so the memory of the failed attempt
        // has to be kept here.
        if (!m.Stale) {
          present = FSnapshot.JukeBox->GetElementInfo(m.Address, &info) == 0 && info.Error == 0;
          exchanged = present && info.Changed != 0;
          if (!present) {
            // The slots of a missing magazine are not read; the main thread greys the magazine and
            // leaves the disc flags of its slots alone.
            r.MagazinePresent.push_back({m.Address, false});
            continue;
          }
        }
        if (m.Stale || exchanged) {
          // A magazine put back: the changer settles before its elements are read again.
          Leave();
          if (!Sleep(2000) || !Gate()) return;
          // Scan adds a second entry for the same address. Entries are applied in order, so if the
          // magazine has been pulled out again by then, Scan's "not present" has the last word.
          r.MagazinePresent.push_back({m.Address, true});
          if (FSnapshot.JukeBox->InitializeElements() == 0) {
            m.Stale = false;
            Scan(m, r);
          } else {
            // Remembered in the snapshot, so the next pass tries the initialisation again without
            // waiting for a new exchange.
            m.Stale = true;
            r.StaleMagazines.push_back(m.Address);
          }
        } else {
          r.MagazinePresent.push_back({m.Address, true});
          for (std::uint32_t s : m.Slots) r.Full.push_back({s, FSnapshot.JukeBox->ReadElementStatus(s) == esFull});
        }
      }
    }
    // The pass ends (its reading handed on, counted) before a pause waiting for it returns.
    if (FState != 0) FReading(r);
    ++FPasses;
    Leave();
    if (!Sleep(FPeriodMs)) return;
  }
}

// =============================================================================================
// The model

TCopyModel::TCopyModel() : FAlive(std::make_shared<std::atomic<bool>>(true)) {}

// FAlive goes false first, so that closures still queued on the main thread return before they
// touch the model. The job is ended next, while the objects and the window pointer it may reach
// through the model still exist.
TCopyModel::~TCopyModel() {
  *FAlive = false;
  if (FJob) {
    FJob->Cancel();
    FJob.reset();
  }
  Clear();
}

// The threads are joined before the objects go. The selections and top lists point into FObjects
// and are emptied with it. Raising the generation makes readings already posted find a different
// number, so their changer pointers are not followed.
void TCopyModel::Clear() {
  FThreads.clear();  // each stops between two device calls
  SourceSelection = DestSelection = nullptr;
  FSourceTop.clear();
  FDestTop.clear();
  FHardDisk = nullptr;
  FObjects.clear();
  ++FGeneration;
}

// FObjects owns the top-level objects; the source and destination lists hold plain pointers chosen
// by InSource and InDest. Any pointer taken from an earlier build is dead after this call.
void TCopyModel::Build(TDeviceStatusDisplay* display, int firstDelayMs, int periodMs) {
  Clear();
  FDisplay = display;
  std::vector<TViewObject*> changers;
  for (auto& d : ListItems<ICDRomDevice>(HardwareDevices().Get())) {
    TDeviceInfo info{};
    if (d->GetDeviceInfo(&info) != HW_OK) continue;
    if (info.DeviceType != 4 && info.DeviceType != 5) continue;
    auto view = std::make_unique<TViewDevice>();
    view->AssignDevice(d, false);
    if (!view->ReadOnly()) {
      if (ComPtr<ICDRDevice> r = d.As<ICDRDevice>()) {
        TRecorderInfo ri{};
        r->GetRecorderInfo(&ri);
      }
    }
    FObjects.push_back(std::move(view));
  }
  for (auto& j : ListItems<IJukeBox>(HardwareChangers().Get())) {
    auto view = std::make_unique<TViewJukeBox>();
    view->AssignJukeBox(j, j->GetDriveCount() > 0);
    changers.push_back(view.get());
    FObjects.push_back(std::move(view));
  }
  auto hd = std::make_unique<TViewHardDisk>();
  FHardDisk = hd.get();
  FObjects.push_back(std::move(hd));
  for (auto& o : FObjects) {
    if (o->InSource) FSourceTop.push_back(o.get());
    if (o->InDest) FDestTop.push_back(o.get());
  }
  // Drives come before changers and the hard disk is last, so the default source is the first
  // drive, then a changer, and the hard disk on a machine with neither. No destination is
  // preselected.
  if (!FSourceTop.empty()) SourceSelection = FSourceTop.front();
  if (!FDestTop.empty()) DestSelection = nullptr;

  // Without a display no status threads exist, so the elements of a changer keep the empty state
  // they were created with.
  if (!display) return;
  const std::uint64_t generation = FGeneration;
  for (TViewObject* o : changers) {
    auto* box = static_cast<TViewJukeBox*>(o);
    TChangerSnapshot snap;
    snap.JukeBox = box->JukeBox;
    for (const auto& c : box->Children) {
      // Addresses and captions are copied here on the main thread, so the status thread never has
      // to touch the view objects. Children other than magazines go into the flat element list.
      if (auto* m = dynamic_cast<TViewMagazine*>(c.get())) {
        TChangerSnapshot::TMagazine sm;
        sm.Address = m->ElementAddress();
        sm.Caption = m->Caption;
        for (const auto& s : m->Children) sm.Slots.push_back(s->ElementAddress());
        snap.Magazines.push_back(std::move(sm));
      } else {
        snap.Elements.push_back(c->ElementAddress());
      }
    }
    // Each closure holds its own share of the flag and can test it after the model is destroyed.
    // The test and the destructor both run on the main thread, so the model cannot vanish between
    // the check and the use.
    auto alive = FAlive;
    auto thread = std::make_unique<TJukeStatusThread>(
        std::move(snap),
        [this, alive, generation, box](const TChangerReading& r) {
          orv::vcl::PostToMainThread(
              [this, alive, generation, box, r] {
                if (*alive) ApplyReading(generation, box, r);
              },
              {});
        },
        [this, alive, generation](std::function<void(TDeviceStatusDisplay&)> f) {
          orv::vcl::PostToMainThread(
              [this, alive, generation, f] {
                if (*alive && generation == FGeneration && FDisplay) f(*FDisplay);
              },
              {});
        },
        firstDelayMs, periodMs);
    thread->Start();
    FThreads.push_back(std::move(thread));
  }
}

std::vector<TViewJukeBox*> TCopyModel::Changers() const {
  std::vector<TViewJukeBox*> out;
  for (const auto& o : FObjects)
    if (auto* b = dynamic_cast<TViewJukeBox*>(o.get())) out.push_back(b);
  return out;
}

// Applies differences only: an element already in the reported state causes no repaint. The
// changer pointer may be used after the generation check and not before it.
void TCopyModel::ApplyReading(std::uint64_t generation, TViewJukeBox* box, const TChangerReading& r) {
  // A reading of trees built before the last rebuild stands for objects that are gone.
  if (generation != FGeneration) return;
  for (const auto& [address, present] : r.MagazinePresent) {
    auto* m = dynamic_cast<TViewMagazine*>(box->FindElement(address));
    // Cut is the opposite of present, so equality with !present means nothing changed.
    if (!m || m->Cut == !present) continue;
    m->Cut = !present;
    // In a changer that is checked or partly checked, a returning magazine becomes checked with
    // all its slots, and a removed one loses its checks. In an unchecked changer the check states
    // are left as they are.
    if (box->CheckState != csUnchecked) SetCheckState(m, present ? csChecked : csUnchecked, true);
    if (OnObjectChanged) OnObjectChanged(m);
  }
  for (std::uint32_t address : r.StaleMagazines)
    if (TViewObject* m = box->FindElement(address)) m->Stale = true;
  // Collected over the whole reading, so the display is told once even if both selected objects
  // changed.
  bool selectedChanged = false;
  for (const auto& [address, full] : r.Full) {
    TViewObject* e = box->FindElement(address);
    if (!e) continue;
    const bool had = e->HoldsMedium();
    if (had == full) continue;
    if (full) e->Flags |= vfMedium;
    else e->Flags &= static_cast<std::uint8_t>(~vfMedium);
    if (OnObjectChanged) OnObjectChanged(e);
    if (e == SourceSelection || e == DestSelection) selectedChanged = true;
  }
  if (selectedChanged && FDisplay) FDisplay->SelectionChanged();
  if (OnReadingApplied) OnReadingApplied();
}

// Visits the object before its children. The callback must not add or remove children, since the
// loop is iterating over them.
void TCopyModel::Walk(TViewObject* o, const std::function<void(TViewObject*)>& f) {
  f(o);
  for (auto& c : o->Children) Walk(c.get(), f);
}

// An object already in the state ends the call, children included, which also ends the recursion.
// Checking one drive in an unchecked changer sets the drive to 2 and the changer to 3. Parents are
// not recomputed from their children: unchecking that drive again leaves the changer at 3.
void TCopyModel::SetCheckState(TViewObject* o, std::uint8_t state, bool cascade) {
  if (!o || o->CheckState == state) return;
  // Set before the cascade, so that the children find their parent in the same state and do not
  // turn it to partly checked.
  o->CheckState = state;
  // A parent in another state is partly checked now, and so up the tree.
  if (o->Parent && o->Parent->CheckState != state) SetCheckState(o->Parent, csPartly, false);
  if (OnObjectChanged) OnObjectChanged(o);
  if (!cascade) return;
  for (auto& c : o->Children)
    if (state == csUnchecked || !c->NoCascade) SetCheckState(c.get(), state, true);
}

// A partly checked object becomes unchecked, and all below it with it.
void TCopyModel::ToggleCheck(TViewObject* o) {
  if (!o) return;
  SetCheckState(o, o->CheckState == csUnchecked ? csChecked : csUnchecked, true);
}

// Selecting a child moves the selection but changes no check. For a top-level object the others
// are unchecked first. An object that was checked or partly checked keeps its state and gives
// false.
bool TCopyModel::SelectDestination(TViewObject* o) {
  DestSelection = o;
  if (!o || o->Parent) return false;
  for (TViewObject* t : FDestTop)
    if (t != o && t->CheckState != csUnchecked) SetCheckState(t, csUnchecked, true);
  if (o->CheckState == csUnchecked) {
    SetCheckState(o, csChecked, true);
    return true;
  }
  return false;
}

// Walk cannot be broken off, so the found flag makes the remaining visits do nothing and the first
// match stands. Without a match the former selection is kept.
bool TCopyModel::SelectSourceDevice(IBlockDevice* device) {
  if (!device) {
    if (!SourceSelection && !FSourceTop.empty()) SourceSelection = FSourceTop.front();
    return SourceSelection != nullptr;
  }
  bool found = false;
  for (TViewObject* t : FSourceTop) {
    Walk(t, [&](TViewObject* o) {
      if (found) return;
      auto* d = dynamic_cast<TViewDevice*>(o);
      if (d && d->Device && !DifferentDevices(d->Device.Get(), device)) {
        SourceSelection = o;
        found = true;
      }
    });
    if (found) break;
  }
  return found;
}

// Other checks stay as they are, so several recorders can be gathered by repeated calls. A hit
// inside a changer turns the changer partly checked. Readers are passed over.
bool TCopyModel::CheckDestinationDevice(IBlockDevice* device) {
  for (TViewObject* t : FDestTop) {
    TViewObject* hit = nullptr;
    Walk(t, [&](TViewObject* o) {
      auto* d = dynamic_cast<TViewDevice*>(o);
      if (!hit && d && d->Device && !d->ReadOnly() && !DifferentDevices(d->Device.Get(), device)) hit = o;
    });
    if (hit) {
      SetCheckState(hit, csChecked, true);
      return true;
    }
  }
  return false;
}

// An unchecked top-level object is skipped at once. That suffices because checking a child marks
// its parents, so nothing below it is checked.
void TCopyModel::ClearDestinationChecks() {
  for (TViewObject* t : FDestTop) SetCheckState(t, csUnchecked, true);
}

// The hard disk has no device and is ruled out here; MakeSetup treats it as an image source.
ComPtr<ICDRomDevice> TCopyModel::GetSourceDevice() const {
  if (!SourceSelection || SourceSelection == FHardDisk) return {};
  return SourceSelection->GetDevice(true);
}

// Several checked objects count as one destination when they are of the same kind, and the first
// stands for them. Two drives give the first drive; a drive together with the hard disk gives
// null, the same answer as for nothing checked.
TViewObject* TCopyModel::GetDestinationObject() const {
  TViewObject* result = nullptr;
  for (TViewObject* t : FDestTop) {
    if (t->CheckState == csUnchecked) continue;
    if (!result) result = t;
    else if (!t->SameKind(result)) return nullptr;
  }
  return result;
}

// Takes the first checked object that yields a recorder, but answers it only if some checked
// object holds a medium and no rule below refuses the combination. An empty answer does not tell
// which condition failed.
ComPtr<ICDRDevice> TCopyModel::GetDestinationRecorder() const {
  if (FDestTop.empty()) return {};
  ComPtr<ICDRDevice> candidate;
  TViewObject* candidateObject = nullptr;
  bool checked = false, loaded = false, conflict = false;
  std::vector<TViewObject*> tops;
  std::function<void(TViewObject*, bool)> visit = [&](TViewObject* o, bool top) {
    if (conflict || o->CheckState == csUnchecked) return;
    checked = true;
    if (!candidate) {
      if (ComPtr<ICDRomDevice> d = o->GetDevice(false)) {
        candidate = d.As<ICDRDevice>();
        if (candidate) candidateObject = o;
      }
    }
    if (o->HoldsMedium()) loaded = true;
    // The source must not lie among the checked elements below a destination, or it would be read
    // and written in one job. A top-level match is left to the last rule.
    if (!top && o == SourceSelection) {
      conflict = true;
      return;
    }
    for (auto& c : o->Children) visit(c.get(), false);
  };
  for (TViewObject* t : FDestTop) {
    if (t->CheckState == csUnchecked) continue;
    tops.push_back(t);
    visit(t, true);
    if (conflict) return {};
  }
  // Several destinations must be alike: a changer with 12 child elements beside one with 14 is
  // refused, as is a drive beside a changer.
  for (std::size_t i = 1; i < tops.size(); ++i)
    if (tops[i]->ChildCount() != tops[0]->ChildCount() || !tops[i]->SameKind(tops[0])) return {};
  if (!checked || !loaded || !candidate) return {};
  // A source inside a changer cannot be paired with a stand-alone recorder.
  if (SourceSelection && SourceSelection->Parent && candidateObject && !candidateObject->Parent) return {};
  // Refuses the source itself as recorder if it is a movable changer element. A stand-alone
  // recorder is not movable and may be both source and destination.
  if (candidateObject == SourceSelection && candidateObject && candidateObject->Movable()) return {};
  return candidate;
}

// Partly checked changers are entered, so a single checked drive within one is found. The medium
// and pairing rules of GetDestinationRecorder are not applied.
std::vector<ComPtr<ICDRDevice>> TCopyModel::CheckedRecorders() const {
  std::vector<ComPtr<ICDRDevice>> out;
  std::function<void(TViewObject*)> visit = [&](TViewObject* o) {
    if (o->CheckState == csUnchecked) return;
    if (auto* d = dynamic_cast<TViewDevice*>(o); d && !d->ReadOnly())
      if (ComPtr<ICDRDevice> r = d->Device.As<ICDRDevice>()) out.push_back(r);
    for (auto& c : o->Children) visit(c.get());
  };
  for (TViewObject* t : FDestTop) visit(t);
  return out;
}

// Settles the source first and the destination second, throwing at the first thing missing. Copies
// below 1 are raised to 1. Nothing in the model changes, so a failed call needs no undoing.
TCopyJobSetup TCopyModel::MakeSetup(const TJobOptions& options) const {
  TCopyJobSetup s;
  s.Copies = std::max(options.Copies, 1);
  s.NoSimulation = options.NoSimulation;
  s.AutomationRun = options.AutomationRun;
  s.SingleFiles = options.SingleFiles;
  s.SimulateWrites = options.SimulateWrites;
  if (!SourceSelection) throw Exception("No source device was chosen.");
  if (SourceSelection->Flags & vfSlot) {
    // The disc of a slot is read in a free drive of its changer: a reader, else a recorder that is
    // not a destination, else any recorder (the copy then goes through the hard disk).
    TViewJukeBox* box = SourceSelection->JukeBoxView();
    if (!box || !box->JukeBox) throw Exception("No source device was chosen.");
    TViewDevice *reader = nullptr, *unchecked = nullptr, *recorder = nullptr;
    for (TViewDevice* d : box->Drives()) {
      // Asks the changer directly instead of using the object's medium flag, which is as old as
      // the last status pass.
      if (box->JukeBox->ReadElementStatus(d->ElementAddress()) == esFull) continue;
      if (d->ReadOnly()) {
        if (!reader) reader = d;
      } else {
        if (!recorder) recorder = d;
        // Named recorders replace the tree's checks, so an unchecked drive may well be a
        // destination then; in that case this preference is dropped and the first free recorder is
        // used.
        if (!unchecked && d->CheckState == csUnchecked && options.Recorders.empty()) unchecked = d;
      }
    }
    // With the reader occupied and two free recorders, the first of them checked, reader stays
    // null and the second, unchecked one is taken.
    TViewDevice* drive = reader ? reader : unchecked ? unchecked : recorder;
    if (!drive) throw Exception("No free source device availible.");
    s.SourceDevice = drive->Device;
    s.SourceChanger = box->JukeBox;
    s.SourceSlot = SourceSelection->ElementAddress();
    s.SourceDriveElement = drive->ElementAddress();
    s.SourceSlotName = SourceSelection->GetDisplayName();
    s.SourceDriveName = drive->GetDisplayName();
  } else if (SourceSelection == FHardDisk) {
    if (options.ImageFile.empty()) throw Exception("No image file was chosen for the hard disk source.");
    s.SourceImage = options.ImageFile;
  } else {
    s.SourceDevice = GetSourceDevice();
    if (!s.SourceDevice) throw Exception("No source device was chosen.");
  }
  // The client's recorders replace the whole destination tree, including checked slots and the
  // hard disk.
  if (!options.Recorders.empty()) {
    s.Recorders = options.Recorders;
    return s;
  }
  TViewObject* dest = GetDestinationObject();
  if (!dest) throw Exception("No destination was chosen.");
  if (dest == FHardDisk) {
    if (SourceSelection == FHardDisk) throw Exception("An image cannot be copied to the hard disk.");
    s.ToHardDisk = true;
    s.ImageFile = options.ImageFile;
    return s;
  }
  // The checked recorders, and the checked slots of a changer (written one disc per slot).
  std::function<void(TViewObject*)> visit = [&](TViewObject* o) {
    if (o->CheckState == csUnchecked) return;
    if (auto* d = dynamic_cast<TViewDevice*>(o); d && !d->ReadOnly()) {
      if (ComPtr<ICDRDevice> r = d->Device.As<ICDRDevice>()) s.Recorders.push_back(r);
    } else if (o->Flags & vfSlot) {
      s.Slots.push_back(o->ElementAddress());
      if (!s.Changer) s.Changer = o->GetJukeBox();
    }
    for (auto& c : o->Children) visit(c.get());
  };
  for (TViewObject* t : FDestTop) visit(t);
  if (s.Slots.empty()) s.Changer = {};
  // A changer's slots are written by its recorders, checked or not.
  if (s.Changer)
    if (TViewJukeBox* box = s.Changer ? [&]() -> TViewJukeBox* {
          for (TViewJukeBox* b : Changers())
            if (b->JukeBox.Get() == s.Changer.Get()) return b;
          return nullptr;
        }() : nullptr)
      for (TViewDevice* d : box->Drives()) {
        if (d->ReadOnly()) continue;
        bool known = false;
        // Drives already collected through their own check are not added twice. With recorders A
        // and B in the changer, A and some slots checked, the visit adds A and this loop adds only
        // B.
        for (auto& r : s.Recorders) known = known || !DifferentDevices(r.Get(), d->Device.Get());
        if (!known)
          if (ComPtr<ICDRDevice> r = d->Device.As<ICDRDevice>()) s.Recorders.push_back(r);
      }
  if (s.Recorders.empty()) throw Exception("No destination recorder was chosen.");
  return s;
}

void TCopyModel::StartJob(const TJobOptions& options, const TCopyProfile& profile, TStatusDisplay* display,
                          ICopyJobWindow* window, std::function<void(int)> finished) {
  // Tested before MakeSetup as well, so a running job's changer is not asked for drive states in
  // between.
  if (FJob) throw Exception("A copy job is running already.");
  StartSetupJob(MakeSetup(options), profile, display, window, std::move(finished));
}

// The window and the callback are stored before the job starts, since it may report at once. The
// status threads are paused before the job is created, so they are off the changer by the time it
// works. If creation fails they are resumed and the exception goes on to the caller.
void TCopyModel::StartSetupJob(TCopyJobSetup setup, const TCopyProfile& profile, TStatusDisplay* display,
                               ICopyJobWindow* window, std::function<void(int)> finished) {
  if (FJob) throw Exception("A copy job is running already.");
  FWindow = window;
  FFinished = std::move(finished);
  PauseStatusThreads(true);
  try {
    FJob = std::make_unique<TWritingThread>(std::move(setup), profile, display, &Processing, this);
  } catch (...) {
    PauseStatusThreads(false);
    throw;
  }
  FJob->Start();
}

// Requests the end and returns. FJob remains set, and JobRunning true, until the closure posted by
// JobEnded has run.
void TCopyModel::CancelJob() {
  if (FJob) FJob->Cancel();
}

void TCopyModel::SetStatusText(const QString& text) {
  if (FWindow) FWindow->SetStatusText(text);
}
void TCopyModel::WriteLogHeader() {
  if (FWindow) FWindow->WriteLogHeader();
}
// Without a window the answer is false, as if no file had been chosen, and the name is left alone.
bool TCopyModel::BrowseImageFile(std::string& fileName) { return FWindow && FWindow->BrowseImageFile(fileName); }
void TCopyModel::ShowSlotResults(const std::vector<std::int32_t>& results) {
  if (FWindow) FWindow->ShowSlotResults(results);
}
void TCopyModel::SetSimulationRunning(bool running) {
  if (FWindow) FWindow->SetSimulationRunning(running);
}

// Without a window this returns false and leaves accept as the caller set it.
bool TCopyModel::DestinationTooSmall(TCopyTrackList& list, std::int32_t required, std::int32_t freeSectors,
                                     IBlockDevice* recorder, bool& accept) {
  return FWindow && FWindow->DestinationTooSmall(list, required, freeSectors, recorder, accept);
}

// Called from within the job, so the job object cannot be destroyed here; the cleanup is posted to
// the main thread. The window hears of the end first, the finished callback last.
void TCopyModel::JobEnded(int status) {
  if (FWindow) FWindow->JobEnded(status);
  auto alive = FAlive;
  auto done = [this, alive, status] {
    if (!*alive) return;
    FJob.reset();  // the body has returned from JobEnded: only its last statements are left
    FLastStatus = status;
    PauseStatusThreads(false);
    FWindow = nullptr;
    // The callback is moved out and called after all job state is reset, so it may start the next
    // job, which stores a new callback in FFinished.
    if (auto f = std::move(FFinished)) f(status);
  };
  if (!orv::vcl::PostToMainThread(done, {})) {
    // No main-thread dispatcher (a test without one): the owner polls JobRunning and calls
    // nothing else; the status is kept.
    FLastStatus = status;
  }
}

// The threads are paused one after another, each wait with its own time limit, so the limits add
// up with several changers.
void TCopyModel::PauseStatusThreads(bool pause) {
  for (auto& t : FThreads) {
    if (pause) t->Pause();
    else t->Resume();
  }
}

// The pointers are borrowed and end with the next Clear or Build.
std::vector<TJukeStatusThread*> TCopyModel::StatusThreads() const {
  std::vector<TJukeStatusThread*> out;
  for (const auto& t : FThreads) out.push_back(t.get());
  return out;
}

}  // namespace orv::copier
