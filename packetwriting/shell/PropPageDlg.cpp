/*
 * Builds the settings page of one drive, fills it from the drive's device object and the registry,
 * and writes the user's choices back. LoadDrive fetches the device, reads its medium and settings,
 * and derives the texts and the visibility of the boxes from them. Clicks change bits held in
 * FDrive or FInhibitBits where the box has one, and MarkChanged then enables the Apply button.
 * Apply hands those bits to the device and stores the box states in the registry. It does nothing
 * until LoadDrive has found a device and a change was marked.
 */
#include "packetwriting/shell/PropPageDlg.h"
#include "packetwriting/ui/QmAbout.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "base/ui/About.h"
#include "base/vclutil/HelpPages.h"
#include "device/DriverInfo.h"
#include "device/dialogs/DriveSelForm.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"

using orv::dialogs::TDialogService;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Drops trailing blanks and NUL bytes, the padding that a fixed-width name may carry; text of
// padding alone becomes empty.
std::string RightTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Blanks become underscores for use in identifiers and registry key names: "AB CD" gives "AB_CD".
std::string Blanks(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// The drive as the driver-selection dialog sees it: its identity and nothing else.
class TIdentityDevice : public TComObject<IBlockDevice> {
 public:
  // Cuts the 28 identity bytes into vendor (0 to 7), product (8 to 23) and revision (24 to 27).
  // The values are copied, so the dialog never reaches the TQMDevice itself.
  explicit TIdentityDevice(const TQMDevice& d) {
    std::memcpy(FInfo.Vendor, d.Identity(), 8);
    std::memcpy(FInfo.Product, d.Identity() + 8, 16);
    std::memcpy(FInfo.Revision, d.Identity() + 24, 4);
    FInfo.DriveLetter = d.DriveLetter();
    const std::string id = Blanks(RightTrim(d.DeviceName()));
    // The length is capped at the field's size, so a long name is cut. FInfo starts zeroed, so the
    // bytes after a shorter name stay zero.
    std::memcpy(FInfo.Identification, id.data(), std::min(id.size(), sizeof FInfo.Identification));
    std::memcpy(FInfo.DriverId, id.data(), std::min(id.size(), sizeof FInfo.DriverId));
    const std::string name = RightTrim(d.DeviceName());
    std::memcpy(FInfo.Name, name.data(), std::min(name.size(), sizeof FInfo.Name));
    FInfo.DeviceType = 5;
  }
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override {
    *info = FInfo;
    return 0;
  }
  // Apart from GetDeviceInfo and IsReady, the requests answer -1: this object has no drive
  // connection to carry them out.
  std::int32_t Lock() override { return -1; }
  std::int32_t Unlock() override { return -1; }
  std::int32_t SetMediaEvents(bool) override { return -1; }
  std::int32_t SetMonitor(bool) override { return -1; }
  std::int32_t IsReady() override { return 0; }
  std::int32_t Reset() override { return -1; }
  std::int32_t Eject() override { return -1; }
  std::int32_t GetLastError(TSenseData*) override { return -1; }
  std::int32_t LoadMedium() override { return -1; }
  std::int32_t QueryInfo(void*) override { return -1; }
  std::int32_t GetCapabilities(TCapabilities*) override { return -1; }

 private:
  TDeviceInfo FInfo{};
};

QLabel* NewLabel(QWidget* parent, const QString& text = QString()) {
  auto* l = new QLabel(text, parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

TPropPageDlg::TPropPageDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* lay = new QVBoxLayout(this);
  Notebook1 = new QStackedWidget(this);
  lay->addWidget(Notebook1);

  // "Reader"
  pgReader = new QWidget(Notebook1);
  {
    auto* v = new QVBoxLayout(pgReader);
    lblReaderCaption = NewLabel(pgReader);
    v->addWidget(lblReaderCaption);
    auto* info = new QGroupBox(QStringLiteral("Device information"), pgReader);
    auto* iv = new QVBoxLayout(info);
    lblReaderDeviceID = NewLabel(info);
    lblReaderRevision = NewLabel(info);
    cbReaderFSActive = new QCheckBox(QStringLiteral("QM file system active"), info);
    iv->addWidget(lblReaderDeviceID);
    iv->addWidget(lblReaderRevision);
    iv->addWidget(cbReaderFSActive);
    auto* row = new QHBoxLayout;
    btnSelectDriver = new QPushButton(QStringLiteral("Change driver..."), info);
    btnSelectDriver->hide();
    btnAbout = new QPushButton(QStringLiteral("About..."), info);
    row->addWidget(btnSelectDriver);
    row->addStretch();
    row->addWidget(btnAbout);
    iv->addLayout(row);
    v->addWidget(info);
    auto* medium = new QGroupBox(QStringLiteral("Medium"), pgReader);
    auto* mv = new QVBoxLayout(medium);
    lblReaderMedium = NewLabel(medium);
    lblReaderFilesystem = NewLabel(medium);
    mv->addWidget(lblReaderMedium);
    mv->addWidget(lblReaderFilesystem);
    v->addWidget(medium);
    gbReaderSpeeds = new QGroupBox(QStringLiteral("Speeds"), pgReader);
    v->addWidget(gbReaderSpeeds);
    v->addStretch();
  }
  // "Writer"
  pgWriter = new QWidget(Notebook1);
  {
    auto* v = new QVBoxLayout(pgWriter);
    lblDrivertype = NewLabel(pgWriter);
    QFont bold = lblDrivertype->font();
    bold.setBold(true);
    lblDrivertype->setFont(bold);
    v->addWidget(lblDrivertype);
    auto* info = new QGroupBox(QStringLiteral("Device information"), pgWriter);
    auto* iv = new QVBoxLayout(info);
    lblWriterDeviceID = NewLabel(info);
    lblWriterRevision = NewLabel(info);
    cbActiveFileSysWrite = new QCheckBox(QStringLiteral("QM file system active"), info);
    cbAutoFormat = new QCheckBox(QStringLiteral("Autoformat"), info);
    cbWriteVerify = new QCheckBox(QStringLiteral("Write with verify"), info);
    cbShowEjectForm = new QCheckBox(QStringLiteral("Show finalize dialog before a disc is ejected"), info);
    cbWriteInhibit = new QCheckBox(QStringLiteral("Write inhibit"), info);
    for (QWidget* w : std::initializer_list<QWidget*>{lblWriterDeviceID, lblWriterRevision, cbActiveFileSysWrite, cbAutoFormat,
                                                      cbWriteVerify, cbShowEjectForm, cbWriteInhibit})
      iv->addWidget(w);
    auto* row = new QHBoxLayout;
    btnChangeDriver = new QPushButton(QStringLiteral("Change driver..."), info);
    btnWriterAbout = new QPushButton(QStringLiteral("About..."), info);
    row->addWidget(btnChangeDriver);
    row->addStretch();
    row->addWidget(btnWriterAbout);
    iv->addLayout(row);
    v->addWidget(info);
    auto* medium = new QGroupBox(QStringLiteral("Medium"), pgWriter);
    auto* mv = new QVBoxLayout(medium);
    lblWriterMedium = NewLabel(medium);
    lblWriterFilesystem = NewLabel(medium);
    mv->addWidget(lblWriterMedium);
    mv->addWidget(lblWriterFilesystem);
    v->addWidget(medium);
    gbWriterSpeeds = new QGroupBox(QStringLiteral("Speeds"), pgWriter);
    v->addWidget(gbWriterSpeeds);
    v->addStretch();
  }
  Notebook1->addWidget(pgReader);
  Notebook1->addWidget(pgWriter);
  Notebook1->setCurrentWidget(pgWriter);
  gbWriterSpeeds->hide();
  gbReaderSpeeds->hide();
  cbWriteInhibit->hide();

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  // Apply stays disabled until MarkChanged enables it; LoadDrive and a successful Apply disable it
  // again.
  Buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
  lay->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // OK closes the page only when everything was stored. After a failure the page stays open with
  // the user's choices, so they can be tried again.
  connect(Buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
    if (Apply()) accept();
  });
  connect(Buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });

  // The boxes are wired to clicked, which Qt emits for user action but not for setChecked. Wiring
  // them to toggled would make LoadDrive's own setChecked calls run these handlers, and
  // FileSystemActiveClicked would flip FReinsert while a drive is being loaded.
  connect(cbActiveFileSysWrite, &QCheckBox::clicked, this, &TPropPageDlg::FileSystemActiveClicked);
  connect(cbReaderFSActive, &QCheckBox::clicked, this, &TPropPageDlg::FileSystemActiveClicked);
  connect(cbWriteVerify, &QCheckBox::clicked, this, [this](bool on) {
    // Write with verify is the bit of value 4 in the settings word; the other bits are kept. With
    // bits 3, checking the box gives 7 and unchecking it gives 3 again. SaveSettings is left to
    // Apply.
    if (FDrive) FDrive->SetSettingsBits(static_cast<uint16_t>(on ? FDrive->SettingsBits() | 4 : FDrive->SettingsBits() & ~4u));
    MarkChanged();
  });
  // The driver's autoformat bit follows the box, so that the control centre formats a blank
  // medium exactly when the box is checked.
  connect(cbAutoFormat, &QCheckBox::clicked, this, [this](bool on) {
    if (FDrive) FDrive->SetSettingsBits(static_cast<uint16_t>(on ? FDrive->SettingsBits() | 2 : FDrive->SettingsBits() & ~2u));
    MarkChanged();
  });
  connect(cbWriteInhibit, &QCheckBox::clicked, this, [this](bool on) {
    // The wanted inhibit state is kept in FInhibitBits, apart from the settings word, because
    // Apply sends it through a request of its own, SetInfo(6).
    FInhibitBits = static_cast<uint16_t>(on ? FInhibitBits | 2 : FInhibitBits & ~2u);
    MarkChanged();
  });
  // This switch has no bit in the device: Apply reads the box itself and stores it under the
  // user's key.
  connect(cbShowEjectForm, &QCheckBox::clicked, this, [this] { MarkChanged(); });
  connect(btnWriterAbout, &QPushButton::clicked, this, &TPropPageDlg::ShowAbout);
  connect(btnAbout, &QPushButton::clicked, this, &TPropPageDlg::ShowAbout);
  connect(btnChangeDriver, &QPushButton::clicked, this, &TPropPageDlg::ChangeDriver);
  connect(btnSelectDriver, &QPushButton::clicked, this, &TPropPageDlg::ChangeDriver);
  btnWriterAbout->setFocus();
}

