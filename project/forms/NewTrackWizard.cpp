/*
 * Runs a paged dialog whose pages are built up front and whose order is decided outside it: Next
 * and Back hand the current page to OnNext and OnBack, which name the page to show, and ShowPage
 * prepares it through PageChanged. The pages share this object's state for a recording, the file
 * lists, recorders queried on threads and drives held in FDrives. Recording and reading lock the
 * buttons until they end. The ways of closing meet in EndWizard, which does its work once, and
 * Perform operates the same controls from text commands.
 */
#include "project/forms/NewTrackWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <thread>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/VCDSizes.h"
#include "platform/audio/Effects.h"
#include "platform/audio/WaveIn.h"
#include "platform/audio/WaveViews.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/win/DialogService.h"
#include "project/ui/VCDSizeFrame.h"
#include "project/forms/WizardDiscDrives.h"
#include "project/jobs/JobServices.h"
#include "project/statusframe/StatusDisplayFrame.h"
#include "ui_VCDSizeFrame.h"

const char* const kWizardCaption = "Create New Disc Wizard";

namespace {

using orv::dialogs::TDialogService;

// The wizard shown last, set in showEvent. The destructor clears it only if it still names the
// dying wizard, so an older one going away does not drop a newer one.
TNewTrackWizard* gActive = nullptr;

// Rows of the table below are found by page number, so their order has to match the page
// constants. A page added without its row would get null texts and show an empty header.
struct TPageText {
  const char* Title;
  const char* Hint;
};
// Title and hint of each page, by number.
const TPageText kPageTexts[wpPageCount] = {
    {"New track", "You can select the type of the new track."},
    {"Select File for Audio Track", "You can specify the file containing the data audio track(s) of the CD."},
    {"Select Image", "You can specify the file containing the track data for a data track."},
    {"Volume Properties", "You can specify options for the data track of the CD."},
    {"Select Audio Track Source", "You can specify the source for the audio track(s) of the CD."},
    {"DirectAudio", "You can directly sample data for an audio track from your sound card."},
    {"Select Device", "You can select the device for reading track data."},
    {"Add CD track", "You can add one or more tracks that will be read."},
    {"Save Tracks", "You can select how the audio date will be stored."},
    {"Add Files and Folders", "You can add files and folders to the data track."},
    {"New Disc Project", "You can specify the name of the project you want to create."},
    {"Finish Disc", "You can select how you want to proceed."},
    {"Reading Tracks", "The selected track(s) are now read from the CD."},
    {"Disc properties", "You can specify the type and size of the destination disc."},
};

QLabel* Description(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setIndent(22);
  return label;
}

// "%.0n sectors".
QString SectorsText(std::uint32_t sectors) {
  // The number gets the locale's digit grouping, so 359849 reads "359,849 sectors" in an English
  // locale. Widening to 64 bits keeps counts above 2^31 positive.
  return QLocale().toString(static_cast<qlonglong>(sectors)) + QStringLiteral(" sectors");
}

// The medium code names the types it knows; other codes count as a CD, and there the two low bits
// of the state decide. A state of 6 gives 6 & 3 = 2 and so "CD-ROM", a state of 5 gives 1 and so
// "CD-R".
QString MediumName(std::uint8_t medium, std::uint8_t state) {
  switch (medium) {
    case 3: return QStringLiteral("DVD-ROM");
    case 4: return QStringLiteral("DVD-R");
    case 5: return QStringLiteral("DVD+RW");
    case 6: return QStringLiteral("DVD-RAM");
    case 7: return QStringLiteral("DVD-RW");
    case 8: return QStringLiteral("DDCD-R");
    case 9: return QStringLiteral("DDCD-RW");
    default: return (state & 3) > 1 ? QStringLiteral("CD-ROM") : QStringLiteral("CD-R");
  }
}

// Folder paths keep a trailing "/" only for the root.
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  // "/data//" has become "/data" here, while "/" and an empty path come back unchanged.
  return path;
}

}  // namespace

