// The property sheet of one drive (reader, recorder or tape device): identity and read features,
// the recorder's driver and write features, the inserted disc, the drive's read and write
// settings and the power state of a battery-powered drive.
#pragma once

#include <QList>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/ui/ExtControls.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/CDText.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QSpinBox;
class TChart3DPie;


// Speed entries of a speed mask: one per set bit n-1 (speed n), built from "%dx CD " (CD
// classes), "%4.1fx DVD" (n / 9; DVD classes with a feature level above 7) and "(%.0n KB/s)".
struct TSpeedEntry {
  QString Text;
  int Speed = 0;
};
QList<TSpeedEntry> ReadSpeedEntries(std::uint64_t mask, int bits, int mediumClass, int featureLevel);
QList<TSpeedEntry> WriteSpeedEntries(std::uint32_t mask, int mediumClass, int featureLevel);
// One speed line (the current write speed is shown like one entry).
QString ReadSpeedLine(int speed, int mediumClass, int featureLevel);
QString WriteSpeedLine(int speed, int mediumClass, int featureLevel);

// The read-feature and write-feature lines of the General and Writer pages.
QStringList ReadFeatureLines(const TCapabilities& caps);
QStringList WriteFeatureLines(const TRecorderInfo& info);

// What the disc reader found on one pass: the record, the track kinds, the CD-Text of an audio
// disc and the medium's entry in the blank-media database.
struct TDiscReading {
  TDiscInfo Disc{};
  QList<int> TrackKinds;              // of tracks 1..count
  std::optional<TCDTextProperties> CDText;  // read and valid (audio discs only)
  QString Manufacturer;               // from the media database
  QString MediaModel;
  std::int32_t DeterminedLength = 0;  // 0: the medium is not in the database
};

// The texts of the Disc page for one reading.
struct TDiscPageTexts {
  QString Type, Status, Contents, NRA, MediaType, Manufacturer;
  QString UsedSectors, FreeSectors, CapacitySectors;
  QString UsedBytes, FreeBytes, CapacityBytes;
  QString UsedMinutes, FreeMinutes, CapacityMinutes;
  bool Blank = false;
  bool AllAudio = false;
  bool AllData = false;
  std::int32_t PieMaximum = 0, PieValue = 0;
};
TDiscPageTexts DiscPageTexts(const TDiscReading& reading, bool useDirectWrite);

// Reads the disc once (GetDiskInfo with options, the track kinds, the CD-Text of an audio disc,
// the media database). Returns the device's result; the reading is filled only on 0.
std::int32_t ReadDisc(ICDRomDevice* device, std::int32_t options, TDiscReading& reading);

// GetDiskInfo, four more tries 500 ms apart; then, while the drive answers 17 (not ready), the
// Retry/Cancel box about the device; Cancel answers 26. With no window to ask in (the dialog
// service unattended) the box is not asked and 17 is answered: the caller says why it stops.
std::int32_t GetDiskInfoRetry(ICDRomDevice* device, TDiscInfo* info, std::int32_t options);
// "The device '<name>' is not ready.\nCheck if an appropriate media is inserted."
QString DeviceNotReadyText(ICDRomDevice* device);

class TSCSIDevicePropForm : public TPropForm {
  Q_OBJECT
 public:
  enum { PageGeneral = 0, PageDisc = 1, PageSettings = 2 };
  explicit TSCSIDevicePropForm(ICDRomDevice* device, QWidget* parent = nullptr);
  ~TSCSIDevicePropForm() override;

  // Forgets the disc information and reads it again when the Disc page is active (the
  // notification a drive node sends when the medium changed).
  void DiscChanged();
  bool DiscInfoRead() const { return FDiscInfoRead; }
  bool WriterInfoRead() const { return FWriterInfoRead; }
  bool Reading() const { return FThread != nullptr; }
  const TDiscInfo& DiscInfo() const { return FDiscInfo; }

  // Pages
  QWidget *tsCDR, *tsCD, *tsSettings, *tsCDDatabase, *tsPower;
  // General
  QLabel *lblHostAdapter, *lblTargetID, *lblVendor, *lblVersion, *lblReadFeaturesCaption;
  QListWidget* lbReadFeatures;
  // Writer
  QLabel *lblDriverName, *lblDriverVersion;
  QListWidget* lbWriteFeatures;
  // Disc
  QLabel *UsedSectorsLabel, *FreeSectorsLabel, *SecCapacityLabel;
  QLabel *UsedBytesLabel, *FreeBytesLabel, *CapacityLabel2;
  QLabel *lblMinUsed, *lblMinFree, *lblMinLength;
  TChart3DPie* DiscSizeGauge;
  QLabel *lblCDContent, *lblCDType, *lblCDStatus, *lblNRA, *lblUPC, *lblMediaType, *lblManufacturer;
  QPushButton *btnRefresh, *btnUPC, *btnTracks;
  QWidget* pnlGettingCDInfo;
  QLabel* lblGetDiscStatus;
  // Settings
  QComboBox *cbReadDataSpeed, *cbReadAudioSpeed;
  QSpinBox *edSoftwareReadRetries, *edHardwareReadRetries;
  QCheckBox *cbSetHardwareReadRetries, *cbReadSafe;
  QGroupBox* gbWriteInformation;
  QCheckBox *cbDirectWrite, *cbWriteCDText, *cbWriteUPC, *cbWriteISRC, *cbBurnProof, *cbJukeApply;
  QLabel* lblDirectWriteNote;
  // CD Data
  QLineEdit *edTitle, *edPerformer, *edSongwriter, *edComposer, *edArranger, *edMessage;
  QLabel* imgCDText;
  // Power
  TListImage* imgPowerSource;
  QLabel *lblCurrentPower, *lblTotalCharge, *lblCurrentCharge, *lblCharge;
  QLabel *lblTimeRemainRead, *lblTimeRemainWrite, *lblTimeRemainPlay;
  QProgressBar* pbCharge;
  QPushButton* btnPowerRefresh;

  void pcPropertiesChange();
  void btnRefreshClick();
  void btnTracksClick();
  void btnUPCClick();
  void btnPowerRefreshClick();
  void cbSetHardwareReadRetriesClick();

 protected:
  void done(int result) override;

 private:
  void BuildPages();
  void FillWriterPage();
  void ReadPowerStatus();
  void StartReader();
  void StopReader();
  void ReadDiscAgain();
  void ApplyReading(const TDiscReading& reading);
  void ShowReaderStatus(const QString& text);
  void SaveSettings();
  QString DeviceName() const;

  ComPtr<ICDRomDevice> FDevice;
  ComPtr<ICDRDevice> FRecorder;   // the recorder interface of a drive that can write
  TDeviceInfo FDeviceInfo{};
  TCapabilities FCapabilities{};
  TDiscInfo FDiscInfo{};
  std::optional<TCDTextProperties> FCDText;
  bool FWriterInfoRead = false;
  bool FDiscInfoRead = false;
  bool FReadOnly = false;
  bool FTape = false;
  std::unique_ptr<std::thread> FThread;
  std::atomic<bool> FStop{false};
  std::uint64_t FGeneration = 0;   // of the newest worker; only the form's thread uses it
  TImageList FPowerImages;
};

// Shows the drive's property sheet modally at a page (0 General, 1 Disc, 2 Settings); the entry
// the hardware tree's drive node calls. Returns the dialog's result.
int ShowDevicePropertyPage(ICDRomDevice* device, int page, QWidget* parent = nullptr);
