/*
 * Steers the new-track wizard from page to page and changes the project as its pages are left.
 * Create builds the window, makes the first track when the disc type already settles it, and hooks
 * up the callbacks; Next takes a page's values and picks the following page, Back undoes what that
 * choice made, and PageShown sets up the page that appears. FWizardTrack is the track still being
 * made: Back and Cancel delete it, and it is set to null once it is to stay. Tracks of a disc are
 * read in the background, and their results are queued to the main thread, where alone the project
 * is changed. Show runs the window and then saves, and perhaps writes, the project.
 */
#include "project/forms/WizardSteps.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/settings/DWRSett.h"
#include "base/textcodec/TextCodec.h"
#include "base/titledb/CDDBUtil.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/VCDSizes.h"
#include "platform/audio/WaveIn.h"
#include "platform/vcl/Exception.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/ui/VCDSizeFrame.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardDiscDrives.h"
#include "engine/ReadTrackList.h"
#include "project/jobs/ui/WizardStatusDisplay.h"
#include "project/jobs/WriteDisc.h"
#include "project/statusframe/StatusDisplayFrame.h"

namespace {

constexpr std::uint8_t kDataTrackKind = 1;

const char* const kSecondDataTrackText =
    "This Virtual Disc already contains a Data Track.\n\nDo you really want to add another one?";
const char* const kNoNameText = "You must enter a name for the disc project.";
const char* const kReplaceFileText = "%1\nThe file already exists.\n\nReplace existing file?";
const char* const kNoRecordingDeviceText = "No devices for recording audio data found.";
const char* const kAddAudioText = "Add one or more audio tracks to this disc project.";
const char* const kMixedModeText = "Adding an audio track will create a mixed mode disc";

bool IsOneOf(int value, std::initializer_list<int> values) {
  for (int v : values)
    if (v == value) return true;
  return false;
}

}  // namespace

TProjectWizardSteps::TProjectWizardSteps(TTreeVCD* project, TWizardHost host)
    : FProject(project), FHost(std::move(host)) {}

// The queued handlers of a reading hold their own reference to the FAlive flag, so they can still
// test it after this object is gone and return without touching its members.
TProjectWizardSteps::~TProjectWizardSteps() {
  *FAlive = false;
  // A reading still running ends before the list goes (its posted results are dropped).
  if (FReadTracks) FReadTracks->WaitFor();
  // Must come after the wait: a file that the reading is just about to fill is still empty and
  // would be taken for an unused one.
  RemoveUnusedReservedFiles();
}

namespace {
// A new file for a disc track in Folder, named after its caption (".wav" for audio, ".iso"
// otherwise), created empty and exclusively so that no existing file, none named before in the
// same reading and none another program makes meanwhile is overwritten.
std::string ReserveTrackFile(const QString& folder, const TWizardDiscTrack& track) {
  const std::string ext = track.Info.TrackKind == tkAudio ? ".wav" : ".iso";
  return CreateUniqueFile(AddBackslash(folder.toStdString(), '/') + orv::jobs::PlainFileName(track.Caption.toStdString()) + ext);
}

// A file name taken for a reading (created empty) that the reading never wrote to.
void RemoveIfStillEmpty(const std::string& name) {
  // lstat looks at the name itself, so a symbolic link is not a regular file here and stays. Size
  // 0 is the sign that nothing was written; a file with even one byte is kept.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(name.c_str());
}
}  // namespace

// Files that received data stay on the disk; only their names are forgotten. After the clear a
// second call does nothing, so it can be called before, after and on failure of a reading.
void TProjectWizardSteps::RemoveUnusedReservedFiles() {
  for (const std::string& name : FReservedFiles) RemoveIfStillEmpty(name);
  FReservedFiles.clear();
}

TTreePersistentData* TProjectWizardSteps::NewAudioTrack() {
  // The number is one past the present count, so in a project with two tracks the new one gets 3.
  // The project takes ownership; the returned pointer only refers to the track.
  auto track = std::make_unique<TTreeAudioTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + 1, true);
  return FProject->AddTrack(std::move(track));
}

// Without a track this does nothing, and the null afterwards keeps a later Back or Cancel from
// deleting the same track twice.
void TProjectWizardSteps::FreeWizardTrack() {
  if (FWizardTrack) FProject->DeleteTrack(FWizardTrack);
  FWizardTrack = nullptr;
}

