/*
 * Builds and runs the main window: its paired menu and tool-bar actions, the explorer, the project
 * views and the status bar. The constructor makes the actions first, then the menus and bars that
 * show them, loads the settings, and last creates the explorer and views and connects the
 * commands. A command goes from an action through WireActions to the file, disc, album or video
 * helpers, which come back through the small forwarding methods here. Project, ProjectOpen and the
 * project's WorkMode decide which actions are enabled. Views must let go of a project before it is
 * destroyed, an order that closeEvent keeps.
 */
#include "authoring/ui/MainForm.h"
#include "authoring/ui/AlbumDiscActions.h"
#include "authoring/ui/PictureEditor.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QApplication>
#include <QFileSystemModel>
#include <QListView>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <QItemSelectionModel>
#include <QStyle>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimeZone>
#include <QToolBar>
#include <QTreeWidget>

#include <cstdio>

#include "authoring/ui/CaptureForm.h"
#include "authoring/ui/AlbumDialogs.h"
#include "authoring/ui/AlbumPreviews.h"
#include "authoring/ui/AlbumViews.h"
#include "authoring/ui/LayoutSwitches.h"
#include "authoring/ui/ConvertAction.h"
#include "authoring/ui/PreviewProject.h"
#include "authoring/ui/ProjectCheckAction.h"
#include "authoring/ui/PropertyDialogs.h"
#include "authoring/ui/ProjectWizard.h"
#include "authoring/ui/Favourites.h"
#include "authoring/ui/HelpCommands.h"
#include "base/ui/EndOnSignal.h"
#include "authoring/ui/LabelPage.h"
#include "authoring/ui/SettingsForm.h"
#include "authoring/core/CheckFiles.h"
#include "authoring/core/VerifyLog.h"
#include "base/ui/About.h"
#include "base/ui/ExtControls.h"
#include "base/ui/VerifyLogForm.h"
#include "platform/registry/Registry.h"
#include "platform/win/DialogService.h"
#include "ui_MainForm.h"

namespace {

const QString kAppTitle = QStringLiteral("Reelmark");

// One action of the window: its name in each set (empty: not in that set), its text, whether it
// is checked like a switch.
struct TActionInfo {
  TMainAction Action;
  // A name that is missing from a set is an empty string, not a null pointer: CreateActions looks
  // at its first character without testing the pointer.
  const char* MenuName;
  const char* ToolName;
  const char* Text;
  bool Checkable;
};

// clang-format off
const TActionInfo kActions[] = {
  {TMainAction::NewProject,       "acNewProject",        "acalNewProject",        "&New",                 false},
  {TMainAction::NewVCD1,          "acNewVCD1",           "",                      "Ne&w VideoCD 1.0",     false},
  {TMainAction::NewVCD2,          "acNewVCD2",           "",                      "New &VideoCD 2.0",     false},
  {TMainAction::NewSVCD,          "acNewSVCD",           "",                      "New S&uperVCD",        false},
  {TMainAction::NewPhotoAlbum,    "acNewPhotoAlbum",     "",                      "New &Photo album",     false},
  {TMainAction::OpenProject,      "acOpenProject",       "acalOpenProject",       "&Open",                false},
  {TMainAction::SaveProject,      "acSaveProject",       "acalSaveProject",       "&Save",                false},
  {TMainAction::SaveProjectAs,    "acSaveProjectAs",     "acalSaveProjectAs",     "S&ave As ...",         false},
  {TMainAction::CloseProject,     "acCloseProject",      "",                      "&Close",               false},
  {TMainAction::Exit,             "acExit",              "",                      "E&xit",                false},
  {TMainAction::StatusBar,        "acStatusbar",         "",                      "&Statusbar",           true},
  {TMainAction::ShowExplorer,     "acShowExplorer",      "acalShowExplorer",      "S&how explorer",       true},
  {TMainAction::LargeIcons,       "acLargeIcons",        "acalLargeIcons",        "&Large Icons",         true},
  {TMainAction::SmallIcons,       "acSmallIcons",        "acalSmallIcons",        "S&mall Icons",         true},
  {TMainAction::List,             "acList",              "acalList",              "L&ist",                true},
  {TMainAction::Details,          "acDetails",           "acalDetails",           "&Details",             true},
  {TMainAction::Thumbnails,       "acThumbnails",        "acalThumbnails",        "&Thumbnails",          true},
  {TMainAction::AlbumPreview,     "acAlbumPreview",      "acalAlbumPreview",      "&Album preview",       true},
  {TMainAction::CheckProject,     "acCheckProject",      "acalCheckProject",      "&Check project",       false},
  {TMainAction::PreviewProject,   "acPreviewProject",    "acalPreviewProject",    "&Preview project",     false},
  {TMainAction::Write,            "acCreateVideoCD",     "acalCreateVCD",         "&Write",               false},
  {TMainAction::CreateProject,    "acCreateVirtualCD",   "acalCreateVirtualCD",   "C&reate project",      false},
  {TMainAction::Properties,       "acProjectProperties", "acalProperties",        "Pr&operties",          false},
  {TMainAction::Settings,         "acSettings",          "",                      "&Settings",            false},
  {TMainAction::CaptureVideo,     "acCaptureVideo",      "",                      "&Capture video",       false},
  {TMainAction::Play,             "acPlay",              "acalPlay",              "&Play",                false},
  {TMainAction::Pause,            "acPause",             "acalPause",             "P&ause",               false},
  {TMainAction::Stop,             "acStop",              "acalStop",              "&Stop",                false},
  {TMainAction::AddToFavorites,   "acAddToFavorites",    "",                      "&Add to favorites",    false},
  {TMainAction::OrganizeFavorites,"acOrganizeFavorites", "",                      "&Organize favorites",  false},
  {TMainAction::HelpContents,     "acHelpContents",      "",                      "&Contents",            false},
  {TMainAction::About,            "acAbout",             "",                      "A&bout",               false},
  {TMainAction::PrevPage,         "acPrevPage",          "acalPrevPage",          "Previous",             false},
  {TMainAction::NextPage,         "acNextPage",          "acalNextPage",          "Next",                 false},
  {TMainAction::LabelEditor,      "acLabelEditor",       "acalLabelEditor",       "Label editor",         false},
  {TMainAction::AddAlbum,         "acNewAlbum",          "acalNewAlbum",          "Add album",            false},
  {TMainAction::EditPicture,      "acEditPicture",       "acalEditPicture",       "Edit picture",         true},
  {TMainAction::EditOverlay,      "",                    "acalEditOverlay",       "Edit overlay",         true},
  {TMainAction::MoveUp,           "acMoveUp",            "acalMoveUp",            "Move up",              false},
  {TMainAction::MoveDown,         "acMoveDown",          "acalMoveDown",          "Move down",            false},
  {TMainAction::Convert,          "acConvertVideo",      "Action34",              "Convert",              false},
};
// clang-format on
static_assert(std::size(kActions) == static_cast<std::size_t>(TMainAction::Count));

// The column of FActions for one set. Whatever is not asToolBar gives 0, asBoth included, so
// callers that mean both sets have to ask for them one after the other, as SetActionsEnabled does.
int SetIndex(TActionSet set) { return set == asToolBar ? 1 : 0; }

}  // namespace

// About 80 percent of the screen. The division comes first and drops the remainder: a width of
// 1366 gives 13 * 80 = 1040, a height of 768 gives 7 * 80 = 560. A side below 100 pixels gives 0.
QSize MainWindowNormalSize(QSize screen) {
  return QSize(screen.width() / 100 * 80, screen.height() / 100 * 80);
}

// True for an English system at least five hours from UTC on either side. A bias of 300 (UTC-5)
// and one of -600 (UTC+10) both give true, 0 and 299 give false. An unknown bias counts as false.
bool NtscByDefault(QLocale::Language language, std::optional<int> biasMinutes) {
  if (language != QLocale::English || !biasMinutes) return false;
  return *biasMinutes >= 300 || *biasMinutes <= -300;
}

