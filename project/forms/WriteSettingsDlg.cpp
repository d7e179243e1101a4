/*
 * Lets the user choose the recorders, changer slots and write options for a virtual disc, and
 * hands the result to the writing job. Tree items store an index into FDevices or FChangers, or a
 * slot address, so the tree and both vectors are rebuilt together. Making an item current ticks
 * its device, reads the recorder's abilities and refills the speed, method, closing and simulation
 * lists; the ticks decide whether Write is enabled. FChecking silences the tree's change signals
 * during bulk changes. Saved options are loaded when the dialog is shown and stored when it is
 * accepted, after which the caller collects them with GetSettings and ApplyDevices.
 */
#include "project/forms/WriteSettingsDlg.h"

#include <QCoreApplication>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/appsettings/Settings.h"
#include "platform/win/DialogService.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/WritingError.h"
#include "project/jobs/JobServices.h"
#include "project/jobs/LogReports.h"
#include "project/jobs/ui/JobWindows.h"
#include "project/jobs/TaskScheduler.h"
#include "ui_WriteSettingsDlg.h"

namespace {

constexpr int kInfoTries = 20;          // reads of the recorder information before giving up
constexpr int kCacheBufferBytes = 78336;  // what one step of the cache bar stands for
constexpr int kMinimumHeight = 280;

// These values are the data of the method list, the index into FRecorderInfo.Methods and the
// number kept in FWriteMethod, so renumbering them would also change the meaning of saved
// settings.
enum : int { kTAO = 0, kSAO = 1, kDAO = 2 };

QString DeviceCaption(ICDRDevice* device) {
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) != HW_OK) return QStringLiteral("?");
  // The length is bounded by the array, so a name that fills the whole field without a terminating
  // zero is not read past its end.
  const QString name = QString::fromLatin1(info.Name, int(strnlen(info.Name, sizeof info.Name))).trimmed();
  return info.DriveLetter ? QStringLiteral("%1: %2").arg(QChar::fromLatin1(info.DriveLetter)).arg(name) : name;
}

// Selects the item whose value is Value; false when there is none.
bool SelectValue(QComboBox* box, int value) {
  // When the value is not offered the box keeps its selection. The list refreshes rely on this:
  // they apply several preferences in turn, and one that does not fit changes nothing.
  const int at = box->findData(value);
  if (at < 0) return false;
  box->setCurrentIndex(at);
  return true;
}

// A box without a selection yields `none`, so callers can tell an empty list from a real value or
// pass their own default.
int CurrentValue(const QComboBox* box, int none = -1) {
  return box->currentIndex() < 0 ? none : box->currentData().toInt();
}

}  // namespace

// The factor counts steps of 150 KB/s, and nine of them make one DVD step. Factor 16 with medium
// class 254 and feature level 16 gives 16x CD, 16 / 9 = 1.8x DVD and 16 * 150 = 2400 KB/s. A class
// that matches neither test shows the KB/s part alone.
QString WriteSpeedText(int factor, int mediumClass, int featureLevel) {
  QString text;
  if (mediumClass < 4 || mediumClass == 8 || mediumClass == 9 || mediumClass == 254)
    text += FormatText(QStringLiteral("%dx CD "), {std::int32_t(factor)});
  if (featureLevel >= 16 && ((mediumClass >= 4 && mediumClass <= 7) || mediumClass == 254))
    text += FormatText(QStringLiteral("%4.1fx DVD "), {double(factor) / 9.0});
  text += FormatText(QStringLiteral("(%.0n KB/s)"), {double(factor) * 150.0});
  return text;
}

// Returns a reference to one shared function, so other code can install the device window by
// assigning to it. While it is empty the Settings and Disc Info buttons stay disabled. They call
// it with the current recorder and 2 or 1.
std::function<void(ICDRDevice*, int)>& TWriteSettingsDlg::ShowDevicePage() {
  static std::function<void(ICDRDevice*, int)> show;
  return show;
}

TWriteSettingsDlg::TWriteSettingsDlg(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TWriteSettingsDlg>()) {
  FUi->setupUi(this);
  setSizeGripEnabled(true);
  FUi->tvDevices->setIconSize(QSize(16, 16));
  connect(FUi->tvDevices, &QTreeWidget::currentItemChanged, this, &TWriteSettingsDlg::CurrentChanged);
  connect(FUi->tvDevices, &QTreeWidget::itemChanged, this, &TWriteSettingsDlg::ItemChanged);
  FUi->cbSaveToHardDisk->setChecked(WizardSettings().FWriteSaveToHardDisk);
  UpdateVerifyBox();
  FUi->cbAdvanced->setChecked(false);
  FUi->pnlAdvanced->setCurrentIndex(0);
  adjustSize();
  // Measured while the panel is still laid out, because on_cbAdvanced_toggled later grows and
  // shrinks the window by exactly this amount. Hiding the panel and the second adjustSize then
  // give the compact size the dialog opens with.
  FAdvancedHeight = FUi->pnlAdvanced->sizeHint().height() + layout()->spacing();
  FUi->pnlAdvanced->hide();
  adjustSize();
  FFixedWidth = width();
  setMinimumHeight(kMinimumHeight);
  UpdateSelection();
}