// Whole seconds, cut and not rounded, with the hours shown from 3600 seconds on: 65999 ms gives
// "1:05" and 3725000 ms gives "1:02:05". A negative time counts as zero.
QString RecordLengthText(std::int64_t milliseconds) {
  const std::int64_t seconds = std::max<std::int64_t>(milliseconds, 0) / 1000;
  if (seconds >= 3600)
    return QString::asprintf("%d:%2.2d:%2.2d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                             static_cast<int>(seconds % 60));
  return QString::asprintf("%d:%2.2d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

// The size follows from the time alone. Sound at 44,100 Hz, 16 bit, stereo takes 176.4 bytes per
// millisecond, and 1764 / 10240 is 176.4 / 1024, so one minute gives 60000 x 1764 / 10240 =
// "10335.94 KB". The header of the file is not counted.
QString RecordSizeText(std::int64_t milliseconds) {
  // In floating point: milliseconds x 1764 passes 32 bits after 20 minutes.
  return QString::asprintf("%.2f KB", static_cast<double>(std::max<std::int64_t>(milliseconds, 0)) * 1764.0 / 10240.0);
}

// Holds the maker of the drive list. It is returned by reference so that a caller can install one
// by assignment; while it is empty, PageChanged goes on without drives and the disc choice stays
// off.
std::function<std::unique_ptr<TWizardDiscDrives>()>& WizardDiscDrives() {
  static std::function<std::unique_ptr<TWizardDiscDrives>()> make;
  return make;
}

// One handler shared by the wizards of the program, not one per dialog. showEvent calls it for the
// wizard just shown.
std::function<void(TNewTrackWizard*)>& TNewTrackWizard::OnShown() {
  static std::function<void(TNewTrackWizard*)> handler;
  return handler;
}

TNewTrackWizard* TNewTrackWizard::Active() { return gActive; }

TNewTrackWizard::TNewTrackWizard(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kWizardCaption));
  setObjectName(QStringLiteral("NewTrackWizard"));
  auto* layout = new QVBoxLayout(this);

  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("pnlHeader"));
  pnlHeader = header;
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Base);
  header->setFrameShape(QFrame::StyledPanel);
  auto* headerLayout = new QVBoxLayout(header);
  lblTitle = new QLabel(header);
  QFont bold = lblTitle->font();
  bold.setBold(true);
  lblTitle->setFont(bold);
  lblHint = new QLabel(header);
  lblHint->setIndent(16);
  lblHint->setWordWrap(true);
  headerLayout->addWidget(lblTitle);
  headerLayout->addWidget(lblHint);
  layout->addWidget(header);

  // The sound input of the recording page: the settings' record device.
  FWaveIn = new orv::audio::TWaveIn(this);
  FWaveIn->SetDevice(GlobalSettings().RecordDevice());
  // The page's buttons follow the input's own signals and not the clicks, so a stop that comes
  // from EndWizard resets them just as the Stop button does.
  connect(FWaveIn, &orv::audio::TWaveIn::Started, this, [this] { InputStarted(); });
  connect(FWaveIn, &orv::audio::TWaveIn::Stopped, this, [this] { InputStopped(); });
  tmRecord = new QTimer(this);
  tmRecord->setInterval(100);
  connect(tmRecord, &QTimer::timeout, this, [this] { RecordTimer(); });

  nbPages = new QStackedWidget(this);
  // The pages are built before the Back, Next and Cancel buttons exist, so nothing that runs
  // during BuildPage may call SetNextEnabled or SetBackEnabled. Building them together also lets
  // one page's code use controls of another, as the drive list does with tvDevices and lvTracks.
  for (int page = 0; page < wpPageCount; ++page) {
    FTitles << QString::fromLatin1(kPageTexts[page].Title);
    FHints << QString::fromLatin1(kPageTexts[page].Hint);
    nbPages->addWidget(BuildPage(page));
  }
  layout->addWidget(nbPages, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnBack = new QPushButton(QStringLiteral("< &Back"), this);
  btnNext = new QPushButton(QStringLiteral("Next >"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnNext->setDefault(true);
  buttons->addWidget(btnBack);
  buttons->addWidget(btnNext);
  buttons->addSpacing(12);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnBack, &QPushButton::clicked, this, [this] { Back(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { Next(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { Cancel(); });

  // The recent music files whose file still exists.
  MusicCache().Check();
  cbAudioFile->addItems(MusicCache());
  // Filling an empty combo box selects its first row; -1 takes that back, so no recent file is
  // proposed as the choice.
  cbAudioFile->setCurrentIndex(-1);

  // The first page is set directly on the stack and not through ShowPage, so neither PageChanged
  // nor OnPageShow runs for it here.
  nbPages->setCurrentIndex(0);
  RefreshHeader();
  FBackEnabled = true;
  resize(720, 520);
}

TNewTrackWizard::~TNewTrackWizard() {
  if (gActive == this) gActive = nullptr;
  // A recording still running is completed before the page's controls go.
  FWaveIn->disconnect(this);
  FWaveIn->Stop();
  // The workers have to end while the form's members still exist, so closing can wait here for a
  // slow drive.
  JoinReads();
  // The drive nodes live on the device tree's items: they go before the tree does.
  if (FDrives) FDrives->Release();
  FDrives.reset();
}

void TNewTrackWizard::JoinReads() {
  // A read ends when its drive answers or fails; its result, posted to this form, is dropped
  // once the form is gone.
  for (std::thread& t : FReads)
    if (t.joinable()) t.join();
  // FillRecorders adds threads and removes none, so this holds the threads of earlier fills too.
  // They have been joined by now; clearing a vector with a joinable std::thread in it would end
  // the program.
  FReads.clear();
}

// Makes the controls of one page, stores them in the members and connects them. The constructor
// calls it once per page number, in order, so the stack's index equals the page number. A number
// without a case gives an empty page.
QWidget* TNewTrackWizard::BuildPage(int page) {
  auto* w = new QWidget(nbPages);
  w->setObjectName(QStringLiteral("tsPage%1").arg(page));
  auto* v = new QVBoxLayout(w);
  switch (page) {
    case wpTrackKind: {
      rbDataTrack = new QRadioButton(QStringLiteral("&Data track"), w);
      rbAudioTrack = new QRadioButton(QStringLiteral("&Audio track"), w);
      rbImageTrack = new QRadioButton(QStringLiteral("Track from a physical &image"), w);
      rbDataTrack->setChecked(true);
      v->addWidget(rbDataTrack);
      v->addWidget(Description(QStringLiteral("Files and folders written in a file system that computers read."), w));
      v->addWidget(rbAudioTrack);
      v->addWidget(Description(QStringLiteral("Music from sound files that CD players play."), w));
      v->addWidget(rbImageTrack);
      v->addWidget(Description(QStringLiteral("A track written sector by sector from an image file."), w));
      break;
    }
    case wpAudioFiles: {
      v->addWidget(new QLabel(QStringLiteral("Sound file(s), separated by commas:"), w));
      auto* row = new QHBoxLayout;
      cbAudioFile = new QComboBox(w);
      cbAudioFile->setEditable(true);
      // A typed path stays in the edit field and does not become a row of the recent files.
      cbAudioFile->setInsertPolicy(QComboBox::NoInsert);
      cbAudioFile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      btnBrowseAudio = new QPushButton(QStringLiteral("B&rowse..."), w);
      row->addWidget(cbAudioFile, 1);
      row->addWidget(btnBrowseAudio);
      v->addLayout(row);
      // The page test matters because the constructor also changes this text while the first page
      // is shown; without it, clearing the box could switch Next off there.
      connect(cbAudioFile, &QComboBox::editTextChanged, this,
              [this](const QString& text) { if (Page() == wpAudioFiles) SetNextEnabled(!text.trimmed().isEmpty()); });
      connect(btnBrowseAudio, &QPushButton::clicked, this, [this] {
        orv::dialogs::TFileDialogRequest request;
        request.Owner = this;
        request.Caption = QStringLiteral("Open Wave File");
        request.Filter = QStringLiteral(
            "Audio files (*.wav;*.mp3)|*.wav;*.mp3|Wave Audio (*.wav)|*.wav|Mpeg Audio (*.mp3)|*.mp3|All files|*.*");
        // If the data path cannot be had, the file dialog opens without a start folder; the choice
        // of a file does not depend on it.
        try {
          request.InitialDir = WizardSettings().GetDataPath(2);
        } catch (...) {
        }
        request.FileMustExist = true;
        // One file is taken from the dialog and replaces the whole text. Several files are given
        // by typing them with commas, which AudioFiles takes apart.
        if (TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
          cbAudioFile->setEditText(request.Files.front());
      });
      break;
    }
    case wpImageFile: {
      v->addWidget(new QLabel(QStringLiteral("Image file:"), w));
      auto* row = new QHBoxLayout;
      edImageFile = new QLineEdit(w);
      btnBrowseImage = new QPushButton(QStringLiteral("B&rowse..."), w);
      row->addWidget(edImageFile, 1);
      row->addWidget(btnBrowseImage);
      v->addLayout(row);
      connect(btnBrowseImage, &QPushButton::clicked, this, [this] {
        orv::dialogs::TFileDialogRequest request;
        request.Owner = this;
        request.Caption = QStringLiteral("Open Image");
        request.Filter = QStringLiteral(
            "Images (*.iso;*.mpg;*.mpeg;*.bin;*.img;*.udf;*.hfs)|*.iso;*.mpg;*.mpeg;*.bin;*.img;*.hfs;*.udf|"
            "ISO-Image (*.iso)|*.iso|Video Image (*.mpg;*.mpeg)|*.mpg;*.mpeg|HFS Image (*.hfs)|*.hfs|"
            "UDF Image (*.udf)|*.udf|All files (*.*)|*.*");
        request.FileMustExist = true;
        if (TDialogService::Instance().OpenFile(request) && !request.Files.isEmpty())
          edImageFile->setText(request.Files.front());
      });
      break;
    }
    case wpVolume: {
      auto* grid = new QGridLayout;
      auto* label = new QLabel(QStringLiteral("&Volume label:"), w);
      grid->addWidget(label, 0, 0);
      edVolumeLabel = new QLineEdit(w);
      label->setBuddy(edVolumeLabel);
      grid->addWidget(edVolumeLabel, 0, 1);
      v->addLayout(grid);
      cbJoliet = new QCheckBox(QStringLiteral("Use &Joliet file names (long names for Windows)"), w);
      cbJoliet->setChecked(true);
      cbSameDate = new QCheckBox(QStringLiteral("&Same date and time for all files and folders"), w);
      cbUDF = new QCheckBox(QStringLiteral("Include &UDF file system on the disc"), w);
      cbUDFVersion = new QComboBox(w);
      cbUDFVersion->addItems({QStringLiteral("1.02"), QStringLiteral("1.50"), QStringLiteral("2.00"),
                              QStringLiteral("2.01")});
      // Row 1 is "1.50". The version can be changed once cbUDF is ticked, through the connection
      // below.
      cbUDFVersion->setCurrentIndex(1);
      cbUDFVersion->setEnabled(false);
      connect(cbUDF, &QCheckBox::toggled, cbUDFVersion, &QWidget::setEnabled);
      v->addWidget(cbJoliet);
      v->addWidget(cbSameDate);
      auto* udf = new QHBoxLayout;
      udf->addWidget(cbUDF);
      udf->addWidget(new QLabel(QStringLiteral("Version:"), w));
      udf->addWidget(cbUDFVersion);
      udf->addStretch(1);
      v->addLayout(udf);
      break;
    }
    case wpAudioSource: {
      rbAudioFile = new QRadioButton(QStringLiteral("&Audio file"), w);
      rbExistingCD = new QRadioButton(QStringLiteral("Existing &CD"), w);
      rbDirectAudio = new QRadioButton(QStringLiteral("&DirectAudio"), w);
      rbAudioFile->setChecked(true);
      v->addWidget(rbAudioFile);
      v->addWidget(Description(QStringLiteral("A wave or MP3 file on your disk."), w));
      v->addWidget(rbExistingCD);
      v->addWidget(Description(QStringLiteral("Tracks read from an audio CD in one of your drives."), w));
      v->addWidget(rbDirectAudio);
      v->addWidget(Description(QStringLiteral("A recording from your sound card."), w));
      // Both follow what the machine has when the page is shown (PageChanged).
      rbExistingCD->setEnabled(false);
      rbDirectAudio->setEnabled(false);
      break;
    }
    case wpDirectAudio: {
      auto* meters = new QHBoxLayout;
      auto* levels = new QVBoxLayout;
      MMLevel1 = new QProgressBar(w);
      MMLevel1->setObjectName(QStringLiteral("MMLevel1"));
      MMLevel2 = new QProgressBar(w);
      MMLevel2->setObjectName(QStringLiteral("MMLevel2"));
      for (QProgressBar* level : {MMLevel1, MMLevel2}) {
        // The range matches RecordTimer, which scales its peaks to percent.
        level->setRange(0, 100);
        level->setValue(0);
        level->setTextVisible(false);
        levels->addWidget(level);
      }
      levels->addStretch(1);
      meters->addLayout(levels, 1);
      MMOscope = new orv::wavetools::TOscilloscopeView(w);
      MMOscope->setObjectName(QStringLiteral("MMOscope"));
      MMOscope->setMinimumHeight(90);
      meters->addWidget(MMOscope, 2);
      MMSpectrum = new orv::wavetools::TSpectrumView(w);
      MMSpectrum->setObjectName(QStringLiteral("MMSpectrum"));
      MMSpectrum->setMinimumHeight(90);
      meters->addWidget(MMSpectrum, 2);
      v->addLayout(meters, 1);
      auto* texts = new QGridLayout;
      texts->addWidget(new QLabel(QStringLiteral("Length:"), w), 0, 0);
      lblRecLength = new QLabel(w);
      lblRecLength->setObjectName(QStringLiteral("lblRecLength"));
      texts->addWidget(lblRecLength, 0, 1);
      texts->addWidget(new QLabel(QStringLiteral("File size:"), w), 1, 0);
      lblRecSize = new QLabel(w);
      lblRecSize->setObjectName(QStringLiteral("lblRecSize"));
      texts->addWidget(lblRecSize, 1, 1);
      texts->setColumnStretch(2, 1);
      v->addLayout(texts);
      auto* row = new QHBoxLayout;
      btnRecord = new QPushButton(QStringLiteral("Record"), w);
      btnTest = new QPushButton(QStringLiteral("Test"), w);
      btnStop = new QPushButton(QStringLiteral("Stop"), w);
      btnAudioProps = new QPushButton(QStringLiteral("Audio &Properties..."), w);
      // InputStarted enables Stop and InputStopped disables it again; the page opens with the
      // input at rest.
      btnStop->setEnabled(false);
      for (QPushButton* b : {btnRecord, btnTest, btnStop}) row->addWidget(b);
      row->addStretch(1);
      row->addWidget(btnAudioProps);
      v->addLayout(row);
      connect(btnRecord, &QPushButton::clicked, this, [this] { StartSampling(true); });
      connect(btnTest, &QPushButton::clicked, this, [this] { StartSampling(false); });
      connect(btnStop, &QPushButton::clicked, this, [this] { StopSampling(); });
      connect(btnAudioProps, &QPushButton::clicked, this, [this] { ShowAudioProperties(); });
      ShowRecordTexts(0);
      break;
    }
    case wpFiles: {
      auto* grid = new QGridLayout;
      FFolderModel = new QFileSystemModel(this);
      // Hidden and system folders are listed too, so they can be put on the disc; "." and ".." are
      // left out.
      FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
      FFolderModel->setRootPath(QDir::rootPath());
      tvFolders = new QTreeView(w);
      tvFolders->setModel(FFolderModel);
      for (int c = 1; c < FFolderModel->columnCount(); ++c) tvFolders->hideColumn(c);
      tvFolders->setHeaderHidden(true);
      lvSource = new QTreeWidget(w);
      lvSource->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
      lvSource->setRootIsDecorated(false);
      lvSource->setSelectionMode(QAbstractItemView::ExtendedSelection);
      lvDest = new QTreeWidget(w);
      lvDest->setHeaderLabels({QStringLiteral("Files and folders"), QStringLiteral("Size")});
      lvDest->setRootIsDecorated(false);
      // Long paths keep their beginning and their name in view.
      lvDest->setTextElideMode(Qt::ElideMiddle);
      lvDest->setSelectionMode(QAbstractItemView::ExtendedSelection);
      for (QTreeWidget* list : {lvSource, lvDest}) {
        list->header()->setStretchLastSection(false);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
      }
      btnAdd = new QPushButton(QStringLiteral("Add ->"), w);
      btnAddAll = new QPushButton(QStringLiteral("Add all ->"), w);
      btnRemove = new QPushButton(QStringLiteral("Remove"), w);
      btnRemoveAll = new QPushButton(QStringLiteral("Remove all"), w);
      auto* buttons = new QVBoxLayout;
      buttons->addStretch(1);
      for (QPushButton* b : {btnAdd, btnAddAll, btnRemove, btnRemoveAll}) buttons->addWidget(b);
      buttons->addStretch(1);
      grid->addWidget(tvFolders, 0, 0);
      grid->addWidget(lvSource, 1, 0);
      grid->addLayout(buttons, 0, 1, 2, 1);
      grid->addWidget(lvDest, 0, 2, 2, 1);
      grid->setColumnStretch(0, 1);
      grid->setColumnStretch(2, 1);
      v->addLayout(grid);
      connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        FActiveSource = tvFolders;
        ShowSourceFolder(FFolderModel->filePath(i));
      });
      connect(lvSource, &QTreeWidget::itemSelectionChanged, this, [this] {
        FActiveSource = lvSource;
        UpdateFileButtons();
      });
      connect(lvSource, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The path is copied before anything else happens. Moving the tree to a folder makes
        // ShowSourceFolder clear lvSource, which deletes the very item that was double-clicked.
        const QString path = item->data(0, Qt::UserRole).toString();
        if (QFileInfo(path).isDir()) {
          tvFolders->setCurrentIndex(FFolderModel->index(path));
        } else {
          AddDestPath(path);
        }
      });
      connect(lvDest, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateFileButtons(); });
      connect(btnAdd, &QPushButton::clicked, this, [this] { AddFromSource(false); });
      connect(btnAddAll, &QPushButton::clicked, this, [this] { AddFromSource(true); });
      connect(btnRemove, &QPushButton::clicked, this, [this] {
        // Deleting a tree item also takes it out of its tree. selectedItems returns a list of its
        // own, so the selection may shrink while the loop runs.
        qDeleteAll(lvDest->selectedItems());
        UpdateFileButtons();
      });
      connect(btnRemoveAll, &QPushButton::clicked, this, [this] {
        lvDest->clear();
        UpdateFileButtons();
      });
      break;
    }
    case wpProjectName: {
      pnlProjectName = new QWidget(w);
      auto* grid = new QGridLayout(pnlProjectName);
      grid->setContentsMargins(0, 0, 0, 0);
      auto* nameLabel = new QLabel(QStringLiteral("&Name:"), pnlProjectName);
      grid->addWidget(nameLabel, 0, 0);
      edProjectName = new QLineEdit(QStringLiteral("New disc project"), pnlProjectName);
      nameLabel->setBuddy(edProjectName);
      grid->addWidget(edProjectName, 0, 1, 1, 2);
      auto* folderLabel = new QLabel(QStringLiteral("&Folder:"), pnlProjectName);
      grid->addWidget(folderLabel, 1, 0);
      edProjectFolder = new QLineEdit(pnlProjectName);
      folderLabel->setBuddy(edProjectFolder);
      btnBrowseFolder = new QPushButton(QStringLiteral("B&rowse..."), pnlProjectName);
      grid->addWidget(edProjectFolder, 1, 1);
      grid->addWidget(btnBrowseFolder, 1, 2);
      // The name and folder fields stay hidden until ShowProjectName(true); PageFocus and Perform
      // check the same flag.
      pnlProjectName->setVisible(false);
      v->addWidget(pnlProjectName);
      connect(btnBrowseFolder, &QPushButton::clicked, this, [this] {
        orv::dialogs::TFolderRequest request;
        request.Owner = this;
        request.Title = QStringLiteral("Please select a folder.");
        request.Path = edProjectFolder->text();
        if (TDialogService::Instance().SelectFolder(request))
          edProjectFolder->setText(WithoutTrailingSlash(request.Path));
      });
      break;
    }
    case wpFinish: {
      rbWriteDisc = new QRadioButton(QStringLiteral("&Write disc"), w);
      rbAddAudio = new QRadioButton(QStringLiteral("&Add additional audio track(s)"), w);
      rbCloseWizard = new QRadioButton(QStringLiteral("&Close this wizard"), w);
      rbWriteDisc->setChecked(true);
      v->addWidget(rbWriteDisc);
      v->addWidget(Description(QStringLiteral("Write the disc project to a disc now."), w));
      v->addWidget(rbAddAudio);
      lblAddAudio = Description(QStringLiteral("Add one or more audio tracks to this disc project."), w);
      v->addWidget(lblAddAudio);
      v->addWidget(rbCloseWizard);
      v->addWidget(Description(QStringLiteral("Close the wizard; the project stays as it is for later changes."), w));
      break;
    }
    case wpDiscSize: {
      rbSelectSize = new QRadioButton(QStringLiteral("Select type and size of the disc you want to use"), w);
      rbSelectSize->setChecked(true);
      SizeFrame = new TVCDSizeFrame(w);
      rbInsertedDisc = new QRadioButton(QStringLiteral("Use type and size of an inserted disc"), w);
      // Enabled by RecorderSelected once the selected recorder has a disc with a known, non-zero
      // capacity.
      rbInsertedDisc->setEnabled(false);
      lvRecorders = new QTreeWidget(w);
      lvRecorders->setHeaderLabels({QStringLiteral("Recorder"), QStringLiteral("Disc"), QStringLiteral("Size")});
      lvRecorders->setRootIsDecorated(false);
      lvRecorders->header()->setSectionResizeMode(0, QHeaderView::Stretch);
      btnRefresh = new QPushButton(QStringLiteral("Refresh"), w);
      v->addWidget(rbSelectSize);
      v->addWidget(SizeFrame);
      v->addWidget(rbInsertedDisc);
      v->addWidget(lvRecorders, 1);
      auto* row = new QHBoxLayout;
      row->addStretch(1);
      row->addWidget(btnRefresh);
      v->addLayout(row);
      // One connection serves both radio buttons: they share a parent and exclude each other, so
      // choosing rbInsertedDisc unchecks this one and fires the signal as well.
      connect(rbSelectSize, &QRadioButton::toggled, this, [this] { ApplySizeChoice(); });
      connect(lvRecorders, &QTreeWidget::currentItemChanged, this, [this] { RecorderSelected(); });
      connect(lvRecorders, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (rbInsertedDisc->isEnabled()) rbInsertedDisc->setChecked(true);
      });
      // The guard keeps a new fill from starting while reads of the present one are still under
      // way.
      connect(btnRefresh, &QPushButton::clicked, this, [this] {
        if (FRunningReads == 0) FillRecorders();
      });
      break;
    }
    case wpDevice: {
      // Stays empty until the audio source page is shown, where PageChanged has FDrives fill it.
      tvDevices = new QTreeWidget(w);
      tvDevices->setObjectName(QStringLiteral("tvDevices"));
      tvDevices->setHeaderHidden(true);
      v->addWidget(tvDevices, 1);
      break;
    }
    case wpDiscTracks: {
      lvTracks = new QTreeWidget(w);
      lvTracks->setObjectName(QStringLiteral("lvTracks"));
      lvTracks->setRootIsDecorated(false);
      // Rows open for editing with the platform's edit key and not by a double click.
      lvTracks->setEditTriggers(QAbstractItemView::EditKeyPressed);
      v->addWidget(lvTracks, 1);
      auto* row = new QHBoxLayout;
      auto* label = new QLabel(QStringLiteral("CD &Title:"), w);
      edDiscTitle = new QLineEdit(w);
      label->setBuddy(edDiscTitle);
      btnGetCDDB = new QPushButton(QStringLiteral("Get CDDB Info"), w);
      row->addWidget(label);
      row->addWidget(edDiscTitle, 1);
      row->addWidget(btnGetCDDB);
      v->addLayout(row);
      connect(lvTracks, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (Page() == wpDiscTracks) SetNextEnabled(!lvTracks->selectedItems().isEmpty());
      });
      connect(btnGetCDDB, &QPushButton::clicked, this, [this] {
        try {
          if (FDrives && FDrives->FetchTitles(this)) {
            // The fetched title is remembered as the one shown, so ReleaseDrive does not take it
            // for a change made by the user.
            FShownDiscTitle = FDrives->DiscTitle();
            edDiscTitle->setText(FShownDiscTitle);
          }
        } catch (...) {
          ShowCurrentException(windowTitle());
        }
      });
      break;
    }
    case wpReading: {
      ReadFrame = new TStatusDisplayFrame(w);
      ReadFrame->setObjectName(QStringLiteral("ReadFrame"));
      v->addWidget(ReadFrame);
      lblReadDone = new QLabel(
          QStringLiteral("The reading was completed successfully. Press \"Next\" to continue..."), w);
      lblReadDone->setWordWrap(true);
      // Hidden until EndReading swaps it with the status frame.
      lblReadDone->hide();
      v->addWidget(lblReadDone);
      break;
    }
    case wpSaveTracks: {
      rbSaveToDisk = new QRadioButton(QStringLiteral("Save to hard disk (recommended)"), w);
      rbAskForCD = new QRadioButton(QStringLiteral("Ask for the source CD before writing the track"), w);
      rbSaveToDisk->setChecked(true);
      v->addWidget(rbSaveToDisk);
      v->addWidget(rbAskForCD);
      break;
    }
    default:
      break;
  }
  // The stretch takes up the height that is left over and so keeps a page's controls at the top.
  v->addStretch(1);
  return w;
}