// Defined here and not in the header, where TQMDevice is only declared: destroying the unique_ptr
// FDrive needs the complete type.
TPropPageDlg::~TPropPageDlg() = default;

// F1 on the page or any of its controls (none takes the key): the page's section of the suite's
// help.
void TPropPageDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
    ShowHelp();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TPropPageDlg::ShowHelp() {
  if (!OpenHelpPage(kHelpContext))
    TDialogService::Instance().MessageBox(this, QStringLiteral("The help pages could not be opened."),
                                          Q(orv::qm::ProductName()), MB_OK | MB_ICONERROR);
}

// Records an unsaved change. Calls made while LoadDrive fills the page are ignored, so showing a
// drive does not count as editing it.
void TPropPageDlg::MarkChanged() {
  if (FLoading) return;
  FChanged = true;
  Buttons->button(QDialogButtonBox::Apply)->setEnabled(true);
}

// The file-system switch is the bit of value 1. FReinsert flips with each click instead of being
// set, so switching off and on again leaves no reinsert message due, while FChanged stays true and
// the settings are still written.
void TPropPageDlg::FileSystemActiveClicked(bool on) {
  if (FDrive) FDrive->SetSettingsBits(static_cast<uint16_t>(on ? FDrive->SettingsBits() | 1 : FDrive->SettingsBits() & ~1u));
  FReinsert = !FReinsert;
  MarkChanged();
}

