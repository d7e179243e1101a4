/*
 * Runs the copier's main window: two trees to choose a source and destinations, pages of settings,
 * and the start, progress and end of a job. The trees show the objects of FModel, and FItems leads
 * from an object to its tree items so that a change in the model can be shown. Settings pass
 * between the controls and a TCopyProfile through ApplyProfile and StoreToProfile, and the lists
 * depend on one another in a fixed order: recorder, write method, precision, error handling.
 * Suppress and ApplyingProfile keep changes made by the window itself from being taken for the
 * user's. A job started here locks the window through PrepareWindow until RestoreWindow frees it,
 * and its calls are passed to the main thread before they touch a control.
 */
#include "copier/ui/CDCopyForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "base/registry/TempFiles.h"
#include "base/ui/About.h"
#include "base/ui/AboutCredits.h"
#include "base/ui/OperationStatusForm.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "base/tools/StartFlags.h"
#include <cstdio>
#include "base/ui/MsgBoxes.h"
#include "copier/CopyTexts.h"
#include "copier/SCSITool.h"
#include "device/HardwareLibrary.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "copier/Settings.h"
#include "copier/ui/CopyDisplays.h"
#include "copier/ui/ProcessingForms.h"
#include "copier/ui/SettingsForm.h"
#include "copier/ui/TrackSelDlg.h"
#include "copier/CopyTrack.h"
#include "copier/CopyTrackList.h"
#include "copier/ui/SaveProfileDlg.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "ui_CDCopyForm.h"

using namespace orv::copier;

namespace {

// The role under which a tree item keeps the address of its TViewObject; AddItems writes it and
// ObjectOf reads it. The item does not own the object, so the address is worthless once the model
// has been cleared.
constexpr int kObjectRole = Qt::UserRole + 1;

// Removes the mnemonic marks from captions for the log: "&Verify" becomes "Verify". The string is
// taken by value because remove changes it in place.
QString NoAmpersand(QString s) { return s.remove(QLatin1Char('&')); }

int Box(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  return orv::dialogs::TDialogService::Instance().MessageBoxCentered(owner, text, caption, flags);
}

// The settings are found by an identification made from the whole TDeviceInfo record. The result
// is null for no device or one whose information cannot be read, and callers have to test for
// that.
std::unique_ptr<TDevSettings> DevSettingsOf(ICDRomDevice* device) {
  if (!device) return nullptr;
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) != HW_OK) return nullptr;
  return GlobalSettings().CreateDevSettings(
      DeviceIdentification(reinterpret_cast<const std::uint8_t*>(&info), sizeof info));
}

// Empty for a null device or one that does not answer, so it can go straight into a message.
QString DeviceName(IBlockDevice* device) {
  TDeviceInfo info{};
  if (!device || device->GetDeviceInfo(&info) != HW_OK) return QString();
  return QString::fromStdString(orv::hw::GetFixedText(info.Name));
}

}  // namespace

// Qt's "offscreen" and "minimal" platforms draw nothing a person could see, and an empty name
// means there is no GUI platform. RunAutomationSetup uses the answer to decide whether anybody can
// reply to a job's questions.
bool DisplayPresent() {
  const QString platform = QGuiApplication::platformName();
  return !platform.isEmpty() && platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal") &&
         platform != QStringLiteral("minimalegl");
}

// =============================================================================================
// Creation

TCDCopyForm::TCDCopyForm(TCopyModel& model, TCopySettings& settings, TCopyFormOptions options, QWidget* parent)
    : QMainWindow(parent), FUi(std::make_unique<Ui::TCDCopyForm>()), FModel(model), FSettings(settings),
      FOptions(std::move(options)) {
  // The order counts: controls and status panels first, then the device display and the model's
  // callback, then the trees, then the stored settings. The signals are connected after that, so
  // filling the controls does not set off the connected handlers.
  FUi->setupUi(this);
  setObjectName(QStringLiteral("CDCopyForm"));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("StatusIcon"));
  icon->setFixedWidth(18);
  StatusPanel0 = new TStatusPanelText(210, this);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel1 = new QProgressBar(this);
  StatusPanel1->setFixedWidth(75);
  StatusPanel1->setMaximumHeight(14);
  StatusPanel1->setTextVisible(false);
  StatusPanel1->setValue(0);
  StatusPanel2 = new QLabel(this);
  StatusPanel2->setMinimumWidth(50);
  FUi->sbStatus->addWidget(icon);
  FUi->sbStatus->addWidget(StatusPanel0);
  FUi->sbStatus->addWidget(StatusPanel1);
  FUi->sbStatus->addWidget(StatusPanel2, 1);
  FUi->pnlQueueListing->hide();
  QFont marlett = FUi->btnMoveLeft->font();
  FUi->btnMoveLeft->setText(QStringLiteral("\u25C0"));
  FUi->btnMoveRight->setText(QStringLiteral("\u25B6"));
  FUi->btnMoveLeft->setProperty("tag", 1);
  FUi->btnMoveLeft->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
  FUi->btnMoveRight->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
  FUi->tsLog->setProperty("shown", false);
  // The log page stays hidden until OnJobFinished has a log to show on it.
  FUi->pcSettings->setTabVisible(FUi->pcSettings->indexOf(FUi->tsLog), false);
  // Mouse events go to a tree's viewport and key events to the tree itself, so the destination
  // tree needs a filter on both.
  FUi->tvDst->viewport()->installEventFilter(this);
  FUi->tvDst->installEventFilter(this);
  FUi->tvSrc->viewport()->installEventFilter(this);
  // Held true while the window fills itself. It is lifted only around LoadReadSettings and
  // ApplyProfile, where the selection handlers have to run for the drives to be taken up.
  Suppress = true;

  if (GlobalSettings().Developer() && !FOptions.AutomationStart)
    Box(this, QStringLiteral("\n\nDeveloper Mode Activated.\nFor testing purpose only!\n\n"), QStringLiteral("Warning"),
        MB_ICONWARNING);

  FDeviceDisplay = std::make_unique<TCopyDeviceStatusDisplay>(this);
  // A start by automation asks nothing and leaves such files where they are.
  if (!FOptions.AutomationStart && LeftTempFilesExist()) {
    if (Box(this,
            QStringLiteral("An abnormal program termination has left temporary files.\n\nShall they be deleted now?"),
            QString(), MB_ICONWARNING | MB_YESNO) == IDYES)
      DeleteRegisteredTempFiles();
  }
  FUi->btnStart->setText(QStringLiteral("&Start"));

  // Set before the trees are built; RefreshItem ignores an object that has no items yet, so an
  // early call does no harm. The destructor takes the callback away again.
  FModel.OnObjectChanged = [this](TViewObject* o) { RefreshItem(o); };
  BuildTrees();
  Suppress = true;

  if (!FOptions.AutomationStart) {
    FSettings.LoadFormPlacement(this);
    const int view = FSettings.ViewStatus();
    // A value above 1 is the progress view, which StartJob stores because it has just switched to
    // it. The window must not open in that view without a job, so it falls back to view 0.
    if (view > 1) SetViewMode(0, true);
    else SetViewMode(view, false);
    FUi->pcSettings->setTabIcon(FUi->pcSettings->indexOf(FUi->tsRead), DeviceIconOf(1001));
    FUi->pcSettings->setTabIcon(FUi->pcSettings->indexOf(FUi->tsWrite), DeviceIconOf(1000));
    FUi->pcSettings->setTabIcon(FUi->pcSettings->indexOf(FUi->tsHardDisk), DeviceIconOf(1011));
  }
  ResetProgress();
  const QString lastProfile = FSettings.LastProfile();
  Suppress = false;
  LoadReadSettings();
  ApplyProfile(FSettings.CurrentProfile(), true);
  Suppress = true;
  LoadProfileNames();
  // This only marks the name in the list: the selection signal is not connected yet, so the
  // profile is not loaded over the current one that was applied above.
  if (!lastProfile.isEmpty())
    for (int i = 0; i < FUi->lvProfiles->count(); ++i)
      if (FUi->lvProfiles->item(i)->text() == lastProfile) FUi->lvProfiles->setCurrentRow(i);
  FillProcessingList();
  Suppress = false;
  if (!FOptions.AutomationStart) WatchDriveSet();
  // The ring of write buffers (WriteBuffers × 79,680 bytes) is allocated by each job's engine:
  // a write a recorder never completed may still refer to it, so no window keeps one to reuse.

  // Signals.
  connect(FUi->tvSrc, &QTreeWidget::currentItemChanged, this, [this] { OnSourceSelectionChanged(); });
  connect(FUi->tvDst, &QTreeWidget::currentItemChanged, this, [this] { OnDestSelectionChanged(); });
  FUi->tvSrc->setContextMenuPolicy(Qt::CustomContextMenu);
  FUi->tvDst->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi->tvSrc, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnTreeContextMenu(FUi->tvSrc, p); });
  connect(FUi->tvDst, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnTreeContextMenu(FUi->tvDst, p); });
  connect(FUi->btnStart, &QPushButton::clicked, this, [this] { StartJob(); });
  connect(FUi->btnClose, &QPushButton::clicked, this, &QWidget::close);
  // SetViewMode sets this button too and raises Suppress while it does so, which leaves only the
  // user's own press to act on.
  connect(FUi->cbDetails, &QPushButton::toggled, this, [this](bool down) {
    if (!Suppress) SetViewMode(down ? 1 : 0, true);
  });
  connect(FUi->btnMoveLeft, &QPushButton::clicked, this, [this] { OnMove(false); });
  connect(FUi->btnMoveRight, &QPushButton::clicked, this, [this] { OnMove(true); });
  // The signal activated is sent for a choice by the user and not when code sets the index, so the
  // lists can be refilled without running these handlers.
  connect(FUi->cbWriteMethod, &QComboBox::activated, this, [this] { OnWriteMethodChanged(); });
  connect(FUi->cbErrorHandling, &QComboBox::activated, this, [this] { OnErrorHandlingChanged(); });
  // The precision decides whether "Copy read errors" can be offered, so the error handling list is
  // filled anew after it.
  connect(FUi->cbCopyPrecision, &QComboBox::activated, this, [this] {
    CheckProfileModified();
    FillErrorHandling();
  });
  connect(FUi->cbErrorSeek, &QCheckBox::clicked, this, [this] {
    UpdateErrorSeekControls();
    CheckProfileModified();
  });
  connect(FUi->cbSetHardwareReadRetries, &QCheckBox::toggled, this, [this](bool on) {
    FUi->edHardwareReadRetries->setEnabled(on);
    CheckProfileModified();
  });
  for (QComboBox* c : {FUi->cbCloseCDType, FUi->cbWriteSpeed, FUi->cbReadDataSpeed, FUi->cbReadAudioSpeed})
    connect(c, &QComboBox::activated, this, [this] { CheckProfileModified(); });
  for (QCheckBox* c : {FUi->cbSaveToHardDisk, FUi->cbVerify, FUi->cbRepairSubchannelData, FUi->cbCompressData,
                       FUi->cbFixedGaps, FUi->cbCreateAutoProcessing})
    connect(c, &QCheckBox::clicked, this, [this] { CheckProfileModified(); });
  // Unlike activated and clicked, valueChanged also comes when code sets the value.
  // CheckProfileModified therefore has to look at ApplyingProfile and Suppress before it believes
  // a change to be the user's.
  for (QSpinBox* s : {FUi->edSoftwareReadRetries, FUi->edHardwareReadRetries, FUi->edErrorSeekRange})
    connect(s, &QSpinBox::valueChanged, this, [this] { CheckProfileModified(); });
  connect(FUi->lvProfiles, &QListWidget::currentRowChanged, this, [this] { OnProfileSelected(); });
  connect(FUi->btnSaveProfile, &QPushButton::clicked, this, [this] { SaveProfile(); });
  connect(FUi->btnRenameProfile, &QPushButton::clicked, this, [this] { RenameProfile(); });
  connect(FUi->btnDeleteProfile, &QPushButton::clicked, this, [this] { DeleteProfile(); });
  connect(FUi->btnBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  connect(FUi->btnOptions, &QPushButton::clicked, this, [this] { ShowOptions(); });
  connect(FUi->btnClearLog, &QPushButton::clicked, FUi->memLog, &QPlainTextEdit::clear);
  connect(FUi->btnSaveLog, &QPushButton::clicked, this, [this] { SaveLog(); });
  // "&New": each kind's item is made in its dialog (values 0 to begin with); Cancel makes none.
  auto* addMenu = new QMenu(this);
  addMenu->setObjectName(QStringLiteral("pmAddProcessing"));
  const std::pair<const char*, int> kinds[] = {{"&Exclude...", mkExclude}, {"&Mark Error...", mkMarkError},
                                               {"&Patch...", mkPatch}, {"&Skip Track...", mkSkipTrack}};
  for (const auto& [caption, kind] : kinds) {
    // kind is copied into the lambda, because the loop's variable is gone by the time the entry is
    // chosen.
    addMenu->addAction(QString::fromLatin1(caption), this, [this, kind = kind] {
      std::unique_ptr<TModification> item = CreateProcessingItem(this, static_cast<std::uint8_t>(kind));
      if (!item) return;
      FModel.Processing.AddItem(std::move(item));
      FillProcessingList();
    });
  }
  connect(FUi->btnNew, &QPushButton::clicked, this,
          [this, addMenu] { addMenu->popup(FUi->btnNew->mapToGlobal(FUi->btnNew->rect().topRight())); });
  connect(FUi->btnDeleteItem, &QPushButton::clicked, this, [this] { DeleteSelectedProcessingItem(); });
  connect(FUi->btnProperties, &QPushButton::clicked, this, [this] { EditSelectedProcessingItem(); });
  connect(FUi->lvModification, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (FUi->btnProperties->isEnabled()) EditSelectedProcessingItem();
  });
  // The list's popup menu: "Properties" (its default) and "&Delete".
  FUi->lvModification->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FUi->lvModification, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmProcessing"));
    const bool selected = FUi->lvModification->currentItem() != nullptr;
    QAction* properties = menu.addAction(QStringLiteral("Properties"), this, [this] { EditSelectedProcessingItem(); });
    properties->setEnabled(selected);
    menu.setDefaultAction(properties);
    menu.addAction(QStringLiteral("&Delete"), this, [this] { DeleteSelectedProcessingItem(); })->setEnabled(selected);
    menu.exec(FUi->lvModification->viewport()->mapToGlobal(p));
  });
  connect(FUi->btnSaveItems, &QPushButton::clicked, this, [this] {
    orv::dialogs::TFileDialogRequest r;
    r.Owner = this;
    r.Filter = QStringLiteral("CD Copy Information|*.cci|All Files|*.*");
    r.DefaultExt = QStringLiteral("cci");
    r.OverwritePrompt = true;
    if (!orv::dialogs::TDialogService::Instance().SaveFile(r) || r.Files.isEmpty()) return;
    try {
      FModel.Processing.SaveToFile(r.Files.front().toStdString());
    } catch (const std::exception& e) {
      Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
    }
  });
  connect(FUi->btnLoadItems, &QPushButton::clicked, this, [this] {
    orv::dialogs::TFileDialogRequest r;
    r.Owner = this;
    r.Filter = QStringLiteral("Copy Control Information|*.cci|All Files|*.*");
    r.FileMustExist = true;
    if (!orv::dialogs::TDialogService::Instance().OpenFile(r) || r.Files.isEmpty()) return;
    try {
      // The file's "echo" lines are shown as they come.
      FModel.Processing.LoadFromFile(r.Files.front().toStdString(),
                                     [this](const std::string& text, const std::string& caption, unsigned flags) {
                                       Box(this, QString::fromStdString(text), QString::fromStdString(caption), flags);
                                     });
    } catch (const std::exception& e) {
      Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
    }
    // Also runs after a failed load, so that the list shows whatever the model holds by then.
    FillProcessingList();
  });
  connect(FUi->lvModification, &QTreeWidget::currentItemChanged, this, [this] {
    const bool selected = FUi->lvModification->currentItem() != nullptr;
    FUi->btnDeleteItem->setEnabled(selected);
    FUi->btnProperties->setEnabled(selected);
  });
  FUi->btnDeleteItem->setEnabled(false);
  FUi->btnProperties->setEnabled(false);

  // The width is fixed at creation; the height follows the view mode.
  FixedWidth = width();
  setFixedWidth(FixedWidth);
  UpdateControls();
  LoadRecorderInfo();

  // A start for a disc image selects the hard disk as the source and opens the file dialog at
  // once; if that is cancelled, FQuitRequested is set. DiscImageStart stays true until Browse has
  // got a file.
  if (FOptions.DiscImageStart) {
    SelectSourceObject(FModel.HardDisk());
    DiscImageStart = true;
    if (!Browse()) FQuitRequested = true;
  }
}