TWriteSettingsDlg::~TWriteSettingsDlg() = default;

// ---- What the write action tells the dialog -----------------------------------------------------

void TWriteSettingsDlg::SetNoVerify(bool value) {
  // The flag also limits the write methods to Disc at Once, but the method list is not refilled
  // here. Set it before a device becomes current, or the list keeps its old entries until the next
  // device change.
  FImageOnly = value;
  UpdateVerifyBox();
}

void TWriteSettingsDlg::SetHasAudio(bool value) {
  // Also makes Disc at Once the preferred method the next time the recorder lists are filled, so
  // it belongs before the device selection too.
  FAudioTracks = value;
  UpdateVerifyBox();
}

void TWriteSettingsDlg::SetHasData(bool value) {
  FHasData = value;
  UpdateVerifyBox();
}

void TWriteSettingsDlg::UpdateVerifyBox() {
  // Verification compares data tracks: a project without one, with audio or with images the
  // recorder cannot read back has no use for it, so the box is hidden then.
  const bool usable = FHasData && !FImageOnly && !FAudioTracks;
  // The enabled state matters beyond the display: GetSettings, StoreSettings and the log count
  // verification as on only when the box is both enabled and ticked.
  FUi->cbVerify->setEnabled(usable);
  FUi->cbVerify->setVisible(usable);
  // The tick goes back to the saved choice on each call, so calling one of the setters after the
  // user has changed the box discards that change.
  FUi->cbVerify->setChecked(usable && WizardSettings().FWriteVerify);
}

namespace {

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kCutRole = Qt::UserRole + 2;
constexpr int kFullRole = Qt::UserRole + 3;  // a slot holding a disc

// What `data` means depends on the kind: an index into FDevices for recorders and changer drives,
// an index into FChangers for changers, an element address for slots and the magazine number for
// magazines. Readers must check the kind before using the value.
QTreeWidgetItem* CheckNode(QTreeWidgetItem* parent, QTreeWidget* tree, const QString& caption, int kind, QVariant data) {
  auto* item = parent ? new QTreeWidgetItem(parent, {caption}) : new QTreeWidgetItem(tree, {caption});
  item->setData(0, Qt::UserRole, data);
  item->setData(0, kKindRole, kind);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  return item;
}

// Only cut drives carry this role; other items return an invalid variant, which reads as false,
// and so does a null item.
bool IsCut(const QTreeWidgetItem* item) { return item && item->data(0, kCutRole).toBool(); }

// A drive that a job writes to (the explorer shows it cut) is drawn grey and can be neither
// selected nor checked: it has no check state at all, so that checking its changer does not
// check it along.
QTreeWidgetItem* DriveNode(QTreeWidgetItem* parent, QTreeWidget* tree, const QString& caption, int kind, int index,
                           ICDRDevice* device) {
  QTreeWidgetItem* item = CheckNode(parent, tree, caption, kind, index);
  // The hook is optional; without it no drive counts as cut.
  if (!JobServices().DeviceCut || !JobServices().DeviceCut(device)) return item;
  item->setData(0, kCutRole, true);
  // An empty variant removes the check box altogether. checkState then reads as Qt::Unchecked, so
  // the loops that collect ticked devices pass the node over.
  item->setData(0, Qt::CheckStateRole, QVariant());
  item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable));
  item->setForeground(0, QBrush(Qt::gray));
  return item;
}

int KindOf(const QTreeWidgetItem* item) { return item ? item->data(0, kKindRole).toInt() : -1; }

// Every node below `item`, depth first.
void ForEachBelow(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& fn) {
  // A node is handed to fn before its own children. fn must not add or remove nodes, since the
  // loop walks the live child list by index.
  for (int i = 0; i < item->childCount(); ++i) {
    fn(item->child(i));
    ForEachBelow(item->child(i), fn);
  }
}

}  // namespace

