/*
 * Builds and runs the devices branch of the program's tree: a hardware node with drives below it,
 * the tracks of their discs, and disc changers with magazines, slots, ports and printers.
 * TTreeHardware::Refresh makes the nodes from the hardware library's lists and raises Generation
 * with each build. A drive reads its disc on demand in LoadChildren, and a timer watches for a
 * change of medium. Changers are read by TDeviceStatusThread, which works on copied addresses and
 * posts its readings to the main thread, where ApplyReading puts them on the nodes. Posted results
 * carry the generation, so one from an earlier build finds no node to change.
 */
#include "burner/HardwareTree.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/TrackPlayForm.h"

#include <QApplication>
#include <QFrame>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTabWidget>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/appsettings/Settings.h"
#include "base/textcodec/TextCodec.h"
#include "base/titledb/CDDBUtil.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/tools/StartFlags.h"
#include "base/ui/DWRStat.h"
#include "base/ui/TaskWindows.h"
#include "device/DriverInfo.h"
#include "label/editor/LabelEditForm.h"
#include "device/HardwareLibrary.h"
#include "device/SCSIDeviceIO.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "device/dialogs/TrackInfoDlgs.h"
#include "platform/win/DialogService.h"
#include "base/ui/MsgBoxes.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/Thread.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/WriteDisc.h"
#include "project/views/ProjectViews.h"

using namespace orv::ui;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Set in the TTreeHardware constructor and cleared in its destructor. Posted callbacks test it
// before they touch a node, because the devices node may have gone while they waited in the event
// queue.
TTreeHardware* gHardware = nullptr;

// The image number is stored as data besides being drawn as an icon, because
// TTreeCDTrack::CreateListItem reads it back to give the list entry the same picture.
void SetImage(QTreeWidgetItem* node, int image) {
  node->setData(0, ImageIndexRole, image);
  node->setData(0, SelectedIndexRole, image);
  node->setIcon(0, IconAt(ImageLists().SmallCustom, image));
}

// The overlay is a number kept on the node, with 0 for none. Overlay() and the changer's
// GetDescription read it back, so it also serves as the record of whether an element holds a disc.
void SetOverlay(QTreeWidgetItem* node, int overlay) {
  if (node) node->setData(0, OverlayIndexRole, overlay);
}

QWidget* WindowOf(QTreeWidget* view) { return view ? view->window() : nullptr; }

void Message(QTreeWidget* view, const QString& text, unsigned flags, const QString& caption = QString()) {
  orv::dialogs::TDialogService::Instance().MessageBox(WindowOf(view), text, caption, flags);
}

// Runs fn on the main thread later (a worker's result); dropped when the program is ending.
void Post(std::function<void()> fn) {
  // A queued connection puts fn into the application's event loop, so the calling thread does not
  // wait for it, and callbacks posted by one thread run in the order in which they were posted.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QString Grouped(std::int64_t n) { return GroupedNumber(static_cast<double>(n)); }



QString TrackTypeText(std::uint8_t kind) {
  switch (kind) {
    case tkAudio: return QStringLiteral("CDDA");
    case tkMode1: return QStringLiteral("Mode 1");
    case tkMode2Form1:
    case tkMode2Mixed: return QStringLiteral("Mode 2");
    default: return QStringLiteral("Unknown");
  }
}

// With a changer the element gets a new node under the changer's own; without one, the node handed
// in is used as it is. Free-standing drives and magazine slots take the second way. It runs while
// the base class is being initialised, before the Changer member is set.
QTreeWidgetItem* NodeFor(TTreeJukeBox* changer, QTreeWidgetItem* node) {
  if (changer && changer->FNode) return new QTreeWidgetItem(changer->FNode);
  return node;
}

}  // namespace

// A code without a case of its own, such as 0 or 2, is named CD-ROM. LoadChildren puts the name
// into its message: a blank disc of type 4 gives "Empty DVD-R".
QString MediumTypeName(std::uint8_t mediumType) {
  switch (mediumType) {
    case 3: return QStringLiteral("DVD-ROM");
    case 4: return QStringLiteral("DVD-R");
    case 5: return QStringLiteral("DVD+RW");
    case 6: return QStringLiteral("DVD-RAM");
    case 7: return QStringLiteral("DVD-RW");
    case 8: return QStringLiteral("DD CD-R(W)");
    case 9: return QStringLiteral("DDCD-RW");
    default: return QStringLiteral("CD-ROM");
  }
}

TTreeHardware* HardwareTree() { return gHardware; }

// Calls must come in pairs, since the thread counts its pauses. The 60 s limit for a call from
// another thread is longer than the 30 s that Suspend itself may wait on the main thread.
void SuspendDeviceStatusThread(bool suspend) {
  // Writing jobs call this from their own thread: the thread object is reached on the main
  // thread, where the devices node keeps it.
  auto act = [suspend] {
    // Refresh starts a thread only when it found a changer, so having nothing to pause is a normal
    // case.
    if (!gHardware || !gHardware->StatusThread()) return;
    if (suspend)
      gHardware->StatusThread()->Suspend();
    else
      gHardware->StatusThread()->Resume();
  };
  if (orv::dialogs::IsMainThread())
    act();
  else
    orv::dialogs::RunOnMainThread(act, nullptr, std::chrono::milliseconds(60000));
}

// =============================================================================================
// Changer elements

TTreeJukeElement::TTreeJukeElement(TTreeJukeBox* changer, QTreeWidgetItem* node, QTreeWidget* listView)
    : TTreeData(NodeFor(changer, node), changer ? changer->FListView : listView), Changer(changer) {
  // An element that comes in without a changer gets no state index here: CreateOnNode and the
  // TTreeSlot constructor set it themselves.
  if (changer && FNode) FNode->setData(0, StateIndexRole, 1);
}

ComPtr<ICDRomDevice> TTreeJukeElement::GetDevice() {
  return Changer ? Changer->GetDevice() : ComPtr<ICDRomDevice>();
}

// A node that was never given an overlay answers 0, because an empty QVariant converts to 0.
std::int32_t TTreeJukeElement::Overlay() const { return FNode ? FNode->data(0, OverlayIndexRole).toInt() : 0; }

// esDisc becomes overlay 1, esFull overlay 2 and any other status 0. An unchanged overlay ends the
// call at once, so the repeated passes of the status thread do not redraw the node or disturb its
// list entry.
void TTreeJukeElement::ShowElementStatus(std::int32_t status) {
  const int overlay = status == esDisc ? 1 : status == esFull ? 2 : 0;
  if (Overlay() == overlay) return;
  SetOverlay(FNode, overlay);
  // The tree draws no overlays: a slot shows a disc by its image.
  if (dynamic_cast<TTreeSlot*>(this) || dynamic_cast<TTreeImportExport*>(this))
    SetImage(FNode, overlay != 0 ? iiHwSlotFull : iiHwSlot);
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(2, this);
}

// Takes the status that GetElementStatus gives and does not call ReadElementStatus first, as
// InitElementStatus does. Address 0 stands for an element without a place in the changer, and such
// a node is left alone.
void TTreeJukeElement::UpdateElementState() {
  const std::uint32_t address = ElementAddress();
  if (address == 0 || !Changer || !Changer->JukeBox) return;
  ShowElementStatus(Changer->JukeBox->GetElementStatus(address));
}

// ReadElementStatus has to come before UpdateElementState, which just fetches the status. The
// argument has no name here because a single element is read the same way in both cases;
// TTreeMagazine's version passes it on to UpdateNow.
void TTreeJukeElement::InitElementStatus(bool) {
  const std::uint32_t address = ElementAddress();
  if (address == 0 || !Changer || !Changer->JukeBox) return;
  Changer->JukeBox->ReadElementStatus(address);
  UpdateElementState();
}

namespace {

// A drag can start at a tree node or at its entry in the list. A list entry is first followed to
// the tree data behind it, so both end at the same element; a source of another kind gives null.
TTreeJukeElement* ElementOf(TDropSource* source) {
  auto* view = dynamic_cast<TViewData*>(source);
  if (auto* link = dynamic_cast<TListLink*>(view)) view = link->FTreeData;
  return dynamic_cast<TTreeJukeElement*>(view);
}

// Raised before the worker starts and lowered in the posted callback on the main thread, not when
// MoveMedium returns. A count of 0 therefore also means that no outcome is still waiting in the
// event queue.
std::atomic<int> gMovesRunning{0};

// Moves a disc between two elements of one changer on a worker; the outcome is shown on the
// nodes of the same build (looked up again by address) and a failure is said.
void StartMove(TTreeJukeElement* source, TTreeJukeElement* target) {
  TTreeJukeBox* changer = target->Changer;
  TTreeHardware* hardware = gHardware;
  if (!changer || !hardware) return;
  const std::vector<TTreeJukeBox*> changers = hardware->Changers();
  // The changer is remembered by its position and generation rather than by its pointer, because
  // Refresh may delete the node while the worker is busy.
  std::size_t index = 0;
  while (index < changers.size() && changers[index] != changer) ++index;
  const std::uint64_t generation = changer->Generation;
  // The worker gets its own reference to the changer interface and plain addresses, so it needs no
  // tree node during the move.
  ComPtr<IJukeBox> box = changer->JukeBox;
  const std::uint32_t from = source->ElementAddress(), to = target->ElementAddress();
  // Both ends are marked before the worker starts. AcceptsDrop refuses a cut element, so neither
  // end can enter a second move while this one runs.
  source->SetCut(true);
  target->SetCut(true);
  ++gMovesRunning;
  hardware->Moves().Run([=] {
    char fromName[256] = {}, toName[256] = {};
    box->GetElementName(from, fromName, sizeof fromName);
    box->GetElementName(to, toName, sizeof toName);
    const QString from8 = QString::fromUtf8(fromName), to8 = QString::fromUtf8(toName);
    // The status display is used on the main thread, hence the post. Comparing gHardware with the
    // captured pointer drops the text when the devices node has gone meanwhile.
    Post([=] {
      if (gHardware == hardware && hardware->Display) {
        hardware->Display->SetBusy(true);
        hardware->Display->SetAnimation(1000);
        hardware->Display->SetIcon(QStringLiteral("1003"));
        hardware->Display->SetStatusText(QStringLiteral("Medium from %1 to %2").arg(from8, to8));
      }
    });
    const std::int32_t result = box->MoveMedium(from, to);
    // Both elements are read again whatever MoveMedium answered, so that after a failed move too
    // the nodes show where the disc really is.
    box->ReadElementStatus(to);
    box->ReadElementStatus(from);
    const std::int32_t toStatus = box->GetElementStatus(to), fromStatus = box->GetElementStatus(from);
    Post([=] {
      --gMovesRunning;
      if (gHardware != hardware) return;  // the devices node went meanwhile
      const std::vector<TTreeJukeBox*> now = hardware->Changers();
      // The index is checked against the new list before the generation is compared. A move begun
      // in generation 3 finds no node once a refresh has made it 4; then just the display is reset
      // and a failure still reported.
      TTreeJukeBox* node = index < now.size() && now[index]->Generation == generation ? now[index] : nullptr;
      if (node) {
        for (auto [address, status] : {std::pair{to, toStatus}, std::pair{from, fromStatus}}) {
          if (TTreeJukeElement* e = node->FindElement(address)) {
            e->ShowElementStatus(status);
            e->SetCut(false);
            // A drive at either end may have gained or lost its disc, so the tracks it lists may
            // be out of date.
            if (auto* drive = dynamic_cast<TTreeSCSIDevice*>(e)) drive->RequestRefresh();
          }
        }
      }
      if (hardware->Display) {
        hardware->Display->SetAnimation(0);
        hardware->Display->SetStatusText(QString());
        hardware->Display->SetBusy(false);
      }
      if (result != HW_OK)
        Message(node ? node->FListView : nullptr,
                QStringLiteral("The medium could not be moved from %1 to %2 (error %3).").arg(from8, to8).arg(result),
                MB_ICONERROR);
    });
  });
}

}  // namespace