// Reads the real system through functions, so a caller can put others in their place before
// handing the environment to the window. Language and time zone are looked up when the functions
// are called, not here.
TMainFormEnvironment TMainFormEnvironment::System(const QStringList& args) {
  TMainFormEnvironment env;
  env.Args = args;
  env.UserLanguage = [] { return QLocale::system().language(); };
  // Qt counts seconds east of UTC, so the sign is turned and the result divided by 60: an offset
  // of -18000 seconds becomes a bias of 300, which just reaches the limit in NtscByDefault.
  env.TimeZoneBias = []() -> std::optional<int> {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid()) return std::nullopt;
    // The bias counts minutes west of UTC, without daylight saving time.
    return -zone.standardTimeOffset(QDateTime::currentDateTimeUtc()) / 60;
  };
  return env;
}

// The order of the steps matters. BuildMenus and BuildToolBar fetch actions that CreateActions has
// made, CreateExplorer reads the folder from the loaded settings, and the views must exist before
// a connected command can run.
TMainForm::TMainForm(TMainFormEnvironment env, QWidget* parent)
    : QMainWindow(parent), FUi(std::make_unique<Ui::TMainForm>()), FEnv(std::move(env)) {
  FUi->setupUi(this);
  // A program argument that names an existing file is the project to open once shown.
  if (!FEnv.Args.isEmpty() && QFileInfo(FEnv.Args.front()).isFile()) {
    // Only the first argument is looked at. The path is just noted here; nothing is opened while
    // the window is still being built.
    HasStartupProject = true;
    StartupProject = FEnv.Args.front();
  }
  WriteCompleted = true;
  NextFilePosition = 0;
  setWindowTitle(kAppTitle);

  CreateActions();
  BuildMenus();
  BuildToolBar();
  CreateStatusBar();

  Settings.Load();
  Settings.Save();  // every default that loading filled in is written back

  // One sixth goes to the left pane: a panel 600 pixels wide is split into 100 and 500. WireViews
  // sets the project splitter again after it has put its own tree there.
  const int side = FUi->MainClientPanel->width() / 6;
  FUi->ProjectSplitter->setSizes({side, FUi->MainClientPanel->width() - side});
  FUi->SourceSplitter->setSizes({side, FUi->MainClientPanel->width() - side});

  // CreateActions has already connected the toggled signals, so these checks also show the status
  // bar and the explorer panel. The menu twin is enough for ShowExplorer because its handler marks
  // the tool-bar twin too; LargeIcons has no such handler and needs both sets.
  SetActionsChecked({TMainAction::StatusBar, TMainAction::ShowExplorer}, asMenu, true);
  SetActionsChecked({TMainAction::LargeIcons}, asBoth, true);
  CreatingProject = false;
  ProjectOpen = false;
  ProjectName.clear();

  ShowContentPage(cpVideos);
  ShowProjectsPage(false);

  // The NTSC default of new video projects.
  const QLocale::Language language = FEnv.UserLanguage ? FEnv.UserLanguage() : QLocale::system().language();
  const std::optional<int> bias = FEnv.TimeZoneBias ? FEnv.TimeZoneBias() : std::nullopt;
  // For an English system with a known bias the loaded standard is replaced: a bias of 300 sets 1,
  // a bias of 0 sets 0. For another language, or without a bias, the loaded value stays.
  if (language == QLocale::English && bias) Settings.DefaultVideoStandard = NtscByDefault(language, bias) ? 1 : 0;

  FUi->LowerNoteBook->setCurrentIndex(0);
  FUi->Panel49->hide();
  FUi->CDSizePanelBack->hide();
  FUi->CDSizePanel->hide();

  // The user's own choice of the start page overrides the machine's; absent, it is written as
  // shown and the machine's value decides this start.
  {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKey("Software\\Orv\\Reelmark", true)) {
      // When the key cannot be opened, neither branch runs and ShowWelcomeForm keeps the value
      // that Settings.Load gave it.
      if (reg.ValueExists("ShowAtAppStart"))
        Settings.ShowWelcomeForm = reg.ReadBool("ShowAtAppStart");
      else
        reg.WriteBool("ShowAtAppStart", true);
      reg.CloseKey();
    }
  }
  PicturesAsList = true;
  // The explorer comes first because the focus handler in WireViews compares against its file
  // lists. Its first folder change already happens in this call, before the project views exist,
  // so that path must not touch FViews or FAlbumViews.
  CreateExplorer();
  WireViews();
  WireActions();
}

// Replaces the placeholders of the designed form with the live views and points the FUi members at
// them. Code that goes through FUi->ProjectTree or FUi->VideoListView afterwards reaches the live
// widgets, so those pointers must not be copied before this has run.
void TMainForm::WireViews() {
  using namespace orv::authoring::ui;
  std::unique_ptr<TVideoPlayer> player;
  // A player supplied by the environment takes the place of the multimedia one, and the FFmpeg
  // backend is then not selected. The backend is chosen before the player is constructed.
  if (FEnv.MakePlayer) {
    player = FEnv.MakePlayer();
  } else {
    UseFfmpegMediaBackend();
    player = std::make_unique<TMultimediaPlayer>(this);
  }
  FViews = std::make_unique<TVideoViews>(*this, std::move(player), this);
  // The views' own tree, list, video page and size bar take the places the layout keeps for them.
  auto take = [](QWidget* place, QWidget* view) {
    // The new view takes over the object name, so a lookup by name still finds it. replaceWidget
    // hands the old layout item to the caller, who must delete it, and it leaves the placeholder
    // alive, so that is deleted as well. The caller's FUi pointer dangles until it is set on the
    // next line.
    view->setObjectName(place->objectName());
    delete place->parentWidget()->layout()->replaceWidget(place, view);
    delete place;
  };
  TVideoDropView* tree = FViews->ProjectTree();
  tree->setObjectName(QStringLiteral("ProjectTree"));
  // A splitter is not a layout, so `take` cannot serve here. The replaced tree is not deleted by
  // the splitter, which is why the next line does it before FUi->ProjectTree is pointed at the new
  // one.
  FUi->ProjectSplitter->replaceWidget(0, tree);
  delete FUi->ProjectTree;
  FUi->ProjectTree = tree;
  take(FUi->VideoListView, FViews->VideoListView());
  FUi->VideoListView = FViews->VideoListView();
  take(FUi->DSVideoPanel, FViews->VideoPage());
  FUi->DSVideoPanel = FViews->VideoPage();
  FUi->CDSizePanelBackLayout->addWidget(FViews->SizeBar(), 1);
  FUi->lCurrSize->hide();  // the size bar carries its own size text
  // The video list as icons: a second view of the same rows and selection, shown for the icon
  // styles.
  FVideoIcons = new QListView(FViews->VideoListView()->parentWidget());
  FVideoIcons->setObjectName(QStringLiteral("VideoIconList"));
  FVideoIcons->setModel(FViews->VideoListView()->model());
  // setModel gives a view a selection model of its own, so the shared one has to be set after it,
  // and both views must show the same model. Rows selected among the icons are then selected in
  // the list too, where ConvertVideo reads them.
  FVideoIcons->setSelectionModel(FViews->VideoListView()->selectionModel());
  FVideoIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FVideoIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FViews->VideoListView()->parentWidget()->layout()->addWidget(FVideoIcons);
  FVideoIcons->hide();
  // Focus in the icons counts as focus in the video list.
  connect(FVideoIcons, &QListView::clicked, this, [this] { FViews->ActiveViewName = QStringLiteral("VIDEOLISTVIEW"); });
  // The list the view styles act on: the explorer's file list once the user worked in it, the
  // project's lists once the user worked in one of them.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // No widget, or one that is none of the lists below, leaves FSourceListActive as it was.
    // Clicking a tool-bar button therefore does not change which list the view styles act on.
    if (!now) return;
    if (now == FUi->SourceList || now == FSourceDetails) {
      // The styles then act on the file list, whatever the project's page allows.
      FSourceListActive = true;
      using A = TMainAction;
      SetActionsEnabled({A::LargeIcons, A::SmallIcons, A::List, A::Details}, asBoth, true);
      UpdateViewStyleActions(6);
    } else if (now == FViews->ProjectTree() || now == FViews->VideoListView() || now == FVideoIcons ||
               now == FUi->SourceTree || FUi->ProjectNoteBook->isAncestorOf(now)) {
      FSourceListActive = false;
      // The marks follow the list entered: the explorer's, or a video project's video list.
      if (now == FUi->SourceTree) UpdateViewStyleActions(6);
      else if (Project && Project->WorkMode != wmPhotoAlbum &&
               (now == FViews->ProjectTree() || now == FViews->VideoListView() || now == FVideoIcons))
        UpdateViewStyleActions(1);
    }
  });
  FAlbumViews = new TAlbumViews(*this);
  InstallLayoutSwitches(*this);
  // A splitter fits these numbers to its own width, so they set a ratio of about one to five. The
  // minimum of 1 matters because a size of 0 would hide the tree.
  const int side = std::max(1, width() / 6);
  FUi->ProjectSplitter->setSizes({side, width() - side});
}

