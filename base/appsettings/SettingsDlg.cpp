/*
 * Fills a modal dialog from three places, TWizardSettings, GlobalSettings() and a few registry
 * values, and writes it back on OK. EditWizardSettings builds the dialog, copies the wizard
 * settings into its widgets and runs it; the constructor and the first show fill in paths, virus
 * engine data and devices. Closing passes through done and FormClose, which save or roll back the
 * global settings before exec returns; only then does EditWizardSettings copy the other widgets
 * back, in memory. Whatever depends on the machine is called through the replaceable functions in
 * SettingsServices().
 */
#include "base/appsettings/SettingsDlg.h"

#include <QApplication>
#include <QAudioFormat>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMediaDevices>
#include <QProcess>
#include <QStyle>
#include <QTreeWidgetItem>
#include <QUrl>

#include "base/settings/DWRSett.h"
#include "base/ui/MsgBoxes.h"
#include "base/tools/PathUtil.h"
#include "base/ui/SHUtil.h"
#include "base/ui/TaskWindows.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/DialogService.h"
#include "ui_SettingsDlg.h"

using orv::dialogs::TDialogService;

namespace {

const QString kTipsKey = QStringLiteral("Software\\Orv\\Discwright\\Tips");
const QString kAINKey = QStringLiteral("Software\\Orv\\Discwright");

// A negative count stands for an unknown size and gives an empty cell; 0 is still shown as a size.
QString SizeText(std::int64_t bytes) {
  return bytes < 0 ? QString() : QString::fromStdString(SizeToText(bytes));
}

QList<TWaveDeviceInfo> SystemWaveDevices(bool output) {
  QList<TWaveDeviceInfo> result;
  const QList<QAudioDevice> devices = output ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
  QAudioFormat cd;
  cd.setSampleRate(44100);
  cd.setChannelCount(2);
  cd.setSampleFormat(QAudioFormat::Int16);
  // Numbers run over every device, also those that FillDevices later leaves out, so a Number can
  // be higher than the entry's position in the combo box.
  int number = 0;
  for (const QAudioDevice& d : devices) {
    TWaveDeviceInfo info;
    info.Number = number++;
    info.ProductName = d.description();
    info.Supports44kStereo16 = d.isFormatSupported(cd);
    info.Device = d;
    result << info;
  }
  return result;
}

TSettingsServices BuiltInServices() {
  TSettingsServices s;
  // A missing value reads as "not off", so the warning is on until somebody switches it off.
  s.IsAutoInsertWarningOff = [] {
    TQtRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(kAINKey, true)) return false;
    return reg.ValueExists(QStringLiteral("IgnoreAIN")) && reg.ReadBool(QStringLiteral("IgnoreAIN"));
  };
  s.SetAutoInsertWarningOff = [](bool value) {
    TQtRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(kAINKey, true)) reg.WriteBool(QStringLiteral("IgnoreAIN"), value);
  };
  // Does nothing, but has to be set: EditWizardSettings calls it without a test, and calling an
  // empty std::function throws.
  s.RunAutoInsertCheck = [] {};
  s.ReadVirusEngineInfo = []() -> TVirusEngineInfo {
    // FormCreate catches this and shows the text in the dialog's error panel.
    throw Exception("The virus support library (NSEDLL.DLL) could not be loaded");
  };
  s.WaveDevices = SystemWaveDevices;
  s.TerminateApplication = [] { QCoreApplication::quit(); };
  return s;
}

}  // namespace

// Built on first use and handed out by reference, so a caller can replace one function and keep
// the others.
TSettingsServices& SettingsServices() {
  static TSettingsServices services = BuiltInServices();
  return services;
}

// Overwrites the whole set, which also destroys replaced functions together with whatever they
// captured.
void ResetSettingsServices() { SettingsServices() = BuiltInServices(); }

// ---------------------------------------------------------------------------------------------
// TWizardSettings: the members that need the window library

