// The explorer window's project side: the projects node of the tree, and a host window with the
// projects tree view and the list view that shows the contents of the selected node.
//
// TVCDExplorer does what the main window does with view objects: on a selection change it
// unloads the old object when its node is collapsed, clears its list, then loads, lists and asks
// the actions of the new one; it builds the tool bar and the popup menu from the actions' flags,
// passes drops of files from other programs to the object under the mouse, renames in place,
// deletes, and saves every project when it closes.
//
// It is the program's main window: the tree's root is the computer with the devices node and
// the projects node; menus, the command tool bar and the status bar surround the panes, the
// lower pane is a file-system explorer from which files are dragged into projects. Those parts
// are built in ExplorerWindow.cpp.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <functional>
#include <vector>

#include "burner/ImageSaveAction.h"
#include "burner/Shell.h"
#include "project/ui/DialogQuestions.h"
#include "project/views/ProjectViews.h"

class QAbstractItemView;
class QFileSystemModel;
class QLabel;
class QMenu;
class QTreeView;
class QActionGroup;
class TTreeMyComputer;
class TTreeHardware;
class TExplorerStatusDisplay;
class TVCDSizePanel;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The projects node of the explorer tree: one project node per project file, sorted.
class TTreeVCDFilesView : public TModelTreeData {
 public:
  TTreeVCDFilesView(TTreeVCDFiles* projects, QTreeWidget* tree, QTreeWidgetItem* parent,
                    QTreeWidget* listView, orv::project::IProjectQuestions* questions);
  TTreeVCDFiles* Projects() const { return static_cast<TTreeVCDFiles*>(Model()); }

  // A project node for an existing project file (or the one already shown for it); the node
  // is sorted in and the projects node expanded.
  TTreeVCDView* AddProject(const QString& fileName);
  TTreeVCDView* FindProject(const QString& fileName) const;
  // Saves every project and writes the list of projects kept across starts; the first failure
  // is shown. True when all was saved.
  bool SaveProjectList();
  // At the start: a project node for every file of the kept list that exists.
  void LoadProjectList();
  // Opens a project file: the node that holds it is selected, else the file is added, selected
  // and the list kept; a name of no file yet gets a new empty project saved there. A file that is
  // no project is said and nothing is added.
  TTreeVCDView* OpenProject(const QString& fileName);

  void Sync() override;
  void SetupColumns(QTreeWidget* columns) override;
  // "&New...", "New &Data disc", "&Add...", "Import &DDP...".
  void CreateActions(TObjectActionList* list) override;
  // Files and folders of the file pane or of other programs, and drives (their discs).
  bool AcceptsDrop(TDropSource* source) override;
  void DropOn(TDropSource* source) override;
  void DropFiles(const QStringList& files) override;

  // The welcome window. FromMainWindow: shown at the start, captioned as a welcome.
  void ShowWelcome(bool fromMainWindow);
  // The window filled as ShowWelcome shows it: the caption, the projects of the node.
  void PrepareWelcome(class TNewWelcomeForm& form, bool fromMainWindow);
  // An empty project of a disc type of the welcome window (1 to 13) named by the type and the
  // date, made with the disc creation wizard or with its property dialog. Null when nothing was
  // made (cancelled, or the type starts another program). BackToWelcome is set when the user went
  // back from the wizard to the choice of the disc type.
  TTreeVCDView* NewProject(int discType, bool useWizard, bool* backToWelcome = nullptr);
  // A project made by the disc creation wizard from its project-name page.
  TTreeVCDView* NewWizardProject();
  // "New &Data disc": a project with one data track, selected.
  TTreeVCDView* NewDataDisc();
  // "&Add...": a project file chosen in the open dialog.
  TTreeVCDView* AddExistingProject();
  // "Import &DDP...": a DDP set chosen by its identification file; ImportDDPFile without asking.
  TTreeVCDView* ImportDDP();
  TTreeVCDView* ImportDDPFile(const QString& ddpIdFile);
  // A project made of dropped files and folders: sound files become audio tracks, a playlist
  // its audio tracks, disc images an image track (or files of the data track when there is one),
  // everything else goes into a data track.
  TTreeVCDView* ProjectFromFiles(const QStringList& paths);
  // A project from the disc in a drive: its tracks read into files that become its tracks.
  TTreeVCDView* ProjectFromDisc(class TTreeSCSIDevice* drive);
  // A free project file name in the default project folder: Name (made a valid file name) +
  // ".vcd", else Name + " (n).vcd".
  static QString MakeProjectFileName(const QString& name);
  // The net-cache disc: the folders of FolderList (";" between them) stored, or refreshed, on a
  // disc in a recorder the user picks. The disc's last session is taken over, the folders'
  // entries go to its "NetCache" folder (an entry already there is replaced when the folder's is
  // newer) and the project, named by the user, is written to that recorder. Null when the user
  // ended the run or nothing could be made.
  TTreeVCDView* InitNetVCD(const QString& folderList);