// Connects the commands to what they do. Most handlers look at Project when they run, not when
// they are connected, so nothing has to be wired again when another project is opened.
void TMainForm::WireActions() {
  using A = TMainAction;
  // Connects both twins of a command and skips a set that has none. It listens to triggered, which
  // setChecked does not emit: marking an action in code, as UpdateViewStyleActions does, therefore
  // does not run its command.
  auto on = [this](A action, const std::function<void()>& run) {
    for (TActionSet set : {asMenu, asToolBar})
      if (QAction* a = Action(action, set)) connect(a, &QAction::triggered, this, [run] { run(); });
  };
  on(A::NewProject, [this] { RunNewProjectWizard(*this, FFileActions, FDiscActions, this); });
  on(A::NewVCD1, [this] { FFileActions.NewProject(wmVideoCD1); });
  on(A::NewVCD2, [this] { FFileActions.NewProject(wmVideoCD2); });
  on(A::NewSVCD, [this] { FFileActions.NewProject(wmSuperVCD); });
  on(A::NewPhotoAlbum, [this] { FFileActions.NewProject(wmPhotoAlbum); });
  on(A::OpenProject, [this] { FFileActions.Open(); });
  on(A::SaveProject, [this] { FFileActions.Save(); });
  on(A::SaveProjectAs, [this] { FFileActions.SaveAs(); });
  on(A::CloseProject, [this] { FFileActions.Close(); });
  // The kind of project is read at the click. For an album a temporary TAlbumDiscActions is made
  // around the shared FDiscActions and lives for this one call; the casts to void give both
  // branches one type. CreateProject below works the same way.
  on(A::Write, [this] { Project && Project->WorkMode == wmPhotoAlbum ? void(TAlbumDiscActions(*this, FDiscActions, this).Write()) : void(FDiscActions.Write()); });
  on(A::CreateProject, [this] { Project && Project->WorkMode == wmPhotoAlbum ? void(TAlbumDiscActions(*this, FDiscActions, this).CreateProject()) : void(FDiscActions.CreateProject()); });
  on(A::EditPicture, [this] { FAlbumViews->EditPicture(); });
  on(A::Play, [this] { FViews->Player().Play(); });
  on(A::Pause, [this] { FViews->Player().Pause(); });
  on(A::Stop, [this] { FViews->Player().Stop(); });
  on(A::LabelEditor, [this] { ShowLabelEditorPage(*this); });
  on(A::About, [this] { orv::authoring::ui::ShowAboutBox(*this); });
  on(A::Settings, [this] { orv::authoring::ui::ShowSettingsDialog(*this); });
  on(A::AddToFavorites, [this] { orv::authoring::ui::AddFavourite(*this); });
  on(A::OrganizeFavorites, [this] { orv::authoring::ui::OrganizeFavourites(*this); });
  on(A::HelpContents, [this] { orv::authoring::ui::ShowHelpTopic(*this, 0); });
  // Fills menus that BuildMenus has made, so it cannot run before that method.
  orv::authoring::ui::InstallHelpMenus(*this);
  on(A::CheckProject, [this] { RunCheckProject(*this, this); });
  on(A::Properties, [this] {
    if (Project && Project->WorkMode == wmPhotoAlbum)
      orv::authoring::ui::ShowAlbumProjectProperties(*this);
    else
      orv::authoring::ui::RunPropertiesAction(*this, *FViews);
  });
  on(A::Convert, [this] { ConvertVideo(); });
  on(A::CaptureVideo, [this] { orv::authoring::ui::RunCaptureWindow(*this, this); });
  // The preview is handed LockForWork and UnlockAfterWork as a pair, and the same player factory
  // that WireViews uses, so a substituted player serves there as well.
  on(A::PreviewProject, [this] { orv::authoring::ui::RunPreviewProject(*this, this, {[this] { LockForWork(); }, [this] { UnlockAfterWork(); }, FEnv.MakePlayer}); });
  on(A::AddAlbum, [this] { FAlbumViews->AddAlbum(); });
  on(A::MoveUp, [this] { FAlbumViews->Move(-1); });
  on(A::MoveDown, [this] { FAlbumViews->Move(+1); });
  on(A::Thumbnails, [this] { FAlbumViews->ShowThumbnails(); });
  on(A::AlbumPreview, [this] { FAlbumViews->Previews().AlbumPreview(); });
  on(A::PrevPage, [this] { FAlbumViews->Previews().StepPage(-1); });
  on(A::NextPage, [this] { FAlbumViews->Previews().StepPage(+1); });
  on(A::EditOverlay, [this] { FAlbumViews->Previews().EditOverlay(); });
  // The numbers 0 to 3 are positions in the kStyles tables of SetViewStyle and
  // UpdateViewStyleActions. A changed order must be changed in all three places.
  on(A::LargeIcons, [this] { SetViewStyle(0); });
  on(A::SmallIcons, [this] { SetViewStyle(1); });
  on(A::List, [this] { SetViewStyle(2); });
  on(A::Details, [this] { SetViewStyle(3); });
  // closeEvent calls this when the user answers yes. A false result, such as from a cancelled save
  // dialog, keeps the window open.
  SaveBeforeClose = [this] { return FFileActions.Save(); };
}

void TMainForm::RepaintSizeBar() { FViews->RepaintSizeBar(); }
// Called before the project's pictures can go: when video views are set up, when the window
// returns to the start page and when it closes.
void TMainForm::ReleaseViews() {
  if (FAlbumViews) FAlbumViews->ReleaseProject();
}

void TMainForm::ResetVideoViews(const QString& projectName) {
  // An album shown before lets go of its pictures first (the project that holds them goes).
  ReleaseViews();
  FViews->ResetVideoViews(projectName);
}
void TMainForm::AddVideoView(const TVideoObject& item) { FViews->AddVideoView(item); }
void TMainForm::RefreshVideoList() { FViews->RefreshVideoList(); }
void TMainForm::ResetAlbumViews(const QString& projectName) { FAlbumViews->ResetAlbumViews(projectName); }
void TMainForm::AddAlbumView(const TAlbumObject& album, int number) { FAlbumViews->AddAlbumView(album, number); }
void TMainForm::AddPictureView(const TImageObject& picture, int number) { FAlbumViews->AddPictureView(picture, number); }
void TMainForm::SelectFirstAlbum() { FAlbumViews->SelectFirstAlbum(); }
bool TMainForm::SelectedPicture(int& album, int& picture) const { return FAlbumViews->SelectedPicture(album, picture); }
void TMainForm::AlbumPictureChanged(int album, int picture) { FAlbumViews->PictureChanged(album, picture); }
bool TMainForm::AlbumProgress(const QString& text, int item, int count) { return AlbumBuildProgress(*this, text, item, count); }
void TMainForm::CloseAlbumProgress() { orv::authoring::ui::CloseAlbumProgress(*this); }
// The first two texts are ignored; just the name is passed on, and it carries the answer back to
// the caller.
bool TMainForm::InputAlbumName(const QString&, const QString&, QString& name) { return FAlbumViews->AskAlbumName(name); }

