/*
 * Lets the user bind a drive to another driver entry, and store a name and length for a medium.
 * ChangeDriver opens TDriveSelForm, which reads the driver entries from the registry when first
 * shown and groups them by manufacturer; selecting rows moves FSelectedEntry, and after OK
 * SaveUserDriver copies that entry's key to one named after the drive. FEntries owns the entries,
 * while the model maps and the list rows hold plain pointers to them, so these are valid only as
 * long as the form. DescribeMedium is separate: it fills TMediaDescDlg from a disc record and
 * saves the edited texts to the media database.
 */
#include "device/dialogs/DriveSelForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/registry/MediaDB.h"
#include "base/textcodec/TextCodec.h"
#include "base/tools/Tools.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "device/DriverInfo.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Exception.h"

namespace {

// Both kinds of padding are cut, since the callers pass texts taken from fixed-width fields as
// well as registry strings.
std::string RightTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Trim(const std::string& s) {
  // Only blanks are skipped at the front. A text of blanks alone has no first character to keep
  // and gives an empty string.
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : RightTrim(s.substr(a));
}

QString Q(const std::string& s) { return orv::text::TextFromFile(s); }

// The model lists of the manufacturers, each sorted by model.
using TModelList = std::multimap<QString, TDriverEntry*, bool (*)(const QString&, const QString&)>;
// Ignores case, so models differing only in case count as equal; the multimap keeps both, and both
// appear in the list.
bool ModelLess(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

QTreeWidget* NameList(int width) {
  // Created without a parent; the layout it is added to hands it to the dialog, which then owns
  // it.
  auto* list = new QTreeWidget;
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setColumnCount(1);
  list->setColumnWidth(0, width);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

// Copies a key's values and subkeys (the registry keeps no copy of its own).
void CopyKey(const std::string& source, const std::string& target) {
  // The target must not lie below the source: subkeys are listed after the target has been
  // created, so the copy would descend into itself without end. SaveUserDriver passes two sibling
  // keys.
  TRegistry from(HKEY_LOCAL_MACHINE), to(HKEY_LOCAL_MACHINE);
  if (!from.OpenKeyReadOnly(source)) throw Exception("The driver entry " + source + " cannot be read.");
  if (!to.OpenKey(target, true)) throw Exception("The driver entry " + target + " cannot be written.");
  for (const std::string& name : from.GetValueNames()) {
    // Each value is read and written by its own type, so that numbers stay numbers and an
    // expandable string stays expandable; other types go through their raw bytes.
    switch (from.GetRawDataType(name)) {
      case REG_SZ: to.WriteString(name, from.ReadString(name)); break;
      case REG_EXPAND_SZ: to.WriteExpandString(name, from.ReadString(name)); break;
      case REG_DWORD: to.WriteInteger(name, from.ReadInteger(name)); break;
      case REG_QWORD: to.WriteInt64(name, from.ReadInt64(name)); break;
      case REG_MULTI_SZ: to.WriteMultiString(name, from.ReadMultiString(name)); break;
      default: {
        const std::vector<std::uint8_t> data = from.ReadBinary(name);
        to.WriteBinaryData(name, data.data(), static_cast<int>(data.size()));
      }
    }
  }
  const std::vector<std::string> subkeys = from.GetKeyNames();
  // The target key is closed before the recursion, which opens its own pair of registry objects
  // for each subkey.
  to.CloseKey();
  for (const std::string& sub : subkeys) CopyKey(source + "\\" + sub, target + "\\" + sub);
}

// Registry key names do not distinguish case, so the comparison must not either.
bool SameKeyName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDriveSelForm

struct TManufacturerModels {
  // The comparison function has to be given here: the map's comparator is a function pointer, and
  // a default-made one would be null. One such object hangs on each manufacturer row as a plain
  // pointer, which the form's destructor deletes.
  TModelList Models{&ModelLess};
};

TDriveSelForm::TDriveSelForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select Driver"));
  resize(398, 230);
  auto* lay = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(QStringLiteral("Please select a driver for your Device. If it is not listed here try one of the standard drivers."));
  text->setWordWrap(true);
  head->addWidget(text, 1);
  lay->addLayout(head);
  auto* grid = new QGridLayout;
  auto* manufacturers = new QLabel(QStringLiteral("&Manufacturers:"));
  auto* models = new QLabel(QStringLiteral("Mo&dels:"));
  lvManufacturers = NameList(120);
  lvModels = NameList(190);
  manufacturers->setBuddy(lvManufacturers);
  models->setBuddy(lvModels);
  grid->addWidget(manufacturers, 0, 0);
  grid->addWidget(models, 0, 1);
  grid->addWidget(lvManufacturers, 1, 0);
  grid->addWidget(lvModels, 1, 1);
  lvManufacturers->setMinimumWidth(140);
  lvModels->setMinimumWidth(210);
  grid->setColumnStretch(0, 2);
  grid->setColumnStretch(1, 3);
  lay->addLayout(grid, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("Old:")));
  bottom->addWidget(lblStatus = new QLabel);
  bottom->addWidget(new QLabel(QStringLiteral("New:")));
  bottom->addWidget(lblSelected = new QLabel);
  // Hides the four labels for the old and new driver, whose texts are still kept up to date. This
  // must come before addStretch, because a stretch item has no widget to hide.
  for (int i = 0; i < bottom->count(); ++i) bottom->itemAt(i)->widget()->hide();
  bottom->addStretch(1);
  bottom->addWidget(btnOK = new QPushButton(QStringLiteral("OK")));
  bottom->addWidget(btnCancel = new QPushButton(QStringLiteral("Cancel")));
  btnOK->setDefault(true);
  lay->addLayout(bottom);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvManufacturers, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
            // A change to no item is refused: the list keeps its selection.
            if (now == nullptr && before != nullptr) return lvManufacturers->setCurrentItem(before);
            lvManufacturersChange();
          });
  // Refuses a change to no item, as the manufacturer list does, so that the row shown and
  // FSelectedEntry stay together.
  connect(lvModels, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    if (now == nullptr && before != nullptr) return lvModels->setCurrentItem(before);
    lvModelsChange();
  });
  orv::ui::CenterOnScreen(this);
}