// Shows the inhibit state held in FInhibitBits: value 1 makes the box visible, 2 checks it, and
// only 4 and 8 together disable it. So 7 gives a checked box that can be changed, and 15 a checked
// box that cannot.
void TPropPageDlg::ApplyWriteInhibit() {
  cbWriteInhibit->setVisible(FInhibitBits & 1);
  cbWriteInhibit->setChecked(FInhibitBits & 2);
  cbWriteInhibit->setEnabled(!(FInhibitBits & 4) || !(FInhibitBits & 8));
}

// Asking again for the drive already shown returns at once, which keeps unsaved choices on the
// page. For another drive the page is filled from scratch, and changes not yet applied to the
// former one are dropped with its device object.
void TPropPageDlg::LoadDrive(uint8_t driveIndex) {
  if (FLoaded == driveIndex) return;
  FLoading = true;
  FLoaded = driveIndex;
  lblWriterMedium->clear();
  lblWriterFilesystem->clear();
  FDrive = TFileSysDriver::Instance().DeviceForDrive(driveIndex);
  QString type, status;
  if (FDrive) {
    TQMDevice& d = *FDrive;
    const QString name = Q(std::string(d.Identity(), 24));
    const QString revision = Q(std::string(d.Identity() + 24, 4));
    lblWriterDeviceID->setText(name);
    lblReaderDeviceID->setText(name);
    lblWriterRevision->setText(revision);
    lblReaderRevision->setText(revision);
    // Both refreshes come before the first use of SettingsBits, Medium and the names derived from
    // the medium, since the rest of this branch builds the page from those values.
    d.RefreshMedium(false);
    d.RefreshSettings(false);
    // The finalize question counts as switched on unless the user's key holds a REG_DWORD that
    // says otherwise. A missing value, another type or a registry error leaves this default.
    bool showEject = true;
    try {
      TRegistry user(HKEY_CURRENT_USER);
      if (user.OpenKey(orv::qm::UserKey(), true) && user.GetRawDataType("ShowEjectForm") == REG_DWORD)
        showEject = user.ReadBool("ShowEjectForm");
    } catch (const std::exception&) {
    }
    cbShowEjectForm->setChecked(showEject);
    Notebook1->setCurrentWidget(pgWriter);
    setWindowTitle(QStringLiteral("Drive %1").arg(QChar(d.DriveLetter())));
    const uint16_t bits = d.SettingsBits();
    cbActiveFileSysWrite->setChecked(bits & 1);
    cbReaderFSActive->setChecked(bits & 1);
    cbAutoFormat->setChecked(bits & 2);
    orv::driver::QueryDeviceInfoRecord inhibit;
    // Query 6 delivers the inhibit word at byte 28 of the record. When the query fails the word is
    // forced to 0, so ApplyWriteInhibit hides the box; FInhibitRead also keeps Apply from sending
    // the setting.
    FInhibitRead = d.QueryInfo(6, true, inhibit);
    std::memcpy(&FInhibitBits, reinterpret_cast<const uint8_t*>(&inhibit) + 28, 2);
    if (!FInhibitRead) FInhibitBits = 0;
    const auto& m = d.Medium();
    // First decision on the verify box, from the volume class and a medium flag. Code 32 below
    // shows the box regardless, and the registry value HideWriteVerify, tested last, overrules
    // both.
    cbWriteVerify->setVisible((m.VolumeClass() == 0 || m.VolumeClass() == 3) && (m.Flags26() & 1));
    cbWriteVerify->setChecked(bits & 4);
    FReinsert = false;
    const QString medium = QString::fromLatin1(d.MediumName());
    const QString product = Q(orv::qm::ProductName());
    type = medium;
    lblDrivertype->setText(QStringLiteral("%1 %2 driver").arg(product, medium));
    lblReaderCaption->setText(QStringLiteral("Readmark %1 Driver").arg(medium));
    const uint16_t code = m.MediaTypeCode();
    // For media codes 3 and 32 the medium's name stands alone; for the others the volume class
    // name follows it.
    if (code != 3 && code != 32) type += QLatin1Char(' ') + QString::fromLatin1(d.VolumeClassName());
    if (m.HasUdf()) {
      type += QStringLiteral(" UDF");
      // The revision is coded with one decimal digit per four bits, so 0x0150 reads 1.50. A
      // revision not listed leaves plain "UDF" without a number.
      switch (m.UdfRevision()) {
        case 0x0102: type += QStringLiteral(" 1.02"); break;
        case 0x0150: type += QStringLiteral(" 1.50"); break;
        case 0x0200: type += QStringLiteral(" 2.00"); break;
        case 0x0201: type += QStringLiteral(" 2.01"); break;
        default: break;
      }
    }
    if (m.HasIso9660()) type += QStringLiteral(" ISO9660");
    if (m.HasFat()) type += QStringLiteral(" FAT");
    // The page is reused from drive to drive, so the boxes are put back to a known state before
    // the media code adjusts them. The inhibit box reappears only through ApplyWriteInhibit, for
    // codes 32 and 49.
    cbWriteInhibit->hide();
    cbAutoFormat->setVisible(true);
    cbAutoFormat->setEnabled(true);
    switch (code) {
      case 0: status = QStringLiteral("Readonly"); cbAutoFormat->hide(); break;
      case 16: cbAutoFormat->hide(); break;
      case 32: cbWriteVerify->show(); cbAutoFormat->setEnabled(false); ApplyWriteInhibit(); break;
      case 33: cbAutoFormat->hide(); break;
      case 48: cbAutoFormat->setEnabled(false); break;
      case 49:
        if (m.VolumeClass() == 3) {
          // The first part may be empty, which leaves a leading blank once the second is appended,
          // as in " not finalized". The trimmed() calls further down remove it.
          status = ((m.Flags18() & 4) && m.Value6() < m.Value10()) ? QStringLiteral("Quick random") : QString();
          status += QLatin1Char(' ') + ((m.Flags18() & 8) ? QStringLiteral("finalized") : QStringLiteral("not finalized"));
        }
        ApplyWriteInhibit();
        break;
      default: break;
    }
    // Tested after the switch so that these texts replace whatever the media code and the
    // file-system flags produced.
    if (m.NoMedium()) {
      type = QStringLiteral("(no Medium)");
      status = QStringLiteral("unknown");
    }
  } else {
    type = QStringLiteral("(no Medium)");
    status = QStringLiteral("unknown");
    lblDrivertype->setText(QStringLiteral("The packet-writing file system does not answer for drive %1")
                               .arg(QChar(orv::qm::DriveLetter(driveIndex))));
  }
  lblWriterMedium->setText(type);
  lblReaderMedium->setText(type);
  lblWriterFilesystem->setText(status.trimmed());
  lblReaderFilesystem->setText(status.trimmed());
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // The mere presence of the value hides the box; its data is not read. This has to stay after
    // the code that may show the box.
    if (reg.OpenKeyReadOnly(orv::qm::SettingsKey()) && reg.ValueExists("HideWriteVerify")) cbWriteVerify->hide();
  } catch (const std::exception&) {
  }
  // The page now matches the drive, so nothing is pending. FLoading is released last, when no more
  // controls are being filled.
  FChanged = false;
  Buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
  FLoading = false;
}

