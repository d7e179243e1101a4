// The copier's main window "Twinmark": the source and destination device trees, Start and
// Cancel, the progress panel, and the details area with the settings pages and the log page.
// Three view modes: standard (trees and the simulation and copies controls), details (the
// settings pages below) and progress (while a job runs). The window's width is fixed.
//
// The trees show the objects of the shared TCopyModel; the window keeps one item per object and
// tree. The pages hold the settings of the next job: they are stored into the current copy
// profile before a job starts and when the window closes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/ui/ExtControls.h"
#include "copier/CopyModel.h"
#include "platform/orvhw/OrvHw.h"

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class QFileSystemWatcher;
class QTimer;
class TCopySettings;
class TCopyProfile;
class TCopyTrackList;
class TTrackSelDlg;
class TMediaDescDlg;

namespace Ui {
class TCDCopyForm;
}

namespace orv::copier {
class TCopyStatusDisplay;
class TSimpleStatusDisplay;
class TCopyDeviceStatusDisplay;
}  // namespace orv::copier

// The window's messages, as methods: the trees rebuilt after the hardware library was
// loaded again, the read settings loaded again, the page values stored into the drives' settings.
constexpr int WM_DEVICESCHANGED = 6024;
constexpr int WM_LOADDEVICESETTINGS = 6025;
constexpr int WM_SAVEDEVICESETTINGS = 6026;

struct TCopyFormOptions {
  bool AutomationStart = false;  // hidden for the automation server
  bool DiscImageStart = false;   // "/discimage": the hard disk as source, the image asked for
  bool JukeSim = false;          // "/jukesim": every write pass simulated
  // The version block of the log's header (the program's own report).
  std::function<void(QStringList&)> VersionReport;
  // The changer status thread's timing (tests shorten it).
  int ChangerFirstDelayMs = 3000;
  int ChangerPeriodMs = 5000;
  // Whether somebody can see and answer the boxes of an automation client's job: -1 asks the
  // window system (none with the offscreen or minimal platform), 0 no, 1 yes.
  int BoxesSeen = -1;
};

// Whether the program runs on a display that somebody can see (not the offscreen or minimal
// platform, which serve a start without one).
bool DisplayPresent();

class TCDCopyForm : public QMainWindow, public orv::copier::ICopyJobWindow {
  Q_OBJECT

 public:
  // Settings: the copier's settings (loaded by the caller; owned by the caller).
  TCDCopyForm(orv::copier::TCopyModel& model, TCopySettings& settings, TCopyFormOptions options,
              QWidget* parent = nullptr);
  ~TCDCopyForm() override;

  Ui::TCDCopyForm* ui() const { return FUi.get(); }
  orv::copier::TCopyModel& Model() { return FModel; }
  TCopySettings& Settings() { return FSettings; }

  // --- what the job, the automation and the pages use ---
  ComPtr<ICDRomDevice> GetSourceDevice() const { return FModel.GetSourceDevice(); }
  orv::copier::TViewObject* GetDestinationObject() const { return FModel.GetDestinationObject(); }
  ComPtr<ICDRDevice> GetDestinationRecorder() const { return FModel.GetDestinationRecorder(); }
  void SelectSourceDevice(IBlockDevice* device);
  // The Start button: starts a job, or cancels the running one.
  void StartJob();
  bool JobRunning() const { return FModel.JobRunning(); }
  // A command of a tree object's context menu.
  void RunCommand(orv::copier::TViewObject* o, orv::copier::TCommandId id);
  // A job for an automation client (the automation server's setup): the main window stays
  // hidden, the job reports on a writing progress window of its own (stay on top) and runs with
  // the client's Profile (copied: the stored profile and the pages stay as they are). Its
  // questions are boxes for the user at the machine (stay on top, brought to the front) where
  // there is a display; without one they are answered as nobody answers a box, each answer in the
  // log, which says so first. Done gets the status and the job's log lines on the main thread.
  // Raises Exception (nothing started) when a job runs.
  void RunAutomationSetup(orv::copier::TCopyJobSetup setup, const TCopyProfile& profile,
                          std::function<void(int status, const QStringList& log)> done);
  // The automation run's display while it runs (null otherwise).
  orv::copier::TSimpleStatusDisplay* AutomationDisplay() const { return FAutomationDisplay.get(); }
  // The last job's status (-1 before the first).
  int LastStatus() const { return FModel.LastStatus(); }
  void SetStatusTextLabel(const QString& text);
  void ResetProgress();
  void SetViewMode(int mode, bool resize);
  int ViewMode() const { return FViewMode; }
  void UpdateControls();
  void WriteLogHeaderNow();
  void FillProcessingList();
  // "Properties" of the Processing page: the selected item in its dialog; on OK the list holds
  // the edited item (sorted to its place, selected). "&Delete" removes the selected item.
  void EditSelectedProcessingItem();
  void DeleteSelectedProcessingItem();
  void LoadRecorderInfo();
  void LoadReadSettings();
  void SaveDeviceSettings();
  void ApplyProfile(TCopyProfile& profile, bool quiet);
  void StoreToProfile(TCopyProfile& profile);
  void CheckProfileModified();
  void RebuildTrees();        // WM_DEVICESCHANGED
  // The check-box click of a destination node (as the state icon or Space does it).
  void ToggleDestination(orv::copier::TViewObject* o);
  void SelectDestinationObject(orv::copier::TViewObject* o);
  void SelectSourceObject(orv::copier::TViewObject* o);
  QTreeWidgetItem* SourceItem(orv::copier::TViewObject* o) const;
  QTreeWidgetItem* DestItem(orv::copier::TViewObject* o) const;
  const TRecorderInfo& RecorderInformation() const { return FRecorderInformation; }
  bool SimulationRunning() const { return FSimulationRunning; }
  QString SelectedProfileName() const;
  QStringList ProfileNameList() const;

