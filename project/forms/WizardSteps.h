// The project's side of the new-track wizard: how a project opens "Create New Disc Wizard" and
// what each page's Next, Back, page-shown and cancel step does to the project (new tracks and
// their sources, the data track's volume options and first files, the project's name and file,
// the destination disc's type and size, and what happens when the wizard ends).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QString;
class TTreeVCD;
struct ICDRomDevice;
class TTreePersistentData;
class TNewTrackWizard;
class TReadTrackList;
struct TWizardDiscTrack;

// What the window hosting the projects does for the naming step.
struct TWizardHost {
  // The user chose to replace the file FileName: another project node of that file leaves the
  // tree (its file is replaced by the new project's).
  std::function<void(TTreeVCD* project, const std::string& fileName)> RemoveOtherProject;
  // The project got its name and file: the projects list sorts it in.
  std::function<void(TTreeVCD* project)> ProjectNamed;
};

class TProjectWizardSteps {
 public:
  TProjectWizardSteps(TTreeVCD* project, TWizardHost host = {});
  ~TProjectWizardSteps();

  // Makes the wizard for StartPage and Type (the disc type of a new project, 0 to add tracks)
  // and binds the steps; the wizard is not shown. Tests and Show use it.
  TNewTrackWizard* Create(int startPage, std::uint8_t type);
  // Create, show modally, then write and save as the wizard's end asks. True when the wizard
  // was not cancelled; a cancel on the project-name page raises the silent abort.
  bool Show(int startPage, std::uint8_t type);

  void Next(TNewTrackWizard* wizard, int page, bool& finish, int& nextPage);
  void Back(TNewTrackWizard* wizard, int page, bool& finish, int& previousPage);
  void PageShown(TNewTrackWizard* wizard, int page);
  void Cancel(TNewTrackWizard* wizard);

  TTreeVCD* FProject;
  TNewTrackWizard* FWizard = nullptr;
  TTreePersistentData* FWizardTrack = nullptr;
  bool FWriteAfterWizard = false;
  // The page that follows the disc properties page.
  int FStartPage = 0;
  // The wizard was cancelled on the project-name page: the project is not created.
  bool FNameCancelled = false;
  // The wizard makes a new project (it opened on the project-name page).
  bool FNewProject = false;

 private:
  void FreeWizardTrack();
  // Whether Back is offered on Page.
  bool BackAllowed(const TNewTrackWizard* wizard, int page) const;
  TTreePersistentData* NewAudioTrack();
  void NameProject(TNewTrackWizard* wizard);
  void TakeDiscSize(TNewTrackWizard* wizard);
  void TakeVolumeOptions(TNewTrackWizard* wizard);
  void AddChosenFiles(TNewTrackWizard* wizard);
  void TakeAudioFiles(TNewTrackWizard* wizard);
  // Leaving the track page: reads the chosen disc tracks into the audio data folder on a thread
  // of the reading list; each track read whole is added to the project as it ends.
  void ReadDiscTracks(TNewTrackWizard* wizard);
  // A track read whole becomes a new audio track (with the disc's CD-Text of the track) or
  // image track of the project; a track not read whole is not added (the reading said why).
  // TitleFromCaption: without the disc's CD-Text, the title and performer come from the track's
  // caption ("Title / Performer" or "Title - Performer").
  // Returns the track added, or null when it could not be (said).
  TTreePersistentData* AddReadTrack(const std::string& file, std::uint8_t kind, const TWizardDiscTrack& source,
                                    bool titleFromCaption = false);
  // Leaving the "Save tracks" page: the wizard closes; with "Save to hard disk" the folder is
  // asked and each chosen track is read into it (SaveReadTrack) unless that was cancelled.
  void SaveChosenTracks(TNewTrackWizard* wizard);
  // Reads one disc track into a new file of the folder, with a progress window, and adds it to
  // the project when it was read whole. True when added.
  bool SaveReadTrack(const TWizardDiscTrack& track, const QString& folder, ICDRomDevice* device);
  void ReadingFinished(TNewTrackWizard* wizard);

  TWizardHost FHost;
  std::unique_ptr<TNewTrackWizard> FOwned;
  // The further audio tracks the audio file page appended last (taken back when the user goes
  // back to that page from the end page, so that a second Next does not add them twice).
  std::vector<TTreePersistentData*> FFurtherTracks;
  std::unique_ptr<TReadTrackList> FReadTracks;
  std::vector<TWizardDiscTrack> FReadSources;   // by the reading list's track index
  // The files created for the tracks being read; those still empty when the reading ends (a
  // track not read) are removed.
  std::vector<std::string> FReservedFiles;
  void RemoveUnusedReservedFiles();
  // The tracks the wizard's readings added, with the files it read them into.
  struct TReadTrack {
    TTreePersistentData* Track;
    std::string File;
  };
  std::vector<TReadTrack> FReadTracksAdded;
  // A cancelled wizard whose new project goes: the tracks it read leave the project and their
  // files (made by the wizard for that project alone) are removed.
  void DropReadTracks();
  // False once the steps are gone: what the reading thread posts back looks here first.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The project opens the wizard (modally); see TProjectWizardSteps::Show.
bool ShowNewTrackWizard(TTreeVCD* project, int startPage, std::uint8_t type, const TWizardHost& host = {});
