/*
 * Holds three dialogs on designer-made forms, plus small text helpers for them. Each dialog
 * creates its Ui object, copies the widget pointers it offers to callers and deletes the Ui object
 * in its destructor, while Qt frees the widgets as children. TQueryCDDlg turns a hardware list
 * into rows whose stored index leads back to a drive reference in FDevices. TSlotStatusDlg turns
 * status numbers into texts, icons and two totals. TPropForm is a base: descendants add their
 * controls after its constructor has run and then let the form grow.
 */
#include "device/dialogs/DeviceQueryDlgs.h"

#include <QGridLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

#include "base/textcodec/TextCodec.h"
#include "base/tools/PathUtil.h"
#include "base/ui/ExtControls.h"
#include "base/ui/TaskWindows.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Exception.h"
#include "ui_PropForm.h"
#include "ui_QueryCDDlg.h"
#include "ui_SlotStatusDlg.h"

std::function<void(int)>& HelpContextHandler() {
  // The function-local static is built on first use, so other start-up code can set the handler at
  // any time. The reference returned is the one shared handler; assigning to it changes it for all
  // forms.
  static std::function<void(int)> handler = [](int) {};
  return handler;
}

QString DeviceFieldText(const char* field, std::size_t size) {
  // strnlen stops at size, so a field that fills its whole width without a NUL is not read beyond
  // its end.
  return orv::text::TextFromFile(std::string(field, strnlen(field, size))).trimmed();
}

QString GroupedNumber(double value) { return QString::fromStdString(FormatNumberN(value, 0)); }

// ---------------------------------------------------------------------------------------------
// TPropForm

TPropForm::TPropForm(const QIcon& icon, const QString& typeText, const QString& objectName, QWidget* parent)
    : QDialog(parent), ui(new Ui::TPropForm) {
  ui->setupUi(this);
  pcProperties = ui->pcProperties;
  tsGeneral = ui->tsGeneral;
  imgObjIcon = ui->imgObjIcon;
  edObjName = ui->edObjName;
  lblType = ui->lblType;
  btnOK = ui->btnOK;
  btnCancel = ui->btnCancel;
  btnHelp = ui->btnHelp;
  // Help is offered only where the program has its pages.
  btnHelp->setVisible(static_cast<bool>(HelpContextHandler()));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowTitle(QStringLiteral("Properties of %1").arg(objectName));
  imgObjIcon->setPixmap(icon.pixmap(32, 32));
  edObjName->setText(objectName);
  lblType->setText(typeText);
  // A virtual call inside a constructor reaches TPropForm's own version, even when a descendant
  // overrides it. A descendant has to run its own FormCreate from its own constructor.
  FormCreate();
  orv::ui::CenterOnScreen(this);
}

TPropForm::~TPropForm() { delete ui; }

void TPropForm::AddToGeneralPage(QWidget* controls) {
  // The General page must have a QGridLayout; the cast gives null for another layout type and the
  // next line uses the result.
  auto* grid = qobject_cast<QGridLayout*>(tsGeneral->layout());
  // Spacers would compete with the new controls for the free height, so they go first. The loop
  // runs backwards because takeAt moves the later items down by one index.
  for (int i = grid->count() - 1; i >= 0; --i)
    if (grid->itemAt(i)->spacerItem() != nullptr) delete grid->takeAt(i);
  // Rows count from 0, so rowCount is the first row below the existing ones.
  const int row = grid->rowCount();
  grid->addWidget(controls, row, 0, 1, grid->columnCount());
  grid->setRowStretch(row, 1);
}

void TPropForm::FitToPages() {
  QSize size = sizeHint().expandedTo(this->size());
  // Tab bar width plus what the form needs around the tab widget, plus 8 spare pixels. With tabs
  // of 420, a form of 400 and a tab widget of 380 this gives 420 + 400 - 380 + 8 = 448. The form
  // only grows here, since both maxima include the present size.
  const int tabs = pcProperties->tabBar()->sizeHint().width() + width() - pcProperties->width() + 8;
  size.setWidth(std::max(size.width(), tabs));
  resize(size);
}