// How many medium moves have not ended yet (tests wait for 0).
int RunningMediumMoves() { return gMovesRunning.load(); }

QTreeWidgetItem* TTreeJukeElement::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  return item;
}

// A move is possible when the source is esFull, the target is esEmpty and the changer itself
// agrees through CanMoveMedium. Elements without an address and elements marked cut, such as those
// of a running move, are refused before the changer is asked.
bool TTreeJukeElement::AcceptsDrop(TDropSource* source) {
  TTreeJukeElement* from = ElementOf(source);
  // A disc cannot be dropped on its own place, nor carried from one changer to another.
  if (!from || from == this || !Changer || from->Changer != Changer || !Changer->JukeBox) return false;
  const std::uint32_t a = from->ElementAddress(), b = ElementAddress();
  if (a == 0 || b == 0 || FCut || from->FCut) return false;
  IJukeBox* box = Changer->JukeBox.Get();
  return box->GetElementStatus(a) == esFull && box->GetElementStatus(b) == esEmpty && box->CanMoveMedium(a, b) != 0;
}

void TTreeJukeElement::DropOn(TDropSource* source) {
  // The conditions are tested again at the drop itself, because the elements can change between
  // the start of the drag and its end.
  if (TTreeJukeElement* from = ElementOf(source); from && AcceptsDrop(source)) StartMove(from, this);
}

// =============================================================================================
// Drives

TTreeSCSIDevice::TTreeSCSIDevice(TTreeJukeBox* changer, ICDRomDevice* device, QTreeWidgetItem* node,
                                 QTreeWidget* listView)
    : TTreeJukeElement(changer, node, listView), Device(device) {
  Construct();
}

// Serves drives that stand outside a changer: with a null changer the base class uses the caller's
// node. Refresh does not keep the returned pointer; the drive is found again through the children
// of the devices node, as Drives() does.
TTreeSCSIDevice* TTreeSCSIDevice::CreateOnNode(QTreeWidgetItem* node, ICDRomDevice* device, QTreeWidget* listView) {
  auto* drive = new TTreeSCSIDevice(nullptr, device, node, listView);
  node->setData(0, StateIndexRole, 1);
  return drive;
}

