#include "project/forms/WriteSettingsDlg.h"

#include <QCoreApplication>
#include <QShowEvent>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstring>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "engine/CDCreator.h"
#include "engine/WritingError.h"
#include "project/jobs/LogReports.h"
#include "project/jobs/TaskScheduler.h"
#include "ui_WriteSettingsDlg.h"

namespace {

constexpr int kInfoTries = 20;          // reads of the recorder information before giving up
constexpr int kCacheBufferBytes = 78336;  // what one step of the cache bar stands for
constexpr int kMinimumHeight = 280;

enum : int { kTAO = 0, kSAO = 1, kDAO = 2 };

QString DeviceCaption(ICDRDevice* device) {
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) != HW_OK) return QStringLiteral("?");
  const QString name = QString::fromLatin1(info.Name, int(strnlen(info.Name, sizeof info.Name))).trimmed();
  return info.DriveLetter ? QStringLiteral("%1: %2").arg(QChar::fromLatin1(info.DriveLetter)).arg(name) : name;
}

// Selects the item whose value is Value; false when there is none.
bool SelectValue(QComboBox* box, int value) {
  const int at = box->findData(value);
  if (at < 0) return false;
  box->setCurrentIndex(at);
  return true;
}

int CurrentValue(const QComboBox* box, int none = -1) {
  return box->currentIndex() < 0 ? none : box->currentData().toInt();
}

}  // namespace

QString WriteSpeedText(int factor, int mediumClass, int featureLevel) {
  QString text;
  if (mediumClass < 4 || mediumClass == 8 || mediumClass == 9 || mediumClass == 254)
    text += FormatText(QStringLiteral("%dx CD "), {std::int32_t(factor)});
  if (featureLevel >= 16 && ((mediumClass >= 4 && mediumClass <= 7) || mediumClass == 254))
    text += FormatText(QStringLiteral("%4.1fx DVD "), {double(factor) / 9.0});
  text += FormatText(QStringLiteral("(%.0n KB/s)"), {double(factor) * 150.0});
  return text;
}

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
  FNoVerify = value;
  FImageOnly = value;
  UpdateVerifyBox();
}

void TWriteSettingsDlg::SetHasAudio(bool value) {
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
  const bool usable = FHasData && !FNoVerify && !FAudioTracks;
  FUi->cbVerify->setEnabled(usable);
  FUi->cbVerify->setVisible(usable);
  FUi->cbVerify->setChecked(usable && WizardSettings().FWriteVerify);
}

void TWriteSettingsDlg::FillDevices(const std::vector<ComPtr<ICDRDevice>>& recorders) {
  FChecking = true;
  FUi->tvDevices->clear();
  FDevices.clear();
  for (const auto& r : recorders) {
    if (!r) continue;
    auto* item = new QTreeWidgetItem(FUi->tvDevices, {DeviceCaption(r.Get())});
    item->setData(0, Qt::UserRole, int(FDevices.size()));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    FDevices.push_back(r);
  }
  FChecking = false;
  UpdateSelection();
}

void TWriteSettingsDlg::SelectDevice(ICDRDevice* device) {
  QTreeWidgetItem* target = nullptr;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount() && !target; ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    const int index = item->data(0, Qt::UserRole).toInt();
    if (!device || FDevices[std::size_t(index)].Get() == device) target = item;
  }
  if (!target && FUi->tvDevices->topLevelItemCount() > 0) target = FUi->tvDevices->topLevelItem(0);
  if (target) FUi->tvDevices->setCurrentItem(target);
}

void TWriteSettingsDlg::SetStayOnTop(bool value) {
  setWindowFlag(Qt::WindowStaysOnTopHint, value);
  if (value) setWindowTitle(QCoreApplication::applicationName());
}

bool TWriteSettingsDlg::Execute() {
  if (!FUi->tvDevices->currentItem()) SelectDevice(nullptr);
  return exec() == QDialog::Accepted;
}

// ---- The device tree ------------------------------------------------------------------------------

ICDRDevice* TWriteSettingsDlg::SelectedRecorder() const {
  QTreeWidgetItem* item = FUi->tvDevices->currentItem();
  if (!item) return nullptr;
  return FDevices[std::size_t(item->data(0, Qt::UserRole).toInt())].Get();
}