int TNewTrackWizard::Page() const { return nbPages->currentIndex(); }

void TNewTrackWizard::ShowPage(int page) {
  if (page < 0 || page >= wpPageCount) return;
  // A step that keeps its page (a failed one) leaves the page's controls as they are.
  if (page == Page()) return;
  // The stack is switched first because handlers that PageChanged sets off test Page(); with the
  // old page still current they would ignore the change.
  nbPages->setCurrentIndex(page);
  PageChanged(page);
}

// Prepares a page each time the wizard moves to it, by Back as well as by Next. Choices made on an
// earlier visit are therefore reset on some pages, such as the sound file text, the recording and
// the list of files to add.
void TNewTrackWizard::PageChanged(int page) {
  switch (page) {
    case wpAudioFiles:
      cbAudioFile->setEditText(QString());
      SetNextEnabled(false);
      break;
    case wpAudioSource:
      // The drives are listed afresh; the disc choice needs one.
      // The drives free their nodes and rows themselves.
      ReleaseDrive();
      // The old set is destroyed before the new one is made, so two sets do not hold rows in
      // tvDevices and lvTracks at once.
      FDrives.reset();
      FDrives = WizardDiscDrives() ? WizardDiscDrives()() : nullptr;
      FDriveCount = FDrives ? FDrives->Fill(tvDevices, lvTracks) : 0;
      rbExistingCD->setEnabled(FDriveCount > 0);
      // A disabled button can still be the checked one. The choice moves to rbAudioFile, otherwise
      // Next would go on with a source the machine does not have.
      if (!rbExistingCD->isEnabled() && rbExistingCD->isChecked()) rbAudioFile->setChecked(true);
      rbDirectAudio->setEnabled(orv::audio::TWaveIn::Available());
      if (!rbDirectAudio->isEnabled() && rbDirectAudio->isChecked()) rbAudioFile->setChecked(true);
      SetNextEnabled(true);
      break;
    case wpDirectAudio:
      // A new recording each time the page is shown, on the device the settings name now.
      if (!FWaveIn->Running()) FWaveIn->SetDevice(GlobalSettings().RecordDevice());
      // Forgetting the file name along with the flag makes RecordedFile return an empty string
      // until a new recording is complete, and Next stays off as long.
      FRecorded = false;
      FRecordFileName.clear();
      ShowRecordTexts(0);
      SetNextEnabled(false);
      break;
    case wpDiscTracks:
      ShowDriveTracks();
      break;
    case wpFiles:
      lvDest->clear();
      // The tree opens on the user's home folder.
      if (!FFilesPageShown) {
        FFilesPageShown = true;
        const QModelIndex home = FFolderModel->index(QDir::homePath());
        tvFolders->setCurrentIndex(home);
        tvFolders->scrollTo(home);
        // Setting the current folder has just made the tree the active source. This undoes it, so
        // Add does not offer the home folder before the user has picked something.
        FActiveSource = nullptr;
      }
      UpdateFileButtons();
      break;
    case wpDiscSize:
      FillRecorders();
      ApplySizeChoice();
      break;
    default:
      break;
  }
  // Called last, so that a handler can overrule the button states and texts set above.
  if (OnPageShow) OnPageShow(this, page);
}