void TWriteSettingsDlg::FillDevices(const std::vector<ComPtr<ICDRDevice>>& recorders) {
  // Building the items sets their data and check states, which makes the tree emit itemChanged.
  // The flag holds those back until both vectors match the tree again, and one UpdateSelection at
  // the end does the count.
  FChecking = true;
  FUi->tvDevices->clear();
  FDevices.clear();
  FChangers.clear();
  for (const auto& r : recorders) {
    // A null entry gets neither an item nor a place in FDevices, so the stored indexes refer to
    // FDevices and not to the list passed in.
    if (!r) continue;
    // The index is taken before the push_back below, so it is the position the recorder is about
    // to get. Swapping the two lines would put every index off by one.
    DriveNode(nullptr, FUi->tvDevices, DeviceCaption(r.Get()), nkRecorder, int(FDevices.size()), r.Get());
    FDevices.push_back(r);
  }
  AddChangers();
  FChecking = false;
  UpdateSelection();
}

void TWriteSettingsDlg::AddChangers() {
  ComPtr<IHardwareList> changers = HardwareChangers();
  // A null changer list ends the loop at once, and entries that cannot be fetched or are no
  // IJukeBox are skipped without taking an index.
  for (std::int32_t c = 0; changers && c < changers->GetCount(); ++c) {
    ComPtr<IUnknown> unknown;
    if (changers->GetItem(c, unknown.Put()) != S_OK || !unknown) continue;
    ComPtr<IJukeBox> box = unknown.As<IJukeBox>();
    if (!box) continue;
    char name[256] = {};
    // The buffer starts zeroed and its last byte is withheld from the call, so the name stays
    // terminated even when it is cut short.
    box->GetName(name, sizeof name - 1);
    QTreeWidget* tree = FUi->tvDevices;
    QTreeWidgetItem* root = CheckNode(nullptr, tree, QString::fromLatin1(name).trimmed(), nkChanger, int(FChangers.size()));
    // With auto-tristate, ticking the changer ticks its parts, and its own state follows them:
    // some parts ticked makes it partially checked. That is why other methods test a changer for
    // "not unchecked" instead of "checked".
    root->setFlags(root->flags() | Qt::ItemIsAutoTristate);
    FChangers.push_back(box);
    // Its recorders (readers cannot be written to).
    ComPtr<IHardwareList> drives;
    if (box->GetDrives(drives.Put()) == S_OK && drives)
      for (std::int32_t i = 0; i < drives->GetCount(); ++i) {
        ComPtr<IUnknown> item;
        if (drives->GetItem(i, item.Put()) != S_OK || !item) continue;
        ComPtr<ICDRDevice> recorder = item.As<ICDRDevice>();
        TDeviceInfo info{};
        if (!recorder || recorder->GetDeviceInfo(&info) != HW_OK || info.ReadOnly) continue;
        DriveNode(root, tree, DeviceCaption(recorder.Get()), nkChangerDrive, int(FDevices.size()), recorder.Get());
        // Changer drives share FDevices with the stand-alone recorders, so one index range serves
        // both kinds.
        FDevices.push_back(recorder);
      }
    // Storage slots: every magazine counts as large as the first for the addresses. A slot
    // holding a disc says so; the state is read now.
    auto slot = [&](QTreeWidgetItem* parent, const QString& caption, std::uint32_t address) {
      const bool full = box->ReadElementStatus(address) == esFull;
      QTreeWidgetItem* item =
          CheckNode(parent, tree, full ? caption + QStringLiteral(" (Disc)") : caption, nkSlot, QVariant::fromValue(address));
      item->setData(0, kFullRole, full);
    };
    std::uint32_t perMagazine = 0;
    for (std::int32_t m = 0; m < box->GetMagazineCount(); ++m) {
      TElementRecord magazine{};
      // An unreadable magazine gets no node, but the ones after it keep their own number, as
      // caption and addresses are built from m and not from a count of nodes.
      if (box->GetMagazine(m, &magazine) != HW_OK) continue;
      if (m == 0) perMagazine = magazine.SlotCount;
      QTreeWidgetItem* node = CheckNode(root, tree, QStringLiteral("Magazine %1").arg(m + 1), nkMagazine, m);
      node->setFlags(node->flags() | Qt::ItemIsAutoTristate);
      // Slot addresses run on from one magazine to the next. With 10 slots in the first magazine,
      // "Slot 5" of "Magazine 3" has m = 2 and s = 4, which gives JUKE_SLOT_BASE + 2 * 10 + 4 =
      // JUKE_SLOT_BASE + 24.
      for (std::uint32_t s = 0; s < magazine.SlotCount; ++s)
        slot(node, QStringLiteral("Slot %1").arg(s + 1), JUKE_SLOT_BASE + std::uint32_t(m) * perMagazine + s);
    }
    // Import/export slots hang directly below the changer and take their address from the port
    // record instead of computing it. They share the slot kind, so CheckedSlots returns them as
    // well.
    for (std::int32_t p = 0; p < box->GetPortCount(); ++p) {
      TElementRecord port{};
      if (box->GetPort(p, &port) == HW_OK)
        slot(root, QStringLiteral("Import/Export Slot %1").arg(p + 1), port.ElementAddress.Get());
    }
  }
}