// The device info is read first because the caption, the image and the reader or recorder question
// all depend on it. Reading the disc is left to LoadChildren, so building the tree stays quick.
void TTreeSCSIDevice::Construct() {
  if (Device) Device->GetDeviceInfo(&DeviceInfo);
  if (FNode) {
    QString name = DeviceFieldText(DeviceInfo.Name, sizeof DeviceInfo.Name);
    // A device without a name is called after its drive letter: E gives "Drive E", and a letter of
    // 0 gives "Drive ?".
    if (name.isEmpty()) name = QStringLiteral("Drive %1").arg(QLatin1Char(DeviceInfo.DriveLetter ? DeviceInfo.DriveLetter : '?'));
    FNode->setText(0, name);
    FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
    // The later test wins: a reader or recorder with an element address other than 0 is shown as a
    // changer's drive.
    int image = DeviceInfo.ReadOnly ? iiHwReader : iiHwRecorder;
    if (DeviceInfo.ElementAddress != 0) image = iiHwChangerDrive;
    SetImage(FNode, image);
    // The expand mark has to be forced, since the track nodes it stands for do not exist until
    // LoadChildren has run.
    FNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  // The disc's tracks may be selected together in the list (to save several at once).
  Flags |= vfProperties | vfDblClickProperties | vfMultiSelect;
  // A drive inside a changer can be dragged, because its disc can be moved to another element.
  if (Changer) Flags |= vfDrag;
  FViewStyleId = 4;
  DeviceIO = std::make_unique<TSCSIDeviceIO>(Device.Get());
  // The timer is made here but not started; SetStatusPolling does that. Its handler holds this
  // object's address, so the destructor has to delete the timer together with the drive.
  StatusTimer = new QTimer;
  StatusTimer->setInterval(2000);
  QObject::connect(StatusTimer, &QTimer::timeout, [this] { PollMedium(); });
  // The starting value for PollMedium's comparison, so that the first poll reports a change only
  // if the state has differed since now.
  MediumReady = Ready();
}

TTreeSCSIDevice::~TTreeSCSIDevice() {
  *Alive = false;
  TitleDatabase.reset();
  delete StatusTimer;
  StatusTimer = nullptr;
  // The children go before the recorder is given back.
  DeleteChildren();
  // The count is cut to at most 1, so that the one EndRecorderUse below reaches 0 and switches the
  // monitor off however many uses are still open. A count of 3 becomes 1 and then 0; a count of 0
  // stays 0.
  RecorderUseCount = std::min(RecorderUseCount, 1);
  EndRecorderUse();
}

// Just the low byte of the answer counts, so 0x0100 means not ready. A first negative answer is
// not final: the device is asked once more, and the second answer decides.
bool TTreeSCSIDevice::Ready() {
  if (!Device) return false;
  if (Device->IsReady() & 0xFF) return true;
  return (Device->IsReady() & 0xFF) != 0;
}

// PollingOn holds what is wanted, while the timer may stand still for a moment during PollMedium,
// which looks at PollingOn to decide whether to start it again.
void TTreeSCSIDevice::SetStatusPolling(bool on) {
  if (!StatusTimer) return;
  if (StartedHidden) {
    StatusTimer->stop();
    return;
  }
  // Starting a running QTimer begins its interval anew. Returning when nothing changes keeps
  // repeated calls from pushing the next poll further and further away.
  if (on == PollingOn) return;
  PollingOn = on;
  if (on)
    StatusTimer->start();
  else
    StatusTimer->stop();
}

// Uses are counted, and the first one fetches the recorder interface and switches its monitor on.
// For a plain reader Recorder stays null but the count still rises, so that begin and end pair up
// for both kinds of drive.
void TTreeSCSIDevice::BeginRecorderUse() {
  if (RecorderUseCount == 0) {
    Recorder = Device.As<ICDRDevice>();
    if (Recorder) {
      Recorder->GetRecorderInfo(&RecorderInfo);
      Recorder->SetMonitor(true);
    }
  }
  ++RecorderUseCount;
}

// The count does not go below 0, so UnloadChildren and ClearList can call this when no use is
// open. The monitor goes off when the last use ends.
void TTreeSCSIDevice::EndRecorderUse() {
  if (RecorderUseCount > 0) --RecorderUseCount;
  if (RecorderUseCount == 0 && Recorder) Recorder->SetMonitor(false);
}

void TTreeSCSIDevice::SetCut(bool value) { TTreeData::SetCut(value); }

// Reads the disc and makes a node for each track. DiscState says how it went: 0 for tracks listed,
// 1 for a blank disc, 2 for a disc that could not be read, with DiscMessage as the text for
// FillList. A nonzero quiet is the polling way, which shows no status window and keeps nothing
// loaded unless there are tracks.
void TTreeSCSIDevice::LoadChildren(std::int32_t quiet) {
  if (Flags & vfLoaded) return;
  CDText.reset();
  // This early return leaves vfLoaded off, so the next call tries the drive again instead of
  // taking it as read.
  if (quiet && !Ready()) {
    DiscState = 2;
    DiscMessage = QStringLiteral("The device is not ready");
    RefreshPending = false;
    return;
  }
  DiscState = 0;
  if (!quiet)
    ShowStatusWindow(QStringLiteral("Reading data"), QStringLiteral("Reading disc"),
                     IsRecorder() ? QStringLiteral("10001") : QStringLiteral("10000"));
  // Takes the status window down on every way out of the function, an exception included.
  struct THide {
    bool shown;
    ~THide() {
      if (shown) HideStatusWindow();
    }
  } hide{quiet == 0};
  DeviceIO = std::make_unique<TSCSIDeviceIO>(Device.Get());
  const int result = DeviceIO->ReadDiskInfo(0, (quiet || RefreshPending) ? 1 : 0, false);
  if (result != 0) {
    DiscState = 2;
    DiscMessage = result == HW_NOT_READY ? QStringLiteral("The device is not ready") : QStringLiteral("Cannot check the CD.");
  } else {
    MediumReady = true;
    const TDiscInfo& disc = DeviceIO->DiscInfo;
    // The low two bits of Status give the state of the disc. The others are masked off, so they
    // cannot disturb the comparison with dsBlank and dsComplete.
    const bool blank = (disc.Status & 3) == dsBlank;
    if (!blank) {
      // CD-Text is kept when packs were found and they are valid. Once kept, it goes before the
      // title database for the captions and makes the track names fixed.
      auto text = std::make_unique<TCDTextProperties>(TCDTextProperties::CreateFromDevice(Device.Get()));
      if (text->HasPacks && text->Valid) CDText = std::move(text);
      std::vector<orv::hw::TTrackInfo> tracks;
      // Stays true when the disc is complete and each of its tracks is audio. A single data track
      // among twelve makes it false, and LookUpTitles then opens the user file for default names.
      bool finishedAudio = (disc.Status & 3) == dsComplete;
      for (int t = 1; t <= disc.TrackCount; ++t) {
        orv::hw::TTrackInfo info{};
        if (!DeviceIO->GetTrackInfo(t, 0, info)) {
          // A track that cannot be read is listed by number, so nothing is left out unsaid.
          std::memset(&info, 0, sizeof info);
          info.TrackNumber = static_cast<std::uint8_t>(t);
          info.Status = 8;
        }
        finishedAudio = finishedAudio && info.TrackKind == tkAudio;
        tracks.push_back(info);
      }
      // The place of this call matters. It needs finishedAudio, which is settled when the last
      // track has been read, and it must come before the nodes are made, because TTreeCDTrack
      // takes its caption from CDText or TitleDatabase in its constructor.
      const bool known = LookUpTitles(finishedAudio, disc.TrackCount);
      if (!known && finishedAudio) AddToTitleRequests();
      // Track numbers begin at 1 and the vector at 0, so track 1 takes tracks[0]. The new nodes
      // are not stored here; Tracks() finds them through the tree.
      for (int t = 1; t <= disc.TrackCount; ++t)
        new TTreeCDTrack(this, DeviceInfo.ReadOnly != 0, t, tracks[static_cast<std::size_t>(t - 1)]);
    } else {
      DiscState = 1;
      DiscMessage = QStringLiteral("Empty %1").arg(MediumTypeName(disc.MediumType));
    }
  }
  // Set after a blank or failed read as well, so that further calls do not read the same disc
  // again and FillList can show the message. A quiet read takes it back in the next step, which
  // also returns DiscState to 0.
  Flags |= vfLoaded;
  if (quiet && DiscState != 0) UnloadChildren();
  RefreshPending = false;
}

// Returns true when the names are known and the disc need not be queued as a title request. For a
// finished audio CD the sources are tried in this order: CD-Text, the user's title file, the CD
// Player entry, the catalogue, and the numbered index files. TitleDatabase stays open on the file
// tried last, which is where later edits go.
bool TTreeSCSIDevice::LookUpTitles(bool finishedAudio, int trackCount) {
  TitleDatabase.reset();
  const std::string catalog = WizardSettings().CatalogPath.toStdString();
  // The user file lies beside the catalogue and differs in its extension alone: titles.dat gives
  // titles.usr.
  const std::string user = std::filesystem::path(catalog).replace_extension(".usr").string();
  const std::string key = DeviceIO->TitleKey.toStdString();
  // Each call replaces the database object, so names found in the file before are dropped with it.
  // A pointer obtained from Names() does not outlive this.
  auto open = [&](const std::string& file) {
    TitleDatabase = std::make_unique<TCDDataBase>(file);
    TitleDatabase->SetCatalogPath(catalog);
    TitleDatabase->FTrackCount = trackCount;
  };
  try {
    if (!finishedAudio) {
      // Default names for a disc that is no finished audio CD.
      open(user);
      TitleDatabase->FindDisc(-1, key);
      return false;
    }
    // CD-Text settles the matter with no database opened. TitleDatabase stays null, and for that
    // reason too the tracks cannot be renamed.
    if (CDText) return true;
    open(user);
    // Without a catalogue there is no user file either: its name would be ".usr" in whatever
    // folder the program runs in. A user file not made yet (a fresh install) is not made by
    // looking: the names stay the defaults under the disc's key, and the first saved ones make it.
    if (!catalog.empty()) {
      if (!QFileInfo::exists(QString::fromStdString(user))) TitleDatabase->UseDiscKey(key);
      else if (TitleDatabase->FindInTextFile(key)) return true;
    }
    // Works on the database still open on the user file, so it has to come before the catalogue is
    // opened in its place.
    if (TitleDatabase->ImportCDPlayerEntry(Device.Get()))
      return true;
    if (QFileInfo::exists(QString::fromStdString(catalog))) {
      // Found in the catalogue or not, the disc is asked for.
      open(catalog);
      TitleDatabase->FindInTextFile(key);
      return false;
    }
    const std::string catalogFolder = std::filesystem::path(catalog).parent_path().string();
    // Number 1 is the index file in the catalogue's folder and is passed over when no catalogue is
    // set; numbers from 2 on lie in the CDDB folder beside the program. The search ends at the
    // first hit or at the first number that has no file, so the files must be numbered without
    // gaps.
    for (int n = 1;; ++n) {
      if (n == 1 && catalog.empty()) continue;
      const QString file = n == 1 ? QString::fromStdString(IndexFileName(catalogFolder, n))
                                  : QString::fromStdString(IndexFileName(QCoreApplication::applicationDirPath().toStdString() + "/CDDB", n));
      if (!QFileInfo::exists(file)) break;
      open(file.toStdString());
      if (TitleDatabase->FindDisc(static_cast<std::int32_t>(DeviceIO->DiscId), key)) return true;
    }
  } catch (const std::exception& e) {
    // The lookup never stops the disc from being listed.
    ShowExceptionMessage(e);
  }
  return false;
}

// A disc is queued when its info is valid and a query could be formed. The query text serves as
// its identity: a disc that is already waiting is not added a second time when it is read again.
void TTreeSCSIDevice::AddToTitleRequests() {
  if (!DeviceIO || !DeviceIO->DiscInfoValid || DeviceIO->DiscInfo.Status == 0 || DeviceIO->CDDBQuery.isEmpty()) return;
  const std::string query = DeviceIO->CDDBQuery.toStdString();
  TCDDBSettings& settings = CDDBSettings();   // its first use loads the stored queue
  TCDDBRequestList& requests = CDDBRequests();
  for (std::size_t i = 0; i < requests.Count(); ++i)
    if (requests.Item(i).Query == query) return;
  // Queued is worked out from the milliseconds since the Unix epoch: 86,400,000 of them make a
  // day, and 25569 days lie between the two starting points. A moment 36 hours after the epoch
  // gives 25570.5.
  TCDDBRequestInfo info;
  info.Key = DeviceIO->TitleKey.toStdString();
  // The class library's date: days since 30 December 1899.
  info.Queued = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
  requests.Add(query, info);
  // Stored at once: a queued disc is not lost when the program does not end normally.
  try {
    settings.SaveRequests(requests);
  } catch (const std::exception& e) {
    // A failed save is shown but goes no further, so the disc is still listed and the request
    // stays in the list in memory.
    ShowExceptionMessage(e);
  }
}

// An empty function means that EditLabel shows the editor modally; a function set here is called
// with the editor instead. Being static inside the function, it is made at first use, whatever the
// order in which other globals are built.
std::function<void(TLabelEditForm&)>& DriveLabelEditorShow() {
  static std::function<void(TLabelEditForm&)> show;
  return show;
}

// Reads the disc if that has not been done, then fills a new label with title, spine and track
// texts. Without a listed disc the editor still opens, just without these texts. The editor lives
// on the stack and ends with this call, so a function set in DriveLabelEditorShow must not keep a
// reference to it.
void TTreeSCSIDevice::EditLabel() {
  LoadChildren(0);
  TLabelEditForm editor(FListView ? FListView->window() : nullptr);
  if (DiscState == 0) {
    const TTrackNames* names = TitleDatabase ? TitleDatabase->Names() : nullptr;
    std::string title = names ? names->Title() : std::string();
    std::string performer = names ? names->Performer() : std::string();
    // The database names are preferred here, and CD-Text is used when there are none. Both are
    // brought to the file encoding, which the label texts expect.
    if (!names && CDText) {
      title = orv::text::TextToFile(CDText->GetTitle(0).trimmed());
      performer = orv::text::TextToFile(CDText->GetPerformer(0).trimmed());
    }
    // Performer A and title B give "A - B"; without a performer the title stands alone, with no
    // dash in front.
    const std::string discText = performer.empty() ? title : performer + " - " + title;
    TLabelDocument& doc = editor.Document();
    // Makes one text object in the given view and ties it to this drive through BoundField and
    // BoundObject. The object is created for the view's list and is not deleted here.
    auto text = [&](TGraphicObjectList& view, std::int32_t left, std::int32_t top, std::int32_t width,
                    std::int32_t height, int field, const TLabelFont& font, const std::string& bytes) {
      auto* t = new TGraphicText(&view);
      t->SetBounds(left, top, width, height);
      t->BoundField = field;
      t->BoundObject = this;
      t->SetFont(font);
      t->SetText(bytes);
      return t;
    };
    text(doc.FrontView, 100, 100, 800, 100, 1, editor.TitleFont, title);
    TGraphicText* spine = text(doc.BackView, 0, 0, 60, 1200, 4, editor.EdgeFont, discText);
    spine->SetAngle(90);
    // The bounds are given once more after the rotation, so that the spine ends up with exactly
    // this rectangle.
    spine->SetBounds(0, 0, 60, 1200);
    TGraphicText* spine2 = text(doc.BackView, 1450, 5, 55, 1200, 4, editor.EdgeFont, discText);
    spine2->SetAngle(270);
    spine2->SetAlignment(1);
    spine2->SetBounds(1450, 5, 55, 1200);
    text(doc.BackView, 100, 100, 800, 100, 1, editor.TitleFont, discText);
    // Counts the audio tracks alone, so a data track leaves no empty line. Lines stand 50 units
    // apart from 400 down: the third audio track is at 400 + 50 * 2 = 500.
    std::int32_t line = 0;
    for (TTreeCDTrack* track : Tracks()) {
      if (!track->IsAudio()) continue;
      auto* t = new TSplitGraphicText(&doc.BackView);
      t->SetBounds(100, 400 + 50 * line, 1300, 50);
      t->BoundField = 3;
      t->BoundObject = this;
      t->SetFont(editor.TrackFont);
      t->SetText(std::to_string(track->TrackNumber) + ". " + orv::text::TextToFile(track->GetCaption()));
      t->SetRightText(SectorsToMSFText(track->TrackInfo.Length));
      t->SetBounds(100, 400 + 50 * line, 1300, 50);
      ++line;
    }
    // The title centred on the disc: its width measured in the label's tenths of a millimetre.
    const QFontMetrics metrics(editor.TitleFont.ToQFont(1.0, 254));
    // Half of the space left over goes to the left of the text: a title 240 wide begins at (600 -
    // 240) / 2 = 180.
    const std::int32_t width = metrics.horizontalAdvance(orv::text::TextFromFile(title));
    text(doc.DiscView, (600 - width) / 2, 350, 800, 100, 1, editor.TitleFont, title);
  }
  if (DriveLabelEditorShow())
    DriveLabelEditorShow()(editor);
  else
    editor.ShowModal();
}

// Takes the drive back to the state before reading. The list is cleared through TTreeData's
// version and not this class's own, which would also stop the polling. The expand mark is forced
// again, as the node now has no children but can be loaded anew.
void TTreeSCSIDevice::UnloadChildren() {
  Flags &= ~vfLoaded;
  DiscState = 0;
  // A list showing the tracks lets go of them first.
  if (IsSelected() && FListView) TTreeData::ClearList();
  DeleteChildren();
  EndRecorderUse();
  TitleDatabase.reset();
  if (FNode) FNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void TTreeSCSIDevice::ReloadDisc() {
  UnloadChildren();
  LoadChildren(0);
}

// The tree is the one record of the tracks: they are collected from the child nodes in tree order,
// and children of another kind are passed over.
std::vector<TTreeCDTrack*> TTreeSCSIDevice::Tracks() {
  std::vector<TTreeCDTrack*> tracks;
  for (int i = 0; FNode && i < FNode->childCount(); ++i)
    if (auto* t = dynamic_cast<TTreeCDTrack*>(DataOf(FNode->child(i)))) tracks.push_back(t);
  return tracks;
}

// A recorder's list has Name, Tracknumber, Session, Type, Sectors and Length; a reader's has no
// Session, and a compact one has just Name, Tracknumber and Length. TTreeCDTrack::CreateListItem
// fills its cells in this order and TTreeCDTrackLink::Compare sorts by these positions, so the
// three must be changed together.
void TTreeSCSIDevice::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  QStringList labels{QStringLiteral("Name"), QStringLiteral("Tracknumber")};
  QList<int> widths{200, 90};
  QList<bool> right{false, true};
  if (!CompactList) {
    if (IsRecorder()) {
      labels << QStringLiteral("Session");
      widths << 50;
      right << true;
    }
    labels << QStringLiteral("Type") << QStringLiteral("Sectors");
    widths << 100 << 100;
    right << false << true;
  }
  labels << QStringLiteral("Length");
  widths << 100;
  right << true;
  columns->setColumnCount(static_cast<int>(labels.size()));
  columns->setHeaderLabels(labels);
  for (int i = 0; i < labels.size(); ++i) {
    columns->setColumnWidth(i, widths[i]);
    columns->headerItem()->setTextAlignment(i, right[i] ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  }
}

QTreeWidgetItem* TTreeSCSIDevice::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  item->setText(1, IsRecorder() ? QStringLiteral("Recorder") : QStringLiteral("Reader"));
  return item;
}

// When no tracks are listed, the list is hidden and a small panel with DiscMessage takes its
// place, with a warning sign for a blank disc and an error sign for an unreadable one. The panel
// is handed to AddListControl, so the base class knows about it.
void TTreeSCSIDevice::FillList(std::int32_t previousStyleId) {
  TTreeData::FillList(previousStyleId);
  if (DiscState != 0 && FListView) {
    QWidget* panel = FListView->parentWidget();
    FListView->hide();
    auto* frame = new QFrame(panel);
    frame->setObjectName(QStringLiteral("pnlDiscMessage"));
    auto* icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("imgDiscMessage"));
    const QStyle::StandardPixmap pixmap = DiscState == 1 ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical;
    icon->setPixmap(frame->style()->standardIcon(pixmap).pixmap(32, 32));
    icon->setGeometry(10, 10, 32, 32);
    auto* label = new QLabel(DiscMessage, frame);
    label->setObjectName(QStringLiteral("lblDiscMessage"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(50, 10, 200, 100);
    if (auto* box = panel ? qobject_cast<QBoxLayout*>(panel->layout()) : nullptr)
      box->addWidget(frame, 1);
    frame->setMinimumHeight(120);
    frame->show();
    AddListControl(frame);
  }
  // Polling begins with the list whatever DiscState is, so that a disc put into an empty drive is
  // noticed. ClearList ends it.
  SetStatusPolling(true);
}

void TTreeSCSIDevice::ClearList() {
  SetStatusPolling(false);
  TTreeData::ClearList();
  EndRecorderUse();
}

// Reloading deletes the track nodes and with them the expanded look of the drive. It is noted
// before and restored at the end, when the new children exist.
void TTreeSCSIDevice::RefreshList() {
  const bool expanded = FNode && FNode->isExpanded();
  ReloadDisc();
  TTreeData::RefreshList();
  if (FNode) FNode->setExpanded(expanded);
}

// The timer's handler: it compares the drive's readiness with the last one seen and reads the disc
// anew when they differ. RefreshPending forces the reading although the readiness is the same, as
// when a changer has put one disc in place of another between two polls.
void TTreeSCSIDevice::PollMedium() {
  if (StartedHidden || PollBusy) return;
  const bool ready = Ready();
  if (ready == MediumReady && !RefreshPending) return;
  MediumReady = ready;
  if (StatusTimer) StatusTimer->stop();
  // With the timer stopped and this flag set, no second poll can begin inside the reading below.
  // TEnd undoes both on every way out, but starts the timer only if polling is still wanted by
  // then.
  PollBusy = true;
  struct TEnd {
    TTreeSCSIDevice* d;
    ~TEnd() {
      d->PollBusy = false;
      if (d->StatusTimer && d->PollingOn) d->StatusTimer->start();
    }
  } end{this};
  UnloadChildren();
  LoadChildren(1);
  // The quiet read keeps only a disc's tracks (a blank or unreadable disc is unloaded again):
  // the list is read anew, so that it shows the blank disc's "Empty ..." or the reason.
  if (IsSelected()) RefreshList();
}

// The drive is unlocked first, since a drive whose door is locked refuses to eject. A failure is
// reported, and the display is brought up to date all the same.
void TTreeSCSIDevice::Eject() {
  if (!Device) return;
  Device->Unlock();
  if (const std::int32_t r = Device->Eject(); r != HW_OK)
    Message(FListView, QStringLiteral("The disc could not be ejected (error %1).").arg(r), MB_ICONERROR);
  // The list in view is rebuilt at once instead of waiting for the next poll. The quiet read shows
  // no status window, and an emptied drive leaves its reason in DiscMessage for FillList.
  if (IsSelected()) {
    const bool expanded = FNode && FNode->isExpanded();
    UnloadChildren();
    LoadChildren(1);
    TTreeData::ClearList();
    FillList(FViewStyleId);
    if (FNode) FNode->setExpanded(expanded);
  }
}

namespace {
// Works like ElementOf: an entry of the list is followed to its tree data before the kind is
// tested, so a project can be dragged from either side.
TTreeVCDView* ProjectOf(TDropSource* source) {
  auto* view = dynamic_cast<TViewData*>(source);
  if (auto* link = dynamic_cast<TListLink*>(view)) view = link->FTreeData;
  return dynamic_cast<TTreeVCDView*>(view);
}
}  // namespace

// Two kinds of drop meet here. A project can be dropped on a recorder that is not marked cut, to
// be written; anything else is judged as a disc move within the changer by the base class.
bool TTreeSCSIDevice::AcceptsDrop(TDropSource* source) {
  if (ProjectOf(source)) return IsRecorder() && !FCut;
  return TTreeJukeElement::AcceptsDrop(source);
}

void TTreeSCSIDevice::DropOn(TDropSource* source) {
  TTreeVCDView* project = ProjectOf(source);
  if (!project) return TTreeJukeElement::DropOn(source);
  if (!AcceptsDrop(source)) return;
  // The project is written to this recorder through the write dialog.
  try {
    // Errors of the whole writing dialog end in the handler below as a message, instead of leaving
    // through the code that handles the drop.
    WriteDisc(project->Project(), Device.As<ICDRDevice>().Get(), false);
  } catch (...) {
    ShowCurrentException(QStringLiteral("Write"));
  }
}

// When set, this function is called in place of the dialog's own exec(), and its result is taken
// as the dialog's. ShowPropertyPage treats QDialog::Accepted as consent to store the names.
std::function<int(TSCSIDevicePropForm&)>& DevicePropertySheetExec() {
  static std::function<int(TSCSIDevicePropForm&)> exec;
  return exec;
}

// The disc is read first if necessary, because the names shown come from the title database that
// LoadChildren opens. An unknown page number leaves the sheet on its own first choice.
void TTreeSCSIDevice::ShowPropertyPage(std::int32_t page) {
  if (!(Flags & vfLoaded)) LoadChildren(0);
  TSCSIDevicePropForm form(Device.Get(), WindowOf(FListView));
  TTrackNames* names = TitleDatabase ? TitleDatabase->Names() : nullptr;
  // With CD-Text the database names are neither put into the fields nor taken back from them; the
  // same condition is tested again after the dialog, and both places must agree.
  if (names && !CDText) {
    form.edTitle->setText(orv::text::TextFromFile(names->Title()));
    form.edPerformer->setText(orv::text::TextFromFile(names->Performer()));
  }
  if (page == TSCSIDevicePropForm::PageDisc) form.pcProperties->setCurrentWidget(form.tsCD);
  if (page == TSCSIDevicePropForm::PageSettings) form.pcProperties->setCurrentWidget(form.tsSettings);
  const int result = DevicePropertySheetExec() ? DevicePropertySheetExec()(form) : form.exec();
  // The edited names go to the disc's titles (saved with the next change of the title file).
  if (result == QDialog::Accepted && names && !CDText && TitleDatabase) {
    names->SetTitle(orv::text::TextToFile(form.edTitle->text()));
    names->SetPerformer(orv::text::TextToFile(form.edPerformer->text()));
  }
}

// Whether the device is a recorder is settled once, when the list is built: selecting a driver is
// open to readers, removing or changing one to recorders, and the disc tools are added for
// recorders alone. The entries whose state can change later are kept in EraseAction and
// TitleRequestAction for UpdateActions.
void TTreeSCSIDevice::CreateActions(TObjectActionList* list) {
  const bool recorder = IsRecorder();
  CreateObjectAction(list, QStringLiteral("&Eject"), QStringLiteral("Removes the disc from the drive."),
                     oaMenuItem | oaToolButton, 19, [this] { Eject(); });
  CreateObjectAction(list, QString(), QString(), oaMenuItem | oaSeparator, -1, {});
  // Refresh deletes this drive while one of its own handlers is still running, so it is put off to
  // the next turn of the event loop. The delayed function captures nothing of the drive and asks
  // for gHardware again.
  auto refreshAfter = [this](bool changed) {
    if (changed && gHardware) QTimer::singleShot(0, [] {
      if (gHardware) gHardware->Refresh(true);
    });
  };
  CreateObjectAction(list, QStringLiteral("S&elect driver for disc recorder..."),
                     QStringLiteral("Adds the device to the list of disc recorders."),
                     oaMenuItem | (recorder ? oaDisabled : 0), -1,
                     [this, refreshAfter] { refreshAfter(ChangeDriver(Device.Get(), WindowOf(FListView))); });
  CreateObjectAction(list, QStringLiteral("Remove &driver for disc recorder"),
                     QStringLiteral("Removes the disc recorder from the list of disc recorders and treats it like a CD-ROM"),
                     oaMenuItem | (recorder ? 0 : oaDisabled), -1, [this, refreshAfter] {
                       TDriverInfoList drivers(kWriterKey);
                       if (drivers.DeleteUserEntry(Device.Get())) {
                         refreshAfter(true);
                       } else {
                         Message(FListView,
                                 QStringLiteral("The driver for device %1 cannot be changed or removed.").arg(GetCaption()),
                                 MB_ICONERROR);
                       }
                     });
  CreateObjectAction(list, QStringLiteral("&Change driver..."),
                     QStringLiteral("Changes the driver used for communication with the recorder."),
                     oaMenuItem | (recorder ? 0 : oaDisabled), -1,
                     [this, refreshAfter] { refreshAfter(ChangeDriver(Device.Get(), WindowOf(FListView))); });
  if (recorder) {
    CreateObjectAction(list, QString(), QString(), oaMenuItem | oaSeparator, -1, {});
    EraseAction = CreateObjectAction(list, QStringLiteral("Er&ase disc"), QString(), oaMenuItem, -1, {});
    // The menu has no parent, and QAction::setMenu does not take ownership, so the end of the
    // action is used to delete the menu with it.
    auto* menu = new QMenu;
    QObject::connect(EraseAction, &QObject::destroyed, menu, &QObject::deleteLater);
    QObject::connect(menu->addAction(QStringLiteral("&Complete")), &QAction::triggered, [this] { EraseFromMenu(0); });
    QObject::connect(menu->addAction(QStringLiteral("&Fast")), &QAction::triggered, [this] { EraseFromMenu(1); });
    EraseAction->setMenu(menu);
    CreateObjectAction(list, QStringLiteral("Recover &Track"), QString(), oaMenuItem, -1, [this] { RecoverDisc(); });
    CreateObjectAction(list, QStringLiteral("C&lose Session..."), QStringLiteral("Closes an open session or the entire CD-ROM."),
                       oaMenuItem, -1, [this] { CloseSessionFromMenu(); });
    CreateObjectAction(list, QStringLiteral("Determine CD &capacity..."), QString(), oaMenuItem, -1,
                       [this] { DetermineCapacityFromMenu(); });
  }
  CreateObjectAction(list, QString(), QString(), oaMenuItem | oaSeparator, -1, {});
  CreateObjectAction(list, QStringLiteral("&Label..."), QStringLiteral("Edit Label"), oaMenuItem | oaToolButton, 15,
                     [this] { EditLabel(); });
  CreateObjectAction(list, QString(), QString(), oaMenuItem | oaSeparator, -1, {});
  TitleRequestAction = CreateObjectAction(
      list, QStringLiteral("Add CD to title requests"),
      QStringLiteral("Adds the data of the inserted CD to the title recognition request list."),
      oaMenuItem | ((Flags & vfLoaded) ? 0 : oaDisabled), -1, [this] { AddToTitleRequests(); });
}

// The entries are brought in line with what is loaded now. A reader has no EraseAction, so the
// function ends early for it. The medium type is trusted just while DiscInfoValid is set; a cut
// drive, one in use by a job or a move, cannot be erased.
void TTreeSCSIDevice::UpdateActions() {
  if (TitleRequestAction) TitleRequestAction->setEnabled((Flags & vfLoaded) != 0);
  if (!EraseAction) return;
  const bool ram = DeviceIO && DeviceIO->DiscInfoValid && DeviceIO->DiscInfo.MediumType == mtDVDRAM;
  EraseAction->setText(ram ? QStringLiteral("Format") : QStringLiteral("Er&ase disc"));
  EraseAction->setEnabled(!ram && !FCut);
}

// =============================================================================================
// Tracks

std::function<void(TTreeCDTrack*, std::int32_t, std::int32_t)>& TTreeCDTrack::SaveRangeHandler = [] () -> auto& {
  // The static member is a reference to this local object. While the function is empty, SaveRange
  // does nothing and the "Save as" entry is greyed.
  static std::function<void(TTreeCDTrack*, std::int32_t, std::int32_t)> handler;
  return handler;
}();

// The track makes its own node under the drive and takes its caption at once, so the drive's
// CDText and TitleDatabase must be ready before. CD-Text comes first, then the database, and an
// empty name becomes the number, as in "Track 7".
TTreeCDTrack::TTreeCDTrack(TTreeSCSIDevice* drive, bool readerDrive, std::int32_t trackNumber,
                           const orv::hw::TTrackInfo& info)
    : TTreeData(new QTreeWidgetItem(drive->FNode), drive->FListView),
      Drive(drive),
      TrackNumber(trackNumber),
      TrackInfo(info),
      ReaderDrive(readerDrive) {
  QString caption;
  // CD-Text shuts out the database for the whole disc: a track whose text is empty gets its number
  // as the name, not the database title.
  if (drive->CDText)
    caption = drive->CDText->GetTitle(trackNumber).trimmed();
  else if (drive->TitleDatabase && drive->TitleDatabase->Names())
    caption = orv::text::TextFromFile(drive->TitleDatabase->Names()->GetTrackTitle(trackNumber));
  if (caption.isEmpty()) caption = QStringLiteral("Track %1").arg(trackNumber);
  FNode->setText(0, caption);
  // A name can be given where the disc's titles come from the local title database.
  const bool renamable = drive->TitleDatabase && drive->TitleDatabase->Names() && !drive->CDText;
  FNode->setFlags(renamable ? FNode->flags() | Qt::ItemIsEditable : FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, IsAudio() ? iiAudioTrack : iiDataTrack);
  Flags |= vfProperties | vfDblClickProperties | vfMultiSelect | (renamable ? vfRename : 0);
  FViewStyleId = 3;
}

TTreeCDTrack::~TTreeCDTrack() = default;

// Bytes of data in one sector by kind of track. One second of audio is 75 sectors, so 75 * 2352 =
// 176400 bytes; a kind without a case counts as 2048.
std::int32_t TTreeCDTrack::SectorSize() const {
  switch (TrackInfo.TrackKind) {
    case tkAudio: return 2352;
    case tkMode2:
    case tkMode2Form1:
    case tkMode2Mixed: return 2336;
    default: return 2048;
  }
}

// Overwrites the info the track was built with. Without the drive's DeviceIO the old values stay.
void TTreeCDTrack::UpdateTrackInfo() {
  if (Drive && Drive->DeviceIO) Drive->DeviceIO->GetTrackInfo(TrackNumber, 16, TrackInfo);
}

// Works like DevicePropertySheetExec: a function set here replaces exec() in ShowProperties, and
// its result decides whether edited names are saved.
std::function<int(TPropFormCDTrack&)>& TrackPropertySheetExec() {
  static std::function<int(TPropFormCDTrack&)> exec;
  return exec;
}

// The sheet is filled from a fresh reading of the device, and a failure of it is thrown, so no
// sheet with empty values is shown. Names can be edited for an audio track on a disc without
// CD-Text; then they go to the title file and to the tree.
void TTreeCDTrack::ShowProperties() {
  UpdateTrackInfo();
  ComPtr<ICDRomDevice> device = GetDevice();
  orv::hw::TTrackInfo info{};
  if (!device || device->GetTrackInfo(TrackNumber, &info, 0) != HW_OK)
    throw Exception(QStringLiteral("The information of track %1 could not be read.").arg(TrackNumber).toStdString());
  const bool audio = info.TrackKind == tkAudio;
  TPropFormCDTrack form(orv::ui::LoadProgramIcon(audio ? QStringLiteral("1002") : QStringLiteral("1003")),
                        audio ? QStringLiteral("Audiotrack") : QStringLiteral("Data Track"), GetCaption(),
                        WindowOf(FListView));
  FillTrackPropForm(form, device.Get(), TrackNumber, info);
  const std::int32_t number = TrackNumber;
  // The handler holds the device by its own reference and the track by number, so it does not lean
  // on this node. Errors end in a message on the sheet and do not travel through Qt's signal
  // handling.
  form.OnReadISRC = [device, number](TPropFormCDTrack* sheet) {
    try {
      ReadTrackISRC(*sheet, device.Get(), number);
    } catch (...) {
      ShowExceptionFor(std::current_exception(), QStringLiteral("Read ISRC"), sheet);
    }
  };
  // Without CD-Text the names are the title database's, and they are edited here.
  TCDDataBase* titles = Drive ? Drive->TitleDatabase.get() : nullptr;
  TTrackNames* names = titles ? titles->Names() : nullptr;
  const bool editable = audio && Drive && !Drive->CDText;
  if (editable)
    form.EditTitleAndPerformer(names ? orv::text::TextFromFile(names->GetTrackTitle(number)) : GetCaption(),
                               names ? orv::text::TextFromFile(names->GetTrackPerformer(number)) : QString());
  const int result = TrackPropertySheetExec() ? TrackPropertySheetExec()(form) : form.exec();
  // A drive that is no longer ready has lost the disc these names belong to, so nothing is stored
  // then, the same as after a cancelled dialog.
  if (result != QDialog::Accepted || !editable || !names || !Drive->Ready()) return;
  const QString title = form.edTitle->text();
  names->SetTrackTitle(number, orv::text::TextToFile(title));
  names->SetTrackPerformer(number, orv::text::TextToFile(form.edPerformer->text()));
  // The file is written before the caption changes: if saving throws, the tree still shows the old
  // name.
  titles->SaveChanges();
  SetCaption(title);
  Drive->UpdateChildLink(0, this);
}

// newName goes both ways. Where names are fixed, by CD-Text or for want of a title database, it is
// set back to oldName so that the caller continues with the old text; otherwise the new name is
// stored, saved and shown.
void TTreeCDTrack::Rename(QString& newName, const QString& oldName) {
  TCDDataBase* titles = Drive ? Drive->TitleDatabase.get() : nullptr;
  if (!titles || !titles->Names() || (Drive && Drive->CDText)) {
    newName = oldName;
    return;
  }
  titles->Names()->SetTrackName(TrackNumber, orv::text::TextToFile(newName));
  titles->SaveChanges();
  SetCaption(newName);
  Drive->UpdateChildLink(0, this);
}

void TTreeCDTrack::SaveRange(std::int32_t offset, std::int32_t length) {
  if (SaveRangeHandler) SaveRangeHandler(this, offset, length);
}

void TTreeCDTrack::CreateActions(TObjectActionList* list) {
  SaveAsAction = CreateObjectAction(list, QStringLiteral("Save &as..."), QStringLiteral("Saves the track to a file."),
                                    oaMenuItem | oaToolButton | (SaveRangeHandler ? 0 : oaDisabled), 21,
                                    [this] { SaveAs(); });
  if (!IsAudio()) return;
  FWaveplay = CreateObjectAction(list, QStringLiteral("&Waveplay"), QString(), oaMenuItem, -1, {});
  auto* menu = new QMenu;
  QObject::connect(FWaveplay, &QObject::destroyed, menu, &QObject::deleteLater);
  // Each entry pairs a caption with a member function of the player form, and the loop makes one
  // menu item of each. The player is looked up at the click and not now, because the form exists
  // just while the track's page is open.
  const std::pair<QString, void (TTrackPlayForm::*)()> entries[] = {
      {QStringLiteral("Play"), &TTrackPlayForm::btnPlayClick},
      {QStringLiteral("Stop"), &TTrackPlayForm::btnStopClick},
      {QStringLiteral("Start Selection"), &TTrackPlayForm::btnStartSelectionClick},
      {QStringLiteral("Stop Selection"), &TTrackPlayForm::btnStopSelectionClick}};
  for (const auto& [caption, slot] : entries)
    QObject::connect(menu->addAction(caption), &QAction::triggered, [this, slot = slot] {
      if (TTrackPlayForm* player = Player()) (player->*slot)();
    });
  FWaveplay->setMenu(menu);
}

// Waveplay depends on an open player form. Saving needs a handler, and it is refused while the
// drive is playing.
void TTreeCDTrack::UpdateActions() {
  if (FWaveplay) FWaveplay->setEnabled(Player() != nullptr);
  if (SaveAsAction) SaveAsAction->setEnabled(SaveRangeHandler && !(Drive && Drive->Playing));
}

TTrackPlayForm* TTreeCDTrack::Player() const { return qobject_cast<TTrackPlayForm*>(FPlayer.data()); }

// For an audio track the list gives way to a player form. The track info is read again before the
// form is built from this track; a data track keeps the plain list.
void TTreeCDTrack::FillList(std::int32_t previousStyleId) {
  TTreeData::FillList(previousStyleId);
  if (!IsAudio() || !FListView) return;
  ShowStatusWindow(QStringLiteral("Reading Track"), QStringLiteral("Reading Track"), QStringLiteral("10001"));
  UpdateTrackInfo();
  HideStatusWindow();
  QWidget* panel = FListView->parentWidget();
  FListView->hide();
  auto* player = new TTrackPlayForm(GetDevice().Get(), this, panel);
  if (auto* box = panel ? qobject_cast<QBoxLayout*>(panel->layout()) : nullptr) box->addWidget(player, 1);
  player->show();
  AddListControl(player);
  FPlayer = player;
}

void TTreeCDTrack::ClearList() {
  TTreeData::ClearList();
  // Without a player, UpdateActions greys the Waveplay entry and its menu items do nothing.
  FPlayer = nullptr;
}

// The cells follow the columns that the drive's SetupColumns lays out, with c moving along as
// columns are present. Length therefore lands in column 5 for a recorder, 4 for a reader and 2 in
// a compact list.
QTreeWidgetItem* TTreeCDTrack::CreateListItem(QTreeWidget* items) {
  auto* item = new QTreeWidgetItem(items);
  const int image = FNode->data(0, ImageIndexRole).toInt();
  item->setData(0, ImageIndexRole, image);
  item->setIcon(0, IconAt(ImageLists().SmallCustom, image));
  item->setText(0, GetCaption());
  // The link gives the entry its connection to this track and brings the sorting of
  // TTreeCDTrackLink::Compare with it.
  new TTreeCDTrackLink(item, this);
  int c = 1;
  item->setText(c, QString::number(TrackNumber));
  item->setTextAlignment(c++, Qt::AlignRight | Qt::AlignVCenter);
  const std::int32_t length = TrackInfo.Length;
  if (!Drive->CompactList) {
    if (!ReaderDrive) {
      item->setText(c, QString::number(TrackInfo.Session));
      item->setTextAlignment(c++, Qt::AlignRight | Qt::AlignVCenter);
    }
    item->setText(c++, TrackTypeText(TrackInfo.TrackKind));
    item->setText(c, Grouped(length));
    item->setTextAlignment(c++, Qt::AlignRight | Qt::AlignVCenter);
  }
  QString lengthText;
  switch (TrackInfo.TrackKind) {
    case tkAudio: lengthText = Q(SectorsToMSFText(length)); break;
    // The length is widened to 64 bits before it is multiplied: 2,000,000 sectors of 2048 bytes
    // are 4,096,000,000 bytes, more than a 32-bit signed number can hold.
    case tkMode1: lengthText = Q(SizeToText(std::int64_t{length} * 2048)); break;
    case tkMode2Form1:
    case tkMode2Mixed: lengthText = Q(SizeToText(std::int64_t{length} * 2336)); break;
    default: break;
  }
  item->setText(c, lengthText);
  item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

std::int32_t TTreeCDTrack::Compare(TViewData* other) {
  auto* t = dynamic_cast<TTreeCDTrack*>(other);
  return t ? TrackNumber - t->TrackNumber : TTreeData::Compare(other);
}

// Sorts by the track's own values and not by the cell texts, so track 10 comes after track 2 and
// sizes are ordered as numbers. If either side is not a track, the base class decides.
std::int32_t TTreeCDTrackLink::Compare(TListData* other, std::int32_t column, bool ascending) {
  auto* link = dynamic_cast<TTreeCDTrackLink*>(other);
  auto* a = dynamic_cast<TTreeCDTrack*>(FTreeData);
  auto* b = link ? dynamic_cast<TTreeCDTrack*>(link->FTreeData) : nullptr;
  if (!a || !b) return TListLink::Compare(other, column, ascending);
  // A reader's list has no session column: the later columns move up by one.
  if (a->ReaderDrive && column > 1) ++column;
  std::int32_t r = 0;
  // The numbers are those of a recorder's list. In a reader's list the Type column is 2 and has
  // become 3 by now. Sectors and Length share the default case, since both are ordered by the
  // sector count.
  switch (column) {
    case 0: r = a->GetCaption().compare(b->GetCaption(), Qt::CaseInsensitive); break;
    case 1: r = a->TrackNumber - b->TrackNumber; break;
    case 2: r = a->TrackInfo.Session - b->TrackInfo.Session; break;
    case 3: r = a->TrackInfo.TrackKind - b->TrackInfo.TrackKind; break;
    default: r = a->TrackInfo.Length.Get() < b->TrackInfo.Length.Get() ? -1 : a->TrackInfo.Length.Get() > b->TrackInfo.Length.Get(); break;
  }
  // The order is worked out once as ascending, and its sign is turned for the other direction.
  return ascending ? r : -r;
}

// =============================================================================================
// Changers

TTreeJukeBox::TTreeJukeBox(QTreeWidgetItem* node, std::uint32_t flags, IJukeBox* jukeBox, QTreeWidget* listView)
    : TTreeData(node, listView), JukeBox(jukeBox), FFlags(flags) {
  char name[256] = {};
  if (JukeBox) JukeBox->GetName(name, sizeof name);
  FNode->setText(0, QString::fromUtf8(name));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwChanger);
  FNode->setData(0, StateIndexRole, 1);
  FViewStyleId = 6;
  // Without an interface the node keeps its image and an empty name, and has no children.
  if (!JukeBox) return;
  // The flags shape the branch: 1 leaves out read-only drives, 4 leaves out the import/export
  // ports, 8 hides the expand mark of the drives, and 16 fetches the element states at the end.
  // Refresh passes 0 and so gets every kind of element.
  ComPtr<IHardwareList> drives;
  if (JukeBox->GetDrives(drives.Put()) == S_OK && drives) {
    for (std::int32_t i = 0; i < drives->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      if (drives->GetItem(i, item.Put()) != S_OK || !item) continue;
      ComPtr<ICDRomDevice> device = item.As<ICDRomDevice>();
      if (!device) continue;
      TDeviceInfo info{};
      device->GetDeviceInfo(&info);
      if ((flags & 1) && info.ReadOnly) continue;
      auto* drive = new TTreeSCSIDevice(this, device.Get());
      if (flags & 8) drive->FNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }
  }
  // An element whose record cannot be read is passed over, but its index still counts, so captions
  // keep the changer's numbering: if index 1 of three fails, the nodes read Magazine 1 and
  // Magazine 3.
  for (std::int32_t j = 0; j < JukeBox->GetMagazineCount(); ++j) {
    TElementRecord rec{};
    if (JukeBox->GetMagazine(j, &rec) == HW_OK) new TTreeMagazine(this, j, rec);
  }
  if (!(flags & 4)) {
    for (std::int32_t j = 0; j < JukeBox->GetPortCount(); ++j) {
      TElementRecord rec{};
      if (JukeBox->GetPort(j, &rec) == HW_OK) new TTreeImportExport(this, j, rec);
    }
  }
  for (std::int32_t j = 0; j < JukeBox->GetPrinterCount(); ++j) {
    TElementRecord rec{};
    if (JukeBox->GetPrinter(j, &rec) == HW_OK) new TTreeJukePrinter(this, j, rec);
  }
  // Comes last because the nodes must exist. A magazine hands the call on to its slots.
  if (flags & 16)
    for (TTreeData* child = FirstChild(); child; child = NextChild(child))
      if (auto* e = dynamic_cast<TTreeJukeElement*>(child)) e->UpdateElementState();
}

QTreeWidgetItem* TTreeJukeBox::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  item->setText(1, QStringLiteral("Changer"));
  return item;
}

ComPtr<ICDRomDevice> TTreeJukeBox::GetDevice() {
  ComPtr<ICDRomDevice> device;
  if (JukeBox) JukeBox->GetDevice(device.Put());
  return device;
}

// Puts the slots of the magazines and the other elements into one flat list. The magazines
// themselves are left out, which FindElement has to make up for.
std::vector<TTreeJukeElement*> TTreeJukeBox::Elements() {
  std::vector<TTreeJukeElement*> out;
  for (TTreeData* child = FirstChild(); child; child = NextChild(child)) {
    if (auto* mag = dynamic_cast<TTreeMagazine*>(child)) {
      for (TTreeData* slot = mag->FirstChild(); slot; slot = mag->NextChild(slot))
        if (auto* e = dynamic_cast<TTreeJukeElement*>(slot)) out.push_back(e);
    } else if (auto* e = dynamic_cast<TTreeJukeElement*>(child)) {
      out.push_back(e);
    }
  }
  return out;
}

// Magazines are searched on their own first, because Elements() does not contain them. Null is an
// ordinary answer for an address that has no node here, and the callers test for it.
TTreeJukeElement* TTreeJukeBox::FindElement(std::uint32_t address) {
  for (TTreeData* child = FirstChild(); child; child = NextChild(child))
    if (auto* mag = dynamic_cast<TTreeMagazine*>(child); mag && mag->ElementAddress() == address) return mag;
  for (TTreeJukeElement* e : Elements())
    if (e->ElementAddress() == address) return e;
  return nullptr;
}

// Counts the checked nodes at every depth: a drive is a device, and another element counts as a
// disc if its overlay says it holds one. Magazines are not counted but are walked through. Three
// discs and one drive give "3 Disc(s), 1 Device(s) selected."; nothing checked gives an empty
// text.
QString TTreeJukeBox::GetDescription() {
  int discs = 0, devices = 0;
  // Held in a std::function so that the lambda can call itself for the level below.
  std::function<void(TTreeData*)> walk = [&](TTreeData* node) {
    for (TTreeData* child = node->FirstChild(); child; child = node->NextChild(child)) {
      if (!dynamic_cast<TTreeMagazine*>(child) && child->GetCheckState() == 2) {
        if (dynamic_cast<TTreeSCSIDevice*>(child))
          ++devices;
        else if (child->FNode->data(0, OverlayIndexRole).toInt() != 0)
          ++discs;
      }
      walk(child);
    }
  };
  walk(this);
  QString text;
  if (discs > 0) text = QStringLiteral("%1 Disc(s)").arg(discs);
  if (devices > 0) text += (discs > 0 ? QStringLiteral(", ") : QString()) + QStringLiteral("%1 Device(s)").arg(devices);
  if (!text.isEmpty()) text += QStringLiteral(" selected.");
  return text;
}

namespace {
// Position 0 opens the progress bar with its maximum, so a series of reports has to begin at 0, as
// ReadChanger's does.
void ShowChangerProgress(TDeviceStatusDisplay* display, const QString& text, int position, int max) {
  if (!display) return;
  display->SetStatusText(text);
  if (position == 0) display->StartProgress(max);
  display->SetProgress(position);
}

// Copies the addresses out of the nodes into plain data, so that the reading can be done on
// another thread without touching the tree. Elements without an address are left out, since they
// cannot be read.
TChangerWatch WatchOf(TTreeJukeBox* changer) {
  TChangerWatch watch;
  watch.JukeBox = changer->JukeBox;
  for (TTreeData* child = changer->FirstChild(); child; child = changer->NextChild(child)) {
    if (auto* mag = dynamic_cast<TTreeMagazine*>(child)) {
      TChangerWatch::TMagazineWatch m;
      m.Address = mag->ElementAddress();
      m.NeedsInit = mag->NeedsInit;
      for (TTreeData* slot = mag->FirstChild(); slot; slot = mag->NextChild(slot))
        if (auto* s = dynamic_cast<TTreeSlot*>(slot)) m.Slots.push_back(s->ElementAddress());
      watch.Magazines.push_back(std::move(m));
    } else if (auto* e = dynamic_cast<TTreeJukeElement*>(child); e && e->ElementAddress() != 0) {
      watch.Elements.push_back(e->ElementAddress());
    }
  }
  return watch;
}
}  // namespace

// Reads the changer in the calling thread, with no means to stop early, and then sends the result
// down the same way as the status thread's, through ApplyReading.
void TTreeJukeBox::UpdateNow(bool initialise) {
  TChangerWatch watch = WatchOf(this);
  TDeviceStatusDisplay* display = gHardware ? gHardware->Display : nullptr;
  const TChangerReading reading =
      ReadChanger(watch, initialise, nullptr, [display](const QString& text, int position, int max) {
        ShowChangerProgress(display, text, position, max);
      });
  if (!gHardware) return;
  const std::vector<TTreeJukeBox*> changers = gHardware->Changers();
  // ApplyReading wants a position in Changers(), so the changer looks for itself there. If it is
  // not among them, nothing is applied.
  for (std::size_t i = 0; i < changers.size(); ++i)
    if (changers[i] == this) gHardware->ApplyReading(Generation, i, reading);
}

TTreeMagazine::TTreeMagazine(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& magazine)
    : TTreeJukeElement(changer, nullptr, nullptr), Magazine(magazine), Index(index) {
  FNode->setText(0, QStringLiteral("Magazine %1").arg(index + 1));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwMagazine);
  for (int s = 0; s < magazine.SlotCount; ++s) new TTreeSlot(this, s);
}