// Collects the videos to convert from the view last worked in, the video list or the project tree,
// marks them and then runs the conversion. It does nothing without a project or for a photo album.
void TMainForm::ConvertVideo() {
  using orv::authoring::ui::TVideoViews;
  if (!Project || Project->WorkMode == wmPhotoAlbum) return;
  std::vector<TVideoObject*> items;
  bool several = false;
  QTreeWidget* list = FViews->VideoListView();
  if (FViews->ActiveViewName == QLatin1String("VIDEOLISTVIEW")) {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.size() > 1) {
      // From the first selected row to the last row, the selected ones.
      several = true;
      int first = list->topLevelItemCount();
      // selectedItems has no promised order, so the smallest row index is searched for. It starts
      // at the row count, which is beyond the last row.
      for (QTreeWidgetItem* row : selected) first = std::min(first, list->indexOfTopLevelItem(row));
      // Walking the rows keeps the videos in list order, whatever order they were clicked in. With
      // rows 4 and 2 selected out of six, the walk goes from 2 to 5 and collects 2, then 4. Rows
      // without a video are left out.
      for (int i = std::max(first, 0); i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
          if (TVideoObject* v = TVideoViews::ItemOf(list->topLevelItem(i))) items.push_back(v);
    } else {
      if (list->topLevelItemCount() == 0 || selected.isEmpty()) return;
      items.push_back(TVideoViews::ItemOf(selected.front()));
    }
  } else {
    // Outside the video list the tree's current node counts. A node that stands for no video
    // leaves the list empty, and MarkForConversion is still asked.
    QTreeWidgetItem* node = FViews->ProjectTree()->currentItem();
    if (!node) return;
    if (TVideoObject* v = TVideoViews::ItemOf(node)) items.push_back(v);
  }
  // A refusal ends the command before a conversion starts. The size bar below is repainted
  // whatever the conversion returns, since its result is not looked at.
  if (!MarkForConversion(*this, items)) return;
  RunProjectConversion(*this, false, this, {}, several);
  RepaintSizeBar();
}

// The common way in for files picked in the explorer. Both a project object and the open flag are
// needed; otherwise the user is told and nothing is added. The kind of project then decides
// whether the chosen album or the video list receives the files.
bool TMainForm::AddSourceFiles(const QStringList& paths) {
  if (!Project || !ProjectOpen) {
    MessageBox(QStringLiteral("Please make or open a project first: the files are added to it."), kAppTitle,
               mbOK | mbIconInformation);
    return false;
  }
  return Project->WorkMode == wmPhotoAlbum ? FAlbumViews->AddToChosenAlbum(paths) : FViews->AddVideoFiles(paths);
}

// Applies style 0 (large icons), 1 (small icons), 2 (list) or 3 (details) to the list last worked
// in; another number changes nothing. Details is a separate widget in both places, so a change of
// style can mean hiding one view and showing its partner.
void TMainForm::SetViewStyle(int style) {
  using A = TMainAction;
  if (style < 0 || style > 3) return;
  static const A kStyles[] = {A::LargeIcons, A::SmallIcons, A::List, A::Details};
  if (FSourceListActive) {
    FUi->SourceList->setVisible(style != 3);
    FSourceDetails->setVisible(style == 3);
    if (style != 3) orv::authoring::ui::SetIconListStyle(FUi->SourceList, style);
    // The view shown takes the focus the hidden one had: the file list stays the one worked in.
    (style == 3 ? static_cast<QWidget*>(FSourceDetails) : FUi->SourceList)->setFocus();
    // Hiding the focused view can pass the focus to some other widget, and the focusChanged
    // handler may then have cleared the flag. It is set again so that the next style still goes to
    // the file list.
    FSourceListActive = true;
    // The menu twins belong to no action group, so the three other styles have to be unchecked by
    // hand.
    for (int i = 0; i < 4; ++i) SetActionsChecked({kStyles[i]}, asBoth, i == style);
    return;
  }
  if (Project && Project->WorkMode != wmPhotoAlbum) {
    // The tree widget with its columns serves as details, the icon view serves styles 0 to 2. Both
    // share rows and selection, so switching between them loses neither.
    FViews->VideoListView()->setVisible(style == 3);
    FVideoIcons->setVisible(style != 3);
    if (style != 3) orv::authoring::ui::SetIconListStyle(FVideoIcons, style);
  }
  // The album's picture list; for a video project the video page and the check marks.
  FAlbumViews->SetListStyle(style);
}

// Shows the collected messages in a modal box and then empties the log. exec returns when the box
// has been closed, so the user's choice is read after it. An empty log shows no box.
void TMainForm::ShowVerifyLog() {
  TVerifyLog& log = VerifyLog();
  if (!log.IsEmpty()) {
    // A child of the window only while the window takes input (a window running over it has
    // disabled it).
    TVerifyLogForm form(isEnabled() ? this : nullptr);
    form.setObjectName(QStringLiteral("VerifyLogForm"));
    form.setWindowTitle(log.Caption);
    form.SetLines(log.Lines);
    form.btnIgnore->show();
    form.exec();
    log.Ignore = form.Ignored();
  }
  log.Clear();
}

void TMainForm::ShowStartPage() { ShowNoProject(); }
// The flag is ignored: ShowProjectOpened reads the kind of project from Project->WorkMode itself.
void TMainForm::ShowProjectPage(bool) { ShowProjectOpened(); }

// The mask holds patterns parted by semicolons: \"*.mpg;;*.avi\" gives two, as empty parts are
// skipped. An empty mask keeps the present filters, and a path that is no folder leaves the tree
// where it is. Setting the tree's index also refills the file list, through the signal connected
// in CreateExplorer.
void TMainForm::SetSourceFolder(const QString& folder, const QString& mask) {
  if (!mask.isEmpty()) FFiles->setNameFilters(mask.split(QLatin1Char(';'), Qt::SkipEmptyParts));
  if (QFileInfo(folder).isDir()) FUi->SourceTree->setCurrentIndex(FFolders->index(folder));
}

// Passes true where ConvertVideo passes false, and marks nothing itself. Without a project the
// result is false and no conversion starts.
bool TMainForm::ConvertMarked() { return Project && RunProjectConversion(*this, true, this); }

// Translates the views' own action names into the window's, so the views need not know
// TMainAction. ViewStyles stands for four actions at once. With menuOnly the tool-bar twins keep
// their state.
void TMainForm::EnableViewAction(orv::authoring::ui::TVideoViewAction action, bool enabled, bool menuOnly) {
  using V = orv::authoring::ui::TVideoViewAction;
  using A = TMainAction;
  const TActionSet sets = menuOnly ? asMenu : asBoth;
  switch (action) {
    case V::MoveUp: SetActionsEnabled({A::MoveUp}, sets, enabled); break;
    case V::MoveDown: SetActionsEnabled({A::MoveDown}, sets, enabled); break;
    case V::Play: SetActionsEnabled({A::Play}, sets, enabled); break;
    case V::Pause: SetActionsEnabled({A::Pause}, sets, enabled); break;
    case V::Stop: SetActionsEnabled({A::Stop}, sets, enabled); break;
    case V::ViewStyles: SetActionsEnabled({A::LargeIcons, A::SmallIcons, A::List, A::Details}, sets, enabled); break;
    case V::Convert: SetActionsEnabled({A::Convert}, sets, enabled); break;
  }
}