// Looks for the device among the top-level recorders that are not cut; null accepts the first of
// them. Drives inside a changer are not searched. Without a match the first top-level node that is
// not cut is taken, which may be a changer, and if there is none the selection stays as it is.
void TWriteSettingsDlg::SelectDevice(ICDRDevice* device) {
  QTreeWidgetItem* target = nullptr;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount() && !target; ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    if (KindOf(item) != nkRecorder || IsCut(item)) continue;
    const int index = item->data(0, Qt::UserRole).toInt();
    if (!device || FDevices[std::size_t(index)].Get() == device) target = item;
  }
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount() && !target; ++i)
    if (!IsCut(FUi->tvDevices->topLevelItem(i))) target = FUi->tvDevices->topLevelItem(i);
  // Making the item current runs CurrentChanged, which ticks the device and fills its lists.
  if (target) FUi->tvDevices->setCurrentItem(target);
}

void TWriteSettingsDlg::SetStayOnTop(bool value) {
  // Qt hides a visible window when its flags change, so this belongs before the dialog is shown.
  setWindowFlag(Qt::WindowStaysOnTopHint, value);
  if (value) setWindowTitle(QCoreApplication::applicationName());
}

bool TWriteSettingsDlg::Execute() {
  // Nobody could choose the recorder and settings of a program that runs unattended: nothing is
  // written unasked, the dialog counts as cancelled (and says so).
  if (orv::dialogs::TDialogService::Instance().CancelUnseenWindow(QStringLiteral("Write virtual Disc"),
                                                                  QStringLiteral("Nothing was written.")))
    return false;
  // A device chosen earlier through SelectDevice is kept; otherwise the first usable one is
  // preselected, so the lists are not empty when the dialog opens.
  if (!FUi->tvDevices->currentItem()) SelectDevice(nullptr);
  return exec() == QDialog::Accepted;
}

// ---- The device tree ------------------------------------------------------------------------------

ICDRDevice* TWriteSettingsDlg::SelectedRecorder() const {
  // This is the highlighted item, not the ticked ones: the highlighted recorder supplies the
  // option lists, the ticks name the destinations. The pointer is borrowed from FDevices and must
  // not be kept across a new FillDevices.
  QTreeWidgetItem* item = FUi->tvDevices->currentItem();
  const int kind = KindOf(item);
  if (kind != nkRecorder && kind != nkChangerDrive) return nullptr;
  return FDevices[std::size_t(item->data(0, Qt::UserRole).toInt())].Get();
}

std::vector<ComPtr<ICDRDevice>> TWriteSettingsDlg::CheckedRecorders() const {
  std::vector<ComPtr<ICDRDevice>> out;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    // A partially checked changer passes this test on purpose. With one of its two drives ticked
    // it is partially checked, and the walk below then returns just that drive.
    if (item->checkState(0) == Qt::Unchecked) continue;
    if (KindOf(item) == nkRecorder) out.push_back(FDevices[std::size_t(item->data(0, Qt::UserRole).toInt())]);
    ForEachBelow(item, [&](QTreeWidgetItem* child) {
      if (KindOf(child) == nkChangerDrive && child->checkState(0) == Qt::Checked)
        out.push_back(FDevices[std::size_t(child->data(0, Qt::UserRole).toInt())]);
    });
  }
  return out;
}

IJukeBox* TWriteSettingsDlg::CheckedChanger() const {
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    // The pointer is borrowed from FChangers; a caller that keeps it has to add its own reference,
    // as ApplyDevices does.
    if (KindOf(item) == nkChanger && item->checkState(0) != Qt::Unchecked)
      return FChangers[std::size_t(item->data(0, Qt::UserRole).toInt())].Get();
  }
  return nullptr;
}

std::vector<std::uint32_t> TWriteSettingsDlg::CheckedSlots() const {
  std::vector<std::uint32_t> addresses;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    if (KindOf(item) != nkChanger || item->checkState(0) == Qt::Unchecked) continue;
    // Addresses come out in tree order: the slots magazine by magazine, then the import/export
    // slots.
    ForEachBelow(item, [&](QTreeWidgetItem* child) {
      if (KindOf(child) == nkSlot && child->checkState(0) == Qt::Checked) addresses.push_back(child->data(0, Qt::UserRole).toUInt());
    });
    break;   // one changer per job
  }
  return addresses;
}

