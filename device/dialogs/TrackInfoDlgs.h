// The track table of the disc in a drive ("Tracks": normal and corrected gaps, text export) and
// the property sheet of one track of an inserted disc.
#pragma once

#include <QDialog>

#include <functional>

#include "device/dialogs/DeviceQueryDlgs.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QFormLayout;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class TExtRadioButton;

// The name of a track kind: "CDDA", "Mode1", "Mode2", "Mode2/Form1", "Mode2/Form2", "Mode2/Mix",
// else "Unknown".
QString TrackKindName(int kind);

class TTrackInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TTrackInfoDlg(QWidget* parent = nullptr);

  ComPtr<ICDRomDevice> FDevice;   // set by the opener
  TDiscInfo FDiscInfo{};          // set by the opener

  QTreeWidget* lvTracks;
  TExtRadioButton *ExtRadioButton1, *ExtRadioButton2, *ExtRadioButton3;
  QPushButton *Button1, *btnClose;

  void FormShow();
  // Gap modes: 0 "Normal", 1 "Corrected", 2 "Corrected (Flags)".
  void ReadGaps(int mode);
  // "Save as...": asks for a file and writes the table; false when cancelled.
  bool Button1Click();
  // The table as text (column captions, a rule, one line per row; CR LF line ends).
  QByteArray TableText() const;
  // Writes TableText to the file; raises EInOutError naming the file when it cannot.
  void ExportTable(const QString& fileName) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool FShown = false;
};

class TPropFormCDTrack : public TPropForm {
  Q_OBJECT
 public:
  TPropFormCDTrack(const QIcon& icon, const QString& typeText, const QString& trackCaption,
                   QWidget* parent = nullptr);

  // General page additions
  QLabel *SizeLabel, *LengthLabel, *SectorsLabel, *AdressLabel, *ISRCCodeLabel, *CopyPermittedLabel;
  QPushButton* btnISRCRead;
  QWidget *AudioOnlyPanel, *CDROnlyPanel;
  QLabel *PreEmphasisLabel, *FourChannelLabel, *SessionLabel, *ModeLabel, *StatusLabel;
  // "Disc Volume Info"
  QWidget* DataTrackTabSheet;
  TReadOnlyEdit *VolLabelEdit, *SysNameEdit, *SetNameEdit, *CopyrightPublisherEdit, *CopyrightAppEdit,
      *CopyrightDataPreparerEdit, *InfCopyrightEdit, *InfBiblioEdit, *InfAbstractEdit;
  // "Extended"
  QWidget* ExtPropTabSheet;
  QListWidget* ExtraPropListBox;
  // "CD Data"
  QWidget* tsCDText;
  QLabel* imgCDText;
  TReadOnlyEdit *edTitle, *edPerformer, *edSongwriter, *edComposer, *edMessage;

  // Run by "Read ISRC"; set by the opener.
  std::function<void(TPropFormCDTrack*)> OnReadISRC;

  // The "CD Data" page of a track without CD-Text: title and performer (from the title
  // database) in editable fields, no CD-Text picture, the other texts hidden.
  void EditTitleAndPerformer(const QString& title, const QString& performer);

  // "%.2d:%.2d:%.2d" and "%.0n sectors".
  void SetLength(std::int32_t sectors);
  // Bit 2 (data) hides the audio panel; copy permitted bit 1, pre-emphasis bit 0, 4-channel bit 3.
  void SetControlFlags(std::uint8_t control);
  // Reads the volume descriptors of a data track and shows its volume page.
  void ShowVolumeInfo(ICDRomDevice* device, std::int32_t trackStart, std::int32_t sectorMode,
                      std::int32_t trackLength);
  bool IsPageShown(QWidget* page) const;
  // The read mode used by the last ShowVolumeInfo (-1: nothing read).
  int LastReadMode = -1;
  // Descriptors read after the primary one on the last ShowVolumeInfo.
  int DescriptorsRead = 0;
  // At most this many descriptors follow the primary one (a disc without a set terminator).
  static constexpr int kMaxDescriptors = 64;

 private:
  void ShowPage(QWidget* page, bool visible);
  QFormLayout* CDTextRows = nullptr;
};

// Fills the sheet from the drive's record of the track: size, length, address, ISRC, session,
// mode, control flags, the volume descriptors of a data track and the track's CD-Text (the
// "CD Data" page is shown for an audio track; its picture only when the disc has CD-Text).
void FillTrackPropForm(TPropFormCDTrack& form, ICDRomDevice* device, int track, const orv::hw::TTrackInfo& info);

// Shows the property sheet of track `track` of the disc in `device` (the entry the hardware
// tree's disc-track node calls): size, address, ISRC, flags, volume information and CD-Text.
int ShowTrackPropertyPage(ICDRomDevice* device, int track, QWidget* parent = nullptr);

// "Read ISRC": the track's information read again (with its ISRC) and the ISRC shown; raises
// when the drive does not answer.
void ReadTrackISRC(TPropFormCDTrack& form, ICDRomDevice* device, int track);
