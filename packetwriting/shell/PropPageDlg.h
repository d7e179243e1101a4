// The drive's "Settings" page: the drive's identity, medium and file system, and the switches
// of the packet-writing file system (active, autoformat, write with verify, the finalize question
// before an eject, write inhibit). Apply stores them in the daemon and in the registry; the about
// box and the choice of the recorder driver are offered too.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class TQMDevice;

class TPropPageDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPropPageDlg(QWidget* parent = nullptr);
  ~TPropPageDlg() override;

  // Shows the drive (when it is another than the one shown).
  void LoadDrive(uint8_t driveIndex);
  // Stores the changes (nothing when there are none). False when something could not be stored
  // (the user was told).
  bool Apply();
  bool Changed() const { return FChanged; }
  bool ReinsertPending() const { return FReinsert; }
  TQMDevice* Drive() const { return FDrive.get(); }
  // The help context of the page and its controls (F1): its section of the suite's help pages.
  static constexpr int kHelpContext = 60000;

  QStackedWidget* Notebook1;
  QWidget *pgReader, *pgWriter;
  QLabel *lblDrivertype, *lblWriterDeviceID, *lblWriterRevision, *lblWriterMedium, *lblWriterFilesystem;
  QCheckBox *cbActiveFileSysWrite, *cbAutoFormat, *cbWriteVerify, *cbShowEjectForm, *cbWriteInhibit;
  QPushButton *btnChangeDriver, *btnWriterAbout;
  QGroupBox *gbWriterSpeeds, *gbReaderSpeeds;
  QLabel *lblReaderCaption, *lblReaderDeviceID, *lblReaderRevision, *lblReaderMedium, *lblReaderFilesystem;
  QCheckBox* cbReaderFSActive;
  QPushButton *btnSelectDriver, *btnAbout;
  QDialogButtonBox* Buttons;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void MarkChanged();
  void FileSystemActiveClicked(bool on);
  void ShowAbout();
  void ShowHelp();
  void ChangeDriver();
  void ApplyWriteInhibit();

  int FLoaded = -1;
  std::unique_ptr<TQMDevice> FDrive;
  uint16_t FInhibitBits = 0;    // the write-inhibit answer's word at +28
  bool FInhibitRead = false;
  bool FChanged = false;
  bool FReinsert = false;
  bool FLoading = false;
};
