/*
 * Offers the drives of the system and the tracks of the disc in the chosen one, then imports the
 * session of the picked data track. ImportMultisession builds the dialog, whose constructor
 * gathers the drives once. Choosing a drive leads through SelectDevice to FillList, which reads
 * the disc, and UpdateAdd then decides whether "&Add" can be pressed. The combo box and FDevices
 * run in parallel, so a combo index is also an index into FDevices. FDevice and FTrackInfo hold a
 * usable choice only after Execute has returned true.
 */
#include "project/forms/AddMSContentForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "device/HardwareLibrary.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "platform/win/DialogService.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/SessionImport.h"

namespace {

// Track kinds as the track list shows them.
QString KindText(const orv::hw::TTrackInfo& t) {
  // The kind is only for display; whether a track can be added depends on Control. Bit 4 there
  // marks a data track, so an unlisted kind with Control 4 shows "Data" and one with Control 0
  // "Unknown".
  switch (t.TrackKind) {
    case tkAudio: return QStringLiteral("Audio");
    case tkMode1: return QStringLiteral("Mode 1");
    case tkMode2: return QStringLiteral("Mode 2");
    case tkMode2Form1: return QStringLiteral("Mode 2 Form 1");
    case tkMode2Form2: return QStringLiteral("Mode 2 Form 2");
    case tkMode2Mixed: return QStringLiteral("Mode 2 Mixed");
    default: return (t.Control & 4) ? QStringLiteral("Data") : QStringLiteral("Unknown");
  }
}

// Items of the track list sort by their numbers where a column holds one.
class TTrackItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Cells that both parse as whole numbers compare by value, so track 9 comes before track 10,
  // where plain text would put "10" first. The Type column does not parse and falls back to text
  // order.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    bool a = false, b = false;
    const qlonglong x = text(column).toLongLong(&a), y = other.text(column).toLongLong(&b);
    return a && b ? x < y : QTreeWidgetItem::operator<(other);
  }
};

// A drive that gives no information is named "?" rather than skipped, which keeps the combo box
// entries in step with FDevices.
QString DeviceName(ICDRomDevice* device) {
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) != HW_OK) return QStringLiteral("?");
  return QStringLiteral("%1 (%2:)").arg(QString::fromStdString(orv::hw::GetFixedText(info.Name))).arg(QChar(info.DriveLetter));
}

}  // namespace

TAddMSContentForm::TAddMSContentForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Add Multisession Contents"));
  setObjectName(QStringLiteral("AddMSContentForm"));
  cbDevice = new QComboBox(this);
  cbDevice->setObjectName(QStringLiteral("cbDevice"));
  lvTracks = new QTreeWidget(this);
  lvTracks->setObjectName(QStringLiteral("lvTracks"));
  lvTracks->setHeaderLabels({QStringLiteral("Track"), QStringLiteral("Session"), QStringLiteral("Type"),
                             QStringLiteral("Start"), QStringLiteral("Length")});
  lvTracks->setRootIsDecorated(false);
  lvTracks->setSortingEnabled(true);
  lvTracks->sortByColumn(0, Qt::AscendingOrder);
  btnDetails = new QPushButton(QStringLiteral("Details"), this);
  btnLargeIcons = new QPushButton(QStringLiteral("Large icons"), this);
  btnProperties = new QPushButton(QStringLiteral("Properties"), this);
  btnAdd = new QPushButton(QStringLiteral("&Add"), this);
  btnAdd->setObjectName(QStringLiteral("btnAdd"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // The tag is the style number that the shared click handler passes to SetViewStyle.
  btnDetails->setProperty("tag", 0);
  btnLargeIcons->setProperty("tag", 1);

  auto* top = new QHBoxLayout;
  top->addWidget(cbDevice, 1);
  top->addWidget(btnDetails);
  top->addWidget(btnLargeIcons);
  top->addWidget(btnProperties);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnAdd);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(lvTracks, 1);
  layout->addLayout(bottom);
  resize(520, 320);

  // Every recorder of the device list, and every drive of every changer.
  for (const ComPtr<ICDRomDevice>& d : HardwareDrives()) {
    // A drive whose information cannot be read is left out, like one marked read-only.
    TDeviceInfo info{};
    if (d->GetDeviceInfo(&info) == HW_OK && info.ReadOnly == 0) FDevices.push_back(d);
  }
  // The list may be null, which the loop condition tests. A changer or drive that cannot be
  // fetched is passed over, and the rest are still tried.
  ComPtr<IHardwareList> changers = HardwareChangers();
  for (int i = 0; changers && i < changers->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    if (changers->GetItem(i, item.Put()) != S_OK) continue;
    ComPtr<IJukeBox> changer = item.As<IJukeBox>();
    ComPtr<IHardwareList> drives;
    if (!changer || changer->GetDrives(drives.Put()) != S_OK || !drives) continue;
    for (int k = 0; k < drives->GetCount(); ++k) {
      ComPtr<IUnknown> drive;
      if (drives->GetItem(k, drive.Put()) != S_OK) continue;
      if (ComPtr<ICDRomDevice> d = drive.As<ICDRomDevice>()) FDevices.push_back(d);
    }
  }
  FDeviceCount = static_cast<int>(FDevices.size());
  for (const auto& d : FDevices) cbDevice->addItem(DeviceName(d.Get()));
  // Adding the first item makes a combo box select it. Going back to -1 before the signals are
  // connected keeps the constructor from reading a disc, and makes the selection in showEvent a
  // real change that fills the list.
  cbDevice->setCurrentIndex(-1);

  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this](int index) { SelectDevice(index); });
  connect(lvTracks, &QTreeWidget::currentItemChanged, this, [this] { UpdateAdd(); });
  for (QPushButton* b : {btnDetails, btnLargeIcons})
    connect(b, &QPushButton::clicked, this, [this, b] { SetViewStyle(b->property("tag").toInt()); });
  connect(btnProperties, &QPushButton::clicked, this, [this] {
    const int index = cbDevice->currentIndex();
    if (index >= 0) ShowDevicePropertyPage(FDevices[std::size_t(index)].Get(), 0, this);
  });
  connect(btnAdd, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this, [this] { FillList(); });
  UpdateAdd();
}