std::vector<ComPtr<ICDRDevice>> TWriteSettingsDlg::CheckedRecorders() const {
  std::vector<ComPtr<ICDRDevice>> out;
  for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
    if (item->checkState(0) != Qt::Unchecked) out.push_back(FDevices[std::size_t(item->data(0, Qt::UserRole).toInt())]);
  }
  return out;
}

void TWriteSettingsDlg::CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
  if (current && !FChecking) {
    // Selecting a recorder makes it the one destination; more are added by their check boxes.
    FChecking = true;
    for (int i = 0; i < FUi->tvDevices->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = FUi->tvDevices->topLevelItem(i);
      item->setCheckState(0, item == current ? Qt::Checked : Qt::Unchecked);
    }
    FChecking = false;
  }
  RefreshRecorderLists();
  UpdateSelection();
}

void TWriteSettingsDlg::ItemChanged(QTreeWidgetItem*) {
  if (!FChecking) UpdateSelection();
}

void TWriteSettingsDlg::UpdateSelection() {
  const bool any = !CheckedRecorders().empty();
  FUi->btnWrite->setEnabled(any);
  FUi->lblSelection->setText(QString());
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

  std::memset(&FRecorderInfo, 0, sizeof FRecorderInfo);
  if (recorder) {
    for (int i = 0; i < kInfoTries; ++i) {
      if (recorder->GetRecorderInfo(&FRecorderInfo) == HW_OK) break;
      std::memset(&FRecorderInfo, 0, sizeof FRecorderInfo);
    }
  }

  // Speeds: one item per bit of the mask, the highest chosen.
  QComboBox* speed = FUi->cbWriteSpeed;
  speed->clear();
  const std::uint32_t mask = FRecorderInfo.WriteSpeeds;
  for (int i = 1; i <= 32; ++i)
    if (mask & (1u << (i - 1)))
      speed->addItem(WriteSpeedText(i, FRecorderInfo.MediumClass, FRecorderInfo.FeatureLevel), i);
  speed->setCurrentIndex(speed->count() - 1);
  speed->setEnabled(speed->count() > 0);

  // Methods the recorder supports; images of raw sectors only in one go.
  QComboBox* method = FUi->cbWriteMethod;
  const int previous = CurrentValue(method);
  method->clear();
  if (FRecorderInfo.Methods[kTAO].Supported && !FImageOnly) method->addItem(QStringLiteral("Track at Once"), kTAO);
  if (FRecorderInfo.Methods[kDAO].Supported) method->addItem(QStringLiteral("Disc at Once"), kDAO);
  if (FRecorderInfo.Methods[kSAO].Supported && !FImageOnly) method->addItem(QStringLiteral("Session at Once"), kSAO);
  method->setEnabled(method->count() >= 2);
  method->setCurrentIndex(method->count() > 0 ? 0 : -1);
  if (previous >= 0) SelectValue(method, previous);
  if (FAudioTracks) SelectValue(method, kDAO);
  if (FFirstFill) SelectValue(method, WizardSettings().FWriteMethod);
  RefreshMethodLists();
  FFirstFill = false;
}

void TWriteSettingsDlg::RefreshMethodLists() {
  const int method = CurrentValue(FUi->cbWriteMethod);
  QComboBox* closing = FUi->cbCloseCDType;
  const int previousClosing = CurrentValue(closing);
  closing->clear();
  if (method >= 0) {
    if (method != kSAO) closing->addItem(QStringLiteral("Close disc"), int(cmCloseDisc));
    if (method == kTAO || method == kSAO) closing->addItem(QStringLiteral("Close session"), int(cmCloseSession));
    if (method == kTAO) closing->addItem(QStringLiteral("Leave session open"), int(cmLeaveOpen));
  }
  if (!(previousClosing > 0 && SelectValue(closing, previousClosing)) && !SelectValue(closing, cmCloseDisc))
    closing->setCurrentIndex(closing->count() > 0 ? 0 : -1);
  if (FFirstFill) SelectValue(closing, WizardSettings().FWriteCloseType);

  QComboBox* simulation = FUi->cbSimulation;
  const int previousSimulation = CurrentValue(simulation);
  simulation->clear();
  simulation->addItem(QStringLiteral("No Simulation"), 0);
  if (method >= 0 && method < 6 && FRecorderInfo.Methods[method].Simulation) {
    simulation->addItem(QStringLiteral("Only Simulation"), 1);
    if (FRecorderInfo.PollBeforeVerify)
      simulation->addItem(QStringLiteral("Simulation and writing without confirmation"), 2);
    simulation->addItem(QStringLiteral("Simulation and writing after confirmation"), 3);
  }
  simulation->setCurrentIndex(-1);
  SelectValue(simulation, FFirstFill ? WizardSettings().FWriteSimType : previousSimulation);
  if (simulation->currentIndex() < 0) simulation->setCurrentIndex(simulation->count() < 3 ? 0 : 2);
}