void TNewTrackWizard::ShowProjectName(bool value) {
  FShowProjectName = value;
  pnlProjectName->setVisible(value);
}

// Brings the title, the hint, Back and the caption of Next in line with the current state. value()
// gives an empty text for a page without an entry, so the lists may be shorter than the page
// count.
void TNewTrackWizard::RefreshHeader() {
  const int page = Page();
  lblTitle->setText(FTitles.value(page));
  lblHint->setText(FHints.value(page));
  btnBack->setEnabled(FBackEnabled);
  btnNext->setText(FFinish ? QStringLiteral("Finish") : QStringLiteral("Next >"));
}

void TNewTrackWizard::SetNextEnabled(bool enabled) { btnNext->setEnabled(enabled); }
// The wish is kept in FBackEnabled as well as on the button, because RefreshHeader and
// InputStopped set the button from it again. SetNextEnabled keeps no such copy: the state of Next
// lives on the button alone.
void TNewTrackWizard::SetBackEnabled(bool enabled) {
  FBackEnabled = enabled;
  btnBack->setEnabled(enabled);
}

// Names the control that gets the focus when a step sets none of its own. Null leaves the focus
// where it is, for example on a track page whose list is disabled. Without the name fields,
// wpProjectName falls back to a control of the disc size page, which FocusAfterStep passes over
// while that page is hidden.
QWidget* TNewTrackWizard::PageFocus(int page) const {
  switch (page) {
    case wpTrackKind: return rbAudioTrack->isChecked() ? rbAudioTrack : rbDataTrack;
    case wpAudioFiles: return cbAudioFile;
    case wpImageFile: return edImageFile;
    case wpVolume: return edVolumeLabel;
    case wpAudioSource: return rbAudioFile;
    case wpDirectAudio: return btnTest;
    case wpSaveTracks: return rbSaveToDisk;
    case wpFiles: return tvFolders;
    case wpProjectName: return FShowProjectName ? static_cast<QWidget*>(edProjectName) : SizeFrame->ui()->cbDiscType;
    case wpFinish: return rbWriteDisc;
    case wpDevice: return tvDevices;
    case wpDiscTracks: return lvTracks->isEnabled() ? lvTracks : nullptr;
    default: return nullptr;
  }
}