// Stores in a fixed order: settings word, write inhibit, then the registry. With no change or no
// device it returns true, so OK can close the page. FChanged is cleared only at the very end, so a
// failed attempt can be repeated in full.
bool TPropPageDlg::Apply() {
  if (!FChanged || !FDrive) return true;
  bool ok = true;
  QString failure;
  // A refusal is only noted here and reported at the end, so the registry still receives the
  // choices.
  if (!FDrive->SaveSettings()) {
    ok = false;
    failure = QStringLiteral("The packet-writing file system did not take the settings of drive %1 (request error %2).")
                  .arg(QChar(FDrive->DriveLetter()))
                  .arg(FDrive->LastRequestError());
  }
  // The write inhibit only where the drive offers it.
  if (FInhibitRead && (FInhibitBits & 1) && !FDrive->SetInfo(6, static_cast<uint8_t>(FInhibitBits & 0xFF)) && ok) {
    // The test of `ok` stands last in the condition, so the inhibit request is sent even after
    // SaveSettings failed, while the text of the first failure is kept.
    ok = false;
    failure = QStringLiteral("The write inhibit of drive %1 could not be changed.").arg(QChar(FDrive->DriveLetter()));
  }
  if (FReinsert) {
    TDialogService::Instance().MessageBox(this, QStringLiteral("You have to eject and insert the medium\nbefore the changes take effect."),
                                          QStringLiteral("Changed driver settings"), MB_OK | MB_ICONINFORMATION);
    // Cleared once the message was shown, so another Apply does not repeat it unless the
    // file-system box is clicked again.
    FReinsert = false;
  }
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // One subkey per device and letter: a device named "AB CD" at letter E gives "AB_CD_E" before
    // escaping. The name is not trimmed here, so trailing blanks would become underscores as well.
    const std::string key = orv::qm::DrivesKey() + "\\" +
                            orv::registry::EscapeKeyComponent(Blanks(FDrive->DeviceName()) + "_" + FDrive->DriveLetter());
    if (!reg.OpenKey(key, true)) throw ERegistryException("the drive's key cannot be made");
    reg.WriteBool("AutoFormat", cbAutoFormat->isChecked());
    reg.WriteBool("FSActive", cbActiveFileSysWrite->isChecked());
    reg.WriteBool("WriteVerify", cbWriteVerify->isChecked());
    reg.CloseKey();
    // The system's own burning extension is switched opposite to the packet-writing file system:
    // removed while that is active, put back when it is not.
    if (cbActiveFileSysWrite->isChecked()) orv::qm::DisableBuiltinBurning();
    else orv::qm::EnableBuiltinBurning();
    TRegistry user(HKEY_CURRENT_USER);
    if (!user.OpenKey(orv::qm::UserKey(), true)) throw ERegistryException("the user's key cannot be made");
    user.WriteBool("ShowEjectForm", cbShowEjectForm->isChecked());
    user.CloseKey();
  } catch (const std::exception&) {
    TDialogService::Instance().MessageBox(
        this, QStringLiteral("The device settings could not be saved.\n\nYou may not have the required rights on this computer."),
        Q(orv::qm::ProductName()), MB_OK | MB_ICONERROR);
    // Values written before the exception stay in the registry, so the drive's key may already be
    // updated when the user's key is not.
    return false;
  }
  if (!ok) {
    TDialogService::Instance().MessageBox(this, failure, Q(orv::qm::ProductName()), MB_OK | MB_ICONERROR);
    return false;
  }
  FChanged = false;
  Buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
  return true;
}

void TPropPageDlg::ShowAbout() { qm::ShowQuillmarkAbout(this); }

// The leading :: in the call below is needed, because inside the class the plain name finds this
// method. The dialog receives an identity copy of the drive, and its exceptions end here as a
// message box.
void TPropPageDlg::ChangeDriver() {
  if (!FDrive) return;
  ComPtr<IBlockDevice> device(new TIdentityDevice(*FDrive));
  try {
    if (::ChangeDriver(device.Get(), this))
      TDialogService::Instance().MessageBox(this, QStringLiteral("The new driver is used after the drive was restarted."),
                                            Q(orv::qm::ProductName()), MB_OK | MB_ICONINFORMATION);
  } catch (const std::exception& e) {
    TDialogService::Instance().MessageBox(this, QString::fromUtf8(e.what()), Q(orv::qm::ProductName()), MB_OK | MB_ICONERROR);
  }
}