// ---- Results -----------------------------------------------------------------------------------------

void TWriteSettingsDlg::GetSettings(TCreationSettings& settings) {
  settings.OnTheFly = !FUi->cbSaveToHardDisk->isChecked();
  settings.VerifyAfterWrite = FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked();
  settings.ClosingMethod = static_cast<std::uint8_t>(CurrentValue(FUi->cbCloseCDType, cmCloseDisc));
  settings.WriteSpeed = CurrentValue(FUi->cbWriteSpeed);
  settings.WriteMethod = CurrentValue(FUi->cbWriteMethod, kTAO);
  settings.WriteAfterSimulation = GetSimulation() == 2;
  settings.EjectAfterWrite = GlobalSettings().EjectAfterWrite();
}

int TWriteSettingsDlg::GetSimulation() { return CurrentValue(FUi->cbSimulation, 0); }

void TWriteSettingsDlg::ApplyDevices(TCDCreator& creator) {
  creator.Recorders = CheckedRecorders();
  // No changer is offered here, so no slot is a source.
  creator.SourceSlots.clear();
}

void TWriteSettingsDlg::AddSettingsToLog(QStringList& log) {
  log << ComboLine(FUi->cbWriteSpeed, FUi->lblWriteSpeed) << ComboLine(FUi->cbWriteMethod, FUi->lblWriteMethod)
      << ComboLine(FUi->cbCloseCDType, FUi->lblCloseCDType) << ComboLine(FUi->cbSimulation, FUi->lblSimulation)
      << CheckBoxLine(FUi->cbSaveToHardDisk)
      << CheckBoxLine(QStringLiteral("&Verify destination media after write"),
                      FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked())
      << QString();
}

// ---- Form events ----------------------------------------------------------------------------------------

void TWriteSettingsDlg::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    const TWizardSettings& s = WizardSettings();
    FUi->cbOptimizeSmallFiles->setChecked(s.FOptimizeFiles);
    FUi->tbOptimizeFiles->setValue(s.FOptFileCount);
    on_cbOptimizeSmallFiles_toggled(s.FOptimizeFiles);
    FUi->rbSummaryAlways->setChecked(s.FDisplaySummary == TWizardSettings::dsAllways);
    FUi->rbSummaryNever->setChecked(s.FDisplaySummary == TWizardSettings::dsNever);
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
  if (result == QDialog::Accepted) StoreSettings();
  QDialog::done(result);
}

void TWriteSettingsDlg::StoreSettings() {
  TWizardSettings& s = WizardSettings();
  s.FWriteSaveToHardDisk = FUi->cbSaveToHardDisk->isChecked();
  s.FWriteVerify = FUi->cbVerify->isEnabled() && FUi->cbVerify->isChecked();
  s.FWriteSimType = GetSimulation();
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

void TWriteSettingsDlg::SetDefaults() {
  if (!FImageOnly) {
    FUi->cbWriteMethod->setCurrentIndex(FUi->cbWriteMethod->count() > 0 ? 0 : -1);
    RefreshMethodLists();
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
  if (checked == FUi->pnlAdvanced->isVisible()) return;
  const int grow = checked ? FAdvancedHeight : -FAdvancedHeight;
  FUi->pnlAdvanced->setVisible(checked);
  setMinimumHeight(kMinimumHeight + (checked ? FAdvancedHeight : 0));
  resize(width(), std::max(minimumHeight(), height() + grow));
}

void TWriteSettingsDlg::on_cbOptimizeSmallFiles_toggled(bool checked) { FUi->tbOptimizeFiles->setEnabled(checked); }

void TWriteSettingsDlg::on_tbWriteCache_valueChanged(int value) {
  FUi->lblWriteCacheSize->setText(QString::fromStdString(SizeToText(std::int64_t(value) * kCacheBufferBytes)));
}
