#include "burner/ComputerNodes.h"

#include <QTreeWidget>

#include "device/HardwareLibrary.h"
#include "project/views/ProjectViews.h"
#include <cstring>

using namespace orv::ui;

namespace {
// Image indexes of the program's icons for these nodes (see LoadProgramIcons).
constexpr int iiComputer = 13;
constexpr int iiHardware = 16;
constexpr int iiDrive = 17;

void SetImage(QTreeWidgetItem* node, int image) {
  node->setData(0, ImageIndexRole, image);
  node->setData(0, SelectedIndexRole, image);
  node->setIcon(0, IconAt(ImageLists().SmallCustom, image));
}
}  // namespace

TTreeMyComputer::TTreeMyComputer(QTreeWidget* tree, QTreeWidget* listView)
    : TTreeData(new QTreeWidgetItem(tree), listView) {
  FNode->setText(0, QStringLiteral("Computer"));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiComputer);
  FViewStyleId = 5;
}

TTreeHardwareList::TTreeHardwareList(QTreeWidgetItem* parent, QTreeWidget* listView)
    : TTreeData(new QTreeWidgetItem(parent), listView) {
  FNode->setText(0, QStringLiteral("Hardware"));
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiHardware);
  FViewStyleId = 1;
  ReadDevices();
}

void TTreeHardwareList::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(2);
  columns->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
  columns->setColumnWidth(0, 260);
}

QTreeWidgetItem* TTreeHardwareList::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  return item;
}

void TTreeHardwareList::ReadDevices() {
  DeleteChildren();
  ComPtr<IHardwareList> devices = HardwareDevices();
  if (!devices) return;
  const std::int32_t count = devices->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (devices->GetItem(i, item.Put()) != S_OK || !item) continue;
    ComPtr<ICDRomDevice> device = item.As<ICDRomDevice>();
    TDeviceInfo info{};
    QString name;
    if (!device || device->GetDeviceInfo(&info) != 0)
      name = QStringLiteral("Device %1 (not readable)").arg(i + 1);  // listed, not left out
    else
      name = QString::fromUtf8(info.Name, static_cast<int>(strnlen(info.Name, sizeof info.Name)));
    new TTreeDriveEntry(FNode, FListView, name, item.As<ICDRDevice>() && info.ReadOnly == 0);
  }
}

TTreeDriveEntry::TTreeDriveEntry(QTreeWidgetItem* parent, QTreeWidget* listView, const QString& name, bool recorder)
    : TTreeData(new QTreeWidgetItem(parent), listView), FRecorder(recorder) {
  FNode->setText(0, name);
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetImage(FNode, iiDrive);
}

QTreeWidgetItem* TTreeDriveEntry::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = TTreeData::CreateListItem(items);
  item->setText(0, GetCaption());
  item->setText(1, FRecorder ? QStringLiteral("Recorder") : QStringLiteral("Reader"));
  return item;
}