bool TWizardSettings::EditWaveFile(const QString& fileName) const {
  // fromLocalFile keeps characters such as "#" and "?" as part of the path instead of reading them
  // as URL syntax.
  if (FUseStdWavEditor) return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
  // Without a chosen editor nothing is started and the caller gets false.
  if (FWaveEditPath.isEmpty()) return false;
  // The file name is one argument: nothing in it reaches a shell.
  return QProcess::startDetached(FWaveEditPath, {fileName});
}

// The settings dialog filled from the settings and, on OK, written back.
static void EditWizardSettings(TWizardSettings& settings) {
  // The constructor has already run FormCreate when this returns, so the virus check box is
  // disabled here if no engine could be read.
  TSettingsDlg dlg(QApplication::activeWindow());
  auto& services = SettingsServices();
  Ui::TSettingsDlg& ui = *dlg.ui;
  {
    // Stays true when the key or the value is missing. A registry error costs only the stored
    // choice: it is logged and the dialog still opens.
    bool showTips = true;
    try {
      TQtRegistry reg(HKEY_CURRENT_USER);
      if (reg.OpenKeyReadOnly(kTipsKey)) orv::settings::ReadBoolValue(reg, QStringLiteral("ShowAtAppStart"), showTips);
    } catch (const ERegistryException& e) {
      qWarning().noquote() << "The welcome setting cannot be read:" << QString::fromStdString(e.Message());
    }
    ui.cbShowWelcome->setChecked(showTips);
  }
  // Remembered from before the dialog opens, because the check after OK depends on the change from
  // off to on, not on the final state alone.
  const bool warningWasOff = services.IsAutoInsertWarningOff();
  ui.cbAINWarning->setChecked(!warningWasOff);
  ui.cbShowDescPanels->setChecked(settings.FShowDescPanels);
  ui.UseStdWaveEditCheckBox->setChecked(settings.FUseStdWavEditor);
  dlg.SetWaveEditPath(settings.FWaveEditPath);
  ui.cbAutoStartExp->setChecked(settings.FAutoStartExp);
  ui.cbWaveEditEnh->setChecked(settings.FWaveEditEnh);
  // With no engine the box keeps the unchecked state FormCreate gave it, and OK then stores false
  // in FVirusScanFiles.
  if (ui.cbVirusScanFiles->isEnabled()) ui.cbVirusScanFiles->setChecked(settings.FVirusScanFiles);
  // setChecked emits no clicked signal, so the handler is called by hand. It sets all four options
  // to the state of the main box and therefore has to run before the stored options are restored:
  // with FVirusScanDocs false, the box goes on here and off again below.
  dlg.cbVirusScanFilesClick();
  if (ui.cbVirusScanFiles->isChecked()) {
    ui.cbVirusScanExact->setChecked(settings.FVirusScanExact);
    ui.cbVirusScanDocs->setChecked(settings.FVirusScanDocs);
    ui.cbVirusScanSelfExtExe->setChecked(settings.FVirusScanSelfExtExe);
    ui.cbVirusScanDefaultFileTypes->setChecked(settings.FVirusScanDefaultFileTypes);
  }
  // On Cancel no wizard setting has been touched yet, and FormClose has already put the data
  // folders back.
  if (dlg.exec() != QDialog::Accepted) return;

  // The box says "warn" while the stored switch says "off", hence the negation here and when
  // filling the box.
  services.SetAutoInsertWarningOff(!ui.cbAINWarning->isChecked());
  settings.FAutoStartExp = ui.cbAutoStartExp->isChecked();
  settings.FShowDescPanels = ui.cbShowDescPanels->isChecked();
  settings.FUseStdWavEditor = ui.UseStdWaveEditCheckBox->isChecked();
  settings.FWaveEditPath = dlg.WaveEditPath();
  // Runs only when the warning goes from off to on, and after the new switch has been stored.
  // Leaving it on, or switching it off, starts no check.
  if (warningWasOff && ui.cbAINWarning->isChecked()) services.RunAutoInsertCheck();
  {
    TQtRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey(kTipsKey, true)) reg.WriteBool(QStringLiteral("ShowAtAppStart"), ui.cbShowWelcome->isChecked());
  }
  settings.FWaveEditEnh = ui.cbWaveEditEnh->isChecked();
  settings.FVirusScanFiles = ui.cbVirusScanFiles->isChecked();
  settings.FVirusScanExact = ui.cbVirusScanExact->isChecked();
  settings.FVirusScanDocs = ui.cbVirusScanDocs->isChecked();
  settings.FVirusScanSelfExtExe = ui.cbVirusScanSelfExtExe->isChecked();
  settings.FVirusScanDefaultFileTypes = ui.cbVirusScanDefaultFileTypes->isChecked();
}