TCDCopyForm::~TCDCopyForm() {
  // The model comes from outside and holds a callback into this window. The callback is removed
  // first, so that clearing the model cannot reach a window that is being destroyed.
  FModel.OnObjectChanged = nullptr;
  FModel.Clear();
}

// =============================================================================================
// The trees

void TCDCopyForm::BuildTrees() {
  // The old value is put back at the end, not false, because the constructor and RebuildTrees call
  // this with their own suppression in force.
  const bool old = Suppress;
  Suppress = true;
  // The map is emptied together with the trees, because clear deletes the items whose addresses it
  // holds.
  FItems.clear();
  FUi->tvSrc->clear();
  FUi->tvDst->clear();
  FModel.Build(FDeviceDisplay.get(), FOptions.ChangerFirstDelayMs, FOptions.ChangerPeriodMs);
  // An object can stand in both trees. Each tree is filled by its own pass, and AddItems joins the
  // two items in one entry of FItems.
  for (TViewObject* o : FModel.SourceTop()) AddItems(o, FUi->tvSrc->invisibleRootItem(), nullptr);
  for (TViewObject* o : FModel.DestTop()) AddItems(o, nullptr, FUi->tvDst->invisibleRootItem());
  for (QTreeWidget* t : {FUi->tvSrc, FUi->tvDst}) {
    const bool any = t->topLevelItemCount() > 0;
    t->setEnabled(any);
    for (int i = 0; i < t->topLevelItemCount(); ++i) t->topLevelItem(i)->setExpanded(true);
  }
  if (FUi->tvSrc->topLevelItemCount() > 0) FUi->tvSrc->setCurrentItem(FUi->tvSrc->topLevelItem(0));
  const bool changers = !FModel.Changers().empty();
  FUi->btnMoveLeft->setVisible(changers);
  FUi->btnMoveRight->setVisible(changers);
  Suppress = old;
}

// Adds an object and its descendants below the given parents; a null parent means that this tree
// is not being filled. An object left out of a tree passes null on, so its children are left out
// of that tree as well.
void TCDCopyForm::AddItems(TViewObject* o, QTreeWidgetItem* srcParent, QTreeWidgetItem* dstParent) {
  QTreeWidgetItem* s = nullptr;
  QTreeWidgetItem* d = nullptr;
  if (srcParent && o->InSource) {
    s = new QTreeWidgetItem(srcParent);
    s->setData(0, kObjectRole, QVariant::fromValue(static_cast<void*>(o)));
  }
  if (dstParent && o->InDest) {
    d = new QTreeWidgetItem(dstParent);
    d->setData(0, kObjectRole, QVariant::fromValue(static_cast<void*>(o)));
  }
  // Only the side filled in this pass is written, so the pass for the destination tree keeps the
  // source item entered before.
  auto& pair = FItems[o];
  if (s) pair.first = s;
  if (d) pair.second = d;
  RefreshItem(o);
  for (auto& c : o->Children) AddItems(c.get(), s, d);
}