  // "&About...": the about box with the program's modules. Reached through the window's own
  // menu (a right click on any part of the window without a menu of its own, or the menu key).
  void ShowAbout();

  // The "/discimage" start asked for the image and was cancelled: the program ends.
  bool QuitRequested() const { return FQuitRequested; }

  // The status bar's three panels; the first grows to its text where the window has room.
  TStatusPanelText* StatusPanel0 = nullptr;
  QProgressBar* StatusPanel1 = nullptr;
  QLabel* StatusPanel2 = nullptr;
  orv::copier::TCopyDeviceStatusDisplay* DeviceDisplay() const { return FDeviceDisplay.get(); }
  orv::copier::TCopyStatusDisplay* JobDisplay() const { return FJobDisplay.get(); }

  bool DeviceBusy = false;

  // ICopyJobWindow (called on the job's thread).
  void SetStatusText(const QString& text) override;
  void WriteLogHeader() override;
  bool BrowseImageFile(std::string& fileName) override;
  void ShowSlotResults(const std::vector<std::int32_t>& results) override;
  void SetSimulationRunning(bool running) override;
  void JobEnded(int status) override;
  bool DestinationTooSmall(TCopyTrackList& list, std::int32_t required, std::int32_t freeSectors, IBlockDevice* recorder,
                           bool& accept) override;

  // How the Options dialog is shown (tests answer it here); returns whether OK was pressed.
  std::function<bool(QWidget& dialog)> OptionsDialogExec;

 signals:
  void jobFinished(int status);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildTrees();
  void AddItems(orv::copier::TViewObject* o, QTreeWidgetItem* srcParent, QTreeWidgetItem* dstParent);
  void RefreshItem(orv::copier::TViewObject* o);
  void RefreshAllChecks();
  orv::copier::TViewObject* ObjectOf(QTreeWidgetItem* item) const;
  void OnSourceSelectionChanged();
  void OnDestSelectionChanged();
  void OnDestItemChanged(QTreeWidgetItem* item, int column);
  void OnTreeContextMenu(QTreeWidget* tree, const QPoint& pos);
  void OnMove(bool toDestination);
  // Erase or Determine Capacity in their operation window.
  void RunDeviceOperation(ICDRDevice* recorder, bool erase);
  void OnWriteMethodChanged();
  void OnErrorHandlingChanged();
  void UpdateErrorSeekControls();
  void FillErrorHandling();
  void FillSpeedCombo(class QComboBox* combo, int firstKind, int dvdValue, int deviceKind, std::uint64_t mask);
  void OnProfileSelected();
  void SaveProfile();
  void RenameProfile();
  void DeleteProfile();
  void LoadProfileNames();
  bool Browse();
  void ShowOptions();
  void PrepareWindow();
  void RestoreWindow();
  void CopyLogToWindow();
  void SaveLog();
  void OnJobFinished(int status);
  void UpdateMinimumHeight();

  std::unique_ptr<Ui::TCDCopyForm> FUi;
  orv::copier::TCopyModel& FModel;
  TCopySettings& FSettings;
  TCopyFormOptions FOptions;
  std::unique_ptr<orv::copier::TCopyDeviceStatusDisplay> FDeviceDisplay;
  std::unique_ptr<orv::copier::TCopyStatusDisplay> FJobDisplay;
  std::unique_ptr<orv::copier::TSimpleStatusDisplay> FAutomationDisplay;
  std::unordered_map<orv::copier::TViewObject*, std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> FItems;

  bool RememberedNoSimulation = false;
  bool RememberedHardDiskFirst = false;
  // "No S&imulation" was forced off for an image; a recorder gives the remembered state back.
  bool NoSimulationForcedOff = false;
  bool SelectedByClick = false;
  QString ProfileNameForSave;
  bool ApplyingProfile = false;
  int FViewMode = 0;
  int FixedWidth = 0;
  bool FSimulationRunning = false;
  bool WriteMethodFromProfile = false;
  TRecorderInfo FRecorderInformation{};
  bool Suppress = false;
  bool DiscImageStart = false;
  bool FQuitRequested = false;
  std::vector<std::pair<QString, bool>> ProfileNames;  // name, machine profile
  bool FClosing = false;
  // Drives plugged in or out while the window is open (the drive set's folder changes): the
  // trees are rebuilt as on WM_DEVICESCHANGED, once no job runs.
  void WatchDriveSet();
  void OnDriveSetChanged();
  QStringList DriveSetEntries() const;
  QFileSystemWatcher* FDriveSetWatch = nullptr;
  QTimer* FDriveSetSettle = nullptr;
  QStringList FDriveSetSeen;
  bool FRebuildPending = false;
};

// How the "Destination Media" dialog is shown (empty: modally); tests answer it here.
std::function<int(TTrackSelDlg&)>& TrackSelDialogExec();
// How the media description after Determine Capacity is shown (empty: modally).
std::function<int(TMediaDescDlg&)>& MediaDescDialogExec();