// Builds the window and decides two things: the page shown first and FStartPage, the page that
// follows the disc size. For types with a fixed kind of track, except type 1, that track is added
// to the project here, before any page is seen.
TNewTrackWizard* TProjectWizardSteps::Create(int startPage, std::uint8_t type) {
  FOwned = std::make_unique<TNewTrackWizard>(QApplication::activeWindow());
  TNewTrackWizard* w = FOwned.get();
  FWizard = w;
  FWriteAfterWizard = false;
  FWizardTrack = nullptr;
  FNameCancelled = false;
  w->ShowProjectName(true);
  w->FType = type;

  auto newDataTrack = [this, w] {
    auto* data = FProject->AddDataTrack();
    FWizardTrack = data;
    w->edVolumeLabel->setText(orv::text::TextFromFile(data->FVolumeLabel));
    return data;
  };
  switch (type) {
    // No track is made yet: the audio source page makes it on Next, once the source is chosen.
    case 1:
      startPage = wpAudioSource;
      break;
    case 2: case 3: case 11:
      newDataTrack();
      startPage = wpVolume;
      break;
    case 6: case 7: case 12: case 13:
      FWizardTrack = FProject->AddTrack(
          std::make_unique<TTreeImageTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + 1, true));
      startPage = wpImageFile;
      break;
    case 8: case 9: {
      TTreeDataTrack* data = newDataTrack();
      // Replaces the file systems the new track came with. TakeVolumeOptions later rebuilds the
      // UDF bits from the check box and the version list, so both are set here too; left
      // unchecked, UDF would be dropped again when the volume page is left.
      data->FFileSystems = fsISOLevel1 | fsUDF102;
      data->UpdateSizeOverhead();
      w->cbUDF->setChecked(true);
      w->cbUDFVersion->setCurrentIndex(0);
      startPage = wpVolume;
      break;
    }
    default:
      break;
  }
  // These are the types with a case in the switch above, and the two lists must agree: a type
  // missing here would get its track but still start as an untyped project.
  const bool typed = IsOneOf(type, {1, 2, 3, 11, 6, 7, 12, 13, 8, 9});
  if (typed) w->ShowProjectName(false);
  FProject->RenumberTracks();

  // The callbacks hold a bare pointer to this object. That holds because the window is owned
  // through FOwned and so does not outlive it.
  w->OnNext = [this](TNewTrackWizard* wz, int page, bool& finish, int& next) { Next(wz, page, finish, next); };
  w->OnBack = [this](TNewTrackWizard* wz, int page, bool& finish, int& prev) { Back(wz, page, finish, prev); };
  w->OnPageShow = [this](TNewTrackWizard* wz, int page) { PageShown(wz, page); };
  w->OnCancel = [this](TNewTrackWizard* wz) { Cancel(wz); };

  // Tells a project being created from one that only gets further tracks. BackAllowed uses it to
  // open the way back to the earlier pages, Cancel to decide whether tracks already read are
  // removed.
  FNewProject = !typed && startPage == wpProjectName;
  if (!typed) {
    // A new project begins with its name and goes on with the disc and then the first track.
    FStartPage = FNewProject ? wpTrackKind : startPage;
    if (w->Page() == startPage)
      PageShown(w, startPage);
    else
      w->ShowPage(startPage);
  } else {
    // A typed project begins with the disc size and then jumps to its own page: type 2 shows
    // wpDiscSize first, and Next there leads to wpVolume through FStartPage.
    FStartPage = startPage;
    w->ShowPage(wpDiscSize);
  }
  w->RefreshHeader();
  return w;
}

bool TProjectWizardSteps::Show(int startPage, std::uint8_t type) {
  // Clears the window pointers on every way out, also when running the wizard, saving or writing
  // throws. On the normal path they are already empty by then, and resetting them again does no
  // harm.
  struct TForget {
    TProjectWizardSteps* Steps;
    ~TForget() {
      Steps->FWizard = nullptr;
      Steps->FOwned.reset();
    }
  } forget{this};
  TNewTrackWizard* w = Create(startPage, type);
  w->exec();
  // Read before the window is destroyed below; the flag lives in the window.
  const bool cancelled = w->FCancelled;
  // The form goes (its disc-information reads ended) before a writing job uses the recorders.
  FWizard = nullptr;
  FOwned.reset();
  if (!cancelled) {
    FProject->Save();
    if (FWriteAfterWizard) WriteDisc(FProject, nullptr, false);
  } else if (FNameCancelled) {
    // Cancelling on the name page of a project without a file leaves through Abort instead of the
    // plain false that other cancels return.
    Abort();
  }
  return !cancelled;
}

// --- Next ---