void TMainForm::ShowContentPage(orv::authoring::ui::TVideoContentPage page) {
  // The enum's values are used as page numbers of ProjectNoteBook, so the two must keep the same
  // order.
  ShowContentPage(static_cast<int>(page));
  // The video list is the list looked at: the style marks are its own.
  if (page == orv::authoring::ui::TVideoContentPage::VideoList) UpdateViewStyleActions(1);
}

void TMainForm::SetTopCaption(const QString& caption, const QIcon&) { FUi->TopPanel->setText(caption); }

QStringList TMainForm::AskVideoFiles(const QString& startFolder) {
  return orv::authoring::ui::AskVideoFilesDialog(this, startFolder);
}

void TMainForm::ShowProjectProperties() {
  // The callback takes over the new name, but SetProjectNodeText reads Project->ProjectName. The
  // tree therefore shows the new name only if the dialog has stored it in the project before
  // calling back.
  orv::authoring::ui::ShowProjectPropDialog(*this, this, [this](const QString& name) {
    ProjectName = name;
    SetProjectNodeText();
  });
}
void TMainForm::ShowVideoProperties(TVideoObject& item, bool) {
  orv::authoring::ui::ShowVideoPropDialog(item, item.VideoFileName, this);
}

// Defined here and not in the header because the unique_ptr to Ui::TMainForm needs the complete
// type to delete it, and that comes from ui_MainForm.h.
TMainForm::~TMainForm() = default;

