/*
 * Shows the global settings for editing and writes them back on request. The constructor loads the
 * controls from GlobalSettings(), and the OK button merely accepts the dialog, so its owner has to
 * call Store afterwards and can then ask RestartRequired. FTempPath carries the chosen folder
 * between the folder button, the labels and Store.
 */
#include "copier/ui/SettingsForm.h"

#include <QStorageInfo>

#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "platform/win/DialogService.h"
#include "ui_SettingsForm.h"

TSettingsForm::TSettingsForm(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TSettingsForm>()) {
  FUi->setupUi(this);
  TGlobalSettings& g = GlobalSettings();
  FUi->cbDisableScrSav->setChecked(g.DisableScreenSaver());
  FUi->cbAfterSimulation->addItems({QStringLiteral("Start writing after confirmation"),
                                    QStringLiteral("Start writing without confirmation")});
  FUi->cbAfterSimulation->setCurrentIndex(g.AfterSimulation() == asDirect ? 1 : 0);
  FUi->cbInterface->addItems({QStringLiteral("ASPI Interface"), QStringLiteral("DUZAZ Interface")});
  FUi->cbInterface->setCurrentIndex(g.ASPIType() == 1 ? 1 : 0);
  FUi->tbWriteCache->setValue(g.WriteBuffers());
  FTempPath = g.GetDataPath(0);
  connect(FUi->tbWriteCache, &QSlider::valueChanged, this, [this] { UpdateCacheLabel(); });
  connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FUi->btnChangeTemp, &QPushButton::clicked, this, [this] {
    orv::dialogs::TFolderRequest r;
    r.Owner = this;
    r.Title = QStringLiteral("Select a folder for storage of temporary files.");
    r.Path = FTempPath;
    if (!orv::dialogs::TDialogService::Instance().SelectFolder(r)) return;
    FTempPath = r.Path;
    GlobalSettings().SetDataPath(0, FTempPath);
    UpdateTempLabels();
  });
  // The slider got its value before valueChanged was connected, so the first label text has to be
  // set here.
  UpdateCacheLabel();
  UpdateTempLabels();
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::UpdateCacheLabel() {
  // Widened before multiplying, as an int would overflow from 26,952 buffers on; 100 buffers are
  // 7,968,000 bytes.
  FUi->lblWriteCacheSize->setText(
      QString::fromStdString(SizeToKBText(static_cast<std::int64_t>(FUi->tbWriteCache->value()) * kBufferBytes)));
}

void TSettingsForm::UpdateTempLabels() {
  FUi->lblTempPath->setText(FTempPath);
  const QStorageInfo s(FTempPath);
  // bytesAvailable counts what the current user may use, which can be less than the free space. A
  // path on no valid volume leaves the label empty.
  FUi->lblTempSize->setText(s.isValid() ? QStringLiteral("%1 of %2 free")
                                              .arg(QString::fromStdString(SizeToText(s.bytesAvailable())),
                                                   QString::fromStdString(SizeToText(s.bytesTotal())))
                                        : QString());
}

void TSettingsForm::Store() {
  TGlobalSettings& g = GlobalSettings();
  g.SetDisableScreenSaver(FUi->cbDisableScrSav->isChecked());
  g.SetDataPath(0, FTempPath);
  g.SetAfterSimulation(FUi->cbAfterSimulation->currentIndex() == 1 ? asDirect : asQuery);
  // Read before SetASPIType, since the restart flag is the difference between the old and the new
  // interface.
  const int before = g.ASPIType();
  g.SetASPIType(FUi->cbInterface->currentIndex() == 1 ? 1 : 0);
  FRestart = g.ASPIType() != before;
  g.SetWriteBuffers(FUi->tbWriteCache->value());
  g.Save();
}