// Qt deletes the child widgets after this body, when FDevices is already gone. A late signal that
// reaches FillList then finds the flag and stops before it uses a device.
TAddMSContentForm::~TAddMSContentForm() { FDestroying = true; }

void TAddMSContentForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first drive is selected only while none is, so showing the dialog again keeps the user's
  // choice. The index change itself triggers the reading of the disc.
  if (FRefresh && FDeviceCount > 0 && cbDevice->currentIndex() < 0) cbDevice->setCurrentIndex(0);
}

void TAddMSContentForm::SelectDevice(int) {
  lvTracks->clear();
  FillList();
}

void TAddMSContentForm::FillList() {
  lvTracks->clear();
  const int index = cbDevice->currentIndex();
  if (index < 0 || FDestroying) return UpdateAdd();
  ICDRomDevice* device = FDevices[std::size_t(index)].Get();
  TDiscInfo info{};
  // If the disc cannot be read, the list stays empty and "&Add" is disabled.
  if (device->GetDiskInfo(&info, 82) == HW_OK) {
    for (int t = 1; t <= info.TrackCount; ++t) {
      orv::hw::TTrackInfo track{};
      if (device->GetTrackInfo(t, &track, 0) != HW_OK) continue;
      auto* item = new TTrackItem(lvTracks, QStringList{QString::number(t), QString::number(track.Session), KindText(track),
                                                        QString::number(track.Start.Get()),
                                                        QString::number(track.Length.Get())});
      // The track number is kept in the item because sorting and skipped tracks break any link
      // between row and number: if track 2 of 3 is unreadable, the two rows hold tracks 1 and 3.
      // The next role holds the data flag for UpdateAdd.
      item->setData(0, Qt::UserRole, t);
      item->setData(0, Qt::UserRole + 1, (track.Control & 4) != 0);
    }
  }
  UpdateAdd();
}

void TAddMSContentForm::UpdateAdd() {
  QTreeWidgetItem* item = lvTracks->currentItem();
  btnAdd->setEnabled(item && item->data(0, Qt::UserRole + 1).toBool());
  btnProperties->setEnabled(cbDevice->currentIndex() >= 0);
}

void TAddMSContentForm::SetViewStyle(int style) {
  lvTracks->setIconSize(style == 1 ? QSize(32, 32) : QSize(16, 16));
  lvTracks->setHeaderHidden(style == 1);
  // Column 0 stays visible, so the icon view still shows the track numbers.
  for (int c = 1; c < lvTracks->columnCount(); ++c) lvTracks->setColumnHidden(c, style == 1);
}

bool TAddMSContentForm::Execute() {
  if (exec() != QDialog::Accepted) return false;
  const int index = cbDevice->currentIndex();
  QTreeWidgetItem* item = lvTracks->currentItem();
  if (index < 0 || !item) return false;
  FDevice = FDevices[std::size_t(index)];
  const int number = item->data(0, Qt::UserRole).toInt();
  // The list keeps only texts, so the full record is read anew, from a disc that may have changed
  // since. FDevice is already set when this fails, so callers must go by the return value.
  if (FDevice->GetTrackInfo(number, &FTrackInfo, 0) != HW_OK) {
    MessageBoxCentered(this, QStringLiteral("The information of track %1 cannot be read.").arg(number),
                       QStringLiteral("Error"), MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

void ImportMultisession(TTreeDataTrack* track, QWidget* parent) {
  TAddMSContentForm form(parent);
  if (form.FDeviceCount == 0) {
    MessageBoxCentered(parent, QStringLiteral("Cannot find recorders on your system."), QStringLiteral("Error"),
                       MB_OK | MB_ICONERROR);
    return;
  }
  if (!form.Execute()) return;
  // The track must belong to a project, as FProject is used without a test. The import has to stay
  // between the Begin and End calls.
  TTreeVCD* project = track->FProject;
  project->BeginAddFiles(0);
  orv::datatrack::ImportSession(*track, form.FDevice.Get(), form.FTrackInfo, nullptr, false);
  project->EndAddFiles();
}
