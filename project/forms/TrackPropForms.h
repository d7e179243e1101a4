// The property sheets of a project's tracks: the common track page (title, gaps, ISRC) of
// TPropFormTrack, on which the data track's sheet builds too; the audio track's sheet
// (TAudioTrackPropForm: source file, wave or MP3 information, control bits, gap data, CD-Text);
// and the image track's (TImageTrackPropForm: track kind, sector mode, volume, data range).
//
// The sheets only show and collect values; EditTrackProperties fills one from its node, shows it
// and copies the values back on OK. Main thread only.
#pragma once

#include <QSpinBox>

#include <cstdint>
#include <string>

#include "device/dialogs/DeviceQueryDlgs.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class TFloatEdit;
class TIntegerEdit;
class TTreeAudioTrack;
class TTreeImageTrack;
class TTreePersistentData;

// The up-down arrows beside a number edit: a spin box that shows only its arrows.
class TUpDown : public QSpinBox {
  Q_OBJECT
 public:
  explicit TUpDown(QWidget* parent = nullptr);
 signals:
  // The arrows were let go (a step ended): the position is final.
  void MouseUp();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

class TPropFormTrack : public TPropForm {
  Q_OBJECT
 public:
  TPropFormTrack(const QIcon& icon, const QString& typeText, const QString& objectName, QWidget* parent = nullptr);

  std::int32_t FPregapValue = 150;
  std::int32_t FPostgapValue = 0;
  bool FFilling = false;

  // Which: 0 the gap before the track, 1 after it. 0 checks "No gap", 150 "2 Seconds", 225
  // "3 Seconds", anything else "User defined (sectors):" with the value in its edit.
  void SetGap(int which, std::int32_t value);
  void SetTitle(const QString& title);
  QString GetTitle() const;
  // "CC-OOO-YYYY-SSSSS" (dashes optional); empty: the user's country, "ORV", this year, "00000".
  void SetISRC(const QString& isrc);
  QString GetISRC() const;

  QWidget* tsMisc = nullptr;
  QLabel* TitleLabel = nullptr;
  QLineEdit* TitleEdit = nullptr;
  QGroupBox* gbPregap = nullptr;
  QRadioButton *rbNoPregap = nullptr, *rbPregap2 = nullptr, *rbPregap3 = nullptr, *rbPregapUser = nullptr;
  TUpDown* udPregap = nullptr;
  TFloatEdit* edPregap = nullptr;
  QCheckBox* cbAllTracks = nullptr;
  QGroupBox* gbPostgap = nullptr;
  QRadioButton *rbNoPostgap = nullptr, *rbPostGap2 = nullptr, *rbPostGap3 = nullptr, *rbPostgapUser = nullptr;
  TUpDown* udPostgap = nullptr;
  TFloatEdit* edPostgap = nullptr;
  QGroupBox* gbISRC = nullptr;
  QComboBox* cbCountryCode = nullptr;
  QLineEdit* edOwnerCode = nullptr;
  QLineEdit* edRecYear = nullptr;
  QLineEdit* edSerialNo = nullptr;
  QCheckBox* cbSetTrackSize = nullptr;
  TFloatEdit* edSetTrackSize = nullptr;

  // The 224 entries of the country list ("AD-Andorra", ...), in the list's order.
  static const QStringList& CountryList();

 protected:
  void showEvent(QShowEvent* event) override;
  // One gap group's controls (0 before, 1 after).
  struct TGapGroup {
    QRadioButton *none, *two, *three, *user;
    TUpDown* upDown;
    TFloatEdit* edit;
    std::int32_t* value;
  };
  TGapGroup Gap(int which);
  // The layout of the Misc page's gap groups, where descendants add their boxes.
  class QVBoxLayout* FPregapLayout = nullptr;
  class QVBoxLayout* FPostgapLayout = nullptr;

 private:
  void GapEdited(int which);
  void GapEditLeft(int which);
  bool FShownOnce = false;
};

class TAudioTrackPropForm : public TPropFormTrack {
  Q_OBJECT
 public:
  // Track: the audio (or image) node whose file the sheet shows.
  TAudioTrackPropForm(const QIcon& icon, TTreeAudioTrack* track, const QString& sizeText, const QString& typeText,
                      const QString& objectName, QWidget* parent = nullptr);