void TProjectWizardSteps::Next(TNewTrackWizard* w, int page, bool& finish, int& next) {
  finish = false;
  // Unless a case sets another page, the wizard stays where it is. The early return after a No to
  // the second data track relies on this.
  next = page;
  switch (page) {
    case wpTrackKind:
      if (w->rbDataTrack->isChecked()) {
        if (FProject->GetDataTrack() &&
            MessageBoxCentered(w, QString::fromLatin1(kSecondDataTrackText), QStringLiteral("Warning"),
                               MB_YESNO | MB_ICONWARNING) != IDYES)
          return;
        // The track is made only after the question, so a No leaves the project unchanged. The
        // volume page then starts with the label the new track brings along.
        auto* data = FProject->AddDataTrack();
        FWizardTrack = data;
        w->edVolumeLabel->setText(orv::text::TextFromFile(data->FVolumeLabel));
        next = wpVolume;
      } else if (w->rbAudioTrack->isChecked()) {
        next = wpAudioSource;
      } else {
        FWizardTrack = FProject->AddTrack(
            std::make_unique<TTreeImageTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + 1, true));
        next = wpImageFile;
      }
      FProject->RenumberTracks();
      break;
    case wpAudioFiles:
      TakeAudioFiles(w);
      next = wpFinish;
      finish = true;
      break;
    case wpImageFile:
      if (!FWizardTrack) throw Exception("The wizard has no image track to take the file.");
      static_cast<TTreeImageTrack*>(FWizardTrack)->SetSourceFile(w->edImageFile->text().trimmed().toStdString());
      next = wpFinish;
      finish = true;
      break;
    case wpVolume:
      TakeVolumeOptions(w);
      next = wpFiles;
      break;
    case wpAudioSource:
      w->SetBackEnabled(true);
      if (w->rbAudioFile->isChecked()) {
        FWizardTrack = NewAudioTrack();
        next = wpAudioFiles;
      } else if (w->rbDirectAudio->isChecked()) {
        // Tested before the track is made; the other way round, a missing device would leave an
        // empty track in the project.
        if (!orv::audio::TWaveIn::Available()) throw Exception(kNoRecordingDeviceText);
        FWizardTrack = NewAudioTrack();
        next = wpDirectAudio;
      } else {
        // Existing CD: the only drive goes straight to its tracks.
        const int drives = w->DriveCount();
        // Without a drive the page stays and Next is switched off. With one drive it is selected
        // here, since the device page where the user would do so is skipped; with several, that
        // page comes next.
        if (drives == 0) {
          w->SetNextEnabled(false);
        } else {
          if (drives == 1) {
            w->tvDevices->setCurrentItem(w->tvDevices->topLevelItem(0));
            w->SetNextEnabled(false);
          }
          next = drives == 1 ? wpDiscTracks : wpDevice;
        }
      }
      break;
    case wpDirectAudio: {
      // Only a recording that was completed becomes the track's source.
      const QString file = w->RecordedFile();
      if (file.isEmpty()) throw Exception("Record the audio for the track first.");
      if (!FWizardTrack) throw Exception("The wizard has no audio track to take the recording.");
      static_cast<TTreeAudioTrack*>(FWizardTrack)->SetSourceFile(file.toStdString());
      next = wpFinish;
      finish = true;
      break;
    }
    case wpDevice:
      if (!w->tvDevices->currentItem()) throw Exception("Select the drive that holds the disc.");
      w->SetNextEnabled(false);
      next = wpDiscTracks;
      break;
    case wpDiscTracks:
      // Throws when no track is selected or the drive is gone, so the reading page is reached only
      // after the reading has been started.
      ReadDiscTracks(w);
      next = wpReading;
      break;
    case wpSaveTracks:
      // The next page is left as it is, because SaveChosenTracks finishes the wizard itself.
      SaveChosenTracks(w);
      break;
    case wpReading:
      next = wpFinish;
      finish = true;
      break;
    case wpFiles:
      AddChosenFiles(w);
      next = wpFinish;
      finish = true;
      break;
    case wpProjectName:
      NameProject(w);
      next = wpDiscSize;
      break;
    case wpFinish:
      // From here on the track stays: a later Back or Cancel finds no wizard track and cannot
      // delete it.
      FWizardTrack = nullptr;
      if (w->rbWriteDisc->isChecked()) {
        // Only noted here. Show starts the writing after the window is gone and the project is
        // saved.
        FWriteAfterWizard = true;
        w->Finish();
      } else if (w->rbAddAudio->isChecked() && w->rbAddAudio->isEnabled()) {
        // Forgets the tracks of the round just completed. Otherwise Back to the file page in the
        // next round would delete them along with the new ones.
        FFurtherTracks.clear();
        next = wpAudioSource;
      } else {
        w->Finish();
      }
      break;
    case wpDiscSize:
      TakeDiscSize(w);
      // This is the disc type's own page or, for a new project, the choice of the track kind.
      next = FStartPage;
      break;
    default:
      throw Exception("This step is not available in this version.");
  }
}

void TProjectWizardSteps::TakeAudioFiles(TNewTrackWizard* w) {
  if (!FWizardTrack) throw Exception("The wizard has no audio track to take the file.");
  const QStringList files = w->AudioFiles();
  if (files.isEmpty()) throw Exception("No audio file selected");
  // Every file is checked before the project changes: a file that is no CD audio leaves the
  // project as it was and the page open.
  std::vector<std::unique_ptr<TTreeAudioTrack>> further;
  for (int i = 1; i < files.size(); ++i) {
    // The further tracks are not in the project yet, so the count stands still and i supplies the
    // step. With only the wizard's track present the count is 1, and the files at index 1 and 2
    // get the numbers 2 and 3.
    auto track = std::make_unique<TTreeAudioTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + i, true);
    track->SetSourceFile(files[i].toStdString());
    further.push_back(std::move(track));
  }
  // The track already in the project takes its file last, after the others were accepted. If this
  // one fails, the further tracks are still owned by the local list and vanish with it.
  static_cast<TTreeAudioTrack*>(FWizardTrack)->SetSourceFile(files.front().toStdString());
  FFurtherTracks.clear();
  // The project owns the tracks from here. The pointers are kept so that Back from the finish page
  // can delete them before the files are chosen again.
  for (auto& track : further) FFurtherTracks.push_back(FProject->AddTrack(std::move(track)));
}