void TPropForm::FormCreate() { pcProperties->setCurrentWidget(tsGeneral); }

void TPropForm::on_btnHelp_clicked() {
  if (HelpContextHandler()) HelpContextHandler()(HelpContext);
}

// ---------------------------------------------------------------------------------------------
// TQueryCDDlg

TQueryCDDlg::TQueryCDDlg(IHardwareList* devices, QWidget* parent) : QDialog(parent), ui(new Ui::TQueryCDDlg) {
  ui->setupUi(this);
  DeviceListView = ui->DeviceListView;
  DeviceListView->setColumnWidth(0, 180);
  DeviceListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ui->Image1->setPixmap(orv::ui::LoadProgramIcon(QStringLiteral("10000")).pixmap(32, 32));
  try {
    FormCreate(devices);
  } catch (...) {
    // A constructor that raises gets no destructor: the form description goes here.
    delete ui;
    ui = nullptr;
    throw;
  }
  orv::ui::CenterOnScreen(this);
}

// The list reference lives until the delegated constructor has filled the list; the items keep
// their own references to the drives.
TQueryCDDlg::TQueryCDDlg(QWidget* parent) : TQueryCDDlg(HardwareDevices().Get(), parent) {}

TQueryCDDlg::~TQueryCDDlg() { delete ui; }

QPushButton* TQueryCDDlg::OkButton() const { return ui->ButtonBox->button(QDialogButtonBox::Ok); }

void TQueryCDDlg::FormCreate(IHardwareList* devices) {
  // The rows and FDevices are emptied together, because each row holds an index into FDevices.
  DeviceListView->clear();
  FDevices.clear();
  const QIcon recorder = orv::ui::LoadProgramIcon(QStringLiteral("1000"));
  // A null list counts as empty: the dialog then opens without rows and with OK disabled.
  const int count = devices != nullptr ? devices->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    const HRESULT hr = devices->GetItem(i, item.Put());
    // One drive that fails ends the whole fill instead of being left out. The message counts from
    // 1, so index 0 is reported as device 1.
    if (FAILED(hr) || !item) throw Exception(QStringLiteral("The device %1 cannot be queried.").arg(i + 1).toStdString());
    ComPtr<ICDRDevice> drive = item.As<ICDRDevice>();
    TDeviceInfo info{};
    if (drive) {
      const std::int32_t rc = drive->GetDeviceInfo(&info);
      if (rc != 0)
        throw Exception(QStringLiteral("The device %1 cannot be queried (error %2).").arg(i + 1).arg(rc).toStdString());
    }
    // Readers (no recorder interface, or the read-only flag) are not offered.
    if (!drive || info.ReadOnly != 0) continue;
    auto* row = new QTreeWidgetItem(DeviceListView);
    row->setText(0, DeviceFieldText(info.Name, sizeof(info.Name)));
    row->setIcon(0, recorder);
    // The index is taken before push_back and counts recorders only. With a reader followed by two
    // recorders, the recorders get 0 and 1 although their list positions are 1 and 2.
    row->setData(0, Qt::UserRole, static_cast<int>(FDevices.size()));
    FDevices.push_back(drive);
  }
  if (DeviceListView->topLevelItemCount() > 0) DeviceListView->topLevelItem(0)->setSelected(true);
  // Called directly because an empty list sends no selection signal, and OK must still be disabled
  // then.
  on_DeviceListView_itemSelectionChanged();
}

// Qt connects this slot by its name, on_<object>_<signal>, during setupUi. Renaming the slot or
// the list widget would drop the connection without a compile error.
void TQueryCDDlg::on_DeviceListView_itemSelectionChanged() {
  OkButton()->setEnabled(!DeviceListView->selectedItems().isEmpty());
}

