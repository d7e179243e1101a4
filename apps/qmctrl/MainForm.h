// qmctrl's main form: never shown. It answers what reaches the control centre: the command line
// of a second start, a file manager's format and finalize requests, and every notification of
// the orvqm driver (blank media, eject questions, repair offers, finalize progress, warnings).
// Each handler runs on the main thread; the driver waits for the acknowledgement of a
// synchronous notification until its handler has returned.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "apps/qmctrl/SendTo.h"
#include "driver/records/ControlRecords.h"
#include "packetwriting/ui/QmCommands.h"
#include "packetwriting/ui/QmDrive.h"

namespace qm {
class TFormatResDlg;
class TFormatWizardForm;
class TDefragWizardForm;
class TFormatDlg;
class TYesNoDlg;
class TRepairStatusDlg;
class TReadDirForm;
class TProgressForm;
}  // namespace qm

namespace qmctrl {

class TMainForm : public QObject {
  Q_OBJECT
 public:
  TMainForm(qm::TDriveSource drives, std::function<qm::IQmDrive*(int)> findDrive, QObject* parent = nullptr);
  ~TMainForm() override;

  // The forms made at start-up after the main form.
  qm::TFormatResDlg* FormatResults = nullptr;
  qm::TFormatWizardForm* FormatWizard = nullptr;
  qm::TDefragWizardForm* DefragWizard = nullptr;

  // The instance channel's hand-over: a command line or a "UDFMessage". False when refused.
  bool HandOver(const QByteArray& message);
  // A command-line argument (the first one after the program).
  void HandleCommand(const QString& argument);
  // "UDFMessage": false for a wParam it does not know.
  bool HandleUdfMessage(int wParam, int driveIndex);

  // The driver's events.
  void RepairOffer(qm::IQmDrive& drive, bool& accept);
  void RepairProgress(qm::IQmDrive& drive, const orv::driver::NotifyMessage& m);
  void RepairResult(qm::IQmDrive& drive, const orv::driver::RepairVolumeRecord& r);
  void ReadDirStart(qm::IQmDrive& drive);
  void ReadDirProgress(qm::IQmDrive& drive, const orv::driver::NotifyMessage& m);
  void FinalizeStart(qm::IQmDrive& drive);
  void FinalizeProgress(qm::IQmDrive& drive);
  void FinalizeEnd(qm::IQmDrive& drive, uint32_t error);
  void PrepareDisc(qm::IQmDrive& drive);
  void EjectWhileWriting(qm::IQmDrive& drive, bool& eject);
  // The eject that an eject question ended with did not happen: told in a box.
  void EjectFailed(qm::IQmDrive& drive, const QString& why);
  void FinalizeBeforeEject(qm::IQmDrive& drive, bool& finalize, bool& eject);
  void Warning(qm::IQmDrive& drive, int kind);
  // The daemon could not write the drive's volume back (`what`: its account of the loss).
  void DataLost(qm::IQmDrive& drive, const QString& what);

  // The file managers' Send To entries, one per writable drive: built at start-up, after a
  // device change and when a medium changed (ShortcutsChanged: queued, several changes in a row
  // build once).
  void BuildShortcuts();
  void ShortcutsChanged();
  TSendToFolders ShortcutFolders = DefaultSendToFolders();
  // The folder a drive is mounted on ("" when not mounted).
  std::function<std::string(int driveIndex)> MountOf;
  // The drives (bit n = drive n) that the last build found with a writable medium but no mount:
  // their entries are made once their mounts stand.
  uint32_t DrivesWithoutMount() const { return FWithoutMount; }
  // Drives came (arrival) or went: the drive indexes of `unitMask` (bit n = drive n, from C:)
  // are added to the drive list or checked, then the entries are built anew.
  void DeviceChange(bool arrival, uint32_t unitMask);
  std::function<bool(int driveIndex)> AddDrive;
  std::function<bool(int driveIndex)> CheckDrive;

  // What a user would read of the program's doing (stderr by default; tests read it).
  std::function<void(const QString&)> Log;
  // Ends the program ("/exit").
  std::function<void()> Quit;

  // The windows open at the moment (tests).
  qm::TFormatDlg* FormatDialog() const { return FFormatDlg; }
  qm::TRepairStatusDlg* RepairStatus() const { return FRepairStatus; }
  qm::TReadDirForm* ReadDir() const { return FReadDir; }
  qm::TProgressForm* Progress() const { return FProgress; }

 private:
  void Say(const QString& text);
  void CloseProgress();
  qm::TDriveSource FDrives;
  std::function<qm::IQmDrive*(int)> FFindDrive;
  qm::TFormatDlg* FFormatDlg = nullptr;
  qm::TRepairStatusDlg* FRepairStatus = nullptr;
  qm::TReadDirForm* FReadDir = nullptr;
  qm::TProgressForm* FProgress = nullptr;
  bool FShortcutsQueued = false;
  uint32_t FWithoutMount = 0;
};

}  // namespace qmctrl