void TProjectWizardSteps::TakeVolumeOptions(TNewTrackWizard* w) {
  // A null or different wizard track gives null here, and the project's data track is used
  // instead.
  auto* data = dynamic_cast<TTreeDataTrack*>(FWizardTrack);
  if (!data) data = FProject->GetDataTrack();
  if (!data) throw Exception("The wizard has no data track to take the volume options.");
  const std::string label = orv::text::TextToFile(w->edVolumeLabel->text());
  data->FVolumeLabel = label;
  data->FTitle = label;
  FProject->FTitle = label;
  FProject->FCDTextTitle = label;
  FProject->SetCaption(label);
  // The bits governed by the page are cleared first and set again from the check boxes. So
  // unchecking a box on a second visit takes its option away, while bits the page does not show,
  // such as the ISO level, are kept.
  std::uint32_t fs = data->FFileSystems & ~static_cast<std::uint32_t>(fsJoliet | fsUDFMask);
  std::uint16_t options = data->FISOOptions & static_cast<std::uint16_t>(~(ioJoliet | ioUDF | ioSameDate));
  if (w->cbJoliet->isChecked()) {
    fs |= fsJoliet;
    options |= ioJoliet;
  }
  if (w->cbUDF->isChecked()) {
    // The UDF version sits in the bits from 8 upwards, counted from 1: list index 0 gives 0x100,
    // index 1 gives 0x200. Zero there means no UDF, hence the added 1.
    fs |= static_cast<std::uint32_t>(w->cbUDFVersion->currentIndex() + 1) << 8;
    options |= ioUDF;
  }
  if (w->cbSameDate->isChecked()) options |= ioSameDate;
  data->FFileSystems = fs;
  data->FISOOptions = options;
  data->UpdateSizeOverhead();
  data->UpdateCaption();
}