void TNewTrackWizard::FocusAfterStep() {
  QWidget* target = FFocusControl ? FFocusControl : PageFocus(Page());
  // A disabled control or one on a hidden page is skipped, because focus given to it would not
  // reach the user.
  if (target && target->isEnabled() && target->isVisibleTo(this)) target->setFocus();
}

void TNewTrackWizard::Next() {
  if (!btnNext->isEnabled() || FEnded) return;
  // CloseFromStep reads this to tell an accepted end from a cancelled one.
  FNextPressed = true;
  // Cleared before the handler runs, so a control named by a handler holds for that one step.
  FFocusControl = nullptr;
  const int current = Page();
  try {
    if (OnNext) {
      bool finish = false;
      // Starting from the current page means that a handler that sets nothing stays where it is,
      // and ShowPage then leaves the page's controls alone.
      int newPage = current;
      OnNext(this, current, finish, newPage);
      FFinish = finish;
      // The handler may have ended the wizard through Finish or CloseFromStep; the page is not to
      // be changed after that.
      if (!FEnded) {
        if (newPage != current) FPreviousPage = current;
        ShowPage(newPage);
      }
    }
  } catch (...) {
    // A step that throws is reported and keeps its page. FFinish then also keeps its old value, so
    // the caption of Next does not change.
    ShowCurrentException(windowTitle());
  }
  if (FEnded) return;
  RefreshHeader();
  FocusAfterStep();
}

void TNewTrackWizard::Back() {
  if (!btnBack->isEnabled() || FEnded) return;
  FFocusControl = nullptr;
  const int current = Page();
  int newPage = current;
  try {
    if (OnBack) {
      bool finish = false;
      OnBack(this, current, finish, newPage);
      // Whatever the handler put into finish is dropped: after a step back the button reads "Next
      // >" again.
      FFinish = false;
    }
  } catch (...) {
    ShowCurrentException(windowTitle());
  }
  if (FEnded) return;
  ShowPage(newPage);
  RefreshHeader();
  FocusAfterStep();
}

void TNewTrackWizard::Cancel() {
  if (FEnded) return;
  if (FReading) {
    // The reading ends at its next step; the wizard stays until it has.
    ReadFrame->CancelRequested = true;
    return;
  }
  // Also holds when a step forbids closing without a reading under way.
  if (!FCanClose) return;
  EndWizard(true);
}

// FDriveCount outlives the drive set it was counted for, so it is used only while a set exists.
int TNewTrackWizard::DriveCount() const { return FDrives ? FDriveCount : 0; }

// Loads the drive selected in tvDevices into the track page. With no drive set, or if Show
// refuses, the title is empty and the track list and the CDDB button are off, so the page can be
// shown but not passed.
void TNewTrackWizard::ShowDriveTracks() {
  FShownDiscTitle.clear();
  const bool shown = FDrives && FDrives->Show(tvDevices->currentItem());
  lvTracks->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btnGetCDDB->setEnabled(shown && FDrives->HasTitleEntry());
  // What the field is given is remembered, since ReleaseDrive finds a user's change by comparing
  // the two.
  FShownDiscTitle = shown ? FDrives->DiscTitle() : QString();
  edDiscTitle->setText(FShownDiscTitle);
  lvTracks->setEnabled(shown && lvTracks->topLevelItemCount() > 0);
  // Set from the selection itself, because rows may be selected already without a signal having
  // come while this page was current.
  SetNextEnabled(!lvTracks->selectedItems().isEmpty());
}

void TNewTrackWizard::ReleaseDrive() {
  if (!FDrives) return;
  // A disc title the user changed goes into the disc's title entry first.
  try {
    if (edDiscTitle && edDiscTitle->text() != FShownDiscTitle && FDrives->HasTitleEntry())
      FDrives->SetDiscTitle(edDiscTitle->text());
  } catch (...) {
    ShowCurrentException(windowTitle());
  }
  // The text now counts as known, so a second release, as when the wizard ends after the drives
  // were listed afresh, does not write the same title again.
  FShownDiscTitle = edDiscTitle ? edDiscTitle->text() : QString();
  // Comes after the title is stored, as the title entry is reached through FDrives. It is also
  // reached when storing failed, so a failed title does not keep the drive held.
  FDrives->Release();
}

// Locks the wizard for a reading: Next, Back and closing are off, and Cancel asks the reading to
// stop instead of ending the dialog. EndReading has to follow on every path, failures included, or
// the dialog could no longer be closed.
void TNewTrackWizard::BeginReading() {
  FReading = true;
  FTracksRead = 0;
  FCanClose = false;
  // A cancel left over from an earlier reading would otherwise stop the new one at its first step.
  ReadFrame->CancelRequested = false;
  ReadFrame->show();
  lblReadDone->hide();
  SetNextEnabled(false);
  SetBackEnabled(false);
}

// Gives back what BeginReading took, in the same members. FTracksRead is left as it is, so that
// "wait-read" can still compare it after the end.
void TNewTrackWizard::EndReading() {
  FReading = false;
  FCanClose = true;
  ReadFrame->hide();
  lblReadDone->show();
  SetNextEnabled(true);
  SetBackEnabled(true);
}

void TNewTrackWizard::EndWizard(bool cancelled) {
  if (FEnded) return;
  // Set before the work below, because releasing the drive, stopping the input and OnCancel can
  // show messages or call back into the wizard; a second call then returns at once.
  FEnded = true;
  ReleaseDrive();
  // Comes after FEnded and before OnCancel, so the handler finds the recording stopped and the
  // drive released.
  FWaveIn->Stop();
  if (cancelled) {
    FCancelled = true;
    if (OnCancel) {
      try {
        OnCancel(this);
      } catch (...) {
        // An error in the handler is shown, but the dialog still closes.
        ShowCurrentException(windowTitle());
      }
    }
  }
  // Calls the base class directly. Going through reject would lead back here.
  QDialog::done(cancelled ? QDialog::Rejected : QDialog::Accepted);
}

void TNewTrackWizard::Finish() { EndWizard(false); }

// Lets a step's handler end the wizard. If Next has been pressed the end counts as accepted;
// otherwise it counts as a cancel and OnCancel runs.
void TNewTrackWizard::CloseFromStep() { EndWizard(!FNextPressed); }

void TNewTrackWizard::reject() {
  // Esc and the close box: the same as Cancel, unless a step does not allow closing now.
  if (FCanClose) EndWizard(true);
}

void TNewTrackWizard::closeEvent(QCloseEvent* event) {
  // While closing is not allowed, as during a reading, the close request is refused and the dialog
  // stays open.
  if (!FCanClose) {
    event->ignore();
    return;
  }
  EndWizard(true);
  event->accept();
}

void TNewTrackWizard::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  gActive = this;
  try {
    // A folder that is already entered is kept. The settings' data path fills an empty field, and
    // the home folder takes its place if that path cannot be had.
    if (edProjectFolder->text().isEmpty()) edProjectFolder->setText(WithoutTrailingSlash(WizardSettings().GetDataPath(1)));
  } catch (...) {
    edProjectFolder->setText(QDir::homePath());
  }
  FActiveSource = nullptr;
  RefreshHeader();
  FocusAfterStep();
  if (OnShown()) {
    // The handler is queued and so runs after the show has finished, when it can open dialogs or
    // drive the wizard. By then the wizard may be gone or the handler removed, which is why both
    // are tested again inside.
    QPointer<TNewTrackWizard> self(this);
    QMetaObject::invokeMethod(this, [self] { if (self && TNewTrackWizard::OnShown()) TNewTrackWizard::OnShown()(self); },
                              Qt::QueuedConnection);
  }
}