  TTreeAudioTrack* FTrack;
  // Size, length and the wave or MP3 information of the file the file field names.
  virtual void UpdateFileInfo();
  // Shows a source-CD track: "Source-CD:" with its title in place of the file row.
  void ShowSourceCD(const QString& title);

  QLabel* SizeLabel = nullptr;
  QLabel* Label4 = nullptr;
  TReadOnlyEdit* WAVFileNameEdit = nullptr;
  QToolButton* btnSelectWavefile = nullptr;
  QLabel* TrackLengthLabel = nullptr;
  QLabel* SourceCDTxtLabel = nullptr;
  QLabel* SourceCDLabel = nullptr;
  QCheckBox* CopyAllowedCheckBox = nullptr;
  QCheckBox* PreEmphasisCheckBox = nullptr;
  QGroupBox* gbWaveInfo = nullptr;
  QLabel* lblWaveFormat = nullptr;
  QLabel* lblFrameCount = nullptr;
  QLabel* lblID3Caption = nullptr;
  QLabel* lblID3Info = nullptr;
  QLabel* imgID3 = nullptr;
  QCheckBox* cbPregapUserdata = nullptr;
  QCheckBox* cbPostgapUserdata = nullptr;
  QWidget* tsCDText = nullptr;
  QLineEdit *edTitle = nullptr, *edPerformer = nullptr, *edSongwriter = nullptr, *edComposer = nullptr,
            *edArranger = nullptr, *edMessage = nullptr;
  QCheckBox* cbSameAsPrevious = nullptr;
  // The rows of the General page (the image sheet adds its own).
  class QGridLayout* FGeneralGrid = nullptr;

 protected:
  // The browse button: the chosen file is checked by the node (a wave of another format may be
  // converted) before the field takes it.
  virtual void SelectFile();
  // Bytes of CD audio the named file gives (-1 when unknown).
  std::int64_t FileSourceBytes(const QString& fileName) const;
  bool FUpdating = false;

  void changeEvent(QEvent* event) override;
};

class TImageTrackPropForm : public TAudioTrackPropForm {
  Q_OBJECT
 public:
  TImageTrackPropForm(const QIcon& icon, TTreeImageTrack* track, const QString& sizeText, const QString& typeText,
                      const QString& objectName, QWidget* parent = nullptr);

  std::int64_t FSourceBytes = 0;
  std::uint8_t FSectorMode = 0;
  std::uint8_t FTrackKind = 0;

  void UpdateFileInfo() override;
  void UpdateSectorInfo();
  // Fills the sector-mode list for the selected track type (cbTrackTypeChange).
  void TrackTypeChanged();
  TTreeImageTrack* ImageTrack() const;

  QLabel* VolumeIdLabel = nullptr;
  QLabel* VolumeDateLabel = nullptr;
  QComboBox* cbTrackType = nullptr;
  QComboBox* cbSectorMode = nullptr;
  QLabel* lblSectorSize = nullptr;
  QLabel* lblSectorCount = nullptr;
  QWidget* tsDDP = nullptr;
  TFloatEdit* edDataStart = nullptr;
  TFloatEdit* edDataLength = nullptr;
  TIntegerEdit* edFrontMargin = nullptr;
  TIntegerEdit* edRearMargin = nullptr;

 protected:
  void SelectFile() override;

 private:
  QString FKindSelectedFor;  // the file for which kind and sector mode were last selected
};

// The property dialog of an audio or image track: filled from the node, shown, and on OK its
// values written back (a changed source file is set anew). True on OK. Other track kinds have
// no sheet here (false).
bool EditTrackProperties(TTreePersistentData* track, QWidget* parent = nullptr);
// For tests: fills the sheet of a node as EditTrackProperties does, and applies it.
void FillAudioTrackSheet(TAudioTrackPropForm& form, TTreeAudioTrack& track);
void ApplyAudioTrackSheet(TAudioTrackPropForm& form, TTreeAudioTrack& track);
void FillImageTrackSheet(TImageTrackPropForm& form, TTreeImageTrack& track);
void ApplyImageTrackSheet(TImageTrackPropForm& form, TTreeImageTrack& track);
