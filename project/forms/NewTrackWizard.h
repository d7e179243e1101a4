// "Create New Disc Wizard": the form of numbered pages with which the user makes a new disc
// project and adds tracks to it. The form knows only its pages and their controls; which page
// follows which and what an answer does to the project is decided by the project's steps
// (WizardSteps.h), which the form calls through OnNext, OnBack, OnPageShow and OnCancel.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TVCDSizeFrame;
class TStatusDisplayFrame;
class TWizardDiscDrives;
namespace orv::audio {
class TWaveIn;
}
namespace orv::wavetools {
class TOscilloscopeView;
class TSpectrumView;
}

// The pages, by number.
enum TWizardPage : int {
  wpTrackKind = 0, wpAudioFiles = 1, wpImageFile = 2, wpVolume = 3, wpAudioSource = 4,
  wpDirectAudio = 5, wpDevice = 6, wpDiscTracks = 7, wpSaveTracks = 8, wpFiles = 9,
  wpProjectName = 10, wpFinish = 11, wpReading = 12, wpDiscSize = 13, wpPageCount = 14,
};

// The recording page's texts of a length in milliseconds: "%d:%2.2d" (minutes, seconds), from one
// hour on "%d:%2.2d:%2.2d"; the wave file's size as "%.2f KB" of milliseconds x 1764 / 10240
// (176,400 bytes a second).
QString RecordLengthText(std::int64_t milliseconds);
QString RecordSizeText(std::int64_t milliseconds);

class TNewTrackWizard : public QDialog {
  Q_OBJECT
 public:
  using TStepHandler = std::function<void(TNewTrackWizard* wizard, int page, bool& finish, int& newPage)>;

  explicit TNewTrackWizard(QWidget* parent = nullptr);
  ~TNewTrackWizard() override;

  // State the project's steps read and set.
  bool FCanClose = true;
  bool FCancelled = false;
  bool FFinish = false;
  QWidget* FFocusControl = nullptr;
  int FPreviousPage = 0;
  bool FBackEnabled = true;
  bool FNextPressed = false;
  bool FShowProjectName = false;
  // The disc type of a new project, 0 for tracks added to an existing project.
  int FType = 0;
  // Recording (page 5): the last sampling wrote a file; the input's position (ms) when it
  // started; the file chosen for it.
  bool FRecorded = false;
  std::int64_t FRecordStart = 0;
  QString FRecordFileName;

  TStepHandler OnNext, OnBack;
  std::function<void(TNewTrackWizard*)> OnCancel;
  std::function<void(TNewTrackWizard*, int page)> OnPageShow;

  // Called once the wizard is on the screen (scripts and tests drive it from there).
  static std::function<void(TNewTrackWizard*)>& OnShown();
  // The wizard on the screen now, or null.
  static TNewTrackWizard* Active();

  int Page() const;
  // Shows Page (the page-change handling runs) without calling the project's steps.
  void ShowPage(int page);
  void ShowProjectName(bool value);
  // Header refresh: title, hint, Back, the Next caption.
  void RefreshHeader();
  void SetNextEnabled(bool enabled);
  void SetBackEnabled(bool enabled);
  // Ends the wizard after a Next step ("Write disc", "Close this wizard").
  void Finish();
  // Ends the wizard from a Back step (counts as a cancel unless Next was ever pressed).
  void CloseFromStep();

  // The buttons' actions.
  void Next();
  void Back();
  void Cancel();

  // The destination list of the files page.
  int DestCount() const;
  QString DestPath(int index) const;
  // Adds a path to the destination list (nothing when a row of the same path is there).
  void AddDestPath(const QString& path);
  // The drives of the disc pages (rebuilt whenever the audio source page is shown), or null
  // when no drives are provided; their count.
  TWizardDiscDrives* Drives() const { return FDrives.get(); }
  int DriveCount() const;
  // Page 12: the reading runs (Next, Back and closing are refused, Cancel cancels the reading)
  // or has ended.
  void BeginReading();
  void EndReading();
  // Page 12: a track of the reading was read whole and added (the count starts at each reading).
  void TrackRead() { ++FTracksRead; }

  // Page 5: "Test" (Record false) and "Record" start sampling, asking for the file when the input
  // is not running yet; "Stop" stops it; "Audio &Properties..." shows the input's properties.
  void StartSampling(bool record);
  void StopSampling();
  void ShowAudioProperties();
  // The sound input (its device is the settings' record device).
  orv::audio::TWaveIn* WaveIn() const { return FWaveIn; }
  // The file of the last recording when it was completed, else empty.
  QString RecordedFile() const;

  // The audio files of page 1: the combo box's text split at commas (a name that is one existing
  // file is taken whole, so that a comma inside a file name does not split it).
  QStringList AudioFiles() const;

  // The recorder rows of page 13: its disc's sectors (0 when unknown or not read yet).
  struct TRecorderRow {
    QString Name;
    std::uint32_t Capacity = 0;
    bool Read = false;  // the disc information was read
    std::string Identification;  // vendor and product, 24 characters
    std::uint8_t Address[3] = {};
  };
  const std::vector<TRecorderRow>& RecorderRows() const { return FRecorderRows; }
  int SelectedRecorder() const;
  // Fills the recorder list from the recorders of the job services and reads each one's disc
  // information on a worker thread.
  void FillRecorders();
  // Waits (events processed) until every disc-information read of the list has ended.
  void WaitForRecorders();

