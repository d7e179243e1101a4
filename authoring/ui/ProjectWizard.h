// The start page and project wizard: the user picks a project kind or reopens a recent project;
// for the three video kinds the window then names the disc, sets the disc-set options, collects
// the video files and decides what happens next (write, convert, or only create the project).
// It builds no project itself: it runs the main window's new-project actions (TProjectFileActions)
// and fills the open project. WizardOutcome tells the main window what to do after it closed.
#pragma once

#include "authoring/core/VideoCD.h"

#include "authoring/ui/VideoPlayer.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeView;
class QTreeWidget;
class TDialogMainForm;
class TProjectFileActions;
class TVideoDiscActions;

// -1 create the project only (also: closed without finishing), 0 write the disc, 1 convert.
enum TWizardOutcome { woProjectOnly = -1, woWrite = 0, woConvert = 1 };

class TProjectAndConvertWizardForm : public QDialog {
  Q_OBJECT
 public:
  TProjectAndConvertWizardForm(TDialogMainForm& main, TProjectFileActions& actions, QWidget* parent = nullptr);
  ~TProjectAndConvertWizardForm() override;

  // The start page, with the recent projects of the settings.
  void PrepareStartPage();
  int WizardOutcome = woProjectOnly;

  // The steps (0 name, 1 options, 2 files, 3 what next); -1 on the start page.
  int Step() const;
  // A click on a project kind of the start page (0 Video CD 1.0 .. 3 photo album).
  void ChooseType(int type);
  // A click on a recent project (row of the list).
  void ChooseRecent(int row);
  // The recent list's pop-up "Delete": the entry leaves the list and the settings' recent list.
  void DeleteRecent(int row);
  // Every close stores the "Use project creation wizard" switch in the settings.
  void done(int result) override;
  void Next();
  void Back();
  void CancelSteps();
  // Adds a file to the chosen list (false when refused: empty path, the media check, 99 files).
  bool AddChosenFile(const QString& path);
  // Adds several at once: all, in order, only when they fit below 100 files.
  bool AddChosenFiles(const QStringList& paths);
  void MoveChosen(int row, int delta);
  void DeleteChosen(int row);
  const QStringList& ChosenFiles() const { return FChosen; }
  // A drop on the chosen list: its video files, as "Add ->" adds them.
  void DropChosen(const QStringList& paths);
  // "&Preview": the selected chosen file, or else the selected file of the file list, on the
  // preview page. Returns the file played (empty: none, or it does not exist).
  QString PreviewFile();
  // The player of the preview page (default: Qt Multimedia's, made on the first preview).
  std::function<std::unique_ptr<orv::authoring::ui::TVideoPlayer>()> MakePlayer;

  // Widgets tests and the gallery reach by name.
  QLineEdit* edProjectName = nullptr;
  QLineEdit* edProject = nullptr;
  QLineEdit* edAlbumName = nullptr;
  QLineEdit* edPublisher = nullptr;
  QComboBox* cbVideoStandard = nullptr;
  QSpinBox* seNumVols = nullptr;
  QSpinBox* seSeqNum = nullptr;
  QSpinBox* seTrackSize = nullptr;
  QCheckBox* cbUseWizard = nullptr;
  QCheckBox* cbShowAtStart = nullptr;
  QRadioButton* rbWrite = nullptr;
  QRadioButton* rbPrepare = nullptr;
  QRadioButton* rbProjectOnly = nullptr;
  QListWidget* lvVideoCDTypes = nullptr;
  QListWidget* lvProjects = nullptr;
  class QMenu* pmRecentProjects = nullptr;  // the recent list's pop-up
  QRadioButton* rbCreateNew = nullptr;
  QRadioButton* rbExisting = nullptr;
  QLabel* lblCreateLink = nullptr;  // "Create one of the following project types"
  QLabel* lblOpenLink = nullptr;    // "Open an existing project"
  QTreeWidget* lvVideoFilesProjectCreation = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnBack = nullptr;
  // The file step.
  QTreeView* tvFolders = nullptr;
  QTreeView* lvFiles = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnMoveUp = nullptr;
  QPushButton* btnMoveDown = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnPreview = nullptr;
  QPushButton* btnPreviewCancel = nullptr;  // "&Cancel" while playing, "&OK" once played
  // The page shown: 0 the start page, 1 the steps, 2 the preview, 3 the finish page.
  int Page() const;

 private:
  void ShowStep(int step);
  void RefreshChosen(int select);
  void Finish();
  QWidget* MakeStartPage();
  QWidget* MakeSteps();
  QWidget* MakePreviewPage();
  QWidget* MakeFinishPage();
  QStringList SelectedSourceFiles() const;
  void UpdateChosenButtons();
  TDialogMainForm& Main;
  TProjectFileActions& Actions;
  QStackedWidget* FPages = nullptr;  // start page, steps
  QStackedWidget* FSteps = nullptr;
  QLabel* FHeader = nullptr;
  QLabel* FHeaderText = nullptr;
  QLabel* FDescription = nullptr;
  QLabel* FPagePicture = nullptr;  // the chosen kind's picture on the steps
  QStringList FChosen;
  int FType = 0;
  class QFileSystemModel* FFolderModel = nullptr;
  class QFileSystemModel* FFileModel = nullptr;
  QWidget* FPreviewPanel = nullptr;
  std::unique_ptr<orv::authoring::ui::TVideoPlayer> FPlayer;
};

// The New action: closes the open project (asking about saving; a cancelled save dialog ends
// here), runs the window until it closes, the main window (parent) disabled meanwhile, and acts
// on its outcome (write or convert). Returns the outcome, or -2 when the open project was kept.
// keepOpenProject: the project stays open behind the start page (the project named at the
// program's start); the page's choices replace it as they replace none.
int RunNewProjectWizard(TDialogMainForm& main, TProjectFileActions& actions, TVideoDiscActions& disc,
                        QWidget* parent = nullptr, bool keepOpenProject = false);
