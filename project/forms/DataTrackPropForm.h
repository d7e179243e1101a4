// The data track's property sheet: dates, track type and copy flag, volume texts, the file
// systems, the boot disc, AutoPlay and the file filter. The node's values go in with
// FillDataTrackSheet and come back with ApplyDataTrackSheet on OK.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

#include "project/forms/TrackPropForms.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class TTreeDataTrack;

// "ISO 9660" with its level, Joliet, file versions, the 8-levels and path-length boxes, "&UDF"
// with its version and the same-date box. At least one of ISO 9660 and UDF stays checked.
class TFilesystemPropFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TFilesystemPropFrame(QWidget* parent = nullptr);
  QCheckBox* cbISO;
  QComboBox* cbISOLevel;  // "ISO 9660 - 1" .. "ISO 9660 - 3"
  QCheckBox* cbJoliet;
  QCheckBox* cbISOFileVersions;
  QCheckBox* cbISOMaxFolderLevel;
  QCheckBox* cbISOPathLength;  // hidden, ticked
  QCheckBox* cbUDF;
  QComboBox* cbUDFVersion;  // "1.02", "1.50", "2.00", "2.01"
  QCheckBox* cbSameDate;

  // The file-system word of the boxes (ISO level, Joliet $0010, UDF revision bits), and back.
  std::uint32_t FileSystems() const;
  void SetFileSystems(std::uint32_t fileSystems);

  void cbISOClick();
  void cbUDFClick();
};

// Whether and how the disc boots: floppy or hard-disk emulation, from a boot drive or an image
// file. The frame keeps the image file name.
class TBootDiscPropFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TBootDiscPropFrame(QWidget* parent = nullptr);
  QRadioButton* NonBootRadioButton;
  QRadioButton* BootRadioButton;
  QGroupBox* BootGroupBox;
  QRadioButton* EmuDiskRadioBtn;
  QRadioButton* EmuHDRadioBtn;
  QRadioButton* SrcDriveRadioBtn;
  QComboBox* PartitionComboBox;
  QRadioButton* SrcImageRadioBtn;
  QLineEdit* ElToritoImageEdit;
  QPushButton* ElToritoSeachBtn;
  QString FImageFile;

  // Shows the name, or "(Unknown)" for an empty one.
  void SetImageFile(const QString& name);
  // Enabling and the image text's colour by the choices.
  void UpdateControls();
  // The selected drive (-1 when none); selects Drive's item, else the first.
  int GetBootDrive() const;
  void SetBootDrive(int drive);

 private:
  void ElToritoSeachBtnClick();
};

// On the track sheet (title, gaps, "Set track size to", "Use pause for all Tracks"; its ISRC
// group hidden).
class TDataTrackPropForm : public TPropFormTrack {
  Q_OBJECT
 public:
  explicit TDataTrackPropForm(const QIcon& icon, const QString& objectName, QWidget* parent = nullptr);

  // General page.
  QDateEdit* dtpCreationDate;
  QTimeEdit* dtpCreationTime;
  QDateEdit* dtpModificationDate;
  QTimeEdit* dtpModificationTime;
  QDateEdit* dtpExpirationDate;
  QTimeEdit* dtpExpirationTime;
  QDateEdit* dtpEffectiveDate;
  QTimeEdit* dtpEffectiveTime;
  QComboBox* cbTrackType;  // item data: the data type
  QCheckBox* CopyCheckBox;
  // Volume Info page.
  QWidget* tsVolumeInfo;
  QLineEdit* VolLabelEdit;
  QLineEdit* SysNameEdit;
  QLineEdit* SetNameEdit;
  QLineEdit* CopyrightPublisherEdit;
  QLineEdit* CopyrightAppEdit;
  QLineEdit* CopyrightDataPreparerEdit;  // hidden and disabled
  QLineEdit* InfCopyrightEdit;
  QLineEdit* InfBiblioEdit;
  QLineEdit* InfAbstractEdit;
  // Filesystems and Boot Disc pages.
  QWidget* tsFilesystems;
  TFilesystemPropFrame* FilesystemFrame;
  QWidget* tsBootDisc;
  TBootDiscPropFrame* BootFrame;
  // AutoPlay page.
  QWidget* tsAutoPlay;
  QCheckBox* cbEnableAutoRun;
  QWidget* AutoRunPanel;
  QLineEdit* edAutoRunExe;
  QLineEdit* edAutoRunIcon;
  // File filter page.
  QWidget* tsFileFilter;
  QRadioButton* rbFilterAllFiles;
  QRadioButton* rbFilterWildcard;
  QPlainTextEdit* FilterMemo;
  QCheckBox* cbFilterHidden;
  QCheckBox* cbFilterSystem;

  void SetBootImage(const QString& name);
  QString GetBootImage() const;
  int GetBootDrive() const;
  void SetBootDrive(int drive);

 protected:
  void done(int result) override;

 private:
  void cbEnableAutoRunClick();
  void rbFilterClick();
};

// The node's values into the sheet: the gaps the track's place allows, the track type by the
// project's medium kind (a DVD project hides the Misc page).
void FillDataTrackSheet(TDataTrackPropForm& form, TTreeDataTrack& track);
// The sheet's values into the node; its size bound and caption follow.
void ApplyDataTrackSheet(TDataTrackPropForm& form, TTreeDataTrack& track);
// The icon of a data track on its sheet.
QIcon DataTrackIcon();
// Shows the sheet of the track modally; true for OK (the node then holds the sheet's values).
bool EditDataTrackProperties(TTreeDataTrack* track, QWidget* parent = nullptr);