// Adds the chosen files and folders between BeginAddFiles and EndAddFiles. An exception is held
// back until EndAddFiles has run, so the two calls stay paired, and is then passed on to the
// wizard.
void TProjectWizardSteps::AddChosenFiles(TNewTrackWizard* w) {
  TTreeDataTrack* data = FProject->GetDataTrack();
  if (!data) throw Exception("The project has no data track to take the files.");
  const int count = w->DestCount();
  FProject->BeginAddFiles(count == 1 ? 1 : count);
  std::exception_ptr failure;
  try {
    // Cancelling is looked at between two items; those added before it stay in the project.
    for (int i = 0; i < count && !FProject->Questions().AddingCancelled(); ++i) {
      const QString path = w->DestPath(i);
      const QFileInfo info(path);
      // Shows the folder that contains the item, for a folder as well as a file: both
      // "/music/a.wav" and "/music/live" show "/music".
      FProject->Questions().ShowAddingFolder(
          orv::text::TextToFile(QStringLiteral("Adding Files from Folder \"%1\"...").arg(info.absolutePath())));
      if (info.isDir())
        data->AddFolder(path.toStdString(), false);
      else
        data->AddFile(path.toStdString());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // What was added stays and is saved, also when one item failed.
  FProject->EndAddFiles();
  if (failure) std::rethrow_exception(failure);
}

// Checks the name and folder, settles what happens to an existing file, and only then changes the
// project. A refused name, a folder that cannot be made or a No to replacing therefore leaves the
// project's own fields untouched.
void TProjectWizardSteps::NameProject(TNewTrackWizard* w) {
  const QString title = w->edProjectName->text().trimmed();
  if (title.isEmpty()) {
    w->FFocusControl = w->edProjectName;
    throw Exception(kNoNameText);
  }
  // The name becomes a file name in the chosen folder: it may not lead into another folder.
  if (title.contains(QLatin1Char('/')) || title == QLatin1String(".") || title == QLatin1String("..")) {
    w->FFocusControl = w->edProjectName;
    throw Exception("The name of the disc project may not contain \"/\".");
  }
  QString folder = w->edProjectFolder->text().trimmed();
  if (folder.isEmpty()) folder = QDir::homePath();
  if (!QDir().mkpath(folder)) {
    w->FFocusControl = w->edProjectFolder;
    throw Exception(QStringLiteral("The folder \"%1\" cannot be created.").arg(folder).toStdString());
  }
  // Path 1 keeps the project folder, path 2 the folder for tracks read from discs. It is stored
  // before the question below, so the folder is remembered even if the user does not replace the
  // file.
  GlobalSettings().SetDataPath(1, folder);
  const QString file = QDir(folder).filePath(title + QStringLiteral(".vcd"));
  bool replace = false;
  if (QFileInfo::exists(file)) {
    // No is the default button, so pressing Enter without reading does not replace the file.
    if (MessageBoxCentered(w, QString::fromLatin1(kReplaceFileText).arg(file), QStringLiteral("Save new virtual disc"),
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      w->FFocusControl = w->edProjectName;
      // Leaves by exception, so none of the steps below run and the existing file stays.
      Abort();
    }
    if (FHost.RemoveOtherProject) FHost.RemoveOtherProject(FProject, file.toStdString());
    replace = true;
  }
  FProject->FFileName = file.toStdString();
  // Only the last extension is cut off: a project named "Live.2" is stored as "Live.2.vcd" and
  // keeps the caption "Live.2".
  FProject->SetCaption(QFileInfo(file).completeBaseName().toStdString());
  FProject->MarkLoaded();
  FProject->FTitle = FProject->GetCaption();
  // The file keeps the disc's title as its CD-Text title: both are the same text.
  FProject->FCDTextTitle = FProject->FTitle;
  FProject->FUPC = "0000000000000";
  // The replaced file goes in one step as the new one takes its place; its label is not kept.
  if (replace)
    FProject->SaveWithLabel({});
  else
    FProject->Save();
  // Told last, when the project has its name and its file has been saved.
  if (FHost.ProjectNamed) FHost.ProjectNamed(FProject);
}

// Takes the medium either from the size list or from a selected recorder. When the recorder choice
// is active but no row is selected, the project keeps its medium and capacity.
void TProjectWizardSteps::TakeDiscSize(TNewTrackWizard* w) {
  TVCDSizeInfo size{};
  w->SizeFrame->GetSize(size);
  if (w->rbSelectSize->isChecked()) {
    // The id carries two values: the low byte is the medium kind, the byte above it the size. An
    // id of (1 << 8) | mcDVD thus gives kind mcDVD and size 1.
    FProject->FMediumKind = static_cast<std::uint8_t>(size.Id & 0xFF);
    FProject->FMediumSize = static_cast<std::uint8_t>(size.Id >> 8);
    FProject->FCapacity = size.Sectors;
    FProject->FSizeCapacity = size.Sectors;
  } else if (const int row = w->SelectedRecorder(); row >= 0) {
    const TNewTrackWizard::TRecorderRow& r = w->RecorderRows()[static_cast<std::size_t>(row)];
    // Cleared first so that an identification shorter than 24 bytes is followed by zeros and not
    // by the rest of an earlier one.
    std::memset(FProject->FRecorderId, 0, sizeof FProject->FRecorderId);
    std::memcpy(FProject->FRecorderId, r.Identification.data(), std::min<std::size_t>(24, r.Identification.size()));
    std::memcpy(FProject->FRecorderAddress, r.Address, 3);
    FProject->FCapacity = r.Capacity;
    FProject->FSizeCapacity = r.Capacity;
    FProject->FMediumSize = 255;
  }
  const std::uint32_t kind = size.Id & 0xFF;
  // Preselects UDF for DVD media, which TakeVolumeOptions then reads from these controls. The user
  // can still change it on the volume page; type 11 keeps its own setting.
  if (w->FType != 11 && (kind == mcDVDRAM || kind == mcDVD)) {
    w->cbUDF->setChecked(true);
    w->cbUDFVersion->setCurrentIndex(0);
    w->cbUDFVersion->setEnabled(true);
  }
  TrackSizesChanged();
}

// --- Back ---

void TProjectWizardSteps::Back(TNewTrackWizard* w, int page, bool& finish, int& previous) {
  finish = false;
  previous = page;
  switch (page) {
    case wpTrackKind:
      previous = wpDiscSize;
      break;
    case wpAudioFiles:
    case wpDirectAudio:
      // Next on the audio source page made this track. It is removed here because choosing a
      // source again makes a new one.
      FreeWizardTrack();
      previous = wpAudioSource;
      break;
    case wpImageFile:
    case wpVolume:
      if (w->FType == 0) {
        // The track was made by the choice on page 0: going back there takes it away again.
        FreeWizardTrack();
        previous = wpTrackKind;
        break;
      }
      previous = wpDiscSize;
      break;
    case wpAudioSource:
      if (w->FType == 1) {
        // There is no page before this one for the type, so going back closes the wizard. State 3
        // marks this way out; Cancel sets 2 instead.
        FProject->FCreationState = 3;
        w->CloseFromStep();
      }
      previous = wpTrackKind;
      break;
    case wpDevice:
      if (w->Drives()) w->Drives()->Release();
      previous = wpAudioSource;
      break;
    case wpDiscTracks:
      // Next was switched off on the way to the track list and must work again on the page
      // returned to. With a single drive the device page was skipped, so Back skips it too.
      w->SetNextEnabled(true);
      previous = w->DriveCount() == 1 ? wpAudioSource : wpDevice;
      break;
    case wpSaveTracks:
      previous = wpDiscTracks;
      break;
    case wpFiles:
      previous = wpVolume;
      break;
    case wpFinish:
      previous = w->FPreviousPage;
      if (previous == wpAudioFiles) {
        // The audio file page is shown again: its further tracks go, its first track stays.
        for (TTreePersistentData* t : FFurtherTracks) FProject->DeleteTrack(t);
        FFurtherTracks.clear();
      }
      break;
    case wpDiscSize:
      FreeWizardTrack();
      if (w->FType != 0) {
        FProject->FCreationState = 3;
        w->CloseFromStep();
      }
      previous = wpProjectName;
      break;
    default:
      break;
  }
}

// PageShown asks this each time a page appears. A page whose predecessor does not exist, or whose
// work cannot be repeated, has Back switched off.
bool TProjectWizardSteps::BackAllowed(const TNewTrackWizard* w, int page) const {
  switch (page) {
    case wpProjectName: return false;
    // A new project comes from its disc properties; tracks added to a project start here.
    case wpTrackKind: return FNewProject;
    // A new project of a disc type starts on the disc properties; a project without one comes
    // from its name.
    case wpDiscSize: return w->FType == 0 && FNewProject;
    // A track made before the wizard opened (by the disc type) has no page before it.
    case wpImageFile:
    case wpVolume: return w->FType == 0;
    // The tracks read are in the project: going back would read them again.
    case wpReading: return false;
    default: return true;
  }
}

// --- page shown, cancel ---

void TProjectWizardSteps::PageShown(TNewTrackWizard* w, int page) {
  w->SetBackEnabled(BackAllowed(w, page));
  if (page == wpFinish) {
    const bool allowed = IsOneOf(w->FType, {0, 1, 3});
    w->rbAddAudio->setEnabled(allowed);
    w->lblAddAudio->setEnabled(allowed);
    QString text = QString::fromLatin1(kAddAudioText);
    // The hint appears only when the first track is a data track, since adding audio then mixes
    // both kinds on the disc.
    if (w->FType == 0 && FProject->GetTrackCount() > 0 && FProject->GetTrack(0)->FTrackType == kDataTrackKind)
      text += QStringLiteral("\n") + QString::fromLatin1(kMixedModeText);
    w->lblAddAudio->setText(text);
    if (w->FType == 3) w->rbAddAudio->setChecked(true);
    // The button may have been checked before it was disabled. The choice is moved to writing the
    // disc so that no disabled option stays selected.
    if (!allowed && w->rbAddAudio->isChecked()) w->rbWriteDisc->setChecked(true);
  } else if (page == wpDiscSize && IsOneOf(w->FType, {8, 9, 12, 13})) {
    // Preselects a DVD size for the DVD types; only the id is filled in, the other fields stay
    // zero.
    TVCDSizeInfo info{};
    info.Id = (1u << 8) | mcDVD;
    w->SizeFrame->SetSize(info);
  } else if (page == wpTrackKind) {
    // With a data track present, audio is suggested as the next kind.
    if (FProject->GetDataTrack()) w->rbAudioTrack->setChecked(true);
  }
}

// --- reading tracks of a disc ---

void TProjectWizardSteps::ReadDiscTracks(TNewTrackWizard* w) {
  TWizardDiscDrives* drives = w->Drives();
  // Without drives the list is empty and the check below throws, so the pointer is not used when
  // null.
  std::vector<TWizardDiscTrack> tracks = drives ? drives->SelectedTracks() : std::vector<TWizardDiscTrack>{};
  if (tracks.empty()) throw Exception("Select the tracks to read.");
  ComPtr<ICDRomDevice> device = drives->Device();
  if (!device) throw Exception("The drive of the tracks is gone.");
  const QString folder = GlobalSettings().GetDataPath(2);
  if (!QDir().mkpath(folder))
    throw Exception(QStringLiteral("The folder \"%1\" cannot be created.").arg(folder).toStdString());
  auto list = std::make_unique<TReadTrackList>(device.Get(), w->ReadFrame->StatusDisplay.get());
  list->SetDestinationFolder(folder.toStdString());
  // Each track gets a file of its own, created here.
  RemoveUnusedReservedFiles();
  try {
    for (const TWizardDiscTrack& t : tracks) {
      // Noted before the track is added to the list, so the cleanup below also catches the file
      // whose AddTrack failed.
      FReservedFiles.push_back(ReserveTrackFile(folder, t));
      list->AddTrack(t.Info, FReservedFiles.back());
    }
  } catch (...) {
    RemoveUnusedReservedFiles();
    throw;
  }
  // Kept in the order of the list's tracks: entry i here describes track i there, which the lookup
  // by file name depends on.
  FReadSources = std::move(tracks);
  // The handlers may run after this object or the window is gone. The shared flag covers the first
  // case, the guarded pointer, which turns null with the window, the second.
  std::shared_ptr<bool> alive = FAlive;
  QPointer<TNewTrackWizard> wizard(w);
  list->OnTrackRead = [this, alive, wizard](TDeviceCDTrack* track) {
    // The reading thread: the project changes on the main thread.
    const std::string file = track->FileName;
    // The values are copied because the track object belongs to the list, which may be gone when
    // the queued handler runs.
    const bool complete = track->Complete;
    const std::uint8_t kind = track->TrackRecord.TrackKind;
    QMetaObject::invokeMethod(
        qApp,
        [this, alive, wizard, file, complete, kind] {
          // The flag has to be tested first: if it is false, FReadTracks belongs to a destroyed
          // object. A track that was not read completely is not added.
          if (!*alive || !FReadTracks || !complete) return;
          for (std::size_t i = 0; i < FReadSources.size(); ++i)
            if (FReadTracks->Track(static_cast<int>(i))->FileName == file) {
              if (TTreePersistentData* added = AddReadTrack(file, kind, FReadSources[i])) {
                // Remembered together with its file, so that cancelling a new project can remove
                // both.
                FReadTracksAdded.push_back({added, file});
                if (wizard) wizard->TrackRead();
              }
              break;
            }
        },
        Qt::QueuedConnection);
  };
  list->OnFinished = [this, alive, wizard](TReadTrackList*) {
    // Queued to the same receiver as the track reports, so tracks reported earlier are added
    // before ReadingFinished clears the list they are looked up in.
    QMetaObject::invokeMethod(
        qApp,
        [this, alive, wizard] {
          if (*alive && wizard) ReadingFinished(wizard);
        },
        Qt::QueuedConnection);
  };
  // Must be set before Execute, because a handler that finds FReadTracks empty drops its track.
  FReadTracks = std::move(list);
  w->BeginReading();
  FReadTracks->Prepare();
  FReadTracks->Execute(true);
}

// Makes an audio or image track from a file that was read, and names it. Errors are shown here and
// not passed on, since the caller may be a queued handler with nobody above it to catch them.
TTreePersistentData* TProjectWizardSteps::AddReadTrack(const std::string& file, std::uint8_t kind,
                                                       const TWizardDiscTrack& source, bool titleFromCaption) {
  TTreePersistentData* added = nullptr;
  try {
    if (kind == tkAudio) {
      auto track = std::make_unique<TTreeAudioTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + 1, true);
      track->SetSourceFile(file);
      if (source.HasCDText) {
        // The order must match that of the CDText array: title, performer, songwriter, composer,
        // arranger, message.
        std::string* fields[6] = {&track->FCDTitle,    &track->FCDPerformer, &track->FCDSongwriter,
                                  &track->FCDComposer, &track->FCDArranger,  &track->FCDMessage};
        for (int i = 0; i < 6; ++i) *fields[i] = orv::text::TextToFile(source.CDText[i]);
      } else if (titleFromCaption) {
        std::string title, performer;
        SplitName(source.Caption.toStdString(), title, performer);
        track->FCDTitle = orv::text::TextToFile(QString::fromStdString(title));
        track->FCDPerformer = orv::text::TextToFile(QString::fromStdString(performer));
      }
      added = FProject->AddTrack(std::move(track));
    } else {
      auto track = std::make_unique<TTreeImageTrack>(FProject, static_cast<int>(FProject->GetTrackCount()) + 1, true);
      track->SetSourceFile(file);
      // Kinds 3 to 6 get sector mode 4, any other kind mode 0: kind 5 gives 4, kind 2 gives 0.
      track->SetSectorMode(kind >= 3 && kind <= 6 ? 4 : 0);
      added = FProject->AddTrack(std::move(track));
    }
    FProject->RenumberTracks();
  } catch (const std::exception& e) {
    ShowExceptionMessage(e);
  }
  return added;
}

// Reads the chosen tracks one after another once the wizard has finished, unlike ReadDiscTracks,
// which reads behind an open page. The copied track list and the counted device reference are what
// the loop works with after Finish.
void TProjectWizardSteps::SaveChosenTracks(TNewTrackWizard* w) {
  // The chosen tracks and their drive, before the wizard lets go of the drive.
  TWizardDiscDrives* drives = w->Drives();
  const std::vector<TWizardDiscTrack> tracks = drives ? drives->SelectedTracks() : std::vector<TWizardDiscTrack>{};
  if (tracks.empty()) throw Exception("Select the tracks to read.");
  ComPtr<ICDRomDevice> device = drives->Device();
  if (!device) throw Exception("The drive of the tracks is gone.");
  const bool save = w->rbSaveToDisk->isChecked();
  QString folder;
  bool chosen = true;
  if (save) {
    orv::dialogs::TFolderRequest request;
    request.Owner = w;
    request.Title = QStringLiteral("Ordner wählen");
    request.Path = GlobalSettings().GetDataPath(2);
    // Asked while the window is still there to own the dialog. Cancelling it still finishes the
    // wizard, but nothing is read.
    chosen = orv::dialogs::TDialogService::Instance().SelectFolder(request) && !request.Path.isEmpty();
    folder = request.Path;
  }
  FWizardTrack = nullptr;
  w->Finish();
  if (!chosen) return;
  // Only tracks saved to the disk are added: the other choice adds none, which is said.
  if (!save) {
    MessageBoxCentered(w, QStringLiteral("No track was added: the tracks were not saved to the hard disk."),
                       QString::fromLatin1(kWizardCaption), MB_OK | MB_ICONINFORMATION);
    return;
  }
  int added = 0;
  for (const TWizardDiscTrack& t : tracks)
    if (SaveReadTrack(t, folder, device.Get())) ++added;
  if (added > 0) FProject->RenumberTracks();
}

bool TProjectWizardSteps::SaveReadTrack(const TWizardDiscTrack& track, const QString& folder, ICDRomDevice* device) {
  // Left empty by a reading that failed or was cancelled, the file goes again.
  const std::string name = ReserveTrackFile(folder, track);
  // Declared before the list and the display, so it is destroyed after them: the file is looked at
  // only when the reading objects are gone, on each of the returns below.
  struct Unreserve {
    const std::string& name;
    ~Unreserve() { RemoveIfStillEmpty(name); }
  } unreserve{name};
  // The track is read with its progress window, which can cancel it; the wait ends with the
  // reading.
  TWizardStatusDisplay display(false);
  TReadTrackList list(device, &display);
  list.SetDestinationFolder(folder.toStdString());
  TDeviceCDTrack* read = list.AddTrack(track.Info, name);
  QEventLoop loop;
  list.OnFinished = [&loop](TReadTrackList*) {
    // Queued on purpose: if the reading ends before loop.exec has begun, a direct quit would have
    // no effect and the loop would then wait forever.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  };
  list.Prepare();
  list.Execute(true);
  loop.exec();
  // The loop ends on the finish report, which the thread sends while it is still running. Waiting
  // for it makes the result final and keeps the callback's reference to the loop valid.
  list.WaitFor();
  // A track not read whole is not added (the reading said why).
  if (list.ThreadError() || !read->Complete) return false;
  // Passing true names an audio track without CD-Text from the caption of its row.
  AddReadTrack(read->FileName, track.Info.TrackKind, track, true);
  return true;
}

void TProjectWizardSteps::ReadingFinished(TNewTrackWizard* w) {
  // The report was sent from the reading, which may not have ended yet. Its error state is read
  // after the wait and before the list is released below.
  if (FReadTracks) FReadTracks->WaitFor();
  const bool allRead = FReadTracks && !FReadTracks->ThreadError();
  w->EndReading();
  w->SetBackEnabled(false);
  // The success line only when every track was read; else the reading's last status stays in
  // view (the failure itself was shown by the reading).
  w->lblReadDone->setVisible(allRead);
  w->ReadFrame->setVisible(!allRead);
  FReadTracks.reset();
  FReadSources.clear();
  // Runs after the wait, so what is still empty now was not read. Files with data stay, whether or
  // not their track was added.
  RemoveUnusedReservedFiles();
  FWizardTrack = nullptr;
}

// Undoes what the wizard made so far. In an existing project without a disc type, tracks already
// read from a disc are kept; they are part of the project by then.
void TProjectWizardSteps::Cancel(TNewTrackWizard* w) {
  // Only a project that has no file yet is abandoned.
  if (w->Page() == wpProjectName && FProject->FFileName.empty()) FNameCancelled = true;
  FreeWizardTrack();
  // The new project goes with the cancel (its node and file are removed by whoever made it).
  if (FNewProject || w->FType != 0) DropReadTracks();
  if (w->FType != 0) FProject->FCreationState = 2;
}

void TProjectWizardSteps::DropReadTracks() {
  for (const TReadTrack& r : FReadTracksAdded) {
    // The track goes before its file, so the project does not refer to a file that no longer
    // exists. The files were created by this wizard for the reading, so none that existed before
    // is deleted.
    FProject->DeleteTrack(r.Track);
    ::unlink(r.File.c_str());
  }
  FReadTracksAdded.clear();
}

bool ShowNewTrackWizard(TTreeVCD* project, int startPage, std::uint8_t type, const TWizardHost& host) {
  // A program that runs unattended has nobody to lead through the wizard: it is cancelled unseen
  // (and said so), the project stays as it was.
  if (orv::dialogs::TDialogService::Instance().CancelUnseenWindow(
          QString::fromLatin1(kWizardCaption),
          QStringLiteral("The wizard that adds a new track to \"%1\" cannot be shown; nothing was added.")
              .arg(orv::text::TextFromFile(project->GetCaption()))))
    return false;
  // Lives on the stack for the whole run of the wizard; its destructor waits for a reading that is
  // still going on.
  TProjectWizardSteps steps(project, host);
  return steps.Show(startPage, type);
}
