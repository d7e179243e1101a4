// The program's settings dialog (TSettingsDlg: pages General, Audio, Virus Scan and Paths), the
// services it uses and TWizardSettings' members that need the window library.
#pragma once

#include <QAudioDevice>
#include <QDate>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "base/appsettings/Settings.h"

class QTreeWidgetItem;
class TSelectDirectoryDialog;
namespace Ui {
class TSettingsDlg;
}

// Makes TWizardSettings::Edit show the settings dialog (the window program calls it once at
// start-up).
void InstallSettingsDialog();

// One entry of the dialog's device lists: the device number and its capabilities.
struct TWaveDeviceInfo {
  int Number = 0;
  QString ProductName;
  bool Supports44kStereo16 = false;  // 44.1 kHz, 16 bits, stereo
  QAudioDevice Device;
};
using TPlayDeviceInfo = TWaveDeviceInfo;
using TRecordDeviceInfo = TWaveDeviceInfo;

// What the virus-scan engine reports.
struct TVirusEngineInfo {
  QStringList FileTypes;
  std::uint16_t Version = 0;  // high byte major, low byte minor
  std::int64_t KnownViruses = 0;
  QDate BinaryDefinitions;
  QDate MacroDefinitions;
};

// The services the dialog uses from other units, replaceable by tests. The auto-insert check and
// the virus-scanner binding live in device/periphery, which discwright installs at its start
// (InstallPeripheryServices, from InstallProgramServices); until then, and in programs without
// them, the built-in services keep the warning switch in the registry value "IgnoreAIN", run no
// check and report that the scanner library is missing.
struct TSettingsServices {
  std::function<bool()> IsAutoInsertWarningOff;
  std::function<void(bool)> SetAutoInsertWarningOff;
  std::function<void()> RunAutoInsertCheck;
  std::function<TVirusEngineInfo()> ReadVirusEngineInfo;  // raises when there is no engine
  std::function<QList<TWaveDeviceInfo>(bool output)> WaveDevices;
  std::function<void()> TerminateApplication;
};
TSettingsServices& SettingsServices();
// Back to the built-in services.
void ResetSettingsServices();

class TSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsDlg(QWidget* parent = nullptr);
  ~TSettingsDlg() override;

  Ui::TSettingsDlg* ui;
  TSelectDirectoryDialog* sddDataPath;
  // The path label of the other wave editor.
  QString WaveEditPath() const;
  void SetWaveEditPath(const QString& path);
  // Runs the click handlers as the class library does when a check box is set in code.
  void UseStdWaveEditCheckBoxClick();
  void cbVirusScanFilesClick();

  // The rows of the paths list (kind in column 0's data).
  QTreeWidgetItem* PathRow(int kind) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private slots:
  void on_UseStdWaveEditCheckBox_clicked();
  void on_WaveSearchBtn_clicked();
  void on_cbVirusScanFiles_clicked();
  void on_lvPaths_itemSelectionChanged();
  void on_lvPaths_itemDoubleClicked();
  void on_btnModify_clicked();

 private:
  void FormCreate();
  void FormShow();
  void FormClose(int result);
  void FillPathRow(QTreeWidgetItem* row, int kind);
  void FillDevices(bool output);
  void sddDataPathSelectionChange();
  bool FShown = false;
  QStringList FSavedDataPath;  // restored on Cancel
};
