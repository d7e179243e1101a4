// The burning program's user-interface and writing defaults (TWizardSettings, one instance:
// WizardSettings()), the recently used music files (TMusicCache, MusicCache()) and the program's
// settings dialog (TSettingsDlg: pages General, Audio, Virus Scan and Paths; in SettingsDlg.h, a
// library of its own, base_appsettings_dialog, since it needs the window library).
//
// TWizardSettings lives under HKEY_CURRENT_USER "Software\Orv\Discwright\5.0\App"; none of its
// properties has a declared default, so all are written on every save. Edit() shows the dialog;
// it saves only the global writing settings (on OK, from the dialog's closing handler) and the
// few registry values the dialog owns; WizardSettings itself is saved at the program's end.
#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/settings/AppSett.h"

class TMusicCache : public QStringList {
 public:
  // The key below HKEY_CURRENT_USER.
  static QString KeyPath();
  // Reads "0", "1", ... until the first missing value, then Check.
  void Load();
  // Drops every entry whose file does not exist.
  void Check();
  // Replaces the key with the entries, one value per index.
  void Save() const;
};

class TWizardSettings : public TAppSettings {
  Q_OBJECT
 public:
  enum TDisplaySummary { dsAllways, dsNever, dsOnError };
  Q_ENUM(TDisplaySummary)

 private:
  Q_PROPERTY(bool BigIcons MEMBER FBigIcons)
  Q_PROPERTY(bool ShowCaptions MEMBER FShowCaptions)
  Q_PROPERTY(bool ShowDescPanels MEMBER FShowDescPanels)
  Q_PROPERTY(bool AutoStartExp MEMBER FAutoStartExp)
  Q_PROPERTY(bool UseStdWavEditor MEMBER FUseStdWavEditor)
  Q_PROPERTY(bool DevMode MEMBER FDevMode)
  Q_PROPERTY(bool ExpStyleBtns MEMBER FExpStyleBtns)
  Q_PROPERTY(bool ToolBarVisible MEMBER FToolBarVisible)
  Q_PROPERTY(bool StatusBarVisible MEMBER FStatusBarVisible)
  Q_PROPERTY(bool SchedTasksDeactivate MEMBER FSchedTasksDeactivate)
  Q_PROPERTY(bool OptimizeFiles MEMBER FOptimizeFiles)
  Q_PROPERTY(int OptFileCount MEMBER FOptFileCount)
  Q_PROPERTY(int ListViewStyle MEMBER FListViewStyle)
  Q_PROPERTY(QString WaveEditPath MEMBER FWaveEditPath)
  Q_PROPERTY(TDisplaySummary DisplaySummary MEMBER FDisplaySummary)
  Q_PROPERTY(int TreeWidth READ TreeWidth WRITE SetTreeWidth)
  Q_PROPERTY(bool ShowAgent MEMBER FShowAgent)
  Q_PROPERTY(bool UseDiscWizard MEMBER FUseDiscWizard)
  Q_PROPERTY(int WriteCloseType MEMBER FWriteCloseType)
  Q_PROPERTY(int WriteMethod MEMBER FWriteMethod)
  Q_PROPERTY(bool WriteSaveToHardDisk MEMBER FWriteSaveToHardDisk)
  Q_PROPERTY(bool WriteVerify MEMBER FWriteVerify)
  Q_PROPERTY(int WriteSimType MEMBER FWriteSimType)
  Q_PROPERTY(int VCDExpXSplitter MEMBER FVCDExpXSplitter)
  Q_PROPERTY(int VCDExpYSplitter MEMBER FVCDExpYSplitter)
  Q_PROPERTY(bool WaveEditEnh MEMBER FWaveEditEnh)
  Q_PROPERTY(bool VirusScanFiles MEMBER FVirusScanFiles)
  Q_PROPERTY(bool VirusScanExact MEMBER FVirusScanExact)
  Q_PROPERTY(bool VirusScanDocs MEMBER FVirusScanDocs)
  Q_PROPERTY(bool VirusScanSelfExtExe MEMBER FVirusScanSelfExtExe)
  Q_PROPERTY(bool VirusScanDefaultFileTypes MEMBER FVirusScanDefaultFileTypes)

 public:
  static QString DefaultKeyPath() { return QStringLiteral("Software\\Orv\\Discwright\\5.0\\App"); }
  // Creates MusicCache and loads it, sets the defaults and finds CatalogPath.
  explicit TWizardSettings(const QString& keyPath = DefaultKeyPath(), QObject* parent = nullptr);
  ~TWizardSettings() override;

  // Large tool-bar buttons (and captions) by default on screens wider than 1000 pixels.
  static bool DefaultBigIcons(int screenWidth) { return screenWidth > 1000; }

  int TreeWidth() const { return FTreeWidth; }
  void SetTreeWidth(int value);  // 20 to 800; other values are ignored
  QString GetDataPath(int kind);
  void SetDataPath(int kind, const QString& folder);
  // The settings dialog (does not save WizardSettings): the editor its library installed
  // (InstallSettingsDialog); nothing without one.
  void Edit() override;
  // Loads the properties, then carries an unchecked screen-saver box of the write dialog, once
  // kept here as "ScrSaveDeactivate", into the writing setting DisableScreenSaver (which the box
  // edits now) and removes the old value.
  void Load() override;

  // Opens a wave file for editing: with UseStdWavEditor in the program the desktop associates
  // with it, else WaveEditPath started with the file name as its one argument (no shell).
  bool EditWaveFile(const QString& fileName) const;

  QString CatalogPath;
  // The catalogue of a user without a shared one: $XDG_DATA_HOME/orv/Titles/BigCatal.cat.
  static QString DefaultCatalogPath();
  TMusicCache* MusicCache() const { return FMusicCache.get(); }

  bool FBigIcons = false, FShowCaptions = false, FShowDescPanels = false, FAutoStartExp = false,
       FUseStdWavEditor = true, FDevMode = false, FExpStyleBtns = true, FToolBarVisible = true,
       FStatusBarVisible = true, FSchedTasksDeactivate = true,
       FOptimizeFiles = true;
  int FOptFileCount = 8, FListViewStyle = 0;
  QString FWaveEditPath;
  TDisplaySummary FDisplaySummary = dsOnError;
  int FTreeWidth = 195;
  bool FShowAgent = true, FUseDiscWizard = true;
  int FWriteCloseType = 1, FWriteMethod = 0;
  bool FWriteSaveToHardDisk = false, FWriteVerify = false;
  int FWriteSimType = 3, FVCDExpXSplitter = 0, FVCDExpYSplitter = 0;
  bool FWaveEditEnh = true, FVirusScanFiles = true, FVirusScanExact = true, FVirusScanDocs = true,
       FVirusScanSelfExtExe = true, FVirusScanDefaultFileTypes = true;

 private:
  std::unique_ptr<TMusicCache> FMusicCache;
};

// The one instance (created on first use) and its music cache; FinalizeWizardSettings frees both.
TWizardSettings& WizardSettings();
TMusicCache& MusicCache();
void FinalizeWizardSettings();

// The settings dialog that TWizardSettings::Edit shows (null: none).
void SetWizardSettingsEditor(std::function<void(TWizardSettings&)> editor);
