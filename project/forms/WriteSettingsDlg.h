// "Write virtual Disc": the dialog of an interactive write. The user checks the destination
// recorders, or a disc changer with its slots, in a device tree and chooses, for the selected recorder, write speed, write method,
// closing method and simulation, plus the job options of the advanced panel. The write action
// (WriteDisc) fills it, shows it and takes the creation settings, the simulation choice, the
// destination recorders and the settings lines of the log from it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/orvhw/OrvHw.h"
#include "project/jobs/JobServices.h"

namespace Ui {
class TWriteSettingsDlg;
}

class QTreeWidgetItem;

class TWriteSettingsDlg : public QDialog, public IWriteSettingsDialog {
  Q_OBJECT
 public:
  explicit TWriteSettingsDlg(QWidget* parent = nullptr);
  ~TWriteSettingsDlg() override;

  Ui::TWriteSettingsDlg* ui() const { return FUi.get(); }

  // The selected recorder's information (all zero while it cannot be read).
  TRecorderInfo FRecorderInfo{};
  bool FFirstFill = true;
  bool FImageOnly = false;    // the project holds image tracks that only disc-at-once writes
  bool FAudioTracks = false;  // the project holds audio tracks
  int FFixedWidth = 0;

  // Opens the property dialog of a recorder on a page (1 disc, 2 settings); empty: the two
  // buttons stay disabled.
  static std::function<void(ICDRDevice*, int page)>& ShowDevicePage();

  // IWriteSettingsDialog
  void SetNoVerify(bool value) override;
  void SetHasAudio(bool value) override;
  void SetHasData(bool value) override;
  void FillDevices(const std::vector<ComPtr<ICDRDevice>>& recorders) override;
  void SelectDevice(ICDRDevice* device) override;
  void SetStayOnTop(bool value) override;
  bool Execute() override;
  void GetSettings(TCreationSettings& settings) override;
  int GetSimulation() override;
  void ApplyDevices(TCDCreator& creator) override;
  void AddSettingsToLog(QStringList& log) override;

  // The kinds of the device tree's nodes (Qt::UserRole + 1).
  enum TNodeKind : int { nkRecorder = 0, nkChanger = 1, nkChangerDrive = 2, nkMagazine = 3, nkSlot = 4 };
  // The recorder of the selected node (a recorder or a changer's drive; null when none).
  ICDRDevice* SelectedRecorder() const;
  // The recorders whose nodes are checked, in the tree's order: the recorders at the top, then
  // the drives of the checked changer.
  std::vector<ComPtr<ICDRDevice>> CheckedRecorders() const;
  // The checked changer (null when none) and the element addresses of its checked slots.
  IJukeBox* CheckedChanger() const;
  std::vector<std::uint32_t> CheckedSlots() const;
  // Refills the speed, method, closing and simulation lists for the selected recorder.
  void RefreshRecorderLists();
  // The closing and simulation lists for the chosen write method.
  void RefreshMethodLists();
  // Enables Write and the recorder buttons by what is checked and selected.
  void UpdateSelection();
  // "&Default".
  void SetDefaults();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private slots:
  void on_btnWrite_clicked() { accept(); }
  void on_btnClose_clicked() { reject(); }
  void on_btnDefault_clicked() { SetDefaults(); }
  void on_cbAdvanced_toggled(bool checked);
  void on_cbOptimizeSmallFiles_toggled(bool checked);
  void on_tbWriteCache_valueChanged(int value);
  void on_cbWriteMethod_activated(int) { RefreshMethodLists(); }
  void on_btnSettings_clicked();
  void on_btnDiscInfo_clicked();

 private:
  void CurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void ItemChanged(QTreeWidgetItem* item);
  void StoreSettings();
  void UpdateVerifyBox();

  std::unique_ptr<Ui::TWriteSettingsDlg> FUi;
  // Adds a node per changer of the hardware library: its recorders, its magazines with their
  // slots, its import/export slots, each with a check box.
  void AddChangers();
  std::vector<ComPtr<ICDRDevice>> FDevices;  // one per recorder node, by the node's data
  std::vector<ComPtr<IJukeBox>> FChangers;   // one per changer node, by the node's data
  bool FHasData = false;
  bool FChecking = false;
  int FAdvancedHeight = 0;
};

// The speed list's text of speed factor i for a recorder's medium class and DVD capability value.
QString WriteSpeedText(int factor, int mediumClass, int featureLevel);