TDriveSelForm::~TDriveSelForm() {
  // Qt destroys the child lists after this body, when the form's own members are already gone.
  // Without the disconnects a late change signal could still call into the form.
  lvManufacturers->disconnect(this);
  lvModels->disconnect(this);
  // A tree item does not delete what its data points to, so the model maps are freed here; the
  // entries they name belong to FEntries.
  for (int i = 0; i < lvManufacturers->topLevelItemCount(); ++i)
    delete static_cast<TManufacturerModels*>(lvManufacturers->topLevelItem(i)->data(0, Qt::UserRole).value<void*>());
}

void TDriveSelForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Filling happens once: a second run would add all entries again and extend the window title a
  // second time.
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

std::string TDriveSelForm::DriveIdentification(const TDeviceInfo& info) {
  // Vendor takes exactly 8 characters and keeps its padding, so the product starts at index 8,
  // which FormShow relies on when it splits an ID. "ACME" and "CDR-100" give "ACME", four blanks
  // and "CDR-100", 15 characters in all.
  return RightTrim(std::string(info.Vendor, 8) + std::string(info.Product, 16));
}

std::string TDriveSelForm::UserEntryKeyName(const TDeviceInfo& info) {
  // Trailing blanks are already cut here, so only inner ones become underscores: vendor "ACME" and
  // product "CDR-100" give "ACME____CDR-100" before the escaping.
  std::string name = DriveIdentification(info);
  std::replace(name.begin(), name.end(), ' ', '_');
  return orv::registry::EscapeKeyComponent(name);
}