// A magazine shows no state of its own here; it passes the call to each of its slots.
void TTreeMagazine::UpdateElementState() {
  for (TTreeData* slot = FirstChild(); slot; slot = NextChild(slot))
    if (auto* e = dynamic_cast<TTreeJukeElement*>(slot)) e->UpdateElementState();
}

// There is no reading of a single magazine: the whole changer is read, and with initialise set its
// elements are initialised first.
void TTreeMagazine::InitElementStatus(bool initialise) {
  if (Changer) Changer->UpdateNow(initialise);
}

// The base class gets a null changer together with a ready node, because with a changer it would
// hang the slot directly under the changer instead of under its magazine. Changer and the state
// index are therefore set afterwards.
TTreeSlot::TTreeSlot(TTreeMagazine* magazine, std::int32_t index)
    : TTreeJukeElement(nullptr, new QTreeWidgetItem(magazine->FNode), magazine->FListView),
      MagazineNode(magazine),
      Index(index) {
  Changer = magazine->Changer;
  FNode->setData(0, StateIndexRole, 1);
  FNode->setText(0, QStringLiteral("Slot %1").arg(index + 1));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwSlot);
  Flags |= vfDrag;
}

std::uint32_t TTreeSlot::ElementAddress() {
  // Storage slots: magazine index x slots per magazine + slot index + the slot base. Magazines
  // before this one hold as many slots as the first magazine does.
  TTreeMagazine* first = MagazineNode;
  if (Changer)
    for (TTreeData* child = Changer->FirstChild(); child; child = Changer->NextChild(child))
      if (auto* m = dynamic_cast<TTreeMagazine*>(child)) {
        first = m;
        break;
      }
  // With 10 slots in a magazine, the slot with index 4 in the magazine with index 2 gives 2 * 10 +
  // 4 = 24, to which JUKE_SLOT_BASE is added.
  return static_cast<std::uint32_t>(MagazineNode->Index) * first->Magazine.SlotCount +
         static_cast<std::uint32_t>(Index) + JUKE_SLOT_BASE;
}