// Uses two file system models, one for the folder tree and one for the files. An index of one
// means nothing in the other, so every step from one to the other goes through the file path.
void TMainForm::CreateExplorer() {
  // The folder tree and the file list below it: files are dragged from here into the project.
  auto* folders = FFolders = new QFileSystemModel(this);
  folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  folders->setRootPath(QDir::rootPath());
  FUi->SourceTree->setModel(folders);
  // Keeps the name column alone; the model's other columns would crowd the narrow tree.
  for (int c = 1; c < folders->columnCount(); ++c) FUi->SourceTree->hideColumn(c);
  auto* files = FFiles = new QFileSystemModel(this);
  // AllDirs lists folders whatever the name filters say. Without it the patterns below, which fit
  // video files, would also hide the folders that a double click is meant to open.
  files->setFilter(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
  files->setNameFilters(QStringList{QStringLiteral("*.VOB"), QStringLiteral("*.IFO"), QStringLiteral("*.MPG"),
                                     QStringLiteral("*.MPEG"), QStringLiteral("*.AVI"), QStringLiteral("*.QT"),
                                     QStringLiteral("*.MOV")} +
                         ConvertibleVideoPatterns());
  // Files that do not match are hidden; with the default they would be listed but greyed.
  files->setNameFilterDisables(false);
  files->setOption(QFileSystemModel::DontWatchForChanges, false);
  FUi->SourceList->setModel(files);
  FUi->SourceList->setDragDropMode(QAbstractItemView::DragOnly);
  // The Details style of the file list: the same files with size, type and date.
  FSourceDetails = new QTreeView(FUi->SourceList->parentWidget());
  FSourceDetails->setObjectName(QStringLiteral("SourceListDetails"));
  FSourceDetails->setModel(files);
  // Set after setModel, which installs a selection model of its own. Sharing it keeps the
  // selection when SetViewStyle swaps the two views.
  FSourceDetails->setSelectionModel(FUi->SourceList->selectionModel());
  FSourceDetails->setRootIsDecorated(false);
  FSourceDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FSourceDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FSourceDetails->setDragEnabled(true);
  FSourceDetails->setDragDropMode(QAbstractItemView::DragOnly);
  FUi->SourceSplitter->insertWidget(FUi->SourceSplitter->indexOf(FUi->SourceList) + 1, FSourceDetails);
  FSourceDetails->hide();
  // setRootPath returns the index of the folder in the file model, and both file views need it as
  // their root, the hidden one too, so that a later change of style shows the same folder. For
  // \"/video/tapes\" the panel reads \"tapes\" after two blanks.
  auto showFolder = [this, folders, files](const QModelIndex& index) {
    const QString path = folders->filePath(index);
    const QModelIndex root = files->setRootPath(path);
    FUi->SourceList->setRootIndex(root);
    FSourceDetails->setRootIndex(root);
    FUi->BottomPanel->setText(QStringLiteral("  ") + QFileInfo(path).fileName());
  };
  // The selection model exists once setModel has been called, so the connection has to come after
  // that. It also has to come before the start folder is chosen below, or the file list would not
  // follow that first choice.
  connect(FUi->SourceTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [showFolder](const QModelIndex& current) { showFolder(current); });
  // A double click opens a folder, and adds a file to the open project as a drop would.
  auto open = [this, folders, files](const QModelIndex& index) {
    if (files->isDir(index)) {
      // Moving the tree is enough: its currentChanged signal runs showFolder, which fills the file
      // list, so tree and list cannot show different folders.
      FUi->SourceTree->setCurrentIndex(folders->index(files->filePath(index)));
      return;
    }
    AddSourceFiles({files->filePath(index)});
  };
  connect(FUi->SourceList, &QAbstractItemView::doubleClicked, this, open);
  connect(FSourceDetails, &QAbstractItemView::doubleClicked, this, open);
  // A stored folder that no longer exists is replaced by the home folder for this start; the
  // setting itself is not changed.
  const QString start = QFileInfo(Settings.VideoFolder).isDir() ? Settings.VideoFolder : QDir::homePath();
  const QModelIndex at = folders->index(start);
  FUi->SourceTree->setCurrentIndex(at);
  FUi->SourceTree->scrollTo(at);
}

// Brings the window into the state for an open project. Actions are first enabled as for a video
// project, and an album then takes back what it cannot do, so the album branch has to stay after
// the general one.
void TMainForm::ShowProjectOpened() {
  using A = TMainAction;
  ProjectOpen = true;
  ProjectKind = QStringLiteral("VideoCD");
  ProjectName = Project ? Project->ProjectName : QString();
  ShowProjectsPage(true);
  FUi->CDSizePanel->show();
  FUi->CDSizePanelBack->show();
  SetActionsEnabled({A::Write, A::CreateProject, A::CheckProject, A::Properties, A::LabelEditor, A::SaveProjectAs},
                    asBoth, true);
  // Until the first showEvent has run, previewing stays disabled even with a project open.
  SetActionsEnabled({A::PreviewProject}, asBoth, FShown);
  SetActionsEnabled({A::CaptureVideo}, asMenu, true);
  // Convert acts on the video selected in the project's tree: a project just shown has none (an
  // album none at all); the selection of one enables it again.
  SetActionsEnabled({A::Convert}, asBoth, false);
  if (Project && Project->WorkMode == wmPhotoAlbum) {
    // An album has no player: what a video of the project shown before enabled goes.
    SetActionsEnabled({A::PreviewProject, A::CheckProject, A::Play, A::Pause, A::Stop}, asBoth, false);
    SetActionsEnabled({A::AddAlbum, A::EditPicture}, asBoth, true);
  }
  // A project named Holiday gives the title \"Reelmark - Holiday\".
  if (Project) SetCaption(kAppTitle + QStringLiteral(" - ") + Project->ProjectName);
  // A video project opens on its video list, whose style the marks show.
  if (Project && Project->WorkMode != wmPhotoAlbum) UpdateViewStyleActions(1);
}

// Takes the window back to the start page and disables what needs a project. The Project object is
// not destroyed here; the album views just let go of its pictures.
void TMainForm::ShowNoProject() {
  using A = TMainAction;
  ProjectOpen = false;
  ProjectName.clear();
  ShowProjectsPage(false);
  FUi->CDSizePanel->hide();
  SetActionsEnabled({A::Write, A::CreateProject, A::CheckProject, A::PreviewProject, A::Properties, A::AddAlbum,
                     A::LabelEditor, A::EditPicture, A::SaveProject, A::SaveProjectAs, A::MoveUp, A::MoveDown,
                     A::Play, A::Pause, A::Stop, A::Convert, A::AlbumPreview, A::Thumbnails},
                    asBoth, false);
  // EditOverlay has no menu name in kActions, so the tool bar is the one place where it can be
  // disabled.
  SetActionsEnabled({A::EditOverlay}, asToolBar, false);
  // Nothing of the closed project stays marked: its page switches and its caption go.
  SetActionsChecked({A::AlbumPreview, A::Thumbnails, A::EditPicture, A::EditOverlay}, asBoth, false);
  SetActionsEnabled({A::LargeIcons, A::SmallIcons, A::List, A::Details}, asBoth, true);
  FUi->TopPanel->clear();
  ReleaseViews();
  SetCaption(kAppTitle);
}

// Moves the check mark to the style that a list really shows: 1 means the video list, 6 the
// explorer's file list, and other numbers are ignored. The style is read from the widgets
// themselves, so there is no stored copy that could disagree with them.
void TMainForm::UpdateViewStyleActions(int list) {
  using A = TMainAction;
  // The style of an icon list: icons, small icons (rows), list (columns); -1 for another.
  const auto iconStyle = [](const QListView* view) {
    if (view->viewMode() == QListView::IconMode) return 0;
    // SetViewStyle's numbers again: a list that flows left to right is style 1, one that flows top
    // to bottom is style 2.
    return view->flow() == QListView::LeftToRight ? 1 : 2;
  };
  if (!FVideoIcons || !FSourceDetails) return;  // not yet made
  int style = -1;
  if (list == 1) {
    // isHidden tells whether the view itself was hidden. isVisible would also be false while the
    // page around it is not in front, and the marks would then be wrong.
    style = FVideoIcons->isHidden() ? 3 : iconStyle(FVideoIcons);
  } else if (list == 6) {
    style = FSourceDetails->isHidden() ? iconStyle(FUi->SourceList) : 3;
  } else {
    return;
  }
  static const A kStyles[] = {A::LargeIcons, A::SmallIcons, A::List, A::Details};
  for (int i = 0; i < 4; ++i) SetActionsChecked({kStyles[i]}, asBoth, i == style);
}

// Makes one QAction for each name in kActions, so a command in both sets has two separate objects
// whose state must be kept equal by code. The window is their parent and deletes them.
void TMainForm::CreateActions() {
  for (const TActionInfo& info : kActions) {
    const int index = static_cast<int>(info.Action);
    // 0 and 1 are the columns that SetIndex gives for the menu and the tool bar.
    for (int set = 0; set < 2; ++set) {
      const char* name = set == 0 ? info.MenuName : info.ToolName;
      if (!*name) continue;
      auto* action = new QAction(QString::fromUtf8(info.Text), this);
      action->setObjectName(QString::fromLatin1(name));
      action->setCheckable(info.Checkable);
      FActions[index][set] = action;
    }
  }
  // Tool-bar pictures from the style where it has a fitting one; the others show their text.
  const std::pair<TMainAction, QStyle::StandardPixmap> icons[] = {
      {TMainAction::NewProject, QStyle::SP_FileIcon}, {TMainAction::OpenProject, QStyle::SP_DialogOpenButton},
      {TMainAction::SaveProject, QStyle::SP_DialogSaveButton}, {TMainAction::List, QStyle::SP_FileDialogListView},
      {TMainAction::Details, QStyle::SP_FileDialogDetailedView}, {TMainAction::PrevPage, QStyle::SP_ArrowBack},
      {TMainAction::NextPage, QStyle::SP_ArrowForward}, {TMainAction::CheckProject, QStyle::SP_DialogApplyButton},
      {TMainAction::Write, QStyle::SP_DriveCDIcon}, {TMainAction::CreateProject, QStyle::SP_FileDialogNewFolder},
      {TMainAction::Properties, QStyle::SP_FileDialogInfoView}, {TMainAction::Play, QStyle::SP_MediaPlay},
      {TMainAction::Pause, QStyle::SP_MediaPause}, {TMainAction::Stop, QStyle::SP_MediaStop},
      {TMainAction::MoveUp, QStyle::SP_ArrowUp}, {TMainAction::MoveDown, QStyle::SP_ArrowDown},
      {TMainAction::ShowExplorer, QStyle::SP_DirOpenIcon}, {TMainAction::PreviewProject, QStyle::SP_ComputerIcon}};
  for (const auto& [a, pixmap] : icons)
    for (TActionSet set : {asMenu, asToolBar})
      if (QAction* action = Action(a, set)) action->setIcon(style()->standardIcon(pixmap));
  // Leaving through the menu goes through close, so closeEvent asks its questions here too.
  connect(Action(TMainAction::Exit, asMenu), &QAction::triggered, this, &QWidget::close);
  connect(Action(TMainAction::StatusBar, asMenu), &QAction::toggled, this,
          [this](bool on) { FUi->MainStatusBar->setVisible(on); });
  for (TActionSet set : {asMenu, asToolBar})
    connect(Action(TMainAction::ShowExplorer, set), &QAction::toggled, this, [this](bool on) {
      FUi->Panel44->setVisible(on);
      // This sets the other twin, whose toggled signal runs the same handler once more. There the
      // chain ends, since setChecked emits nothing when the state does not change.
      SetActionsChecked({TMainAction::ShowExplorer}, asBoth, on);
    });
  Action(TMainAction::About, asMenu)->setText(QStringLiteral("&About ") + kAppTitle);
}

// Fills the menu bar with the menu twins. An action listed here must have a menu name in kActions,
// because Action would return null for it otherwise and the result is not tested.
void TMainForm::BuildMenus() {
  QMenuBar* bar = FUi->amtbMainMenu;
  auto add = [this](QMenu* menu, std::initializer_list<TMainAction> actions) {
    for (TMainAction a : actions) menu->addAction(Action(a, asMenu));
  };
  using A = TMainAction;
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, {A::NewProject, A::NewVCD1, A::NewVCD2, A::NewSVCD, A::NewPhotoAlbum});
  file->addSeparator();
  add(file, {A::OpenProject, A::SaveProject, A::SaveProjectAs, A::CloseProject});
  file->addSeparator();
  add(file, {A::Exit});
  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  add(view, {A::StatusBar, A::ShowExplorer});
  view->addSeparator();
  add(view, {A::LargeIcons, A::SmallIcons, A::List, A::Details, A::Thumbnails, A::AlbumPreview});
  QMenu* project = bar->addMenu(QStringLiteral("&Project"));
  add(project, {A::CheckProject, A::PreviewProject, A::Convert, A::Write, A::CreateProject});
  project->addSeparator();
  add(project, {A::Properties});
  QMenu* extras = bar->addMenu(QStringLiteral("&Extras"));
  add(extras, {A::Settings});
  extras->addSeparator();
  add(extras, {A::CaptureVideo});
  QMenu* player = bar->addMenu(QStringLiteral("P&layer"));
  add(player, {A::Play, A::Pause, A::Stop});
  QMenu* favorites = bar->addMenu(QStringLiteral("F&avorites"));
  favorites->setObjectName(QStringLiteral("mnuFavorites"));
  add(favorites, {A::AddToFavorites, A::OrganizeFavorites});
  favorites->addSeparator();
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  add(help, {A::HelpContents});
  // Left empty here. InstallHelpMenus fills it later, when WireActions runs.
  QMenu* web = help->addMenu(QStringLiteral("&Web Resources"));
  web->setObjectName(QStringLiteral("mnuWebResources"));
  help->addSeparator();
  add(help, {A::About});
}