// --- recording page ---

void TNewTrackWizard::StartSampling(bool record) {
  // Record and Test both come here. With the input at rest, either one asks for a file and starts
  // it, and the record flag decides whether sound is written. With a test already running, Record
  // just switches writing on and keeps the file chosen for the test.
  if (!FWaveIn->Running()) {
    FRecordFileName.clear();
    orv::dialogs::TFileDialogRequest request;
    request.Owner = this;
    request.Caption = QStringLiteral("Save new track as...");
    request.Filter = QStringLiteral("Wave-Audio|*.wav|All files|*.*");
    request.DefaultExt = QStringLiteral("wav");
    request.OverwritePrompt = true;
    request.InitialDir = GlobalSettings().GetDataPath(2);
    // Without a file the input stays stopped.
    if (!TDialogService::Instance().SaveFile(request) || request.Files.isEmpty()) return;
    // The file and the writing mode are set before Start, so that the input has both from its
    // first block.
    FWaveIn->SetFileName(request.Files.front());
    FRecordFileName = request.Files.front();
    FWaveIn->SetWriting(record);
    if (!FWaveIn->Start()) {
      MessageBoxCentered(this, FWaveIn->Error(), windowTitle(), MB_OK | MB_ICONERROR);
      return;
    }
  } else {
    FWaveIn->SetWriting(record);
    if (!FWaveIn->Running()) return;  // the file could not be made: said when the input stopped
  }
  // Set at the start and provisional until the input stops: InputStopped takes it back if the file
  // was not completed. A plain test sets it to false.
  FRecorded = record;
  // The time shown counts from this press, not from the start of the input. If Record follows 5000
  // ms of testing, a position of 8000 gives 3000 and the label reads "0:03".
  FRecordStart = FWaveIn->Position();
  // Test is off while the input runs. Record stays enabled during a test, which is how a test can
  // turn into a recording.
  btnTest->setEnabled(false);
  if (record) btnRecord->setEnabled(false);
}

// The signal of the stop has InputStopped restore the page's buttons; what is left to do here is
// to set the length and size back to zero.
void TNewTrackWizard::StopSampling() {
  FWaveIn->Stop();
  btnTest->setEnabled(true);
  ShowRecordTexts(0);
}

void TNewTrackWizard::InputStarted() {
  pnlHeader->setEnabled(false);
  // Disabled on the button itself and not through SetBackEnabled, so FBackEnabled keeps what the
  // page asked for and InputStopped can restore it.
  btnBack->setEnabled(false);
  SetNextEnabled(false);
  btnAudioProps->setEnabled(false);
  btnStop->setEnabled(true);
  tmRecord->start();
}

void TNewTrackWizard::InputStopped() {
  tmRecord->stop();
  pnlHeader->setEnabled(true);
  btnRecord->setEnabled(true);
  btnTest->setEnabled(true);
  btnBack->setEnabled(FBackEnabled);
  btnAudioProps->setEnabled(true);
  btnStop->setEnabled(false);
  // A recording that failed is no recording: nothing half-written is offered as the track.
  if (FRecorded && !FWaveIn->FileCompleted()) FRecorded = false;
  // Next opens after a completed recording and stays closed after a test or a failure.
  SetNextEnabled(FRecorded);
  // The message comes last because the box runs an event loop of its own; the buttons already show
  // the stopped state while it is open.
  if (!FWaveIn->Error().isEmpty())
    MessageBoxCentered(this, QStringLiteral("The recording stopped: %1").arg(FWaveIn->Error()), windowTitle(),
                       MB_OK | MB_ICONERROR);
}

void TNewTrackWizard::RecordTimer() {
  ShowRecordTexts(FWaveIn->Position() - FRecordStart);
  const orv::audio::TWaveBuffer& block = FWaveIn->LastBlock();
  // Without a block there are no peaks to index below, so the meters keep their last values.
  if (block.Empty()) return;
  const std::vector<int> peaks = block.Peaks();
  // Scales a 16 bit peak to percent in whole numbers: 16384 gives 50 and 32767 gives 99.
  MMLevel1->setValue(peaks[0] * 100 / 32768);
  // A block with one channel drives both meters from that channel.
  MMLevel2->setValue(peaks[peaks.size() > 1 ? 1 : 0] * 100 / 32768);
  MMOscope->SetBlock(block);
  MMSpectrum->SetValues(orv::audio::Spectrum(block, 0, 0));
}

void TNewTrackWizard::ShowRecordTexts(std::int64_t milliseconds) {
  lblRecLength->setText(RecordLengthText(milliseconds));
  lblRecSize->setText(RecordSizeText(milliseconds));
}

void TNewTrackWizard::ShowAudioProperties() {
  // The device is asked of the input and not of the settings, so the box names the one in use. The
  // button for it is disabled while the input runs.
  const QAudioDevice device = FWaveIn->Device();
  const QString text = device.isNull()
                           ? QStringLiteral("No devices for recording audio data found.")
                           : QStringLiteral("Recording device: %1\nFormat: 44,100 Hz, 16 bit, stereo").arg(device.description());
  MessageBoxCentered(this, text, QStringLiteral("Audio Properties"), MB_OK | MB_ICONINFORMATION);
}

// An empty string stands for no recording: after a test, after a failure and after the page has
// been shown afresh.
QString TNewTrackWizard::RecordedFile() const { return FRecorded ? FRecordFileName : QString(); }

// --- files page ---

int TNewTrackWizard::DestCount() const { return lvDest->topLevelItemCount(); }

// An index outside the list gives an empty string. Column 0 holds the full path, so the text
// itself is the data.
QString TNewTrackWizard::DestPath(int index) const {
  QTreeWidgetItem* item = lvDest->topLevelItem(index);
  return item ? item->text(0) : QString();
}

// Adds a path unless the same text is in the list already. The comparison is exact, so "/data/a"
// and "/data/a/" would count as two entries; callers that take a folder from the tree or a command
// cut the trailing slash first. Folders get no size.
void TNewTrackWizard::AddDestPath(const QString& path) {
  for (int i = 0; i < lvDest->topLevelItemCount(); ++i)
    if (lvDest->topLevelItem(i)->text(0) == path) return;
  const QFileInfo info(path);
  auto* item = new QTreeWidgetItem(lvDest);
  item->setText(0, path);
  item->setToolTip(0, path);
  item->setIcon(0, QFileIconProvider().icon(info));
  if (info.isFile()) item->setText(1, QString::fromStdString(SizeToKBText(info.size())));
  UpdateFileButtons();
}

// Refills the source list from disk, folders first. The display column shows the bare name, so the
// full path goes into the item's user data, where adding and double clicking read it. A folder
// that cannot be read gives an empty list.
void TNewTrackWizard::ShowSourceFolder(const QString& folder) {
  FSourceFolder = folder;
  lvSource->clear();
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
  QFileIconProvider icons;
  for (const QFileInfo& info : entries) {
    auto* item = new QTreeWidgetItem(lvSource);
    item->setText(0, info.fileName());
    item->setData(0, Qt::UserRole, info.absoluteFilePath());
    item->setIcon(0, icons.icon(info));
    if (!info.isDir()) item->setText(1, QString::fromStdString(SizeToKBText(info.size())));
  }
  UpdateFileButtons();
}

// With all set, the entries of the shown folder are added one by one and not the folder itself.
// Otherwise FActiveSource decides: the tree gives its current folder, anything else gives the rows
// selected in lvSource.
void TNewTrackWizard::AddFromSource(bool all) {
  if (all) {
    for (int i = 0; i < lvSource->topLevelItemCount(); ++i)
      AddDestPath(lvSource->topLevelItem(i)->data(0, Qt::UserRole).toString());
  } else if (FActiveSource == tvFolders) {
    const QString path = FFolderModel->filePath(tvFolders->currentIndex());
    // The model gives an empty path for an invalid index, which happens when no folder is current.
    if (!path.isEmpty()) AddDestPath(WithoutTrailingSlash(path));
  } else {
    for (QTreeWidgetItem* item : lvSource->selectedItems()) AddDestPath(item->data(0, Qt::UserRole).toString());
  }
  UpdateFileButtons();
}