std::int32_t TTreeSlot::Compare(TViewData* other) {
  auto* s = dynamic_cast<TTreeSlot*>(other);
  return s ? Index - s->Index : 0;
}

TTreeImportExport::TTreeImportExport(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& record)
    : TTreeJukeElement(changer, nullptr, nullptr), Index(index), Record(record) {
  FNode->setText(0, QStringLiteral("Import/Export Slot %1").arg(index + 1));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwSlot);
  Flags |= vfDrag;
}

// Unlike slots and ports, a printer is not given vfDrag.
TTreeJukePrinter::TTreeJukePrinter(TTreeJukeBox* changer, std::int32_t index, const TElementRecord& record)
    : TTreeJukeElement(changer, nullptr, nullptr), Index(index), Record(record) {
  FNode->setText(0, QStringLiteral("Printer %1").arg(index + 1));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwSlot);
}

// =============================================================================================
// The changer status thread

TChangerReading ReadChanger(TChangerWatch& watch, bool initialise, const std::atomic<bool>* stop,
                            const TChangerProgress& progress) {
  // Works on the watch alone and returns what it found, so the status thread and UpdateNow can
  // share it. When stopped halfway it returns the states gathered so far. NeedsInit is written
  // back to the watch, so a caller that keeps the watch carries it to the next pass.
  TChangerReading r;
  IJukeBox* box = watch.JukeBox.Get();
  if (!box) return r;
  auto stopped = [stop] { return stop && stop->load(); };
  // A failed initialisation ends the reading with no states at all, and the nodes then keep what
  // they showed before.
  if (initialise && box->InitializeElements() != HW_OK) {
    r.InitFailed = true;
    return r;
  }
  auto read = [&](std::uint32_t address) {
    box->ReadElementStatus(address);
    r.States.emplace_back(address, box->GetElementStatus(address));
  };
  // Elements outside the magazines are read on every pass. The slots are read just when their
  // magazine needs it, so a quiet magazine costs one query for its info.
  for (std::uint32_t address : watch.Elements) {
    if (stopped()) return r;
    read(address);
  }
  int index = 0;
  for (TChangerWatch::TMagazineWatch& mag : watch.Magazines) {
    const QString caption = QStringLiteral("Magazine %1").arg(++index);
    if (stopped()) return r;
    TElementInfo info{};
    const bool present = box->GetElementInfo(mag.Address, &info) == HW_OK && info.Error == 0 && info.Present != 0;
    // An absent magazine is reported too, because ApplyReading uses this list to mark it cut and
    // to take the mark away when it returns.
    r.MagazinesPresent.emplace_back(mag.Address, present);
    if (!present) continue;
    const bool changed = info.Changed != 0;
    // After a full initialisation this step is not needed. Otherwise a changed magazine must be
    // initialised before its slots are read. A failure sets NeedsInit, so the next pass tries
    // again even if the changer no longer reports a change.
    if (!initialise && (changed || mag.NeedsInit)) {
      if (box->InitElementStatus(mag.Address) != HW_OK) {
        mag.NeedsInit = true;
        r.MagazineInitFailed.push_back(mag.Address);
        continue;
      }
    }
    if (initialise || changed || mag.NeedsInit) {
      const int count = static_cast<int>(mag.Slots.size());
      if (progress) progress(QStringLiteral("Retrieving info for %1 ...").arg(caption), 0, count);
      for (int k = 0; k < count; ++k) {
        if (stopped()) return r;
        if (progress) progress(QStringLiteral("Checking %1: Slot %2").arg(caption).arg(k + 1), k, count);
        read(mag.Slots[static_cast<std::size_t>(k)]);
      }
      // Cleared after the last slot, so a stop in the middle of the loop does not count the
      // magazine as done.
      mag.NeedsInit = false;
    }
  }
  return r;
}