void TMainForm::BuildToolBar() {
  QToolBar* bar = FUi->tbMainMenu;
  // A first value only: ApplyToolBarLook replaces it with the user's choice once the settings are
  // loaded and the layout switches are installed.
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  using A = TMainAction;
  const std::initializer_list<std::initializer_list<A>> groups = {
      {A::NewProject, A::OpenProject, A::SaveProject},
      {A::LargeIcons, A::SmallIcons, A::List, A::Details, A::Thumbnails, A::AlbumPreview},
      {A::PrevPage, A::NextPage},
      {A::CheckProject, A::PreviewProject, A::Convert, A::Write, A::CreateProject},
      {A::Properties, A::LabelEditor, A::AddAlbum},
      {A::EditPicture, A::EditOverlay},
      {A::Play, A::Pause, A::Stop},
      {A::MoveUp, A::MoveDown},
      {A::ShowExplorer}};
  bool first = true;
  for (const auto& group : groups) {
    // Separators stand between groups and not before the first, so the nine groups get eight.
    if (!first) bar->addSeparator();
    first = false;
    for (A a : group) bar->addAction(Action(a, asToolBar));
  }
  // The view styles and the picture editors are exclusive groups on the tool bar.
  auto* styles = new QActionGroup(this);
  // Just the tool-bar twins are grouped, and checking one of them unchecks the others there. The
  // menu twins follow through SetActionsChecked.
  for (A a : {A::LargeIcons, A::SmallIcons, A::List, A::Details, A::Thumbnails, A::AlbumPreview})
    styles->addAction(Action(a, asToolBar));
  auto* editors = new QActionGroup(this);
  // ExclusiveOptional allows the checked editor to be switched off again, leaving neither active.
  // A plain exclusive group would keep one of them checked.
  editors->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (A a : {A::EditPicture, A::EditOverlay}) editors->addAction(Action(a, asToolBar));
}

void TMainForm::CreateStatusBar() {
  QStatusBar* bar = FUi->MainStatusBar;
  bar->setSizeGripEnabled(false);
  // The text panel grows to a notice the user must read where the window has room; where it has
  // not, the whole notice is its tool tip (and was written to the standard error).
  FStatusText = new TStatusPanelText(200, bar);
  FStatusText->setObjectName(QStringLiteral("MainStatusBarText"));
  FGauge = new QProgressBar(bar);
  FGauge->setObjectName(QStringLiteral("MainStatusBarGauge"));
  FGauge->setFixedWidth(200);
  // The gauge counts in percent, the same range to which SetGauge limits its values.
  FGauge->setRange(0, 100);
  FGauge->setValue(0);
  FGauge->setAlignment(Qt::AlignCenter);
  FGauge->setToolTip(QStringLiteral("..."));
  FStatusRight = new QLabel(bar);
  FStatusRight->setFixedWidth(50);
  bar->addWidget(FStatusText);
  bar->addWidget(FGauge);
  bar->addWidget(FStatusRight);
  bar->show();
}

// The action of one set, or null for a value outside the table or a twin that was not made.
// Callers that pass a variable action should test the result.
QAction* TMainForm::Action(TMainAction action, TActionSet set) const {
  const int index = static_cast<int>(action);
  if (index < 0 || index >= static_cast<int>(TMainAction::Count)) return nullptr;
  return FActions[index][SetIndex(set)];
}

// `sets` is a bit mask, and asBoth holds the bits of both sets. A missing twin is skipped, so
// EditOverlay can be passed with asBoth although it has no menu action.
void TMainForm::SetActionsEnabled(std::initializer_list<TMainAction> actions, TActionSet sets, bool enabled) {
  for (TMainAction a : actions)
    for (TActionSet s : {asMenu, asToolBar})
      if ((sets & s) != 0)
        if (QAction* action = Action(a, s)) action->setEnabled(enabled);
}

// setChecked emits toggled but not triggered: the status bar and explorer handlers react to a
// change made here, while the commands connected in WireActions do not run.
void TMainForm::SetActionsChecked(std::initializer_list<TMainAction> actions, TActionSet sets, bool checked) {
  for (TMainAction a : actions)
    for (TActionSet s : {asMenu, asToolBar})
      if ((sets & s) != 0)
        if (QAction* action = Action(a, s)) action->setChecked(checked);
}

// A number outside the notebook is ignored and the current page stays.
void TMainForm::ShowContentPage(int index) {
  if (index >= 0 && index < FUi->ProjectNoteBook->count()) FUi->ProjectNoteBook->setCurrentIndex(index);
}

bool TMainForm::ShowContentPage(const QString& name) {
  QWidget* page = ContentPage(name);
  if (!page) return false;
  FUi->ProjectNoteBook->setCurrentWidget(page);
  return true;
}

int TMainForm::ContentPageIndex() const { return FUi->ProjectNoteBook->currentIndex(); }

QString TMainForm::ContentPageName() const {
  QWidget* page = FUi->ProjectNoteBook->currentWidget();
  return page ? page->objectName() : QString();
}

// Finds a page by its exact object name, upper and lower case included; null when there is none,
// which ShowContentPage reports as false.
QWidget* TMainForm::ContentPage(const QString& name) const {
  for (int i = 0; i < FUi->ProjectNoteBook->count(); ++i)
    if (FUi->ProjectNoteBook->widget(i)->objectName() == name) return FUi->ProjectNoteBook->widget(i);
  return nullptr;
}

void TMainForm::ShowProjectsPage(bool projects) {
  FUi->Notebook1->setCurrentWidget(projects ? FUi->PROJECTS : FUi->STARTUP);
}

// closeEvent asks this so that no question about saving appears while the start page is in front.
bool TMainForm::OnStartupPage() const { return FUi->Notebook1->currentWidget() == FUi->STARTUP; }

// Values outside the range are limited, so 130 shows as 100 and -5 as 0.
void TMainForm::SetGauge(int percent) { FGauge->setValue(std::clamp(percent, 0, 100)); }

// Blocks the window while other work runs; UnlockAfterWork is its counterpart. The actions are
// disabled one by one because a QAction does not take over the disabled state of its window.
// ShowVerifyLog relies on isEnabled to notice this state.
void TMainForm::LockForWork() {
  using A = TMainAction;
  SetActionsEnabled({A::PreviewProject, A::CheckProject, A::Write, A::CreateProject, A::Properties, A::AddAlbum,
                     A::LabelEditor, A::EditPicture, A::EditOverlay, A::LargeIcons, A::SmallIcons, A::List,
                     A::Details},
                    asBoth, false);
  setEnabled(false);
}

// Does not restore the state from before LockForWork but sets it anew from the kind of project. An
// album therefore first gets checking and previewing enabled and loses them again a few lines
// later. It ends on the videos page, with the first entry below the root selected if there is one.
void TMainForm::UnlockAfterWork() {
  using A = TMainAction;
  setEnabled(true);
  // Writing, creating, checking and previewing are open to every video project; a photo album
  // has no check and no preview but its album and picture editors.
  SetActionsEnabled({A::Write, A::CreateProject, A::PreviewProject, A::CheckProject}, asBoth, true);
  if (Project && Project->WorkMode == wmPhotoAlbum) {
    SetActionsEnabled({A::PreviewProject, A::CheckProject}, asBoth, false);
    SetActionsEnabled({A::AddAlbum, A::EditPicture}, asBoth, true);
    SetActionsEnabled({A::EditOverlay}, asToolBar, true);
  }
  SetActionsEnabled({A::Properties, A::LabelEditor, A::LargeIcons, A::SmallIcons, A::List, A::Details}, asBoth, true);
  QTreeWidget* tree = FUi->ProjectTree;
  if (tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0)
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  ShowContentPage(cpVideos);
}

void TMainForm::DisableMoveActions() { SetActionsEnabled({TMainAction::MoveUp, TMainAction::MoveDown}, asBoth, false); }