 private:
  // A new project for File (made and saved at once), shown in the tree.
  TTreeVCDView* AddNewProject(const QString& file, const QString& caption);
  void SelectNode(TTreeData* node);
  void CollapseProjects();
  orv::project::IProjectQuestions* FQuestions;
};

// Reads disc tracks of a drive into files (the audio data folder) and appends each track read
// whole to the project (wave files as audio tracks, the others as image tracks), saving it.
// Done is called on the main thread when the reading has ended. Raises when the drive is busy.
void ReadDiscTracksIntoProject(TTreeVCD* project, class TTreeSCSIDevice* drive,
                               const std::vector<class TTreeCDTrack*>& tracks, std::function<void(bool allRead)> done);

class TVCDExplorer : public QMainWindow {
  Q_OBJECT
 public:
  // The window's size at the first start (no stored place).
  static constexpr int kDefaultWidth = 1100, kDefaultHeight = 860;
  // Hidden: the program serves automation or DDE clients; the window is never shown and keeps
  // no window settings.
  explicit TVCDExplorer(bool hidden = false, QWidget* parent = nullptr);
  ~TVCDExplorer() override;

  QTreeWidget* tvProjects = nullptr;
  QTreeWidget* lvList = nullptr;
  QToolBar* tbActions = nullptr;
  QLabel* lblContents = nullptr;
  QSplitter* splPanes = nullptr;  // the tree beside the list

  // The window around the panes (ExplorerWindow.cpp).
  QToolBar* tbCommands = nullptr;
  QSplitter* splSystem = nullptr;      // the upper pane above the file-system pane
  QWidget* pnlSystem = nullptr;        // the file-system pane
  QSplitter* splFileSystem = nullptr;  // its folder tree beside its file list
  QTreeView* tvFileSystem = nullptr;
  QTreeView* lvFileSystem = nullptr;
  QFileSystemModel* FileSystemModel = nullptr;
  QFileSystemModel* FolderModel = nullptr;
  QLabel* StatusPanel[3] = {};  // text, (progress in layout 2), object count
  QWidget* ProgressPanel = nullptr;
  QLabel* StatusIcon = nullptr;
  QMenu* miFile = nullptr;
  QMenu* miEdit = nullptr;
  QMenu* miView = nullptr;
  QMenu* miTool = nullptr;
  QMenu* miHelp = nullptr;
  QMenu* miFavorites = nullptr;      // "F&avorites": two fixed items, then the user's folders
  QMenu* miWebResources = nullptr;   // "Web resources" (shown only when filled)
  QToolBar* tbAddress = nullptr;     // the address bar (hidden at start)
  class QComboBox* TreeComboBox = nullptr;
  QAction* acViewAdressBar = nullptr;
  QAction* acToolbarShowCaptions = nullptr;
  QAction* acToolbarButtonSize = nullptr;  // checked: small buttons
  QAction* acHelpContents = nullptr;
  QAction* acAddFavorite = nullptr;
  QAction* acAudioSamples = nullptr;
  QAction* acParent = nullptr;
  QAction* acExplorer = nullptr;
  QAction* acCopy = nullptr;
  QAction* acFileDelete = nullptr;
  QAction* acFileProperties = nullptr;
  QAction* acFileRename = nullptr;
  QAction* acFileNew = nullptr;
  QAction* acFileOpen = nullptr;  // "&Open...": an existing project file
  QAction* acClose = nullptr;
  QAction* acViewStyle[4] = {};  // large icons, small icons, list, details
  QAction* acViewFileSys = nullptr;
  QAction* acViewStdButtons = nullptr;
  QAction* acViewStatusBar = nullptr;
  QAction* acRefresh = nullptr;
  QAction* acEditcopy = nullptr;
  QAction* acEditPaste = nullptr;
  QAction* acMarkAll = nullptr;
  QAction* acInvertSelection = nullptr;
  QAction* acSettings = nullptr;
  QAction* acCDDatabase = nullptr;     // the local title index's browser
  QAction* acTitleRequests = nullptr;  // discs waiting for titles from the server
  QAction* acTitleSettings = nullptr;
  QAction* acAbout = nullptr;
  TExplorerStatusDisplay* StatusDisplay = nullptr;
  TVCDSizePanel* VCDSizePanel = nullptr;  // the disc size bar above the status bar

  bool HiddenStart() const { return FHidden; }
  TTreeMyComputer* MyComputerNode() const { return FMyComputer; }
  TTreeHardware* HardwareNode() const { return FHardware; }