TDeviceStatusThread::TDeviceStatusThread(std::vector<TChangerWatch> changers, std::uint64_t generation)
    : FChangers(std::move(changers)), FGeneration(generation) {}

// FStop is set under the lock, so a waiting function cannot miss it between its test and its
// sleep. The join then waits for a device call in progress to return.
TDeviceStatusThread::~TDeviceStatusThread() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TDeviceStatusThread::Start() {
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

// Raises the pause count and then waits for the thread to leave its device work; two calls need
// two Resumes. If the time runs out, the caller goes on, but the count stays raised and stops the
// thread at its next Gate.
void TDeviceStatusThread::Suspend() {
  std::unique_lock<std::mutex> l(FLock);
  ++FPauseCount;
  // The pause counts once the thread stands between device calls; a device call is short, so
  // the bound is generous.
  if (!FWake.wait_for(l, std::chrono::seconds(30), [this] { return !FInCall || FStop; }))
    std::cerr << "discwright: the changer status thread did not pause within 30 s\n";
}

// A surplus call at 0 is ignored. The thread is woken each time and tests the count itself, so it
// goes on just when the last pause has ended.
void TDeviceStatusThread::Resume() {
  {
    std::lock_guard<std::mutex> l(FLock);
    if (FPauseCount > 0) --FPauseCount;
  }
  FWake.notify_all();
}

bool TDeviceStatusThread::Paused() const {
  std::lock_guard<std::mutex> l(FLock);
  return FPauseCount > 0;
}

// Returns false when the thread is to end. Suspend and Resume share the same condition variable; a
// wake from them finds FStop still false, and the rest of the time is waited out.
bool TDeviceStatusThread::Sleep(int ms) {
  std::unique_lock<std::mutex> l(FLock);
  FWake.wait_for(l, std::chrono::milliseconds(ms), [this] { return FStop.load(); });
  return !FStop;
}

// Waits out a pause and then sets FInCall under the same lock under which Suspend raises the
// count. No reading can thus slip in after Suspend has seen the thread at rest. False means that
// the thread is to end.
bool TDeviceStatusThread::Gate() {
  std::unique_lock<std::mutex> l(FLock);
  FWake.wait(l, [this] { return FPauseCount == 0 || FStop; });
  if (FStop) return false;
  FInCall = true;
  return true;
}

// The first pass comes after 3 s and initialises the changers; each later one begins 5 s after the
// end of the pass before. Either a stopped Sleep or a refused Gate ends the loop.
void TDeviceStatusThread::Execute() {
  // Copied so that the posted functions hold a number and not this object, which may be gone by
  // the time they run.
  const std::uint64_t generation = FGeneration;
  auto pass = [&](bool initialise) {
    for (std::size_t i = 0; i < FChangers.size(); ++i) {
      if (!Gate()) return false;
      if (initialise)
        Post([generation] {
          if (gHardware && gHardware->Generation == generation && gHardware->Display) {
            gHardware->Display->SetBusy(true);
            gHardware->Display->SetIcon(QStringLiteral("1003"));
            gHardware->Display->SetStatusText(QStringLiteral("Initializing Elements..."));
            gHardware->Display->SetAnimation(500);
          }
        });
      const TChangerProgress progress = [generation](const QString& text, int position, int max) {
        Post([generation, text, position, max] {
          if (gHardware && gHardware->Generation == generation)
            ShowChangerProgress(gHardware->Display, text, position, max);
        });
      };
      // The watch is kept in FChangers, so a magazine that failed to initialise is remembered for
      // the next pass. FStop lets the reading end between two elements.
      TChangerReading reading = ReadChanger(FChangers[i], initialise, &FStop, progress);
      {
        std::lock_guard<std::mutex> l(FLock);
        FInCall = false;
      }
      FWake.notify_all();
      // The result is posted and not waited for. The main thread may itself be waiting in Suspend
      // or in the destructor, and a blocking call would leave both threads waiting for each other.
      Post([generation, i, reading, initialise] {
        if (!gHardware) return;
        gHardware->ApplyReading(generation, i, reading);
        if (initialise && gHardware->Generation == generation && gHardware->Display) {
          gHardware->Display->SetAnimation(0);
          gHardware->Display->SetStatusText(reading.InitFailed ? QStringLiteral("Initializing Elements...")
                                                              : QStringLiteral("Elements Initalized"));
          gHardware->Display->SetProgress(0);
          gHardware->Display->SetBusy(false);
        }
      });
    }
    ++FPasses;
    return true;
  };
  if (!Sleep(3000) || !pass(true) || !Sleep(100)) return;
  while (pass(false) && Sleep(5000)) {
  }
}

// =============================================================================================
// The devices node

TTreeHardware::TTreeHardware(QTreeWidgetItem* parent, QTreeWidget* listView, TDeviceStatusDisplay* display)
    : TTreeData(new QTreeWidgetItem(parent), listView), Display(display) {
  FNode->setText(0, QStringLiteral("Hardware"));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHwHardware);
  FViewStyleId = 1;
  // Set before Refresh, so that whatever the new nodes and the status thread post finds the
  // devices node.
  gHardware = this;
  TJobServices& services = JobServices();
  // The service functions go through gHardware instead of capturing this object, so a call that
  // comes late finds null and does nothing.
  services.StopStatusPolling = [] {
    if (gHardware) gHardware->StopStatusPolling();
  };
  services.SuspendDeviceStatusThread = [](bool suspend) { ::SuspendDeviceStatusThread(suspend); };
  // A job marks the drives it writes to from its own thread; the nodes change on the main thread.
  // The change goes the way the job's questions go (the one channel to the main thread, in
  // order): a recorder released for a question about its disc is no longer greyed when the
  // question shows, whatever else the main thread is doing.
  services.SetDevicesCut = [](const std::vector<ComPtr<ICDRDevice>>& devices, bool cut) {
    // The copied vector keeps a reference to each device until the mark is made, even if the
    // calling job has ended by then.
    auto mark = [devices, cut] {
      if (!gHardware) return;
      for (const ComPtr<ICDRDevice>& d : devices)
        if (TTreeSCSIDevice* node = gHardware->FindDevice(d.Get())) node->SetCut(cut);
    };
    if (orv::vcl::IsMainThread())
      mark();
    else if (!orv::vcl::PostToMainThread(mark, [] {}))
      QMetaObject::invokeMethod(qApp, mark, Qt::QueuedConnection);
  };
  // A device without a node here counts as not cut.
  services.DeviceCut = [](ICDRDevice* device) {
    TTreeSCSIDevice* node = gHardware ? gHardware->FindDevice(device) : nullptr;
    return node && node->FCut;
  };
  Refresh(false);
}