void TWriteSettingsDlg::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (IsCut(current)) {
    // The keyboard can still move onto a cut node: the selection goes back where it was.
    QSignalBlocker block(FUi->tvDevices);
    // Signals are blocked so that moving back does not enter this method again. The early return
    // skips the refresh, since the lists still belong to the item being restored.
    FUi->tvDevices->setCurrentItem(previous && !IsCut(previous) ? previous : nullptr);
    return;
  }
  QTreeWidgetItem* root = current;
  while (root && root->parent()) root = root->parent();
  QTreeWidgetItem* previousRoot = previous;
  while (previousRoot && previousRoot->parent()) previousRoot = previousRoot->parent();
  // Moving between parts of one changer leaves the ticks alone, so browsing its slots does not
  // undo a choice. Going from a recorder to a drive of a changer changes the root, so the recorder
  // is unticked and the changer is ticked with its parts.
  if (root && !FChecking && (root == current || root != previousRoot)) {
    // Selecting another device makes it the one destination (a changer with all its drives and
    // slots); more recorders are added by their check boxes, a changer's parts by theirs.
    FChecking = true;
    for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
      // Cut nodes are left out because setting any check state would give them a check box again.
      if (item != root && !IsCut(item)) item->setCheckState(0, Qt::Unchecked);
    }
    // A changer that is already partly ticked keeps its choice of parts.
    if (root->checkState(0) == Qt::Unchecked) root->setCheckState(0, Qt::Checked);
    FChecking = false;
  }
  // Also runs when nothing is current; the lists are then emptied and disabled.
  RefreshRecorderLists();
  UpdateSelection();
}

void TWriteSettingsDlg::ItemChanged(QTreeWidgetItem*) {
  // Ticking a changer changes its parts too, and each change emits its own signal. Bulk changes
  // made in code set FChecking and count once afterwards.
  if (!FChecking) UpdateSelection();
}

void TWriteSettingsDlg::UpdateSelection() {
  int recorders = 0, changers = 0, elements = 0, discs = 0, devices = 0;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    if (item->checkState(0) == Qt::Unchecked) continue;
    if (KindOf(item) == nkRecorder) {
      ++recorders;
      continue;
    }
    // The top level holds only recorders and changers, so whatever is no recorder is counted as a
    // changer.
    ++changers;
    ForEachBelow(item, [&](QTreeWidgetItem* child) {
      if (child->checkState(0) != Qt::Checked) return;
      if (KindOf(child) == nkChangerDrive) ++devices;
      else if (KindOf(child) == nkSlot && child->data(0, kFullRole).toBool()) ++discs;
      // Magazines do not count as elements, as they only group slots. Three ticked slots, two of
      // them holding a disc, and one ticked drive give 4 elements and the text "2 Disc(s), 1
      // Device(s) selected."
      if (KindOf(child) == nkChangerDrive || KindOf(child) == nkSlot) ++elements;
    });
  }
  // Recorders alone, or one changer with some of its parts; never both.
  FUi->btnWrite->setEnabled((recorders > 0 && changers == 0) || (changers == 1 && elements > 0 && recorders == 0));
  QString text;
  if (changers > 0) {
    if (discs > 0) text = QStringLiteral("%1 Disc(s)").arg(discs);
    if (devices > 0) text += (discs > 0 ? QStringLiteral(", ") : QString()) + QStringLiteral("%1 Device(s)").arg(devices);
    if (!text.isEmpty()) text += QStringLiteral(" selected.");
  }
  FUi->lblSelection->setText(text);
  const bool recorder = SelectedRecorder() != nullptr;
  FUi->btnSettings->setEnabled(recorder && bool(ShowDevicePage()));
  FUi->btnDiscInfo->setEnabled(recorder && bool(ShowDevicePage()));
}

void TWriteSettingsDlg::on_btnSettings_clicked() {
  if (ICDRDevice* r = SelectedRecorder(); r && ShowDevicePage()) ShowDevicePage()(r, 2);
}

void TWriteSettingsDlg::on_btnDiscInfo_clicked() {
  if (ICDRDevice* r = SelectedRecorder(); r && ShowDevicePage()) ShowDevicePage()(r, 1);
}

// ---- The recorder's lists ---------------------------------------------------------------------------