void TNewTrackWizard::UpdateFileButtons() {
  if (!btnAdd) return;
  // The tree has a current folder almost from the start, so that alone is not enough; the tree
  // must also be the active source for it to enable Add.
  const bool folderChosen = FActiveSource == tvFolders && tvFolders->currentIndex().isValid();
  btnAdd->setEnabled(folderChosen || !lvSource->selectedItems().isEmpty());
  btnAddAll->setEnabled(lvSource->topLevelItemCount() > 0);
  btnRemove->setEnabled(!lvDest->selectedItems().isEmpty());
  btnRemoveAll->setEnabled(lvDest->topLevelItemCount() > 0);
}

// The whole text is tried as one file first, so an existing "a, b.wav" is not torn apart at its
// comma. Otherwise "x.wav, y.wav," gives "x.wav" and "y.wav"; blank parts are dropped, and whether
// the parts exist is not checked here.
QStringList TNewTrackWizard::AudioFiles() const {
  const QString text = cbAudioFile->currentText().trimmed();
  if (text.isEmpty()) return {};
  if (QFileInfo(text).isFile()) return {text};
  QStringList files;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (!part.trimmed().isEmpty()) files << part.trimmed();
  return files;
}

// --- disc size page ---

int TNewTrackWizard::SelectedRecorder() const {
  // Returns -1 for no selection. The row number serves lvRecorders and FRecorderRows alike, so the
  // two must keep the same entries in the same order.
  QTreeWidgetItem* item = lvRecorders->currentItem();
  return item ? lvRecorders->indexOfTopLevelItem(item) : -1;
}

// Lists the recorders at once and reads their discs in the background, one thread per recorder, so
// a slow drive does not hold up the page. The results come back through RecorderRead, and Refresh
// stays off until the last of them is in.
void TNewTrackWizard::FillRecorders() {
  btnRefresh->setEnabled(false);
  lvRecorders->clear();
  FRecorderRows.clear();
  // Reads of an earlier fill still running report to nobody: their rows are gone.
  const unsigned generation = ++FFillGeneration;
  FRunningReads = 0;
  std::vector<ComPtr<ICDRDevice>> recorders = JobServices().Recorders ? JobServices().Recorders()
                                                                      : std::vector<ComPtr<ICDRDevice>>{};
  for (std::size_t row = 0; row < recorders.size(); ++row) {
    TDeviceInfo info{};
    // A recorder that gives no information gets no row at all.
    if (recorders[row]->GetDeviceInfo(&info) != HW_OK) continue;
    TRecorderRow r;
    // The name may fill its array without a closing zero, so the length is bounded by the array.
    r.Name = QString::fromLatin1(info.Name, static_cast<int>(strnlen(info.Name, sizeof info.Name)));
    r.Identification.assign(info.Vendor, 24);
    r.Address[0] = info.HaId;
    r.Address[1] = info.Target;
    r.Address[2] = info.Lun;
    // Goes in before its list item, since RecorderSelected indexes this vector by the item's row.
    FRecorderRows.push_back(r);
    auto* item = new QTreeWidgetItem(lvRecorders);
    item->setText(0, r.Name);
    item->setText(1, QStringLiteral("Reading"));
    item->setText(2, QString());
    ++FRunningReads;
    // Taken from the rows made so far and not from the loop counter, because recorders may have
    // been skipped: if the first one fails, the second gets index 0.
    const int index = static_cast<int>(FRecorderRows.size()) - 1;
    QPointer<TNewTrackWizard> self(this);
    // The thread's own reference keeps the device alive until the read ends, even if the caller's
    // list is gone by then.
    ComPtr<ICDRDevice> device = recorders[row];
    FReads.emplace_back([self, device, index, generation] {
      TDiscInfo disc{};
      const bool ok = device->GetDiskInfo(&disc, 0) == HW_OK;
      const std::uint32_t capacity = ok ? static_cast<std::uint32_t>(static_cast<std::int32_t>(disc.FreeSectors)) : 0;
      const std::uint8_t medium = disc.MediumType, state = disc.Status;
      // The thread touches no widget. It posts plain values to the application object, which
      // outlives the form, and the form's pointer is tested on the main thread, where the form is
      // also destroyed.
      QMetaObject::invokeMethod(qApp, [self, index, generation, ok, capacity, medium, state] {
        if (self && self->FFillGeneration == generation) self->RecorderRead(index, ok, capacity, medium, state);
      }, Qt::QueuedConnection);
    });
  }
  // Without a single read no result would come to enable the button again.
  if (FRunningReads == 0) btnRefresh->setEnabled(true);
  if (lvRecorders->topLevelItemCount() > 0) lvRecorders->setCurrentItem(lvRecorders->topLevelItem(0));
  RecorderSelected();
}

// Takes the result of one disc read on the main thread. A failed read stores capacity 0, which
// RecorderSelected takes as unusable, and shows "-" as the disc.
void TNewTrackWizard::RecorderRead(int row, bool ok, std::uint32_t capacity, std::uint8_t medium, std::uint8_t state) {
  if (row < 0 || row >= static_cast<int>(FRecorderRows.size())) return;
  TRecorderRow& r = FRecorderRows[static_cast<std::size_t>(row)];
  QTreeWidgetItem* item = lvRecorders->topLevelItem(row);
  r.Read = ok;
  r.Capacity = ok ? capacity : 0;
  if (item) {
    item->setText(1, ok ? MediumName(medium, state) : QStringLiteral("-"));
    item->setText(2, ok ? SectorsText(capacity) : QString());
  }
  if (--FRunningReads <= 0) {
    FRunningReads = 0;
    btnRefresh->setEnabled(true);
  }
  // The row just read may be the selected one, so the choice of an inserted disc is judged again.
  RecorderSelected();
}

