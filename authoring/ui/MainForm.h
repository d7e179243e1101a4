// TMainForm: reelmark's main window. It holds the open project and the settings (through
// TMainFormServices, which the authoring core calls), shows the project tree beside the content
// pages, the file explorer below them, the size bar and the status bar with its gauge, and carries
// the two parallel action sets: the menu's actions (ac...) and their tool-bar twins (acal...).
// The views, the project actions and the dialogs are built by their own classes and wired in
// here; this class keeps the window's layout, state and the small shared operations.
#pragma once

#include <QLocale>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "authoring/core/MainFormServices.h"
#include "authoring/ui/ProjectFileActions.h"
#include "authoring/ui/ProjectWindow.h"
#include "authoring/ui/VideoDiscActions.h"
#include "authoring/ui/VideoViews.h"

class QAction;
class TLabelEditForm;
class QLabel;
class QMenu;
class QProgressBar;
class QStackedWidget;
class TStatusPanelText;
namespace orv::authoring::ui {
class TAlbumViews;
}

namespace Ui {
class TMainForm;
}

// The main window's normal size on a screen of that size: each side is the screen's side
// divided by 100 (integer division first) and multiplied by 80.
QSize MainWindowNormalSize(QSize screen);

// Whether new video projects default to NTSC: only for an English user locale whose time zone
// could be read, when the zone's standard bias (minutes west of UTC) is 300 or more, or -300 or
// less. Otherwise PAL.
bool NtscByDefault(QLocale::Language language, std::optional<int> biasMinutes);

// The system's values the window reads at creation; tests replace them.
struct TMainFormEnvironment {
  QStringList Args;  // the program's arguments without its name
  std::function<QLocale::Language()> UserLanguage;  // default: QLocale::system().language()
  std::function<std::optional<int>()> TimeZoneBias;  // default: the system time zone's standard bias
  // The video page's player (default: Qt Multimedia's); tests give a stand-in.
  std::function<std::unique_ptr<orv::authoring::ui::TVideoPlayer>()> MakePlayer;
  static TMainFormEnvironment System(const QStringList& args);
};

// The window's actions. Most have a twin in each set; some are in one set only (Action() then
// returns null for the other).
enum class TMainAction {
  NewProject, NewVCD1, NewVCD2, NewSVCD, NewPhotoAlbum, OpenProject, SaveProject, SaveProjectAs, CloseProject, Exit,
  StatusBar, ShowExplorer, LargeIcons, SmallIcons, List, Details, Thumbnails, AlbumPreview,
  CheckProject, PreviewProject, Write, CreateProject, Properties, Settings, CaptureVideo,
  Play, Pause, Stop, AddToFavorites, OrganizeFavorites, HelpContents, About,
  PrevPage, NextPage, LabelEditor, AddAlbum, EditPicture, EditOverlay, MoveUp, MoveDown, Convert,
  Count
};
enum TActionSet : int { asMenu = 1, asToolBar = 2, asBoth = 3 };

class TMainForm : public QMainWindow, public TDialogMainForm, public orv::authoring::ui::TVideoViewsHost {
  Q_OBJECT
 public:
  // Content pages of ProjectNoteBook, by index.
  enum TContentPage {
    cpVideos = 0, cpImages, cpAudio, cpMenus, cpSequences, cpDisplayImages, cpDisplayVideo, cpDisplayAudio,
    cpThumbView, cpMainMenuView, cpLabelEdit, cpEditOverlay, cpAlbumPreview
  };

  explicit TMainForm(TMainFormEnvironment env, QWidget* parent = nullptr);
  ~TMainForm() override;

  Ui::TMainForm* ui() const { return FUi.get(); }

  // The action of a set (asMenu or asToolBar); null when that set has no such action.
  QAction* Action(TMainAction action, TActionSet set) const;
  // Enables or disables the actions in the given sets together.
  void SetActionsEnabled(std::initializer_list<TMainAction> actions, TActionSet sets, bool enabled);
  void SetActionsChecked(std::initializer_list<TMainAction> actions, TActionSet sets, bool checked);

  // Content pages by index and by page name ("VIDEOS" ... "AlbumPreview"); false for an unknown name.
  void ShowContentPage(int index);
  bool ShowContentPage(const QString& name);
  int ContentPageIndex() const;
  QString ContentPageName() const;
  QWidget* ContentPage(const QString& name) const;
  // The upper notebook: "PROJECTS" (a project is shown) or "STARTUP" (none).
  void ShowProjectsPage(bool projects);
  bool OnStartupPage() const;

  // The status bar: its text panel and gauge (0..100; hidden from input while disabled).
  TStatusPanelText* StatusPanel() const { return FStatusText; }
  QProgressBar* Gauge() const { return FGauge; }
  void SetGauge(int percent);

  // Brackets a long operation: disables the project's actions and the window; UnlockAfterWork
  // enables them again as the project allows and shows the video page. Prefer TWorkGuard.
  void LockForWork();
  void UnlockAfterWork();

  // The window's own operations other parts call.
  // The window's state for a project just made or opened (project pages, size bar, the project's
  // actions) and for none (the start-up page).
  void ShowProjectOpened();
  void ShowNoProject();
  void DisableMoveActions();
  void SetProjectNodeText();
  void ListStyleEnabling();

  // State other parts read and write.
  bool ProjectOpen = false;
  QString ProjectKind;   // "VideoCD" once a project was made or opened
  QString ProjectName;
  bool CreatingProject = false;
  bool Shown() const { return FShown; }
  bool HasStartupProject = false;
  TLabelEditForm* FLabelEditor = nullptr;  // in the label page, made when the window is first shown
  QString StartupProject;
  bool VideoListActive = false;
  bool PicturesAsList = true;
  qint64 NextFilePosition = 0;