void TDriveSelForm::FormShow() {
  TDeviceInfo info{};
  if (FDevice) FDevice->GetDeviceInfo(&info);
  setWindowTitle(QStringLiteral("%1 for %2").arg(windowTitle(), Q(orv::hw::GetFixedText(info.Name))));
  // The ID of the entry now in force for the drive; it stays empty without a device or a matching
  // entry, and then no row is marked as current.
  std::string current;
  if (FDevice) {
    TDriverInfoList list(kWriterKey);
    if (std::unique_ptr<TDriverInfo> entry = list.FindByDevice(FDevice.Get())) current = entry->GetID();
  }
  FCurrentManufacturer.clear();
  FSelectedEntry = nullptr;
  TDriverEntry* currentEntry = nullptr;
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(kWriterKey)) return;
  const std::vector<std::string> keys = reg.GetKeyNames();
  TRegistry names(HKEY_LOCAL_MACHINE);
  const bool haveNames = names.OpenKeyReadOnly(kManufacturerNamesKey);
  // Held back so that no change handler builds the model list from a half-filled set.
  lvManufacturers->blockSignals(true);
  for (const std::string& key : keys) {
    TRegistry sub(HKEY_LOCAL_MACHINE);
    if (!sub.OpenKeyReadOnly(std::string(kWriterKey) + "\\" + key)) continue;
    // Entries marked User are the per-drive copies made by SaveUserDriver; they are not offered as
    // a source for another copy.
    if (sub.ValueExists("User")) continue;
    auto entry = std::make_unique<TDriverEntry>();
    // The type is tested before reading, so a missing value or one of another type gives an empty
    // ID or driver 0. Only the right end is trimmed, since the positions inside the ID carry
    // meaning.
    entry->ID = sub.GetRawDataType("ID") == REG_SZ ? RightTrim(sub.ReadString("ID")) : std::string();
    entry->Driver = sub.GetRawDataType("Driver") == REG_DWORD ? sub.ReadInteger("Driver") : 0;
    entry->KeyName = key;
    // The first 8 characters are the vendor. The name shown is the entry's own Manufacturer value
    // if there is one, else the name stored for this vendor, else the vendor text itself.
    const std::string vendor = Trim(entry->ID.substr(0, std::min<std::size_t>(8, entry->ID.size())));
    QString manufacturer = Q(vendor);
    if (haveNames && !vendor.empty() && names.GetRawDataType(vendor) == REG_SZ) manufacturer = Q(names.ReadString(vendor));
    if (sub.GetRawDataType("Manufacturer") == REG_SZ) manufacturer = Q(Trim(sub.ReadString("Manufacturer")));
    // The entry's ID needs to match only the beginning of the current one, ignoring case: an entry
    // ending in "CDR" also fits a drive ending in "CDR-100". An empty ID would fit every drive and
    // is left out. If several entries fit, the last one read wins.
    if (!entry->ID.empty() && current.size() >= entry->ID.size() &&
        QString::fromStdString(current.substr(0, entry->ID.size())).compare(QString::fromStdString(entry->ID), Qt::CaseInsensitive) == 0) {
      FCurrentManufacturer = manufacturer;
      currentEntry = entry.get();
    }
    QTreeWidgetItem* item = nullptr;
    // Manufacturers differing only in case share one row, which shows the spelling met first.
    for (int i = 0; i < lvManufacturers->topLevelItemCount() && !item; ++i)
      if (lvManufacturers->topLevelItem(i)->text(0).compare(manufacturer, Qt::CaseInsensitive) == 0)
        item = lvManufacturers->topLevelItem(i);
    if (!item) {
      item = new QTreeWidgetItem(lvManufacturers, {manufacturer});
      item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(new TManufacturerModels));
    }
    // The model starts after the 8 vendor characters; a shorter ID gives an empty model. The
    // entry's own Model value goes before it.
    QString model = Q(Trim(entry->ID.size() > 8 ? entry->ID.substr(8, 18) : std::string()));
    if (sub.GetRawDataType("Model") == REG_SZ) model = Q(Trim(sub.ReadString("Model")));
    // The plain pointer stays good after the move in the next line, because moving the unique_ptr
    // does not move the entry it owns.
    static_cast<TManufacturerModels*>(item->data(0, Qt::UserRole).value<void*>())->Models.emplace(model, entry.get());
    FEntries.push_back(std::move(entry));
  }
  lvManufacturers->sortItems(0, Qt::AscendingOrder);
  lvManufacturers->blockSignals(false);
  if (lvManufacturers->topLevelItemCount() > 0) {
    // Comes after the signals are back on, so that this selection runs lvManufacturersChange and
    // fills the model list.
    lvManufacturers->setCurrentItem(lvManufacturers->topLevelItem(0));
    lvManufacturers->setFocus();
  }
  if (currentEntry != nullptr) {
    lblStatus->setText(QStringLiteral("%1 %2").arg(Q(currentEntry->ID)).arg(currentEntry->Driver));
    for (int i = 0; i < lvManufacturers->topLevelItemCount(); ++i)
      if (lvManufacturers->topLevelItem(i)->text(0) == FCurrentManufacturer)
        lvManufacturers->setCurrentItem(lvManufacturers->topLevelItem(i));
    // Must follow the manufacturer's selection, which has just rebuilt these rows. The entry is
    // found by its pointer, as two rows may carry the same model text.
    for (int i = 0; i < lvModels->topLevelItemCount(); ++i)
      if (lvModels->topLevelItem(i)->data(0, Qt::UserRole).value<void*>() == currentEntry)
        lvModels->setCurrentItem(lvModels->topLevelItem(i));
    // The selections above have already moved FSelectedEntry through lvModelsChange, so the
    // current entry is set last.
    FSelectedEntry = currentEntry;
  }
}