void TNewTrackWizard::WaitForRecorders() {
  QElapsedTimer timer;
  timer.start();
  // Each read ends on its own (a drive answers or fails); the bound only guards against a drive
  // that never answers, whose row then keeps "Reading".
  while (FRunningReads > 0 && timer.elapsed() < 30000) {
    // The results arrive as queued calls on this thread, so the wait has to process events; merely
    // sleeping would leave the count where it is.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// Decides whether the inserted disc can be chosen. If the chosen row stops being usable, the
// choice goes back to a size picked by hand, so that a disabled button does not stay in force.
void TNewTrackWizard::RecorderSelected() {
  const int row = SelectedRecorder();
  const bool usable = row >= 0 && FRecorderRows[static_cast<std::size_t>(row)].Capacity != 0;
  rbInsertedDisc->setEnabled(usable);
  if (!usable && rbInsertedDisc->isChecked()) rbSelectSize->setChecked(true);
  ApplySizeChoice();
}

void TNewTrackWizard::ApplySizeChoice() {
  Ui::TVCDSizeFrame* frame = SizeFrame->ui();
  const bool own = rbSelectSize->isChecked();
  frame->cbDiscType->setEnabled(own);
  frame->cbDiscSize->setEnabled(own);
  if (own) {
    // The size row decides the sector field again.
    TVCDSizeInfo info{};
    SizeFrame->GetSize(info);
    SizeFrame->SetSize(info);
    return;
  }
  // With an inserted disc the sector count comes from the recorder's row and cannot be typed. If
  // no usable row is selected, the field keeps the text it had.
  frame->edSectors->setEnabled(false);
  const int row = SelectedRecorder();
  if (row >= 0 && FRecorderRows[static_cast<std::size_t>(row)].Capacity != 0)
    frame->edSectors->setText(QString::number(FRecorderRows[static_cast<std::size_t>(row)].Capacity));
}

// --- scripting ---

QString TNewTrackWizard::Perform(const QString& command) {
  // Runs one step given as text and returns an empty string when it was carried out, or else a
  // message. The split is at the first space, so "add /data/My Music" gives "add" and "/data/My
  // Music". The verb may be in upper or lower case.
  const QString verb = command.section(QLatin1Char(' '), 0, 0).trimmed().toLower();
  const QString value = command.section(QLatin1Char(' '), 1).trimmed();
  auto onPage = [this](int page) { return Page() == page; };
  // Clicks the button as the user would, so its connections run; a disabled button gives a message
  // instead.
  auto check = [](QAbstractButton* b) {
    if (!b->isEnabled()) return QStringLiteral("\"%1\" is not enabled").arg(b->text());
    b->click();
    return QString();
  };
  // "on" ticks the box, and other values, an empty one included, untick it.
  auto flag = [&value](QCheckBox* box) {
    box->setChecked(value.compare(QStringLiteral("on"), Qt::CaseInsensitive) == 0);
    return QString();
  };
  if (verb == QLatin1String("next")) {
    if (!btnNext->isEnabled()) return QStringLiteral("Next is not enabled");
    // An empty answer tells that the step was run, not that the page changed: a handler may keep
    // its page.
    Next();
    return QString();
  }
  if (verb == QLatin1String("back")) {
    if (!btnBack->isEnabled()) return QStringLiteral("Back is not enabled");
    Back();
    return QString();
  }
  if (verb == QLatin1String("cancel")) {
    Cancel();
    return QString();
  }
  // The table is static while the buttons belong to one wizard, so it holds pointers to members,
  // which are applied to this wizard below.
  struct TChoice {
    const char* Verb;
    int Page;
    QRadioButton* TNewTrackWizard::*Button;
  };
  static const TChoice choices[] = {
      {"data", wpTrackKind, &TNewTrackWizard::rbDataTrack},
      {"audio", wpTrackKind, &TNewTrackWizard::rbAudioTrack},
      {"image", wpTrackKind, &TNewTrackWizard::rbImageTrack},
      {"audio-file", wpAudioSource, &TNewTrackWizard::rbAudioFile},
      {"existing-cd", wpAudioSource, &TNewTrackWizard::rbExistingCD},
      {"directaudio", wpAudioSource, &TNewTrackWizard::rbDirectAudio},
      {"write", wpFinish, &TNewTrackWizard::rbWriteDisc},
      {"add-audio", wpFinish, &TNewTrackWizard::rbAddAudio},
      {"close", wpFinish, &TNewTrackWizard::rbCloseWizard},
  };
  for (const TChoice& c : choices) {
    if (verb != QLatin1String(c.Verb)) continue;
    if (!onPage(c.Page)) return QStringLiteral("\"%1\" belongs to page %2, the wizard shows page %3").arg(verb).arg(c.Page).arg(Page());
    return check(this->*c.Button);
  }
  if (verb == QLatin1String("audio-files")) {
    if (!onPage(wpAudioFiles)) return QStringLiteral("not on the audio file page");
    // Changing the text fires the same signal as typing, so Next becomes enabled for a text that
    // is not blank.
    cbAudioFile->setEditText(value);
    return QString();
  }
  if (verb == QLatin1String("image-file")) {
    if (!onPage(wpImageFile)) return QStringLiteral("not on the image page");
    edImageFile->setText(value);
    return QString();
  }
  if (verb == QLatin1String("label") || verb == QLatin1String("joliet") || verb == QLatin1String("same-date") ||
      verb == QLatin1String("udf")) {
    if (!onPage(wpVolume)) return QStringLiteral("not on the volume page");
    if (verb == QLatin1String("label")) {
      edVolumeLabel->setText(value);
      return QString();
    }
    if (verb == QLatin1String("joliet")) return flag(cbJoliet);
    if (verb == QLatin1String("same-date")) return flag(cbSameDate);
    // "1.50" is found as row 1, which ticks the box and selects that row. "off" is not found and
    // unticks it. A value such as "3.00" is refused before anything changes.
    const int version = cbUDFVersion->findText(value);
    if (value.compare(QStringLiteral("off"), Qt::CaseInsensitive) != 0 && version < 0)
      return QStringLiteral("unknown UDF version \"%1\"").arg(value);
    cbUDF->setChecked(version >= 0);
    if (version >= 0) cbUDFVersion->setCurrentIndex(version);
    return QString();
  }
  if (verb == QLatin1String("add")) {
    if (!onPage(wpFiles)) return QStringLiteral("not on the files page");
    if (!QFileInfo::exists(value)) return QStringLiteral("\"%1\" does not exist").arg(value);
    // Made absolute and freed of a trailing slash, so that a relative path and the same path
    // picked in the list compare equal in AddDestPath.
    AddDestPath(WithoutTrailingSlash(QFileInfo(value).absoluteFilePath()));
    return QString();
  }
  if (verb == QLatin1String("name") || verb == QLatin1String("folder")) {
    // The fields exist even while they are hidden, so the flag is tested along with the page.
    if (!onPage(wpProjectName) || !FShowProjectName) return QStringLiteral("not on the project name page");
    (verb == QLatin1String("name") ? edProjectName : edProjectFolder)->setText(value);
    return QString();
  }
  if (verb == QLatin1String("disc-size")) {
    if (!onPage(wpDiscSize)) return QStringLiteral("not on the disc properties page");
    bool okClass = false, okRow = false;
    const int mediumClass = value.section(QLatin1Char(','), 0, 0).toInt(&okClass);
    const int row = value.section(QLatin1Char(','), 1, 1).toInt(&okRow);
    if (!okClass || !okRow) return QStringLiteral("disc-size needs <class>,<row>");
    rbSelectSize->setChecked(true);
    TVCDSizeInfo info{};
    // The row goes above the low eight bits, which hold the class: "1,3" gives (3 << 8) | 1 = 769.
    info.Id = (static_cast<std::uint32_t>(row) << 8) | static_cast<std::uint32_t>(mediumClass);
    SizeFrame->SetSize(info);
    return QString();
  }
  if (verb == QLatin1String("inserted-disc")) {
    if (!onPage(wpDiscSize)) return QStringLiteral("not on the disc properties page");
    // The button is enabled by the result of a read, so a script that comes here right after the
    // page opened has to wait for the drives first.
    WaitForRecorders();
    const int row = value.isEmpty() ? 0 : value.toInt();
    if (row < 0 || row >= lvRecorders->topLevelItemCount()) return QStringLiteral("no recorder row %1").arg(row);
    // Selecting the row runs RecorderSelected, which enables or disables the button that is
    // clicked next.
    lvRecorders->setCurrentItem(lvRecorders->topLevelItem(row));
    return check(rbInsertedDisc);
  }
  if (verb == QLatin1String("drive")) {
    if (!onPage(wpDevice)) return QStringLiteral("not on the device page");
    bool number = false;
    // A value that is a number is taken as a row from 0 and is not looked for in the captions, so
    // "1" means the second row even if another caption contains a 1.
    int row = value.toInt(&number);
    // A row number, or the first row whose caption holds the text.
    for (int i = 0; !number && i < tvDevices->topLevelItemCount(); ++i)
      if (tvDevices->topLevelItem(i)->text(0).contains(value)) {
        row = i;
        number = true;
      }
    if (!number || row < 0 || row >= tvDevices->topLevelItemCount()) return QStringLiteral("no drive \"%1\"").arg(value);
    tvDevices->setCurrentItem(tvDevices->topLevelItem(row));
    return QString();
  }
  if (verb == QLatin1String("tracks")) {
    if (!onPage(wpDiscTracks)) return QStringLiteral("not on the track page");
    // Starts from an empty selection, then looks for each number in column 1: "1, 3" selects the
    // rows that read 1 and 3. If a number is missing the step stops there, and the tracks found
    // before it stay selected.
    lvTracks->clearSelection();
    for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool found = false;
      for (int i = 0; i < lvTracks->topLevelItemCount() && !found; ++i)
        if (QTreeWidgetItem* item = lvTracks->topLevelItem(i); item->text(1) == part.trimmed()) {
          item->setSelected(true);
          found = true;
        }
      if (!found) return QStringLiteral("no track %1 on the disc").arg(part.trimmed());
    }
    return QString();
  }
  if (verb == QLatin1String("wait-read")) {
    bool counted = false;
    const int tracks = value.toInt(&counted);
    if (!value.isEmpty() && (!counted || tracks < 1)) return QStringLiteral("wait-read needs a number of tracks");
    // Without a number the wait lasts until the reading ends. With one, "wait-read 2" is over as
    // soon as two tracks are read, even though the reading goes on.
    auto waiting = [&] { return FReading && (!counted || FTracksRead < tracks); };
    QElapsedTimer timer;
    timer.start();
    // A reading ends by itself (read, failed or cancelled); the bound guards a drive that never answers.
    while (waiting() && timer.elapsed() < 600000) {
      // Events are handled during the wait, so that the window stays alive and calls posted to
      // this thread get through.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    // Still waiting here means that the bound of 600000 ms, ten minutes, has run out.
    if (waiting()) return QStringLiteral("the reading has not ended");
    // The wait also ends when the reading does, so the count is checked once more to tell an early
    // end from success.
    if (counted && FTracksRead < tracks)
      return QStringLiteral("the reading ended after %1 of %2 tracks").arg(FTracksRead).arg(tracks);
    return QString();
  }
  return QStringLiteral("unknown step \"%1\"").arg(command);
}