  // One step of a script, by name (see the report of the form's scripting):
  //   "data" | "audio" | "image"          choice of page 0
  //   "audio-file" | "existing-cd" | "directaudio"   choice of page 4
  //   "audio-files <a,b>", "image-file <f>", "label <text>", "joliet on|off", "same-date on|off",
  //   "udf off|1.02|1.50|2.00|2.01", "add <path>", "name <text>", "folder <dir>",
  //   "disc-size <class>,<row>", "inserted-disc <recorder row>",
  //   "drive <row | caption text>" (page 6), "tracks <n,m,...>" (page 7: the rows of those track numbers),
  //   "wait-read [n]" (page 12: until n tracks were read whole and added, without n until the
  //   reading has ended),
  //   "write" | "add-audio" | "close"     choice of page 11
  //   "next", "back", "cancel"
  // Returns an empty text when done, else why it could not be done.
  QString Perform(const QString& command);

  // Controls (the project's steps and the tests use them).
  QLabel* lblTitle = nullptr;
  QLabel* lblHint = nullptr;
  QStackedWidget* nbPages = nullptr;
  QPushButton* btnBack = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnCancel = nullptr;
  // Page 0.
  QRadioButton* rbDataTrack = nullptr;
  QRadioButton* rbAudioTrack = nullptr;
  QRadioButton* rbImageTrack = nullptr;
  // Page 1.
  QComboBox* cbAudioFile = nullptr;
  QPushButton* btnBrowseAudio = nullptr;
  // Page 2.
  QLineEdit* edImageFile = nullptr;
  QPushButton* btnBrowseImage = nullptr;
  // Page 3.
  QLineEdit* edVolumeLabel = nullptr;
  QCheckBox* cbJoliet = nullptr;
  QCheckBox* cbSameDate = nullptr;
  QCheckBox* cbUDF = nullptr;
  QComboBox* cbUDFVersion = nullptr;
  // Page 4.
  QRadioButton* rbAudioFile = nullptr;
  QRadioButton* rbExistingCD = nullptr;
  QRadioButton* rbDirectAudio = nullptr;
  // Page 5.
  QProgressBar* MMLevel1 = nullptr;
  QProgressBar* MMLevel2 = nullptr;
  orv::wavetools::TOscilloscopeView* MMOscope = nullptr;
  orv::wavetools::TSpectrumView* MMSpectrum = nullptr;
  QPushButton* btnRecord = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnAudioProps = nullptr;
  QLabel* lblRecLength = nullptr;
  QLabel* lblRecSize = nullptr;
  QTimer* tmRecord = nullptr;
  QWidget* pnlHeader = nullptr;
  // Page 8.
  QRadioButton* rbSaveToDisk = nullptr;
  QRadioButton* rbAskForCD = nullptr;
  // Page 6.
  QTreeWidget* tvDevices = nullptr;
  // Page 7.
  QTreeWidget* lvTracks = nullptr;
  QLineEdit* edDiscTitle = nullptr;
  QPushButton* btnGetCDDB = nullptr;
  // Page 12.
  TStatusDisplayFrame* ReadFrame = nullptr;
  QLabel* lblReadDone = nullptr;
  // Page 9.
  QTreeView* tvFolders = nullptr;
  QTreeWidget* lvSource = nullptr;
  QTreeWidget* lvDest = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnAddAll = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnRemoveAll = nullptr;
  // Page 10.
  QWidget* pnlProjectName = nullptr;
  QLineEdit* edProjectName = nullptr;
  QLineEdit* edProjectFolder = nullptr;
  QPushButton* btnBrowseFolder = nullptr;
  // Page 11.
  QRadioButton* rbWriteDisc = nullptr;
  QRadioButton* rbAddAudio = nullptr;
  QRadioButton* rbCloseWizard = nullptr;
  QLabel* lblAddAudio = nullptr;
  // Page 13.
  TVCDSizeFrame* SizeFrame = nullptr;
  QRadioButton* rbSelectSize = nullptr;
  QRadioButton* rbInsertedDisc = nullptr;
  QTreeWidget* lvRecorders = nullptr;
  QPushButton* btnRefresh = nullptr;

  // The folder of the files page's source list and the list's rows.
  void ShowSourceFolder(const QString& folder);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QWidget* BuildPage(int page);
  void PageChanged(int page);
  void FocusAfterStep();
  QWidget* PageFocus(int page) const;
  void UpdateFileButtons();
  void AddFromSource(bool all);
  void ApplySizeChoice();
  void RecorderSelected();
  void RecorderRead(int row, bool ok, std::uint32_t capacity, std::uint8_t medium, std::uint8_t state);
  void EndWizard(bool cancelled);
  void JoinReads();
  void ShowDriveTracks();
  void ReleaseDrive();
  void InputStarted();
  void InputStopped();
  void RecordTimer();
  void ShowRecordTexts(std::int64_t milliseconds);

  QFileSystemModel* FFolderModel = nullptr;
  QWidget* FActiveSource = nullptr;
  QString FSourceFolder;
  bool FFilesPageShown = false;
  std::vector<TRecorderRow> FRecorderRows;
  std::vector<std::thread> FReads;
  int FRunningReads = 0;
  unsigned FFillGeneration = 0;
  bool FEnded = false;
  QStringList FTitles, FHints;
  std::unique_ptr<TWizardDiscDrives> FDrives;
  int FDriveCount = 0;
  QString FShownDiscTitle;   // the disc title as the drive gave it
  bool FReading = false;
  int FTracksRead = 0;
  orv::audio::TWaveIn* FWaveIn = nullptr;
};

// Texts of the form that the steps and tests refer to.
extern const char* const kWizardCaption;  // "Create New Disc Wizard"