// The thread is ended first, while the node and its changers still exist. The services are cleared
// just when this object is still the current one, so the end of an old node does not cut off a
// newer one.
TTreeHardware::~TTreeHardware() {
  FStatusThread.reset();
  if (gHardware == this) {
    gHardware = nullptr;
    JobServices().StopStatusPolling = nullptr;
    JobServices().SuspendDeviceStatusThread = nullptr;
    JobServices().SetDevicesCut = nullptr;
    JobServices().DeviceCut = nullptr;
  }
}

// Collects the drives directly under this node. Drives inside a changer are one level lower and do
// not appear.
std::vector<TTreeSCSIDevice*> TTreeHardware::Drives() {
  std::vector<TTreeSCSIDevice*> out;
  for (TTreeData* child = FirstChild(); child; child = NextChild(child))
    if (auto* d = dynamic_cast<TTreeSCSIDevice*>(child)) out.push_back(d);
  return out;
}

// The position in this vector is the index that the status thread and StartMove use for a changer.
// It agrees with the order in which Refresh makes the changers and their watches.
std::vector<TTreeJukeBox*> TTreeHardware::Changers() {
  std::vector<TTreeJukeBox*> out;
  for (TTreeData* child = FirstChild(); child; child = NextChild(child))
    if (auto* c = dynamic_cast<TTreeJukeBox*>(child)) out.push_back(c);
  return out;
}