// Brings both items of an object in line with its caption, image, cut mark and check state. It
// serves as the model's change callback and so may be called for an object that has no items,
// which is ignored.
void TCDCopyForm::RefreshItem(TViewObject* o) {
  auto it = FItems.find(o);
  if (it == FItems.end()) return;
  const bool old = Suppress;
  Suppress = true;
  for (QTreeWidgetItem* item : {it->second.first, it->second.second}) {
    if (!item) continue;
    item->setText(0, o->Caption);
    item->setIcon(0, DeviceImage(o->Image, o->HoldsMedium() && o->Movable()));
    item->setForeground(0, o->Cut ? palette().brush(QPalette::Disabled, QPalette::Text) : palette().brush(QPalette::Text));
    // A cut object is greyed, closed and shown without the mark for opening it, although its
    // children remain in the tree.
    if (o->Cut) {
      item->setExpanded(false);
      item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    } else {
      item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
  }
  // Check marks exist in the destination tree only. A state that is neither checked nor partly
  // checked is shown as unchecked.
  if (QTreeWidgetItem* d = it->second.second)
    d->setData(0, Qt::CheckStateRole, o->CheckState == csChecked   ? Qt::Checked
                                      : o->CheckState == csPartly ? Qt::PartiallyChecked
                                                                  : Qt::Unchecked);
  Suppress = old;
}

void TCDCopyForm::RefreshAllChecks() {
  for (auto& [o, items] : FItems) RefreshItem(o);
}

// Null gives null, so the result of currentItem or itemAt can be passed in without a test.
TViewObject* TCDCopyForm::ObjectOf(QTreeWidgetItem* item) const {
  return item ? static_cast<TViewObject*>(item->data(0, kObjectRole).value<void*>()) : nullptr;
}

// Null for an unknown object and also for one that stands in the destination tree only.
QTreeWidgetItem* TCDCopyForm::SourceItem(TViewObject* o) const {
  auto it = FItems.find(o);
  return it == FItems.end() ? nullptr : it->second.first;
}
QTreeWidgetItem* TCDCopyForm::DestItem(TViewObject* o) const {
  auto it = FItems.find(o);
  return it == FItems.end() ? nullptr : it->second.second;
}

// Throws away the trees and the model's objects, loads the hardware library anew and builds both
// again. Every TViewObject pointer is invalid afterwards: choices are therefore carried over as
// captions, and RunCommand, which works on such an object, queues this call. OnDriveSetChanged
// puts it off while a job runs.
void TCDCopyForm::RebuildTrees() {
  // The user's choice survives the rebuild where its drives are still there: the selected source
  // and destination and the checked destinations, by their captions.
  const QString source = FUi->tvSrc->currentItem() ? FUi->tvSrc->currentItem()->text(0) : QString();
  const QString destination = FUi->tvDst->currentItem() ? FUi->tvDst->currentItem()->text(0) : QString();
  QStringList checked;
  for (TViewObject* o : FModel.DestTop())
    if (o->CheckState == csChecked) checked << o->Caption;
  // Items and objects go before the library is loaded again, since the objects hold interfaces of
  // its devices. Suppress keeps the emptied trees from running the selection handlers.
  Suppress = true;
  FItems.clear();
  FUi->tvSrc->clear();
  FUi->tvDst->clear();
  FModel.Clear();
  try {
    // A failure is reported and the rebuild goes on, so the trees show what the model can still
    // find.
    ReloadHardwareLibrary();
  } catch (const std::exception& e) {
    Box(this, QString::fromUtf8(e.what()), QString(), MB_ICONERROR);
  }
  BuildTrees();
  // Recorded after the rebuild, so that the next change of the folder is compared with the drives
  // the trees were built for.
  FDriveSetSeen = DriveSetEntries();
  for (QTreeWidget* tree : {FUi->tvSrc, FUi->tvDst}) {
    const QString& caption = tree == FUi->tvSrc ? source : destination;
    for (int i = 0; !caption.isEmpty() && i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == caption) tree->setCurrentItem(tree->topLevelItem(i));
  }
  // ToggleCheck is what a click uses too, so the marks come back in the same way. As it toggles,
  // it is called only for an unchecked object; otherwise it would take away a mark that is already
  // set.
  for (TViewObject* o : FModel.DestTop())
    if (checked.contains(o->Caption) && o->CheckState == csUnchecked) FModel.ToggleCheck(o);
  // OnSourceSelectionChanged was suppressed, so the model is told here which source is selected.
  FModel.SourceSelection = ObjectOf(FUi->tvSrc->currentItem());
  Suppress = false;
  LoadRecorderInfo();
  UpdateControls();
  LoadReadSettings();
}

// One folder stands for one drive. The names are sorted so that two lists can be compared with ==.
QStringList TCDCopyForm::DriveSetEntries() const {
  QStringList names = QDir(QString::fromStdString(orv::paths::VDriveDir())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

void TCDCopyForm::WatchDriveSet() {
  // The system's device arrival and removal: a drive's folder comes or goes in the drive set.
  FDriveSetSeen = DriveSetEntries();
  FDriveSetWatch = new QFileSystemWatcher(this);
  const QString folder = QString::fromStdString(orv::paths::VDriveDir());
  if (QDir(folder).exists()) FDriveSetWatch->addPath(folder);
  // A drive is set up in several steps: the trees are rebuilt once its folder has settled.
  FDriveSetSettle = new QTimer(this);
  FDriveSetSettle->setSingleShot(true);
  FDriveSetSettle->setInterval(300);
  // Each change starts the single-shot timer again, so a burst of changes leads to one timeout,
  // 300 ms after the last of them.
  connect(FDriveSetWatch, &QFileSystemWatcher::directoryChanged, FDriveSetSettle, qOverload<>(&QTimer::start));
  connect(FDriveSetSettle, &QTimer::timeout, this, [this] { OnDriveSetChanged(); });
}

// A change in the folder need not change the set of names, and then nothing happens. While a job
// runs FDriveSetSeen keeps its old value, so the call queued by RestoreWindow still sees the
// difference. A drive that has come and gone in the meantime causes no rebuild.
void TCDCopyForm::OnDriveSetChanged() {
  if (DriveSetEntries() == FDriveSetSeen) return;
  if (JobRunning()) {
    FRebuildPending = true;   // after the job (RestoreWindow)
    return;
  }
  RebuildTrees();
}

void TCDCopyForm::SelectSourceObject(TViewObject* o) {
  if (QTreeWidgetItem* item = SourceItem(o)) FUi->tvSrc->setCurrentItem(item);
}

void TCDCopyForm::SelectDestinationObject(TViewObject* o) {
  if (QTreeWidgetItem* item = DestItem(o)) FUi->tvDst->setCurrentItem(item);
}

void TCDCopyForm::SelectSourceDevice(IBlockDevice* device) {
  if (FModel.SelectSourceDevice(device)) SelectSourceObject(FModel.SourceSelection);
}

// Does nothing during a job. The marks decide which recorder is the destination, and with it the
// speeds and methods on offer, so the write page is loaded again after a toggle.
void TCDCopyForm::ToggleDestination(TViewObject* o) {
  if (!o || JobRunning()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FModel.ToggleCheck(o);
  QApplication::restoreOverrideCursor();
  LoadRecorderInfo();
  UpdateControls();
}

// The settings are saved before the model learns of the new source, because SaveDeviceSettings
// asks the model which drive the controls belong to. The other way round, the speeds and retries
// of the old drive would be stored for the new one.
void TCDCopyForm::OnSourceSelectionChanged() {
  if (Suppress) return;
  SaveDeviceSettings();
  FModel.SourceSelection = ObjectOf(FUi->tvSrc->currentItem());
  UpdateControls();
  LoadReadSettings();
}

// As with the source, the controls are saved while the model still names the old recorder.
// Recorder information is loaded only for a top-level node, whereas UpdateControls runs for each
// selection.
void TCDCopyForm::OnDestSelectionChanged() {
  if (Suppress) return;
  SaveDeviceSettings();
  SelectedByClick = false;
  TViewObject* o = ObjectOf(FUi->tvDst->currentItem());
  SelectedByClick = FModel.SelectDestination(o);
  if (o && !o->Parent) LoadRecorderInfo();
  UpdateControls();  // the move buttons follow every selection
}

// Returning true ends an event here, and the tree never sees it. What no branch claims goes to the
// base class.
bool TCDCopyForm::eventFilter(QObject* watched, QEvent* event) {
  // The destination tree's check marks: a click on a node's check box or Space toggles it with
  // its descendants, without changing the selection.
  if (watched == FUi->tvDst->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    QTreeWidgetItem* item = FUi->tvDst->itemAt(me->pos());
    if (item && me->button() == Qt::LeftButton) {
      const QRect r = FUi->tvDst->visualItemRect(item);
      // The first 22 pixels of a row count as its check box. If the row begins at x = 20, a press
      // from 20 to 41 toggles the mark, and one at 42 goes on to the tree and selects the node.
      if (me->pos().x() >= r.left() && me->pos().x() < r.left() + 22) {
        ToggleDestination(ObjectOf(item));
        return true;
      }
    }
  }
  // A right press only names the node the pop-up menu is for: neither tree's selection (nor the
  // destination check marks that follow it) changes. The menu comes with the press's context
  // menu event.
  if ((watched == FUi->tvDst->viewport() || watched == FUi->tvSrc->viewport()) &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
       event->type() == QEvent::MouseButtonDblClick) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
    return true;
  // The second press of two quick clicks on a check box arrives as a double click. It is
  // swallowed, so that the tree does not open or close the node in response.
  if (watched == FUi->tvDst->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    auto* me = static_cast<QMouseEvent*>(event);
    QTreeWidgetItem* item = FUi->tvDst->itemAt(me->pos());
    if (item && me->pos().x() < FUi->tvDst->visualItemRect(item).left() + 22) return true;
  }
  if (watched == FUi->tvDst && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    ToggleDestination(ObjectOf(FUi->tvDst->currentItem()));
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// The window's own menu. A window manager keeps its caption's menu to itself, so the copier's
// command there ("&About...") is offered by a right click on the window wherever no control has a
// menu of its own (panels, buttons, labels, the status bar), and by the menu key.
void TCDCopyForm::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("pmWindow"));
  menu.addAction(QStringLiteral("&About..."), this, [this] { ShowAbout(); });
  menu.exec(event->globalPos());
  event->accept();
}

void TCDCopyForm::ShowAbout() {
  TAboutDlg about(this);
  // The suite's programs carry the suite's version; the libraries carry none on Linux.
  const QString version = QCoreApplication::applicationVersion();
  about.AddModuleInfo(QString::fromStdString(orv::paths::ProgramFile()), QStringLiteral("Twinmark"), version);
  // The burning program the machine settings name, else the one beside this program.
  QString burner = GlobalSettings().GetProgPath(0);
  if (burner.isEmpty())
    burner = QDir(QString::fromStdString(orv::paths::ProgramDir())).filePath(QStringLiteral("discwright"));
  about.AddModuleInfo(burner, QStringLiteral("Discmark"), version);
  if (HardwareLibraryLoaded())
    about.AddModuleInfo(QString::fromStdString(HardwareLibraryFile()), QStringLiteral("CD-R Drivers"));
  about.AddModuleInfo(QStringLiteral("libDUZAZ.so"), QStringLiteral("DUZAZ Interface"));
  about.AddModuleInfo(QStringLiteral("drivers/duzaz.ko"), QStringLiteral("DUZAZ Driver"));
  orv::ui::AddSuiteCredits(about);
  about.exec();
}

void TCDCopyForm::OnTreeContextMenu(QTreeWidget* tree, const QPoint& pos) {
  // The menu belongs to the node under the pointer, which need not be the selected one. A click on
  // empty space gives no object and no menu.
  QTreeWidgetItem* item = tree->itemAt(pos);
  TViewObject* o = ObjectOf(item);
  if (!o) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("pmTreeItem"));
  const auto commands = o->Commands();
  for (const TCommandInfo& c : commands) {
    // A caption of "-" stands for a separating line. Otherwise the id is copied into the lambda,
    // as c lasts only for one turn of the loop.
    if (c.Caption == QStringLiteral("-")) menu.addSeparator();
    else menu.addAction(c.Caption, this, [this, o, id = c.Id] { RunCommand(o, id); });
  }
  // A node with commands of its own does not show this entry; it stands in for nodes that offer
  // none.
  menu.addAction(QStringLiteral("Properties"), this, [this, o] { RunCommand(o, TCommandId::Properties); })
      ->setVisible(commands.empty());
  menu.exec(tree->viewport()->mapToGlobal(pos));
}

void TCDCopyForm::RunCommand(TViewObject* o, TCommandId id) {
  // Null for a node that is no device, in which case the commands do nothing. Exceptions from a
  // command end in this function: an abort by the user passes without a word, anything else is
  // shown.
  auto* view = dynamic_cast<TViewDevice*>(o);
  try {
    switch (id) {
      case TCommandId::Eject:
        if (view && view->Device) view->Device->Eject();
        break;
      case TCommandId::Erase:
      case TCommandId::Capacity:
        if (view) {
          if (ComPtr<ICDRDevice> r = view->Device.As<ICDRDevice>()) RunDeviceOperation(r.Get(), id == TCommandId::Erase);
        }
        break;
      case TCommandId::AddAsWriter:
      case TCommandId::ChangeDriver:
        // A driver stored for the drive takes effect once the hardware library is loaded again:
        // the trees are rebuilt (the drive's objects, this one included, are new then).
        if (view && ChangeDriver(view->Device.Get(), this))
          QMetaObject::invokeMethod(this, [this] { RebuildTrees(); }, Qt::QueuedConnection);
        break;
      case TCommandId::Properties:
        if (view && view->Device) {
          // The controls are stored before the window opens and read back after it has closed, so
          // that what was changed there is not overwritten by the next save of the controls. The
          // inner block destroys the form before the values are loaded.
          SaveDeviceSettings();  // WM_SAVEDEVICESETTINGS
          {
            TSCSIDevicePropForm form(view->Device.Get(), this);
            form.exec();
          }
          LoadReadSettings();  // WM_LOADDEVICESETTINGS
        }
        break;
      case TCommandId::Separator: break;
    }
  } catch (const std::exception& e) {
    if (!IsUserAbort(e)) Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
  }
}

void TCDCopyForm::RunDeviceOperation(ICDRDevice* recorder, bool erase) {
  // The work runs on the operation window's worker: the window shows its progress and its
  // Cancel stops it; the questions are asked from there, owned by the operation window.
  const QString name = [&] {
    TDeviceInfo info{};
    recorder->GetDeviceInfo(&info);
    return QString::fromStdString(orv::hw::GetFixedText(info.Name));
  }();
  // These four are filled by the worker and read only after Execute has returned.
  QString error;
  bool erased = false;
  TCapacityResult capacity;
  TDiscInfo disc{};
  auto* form = new TOperationStatusForm(
      [&](TOperationStatusForm* f) {
        TOperationUi ui;
        ui.Status = [f](const QString& t) { f->SetStatusText(t); };
        ui.Ask = [f](const QString& t, const QString& c, unsigned flags) { return Box(f, t, c, flags); };
        ui.Progress = [f](std::int32_t position, std::int32_t max) {
          f->SetMax(max);
          f->SetPosition(position);
        };
        ui.Cancelled = f->CancelFlag();
        try {
          if (erase) {
            f->StartFakeProgress(500);
            erased = EraseDisc(recorder, ui);
          } else {
            capacity = DetermineCapacity(recorder, ui);
            // The capacity is offered for the media list together with the description of the
            // disc, so a result without that description is dropped.
            if (capacity.Determined && recorder->GetDiskInfo(&disc, 0) != HW_OK) capacity.Determined = false;
          }
        } catch (const std::exception& e) {
          // The exception is turned into text here, in the worker, and shown by the window
          // afterwards. A cancel is not an error: the text then stays empty and no box appears.
          if (!IsUserAbort(e) && !f->Cancelled()) error = QString::fromUtf8(e.what());
        }
        f->StopFakeProgress();
      },
      this);
  form->setObjectName(erase ? QStringLiteral("EraseOperation") : QStringLiteral("CapacityOperation"));
  form->setWindowTitle(erase ? QStringLiteral("Erase disc - %1").arg(name) : QStringLiteral("Determine Capacity"));
  form->SetOptions(TOperationStatusForm::opCancel | TOperationStatusForm::opProgress);
  form->SetIcon(2, QStringLiteral("1000"));
  form->SetStatusText(QStringLiteral("Checking inserted disc."));
  form->Execute(true);
  if (!error.isEmpty()) {
    Box(this, ErrorBoxText(error), ApplicationTitle(), MB_ICONERROR);
    return;
  }
  if (erase) {
    if (erased) StatusPanel0->setText(QStringLiteral("The disc was erased."));
    return;
  }
  if (!capacity.Determined) return;
  // The measured capacity is offered for the media list, as the user describes the disc.
  if (DescribeMedium(disc, capacity.Determined_, this, MediaDescDialogExec()))
    StatusPanel0->setText(QStringLiteral("The capacity of the disc was saved in the media list."));
}

// Gives access to one function object shared by the whole program, empty at first. It is handed to
// DescribeMedium, so a function stored here can take over the running of the dialog.
std::function<int(TMediaDescDlg&)>& MediaDescDialogExec() {
  static std::function<int(TMediaDescDlg&)> exec;
  return exec;
}

// Moves a medium between the selected source and destination, in the direction the button gives.
// Both must have an element address other than 0 and belong to the same changer; otherwise the
// call ends without a word.
void TCDCopyForm::OnMove(bool toDestination) {
  TViewObject* src = FModel.SourceSelection;
  TViewObject* dst = FModel.DestSelection;
  if (!src || !dst || !src->ElementAddress() || !dst->ElementAddress()) return;
  ComPtr<IJukeBox> box = src->GetJukeBox();
  if (!box || box.Get() != dst->GetJukeBox().Get()) return;
  // The status threads rest while the medium is moved and the elements are read. They are started
  // again below, so no return may be placed between the two calls.
  FModel.PauseStatusThreads(true);
  const std::uint32_t from = toDestination ? src->ElementAddress() : dst->ElementAddress();
  const std::uint32_t to = toDestination ? dst->ElementAddress() : src->ElementAddress();
  const std::int32_t r = box->MoveMedium(from, to);
  for (TViewObject* o : {src, dst}) {
    // The marks follow the changer's own report on each element and not the result of the move.
    // After a failed move the disc is therefore still shown where the changer finds it.
    if (box->ReadElementStatus(o->ElementAddress()) == esFull) o->Flags |= vfMedium;
    else o->Flags &= static_cast<std::uint8_t>(~vfMedium);
    RefreshItem(o);
  }
  FModel.PauseStatusThreads(false);
  if (r != 0)
    Box(this, QStringLiteral("Medium from %1 could not\nbe transfered to %2.")
                  .arg((toDestination ? src : dst)->GetDisplayName(), (toDestination ? dst : src)->GetDisplayName()),
        ApplicationTitle(), MB_ICONERROR);
  UpdateControls();
}

// =============================================================================================
// Controls

void TCDCopyForm::UpdateControls() {
  // Works out from the selected pair which controls can be used, and is called after each change
  // that may affect them. It can run any number of times: a box's value is remembered only while
  // the box is enabled, so a value forced by an earlier run is not mistaken for the user's choice.
  TViewObject* srcSel = FModel.SourceSelection;
  TViewObject* dstSel = FModel.DestSelection;
  // 1. The move buttons.
  const bool movable = srcSel && dstSel && srcSel->Movable() && dstSel->Movable() && srcSel != dstSel && !JobRunning();
  // A move needs a disc on one side and an empty place on the other, so at most one of the two
  // buttons is enabled.
  FUi->btnMoveRight->setEnabled(movable && srcSel->HoldsMedium() && !dstSel->HoldsMedium());
  FUi->btnMoveLeft->setEnabled(movable && !srcSel->HoldsMedium() && dstSel->HoldsMedium());
  if (!srcSel) return;
  TViewObject* source = srcSel;
  TViewObject* destination = FModel.GetDestinationObject();
  // 2. A slot as source needs a free drive of its changer.
  bool noFreeDrive = false;
  if (source->Flags & vfSlot) {
    // Assumed to be true until an empty drive of the changer is found that either cannot write or
    // is not checked as a destination.
    noFreeDrive = true;
    if (TViewJukeBox* box = source->JukeBoxView())
      for (TViewDevice* d : box->Drives())
        if (!d->HoldsMedium() && (d->ReadOnly() || d->CheckState == csUnchecked)) noFreeDrive = false;
  }
  // The numbers are the data of the list entries: 0 is "Stop copying on read error" and, for the
  // write method, 3 is "Raw data". A list without a selection yields 0 and so counts as stopping.
  const bool stopOnErrors = FUi->cbErrorHandling->currentData().toInt() == 0;
  const bool raw = FUi->cbWriteMethod->currentData().toInt() == 3 && FUi->cbWriteMethod->currentIndex() >= 0;
  // 3. Combinations that must go through the hard disk.
  if (destination && (source == destination || (destination->Flags & vfSlot) || noFreeDrive || raw)) {
    // On a second run the box is disabled and shows the forced value, which must not be remembered
    // as the user's. The profile is set along with the box, so a later comparison finds no
    // difference between them.
    if (stopOnErrors && FUi->cbSaveToHardDisk->isEnabled()) RememberedHardDiskFirst = FUi->cbSaveToHardDisk->isChecked();
    FSettings.CurrentProfile().SetSaveToHardDisk(true);
    FUi->cbSaveToHardDisk->setChecked(true);
    FUi->cbSaveToHardDisk->setEnabled(false);
  } else if (stopOnErrors && source != destination && !FUi->cbSaveToHardDisk->isEnabled() &&
             destination != FModel.HardDisk() && source != FModel.HardDisk()) {
    // No longer forced: the user's own choice comes back.
    FUi->cbSaveToHardDisk->setEnabled(true);
    FUi->cbSaveToHardDisk->setChecked(RememberedHardDiskFirst);
  }
  // 4.
  FUi->cbErrorHandling->setEnabled(true);
  FUi->cbCopyPrecision->setEnabled(FUi->cbCopyPrecision->count() > 1);
  const int hd = FUi->pcSettings->indexOf(FUi->tsHardDisk);
  const int wr = FUi->pcSettings->indexOf(FUi->tsWrite);
  const int rd = FUi->pcSettings->indexOf(FUi->tsRead);
  bool copiesShown = true;
  if (destination && destination == FModel.HardDisk()) {
    // 5. An image is written.
    FUi->pcSettings->setTabVisible(hd, true);
    FUi->pcSettings->setTabVisible(rd, true);
    FUi->pcSettings->setTabVisible(wr, false);
    FUi->cbSingleTracks->setVisible(true);
    // A checked cbSimulate means that there is no simulation, whatever its name says. The user's
    // choice is remembered before the box is forced, and NoSimulationForcedOff tells
    // OnWriteMethodChanged that the empty box was not chosen by the user.
    if (FUi->cbSimulate->isEnabled()) RememberedNoSimulation = FUi->cbSimulate->isChecked();
    FUi->cbSimulate->setEnabled(false);
    FUi->cbSimulate->setChecked(false);
    NoSimulationForcedOff = true;
    if (FUi->cbSaveToHardDisk->isEnabled()) RememberedHardDiskFirst = FUi->cbSaveToHardDisk->isChecked();
    FUi->cbSaveToHardDisk->setEnabled(false);
    FUi->cbSaveToHardDisk->setChecked(false);
    copiesShown = false;
  } else if (source == FModel.HardDisk()) {
    // 6. An image is written to discs.
    FUi->pcSettings->setTabVisible(hd, true);
    FUi->pcSettings->setTabVisible(wr, true);
    FUi->pcSettings->setTabVisible(rd, false);
    FUi->cbSingleTracks->setVisible(false);
    if (!FUi->cbSimulate->isEnabled()) {
      FUi->cbSimulate->setEnabled(true);
      FUi->cbSimulate->setChecked(RememberedNoSimulation);
    }
    NoSimulationForcedOff = false;
    if (FUi->cbSaveToHardDisk->isEnabled()) RememberedHardDiskFirst = FUi->cbSaveToHardDisk->isChecked();
    FUi->cbSaveToHardDisk->setEnabled(false);
    FUi->cbSaveToHardDisk->setChecked(false);
    FUi->cbErrorHandling->setEnabled(false);
    FUi->cbCopyPrecision->setEnabled(false);
    copiesShown = destination && !destination->Parent;
  } else {
    // 7. Disc to disc.
    FUi->pcSettings->setTabVisible(hd, false);
    FUi->pcSettings->setTabVisible(wr, true);
    FUi->pcSettings->setTabVisible(rd, true);
    if (stopOnErrors && source != destination && !FUi->cbSaveToHardDisk->isEnabled() &&
        !(destination && ((destination->Flags & vfSlot) || noFreeDrive || raw))) {
      FUi->cbSaveToHardDisk->setEnabled(true);
      FUi->cbSaveToHardDisk->setChecked(RememberedHardDiskFirst);
    }
    // A destination inside a changer has a parent node and takes no number of copies; the field is
    // then hidden and set to 1 below.
    copiesShown = !destination || !destination->Parent;
  }
  // 8.
  FUi->Label3->setVisible(copiesShown);
  FUi->fedCopies->setVisible(copiesShown);
  if (!copiesShown) FUi->fedCopies->setValue(1);
  // The Start button: a source, a destination, no device busy.
  // With a destination recorder the source must hold a disc; without one (an image is made, or
  // a changer's slots are written) a destination and a source other than the hard disk do.
  const bool canStart = !JobRunning() && destination &&
                        (FModel.GetDestinationRecorder() ? source->HoldsMedium()
                                                         : source != FModel.HardDisk() && source->HoldsMedium());
  // During a job this button serves as Cancel, and its state belongs to StartJob and
  // RestoreWindow.
  if (!JobRunning()) FUi->btnStart->setEnabled(canStart && !DeviceBusy);
  const int recorders = static_cast<int>(FModel.CheckedRecorders().size());
  FUi->lblSelection->setText(destination == FModel.HardDisk() ? QStringLiteral("Image on the hard disk")
                             : recorders > 0 ? QStringLiteral("%1 recorder(s) checked").arg(recorders)
                                             : QString());
}

void TCDCopyForm::SetStatusTextLabel(const QString& text) {
  FUi->lblStatus->setText(text.isEmpty() ? QStringLiteral("Idle...") : text);
}

void TCDCopyForm::ResetProgress() {
  FUi->pbTrack->setValue(0);
  FUi->pbTotal->setValue(0);
  FUi->lblTrackProgress->setText(QStringLiteral("0%"));
  FUi->lblTotalProgress->setText(QStringLiteral("0%"));
  FUi->lblProgress->setText(QStringLiteral("(None)"));
  FUi->lblStatus->setText(QStringLiteral("Idle..."));
}

// Mode 0 is the small window, 1 adds the detail pages, and 2 shows a job's progress in place of
// the normal controls. With resize false only the panels change, as the constructor needs after it
// has loaded the stored placement.
void TCDCopyForm::SetViewMode(int mode, bool resize) {
  const int previous = FViewMode;
  const bool old = Suppress;
  Suppress = true;
  FUi->pnlStdControl->setVisible(mode != 2);
  FUi->pnlProgress->setVisible(mode == 2);
  FUi->pnlDetails->setVisible(mode == 1);
  FUi->cbDetails->setVisible(mode != 2);
  FUi->cbDetails->setChecked(mode == 1);
  if (mode == 1) FUi->pcSettings->setCurrentWidget(FUi->tsProfiles);
  FViewMode = mode;
  Suppress = old;
  // Has to come before the resize: the larger minimum of the old mode would keep the window from
  // shrinking.
  UpdateMinimumHeight();
  if (resize && previous != mode) {
    // The height changes by the heights of the panels that come and go, so room added by the user
    // is kept. Coming back from the progress view starts from the minimum plus 160 instead.
    int h = height();
    if (mode == 0 && previous == 1) h -= FUi->pnlDetails->height();
    else if (mode == 1 && previous == 0) h += FUi->pnlDetails->maximumHeight();
    else if (mode == 2) h += FUi->pnlProgress->maximumHeight() - FUi->pnlStdControl->maximumHeight() -
                             (previous == 1 ? FUi->pnlDetails->maximumHeight() : 0);
    else h = minimumHeight() + 160;
    QWidget::resize(width(), std::max(h, minimumHeight()));
  }
  // A window whose bottom edge is below the screen moves up.
  if (QScreen* s = screen(); s && isVisible()) {
    // The window goes to 40 pixels above the lower edge of the usable area, but not beyond its
    // upper edge. With an area from 0 to 1039 and a frame 700 high, the new top is 1039 - 40 - 700
    // = 299.
    const QRect avail = s->availableGeometry();
    if (frameGeometry().bottom() > avail.bottom())
      move(x(), std::max(avail.top(), avail.bottom() - 40 - frameGeometry().height()));
  }
}

// Adds up the parts visible in the present mode, so FViewMode must have been set before the call.
void TCDCopyForm::UpdateMinimumHeight() {
  int h = FUi->sbStatus->sizeHint().height() + FUi->pnlBtns->maximumHeight() + 80 + 2 * 4;
  if (FViewMode != 2) h += FUi->pnlStdControl->maximumHeight();
  if (FViewMode == 1) h += FUi->pnlDetails->maximumHeight();
  if (FViewMode == 2) h += FUi->pnlProgress->maximumHeight();
  setMinimumHeight(h);
}

void TCDCopyForm::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

// =============================================================================================
// The "Write" and "Read" pages

void TCDCopyForm::FillSpeedCombo(QComboBox* combo, int firstKind, int dvdValue, int deviceKind, std::uint64_t mask) {
  // Bit n - 1 of the mask stands for speed n, and n is kept as the data of the entry: a mask of
  // 0x8 offers 4x with 600 KB/s, at 150 KB/s for each step. A mask of 0 leaves the list empty and
  // disabled. firstKind 1 puts "Automatic" on top and 2 "Maximum", both with the data 0.
  combo->clear();
  const bool cd = deviceKind == 0 || deviceKind == 1 || deviceKind == 2 || deviceKind == 8 || deviceKind == 9 ||
                  deviceKind == 254;
  const bool dvd = dvdValue > 7 && ((deviceKind >= 3 && deviceKind <= 7) || deviceKind == 254);
  for (int n = 1; n <= 64; ++n) {
    if (!(mask & (std::uint64_t{1} << (n - 1)))) continue;
    QString text;
    if (cd) text += QStringLiteral("%1x CD ").arg(n);
    // The DVD figure is a ninth of the CD speed, with one decimal: n = 18 reads 2.0x.
    if (dvd) text += QStringLiteral("%1x DVD").arg(n / 9.0, 4, 'f', 1);
    text += QStringLiteral("(%1 KB/s)").arg(QLocale().toString(n * 150));
    combo->addItem(text, n);
  }
  if (combo->count() == 0) {
    combo->setEnabled(false);
    return;
  }
  // Added after the count was tested, so that this entry alone cannot make a list without speeds
  // look usable.
  if (firstKind == 1) combo->insertItem(0, QStringLiteral("Automatic"), 0);
  if (firstKind == 2) combo->insertItem(0, QStringLiteral("Maximum"), 0);
  combo->setEnabled(true);
  combo->setCurrentIndex(0);
}

// Fills the write page from the destination recorder: speeds first, then methods, and through
// OnWriteMethodChanged the lists that depend on the method. Without a recorder
// FRecorderInformation is emptied, so nothing the last recorder could do stays on offer.
void TCDCopyForm::LoadRecorderInfo() {
  ComPtr<ICDRDevice> recorder = FModel.GetDestinationRecorder();
  TViewObject* source = FModel.SourceSelection;
  if (!recorder) {
    FUi->cbWriteSpeed->setEnabled(false);
    FUi->lblWriteSpeed->setEnabled(false);
    FUi->cbWriteMethod->setCurrentIndex(-1);
    FUi->cbWriteMethod->setEnabled(false);
    FRecorderInformation = TRecorderInfo{};
    OnWriteMethodChanged();
  } else {
    TDiscInfo disc{};
    recorder->GetDiskInfo(&disc, 0);
    int tries = 0;
    // The recorder is asked up to 50 times, with no pause between the attempts. If it fails each
    // time the method returns before the lists are refilled.
    while (recorder->GetRecorderInfo(&FRecorderInformation) != 0) {
      if (++tries >= 50) {
        Box(this, QStringLiteral("Information about device %1 could not be retrieved.").arg(DeviceName(recorder.Get())),
            ApplicationTitle(), MB_ICONERROR);
        return;
      }
    }
    const TRecorderInfo& ri = FRecorderInformation;
    const std::uint32_t speeds = ri.WriteSpeeds;
    std::uint64_t mask = speeds;
    // The recorder reports speeds in 32 bits. The highest one, for 32x, also stands for everything
    // above it, so it switches on the bits for 33x to 64x.
    if (speeds & 0x80000000u) mask |= 0xFFFFFFFF00000000ull;
    FillSpeedCombo(FUi->cbWriteSpeed, 1, ri.FeatureLevel, ri.MediumClass, mask);
    FUi->cbWriteMethod->clear();
    // The data of an entry is the index into Methods. Index 1 is not offered for choice, but
    // OnWriteMethodChanged consults it to see whether a session can be closed with "Disc at Once".
    if (ri.Methods[0].Supported) FUi->cbWriteMethod->addItem(QStringLiteral("Track at Once"), 0);
    if (ri.Methods[2].Supported) FUi->cbWriteMethod->addItem(QStringLiteral("Disc at Once"), 2);
    if (ri.Methods[3].Supported) FUi->cbWriteMethod->addItem(QStringLiteral("Raw data"), 3);
    // Makes the next OnWriteMethodChanged take the closing method from the profile and not from
    // the list it is about to clear. That method resets the flag at its end.
    WriteMethodFromProfile = true;
    FUi->cbWriteMethod->setCurrentIndex(FUi->cbWriteMethod->findData(FSettings.CurrentProfile().WriteMethod()));
    OnWriteMethodChanged();
    if (FUi->cbWriteMethod->count() > 0) {
      FUi->cbWriteMethod->setEnabled(true);
      // The profile names a method this recorder does not have: the first one on offer is taken,
      // and the dependent lists are filled once more for it.
      if (FUi->cbWriteMethod->currentIndex() < 0) {
        FUi->cbWriteMethod->setCurrentIndex(0);
        OnWriteMethodChanged();
      }
    } else {
      FUi->cbWriteMethod->setEnabled(false);
    }
    FUi->lblWriteSpeed->setEnabled(true);
    if (auto dev = DevSettingsOf(ComPtr<ICDRomDevice>(recorder.Get()).Get())) {
      // A stored -1 stands for "Automatic" at index 0. A speed this recorder does not offer is not
      // found and leaves the selection alone.
      const int speed = dev->WriteSpeed();
      const int i = speed == -1 ? 0 : FUi->cbWriteSpeed->findData(speed);
      if (i >= 0) FUi->cbWriteSpeed->setCurrentIndex(i);
    }
    TDeviceInfo info{};
    recorder->GetDeviceInfo(&info);
    // Element address 0 means that the drive is in no changer.
    const bool inChanger = info.ElementAddress != 0;
    FUi->Label3->setVisible(!inChanger);
    FUi->fedCopies->setVisible(!inChanger);
    if (inChanger) FUi->fedCopies->setValue(1);
  }
  (void)source;
  FillErrorHandling();
  UpdateControls();
}

// Refills what hangs on the write method, in the order simulation, verification, closing,
// precision, error handling. A method of -1 stands for no selection and gets the empty block,
// which offers no simulation. For an image the destination decides the precisions, and the method
// is not looked at.
void TCDCopyForm::OnWriteMethodChanged() {
  CheckProfileModified();
  const int method = FUi->cbWriteMethod->currentIndex() >= 0 ? FUi->cbWriteMethod->currentData().toInt() : -1;
  const TRecorderInfo& ri = FRecorderInformation;
  const TWriteMethodInfo none{};
  const TWriteMethodInfo& block = method == 0 ? ri.Methods[0] : method == 2 ? ri.Methods[2] : method == 3 ? ri.Methods[3] : none;
  // Simulation.
  if (block.Simulation) {
    // After an image the box was forced off: the user's own choice comes back with the recorder.
    if (!FUi->cbSimulate->isEnabled() && NoSimulationForcedOff) FUi->cbSimulate->setChecked(RememberedNoSimulation);
    NoSimulationForcedOff = false;
    FUi->cbSimulate->setEnabled(true);
  } else {
    // Forced: the user's own choice is kept for the profile (a profile being applied has set it).
    if (FUi->cbSimulate->isEnabled() && !ApplyingProfile) RememberedNoSimulation = FUi->cbSimulate->isChecked();
    FUi->cbSimulate->setEnabled(false);
    FUi->cbSimulate->setChecked(true);
  }
  // Verification cannot follow a raw write.
  FUi->cbVerify->setEnabled(method != 3);
  if (method == 3) FUi->cbVerify->setChecked(false);
  // Closing methods.
  const int keepClose = WriteMethodFromProfile ? static_cast<int>(FSettings.CurrentProfile().CloseCDMethod())
                                               : FUi->cbCloseCDType->currentData().toInt();
  // The value to return to was read above, since clear loses the selection. If the new method does
  // not offer it, "Close CD" at the top stays selected.
  FUi->cbCloseCDType->clear();
  FUi->cbCloseCDType->addItem(QStringLiteral("Close CD"), 1);
  if (method == 0 || (method == 2 && ri.Methods[1].Supported)) FUi->cbCloseCDType->addItem(QStringLiteral("Close session"), 2);
  if (method == 0) FUi->cbCloseCDType->addItem(QStringLiteral("Leave CD open"), 0);
  FUi->cbCloseCDType->setEnabled(FUi->cbCloseCDType->count() > 1);
  FUi->cbCloseCDType->setCurrentIndex(0);
  if (const int i = FUi->cbCloseCDType->findData(keepClose); i >= 0) FUi->cbCloseCDType->setCurrentIndex(i);
  // Transfer modes.
  const int previous = FUi->cbCopyPrecision->currentIndex() >= 0 ? FUi->cbCopyPrecision->currentData().toInt() : -1;
  FUi->cbCopyPrecision->clear();
  // Only the methods other than raw go back to the precision chosen before. For an image and for
  // raw writing the first entry is selected, until ApplyProfile sets the one in the profile.
  bool keepPrevious = false;
  if (FModel.GetDestinationObject() && FModel.GetDestinationObject() == FModel.HardDisk()) {
    FUi->cbRepairSubchannelData->setEnabled(true);
    FUi->cbCopyPrecision->addItem(QStringLiteral("User Data"), 0);
    FUi->cbCopyPrecision->addItem(QStringLiteral("Extended Data"), 1);
    FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (16 bytes subchannel data)"), 3);
    FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (96 bytes subchannel data)"), 4);
    FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (no subchannel data)"), 5);
  } else if (method == 3) {
    FUi->cbRepairSubchannelData->setEnabled(true);
    // Two bits in byte 8 of the raw method's record tell which subchannel forms can be written:
    // 0x40 for 16 bytes and 0x80 for 96. The form without subchannel data is offered in any case.
    const std::uint8_t b8 = reinterpret_cast<const std::uint8_t*>(&ri.Methods[3])[8];
    if (b8 & 0x40) FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (16 bytes subchannel data)"), 3);
    if (b8 & 0x80) FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (96 bytes subchannel data)"), 4);
    FUi->cbCopyPrecision->addItem(QStringLiteral("Raw (no subchannel data)"), 5);
  } else {
    // Repair can be chosen only where raw data is involved; here the box is fixed in its checked
    // state.
    FUi->cbRepairSubchannelData->setEnabled(false);
    FUi->cbRepairSubchannelData->setChecked(true);
    FUi->cbCopyPrecision->addItem(QStringLiteral("User Data"), 0);
    if (method == 2) FUi->cbCopyPrecision->addItem(QStringLiteral("Extended Data"), 1);
    keepPrevious = true;
  }
  FUi->cbCopyPrecision->setEnabled(FUi->cbCopyPrecision->count() > 1);
  const int kept = keepPrevious ? FUi->cbCopyPrecision->findData(previous) : -1;
  FUi->cbCopyPrecision->setCurrentIndex(kept >= 0 ? kept : 0);
  FillErrorHandling();
  WriteMethodFromProfile = false;
}

// "Copy read errors" is offered with the raw precisions 3, 4 and 5 only. The choice made before is
// kept if it is still in the list: with "Copy read errors" chosen, a change to "User Data" falls
// back to "Stop copying on read error" at index 0.
void TCDCopyForm::FillErrorHandling() {
  const int keep = FUi->cbErrorHandling->currentIndex() >= 0 ? FUi->cbErrorHandling->currentData().toInt() : 0;
  FUi->cbErrorHandling->clear();
  FUi->cbErrorHandling->addItem(QStringLiteral("Stop copying on read error"), 0);
  FUi->cbErrorHandling->addItem(QStringLiteral("Ignore read errors"), 1);
  const int precision = FUi->cbCopyPrecision->currentData().toInt();
  if (precision == 3 || precision == 4 || precision == 5)
    FUi->cbErrorHandling->addItem(QStringLiteral("Copy read errors"), 2);
  const int i = FUi->cbErrorHandling->findData(keep);
  FUi->cbErrorHandling->setCurrentIndex(i >= 0 ? i : 0);
  UpdateErrorSeekControls();
}

// Sets the companions of the user's choice. Going on after read errors switches on error seeking
// with a range of 20, the creation of processing items and, where the box can be used, the copy
// through the hard disk. Stopping on errors switches the first two off and brings back the
// remembered hard disk choice.
void TCDCopyForm::OnErrorHandlingChanged() {
  CheckProfileModified();
  if (FUi->cbErrorHandling->currentIndex() >= 0) {
    const int value = FUi->cbErrorHandling->currentData().toInt();
    if (!FUi->cbSaveToHardDisk->isChecked() && FUi->cbSaveToHardDisk->isEnabled()) {
      // The box is unchecked in this branch, so what is remembered is a direct copy, to be
      // restored when the user goes back to stopping on errors.
      RememberedHardDiskFirst = FUi->cbSaveToHardDisk->isChecked();
      if (value != 0) FUi->cbSaveToHardDisk->setChecked(true);
    }
    ComPtr<ICDRomDevice> src = FModel.GetSourceDevice();
    ComPtr<ICDRDevice> dst = FModel.GetDestinationRecorder();
    // With two different drives the box is open to the user only while errors stop the copy. If
    // one drive does both, the box stays as UpdateControls left it.
    if (DifferentDevices(src.Get(), dst.Get())) FUi->cbSaveToHardDisk->setEnabled(value == 0);
    FUi->cbErrorSeek->setEnabled(value > 0);
    FUi->cbCreateAutoProcessing->setEnabled(value > 0);
    if (value != 0) {
      FUi->cbErrorSeek->setChecked(true);
      FUi->cbCreateAutoProcessing->setChecked(true);
      FUi->edErrorSeekRange->setValue(20);
    } else {
      FUi->cbSaveToHardDisk->setChecked(RememberedHardDiskFirst);
      FUi->cbErrorSeek->setChecked(false);
      FUi->cbCreateAutoProcessing->setChecked(false);
      FUi->edErrorSeekRange->setValue(0);
    }
  }
  UpdateErrorSeekControls();
}

// The range can be edited only if errors do not stop the copy and seeking is switched on as well.
// The check marks themselves are not changed here.
void TCDCopyForm::UpdateErrorSeekControls() {
  const bool errors = FUi->cbErrorHandling->currentData().toInt() > 0;
  FUi->cbErrorSeek->setEnabled(errors);
  FUi->cbCreateAutoProcessing->setEnabled(errors);
  const bool range = errors && FUi->cbErrorSeek->isChecked();
  FUi->lblErrorSeekRange->setEnabled(range);
  FUi->edErrorSeekRange->setEnabled(range);
}

// With a source drive it goes on to LoadRecorderInfo, which normally ends in UpdateControls, so
// one call brings both pages up to date. Without one the read page is disabled and its retry
// fields are set to 3.
void TCDCopyForm::LoadReadSettings() {
  ComPtr<ICDRomDevice> source = FModel.GetSourceDevice();
  if (source) {
    FUi->tsRead->setEnabled(true);
    TCapabilities caps{};
    source->GetCapabilities(&caps);
    // The speeds for data come in two halves of 32 bits; the high one holds 33x to 64x. Audio
    // speeds have no such second half.
    const std::uint64_t data = std::uint64_t{caps.DataReadSpeeds} | (std::uint64_t{caps.DataReadSpeedsHigh} << 32);
    FillSpeedCombo(FUi->cbReadDataSpeed, 2, caps.FeatureLevel, caps.MediumClass, data);
    FillSpeedCombo(FUi->cbReadAudioSpeed, 2, caps.FeatureLevel, caps.MediumClass, caps.AudioReadSpeeds);
    if (auto dev = DevSettingsOf(source.Get())) {
      // Index 0 is "Maximum" here, which is how a stored -1 is shown. A stored speed that the
      // drive does not offer leaves that entry selected.
      auto pick = [](QComboBox* c, int speed) {
        const int i = speed == -1 ? 0 : c->findData(speed);
        if (i >= 0) c->setCurrentIndex(i);
      };
      pick(FUi->cbReadDataSpeed, dev->ReadDataSpeed());
      pick(FUi->cbReadAudioSpeed, dev->ReadAudioSpeed());
      FUi->edHardwareReadRetries->setValue(dev->HardwareReadRetries());
      FUi->edSoftwareReadRetries->setValue(dev->SoftwareReadRetries());
      FUi->cbSetHardwareReadRetries->setChecked(dev->SetHardwareReadRetries());
    }
    FUi->edHardwareReadRetries->setEnabled(FUi->cbSetHardwareReadRetries->isChecked());
    LoadRecorderInfo();
  } else {
    FUi->tsRead->setEnabled(false);
    FUi->cbReadDataSpeed->clear();
    FUi->cbReadAudioSpeed->clear();
    FUi->cbReadDataSpeed->setEnabled(false);
    FUi->cbReadAudioSpeed->setEnabled(false);
    FUi->edHardwareReadRetries->setValue(3);
    FUi->edSoftwareReadRetries->setValue(3);
    FUi->cbSetHardwareReadRetries->setChecked(true);
    FUi->edHardwareReadRetries->setEnabled(true);
    UpdateControls();
  }
}

// Stores the controls' values for the drives the model names at this moment, so it has to be
// called before a selection reaches the model.
void TCDCopyForm::SaveDeviceSettings() {
  ComPtr<ICDRomDevice> source = FModel.GetSourceDevice();
  ComPtr<ICDRDevice> recorder = FModel.GetDestinationRecorder();
  // The entries "Automatic" and "Maximum" carry 0 and are stored as -1, the value the loading code
  // turns back into index 0. No selection is stored as -1 too.
  auto speed = [](QComboBox* c) {
    const int v = c->currentIndex() >= 0 ? c->currentData().toInt() : 0;
    return v == 0 ? -1 : v;
  };
  std::unique_ptr<TDevSettings> src = DevSettingsOf(source.Get());
  if (src && FUi->cbReadDataSpeed->count() > 0) {
    src->SetReadAudioSpeed(speed(FUi->cbReadAudioSpeed));
    src->SetReadDataSpeed(speed(FUi->cbReadDataSpeed));
    src->SetHardwareReadRetriesValue(FUi->edHardwareReadRetries->value());
    src->SetSoftwareReadRetries(FUi->edSoftwareReadRetries->value());
    src->SetSetHardwareReadRetries(FUi->cbSetHardwareReadRetries->isChecked());
    src->Save();
  }
  if (recorder && FUi->cbWriteSpeed->count() > 0) {
    // When one drive both reads and writes, the settings object filled above is used again and
    // takes the write speed as well, so the drive's values are kept in one object. src is empty
    // after the move.
    const bool same = source && !DifferentDevices(source.Get(), recorder.Get());
    std::unique_ptr<TDevSettings> dst = same ? std::move(src) : DevSettingsOf(ComPtr<ICDRomDevice>(recorder.Get()).Get());
    if (dst) {
      dst->SetWriteSpeed(speed(FUi->cbWriteSpeed));
      dst->Save();
    }
  }
}

// =============================================================================================
// Profiles

void TCDCopyForm::LoadProfileNames() {
  // Raised so that clearing and filling the list does not make OnProfileSelected load a profile.
  // The old value is put back, because the caller may be applying a profile itself.
  const bool old = ApplyingProfile;
  ApplyingProfile = true;
  ProfileNames = FSettings.GetProfileNames();
  // A user's and a machine profile of the same name compare as equal, and the stable sort leaves
  // them in the order in which GetProfileNames gave them.
  std::stable_sort(ProfileNames.begin(), ProfileNames.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
  });
  FUi->lvProfiles->clear();
  for (const auto& [name, machine] : ProfileNames) {
    auto* item = new QListWidgetItem(DeviceImage(machine ? diChanger : diRecorder, false), name, FUi->lvProfiles);
    if (machine) item->setForeground(Qt::blue);
    // Remembers whether this is a machine profile. Such a profile can be loaded, but the window
    // neither renames nor deletes it.
    item->setData(Qt::UserRole, machine);
  }
  FUi->lvProfiles->setCurrentRow(-1);
  ApplyingProfile = old;
  FUi->btnRenameProfile->setEnabled(false);
  FUi->btnDeleteProfile->setEnabled(false);
}

// An item can be current without being selected, and that counts as no profile.
QString TCDCopyForm::SelectedProfileName() const {
  QListWidgetItem* item = FUi->lvProfiles->currentItem();
  return item && item->isSelected() ? item->text() : QString();
}

QStringList TCDCopyForm::ProfileNameList() const {
  QStringList out;
  for (const auto& p : ProfileNames) out << p.first;
  return out;
}

// Loads the chosen profile into the controls. A machine profile is loaded like the others but not
// remembered as the last one. If no item is current, the remembered name is cleared, unless the
// window is changing the list itself.
void TCDCopyForm::OnProfileSelected() {
  if (ApplyingProfile) return;
  QListWidgetItem* item = FUi->lvProfiles->currentItem();
  const bool machine = item && item->data(Qt::UserRole).toBool();
  FUi->btnRenameProfile->setEnabled(item && !machine);
  FUi->btnDeleteProfile->setEnabled(item && !machine);
  if (item) {
    if (!machine) FSettings.SetLastProfile(item->text());
    try {
      auto profile = FSettings.CreateProfile(item->text(), machine);
      profile->Load();
      StatusPanel2->setText(QStringLiteral(" ") + item->text());
      ApplyProfile(*profile, false);
    } catch (const std::exception& e) {
      Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
    }
  } else if (!Suppress) {
    FSettings.SetLastProfile(QString());
    StatusPanel2->setText(QStringLiteral(" No profile selected"));
  }
}

// Puts a profile into the controls. The order follows the dependencies: the trees decide the
// recorder, the recorder the methods, the method the closing and precision lists, and the
// precision the error handling; a value set before its list is filled would be lost. With quiet
// true no message appears if a value could not be set.
void TCDCopyForm::ApplyProfile(TCopyProfile& profile, bool quiet) {
  ApplyingProfile = true;
  // An empty caption selects the first node if none is current, and a caption that is not found
  // changes nothing. The search covers all levels and ends at the first match.
  auto selectByCaption = [this](QTreeWidget* tree, const QString& caption) {
    if (caption.isEmpty()) {
      if (!tree->currentItem() && tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
      return;
    }
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it)
      if ((*it)->text(0) == caption) {
        tree->setCurrentItem(*it);
        return;
      }
  };
  // The profile's source and destination are selected, and both selection handlers run once:
  // the destination chosen so is checked as a click on it checks it, so the window starts ready
  // to copy (Start enabled) with the profile's own simulation choice. Without a stored
  // destination the first one that is not the source drive is taken (the source drive itself
  // would force a copy through the hard disk in one drive), else the first. A hidden start
  // serves clients, whose jobs name their own drives: its trees keep what the profile names.
  {
    const bool old = Suppress;
    Suppress = true;
    selectByCaption(FUi->tvSrc, profile.SrcItem());
    if (!profile.DstItem().isEmpty() || !FOptions.AutomationStart) selectByCaption(FUi->tvDst, profile.DstItem());
    if (!FOptions.AutomationStart && profile.DstItem().isEmpty()) {
      TViewObject* source = ObjectOf(FUi->tvSrc->currentItem());
      for (int i = 0; i < FUi->tvDst->topLevelItemCount(); ++i) {
        TViewObject* o = ObjectOf(FUi->tvDst->topLevelItem(i));
        if (o != source) {
          FUi->tvDst->setCurrentItem(FUi->tvDst->topLevelItem(i));
          break;
        }
      }
    }
    Suppress = old;
  }
  if (!Suppress && !FOptions.AutomationStart) {
    OnSourceSelectionChanged();
    OnDestSelectionChanged();
  }
  // Both remembered values are taken from the profile before OnWriteMethodChanged runs, because
  // that may restore the simulation choice from the first of them.
  RememberedNoSimulation = profile.NoSimulation();
  RememberedHardDiskFirst = profile.SaveToHardDisk();
  WriteMethodFromProfile = true;
  if (const int i = FUi->cbWriteMethod->findData(profile.WriteMethod()); i >= 0) FUi->cbWriteMethod->setCurrentIndex(i);
  OnWriteMethodChanged();
  FUi->cbSaveToHardDisk->setChecked(profile.SaveToHardDisk());
  if (const int i = FUi->cbCloseCDType->findData(static_cast<int>(profile.CloseCDMethod())); i >= 0)
    FUi->cbCloseCDType->setCurrentIndex(i);
  // Verification in the profile is dropped if the write method has disabled the box, as raw
  // writing does.
  FUi->cbVerify->setChecked(profile.Verify() && FUi->cbVerify->isEnabled());
  FUi->cbSimulate->setChecked(FUi->cbSimulate->isEnabled() ? profile.NoSimulation() : true);
  auto pickSpeed = [](QComboBox* c, int v) {
    const int i = v == -1 ? 0 : c->findData(v);
    if (i >= 0) c->setCurrentIndex(i);
  };
  pickSpeed(FUi->cbReadDataSpeed, profile.DataReadSpeed());
  pickSpeed(FUi->cbReadAudioSpeed, profile.AudioReadSpeed());
  pickSpeed(FUi->cbWriteSpeed, profile.WriteSpeed());
  FUi->cbFixedGaps->setChecked(profile.FixedGaps());
  if (const int i = FUi->cbCopyPrecision->findData(static_cast<int>(profile.CopyPrecision())); i >= 0)
    FUi->cbCopyPrecision->setCurrentIndex(i);
  // Filled again for the precision just set; otherwise "Copy read errors" from a raw profile might
  // not be in the list yet.
  FillErrorHandling();
  if (const int i = FUi->cbErrorHandling->findData(static_cast<int>(profile.ErrorHandling())); i >= 0)
    FUi->cbErrorHandling->setCurrentIndex(i);
  FUi->cbErrorSeek->setChecked(profile.ErrorSeek());
  UpdateErrorSeekControls();
  FUi->edErrorSeekRange->setValue(profile.ErrorSeekRange());
  FUi->cbCreateAutoProcessing->setChecked(profile.AutoCreateProcessing());
  FUi->cbCompressData->setChecked(profile.UseCompression());
  FUi->cbRepairSubchannelData->setChecked(profile.RepairSubchannelData() || !FUi->cbRepairSubchannelData->isEnabled());
  FUi->edSoftwareReadRetries->setValue(profile.ReadRetriesSoftware());
  FUi->edHardwareReadRetries->setValue(profile.ReadRetriesHardware());
  FUi->cbSetHardwareReadRetries->setChecked(profile.SetReadRetriesHardwareFlag());
  FUi->edHardwareReadRetries->setEnabled(profile.SetReadRetriesHardwareFlag());
  // Four lists can lack the value the profile asks for, for instance raw writing on a recorder
  // that cannot do it. Comparing the selected data with the profile finds this after the event.
  if (!quiet && (FUi->cbWriteMethod->currentData().toInt() != profile.WriteMethod() ||
                 FUi->cbCloseCDType->currentData().toInt() != static_cast<int>(profile.CloseCDMethod()) ||
                 FUi->cbCopyPrecision->currentData().toInt() != static_cast<int>(profile.CopyPrecision()) ||
                 FUi->cbErrorHandling->currentData().toInt() != static_cast<int>(profile.ErrorHandling())))
    Box(this, QStringLiteral("Not all settings in the profile could be applied."), QStringLiteral("Warning"),
        MB_ICONWARNING);
  // The current profile receives what the controls show now, which may differ from the profile
  // applied. CheckProfileModified compares against this state from here on.
  StoreToProfile(FSettings.CurrentProfile());
  ApplyingProfile = false;
}

// A list without a selection leaves the profile's value as it was, so the choices for a recorder
// outlast a time without one. The profile is saved at the end, so callers need not do that
// themselves.
void TCDCopyForm::StoreToProfile(TCopyProfile& profile) {
  auto speed = [](QComboBox* c) {
    const int v = c->currentIndex() >= 0 ? c->currentData().toInt() : 0;
    return v == 0 ? -1 : v;
  };
  if (FUi->cbWriteMethod->currentIndex() >= 0) profile.SetWriteMethod(FUi->cbWriteMethod->currentData().toInt());
  profile.SetSaveToHardDisk(FUi->cbSaveToHardDisk->isChecked());
  if (FUi->cbCloseCDType->currentIndex() >= 0)
    profile.SetCloseCDMethod(static_cast<TCopyProfile::TCloseDiscMethod>(FUi->cbCloseCDType->currentData().toInt()));
  if (FUi->cbErrorHandling->currentIndex() >= 0)
    profile.SetErrorHandling(static_cast<TCopyProfile::TErrorHandling>(FUi->cbErrorHandling->currentData().toInt()));
  if (FUi->cbCopyPrecision->currentIndex() >= 0)
    profile.SetCopyPrecision(static_cast<TCopyProfile::TCopyPrecision>(FUi->cbCopyPrecision->currentData().toInt()));
  profile.SetVerify(FUi->cbVerify->isChecked());
  // While the window forces "No Simulation" (an image, a recorder without test writing) the
  // profile keeps the user's own choice.
  profile.SetNoSimulation(FUi->cbSimulate->isEnabled() ? FUi->cbSimulate->isChecked() : RememberedNoSimulation);
  profile.SetSrcItem(FUi->tvSrc->currentItem() ? FUi->tvSrc->currentItem()->text(0) : QString());
  profile.SetDstItem(FUi->tvDst->currentItem() ? FUi->tvDst->currentItem()->text(0) : QString());
  if (FUi->cbReadDataSpeed->count() > 0) profile.SetDataReadSpeed(speed(FUi->cbReadDataSpeed));
  if (FUi->cbReadAudioSpeed->count() > 0) profile.SetAudioReadSpeed(speed(FUi->cbReadAudioSpeed));
  if (FUi->cbWriteSpeed->count() > 0) profile.SetWriteSpeed(speed(FUi->cbWriteSpeed));
  profile.SetReadRetriesSoftware(FUi->edSoftwareReadRetries->value());
  profile.SetReadRetriesHardware(FUi->edHardwareReadRetries->value());
  profile.SetSetReadRetriesHardware(FUi->cbSetHardwareReadRetries->isChecked());
  profile.SetErrorSeek(FUi->cbErrorSeek->isChecked());
  profile.SetErrorSeekRange(FUi->edErrorSeekRange->value());
  profile.SetFixedGaps(FUi->cbFixedGaps->isChecked());
  profile.SetAutoCreateProcessing(FUi->cbCreateAutoProcessing->isChecked());
  profile.SetUseCompression(FUi->cbCompressData->isChecked());
  profile.SetRepairSubchannelData(FUi->cbRepairSubchannelData->isChecked());
  profile.Save();
}

// Compares the controls with the current profile and, if they differ, takes the selection from the
// profile list, as the window no longer shows that profile. Its name is kept in ProfileNameForSave
// and suggested when the user saves. A list without a selection counts as unchanged.
void TCDCopyForm::CheckProfileModified() {
  if (ApplyingProfile || Suppress) return;
  TCopyProfile& p = FSettings.CurrentProfile();
  // "Automatic" and "Maximum" carry 0 and match a stored speed of 0 or less, such as the -1 that
  // StoreToProfile writes.
  auto speedEq = [](QComboBox* c, int v) {
    if (c->currentIndex() < 0) return true;
    const int s = c->currentData().toInt();
    return s == 0 ? v <= 0 : s == v;
  };
  auto dataEq = [](QComboBox* c, int v) { return c->currentIndex() < 0 || c->currentData().toInt() == v; };
  const bool same = dataEq(FUi->cbWriteMethod, p.WriteMethod()) &&
                    dataEq(FUi->cbCloseCDType, static_cast<int>(p.CloseCDMethod())) &&
                    speedEq(FUi->cbWriteSpeed, p.WriteSpeed()) && FUi->cbSaveToHardDisk->isChecked() == p.SaveToHardDisk() &&
                    FUi->cbVerify->isChecked() == p.Verify() && speedEq(FUi->cbReadDataSpeed, p.DataReadSpeed()) &&
                    speedEq(FUi->cbReadAudioSpeed, p.AudioReadSpeed()) &&
                    FUi->edSoftwareReadRetries->value() == p.ReadRetriesSoftware() &&
                    FUi->edHardwareReadRetries->value() == p.ReadRetriesHardware() &&
                    FUi->cbSetHardwareReadRetries->isChecked() == p.SetReadRetriesHardwareFlag() &&
                    FUi->cbCompressData->isChecked() == p.UseCompression() &&
                    FUi->cbFixedGaps->isChecked() == p.FixedGaps() &&
                    FUi->cbRepairSubchannelData->isChecked() == p.RepairSubchannelData() &&
                    dataEq(FUi->cbCopyPrecision, static_cast<int>(p.CopyPrecision())) &&
                    dataEq(FUi->cbErrorHandling, static_cast<int>(p.ErrorHandling())) &&
                    FUi->cbErrorSeek->isChecked() == p.ErrorSeek() &&
                    FUi->edErrorSeekRange->value() == p.ErrorSeekRange() &&
                    FUi->cbCreateAutoProcessing->isChecked() == p.AutoCreateProcessing();
  if (same) return;
  if (QListWidgetItem* item = FUi->lvProfiles->currentItem(); item && item->isSelected()) {
    ProfileNameForSave = item->text();
    // Keeps OnProfileSelected from running while the selection is removed; what it would do is
    // done by the two lines after the block.
    ApplyingProfile = true;
    FUi->lvProfiles->setCurrentRow(-1);
    FUi->lvProfiles->clearSelection();
    ApplyingProfile = false;
    FSettings.SetLastProfile(QString());
    StatusPanel2->setText(QStringLiteral(" No profile selected"));
  }
}

// Writes the controls to a user profile under the name entered and then selects it in the list.
// The name last dropped by CheckProfileModified is suggested, so a changed profile can be saved
// over itself.
void TCDCopyForm::SaveProfile() {
  TSaveProfileDlg dlg(this);
  if (!ProfileNameForSave.isEmpty()) dlg.SetText(ProfileNameForSave);
  dlg.ExistingNames = ProfileNameList();
  if (!dlg.Run()) return;
  const QString name = dlg.Text();
  try {
    auto profile = FSettings.CreateProfile(name, false);
    StoreToProfile(*profile);
    // The pages are the current profile now too: a later change is measured against them.
    StoreToProfile(FSettings.CurrentProfile());
  } catch (const std::exception& e) {
    Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
    return;
  }
  LoadProfileNames();
  // The new entry is selected without loading it, as the controls show it already; the buttons and
  // the status text are therefore set by hand. The test for a user profile passes over a machine
  // profile of the same name.
  for (int i = 0; i < FUi->lvProfiles->count(); ++i)
    if (FUi->lvProfiles->item(i)->text() == name && !FUi->lvProfiles->item(i)->data(Qt::UserRole).toBool()) {
      ApplyingProfile = true;
      FUi->lvProfiles->setCurrentRow(i);
      ApplyingProfile = false;
      FUi->lvProfiles->scrollToItem(FUi->lvProfiles->item(i));
      FUi->btnRenameProfile->setEnabled(true);
      FUi->btnDeleteProfile->setEnabled(true);
      FSettings.SetLastProfile(name);
      StatusPanel2->setText(QStringLiteral(" ") + name);
    }
}

// The old entry is deleted and the new one written from the controls. These stand for the selected
// profile, because CheckProfileModified takes the selection away once the user changes them.
void TCDCopyForm::RenameProfile() {
  QListWidgetItem* item = FUi->lvProfiles->currentItem();
  if (!item || item->data(Qt::UserRole).toBool()) return;
  const QString old = item->text();
  TSaveProfileDlg dlg(this);
  dlg.setWindowTitle(QStringLiteral("Rename Profile"));
  dlg.SetPrompt(QStringLiteral("Enter a new name for profile '%1'.").arg(old));
  dlg.SetText(old);
  if (!dlg.Run()) return;
  try {
    FSettings.CreateProfile(old, false)->DeleteKey();
    auto profile = FSettings.CreateProfile(dlg.Text(), false);
    StoreToProfile(*profile);
  } catch (const std::exception& e) {
    Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
  }
  LoadProfileNames();
}

void TCDCopyForm::DeleteProfile() {
  QListWidgetItem* item = FUi->lvProfiles->currentItem();
  if (!item || item->data(Qt::UserRole).toBool()) return;
  try {
    FSettings.CreateProfile(item->text(), false)->DeleteKey();
  } catch (const std::exception& e) {
    Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
  }
  // Also reached after an error, so the list shows what the settings really hold.
  LoadProfileNames();
}

// The dialog works on an item that the list handed out, and only ReplaceItem puts it back, so a
// cancelled dialog changes nothing. The row returned by ReplaceItem need not be the old one, and
// it is the one selected afterwards.
void TCDCopyForm::EditSelectedProcessingItem() {
  const int row = FUi->lvModification->indexOfTopLevelItem(FUi->lvModification->currentItem());
  std::unique_ptr<TModification> item = FModel.Processing.Item(row);
  if (!item || !EditProcessingItem(this, *item)) return;
  const int at = FModel.Processing.ReplaceItem(row, std::move(item));
  FillProcessingList();
  if (QTreeWidgetItem* edited = FUi->lvModification->topLevelItem(at)) FUi->lvModification->setCurrentItem(edited);
}

// Collects all items but the selected one, clears the list and adds them again in their old order.
// The row in the tree is used as the index in the model, so both have to run in the same order.
void TCDCopyForm::DeleteSelectedProcessingItem() {
  const int row = FUi->lvModification->indexOfTopLevelItem(FUi->lvModification->currentItem());
  if (row < 0) return;
  std::vector<std::unique_ptr<TModification>> kept;
  for (int i = 0; i < FModel.Processing.Count(); ++i)
    if (i != row) kept.push_back(FModel.Processing.Item(i));
  FModel.Processing.Clear();
  for (auto& k : kept) FModel.Processing.AddItem(std::move(k));
  FillProcessingList();
}

void TCDCopyForm::FillProcessingList() {
  FUi->lvModification->clear();
  for (int i = 0; i < FModel.Processing.Count(); ++i) {
    auto item = FModel.Processing.Item(i);
    if (!item) continue;
    auto* row = new QTreeWidgetItem(FUi->lvModification);
    row->setText(0, QString::fromStdString(item->Description()));
    row->setText(1, QString::fromStdString(item->ListText()));
  }
}

// =============================================================================================
// Hard disk, options, log

bool TCDCopyForm::Browse() {
  // Asks for a cue sheet, to open if the hard disk is the source and to create otherwise. True is
  // returned only when a file was chosen.
  orv::dialogs::TFileDialogRequest r;
  r.Owner = this;
  r.Filter = QStringLiteral("Cue Sheet Files (*.cue)|*.cue|All Files|*.*");
  r.DefaultExt = QStringLiteral("cue");
  r.InitialDir = FSettings.ImagePath();
  // Reading an image (the Write page shown): an existing cue sheet; writing one: where to.
  const bool reading = FModel.SourceSelection == FModel.HardDisk();
  bool ok;
  if (reading) {
    r.FileMustExist = true;
    ok = orv::dialogs::TDialogService::Instance().OpenFile(r);
  } else {
    r.Caption = QStringLiteral("Select Location for Disc Data");
    r.OverwritePrompt = true;
    ok = orv::dialogs::TDialogService::Instance().SaveFile(r);
  }
  if (!ok || r.Files.isEmpty()) {
    if (DiscImageStart) FQuitRequested = true;
    return false;
  }
  // The edit field is where the path is kept: StartJob and BrowseImageFile read it from there. The
  // folder is stored as the place where the next dialog opens.
  FUi->cbDataPath->setText(r.Files.front());
  FSettings.SetImagePath(QFileInfo(r.Files.front()).absolutePath());
  DiscImageStart = false;
  UpdateControls();
  return true;
}

void TCDCopyForm::ShowOptions() {
  TSettingsForm form(this);
  // A function in OptionsDialogExec, if there is one, runs the dialog in place of exec, and its
  // result decides whether the values are stored.
  const bool ok = OptionsDialogExec ? OptionsDialogExec(form) : form.exec() == QDialog::Accepted;
  if (!ok) return;
  form.Store();
  if (form.RestartRequired()) {
    Box(this,
        QStringLiteral("Some changed settings require to restart the program.\n\nThe program will be closed now and you "
                       "have to restart it yourself."),
        QStringLiteral("Warning"), MB_ICONWARNING);
    close();
  }
}

void TCDCopyForm::SaveLog() {
  orv::dialogs::TFileDialogRequest r;
  r.Owner = this;
  r.Caption = QStringLiteral("Save Log");
  // The user's documents folder: the program's own folder is not the user's to write to.
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) documents = QDir::homePath();
  r.InitialDir = documents;
  r.FileName = QStringLiteral("Log.txt");
  r.Filter = QStringLiteral("Text files|*.txt|All Files|*.*");
  r.DefaultExt = QStringLiteral("txt");
  r.OverwritePrompt = true;
  if (!orv::dialogs::TDialogService::Instance().SaveFile(r) || r.Files.isEmpty()) return;
  // QSaveFile writes to a temporary file and puts it in place at commit, so a save that fails
  // leaves an existing log as it was.
  QSaveFile f(r.Files.front());
  const QByteArray text = FUi->memLog->toPlainText().toUtf8() + '\n';
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
    Box(this, QStringLiteral("The log could not be saved to %1.").arg(r.Files.front()), ApplicationTitle(), MB_ICONERROR);
}

// Writes the devices, settings and processing items as the window shows them, with captions taken
// from the labels. It reads controls and therefore has to run in the main thread, which
// WriteLogHeader sees to.
void TCDCopyForm::WriteLogHeaderNow() {
  QStringList lines;
  if (FOptions.VersionReport) FOptions.VersionReport(lines);
  lines << QStringLiteral("Source Device:");
  auto deviceLine = [](IBlockDevice* d) {
    TDeviceInfo info{};
    d->GetDeviceInfo(&info);
    // The negative width pads the name on the right to 28 characters, so that the revisions of
    // several recorders stand below one another.
    return QStringLiteral("%1 Revision: %2")
        .arg(QString::fromStdString(orv::hw::GetFixedText(info.Name)), -28)
        .arg(QString::fromStdString(orv::hw::GetFixedText(info.Revision)));
  };
  if (ComPtr<ICDRomDevice> s = FModel.GetSourceDevice()) lines << QStringLiteral("  ") + deviceLine(s.Get());
  const auto recorders = FModel.CheckedRecorders();
  if (!recorders.empty() && FModel.GetDestinationObject() != FModel.HardDisk()) {
    lines << QStringLiteral("Destination Device:");
    for (std::size_t i = 0; i < recorders.size(); ++i)
      lines << (recorders.size() > 1 ? QStringLiteral("  [%1] ").arg(i + 1) : QStringLiteral("  ")) +
                   deviceLine(recorders[i].Get());
  }
  auto comboLine = [](QLabel* label, QComboBox* combo) {
    return QStringLiteral(" %1 %2").arg(NoAmpersand(label->text()), combo->currentText());
  };
  auto checkLine = [](QCheckBox* box) {
    return QStringLiteral(" [%1] %2").arg(box->isChecked() ? QStringLiteral("X") : QStringLiteral(" "), NoAmpersand(box->text()));
  };
  lines << QString() << QStringLiteral("Settings:") << comboLine(FUi->lblWriteMethod, FUi->cbWriteMethod)
        << comboLine(FUi->lblCloseCDType, FUi->cbCloseCDType) << comboLine(FUi->lblWriteSpeed, FUi->cbWriteSpeed)
        << checkLine(FUi->cbSaveToHardDisk) << checkLine(FUi->cbVerify) << checkLine(FUi->cbFixedGaps)
        << checkLine(FUi->cbRepairSubchannelData) << QString();
  if (FModel.GetSourceDevice()) {
    lines << comboLine(FUi->lblReadDataSpeed, FUi->cbReadDataSpeed) << comboLine(FUi->lblReadAudioSpeed, FUi->cbReadAudioSpeed);
    if (FUi->cbSetHardwareReadRetries->isChecked())
      lines << QStringLiteral(" %1 %2").arg(NoAmpersand(FUi->cbSetHardwareReadRetries->text())).arg(FUi->edHardwareReadRetries->value());
    lines << QStringLiteral(" %1 %2").arg(QStringLiteral("Software read retries:")).arg(FUi->edSoftwareReadRetries->value())
          << checkLine(FUi->cbCompressData) << checkLine(FUi->cbRepairSubchannelData) << QString();
  }
  lines << comboLine(FUi->lblCopyPrecision, FUi->cbCopyPrecision)
        << QStringLiteral(" %1: %2").arg(NoAmpersand(FUi->gbErrorHandling->title()), FUi->cbErrorHandling->currentText())
        << checkLine(FUi->cbErrorSeek)
        << QStringLiteral(" %1 %2").arg(QStringLiteral("Error seek range:")).arg(FUi->edErrorSeekRange->value())
        << checkLine(FUi->cbCreateAutoProcessing) << QString();
  if (FModel.Processing.Count() > 0) {
    lines << QStringLiteral("Processing:");
    for (int i = 0; i < FModel.Processing.Count(); ++i)
      if (auto item = FModel.Processing.Item(i))
        lines << QStringLiteral(" %1 %2").arg(QString::fromStdString(item->ListText()), -12).arg(QString::fromStdString(item->Description()));
    lines << QString();
  }
  // Replaces the log of the job before. The lines of the new job are appended by CopyLogToWindow
  // when it has ended.
  FUi->memLog->setPlainText(lines.join(QLatin1Char('\n')));
}

// =============================================================================================
// Jobs

void TCDCopyForm::StartJob() {
  // During a job the same button cancels it. It is then disabled, as one request is enough, and
  // RestoreWindow enables it again.
  if (JobRunning()) {
    FModel.CancelJob();
    FUi->btnStart->setEnabled(false);
    return;
  }
  if (!FUi->tvSrc->currentItem() && FUi->tvSrc->topLevelItemCount() > 0) FUi->tvSrc->setCurrentItem(FUi->tvSrc->topLevelItem(0));
  // An image as the source and none chosen yet: the image is asked for (as the "Hard Disk"
  // page's "&Browse..." does); cancelled, nothing starts.
  if (FModel.SourceSelection == FModel.HardDisk() && FUi->cbDataPath->text().isEmpty() && !Browse()) return;
  SetViewMode(2, true);
  // Settings, window placement and drive settings are saved before the job begins, so they are
  // kept even if the program does not get to its normal end. The job also reads the current
  // profile, which has to match the controls by then.
  StoreToProfile(FSettings.CurrentProfile());
  FSettings.SetViewStatus(static_cast<TCopySettings::TViewStatus>(FViewMode));
  FSettings.Save();
  FSettings.SaveFormPlacement(this);
  SaveDeviceSettings();

  // The job gets the display's address, so the object has to live until the job is over.
  // OnJobFinished releases it, or the handler below if the job could not start.
  FJobDisplay = std::make_unique<TCopyStatusDisplay>(this);
  // When an image is made there may be no write method to name; the precision is shown in its
  // place.
  FJobDisplay->MethodText = FUi->cbWriteMethod->currentIndex() >= 0 ? FUi->cbWriteMethod->currentText()
                                                                    : FUi->cbCopyPrecision->currentText();
  TJobOptions options;
  options.Copies = FUi->fedCopies->value();
  options.NoSimulation = FUi->cbSimulate->isChecked() || FOptions.JukeSim;
  options.ImageFile = FUi->cbDataPath->text().toStdString();
  options.SingleFiles = FUi->cbSingleTracks->isChecked();
  options.SimulateWrites = FOptions.JukeSim;
  // The window is locked before the job starts, so nothing can be changed behind its back. If the
  // start fails, RestoreWindow undoes this.
  PrepareWindow();
  try {
    FModel.StartJob(options, FSettings.CurrentProfile(), FJobDisplay.get(), this,
                    [this](int status) { OnJobFinished(status); });
  } catch (const std::exception& e) {
    FJobDisplay.reset();
    RestoreWindow();
    Box(this, ErrorBoxText(QString::fromUtf8(e.what())), ApplicationTitle(), MB_ICONERROR);
    return;
  }
  setFocus();
}

// Runs a job that a client has set up. It has a display and a log of its own and brings its own
// profile, so the window's controls are neither read nor locked. done gets the status and the log
// at the end; if the job cannot start, the exception goes to the caller and done is not called.
void TCDCopyForm::RunAutomationSetup(TCopyJobSetup setup, const TCopyProfile& profile,
                                     std::function<void(int, const QStringList&)> done) {
  if (JobRunning()) throw Exception("A copy job is running already.");
  setup.AutomationRun = true;
  FAutomationDisplay = std::make_unique<TSimpleStatusDisplay>(true);
  // A client's job asks the user at the machine: its boxes come up in front of every window.
  FAutomationDisplay->ExtraBoxFlags = ExtraBoxFlags | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
  // Without a display nobody could answer: the questions are answered as a box nobody sees would
  // be, and the log says so before the first of them.
  const bool seen = FOptions.BoxesSeen < 0 ? DisplayPresent() : FOptions.BoxesSeen != 0;
  // BoxesSeen decides if it is 0 (not seen) or greater (seen); a negative value leaves the answer
  // to DisplayPresent.
  FAutomationDisplay->Unattended = !seen;
  if (!seen)
    FAutomationDisplay->SetText(skStatus, sfLog,
                                QStringLiteral("There is no display: the questions of this job are answered unattended "
                                               "(each answer is logged)."));
  try {
    FModel.StartSetupJob(std::move(setup), profile, FAutomationDisplay.get(), nullptr, [this, done](int status) {
      // The log is copied before the display that holds it is destroyed, and the display goes
      // before done is called. With the reset after it, a job started from within done would lose
      // its new display.
      const QStringList log = FAutomationDisplay->LogLines();
      FAutomationDisplay.reset();
      if (done) done(status, log);
    });
  } catch (...) {
    FAutomationDisplay.reset();
    throw;
  }
}

// Locks whatever could change the drives or settings under a running job; RestoreWindow is its
// counterpart and has to follow on each way out. The start button stays enabled, because it
// becomes the Cancel button.
void TCDCopyForm::PrepareWindow() {
  FUi->btnClose->setEnabled(false);
  FUi->tvSrc->setEnabled(false);
  FUi->tvDst->setEnabled(false);
  FUi->btnStart->setText(QStringLiteral("Cancel"));
  FUi->btnMoveLeft->setEnabled(false);
  FUi->btnMoveRight->setEnabled(false);
  FUi->btnOptions->setEnabled(false);
  // Only a job that simulates says so (an image is never simulated).
  if (FUi->cbSimulate->isEnabled() && !FUi->cbSimulate->isChecked()) {
    FDeviceDisplay->SetIcon(5001);
    FDeviceDisplay->SetStatusText(QStringLiteral("Simulation"));
  }
}

void TCDCopyForm::RestoreWindow() {
  ResetProgress();
  FUi->btnOptions->setEnabled(true);
  FUi->btnClose->setEnabled(true);
  FUi->btnStart->setEnabled(true);
  FUi->tvSrc->setEnabled(true);
  FUi->tvDst->setEnabled(true);
  FUi->cbSimulate->setVisible(true);
  FUi->fedCopies->setVisible(true);
  FDeviceDisplay->SetIcon(0);
  FDeviceDisplay->SetStatusText(QString());
  FUi->btnStart->setText(QStringLiteral("&Start"));
  SetViewMode(0, true);
  // Comes after everything has been enabled, to switch off again what the present source and
  // destination do not allow.
  UpdateControls();
  FillProcessingList();
  if (FRebuildPending) {
    FRebuildPending = false;
    // Queued, so the trees are rebuilt after the caller has finished with the end of the job and
    // not in the middle of it.
    QMetaObject::invokeMethod(this, [this] { OnDriveSetChanged(); }, Qt::QueuedConnection);
  }
}

void TCDCopyForm::CopyLogToWindow() {
  if (!FJobDisplay) return;
  FUi->memLog->appendPlainText(TCopyStatusDisplay::LogPageLines(FJobDisplay->Log()).join(QLatin1Char('\n')));
}

// Runs when the job is over. The log is copied before the display holding it is released, and the
// closing words are put in the status panel after RestoreWindow, which clears the device display's
// text. The signal comes last, when the window is ready for another job.
void TCDCopyForm::OnJobFinished(int status) {
  FUi->pcSettings->setTabVisible(FUi->pcSettings->indexOf(FUi->tsLog), true);
  if (FJobDisplay) FJobDisplay->SetText(skProgressNoLog, 0, QStringLiteral("Creating log..."));
  CopyLogToWindow();
  // The end's words go to the log too: the status panel may show only their start.
  const QString ended = orv::copier::JobEndedText(status);
  FUi->memLog->appendPlainText(QStringLiteral("Status: %1").arg(status));
  FUi->memLog->appendPlainText(ended);
  FJobDisplay.reset();
  RestoreWindow();
  StatusPanel0->setText(ended);
  emit jobFinished(status);
}

// Can be called from the job's thread: the text is copied into a queued call, so the caller does
// not wait for the window.
void TCDCopyForm::SetStatusText(const QString& text) {
  QMetaObject::invokeMethod(this, [this, text] { SetStatusTextLabel(text); }, Qt::QueuedConnection);
}

// The header is read from the controls and so has to be written in the main thread; the call is
// given a limit of ten seconds.
void TCDCopyForm::WriteLogHeader() {
  orv::dialogs::RunOnMainThread([this] { WriteLogHeaderNow(); }, nullptr, std::chrono::seconds(10));
}

// The lambda works on ok and fileName by reference, so both are read only after the call has
// returned. fileName is left as it was if no file was chosen.
bool TCDCopyForm::BrowseImageFile(std::string& fileName) {
  bool ok = false;
  orv::dialogs::RunOnMainThread([&] {
    ok = Browse();
    if (ok) fileName = FUi->cbDataPath->text().toStdString();
  });
  return ok;
}

// The flag is set through the window's event queue, so this write to it happens in the main
// thread.
void TCDCopyForm::SetSimulationRunning(bool running) {
  QMetaObject::invokeMethod(this, [this, running] { FSimulationRunning = running; }, Qt::QueuedConnection);
}

// Converts the results for the dialog first and then shows it in the main thread, as widgets may
// be used there only.
void TCDCopyForm::ShowSlotResults(const std::vector<std::int32_t>& results) {
  QList<int> statuses;
  for (std::int32_t r : results) statuses << r;
  orv::dialogs::RunOnMainThread([&] {
    TSlotStatusDlg dlg(this);
    dlg.setObjectName(QStringLiteral("SlotStatusDlg"));
    dlg.ShowSlots(statuses);
    dlg.exec();
  });
}

// Nothing is left to do here: the window hears of the end through the callback it gave to
// StartJob, which calls OnJobFinished.
void TCDCopyForm::JobEnded(int) {}

// Asks what to do if the tracks need more sectors than the disc has free. Ignoring sets accept,
// truncating shortens the list to the free sectors, and selecting marks the unchecked tracks to be
// skipped. If the dialog does not run or ends without a choice, a user break is raised and the
// method does not return.
bool TCDCopyForm::DestinationTooSmall(TCopyTrackList& list, std::int32_t required, std::int32_t freeSectors,
                                      IBlockDevice* recorder, bool& accept) {
  std::vector<TTrackSelDlg::TTrackRow> rows;
  // The dialog gets copies of the track values, so it does not touch the job's list while it is
  // open.
  for (int i = 0; i < list.Count(); ++i) {
    TCopyCDTrack* t = list.CopyTrack(i);
    rows.push_back({t->Pregap, t->Length, t->Postgap, t->SectorSize, t->TrackKind, t->Skip});
  }
  TRecorderInfo info{};
  // If the device is no recorder, info stays zeroed and the dialog is told that no pregap is
  // added.
  if (ComPtr<ICDRDevice> r = ComPtr<IBlockDevice>(recorder).As<ICDRDevice>()) r->GetRecorderInfo(&info);
  const int method = FSettings.CurrentProfile().WriteMethod();
  int choice = -1;
  std::vector<bool> checked;
  const bool ran = orv::dialogs::RunOnMainThread([&] {
    QApplication::setActiveWindow(this);
    TTrackSelDlg dlg(this);
    dlg.Setup(rows, required, freeSectors, info.AddsTAOPregap != 0, method);
    const int result = TrackSelDialogExec() ? TrackSelDialogExec()(dlg) : dlg.exec();
    if (result == QDialog::Accepted) choice = dlg.Choice();
    checked = dlg.Checked();
  }, FJobDisplay ? &FJobDisplay->Cancelled : nullptr);
  if (!ran || choice < 0) RaiseUserBreak();
  switch (choice) {
    case TTrackSelDlg::tcIgnore: accept = true; break;
    case TTrackSelDlg::tcTruncate: list.TruncateTo(freeSectors); break;
    case TTrackSelDlg::tcSelect: {
      bool first = true;
      for (int i = 0; i < list.Count() && i < static_cast<int>(checked.size()); ++i) {
        TCopyCDTrack* t = list.CopyTrack(i);
        t->Skip = !checked[static_cast<std::size_t>(i)];
        // The first track that is kept opens the disc and needs a pregap of at least 150 sectors,
        // two seconds at 75 a second. If track 1 is skipped and track 2 has a pregap of 0, track 2
        // gets 150; a pregap of 200 would stay.
        if (!t->Skip && first) {
          if (t->Pregap < 150) t->Pregap = 150;
          first = false;
        }
      }
      break;
    }
    default: break;
  }
  return true;
}

// One function object for the program, as with MediaDescDialogExec. If a function is stored in it,
// DestinationTooSmall runs that in place of the dialog's own exec.
std::function<int(TTrackSelDlg&)>& TrackSelDialogExec() {
  static std::function<int(TTrackSelDlg&)> exec;
  return exec;
}

// A running job keeps the window open. Otherwise the window goes back to view 0 before its
// placement is saved, so the height stored is that of the small window, and the controls are
// stored as device settings and current profile.
void TCDCopyForm::closeEvent(QCloseEvent* event) {
  if (JobRunning()) {
    event->ignore();
    return;
  }
  SetViewMode(0, true);
  SaveDeviceSettings();
  StoreToProfile(FSettings.CurrentProfile());
  FSettings.Save();
  FSettings.SaveFormPlacement(this);
  GlobalSettings().Save();
  event->accept();
}