  // Opens a project file: selects it when the projects node holds it, else adds it there and
  // keeps the list; a file that does not exist yet becomes a new empty project. A file that is
  // no project is said in a message box.
  void OpenProject(const QString& fileName);
  // Adds files and folders to a project as the model places them (sound files as audio tracks,
  // the rest into the data track) between BeginAddFiles (Mode) and EndAddFiles. Stops at the
  // first failure; adding is ended and the project saved in any case, then the failure is
  // raised again.
  void AddFilesToProject(TTreeVCDView* project, const QStringList& files, int mode);
  // The arguments of the start, or those a later start handed over: a single existing file (not
  // after "/OPEN") is opened as a project; a named file that is not opened (missing, a folder,
  // one of several) is said in a box with the reason.
  void TakeArguments(const QStringList& args);

  // The list style of the project list: 0 large icons, 1 small icons, 2 list, 3 details.
  void SetListStyle(QTreeWidget* list, int style);
  int ListStyle() const { return FListStyle; }
  // The view-style record of a view kind (registry, below): saved and applied.
  void SaveViewStyle(std::int32_t kind);
  void LoadViewStyle(std::int32_t kind);
  // The file-system pane shown or hidden.
  void ShowFileSystem(bool shown);
  bool FileSystemShown() const { return FFileSystemShown; }
  // Status bar layouts: 0 normal (with the object count), 1 menu hints, 2 progress.
  void SetStatusLayout(int layout);
  int StatusLayout() const { return FStatusLayout; }
  void ShowObjectCount();
  // Edit commands (also reached through the Edit menu).
  void CopyFileSelection();  // the selected files of the file list as a URI list
  void PasteFiles();         // the clipboard's files into the selected folder of a data track
  void MarkAll();
  void InvertSelection();
  void SelectParent();
  void RefreshView();

  TTreeVCDFilesView* ProjectsNode() const { return FProjectsNode; }
  TTreeData* Selected() const { return FSelected; }
  TObjectActionList* Actions() const { return FActions; }

  // Shows the selected object's list pane and actions anew (after the object changed).
  void RefreshSelection();
  // Rebuilds the address bar from the tree: the root, the devices node, the projects node and
  // the path down to the selection after the one it lies below.
  void UpdateTreeComboBox();
  // The file-system pane shown with the folder of Path (a folder, or a file's folder with the
  // file selected).
  void ShowInFileSystem(const QString& path);
  // Re-lays out the command tool bars after "Show captions" or "Small buttons" changed.
  void LayoutToolBars();
  // The Favorites menu from the shortcuts of the suite's Favorites folder (rebuilt at every
  // opening; FavoriteLinks holds the shortcuts' paths).
  void FillFavorites();
  // Selects a tree object (as a click would).
  void SelectObject(TTreeData* data);
  // The Delete command on the focused view: the selected list items, or the selected tree node.
  void DeleteSelected(bool fromList);
  // The Properties command on the focused object.
  void ShowSelectedProperties(bool fromList);
  // The popup menu of the actions with flag $02 (UpdateActions runs first): those of the list's
  // selected item when FromList and one is selected, else those of the selected node.
  QMenu* BuildPopupMenu(QWidget* parent, bool fromList = false);
  // The actions of the list's selected item (made by its object when it was selected; they stand
  // in the File menu in place of the node's while it stays selected), else null.
  TObjectActionList* ListActions() const { return FListActions; }
  // A drop of data from another program at a point of the tree or the list (control coordinates).
  bool AcceptsDropAt(QWidget* control, QPoint point, TDropSource* source);
  void DropAt(QWidget* control, QPoint point, TDropSource* source);
  // A drop of view objects of the window itself (the dragged tree node, or the selected list
  // items) on the object at the point: each item the target accepts is dropped on it in turn,
  // with FDropCount and FDropIndex set, and the lists are refreshed once at the end.
  void DropItems(QWidget* control, QPoint point, const QList<TViewData*>& items);
  // The objects a drag from the tree or the list would carry (those with the drag flag).
  QList<TViewData*> DragSources(QWidget* control) const;
  // Saves every project (also done when the window closes).
  bool SaveAll();
  // "Save as ISO Image..." of a data track; the last image save started (null before any).
  void SaveISOImage(TTreeDataTrack* track);
  TImageSaveJob* ImageSave() const { return FImageSave.get(); }