void TWriteSettingsDlg::RefreshRecorderLists() {
  ICDRDevice* recorder = SelectedRecorder();
  TDeviceInfo device{};
  const bool tape = recorder && recorder->GetDeviceInfo(&device) == HW_OK && device.DeviceType == 1;
  FUi->nbDeviceSettings->setCurrentWidget(tape ? FUi->pgTape : FUi->pgDefault);

  // The zeroed record stands for "no abilities": without a recorder, or when all reads fail, the
  // speed and method lists below come out empty and disabled.
  std::memset(&FRecorderInfo, 0, sizeof FRecorderInfo);
  if (recorder) {
    for (int i = 0; i < kInfoTries; ++i) {
      if (recorder->GetRecorderInfo(&FRecorderInfo) == HW_OK) break;
      // A failed read may have filled part of the record, so it is cleared before the next try and
      // after the last one.
      std::memset(&FRecorderInfo, 0, sizeof FRecorderInfo);
    }
  }

  // Speeds: one item per bit of the mask, the highest chosen.
  QComboBox* speed = FUi->cbWriteSpeed;
  speed->clear();
  // Bit i - 1 stands for factor i. A mask of 0x88 has bits 3 and 7 set and gives the entries for
  // factors 4 and 8, of which the last, 8, is chosen. An empty mask gives index -1, no selection.
  const std::uint32_t mask = FRecorderInfo.WriteSpeeds;
  for (int i = 1; i <= 32; ++i)
    if (mask & (1u << (i - 1)))
      speed->addItem(WriteSpeedText(i, FRecorderInfo.MediumClass, FRecorderInfo.FeatureLevel), i);
  speed->setCurrentIndex(speed->count() - 1);
  speed->setEnabled(speed->count() > 0);

  // Methods the recorder supports; images of raw sectors only in one go.
  QComboBox* method = FUi->cbWriteMethod;
  // Has to be read before clear(), which drops the selection.
  const int previous = CurrentValue(method);
  method->clear();
  if (FRecorderInfo.Methods[kTAO].Supported && !FImageOnly) method->addItem(QStringLiteral("Track at Once"), kTAO);
  if (FRecorderInfo.Methods[kDAO].Supported) method->addItem(QStringLiteral("Disc at Once"), kDAO);
  if (FRecorderInfo.Methods[kSAO].Supported && !FImageOnly) method->addItem(QStringLiteral("Session at Once"), kSAO);
  method->setEnabled(method->count() >= 2);
  // From here the preferences are applied from weakest to strongest: the first entry, the method
  // chosen before, Disc at Once for audio, and on the first fill the saved method. Each one takes
  // effect only if the recorder offers it.
  method->setCurrentIndex(method->count() > 0 ? 0 : -1);
  if (previous >= 0) SelectValue(method, previous);
  if (FAudioTracks) SelectValue(method, kDAO);
  if (FFirstFill) SelectValue(method, WizardSettings().FWriteMethod);
  // Must run before FFirstFill is reset, since it uses the flag to apply the saved closing and
  // simulation choices.
  RefreshMethodLists();
  FFirstFill = false;
}

void TWriteSettingsDlg::RefreshMethodLists() {
  const int method = CurrentValue(FUi->cbWriteMethod);
  QComboBox* closing = FUi->cbCloseCDType;
  const int previousClosing = CurrentValue(closing);
  closing->clear();
  if (method >= 0) {
    // Track at Once offers all three ways of closing, Disc at Once only "Close disc" and Session
    // at Once only "Close session".
    if (method != kSAO) closing->addItem(QStringLiteral("Close disc"), int(cmCloseDisc));
    if (method == kTAO || method == kSAO) closing->addItem(QStringLiteral("Close session"), int(cmCloseSession));
    if (method == kTAO) closing->addItem(QStringLiteral("Leave session open"), int(cmLeaveOpen));
  }
  // Keeps the earlier choice if the new method still offers it, else takes "Close disc", else the
  // first entry. Changing from Disc at Once to Session at Once ends at the last step, with "Close
  // session".
  if (!(previousClosing > 0 && SelectValue(closing, previousClosing)) && !SelectValue(closing, cmCloseDisc))
    closing->setCurrentIndex(closing->count() > 0 ? 0 : -1);
  if (FFirstFill) SelectValue(closing, WizardSettings().FWriteCloseType);

  QComboBox* simulation = FUi->cbSimulation;
  const int previousSimulation = CurrentValue(simulation);
  simulation->clear();
  simulation->addItem(QStringLiteral("No Simulation"), 0);
  // The range test guards the index into Methods; without a method the value is -1 and "No
  // Simulation" remains the single entry.
  if (method >= 0 && method < 6 && FRecorderInfo.Methods[method].Simulation) {
    simulation->addItem(QStringLiteral("Only Simulation"), 1);
    if (FRecorderInfo.PollBeforeVerify)
      simulation->addItem(QStringLiteral("Simulation and writing without confirmation"), 2);
    simulation->addItem(QStringLiteral("Simulation and writing after confirmation"), 3);
  }
  simulation->setCurrentIndex(-1);
  // On a refill without an earlier choice the value is -1, which matches no entry, so the default
  // below applies.
  SelectValue(simulation, FFirstFill ? WizardSettings().FWriteSimType : previousSimulation);
  // Index 2 is not a fixed value: with four entries it is value 2, writing without confirmation,
  // and with three entries, where that one is missing, it is value 3, writing after confirmation.
  // With a single entry "No Simulation" is taken.
  if (simulation->currentIndex() < 0) simulation->setCurrentIndex(simulation->count() < 3 ? 0 : 2);
}