// Whether this node is selected is noted at the start, because clearing moves the selection here;
// the list is filled again at the end only if it was showing this node before.
void TTreeHardware::Refresh(bool clearFirst) {
  // The thread works on the changers of this build: it ends before they go.
  FStatusThread.reset();
  const bool selected = IsSelected();
  if (selected) TTreeData::ClearList();
  if (clearFirst) {
    // A selected node below goes with the rest: the selection moves here first.
    if (FNode->treeWidget()) FNode->treeWidget()->setCurrentItem(FNode);
    DeleteChildren();
  }
  // From here on, readings of the earlier build that still wait in the event queue no longer match
  // and are dropped by ApplyReading.
  ++Generation;
  if (ComPtr<IHardwareList> devices = HardwareDevices()) {
    for (std::int32_t i = 0; i < devices->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      if (devices->GetItem(i, item.Put()) != S_OK || !item) continue;
      ComPtr<ICDRomDevice> device = item.As<ICDRomDevice>();
      if (!device) continue;
      TTreeSCSIDevice::CreateOnNode(new QTreeWidgetItem(FNode), device.Get(), FListView);
    }
  }
  std::vector<TChangerWatch> watches;
  if (ComPtr<IHardwareList> changers = HardwareChangers()) {
    for (std::int32_t i = 0; i < changers->GetCount(); ++i) {
      ComPtr<IUnknown> item;
      if (changers->GetItem(i, item.Put()) != S_OK || !item) continue;
      ComPtr<IJukeBox> box = item.As<IJukeBox>();
      if (!box) continue;
      auto* changer = new TTreeJukeBox(new QTreeWidgetItem(FNode), 0, box.Get(), FListView);
      // StartMove compares this number when its worker is done, and UpdateNow passes it to
      // ApplyReading.
      changer->Generation = Generation;
      watches.push_back(WatchOf(changer));
    }
  }
  if (!watches.empty()) {
    FStatusThread = std::make_unique<TDeviceStatusThread>(std::move(watches), Generation);
    FStatusThread->Start();
  }
  FNode->setExpanded(true);
  if (selected) FillList(FViewStyleId);
  // Overlay 1 marks the devices node when neither a drive nor a changer was found.
  SetOverlay(FNode, FNode->childCount() > 0 ? 0 : 1);
}

// The end of the way for each reading, on the main thread. The generation is tested before the
// index, since an index of an earlier build could point to another changer now. Addresses without
// a node are passed over.
void TTreeHardware::ApplyReading(std::uint64_t generation, std::size_t changer, const TChangerReading& reading) {
  if (generation != Generation) return;
  const std::vector<TTreeJukeBox*> changers = Changers();
  if (changer >= changers.size()) return;
  TTreeJukeBox* node = changers[changer];
  for (const auto& [address, present] : reading.MagazinesPresent)
    if (TTreeJukeElement* mag = node->FindElement(address)) mag->SetCut(!present);
  for (std::uint32_t address : reading.MagazineInitFailed)
    if (auto* mag = dynamic_cast<TTreeMagazine*>(node->FindElement(address))) {
      // Kept on the node as well, so that a watch made from it later, as in UpdateNow, still asks
      // for the initialisation.
      mag->NeedsInit = true;
      if (Display) Display->SetStatusText(QStringLiteral("The elements could not be initalized."));
    }
  for (const auto& [address, status] : reading.States)
    if (TTreeJukeElement* e = node->FindElement(address)) {
      // The overlay before and after shows whether a disc has come or gone. Asking for a refresh
      // on every pass would make the drive read its disc again each time.
      const int before = e->Overlay();
      e->ShowElementStatus(status);
      if (auto* drive = dynamic_cast<TTreeSCSIDevice*>(e); drive && before != e->Overlay()) drive->RequestRefresh();
    }
}

void TTreeHardware::StopStatusPolling() {
  for (TTreeSCSIDevice* d : Drives()) d->SetStatusPolling(false);
}

// Drives are compared by their whole device info and not by pointer, because a job holds another
// interface of the drive than the node does. A device whose info cannot be read matches nothing.
TTreeSCSIDevice* TTreeHardware::FindDevice(IBlockDevice* device) {
  if (!device) return nullptr;
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) != HW_OK) return nullptr;
  for (TTreeSCSIDevice* d : Drives())
    if (std::memcmp(&d->DeviceInfo, &info, sizeof info) == 0) return d;
  return nullptr;
}

void TTreeHardware::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(2);
  columns->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
  columns->setColumnWidth(0, 260);
}

QTreeWidgetItem* TTreeHardware::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  return item;
}

// Refresh replaces the children but not this node, so it can run directly from the handler, unlike
// the refresh that a drive's driver entries ask for.
void TTreeHardware::CreateActions(TObjectActionList* list) {
  CreateObjectAction(list, QStringLiteral("&Refresh"), QStringLiteral("Rescan for devices."),
                     oaMenuItem | oaToolButton, 2, [this] { Refresh(true); });
}