  // Disc tracks dragged from the tree or the list onto the file-system pane: read into the
  // folder under the mouse (the file list's empty space: the folder it shows). True when the
  // reading was begun.
  bool ReadDiscTracksToFolder(const QList<TViewData*>& dragged, const QString& folder);
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The first showing: the welcome window when its setting says so.
  void showEvent(QShowEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildFileSystemPane();
  void BuildStatusBar();
  void LoadWindowSettings();
  void SaveWindowSettings();
  void UpdateMenuActions();
  void UpdateViewStyleActions();
  void UpdateEditActions();
  // Shows the size bar for the shown node: below the projects node with its project.
  void UpdateSizeBar();
  void ShowAbout();
  void ShowHelpContents();
  void BuildWebResources();
  void AddToFavorites();
  QList<int> ListColumnWidths() const;
  void NewProject();
  void StartCopier();
  void CurrentChanged(QTreeWidgetItem* current);
  void RebuildToolBar();
  // Takes the selected object's actions off the tool bars; they are freed later.
  void DropActions();
  // Fills the list with the object, makes its actions and their tool bar, shows its caption.
  void ShowObject(TTreeData* object, std::int32_t previousStyle);
  // The list's selection changed: the selected item's own actions (its object's CreateActions)
  // are made for the File menu and the pop-up, or the node's come back when none is selected.
  void ListSelectionChanged();
  void ShowListItemActions(QTreeWidgetItem* item);
  void DropListActions();
  void ListDoubleClicked(QTreeWidgetItem* item);
  TViewData* DropTargetAt(QWidget* control, QPoint point);
  void RenameItem(QTreeWidget* view, QTreeWidgetItem* item, const QString& newText);
  // Opens the in-place editor on an item whose object can be renamed.
  void EditName(QTreeWidget* view, QTreeWidgetItem* item);
  void StartDrag(QTreeWidget* view);
  // Whether a view object still belongs to an item of the tree or the list.
  bool Alive(TViewData* data) const;
  friend class TRenameDelegate;
  friend class TExplorerTreeWidget;

  QList<TViewData*> FDragSources;  // the objects of a drag started here, while it runs
  QList<TViewData*> FDroppingItems;  // the objects of a drop of our own while DropItems runs

  TDialogProjectQuestions FQuestions;  // before the projects, which ask through it
  TTreeVCDFiles FProjects;
  TTreeVCDFilesView* FProjectsNode = nullptr;
  TTreeData* FSelected = nullptr;
  TTreeMyComputer* FMyComputer = nullptr;
  TTreeHardware* FHardware = nullptr;
  QList<QPointer<QMenu>> FNodeMenus;  // menu-bar menus of actions with a place of their own
  QList<QPointer<QAction>> FNodeMenuItems;  // freed actions leave the menu by themselves  // the selected object's actions in the File menu
  bool FHidden = false;
  bool FFileSystemShown = true;
  int FListStyle = 3;
  int FStatusLayout = 0;
  std::int32_t FShownKind = -1;
  bool FActiveFileSystem = false;  // the view and edit commands address the file-system pane
  QAction* FFileMenuAnchor = nullptr;
  QList<int> FHiddenWidths;  // column widths while an icon style hides the columns  // the view kind whose style the list shows
  TObjectActionList* FActions = nullptr;
  TObjectActionList* FListActions = nullptr;  // the list's selected item's actions
  QTreeWidgetItem* FListItem = nullptr;       // the item they were made for
  bool FChanging = false;
  bool FClosed = false;  // saved when the window closed
  bool FFillingAddress = false;
  QStringList FavoriteLinks;  // the shortcuts behind the Favorites items (an item's data is its index)
  bool FFirstPaint = true;
  std::shared_ptr<TImageSaveJob> FImageSave;
};

// The view-style record of a view kind, 87 bytes: the style (0 large icons, 1 small icons,
// 2 list, 3 details), the column count (16-bit) and 21 column widths (32-bit), little-endian.
// The menu items of an action list into Menu before Before (null: at the end): flag $02, $10
// as a separator, a sub-list as a submenu; actions with a place of their own ($08) are left to
// the caller. The items inserted into Menu are added to Made when given.
void AddMenuItems(QMenu* menu, TObjectActionList* list, QAction* before, QList<QPointer<QAction>>* made);

QByteArray EncodeViewStyle(int style, const QList<int>& widths);
// False for a record of another size, a style above 3 or more than 21 columns.
bool DecodeViewStyle(const QByteArray& record, int& style, QList<int>& widths);

// "Discwright", the title of the program's windows; a caption names what is shown after " - ".
QString ExplorerTitle();
QString ExplorerCaption(const QString& shown);
// The disc copier's program file, empty when it is not installed (then "Copy" is not offered).
QString CopierProgram();

// The program's own icons at the image indexes the views use (16 x 16 and 32 x 32), taken from
// the widget style where the program has no icon of its own.
void LoadProgramIcons();