void InstallSettingsDialog() { SetWizardSettingsEditor(EditWizardSettings); }

// ---------------------------------------------------------------------------------------------
// TSettingsDlg

TSettingsDlg::TSettingsDlg(QWidget* parent) : QDialog(parent), ui(new Ui::TSettingsDlg) {
  sddDataPath = new TSelectDirectoryDialog(this);
  sddDataPath->setObjectName(QStringLiteral("sddDataPath"));
  // Creates the widgets and connects the on_<object>_<signal> slots by name, so renaming a widget
  // or such a slot silently breaks the connection. FormCreate needs the widgets and comes later.
  ui->setupUi(this);
  setProperty("HelpContext", 30000);
  ui->lblWaveEditPath->SetShowPath(true);
  QHeaderView* header = ui->lvPaths->header();
  // The folder column takes the spare width; with the last section stretching as well, the
  // free-space column would compete for it.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  ui->lvPaths->setTextElideMode(Qt::ElideMiddle);
  ui->imgVirusError->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  sddDataPath->Options = bfDirectoriesOnly | bfStatusText;
  sddDataPath->SetRoot(idDesktop);
  sddDataPath->OnSelectionChange = [this](QObject*) { sddDataPathSelectionChange(); };
  FormCreate();
  orv::ui::CenterOnScreen(this);
}

// The Ui object is a plain class without a QObject parent, so it has to be deleted here; the
// widgets it points to belong to the dialog.
TSettingsDlg::~TSettingsDlg() { delete ui; }

// The label is the only place where the path is held while the dialog is open; its text is what OK
// stores.
QString TSettingsDlg::WaveEditPath() const { return ui->lblWaveEditPath->text(); }

void TSettingsDlg::SetWaveEditPath(const QString& path) {
  ui->lblWaveEditPath->setText(path);
  ui->lblWaveEditPath->setToolTip(path);
}

void TSettingsDlg::FormCreate() {
  auto& global = GlobalSettings();
  // Taken before the user can change a folder; FormClose restores this list on Cancel.
  FSavedDataPath = global.DataPath();
  (global.ASPIType() == 1 ? ui->rbDUZAZ : ui->rbASPI)->setChecked(true);
  ui->PageControl->setCurrentWidget(ui->tsGeneral);
  for (int kind = 0; kind <= 3; ++kind) {
    auto* row = new QTreeWidgetItem(ui->lvPaths);
    // The kind travels with the row, so PathRow and the Modify handler do not depend on the row's
    // position.
    row->setData(0, Qt::UserRole, kind);
    FillPathRow(row, kind);
  }
  ui->lvPaths->clearSelection();
  ui->lvPaths->setCurrentItem(nullptr);
  // Set directly, since clearing a selection that is already empty emits no signal that would
  // update the button.
  ui->btnModify->setEnabled(false);

  try {
    const TVirusEngineInfo info = SettingsServices().ReadVirusEngineInfo();
    ui->lbFileTypes->addItems(info.FileTypes);
    ui->lbFileTypes->sortItems();
    // The high byte is the major and the low byte the minor number: 0x0502 gives "5.2".
    ui->lblEngineVersion->setText(QStringLiteral("%1.%2").arg(info.Version >> 8).arg(info.Version & 0xFF));
    ui->lblKnownViruses->setText(QLocale().toString(qlonglong(info.KnownViruses)));
    ui->lblBinDate->setText(QLocale().toString(info.BinaryDefinitions, QLocale::ShortFormat));
    ui->lblMacroDate->setText(QLocale().toString(info.MacroDefinitions, QLocale::ShortFormat));
  } catch (const std::exception& e) {
    // Any failure to read the engine turns scanning off and locks the box. The click handler is
    // called by hand to carry that over to the four options.
    ui->cbVirusScanFiles->setChecked(false);
    ui->cbVirusScanFiles->setEnabled(false);
    cbVirusScanFilesClick();
    ui->gbVirusInfo->setVisible(false);
    ui->pnlVirusError->setVisible(true);
    ui->lblVirusError->setText(
        QStringLiteral("Virus scanning is not available because the following error occured:\n\n%1.")
            .arg(QString::fromUtf8(e.what())));
  }
}

