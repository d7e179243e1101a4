// The control centre's small windows: the question with its "Do not ask again" box, the repair
// status and result dialogs, the directory-reading window and the progress window; and the
// helpers the windows share (waiting for a disc operation while the window stays alive).
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qm {

// A dialog whose close command (the title bar's close box, Escape) can be refused.
class TClosableDialog : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  void SetCanClose(bool canClose) { FCanClose = canClose; }
  bool CanClose() const { return FCanClose; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  bool FCanClose = true;
};

// Processes messages and pending calls of worker threads until done() answers true.
void PumpUntil(const std::function<bool()>& done);

// "VivuRuri - <product>": a question with an information text above it. With a registry key
// (under the user's hive) the "Do not ask again" box is shown and its state kept there as
// ShowEjectForm.
class TYesNoDlg : public TClosableDialog {
  Q_OBJECT
 public:
  explicit TYesNoDlg(QWidget* parent = nullptr);
  QLabel* lblInfo = nullptr;
  QLabel* lblQuestion = nullptr;
  QPushButton* Button1 = nullptr;   // Yes
  QPushButton* Button2 = nullptr;   // No
  QCheckBox* cbNotAgain = nullptr;
  QString RegistryKey;

  void SetRegistryKey(const QString& key);
  // Makes "No" the default and focused button.
  void SetDefaultNo();
  // Whether the question is to be shown at all (see the file comment); sets the box.
  bool ShouldShow();
  // Shows the dialog modally (tests answer through ExecHook); QDialog::Accepted for "Yes".
  int Ask();
  static std::function<int(TYesNoDlg&)>& ExecHook();

 protected:
  void done(int result) override;
};

class TRepairStatusDlg : public TClosableDialog {
  Q_OBJECT
 public:
  explicit TRepairStatusDlg(QWidget* parent = nullptr);
  QLabel* lblStatus = nullptr;
  QLabel* lblProgress = nullptr;
  QProgressBar* pbRepair = nullptr;
  QPushButton* btnCancel = nullptr;
  // Sends the drive's CancelOperation.
  std::function<void()> OnCancel;
};

class TRepairResultDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TRepairResultDlg(QWidget* parent = nullptr);
  QLabel *lblDiscType, *lblDiscFormat, *lblDiscSize, *lblRecognitionSeq, *lblDescSeq, *lblIntDesc, *lblVAT,
      *lblSpaceBitmap, *lblFilesRepaired, *lblSectorsLost;
  QPushButton* btnOK = nullptr;
};

// The text of one repair area's result byte.
QString RepairAreaText(int value);

class TReadDirForm : public TClosableDialog {
  Q_OBJECT
 public:
  explicit TReadDirForm(QWidget* parent = nullptr);
  QLabel* lblDirectory = nullptr;
  QLabel* lblDirCount = nullptr;
  QLabel* lblFileCount = nullptr;
  QProgressBar* pbStatus = nullptr;
  QTimer* tmProgress = nullptr;
  void Start();
  void Stop();
};

class TProgressForm : public TClosableDialog {
  Q_OBJECT
 public:
  explicit TProgressForm(QWidget* parent = nullptr);
  QLabel* lblProgress = nullptr;
  QProgressBar* pbFinish = nullptr;
  QTimer* Timer1 = nullptr;
  void Start();
  void Complete();
  void Tick();
  int Counter() const { return FCounter; }

 private:
  int FCounter = 0;
};

}  // namespace qm