void TMainForm::SetProjectNodeText() {
  // The first top-level node stands for the project. Without such a node, or without a project,
  // nothing is changed.
  if (FUi->ProjectTree->topLevelItemCount() > 0 && Project)
    FUi->ProjectTree->topLevelItem(0)->setText(0, Project->ProjectName);
}

void TMainForm::ListStyleEnabling() {
  using A = TMainAction;
  SetActionsEnabled({A::LargeIcons, A::SmallIcons, A::List, A::Details}, asBoth, true);
  SetActionsEnabled({A::Thumbnails}, asBoth, false);
}

// Lets code that knows only TAuthoringAction enable the window's actions. Either name of a pair,
// such as acPreviewProject or acalPreviewProject, leads to the same command; a name that is not in
// the table changes nothing.
void TMainForm::EnableAction(TAuthoringAction action, bool enabled) {
  using A = TMainAction;
  struct Map {
    TAuthoringAction From;
    A To;
    TActionSet Set;
  };
  static const Map kMap[] = {
      {TAuthoringAction::acCreateVideoCD, A::Write, asMenu},
      {TAuthoringAction::acCreateVirtualCD, A::CreateProject, asMenu},
      {TAuthoringAction::acPreviewProject, A::PreviewProject, asMenu},
      {TAuthoringAction::acCheckProject, A::CheckProject, asMenu},
      {TAuthoringAction::acProjectProperties, A::Properties, asMenu},
      {TAuthoringAction::acNewAlbum, A::AddAlbum, asMenu},
      {TAuthoringAction::acLabelEditor, A::LabelEditor, asMenu},
      {TAuthoringAction::acEditPicture, A::EditPicture, asMenu},
      {TAuthoringAction::acSaveProject, A::SaveProject, asMenu},
      {TAuthoringAction::acSaveProjectAs, A::SaveProjectAs, asMenu},
      {TAuthoringAction::acCaptureVideo, A::CaptureVideo, asMenu},
      {TAuthoringAction::acCloseProject, A::CloseProject, asMenu},
      {TAuthoringAction::acalCreateVCD, A::Write, asToolBar},
      {TAuthoringAction::acalCreateVirtualCD, A::CreateProject, asToolBar},
      {TAuthoringAction::acalPreviewProject, A::PreviewProject, asToolBar},
      {TAuthoringAction::acalCheckProject, A::CheckProject, asToolBar},
      {TAuthoringAction::acalProperties, A::Properties, asToolBar},
      {TAuthoringAction::acalNewAlbum, A::AddAlbum, asToolBar},
      {TAuthoringAction::acalLabelEditor, A::LabelEditor, asToolBar},
      {TAuthoringAction::acalEditPicture, A::EditPicture, asToolBar},
      {TAuthoringAction::acalEditOverlay, A::EditOverlay, asToolBar},
      {TAuthoringAction::acalSaveProject, A::SaveProject, asToolBar},
      {TAuthoringAction::acalSaveProjectAs, A::SaveProjectAs, asToolBar},
  };
  // The menu's action and its tool-bar twin are one command: they are enabled together, so a
  // button never stays grey while its menu item works (or the other way round). A photo album
  // has no check and no preview.
  for (const Map& m : kMap) {
    if (m.From != action) continue;
    const bool videoOnly = m.To == A::PreviewProject || m.To == A::CheckProject;
    // For an album, a request to enable acPreviewProject gives true && !true, so the action is
    // disabled instead. Other commands follow `enabled` as it is.
    const bool on = enabled && !(videoOnly && Project && Project->WorkMode == wmPhotoAlbum);
    SetActionsEnabled({m.To}, asBoth, on);
  }
}

void TMainForm::SetCaption(const QString& caption) { setWindowTitle(caption); }

void TMainForm::StatusText(const QString& text) { FStatusText->setText(QStringLiteral("   ") + text); }

bool TMainForm::event(QEvent* e) {
  // Hints go to the status bar's first panel.
  if (e->type() == QEvent::StatusTip) {
    // An empty tip, sent when the pointer leaves an item, clears the panel, and with it a text
    // that StatusText had put there. Returning true keeps QMainWindow from showing the tip as a
    // message of its own over the panels.
    const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    FStatusText->setText(tip.isEmpty() ? QString() : QStringLiteral("   ") + tip);
    return true;
  }
  return QMainWindow::event(e);
}

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // A window can be shown again after being hidden or minimized. The starting state below must be
  // set once, or it would disable the actions of a project that is open by then.
  if (FShowHandled) return;
  FShowHandled = true;
  using A = TMainAction;
  // Actions that need a project start disabled. A project opened before this first show would lose
  // its actions here, so opening has to wait until the window is shown.
  SetActionsEnabled({A::CheckProject, A::PreviewProject, A::Write, A::CreateProject, A::Properties, A::AddAlbum,
                     A::LabelEditor, A::EditPicture, A::PrevPage, A::NextPage, A::Play, A::Pause, A::Stop,
                     A::MoveUp, A::MoveDown, A::SaveProject, A::SaveProjectAs, A::Convert},
                    asBoth, false);
  SetActionsEnabled({A::CaptureVideo}, asMenu, false);
  SetActionsEnabled({A::EditOverlay, A::AlbumPreview, A::Thumbnails}, asToolBar, false);
  SetActionsEnabled({A::LargeIcons, A::SmallIcons, A::List, A::Details}, asToolBar, true);
  Modified = true;
  // Makes the label editor now; ShowLabelEditorPage calls the same function later and gets this
  // one back.
  EmbedLabelEditor(*this);
  // From here on ShowProjectOpened may enable the preview.
  FShown = true;
  DisableMoveActions();
}

// Runs in a fixed order: a running disc write can refuse the close, then the user is asked about
// saving, then the views and the project go, and the settings are saved last. Up to the end of the
// questions an ignored event leaves the project as it is; after that there is no way back.
void TMainForm::closeEvent(QCloseEvent* e) {
  if (DiscWritesWaiting > 0 && !orv::ui::EndingOnSignal()) {
    // The hand-over ends with the write and removes its disc project then: closing now would
    // leave the project behind in the temporary folder. Said where the user looks.
    StatusText(QStringLiteral("discwright is writing the disc: Reelmark can be closed when the writing has ended."));
    e->ignore();
    return;
  }
  // An end by signal skips both the refusal above and the question below.
  if (Project && ProjectOpen && !OnStartupPage() && orv::ui::EndingOnSignal()) {
    // Nobody answers at an end by a signal, and a project file is not written unasked.
    std::fprintf(stderr, "reelmark: the open project is closed without being saved; its file is left as it was.\n");
  } else if (Project && ProjectOpen && !OnStartupPage()) {
    // A project without a file name has not been saved to a file yet, so the question speaks of
    // making one.
    const QString question = Project->ProjectFileName.isEmpty()
                                 ? QStringLiteral("Do you want to save the unsaved project into a project file ?")
                                 : QStringLiteral("Do you want to save the changes into the existing project file ?");
    const int answer = orv::dialogs::TDialogService::Instance().MessageBox(
        this, question, kAppTitle, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) {
      e->ignore();
      return;
    }
    // A cancelled save dialog keeps the window and the project.
    if (answer == IDYES && SaveBeforeClose && !SaveBeforeClose()) {
      e->ignore();
      return;
    }
  }
  // The album views let go of the project's pictures first: the window's hiding lays out their
  // lists again, which would read the pictures of a project already gone.
  ReleaseViews();
  Project.reset();
  ProjectOpen = false;
  // Undoes the disabling by LockForWork, in case the window is closed while it is locked.
  setEnabled(true);
  // An exception must not leave a Qt event handler. A failure is told to the user but does not
  // stop the close, since accept still follows.
  try {
    Settings.Save();
  } catch (const std::exception& ex) {
    MessageBox(QStringLiteral("The settings could not be saved: %1").arg(QString::fromUtf8(ex.what())), kAppTitle,
               mbIconError);
  }
  e->accept();
}