// Fills or refreshes a row; called for each kind at creation and again after a folder was changed,
// when the disk sizes may differ too.
void TSettingsDlg::FillPathRow(QTreeWidgetItem* row, int kind) {
  auto& global = GlobalSettings();
  const QString folder = global.GetDataPath(kind);
  row->setText(0, global.GetDataPathName(kind));
  row->setText(1, folder);
  row->setText(2, SizeText(DiskTotalBytes(folder.toStdString())));
  row->setText(3, SizeText(DiskFreeBytes(folder.toStdString())));
  row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
}

// Returns null when no row carries the kind.
QTreeWidgetItem* TSettingsDlg::PathRow(int kind) const {
  for (int i = 0; i < ui->lvPaths->topLevelItemCount(); ++i)
    if (ui->lvPaths->topLevelItem(i)->data(0, Qt::UserRole).toInt() == kind) return ui->lvPaths->topLevelItem(i);
  return nullptr;
}

void TSettingsDlg::showEvent(QShowEvent* event) {
  // Only the first show fills the dialog. This cannot move to the constructor: EditWizardSettings
  // sets the editor check box between construction and exec, and FormShow derives the state of the
  // other-editor group from it.
  if (!FShown) {
    FShown = true;
    FormShow();
  }
  QDialog::showEvent(event);
}

void TSettingsDlg::FillDevices(bool output) {
  QComboBox* list = output ? ui->cbPlayDevice : ui->cbRecordDevice;
  list->clear();
  const QList<TWaveDeviceInfo> devices = SettingsServices().WaveDevices(output);
  if (devices.isEmpty()) {
    list->addItem(output ? QStringLiteral("No playback device found") : QStringLiteral("No record device found"));
    // The disabled state also tells FormClose that the list holds only this message, so the stored
    // device index is left alone.
    list->setEnabled(false);
    return;
  }
  list->setEnabled(true);
  for (const TWaveDeviceInfo& d : devices) {
    if (!d.Supports44kStereo16) continue;
    list->addItem(d.ProductName.left(31), d.Number);
  }
  // The setting is a position in this filtered list, not a device Number. A position outside the
  // list falls back to the first entry: 2 with two entries selects 0.
  const int wanted = output ? GlobalSettings().PlayDevice() : GlobalSettings().RecordDevice();
  list->setCurrentIndex(wanted < 0 || wanted >= list->count() ? 0 : wanted);
}

void TSettingsDlg::FormShow() {
  UseStdWaveEditCheckBoxClick();
  FillDevices(true);
  FillDevices(false);
}

void TSettingsDlg::UseStdWaveEditCheckBoxClick() {
  ui->gbOtherEditor->setEnabled(!ui->UseStdWaveEditCheckBox->isChecked());
}
void TSettingsDlg::on_UseStdWaveEditCheckBox_clicked() { UseStdWaveEditCheckBoxClick(); }

void TSettingsDlg::on_WaveSearchBtn_clicked() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Filter = QStringLiteral("Executable files|*.exe|All files|*.*");
  request.FileMustExist = true;
  request.FileName = WaveEditPath();
  if (TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
    SetWaveEditPath(request.Files.front());
}