// ---- Results -----------------------------------------------------------------------------------------

void TWriteSettingsDlg::GetSettings(TCreationSettings& settings) {
  settings.OnTheFly = !FUi->cbSaveToHardDisk->isChecked();
  settings.VerifyAfterWrite = FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked();
  settings.ClosingMethod = static_cast<std::uint8_t>(CurrentValue(FUi->cbCloseCDType, cmCloseDisc));
  // Is -1 when the recorder reported no speeds.
  settings.WriteSpeed = CurrentValue(FUi->cbWriteSpeed);
  settings.WriteMethod = CurrentValue(FUi->cbWriteMethod, kTAO);
  // Only value 2 sets this flag; a caller that must tell values 1 and 3 apart asks GetSimulation.
  settings.WriteAfterSimulation = GetSimulation() == 2;
  // Taken from the global settings and not from the box, so the user's choice arrives here only
  // after done() has stored it. Call this after Execute has returned true.
  settings.EjectAfterWrite = GlobalSettings().EjectAfterWrite();
}

int TWriteSettingsDlg::GetSimulation() { return CurrentValue(FUi->cbSimulation, 0); }

void TWriteSettingsDlg::ApplyDevices(TCDCreator& creator) {
  creator.Recorders = CheckedRecorders();
  creator.SourceSlots = CheckedSlots();
  // The creator holds a counted reference to its changer; without a source slot there is none.
  IJukeBox* changer = creator.SourceSlots.empty() ? nullptr : CheckedChanger();
  // The new reference is taken before the old one is released. If both are the same changer, the
  // other order could drop its last reference while it is still needed.
  if (changer) changer->AddRef();
  if (creator.Settings.JukeBox) creator.Settings.JukeBox->Release();
  creator.Settings.JukeBox = changer;
}

void TWriteSettingsDlg::AddSettingsToLog(QStringList& log) {
  // Verification is logged by caption and computed state instead of by its box, so that a disabled
  // box is reported as off. The empty string at the end leaves a blank line after the block.
  log << ComboLine(FUi->cbWriteSpeed, FUi->lblWriteSpeed) << ComboLine(FUi->cbWriteMethod, FUi->lblWriteMethod)
      << ComboLine(FUi->cbCloseCDType, FUi->lblCloseCDType) << ComboLine(FUi->cbSimulation, FUi->lblSimulation)
      << CheckBoxLine(FUi->cbSaveToHardDisk)
      << CheckBoxLine(QStringLiteral("&Verify destination media after write"),
                      FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked())
      << QString();
}

// ---- Form events ----------------------------------------------------------------------------------------

void TWriteSettingsDlg::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored. Loading the settings again then would overwrite what the user has changed so far.
  if (!event->spontaneous()) {
    const TWizardSettings& s = WizardSettings();
    FUi->cbOptimizeSmallFiles->setChecked(s.FOptimizeFiles);
    FUi->tbOptimizeFiles->setValue(s.FOptFileCount);
    // setChecked emits toggled only when the state changes, so the slider is matched by a direct
    // call. The cache label below is handled the same way.
    on_cbOptimizeSmallFiles_toggled(s.FOptimizeFiles);
    FUi->rbSummaryAlways->setChecked(s.FDisplaySummary == TWizardSettings::dsAllways);
    FUi->rbSummaryNever->setChecked(s.FDisplaySummary == TWizardSettings::dsNever);
    // Any stored value other than always and never selects this button, so an unknown value still
    // leaves one of the three chosen.
    FUi->rbSummaryOnError->setChecked(s.FDisplaySummary != TWizardSettings::dsAllways &&
                                      s.FDisplaySummary != TWizardSettings::dsNever);
    FUi->cbDisableTasks->setEnabled(TaskSchedulerAvailable());
    FUi->cbDisableTasks->setChecked(s.FSchedTasksDeactivate);
    TGlobalSettings& g = GlobalSettings();
    // The box is the writing job's own setting, the one the job and the copier read.
    FUi->ScrSaveDeactivateCheckBox->setChecked(g.DisableScreenSaver());
    FUi->cbRezeroBeforeVerify->setChecked(g.RezeroBeforeVerify());
    FUi->cbEjectDisc->setChecked(g.EjectAfterWrite());
    FUi->cbAutomationShutdown->setChecked(g.ShutDownAfterWrite());
    FUi->tbWriteCache->setValue(g.WriteBuffers());
    on_tbWriteCache_valueChanged(FUi->tbWriteCache->value());
  }
  QDialog::showEvent(event);
}