void TDriveSelForm::lvManufacturersChange() {
  QTreeWidgetItem* item = lvManufacturers->currentItem();
  lvModels->setUpdatesEnabled(false);
  // Clearing the list would otherwise report a change to no item, and the handler would try to
  // select a row that is being deleted.
  lvModels->blockSignals(true);
  lvModels->clear();
  if (item != nullptr) {
    for (const auto& [model, entry] : static_cast<TManufacturerModels*>(item->data(0, Qt::UserRole).value<void*>())->Models) {
      auto* row = new QTreeWidgetItem(lvModels, {model});
      row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(entry));
    }
  }
  lvModels->blockSignals(false);
  lvModels->setUpdatesEnabled(true);
  // With signals on again, this reaches lvModelsChange, so picking a manufacturer also picks its
  // first model as the chosen entry.
  if (lvModels->topLevelItemCount() > 0) lvModels->setCurrentItem(lvModels->topLevelItem(0));
}

void TDriveSelForm::lvModelsChange() {
  QTreeWidgetItem* item = lvModels->currentItem();
  // An empty model list leaves the earlier choice and its label as they are.
  if (item == nullptr) return;
  auto* entry = static_cast<TDriverEntry*>(item->data(0, Qt::UserRole).value<void*>());
  lblSelected->setText(QStringLiteral("%1 %2").arg(Q(entry->ID)).arg(entry->Driver));
  FSelectedEntry = entry;
}

void TDriveSelForm::SaveUserDriver() {
  if (FSelectedEntry == nullptr || !FDevice) return;
  TDeviceInfo info{};
  // The drive's record supplies both the new key name and the new ID, so nothing is written unless
  // it could be read.
  if (FDevice->GetDeviceInfo(&info) != 0) throw Exception("The device information could not be read.");
  const std::string source = std::string(kWriterKey) + "\\" + FSelectedEntry->KeyName;
  const std::string targetName = UserEntryKeyName(info);
  const std::string target = std::string(kWriterKey) + "\\" + targetName;
  // Choosing the drive's own user entry again changes nothing.
  if (SameKeyName(FSelectedEntry->KeyName, targetName)) return;
  TRegistry reg(HKEY_LOCAL_MACHINE);
  // An existing key is replaced only if it carries the User mark. This keeps an entry that happens
  // to have the same name from being overwritten.
  if (reg.KeyExists(target)) {
    TRegistry existing(HKEY_LOCAL_MACHINE);
    if (!existing.OpenKeyReadOnly(target) || !existing.ValueExists("User"))
      throw Exception("The driver entry \"" + targetName + "\" is not a user entry and cannot be replaced.");
    existing.CloseKey();
    // The old copy is deleted as a whole; copying over it would leave behind values and subkeys
    // the new source does not have.
    reg.DeleteKey(target);
  }
  CopyKey(source, target);
  TRegistry to(HKEY_LOCAL_MACHINE);
  if (!to.OpenKey(target, false)) throw Exception("The driver entry " + target + " cannot be written.");
  // Must come before the next line, which overwrites the copied ID. OrgID thus keeps the ID of the
  // chosen entry, while ID becomes the drive's own identification.
  to.WriteString("OrgID", to.GetRawDataType("ID") == REG_SZ ? to.ReadString("ID") : std::string());
  to.WriteString("ID", DriveIdentification(info));
  // The mark that hides the copy in FormShow and lets a later call replace it.
  to.WriteBool("User", true);
}