// The options follow the main box in both directions, so switching it off and on again checks all
// four and loses an individual choice.
void TSettingsDlg::cbVirusScanFilesClick() {
  const bool on = ui->cbVirusScanFiles->isChecked();
  for (QCheckBox* box : {ui->cbVirusScanExact, ui->cbVirusScanDocs, ui->cbVirusScanSelfExtExe,
                         ui->cbVirusScanDefaultFileTypes}) {
    box->setEnabled(on);
    box->setChecked(on);
  }
}
void TSettingsDlg::on_cbVirusScanFiles_clicked() { cbVirusScanFilesClick(); }

void TSettingsDlg::on_lvPaths_itemSelectionChanged() {
  ui->btnModify->setEnabled(!ui->lvPaths->selectedItems().isEmpty());
}

void TSettingsDlg::on_lvPaths_itemDoubleClicked() {
  // Goes through the button so that a double click obeys the same enabled state and runs the same
  // handler.
  if (ui->btnModify->isEnabled()) ui->btnModify->click();
}

void TSettingsDlg::on_btnModify_clicked() {
  const QList<QTreeWidgetItem*> selected = ui->lvPaths->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.front();
  const int kind = row->data(0, Qt::UserRole).toInt();
  sddDataPath->SetPath(row->text(1));
  sddDataPath->Title = QStringLiteral("Select the %1.").arg(GlobalSettings().GetDataPathName(kind));
  sddDataPath->SetStatusText(QString());
  sddDataPath->SetEnableOK(true);
  if (!sddDataPath->Execute()) return;
  // Changes the global settings in memory at once; they are stored only when the dialog closes
  // with OK.
  GlobalSettings().SetDataPath(kind, sddDataPath->Path());
  FillPathRow(row, kind);
}

void TSettingsDlg::sddDataPathSelectionChange() {
  const QString folder = sddDataPath->Path();
  const std::int64_t total = folder.isEmpty() ? -1 : DiskTotalBytes(folder.toStdString());
  const std::int64_t free = folder.isEmpty() ? -1 : DiskFreeBytes(folder.toStdString());
  // A full disk (0 bytes free) can still be chosen. An empty path or an unknown size, both -1,
  // clears the status text and disables OK.
  if (total > 0 && free >= 0) {
    sddDataPath->SetStatusText(QStringLiteral("%1 of %2 free").arg(SizeText(free), SizeText(total)));
    sddDataPath->SetEnableOK(true);
  } else {
    sddDataPath->SetStatusText(QString());
    sddDataPath->SetEnableOK(false);
  }
}

// accept, reject and the window's close button all end up here, so FormClose sees each outcome
// once, while the dialog is still open and can own the message box.
void TSettingsDlg::done(int result) {
  FormClose(result);
  QDialog::done(result);
}

void TSettingsDlg::FormClose(int result) {
  if (result == QDialog::Accepted) {
    auto& global = GlobalSettings();
    global.SetASPIType(ui->rbDUZAZ->isChecked() ? 1 : 0);
    if (ui->cbPlayDevice->isEnabled()) global.SetPlayDevice(ui->cbPlayDevice->currentIndex());
    if (ui->cbRecordDevice->isEnabled()) global.SetRecordDevice(ui->cbRecordDevice->currentIndex());
    // Saved before the restart question, so the changes are stored by the time the program is
    // asked to end.
    global.Save();
    if (global.RestartRequired()) {
      MessageBoxCentered(this,
                         QStringLiteral("Some changed settings require to restart the program.\n\n"
                                        "The program will be closed now and you have to restart it yourself."),
                         QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
      SettingsServices().TerminateApplication();
    }
  } else {
    // Folders chosen with "Modify..." are kept in memory at once; Cancel takes them back so
    // that a later save does not store what the user cancelled.
    GlobalSettings().SetDataPathList(FSavedDataPath);
  }
  // Has to follow the reads above, since clear() resets the current index to -1.
  ui->cbPlayDevice->clear();
  ui->cbRecordDevice->clear();
}