void TWriteSettingsDlg::done(int result) {
  // Accepting, cancelling and closing the dialog all end in done(), so storing here covers each
  // way to accept and leaves the settings untouched otherwise.
  if (result == QDialog::Accepted) StoreSettings();
  QDialog::done(result);
}

void TWriteSettingsDlg::StoreSettings() {
  TWizardSettings& s = WizardSettings();
  s.FWriteSaveToHardDisk = FUi->cbSaveToHardDisk->isChecked();
  s.FWriteVerify = FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked();
  s.FWriteSimType = GetSimulation();
  // With an empty list the saved method is kept, so accepting with a device that offers none does
  // not replace it by -1. The closing type is treated alike.
  if (FUi->cbWriteMethod->currentIndex() >= 0) s.FWriteMethod = CurrentValue(FUi->cbWriteMethod);
  if (FUi->cbCloseCDType->currentIndex() >= 0) s.FWriteCloseType = CurrentValue(FUi->cbCloseCDType);
  s.FOptimizeFiles = FUi->cbOptimizeSmallFiles->isChecked();
  s.FOptFileCount = FUi->tbOptimizeFiles->value();
  s.FDisplaySummary = FUi->rbSummaryAlways->isChecked()  ? TWizardSettings::dsAllways
                      : FUi->rbSummaryNever->isChecked() ? TWizardSettings::dsNever
                                                         : TWizardSettings::dsOnError;
  s.Save();
  TGlobalSettings& g = GlobalSettings();
  g.SetDisableScreenSaver(FUi->ScrSaveDeactivateCheckBox->isChecked());
  g.SetRezeroBeforeVerify(FUi->cbRezeroBeforeVerify->isChecked());
  g.SetEjectAfterWrite(FUi->cbEjectDisc->isChecked());
  g.SetShutDownAfterWrite(FUi->cbAutomationShutdown->isChecked());
  g.SetWriteBuffers(FUi->tbWriteCache->value());
  g.Save();
}

// Changes the controls only; nothing is saved until the dialog is accepted. For raw images the
// write lists keep their current choice.
void TWriteSettingsDlg::SetDefaults() {
  if (!FImageOnly) {
    FUi->cbWriteMethod->setCurrentIndex(FUi->cbWriteMethod->count() > 0 ? 0 : -1);
    // The closing and simulation lists depend on the method, so they are refilled before entries
    // are picked by position.
    RefreshMethodLists();
    // More than one entry exists only with Track at Once, where position 1 is "Close session".
    if (FUi->cbCloseCDType->count() > 1) FUi->cbCloseCDType->setCurrentIndex(1);
    if (FUi->cbSimulation->count() > 2) FUi->cbSimulation->setCurrentIndex(2);
  }
  FUi->rbSummaryOnError->setChecked(true);
  FUi->ScrSaveDeactivateCheckBox->setChecked(true);
  FUi->cbDisableTasks->setChecked(true);
  FUi->cbEjectDisc->setChecked(false);
  FUi->cbAutomationShutdown->setChecked(false);
  FUi->cbRezeroBeforeVerify->setChecked(false);
  FUi->cbOptimizeSmallFiles->setChecked(true);
  FUi->tbOptimizeFiles->setValue(8);
  FUi->tbWriteCache->setValue(100);
}

void TWriteSettingsDlg::on_cbAdvanced_toggled(bool checked) {
  // Skips calls that change nothing, which would otherwise resize the window by the panel's height
  // once too often.
  if (checked == FUi->pnlAdvanced->isVisible()) return;
  const int grow = checked ? FAdvancedHeight : -FAdvancedHeight;
  FUi->pnlAdvanced->setVisible(checked);
  // The minimum is changed before the resize because Qt does not let a window become smaller than
  // its minimum. With a panel height of 200, a 500 high window could otherwise not shrink below
  // 480 when the panel closes.
  setMinimumHeight(kMinimumHeight + (checked ? FAdvancedHeight : 0));
  resize(width(), std::max(minimumHeight(), height() + grow));
}

void TWriteSettingsDlg::on_cbOptimizeSmallFiles_toggled(bool checked) { FUi->tbOptimizeFiles->setEnabled(checked); }

void TWriteSettingsDlg::on_tbWriteCache_valueChanged(int value) {
  // The product is taken in 64 bits. The default of 100 steps gives 100 * 78336 = 7833600 bytes.
  FUi->lblWriteCacheSize->setText(QString::fromStdString(SizeToText(std::int64_t(value) * kCacheBufferBytes)));
}
