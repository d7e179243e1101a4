// The format dialog that a file manager's "Format" opens (three dependent choices, a label, two
// options, progress) and the format results shown after a successful format.
#pragma once

#include <QDialog>

#include <memory>

#include "packetwriting/ui/QmDialogs.h"
#include "packetwriting/ui/QmDrive.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm {

class TFormatResDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TFormatResDlg(QWidget* parent = nullptr);
  QLabel *lblTotalDiscSpace, *lblIsoReserved, *lblBytesAvail, *lblBytesAlloc, *lblSectorCount, *lblSerial;
  // Fills the figures from the drive (after RefreshMedium(true)).
  void Fill(IQmDrive& drive);
  // Shows it modally (tests answer through ExecHook).
  int ShowModal();
  static std::function<int(QDialog&)>& ExecHook();
};

// A label field that takes at most 11 characters of the OEM character set and no ".".
void SetupVolumeLabelField(QLineEdit* edit);
// "%.0n": a number with thousands separators and no decimals.
QString GroupedNumber(qint64 value);
// The caption of the format dialog for a medium ("" for a medium it does not name).
QString FormatCaption(int mediaTypeCode, const QString& letter);

class TFormatDlg : public TClosableDialog {
  Q_OBJECT
 public:
  explicit TFormatDlg(QWidget* parent = nullptr);
  ~TFormatDlg() override;

  QComboBox *cbDisctype, *cbFormatType, *cbFileSystem;
  QLineEdit* edLabel;
  QCheckBox *cbSparingTable, *cbStatus;
  QProgressBar* pbFormat;
  QLabel *lblTimeRemaining, *lblTimeCaption, *lblEstimate;
  QPushButton *btnStart, *btnCancel;

  IQmDrive* Drive = nullptr;         // set by the opener
  TFormatResDlg* Results = nullptr;  // the results dialog made at start-up (not owned)

  // What showing the dialog does (caption, refreshed medium, the three lists).
  void Prepare();
  void DiscTypeChanged();
  void FormatTypeChanged();
  void FileSystemChanged();
  void Start();
  void StatusChanged(int code, int percent, int secondsLeft);
  bool Running() const { return FJob != nullptr; }

  int DiscType = -1, FormatType = -1, FileSystem = -1;
  uint16_t UdfRevision = 0x0150;
  int Erase = 0, Physical = 0, Kind = 0;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetControlsEnabled(bool enabled);
  void ShowResults();
  void UpdatePlan();
  void ReapJob();
  std::unique_ptr<IQmJob> FJob;
  bool FPrepared = false;
};

}  // namespace qm