  // Saves the open project before the window closes, as the project actions do; returns false
  // when the user cancelled (the window then stays open). Set by the project actions.
  std::function<bool()> SaveBeforeClose;

  // The pieces wired into the window.
  orv::authoring::ui::TVideoViews& Views() const { return *FViews; }
  TProjectFileActions& FileActions() { return FFileActions; }
  TVideoDiscActions& DiscActions() { return FDiscActions; }
  orv::authoring::ui::TAlbumViews& AlbumViews() const { return *FAlbumViews; }

  // TMainFormServices
  void EnableAction(TAuthoringAction action, bool enabled) override;
  void SetCaption(const QString& caption) override;
  void StatusText(const QString& text) override;
  void RepaintSizeBar() override;
  void ResetVideoViews(const QString& projectName) override;
  void AddVideoView(const TVideoObject& item) override;
  void RefreshVideoList() override;
  void ResetAlbumViews(const QString& projectName) override;
  void AddAlbumView(const TAlbumObject& album, int albumNumber) override;
  void AddPictureView(const TImageObject& picture, int albumNumber) override;
  void SelectFirstAlbum() override;
  bool InputAlbumName(const QString& caption, const QString& prompt, QString& name) override;
  // The verification log in its window, modal, with "&Ignore"; the log-ignore flag tells how
  // the user closed it. Nothing is shown for an empty log.
  void ShowVerifyLog() override;
  // TDialogMainForm
  void ShowStartPage() override;
  void SetWindowEnabled(bool enabled) override { setEnabled(enabled); }
  void ReleaseViews() override;
  void ShowProjectPage(bool album) override;
  void SetSourceFolder(const QString& folder, const QString& mask) override;
  bool ConvertMarked() override;
  bool SelectedPicture(int& album, int& picture) const override;
  void AlbumPictureChanged(int album, int picture) override;
  bool HasAlbumProgressWindow() const override { return true; }
  bool AlbumProgress(const QString& text, int item, int count) override;
  void CloseAlbumProgress() override;
  // TVideoViewsHost
  TMainFormServices& Services() override { return *this; }
  void EnableViewAction(orv::authoring::ui::TVideoViewAction action, bool enabled, bool menuOnly = false) override;
  void ShowContentPage(orv::authoring::ui::TVideoContentPage page) override;
  void SetTopCaption(const QString& caption, const QIcon& icon) override;
  bool WindowShown() const override { return FShown; }
  QStringList AskVideoFiles(const QString& startFolder) override;
  void ShowProjectProperties() override;
  void ShowVideoProperties(TVideoObject& item, bool fromTree) override;
  QAction* CaptureAction() override { return Action(TMainAction::CaptureVideo, asMenu); }
  QAction* ConvertAction() override { return Action(TMainAction::Convert, asMenu); }

  // The Convert action: marks the videos chosen in the video list (when it was the view worked in
  // last) or the project tree for conversion, asking about videos converted already, and runs
  // the conversion window on them.
  void ConvertVideo();
  // Files chosen in the explorer's file list (double click): to the open video project, or to the
  // chosen album of a photo album; without a project a message says one is needed.
  bool AddSourceFiles(const QStringList& paths);
  // Large icons (0), Small icons (1), List (2), Details (3): the explorer's file list when it was
  // the list worked in last, else the video list or the album's picture list.
  void SetViewStyle(int style);
  // Checks the style action (both sets) that matches a list's style: 1 the video list, 6 the
  // explorer's file list; other numbers do nothing.
  void UpdateViewStyleActions(int list);
  // The second views the styles switch to: the video list as icons, the file list in details.
  class QListView* VideoIconList() const { return FVideoIcons; }
  class QTreeView* SourceDetails() const { return FSourceDetails; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateActions();
  void BuildMenus();
  void BuildToolBar();
  void CreateStatusBar();
  void CreateExplorer();
  void WireViews();
  void WireActions();

  std::unique_ptr<Ui::TMainForm> FUi;
  TMainFormEnvironment FEnv;
  QAction* FActions[static_cast<int>(TMainAction::Count)][2] = {};
  TStatusPanelText* FStatusText = nullptr;
  QProgressBar* FGauge = nullptr;
  QLabel* FStatusRight = nullptr;
  bool FShown = false;
  bool FShowHandled = false;
  std::unique_ptr<orv::authoring::ui::TVideoViews> FViews;
  orv::authoring::ui::TAlbumViews* FAlbumViews = nullptr;  // a child of the window
  TProjectFileActions FFileActions{*this};
  TVideoDiscActions FDiscActions{*this};
  class QFileSystemModel* FFolders = nullptr;
  class QFileSystemModel* FFiles = nullptr;
  class QListView* FVideoIcons = nullptr;
  class QTreeView* FSourceDetails = nullptr;
  bool FSourceListActive = false;  // the explorer's file list was the list focused last
};

// A long operation's bracket as an object: locks the window when made and unlocks it when it
// ends, also when the operation raises.
class TWorkGuard {
 public:
  explicit TWorkGuard(TMainForm& form) : FForm(form) { FForm.LockForWork(); }
  ~TWorkGuard() { FForm.UnlockAfterWork(); }
  TWorkGuard(const TWorkGuard&) = delete;
  TWorkGuard& operator=(const TWorkGuard&) = delete;

 private:
  TMainForm& FForm;
};