ComPtr<ICDRDevice> TQueryCDDlg::GetSelectedDevice() const {
  const QList<QTreeWidgetItem*> selected = DeviceListView->selectedItems();
  if (selected.isEmpty()) return {};
  const int index = selected.front()->data(0, Qt::UserRole).toInt();
  return index >= 0 && index < static_cast<int>(FDevices.size()) ? FDevices[index] : ComPtr<ICDRDevice>();
}

// ---------------------------------------------------------------------------------------------
// TSlotStatusDlg

TSlotStatusDlg::TSlotStatusDlg(QWidget* parent) : QDialog(parent), ui(new Ui::TSlotStatusDlg) {
  ui->setupUi(this);
  // setWindowFlags replaces the whole set, which turns the dialog into a normal window with a
  // maximize button. It is done before the first show, as changing the flags hides a visible
  // window.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  lvSlotStatus = ui->lvSlotStatus;
  lblCreateSuccess = ui->lblCreateSuccess;
  lblCreateError = ui->lblCreateError;
  lvSlotStatus->setColumnWidth(0, 150);
  lvSlotStatus->setColumnWidth(1, 180);
  lvSlotStatus->setIconSize(QSize(16, 16));
  ilDevices << orv::ui::LoadProgramIcon(QStringLiteral("1005"))
            << orv::ui::LoadProgramIcon(QStringLiteral("5002"))
            << orv::ui::LoadProgramIcon(QStringLiteral("5100"));
  orv::ui::CenterOnScreen(this);
}

TSlotStatusDlg::~TSlotStatusDlg() { delete ui; }

QString TSlotStatusDlg::StatusText(int status) {
  // The mask drops bit 7: a status of 0x84 becomes 4 and reads "Error", just like a plain 4.
  switch (status & 0x7F) {
    case 0: return QStringLiteral("Unused");
    case 1: return QStringLiteral("Successful");
    case 2: return QStringLiteral("Successfully verified");
    case 3: return QStringLiteral("Verify failed");
    case 4: return QStringLiteral("Error");
    default: return QString();
  }
}

int TSlotStatusDlg::StatusOverlay(int status) {
  switch (status & 0x7F) {
    case 1:
    case 2:
    case 3: return 0;
    case 4: return 1;
    default: return -1;
  }
}

void TSlotStatusDlg::ShowSlots(const QList<int>& statuses) {
  // Painting is held back while the rows are rebuilt. Each call starts from an empty list, so it
  // replaces an earlier result.
  lvSlotStatus->setUpdatesEnabled(false);
  lvSlotStatus->clear();
  int created = 0, failed = 0;
  for (int i = 0; i < statuses.size(); ++i) {
    const int status = statuses[i] & 0x7F;
    auto* row = new QTreeWidgetItem(lvSlotStatus);
    row->setText(0, QStringLiteral("Slot %1").arg(i + 1));
    row->setText(1, StatusText(status));
    const int overlay = StatusOverlay(status);
    row->setData(0, Qt::UserRole, overlay);
    // Image 0 with the overlay painted over it (overlay 0 = image 2, overlay 1 = image 1).
    QPixmap pm = ilDevices[0].pixmap(16, 16);
    if (overlay >= 0) {
      QPainter p(&pm);
      // The overlay is scaled to 10 x 10 pixels in the lower left corner: columns 0 to 9 and rows
      // 6 to 15 of the 16 x 16 image.
      p.drawPixmap(QRect(0, 6, 10, 10), ilDevices[overlay == 0 ? 2 : 1].pixmap(16, 16));
    }
    row->setIcon(0, QIcon(pm));
    // Unused slots and unknown numbers enter neither total, so the two need not add up to the slot
    // count: statuses 1, 2, 4, 0 give 2 created and 1 failed.
    if (status == 1 || status == 2) ++created;
    if (status == 3 || status == 4) ++failed;
  }
  lvSlotStatus->setUpdatesEnabled(true);
  lblCreateSuccess->setText(QString::number(created));
  lblCreateError->setText(QString::number(failed));
}