bool ChangeDriver(IBlockDevice* device, QWidget* parent) {
  TDriverInfoList list(kWriterKey);
  if (!list.IsUserDefined(device)) {
    TDeviceInfo info{};
    device->GetDeviceInfo(&info);
    MessageBoxCentered(parent, QStringLiteral("The driver for device %1 cannot be changed or removed.").arg(Q(orv::hw::GetFixedText(info.Name))),
                       QString(), MB_OK | MB_ICONINFORMATION);
    return false;
  }
  TDriveSelForm form(parent);
  // Needed before exec, since showing the form already queries the device for its title and
  // current entry.
  form.FDevice = device;
  if (form.exec() != QDialog::Accepted) return false;
  form.SaveUserDriver();
  // True means OK was pressed with an entry chosen, also when that entry was the drive's own and
  // nothing was written. Failures in SaveUserDriver leave as exceptions.
  return form.FSelectedEntry != nullptr;
}

// ---------------------------------------------------------------------------------------------
// TMediaDescDlg

TMediaDescDlg::TMediaDescDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Media Description"));
  auto* lay = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("The media has the follwing sizes. The determined length can only be used with a CD Recorder supporting DirectWrite."));
  text->setWordWrap(true);
  text->setMinimumWidth(360);
  lay->addWidget(text);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Default length:"), lblDefaultLength = new QLabel);
  form->addRow(QStringLiteral("Determined length:"), lblDeterminedLength = new QLabel);
  form->addRow(QStringLiteral("&Manufacturer:"), edManufacturer = new QLineEdit);
  form->addRow(QStringLiteral("M&odel:"), edModel = new QLineEdit);
  // The same limit of 255 characters that DescribeMedium applies when it saves the texts.
  edManufacturer->setMaxLength(255);
  edModel->setMaxLength(255);
  lay->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK = new QPushButton(QStringLiteral("OK")));
  buttons->addWidget(btnCancel = new QPushButton(QStringLiteral("Cancel")));
  btnOK->setDefault(true);
  lay->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  orv::ui::CenterOnScreen(this);
}

QString MediaLengthText(std::int32_t sectors) {
  // A sector counts as 2048 bytes and the result is rounded to whole megabytes of 1048576 bytes:
  // 333000 sectors are 650.39 and show as "650MB".
  return QStringLiteral("%1MB / %2 minutes")
      .arg(static_cast<long long>(std::nearbyint(sectors * 2048.0 / 1048576.0)))
      .arg(QString::fromStdString(SectorsToTimeText(sectors, false)));
}

bool DescribeMedium(const TDiscInfo& disc, std::int32_t determinedLength, QWidget* parent,
                    const std::function<int(TMediaDescDlg&)>& exec) {
  // This one record serves both for looking up the manufacturer and as the key for saving, so the
  // text is stored for the same medium it was proposed for.
  const TMediaDiscInfo media = TMediaDiscInfo::FromDiskInfoRecord(&disc, sizeof disc);
  TMediaDataBase db;
  TMediaDescDlg dlg(parent);
  dlg.lblDefaultLength->setText(MediaLengthText(media.Length));
  dlg.lblDeterminedLength->setText(MediaLengthText(determinedLength));
  // At 75 sectors a second, 4500 sectors are one minute, so 333000 sectors propose "CD-R 74". The
  // user can change the text before it is saved.
  dlg.edModel->setText(QStringLiteral("CD-R %1").arg(static_cast<long long>(std::nearbyint(media.Length / 4500.0))));
  dlg.edManufacturer->setText(Q(db.GetManufacturerName(media)));
  // A given exec function takes the place of the modal window; it gets the filled dialog, may
  // change its fields and returns the dialog result. Any result but Accepted leaves the database
  // unwritten.
  if ((exec ? exec(dlg) : dlg.exec()) != QDialog::Accepted) return false;
  TMediaInfo info;
  // The cut counts characters, not bytes; toStdString gives UTF-8, which can be longer than 255
  // bytes.
  info.Manufacturer = dlg.edManufacturer->text().left(255).toStdString();
  info.Model = dlg.edModel->text().left(255).toStdString();
  info.DeterminedLength = determinedLength;
  db.SaveMedia(media, info);
  return true;
}
