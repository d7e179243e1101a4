// "Add Multisession Contents": the choice of a recorder (or a drive of a disc changer) and of a
// data track of its disc, whose session the data track's "&Multi-Session..." action imports.
#pragma once

#include <QDialog>

#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class TTreeDataTrack;

class TAddMSContentForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAddMSContentForm(QWidget* parent = nullptr);
  ~TAddMSContentForm() override;

  // Devices offered: recorders of the device list and the drives of every changer.
  int FDeviceCount = 0;
  bool FDestroying = false;
  bool FRefresh = true;
  ComPtr<ICDRomDevice> FDevice;        // the chosen device after Execute
  orv::hw::TTrackInfo FTrackInfo{};    // the chosen track's record, read again at "&Add"

  // Shows the dialog; true when closed with "&Add".
  bool Execute();

  QComboBox* cbDevice = nullptr;
  QTreeWidget* lvTracks = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDetails = nullptr;
  QPushButton* btnLargeIcons = nullptr;
  QPushButton* btnProperties = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SelectDevice(int index);
  void FillList();
  void UpdateAdd();
  void SetViewStyle(int style);   // 0 details, 1 large icons
  std::vector<ComPtr<ICDRomDevice>> FDevices;
};

// The "&Multi-Session..." action of a data track: the dialog, then the import of the chosen
// track. "Cannot find recorders on your system." when there is no device to offer.
void ImportMultisession(TTreeDataTrack* track, QWidget* parent = nullptr);
