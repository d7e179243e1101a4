// The main window around the explorer's panes: menus, the command tool bar, the file-system
// pane, the status bar, the list's view styles and the window's settings.
#include <QActionGroup>
#include <cstring>

#include <QApplication>
#include <QTimer>
#include <QDialogButtonBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/WarningDialog.h"
#include "base/ui/WriteProgressForm.h"
#include "base/ui/About.h"
#include "base/ui/AboutCredits.h"
#include "base/ui/ShellLink.h"
#include "device/HardwareLibrary.h"
#include "platform/win/Paths.h"
#include "burner/ComputerNodes.h"
#include "burner/Explorer.h"
#include "burner/cddb/CDDBForms.h"
#include "burner/cddb/CDDBSettings.h"
#include "burner/PopupMenuModule.h"
#include "burner/HardwareTree.h"
#include "base/vclutil/HelpPages.h"
#include "burner/MediaListForm.h"
#include "burner/HardwareTree.h"
#include "burner/SizeBar.h"
#include "device/SCSIDeviceIO.h"
#include "burner/StatusDisplay.h"
#include "platform/registry/RegistryQt.h"
#include "platform/vcl/Bytes.h"
#include "platform/win/DialogService.h"
#include "project/FileFolder.h"
#include "project/TrackSizes.h"
#include "project/views/ViewSupport.h"
#include "project/VCD.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardSteps.h"

namespace {
// One registry key holds the view styles, one value per view kind: the value's name is the kind as
// a decimal number and its data the record of EncodeViewStyle. SaveViewStyle writes them and
// LoadViewStyle reads them, so both must go through this key.
const QString kViewStylesKey = QStringLiteral("Software\\Orv\\Discwright\\5.0\\App\\View Styles");
// The size follows from the layout: 1 byte for the style, 2 for the column count and 21 times 4
// for the widths make 87. A change of kViewStyleColumns needs a new size here, and records already
// stored would then be refused by DecodeViewStyle.
constexpr int kViewStyleSize = 87;
constexpr int kViewStyleColumns = 21;
}  // namespace

QString ExplorerTitle() { return QStringLiteral("Discwright"); }
QString ExplorerCaption(const QString& shown) { return ExplorerTitle() + QStringLiteral(" - ") + shown; }

// The record has the same size for any number of columns; places without a column stay zero. Style
// 3 with the widths 200 and 80 gives the bytes 03, 02 00, C8 00 00 00, 50 00 00 00 and then zeros
// up to byte 86. Widths beyond the 21st are dropped, and the count is capped with them so that the
// reader never looks past the record.
QByteArray EncodeViewStyle(int style, const QList<int>& widths) {
  QByteArray record(kViewStyleSize, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  bytes[0] = static_cast<std::uint8_t>(style);
  const int count = std::min<int>(static_cast<int>(widths.size()), kViewStyleColumns);
  orv::bytes::PutLE(bytes + 1, static_cast<std::uint64_t>(count), 2);
  // Width i stands at offset 3 + 4 * i, behind the style and the count. The last one possible, i =
  // 20, fills bytes 83 to 86, the end of the record.
  for (int i = 0; i < count; ++i)
    orv::bytes::PutLE(bytes + 3 + 4 * i, static_cast<std::uint32_t>(widths[i]), 4);
  return record;
}

// The inverse of EncodeViewStyle for data that may have been written by something else. The widths
// are cleared before any test, so a refused record leaves none. The caller must take the style
// only when the result is true; LoadViewStyle therefore passes a variable of its own and copies it
// afterwards.
bool DecodeViewStyle(const QByteArray& record, int& style, QList<int>& widths) {
  widths.clear();
  // The exact size is tested before any byte is read. Together with the limit on the count below,
  // it keeps every read inside the record.
  if (record.size() != kViewStyleSize) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.constData());
  if (bytes[0] > 3) return false;
  style = bytes[0];
  const int count = orv::bytes::GetLE16(bytes + 1);
  if (count > kViewStyleColumns) return false;
  for (int i = 0; i < count; ++i) widths << static_cast<int>(orv::bytes::GetLE32(bytes + 3 + 4 * i));
  return true;
}

// Builds everything around the panes, in an order the parts depend on. The status display comes
// first because the progress panel is made with it; BuildMenus makes the address and command bars
// that are added below. The tree, the list, the splitters, tbActions and the central widget with
// its layout must exist before this runs.
void TVCDExplorer::BuildWindow() {
  StatusDisplay = new TExplorerStatusDisplay(this);
  BuildFileSystemPane();
  BuildMenus();
  BuildStatusBar();
  VCDSizePanel = new TVCDSizePanel(centralWidget());
  centralWidget()->layout()->addWidget(VCDSizePanel);
  // The size bar takes no room until UpdateSizeBar finds a drive, a disc track or something at or
  // below the projects node selected.
  VCDSizePanel->setVisible(false);
  addToolBar(Qt::TopToolBarArea, tbAddress);
  // The break gives the address bar a row of its own; the command bar and the selected object's
  // bar share the row below it.
  addToolBarBreak(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, tbCommands);
  addToolBar(Qt::TopToolBarArea, tbActions);
  // The settings are loaded only now because they check actions, show or hide the status bar, size
  // the splitters and lay out the tool bars, all of which must have been made.
  if (!FHidden) LoadWindowSettings();
  // A tree view stretches its last column by default. Its width would then follow the window, and
  // that stretched width would be what SaveViewStyle stores.
  lvList->header()->setStretchLastSection(false);
  connect(lvList, &QTreeWidget::itemSelectionChanged, this, [this] {
    ListSelectionChanged();
    ShowObjectCount();
  });
  // Qt reports a new current item apart from a new selection, so both signals lead to the same
  // handler. The actions in the File menu then follow whichever of the two changed.
  connect(lvList, &QTreeWidget::currentItemChanged, this, [this] { ListSelectionChanged(); });
  // Every change of the list's rows (a drop, a reload by the drive's poll, a node refilling its
  // list) reaches the count once the change is done.
  auto* countLater = new QTimer(this);
  // Each start of the timer begins its wait anew, and with no interval it fires when control is
  // back in the event loop. A node that inserts 500 rows one by one thus causes one count at the
  // end, not 500, and the count sees the finished list.
  countLater->setSingleShot(true);
  countLater->setInterval(0);
  connect(countLater, &QTimer::timeout, this, [this] { ShowObjectCount(); });
  const auto recount = [countLater] { countLater->start(); };
  connect(lvList->model(), &QAbstractItemModel::rowsInserted, countLater, recount);
  connect(lvList->model(), &QAbstractItemModel::rowsRemoved, countLater, recount);
  connect(lvList->model(), &QAbstractItemModel::modelReset, countLater, recount);
  // Rows that go may take the item whose actions the menus show (its address may come back
  // with a new item): the actions follow the selection anew.
  const auto reselect = [this] {
    // Without an item whose actions are shown there is no pointer that could go stale, and
    // removing rows needs no work here.
    if (!FListItem) return;
    // The actions are dropped at once, while the item still exists, but the new choice is queued.
    // The signals below come before the rows go, so asking for the selection now would find the
    // item that is about to disappear.
    DropListActions();
    QMetaObject::invokeMethod(this, [this] { ListSelectionChanged(); }, Qt::QueuedConnection);
  };
  // The signals sent before the removal are needed here, not rowsRemoved and modelReset as for the
  // count: afterwards FListItem would already point to a freed item.
  connect(lvList->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, reselect);
  connect(lvList->model(), &QAbstractItemModel::modelAboutToBeReset, this, reselect);
  // Remembers which half of the window the View and Edit commands address. Only the four views
  // change it: focus that goes to a menu, a tool bar, a dialog or another program leaves it alone.
  // "Mark all" chosen from the menu therefore still works on the pane the user came from.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == tvProjects || now == lvList) {
      FActiveFileSystem = false;
      if (FSelected) setWindowTitle(ExplorerCaption(FSelected->GetCaption()));
    } else if (now && (now == tvFileSystem || now == lvFileSystem)) {
      FActiveFileSystem = true;
      setWindowTitle(ExplorerCaption(QFileInfo(FileSystemModel->rootPath()).fileName()));
    } else {
      return;
    }
    UpdateViewStyleActions();
  });
}

// Two models show the same file system: the tree on the left holds folders only, the list on the
// right shows the content of one folder. The tree's current folder leads and the list follows it
// through showFolder. The pane is made inside splSystem, which must exist.
void TVCDExplorer::BuildFileSystemPane() {
  pnlSystem = new QWidget(splSystem);
  pnlSystem->setObjectName(QStringLiteral("pnlSystem"));
  auto* layout = new QVBoxLayout(pnlSystem);
  layout->setContentsMargins(0, 0, 0, 0);
  splFileSystem = new QSplitter(Qt::Horizontal, pnlSystem);
  splFileSystem->setObjectName(QStringLiteral("splFileSystem"));
  layout->addWidget(splFileSystem);

  FolderModel = new QFileSystemModel(this);
  FolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  FolderModel->setRootPath(QString());
  tvFileSystem = new QTreeView(splFileSystem);
  tvFileSystem->setObjectName(QStringLiteral("tvFileSystem"));
  tvFileSystem->setModel(FolderModel);
  // The model also offers size, type and date; the folder tree keeps column 0, the name.
  for (int c = 1; c < FolderModel->columnCount(); ++c) tvFileSystem->hideColumn(c);
  tvFileSystem->setHeaderHidden(true);

  FileSystemModel = new QFileSystemModel(this);
  FileSystemModel->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
  lvFileSystem = new QTreeView(splFileSystem);
  lvFileSystem->setObjectName(QStringLiteral("lvFileSystem"));
  lvFileSystem->setModel(FileSystemModel);
  lvFileSystem->setRootIsDecorated(false);
  lvFileSystem->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFileSystem->setDragEnabled(true);
  // Disc tracks of the project views are dropped here (read into files); the model itself
  // takes no drop.
  lvFileSystem->setDragDropMode(QAbstractItemView::DragDrop);
  lvFileSystem->setAcceptDrops(true);
  // Drag and mouse events of an item view arrive at its viewport, not at the view itself, so
  // eventFilter has to be installed there to see a drop of disc tracks and the folder under the
  // mouse.
  lvFileSystem->viewport()->installEventFilter(this);
  tvFileSystem->setAcceptDrops(true);
  tvFileSystem->viewport()->installEventFilter(this);
  lvFileSystem->setSortingEnabled(true);
  lvFileSystem->sortByColumn(0, Qt::AscendingOrder);
  lvFileSystem->setContextMenuPolicy(Qt::CustomContextMenu);
  splFileSystem->setStretchFactor(1, 1);
  splFileSystem->setSizes({260, 640});

  // setRootPath makes the model watch and read the folder and returns its index, which becomes the
  // list's root. The window title is touched only while this pane is the active one; otherwise it
  // goes on naming the selected project object.
  auto showFolder = [this](const QString& path) {
    lvFileSystem->setRootIndex(FileSystemModel->setRootPath(path));
    if (FActiveFileSystem) setWindowTitle(ExplorerCaption(QFileInfo(path).fileName()));
  };
  connect(tvFileSystem->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this, showFolder](const QModelIndex& index) { showFolder(FolderModel->filePath(index)); });
  // A double-click on a folder does not change the list directly. It makes the folder current in
  // the tree, whose signal then roots the list there, so both sides stay on the same folder. Files
  // other than projects do nothing.
  connect(lvFileSystem, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!FileSystemModel->isDir(index)) {
      // A project file opens as a project of the tree.
      const QString path = FileSystemModel->filePath(index);
      // The suffix is the part after the last dot, compared without regard to case: "Mix.VCD" is
      // opened, "mix.vcd.bak" is not.
      if (QFileInfo(path).suffix().compare(QLatin1String("vcd"), Qt::CaseInsensitive) == 0) OpenProject(path);
      return;
    }
    // An index belongs to the model that made it. The path is the only thing both models share, so
    // the folder is looked up again in the tree's model.
    const QModelIndex folder = FolderModel->index(FileSystemModel->filePath(index));
    tvFileSystem->setCurrentIndex(folder);
    tvFileSystem->scrollTo(folder);
  });
  // "Add to Project": the selected files dropped on the selected project or folder.
  connect(lvFileSystem, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    QMenu menu(this);
    auto* target = dynamic_cast<TModelTreeData*>(FSelected);
    QString caption = QStringLiteral("Add to new project");
    if (auto* project = dynamic_cast<TTreeVCDView*>(FSelected))
      caption = QStringLiteral("Add to '%1'").arg(project->GetCaption());
    else if (auto* folder = dynamic_cast<TFolderView*>(FSelected); folder && folder->Folder()->FProject)
      caption = QStringLiteral("Add to '%1'").arg(QString::fromStdString(folder->Folder()->FProject->GetCaption()));
    QAction* add = menu.addAction(caption);
    // Anywhere else in the tree the files make a new project.
    add->setEnabled(FSelected != nullptr);
    (void)target;
    // The menu runs an event loop of its own until it closes, and returns null when it is
    // dismissed. What the files go into is therefore decided by FSelected after it has closed, not
    // by the object the caption was made from.
    if (menu.exec(lvFileSystem->viewport()->mapToGlobal(at)) != add) return;
    QStringList files;
    // selectedRows gives one index per row, so a file is taken once although its row has several
    // columns.
    for (const QModelIndex& index : lvFileSystem->selectionModel()->selectedRows()) files << FileSystemModel->filePath(index);
    if (files.isEmpty() || !FSelected) return;
    try {
      // Three targets, matching the captions above: a project takes the files through
      // AddFilesToProject, a folder of a data track takes them as a drop, and anything else leads
      // to a new project made from them.
      if (auto* project = dynamic_cast<TTreeVCDView*>(FSelected)) {
        // A sound file on a disc is offered for copying to the hard disk, as a drop of it on
        // the project is: the audio track then plays from the copy once the disc is out.
        for (QString& file : files)
          if (orv::views::IsAudioFile(file)) file = orv::views::CopiedFromRemovableDisc(file);
        AddFilesToProject(project, files, 1);
      } else if (dynamic_cast<TFolderView*>(FSelected))
        FSelected->DropFiles(files);
      else
        FProjectsNode->ProjectFromFiles(files);
    } catch (...) {
      ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
    }
    // Done after a failure too, because files added before it stay in the project. FSelected is
    // tested again since a new project may have changed the selection.
    if (FSelected) FSelected->RefreshList();
  });
  const QString home = QDir::homePath();
  tvFileSystem->setCurrentIndex(FolderModel->index(home));
  tvFileSystem->scrollTo(FolderModel->index(home));
  // Called directly as well as through the tree's signal, so that the list has its start folder
  // even if the tree reports no change of its current item.
  showFolder(home);
  splSystem->setStretchFactor(0, 1);
  splSystem->setStretchFactor(1, 1);
}

// Makes each command once as a QAction and places that same object in menus, tool bars and the
// window. A check mark or an enabled state set in one place thus shows everywhere. tbActions must
// exist already, since its context menu is set up at the end.
void TVCDExplorer::BuildMenus() {
  // Makes an action whose handler runs inside a catch: an exception must not travel through Qt's
  // signal delivery. The checked state is not handed on; a checkable action has already changed
  // when triggered is sent, so handlers ask isChecked() themselves. Code that calls setChecked
  // does not run the handler, as that sends no triggered signal.
  auto make = [this](const QString& caption, const QString& name, auto&& handler) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, handler](bool) {
      // A failing command is shown and the window goes on.
      try {
        handler();
      } catch (...) {
        ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
      }
    });
    return a;
  };
  QStyle* st = style();
  acParent = make(QStringLiteral("Parent"), QStringLiteral("acParent"), [this] { SelectParent(); });
  acParent->setToolTip(QStringLiteral("Up"));
  acParent->setIcon(st->standardIcon(QStyle::SP_FileDialogToParent));
  acParent->setShortcut(Qt::Key_Backspace);
  // The handler turns FFileSystemShown round and does not look at its own check mark, because
  // acViewFileSys commands the same pane. ShowFileSystem then sets the marks of both actions.
  acExplorer = make(QStringLiteral("Explorer"), QStringLiteral("acExplorer"), [this] { ShowFileSystem(!FFileSystemShown); });
  acExplorer->setToolTip(QStringLiteral("Show Explorer"));
  acExplorer->setCheckable(true);
  acExplorer->setChecked(true);
  acExplorer->setIcon(st->standardIcon(QStyle::SP_DirOpenIcon));
  acCopy = make(QStringLiteral("Copy"), QStringLiteral("acCopy"), [this] { StartCopier(); });
  acCopy->setToolTip(QStringLiteral("Start Twinmark"));
  acCopy->setIcon(st->standardIcon(QStyle::SP_DriveCDIcon));
  // Without the copier installed there is nothing to start: the command is not offered.
  acCopy->setVisible(!CopierProgram().isEmpty());
  // The focus decides what is deleted: the list's selected items when the list has it, otherwise
  // the selected tree node. The sizes are reported as changed only after the deletion.
  acFileDelete = make(QStringLiteral("Delete"), QStringLiteral("acFileDelete"), [this] {
    DeleteSelected(lvList->hasFocus());
    TrackSizesChanged();
  });
  acFileDelete->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
  acFileProperties = make(QStringLiteral("Properties"), QStringLiteral("acFileProperties"),
                          [this] { ShowSelectedProperties(lvList->hasFocus()); });
  acFileProperties->setIcon(st->standardIcon(QStyle::SP_FileDialogInfoView));
  acFileProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
  acFileRename = make(QStringLiteral("&Rename"), QStringLiteral("acFileRename"), [this] {
    QTreeWidget* view = lvList->hasFocus() ? lvList : tvProjects;
    EditName(view, view->currentItem());
  });
  acFileRename->setShortcut(Qt::Key_F2);
  acFileNew = make(QStringLiteral("New &project"), QStringLiteral("acFileNew"), [this] { NewProject(); });
  acFileNew->setToolTip(QStringLiteral("Create a new disc project"));
  acFileNew->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  acFileOpen = make(QStringLiteral("&Open..."), QStringLiteral("acFileOpen"), [this] {
    try {
      FProjectsNode->AddExistingProject();
    } catch (...) {
      ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
    }
  });
  acFileOpen->setToolTip(QStringLiteral("Opens an existing virtual disc"));
  acFileOpen->setShortcut(QKeySequence::Open);
  acFileOpen->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  acClose = make(QStringLiteral("C&lose"), QStringLiteral("acClose"), [this] { close(); });
  static const char* const styles[] = {"Large Icons", "S&mall Icons", "&List", "&Details"};
  // An action group is exclusive by default, so choosing one style takes the mark off the other
  // three. UpdateViewStyleActions relies on this as well.
  auto* styleGroup = new QActionGroup(this);
  for (int i = 0; i < 4; ++i) {
    acViewStyle[i] = make(QString::fromLatin1(styles[i]), QStringLiteral("acViewStyle%1").arg(i),
                          [this, i] { SetListStyle(lvList, i); });
    acViewStyle[i]->setCheckable(true);
    styleGroup->addAction(acViewStyle[i]);
  }
  acViewFileSys = make(QStringLiteral("Show &Filesystem"), QStringLiteral("acViewFileSys"),
                       [this] { ShowFileSystem(!FFileSystemShown); });
  acViewFileSys->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
  acViewFileSys->setCheckable(true);
  acViewFileSys->setChecked(true);
  acViewStdButtons = make(QStringLiteral("&Standard Buttons"), QStringLiteral("acViewStdButtons"),
                          [this] { tbCommands->setVisible(acViewStdButtons->isChecked()); });
  acViewStdButtons->setCheckable(true);
  acViewStdButtons->setChecked(true);
  acViewStatusBar = make(QStringLiteral("S&tatus Bar"), QStringLiteral("acViewStatusBar"),
                         [this] { statusBar()->setVisible(acViewStatusBar->isChecked()); });
  acViewStatusBar->setCheckable(true);
  acViewStatusBar->setChecked(true);
  acRefresh = make(QStringLiteral("&Refresh"), QStringLiteral("acRefresh"), [this] { RefreshView(); });
  acRefresh->setShortcut(Qt::Key_F5);
  acEditcopy = make(QStringLiteral("&Copy"), QStringLiteral("acEditcopy"), [this] { CopyFileSelection(); });
  acEditcopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  acEditPaste = make(QStringLiteral("&Paste"), QStringLiteral("acEditPaste"), [this] { PasteFiles(); });
  acEditPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  acMarkAll = make(QStringLiteral("Mark &all"), QStringLiteral("acMarkAll"), [this] { MarkAll(); });
  acMarkAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  acInvertSelection = make(QStringLiteral("Invert Selection"), QStringLiteral("acInvertSelection"),
                           [this] { InvertSelection(); });
  acSettings = make(QStringLiteral("&Settings..."), QStringLiteral("acSettings"), [this] {
    WizardSettings().Edit();
    WizardSettings().Save();
  });
  acCDDatabase = make(QStringLiteral("CD &database"), QStringLiteral("acCDDatabase"), [this] {
    try {
      TCDDBBrowseForm browser(WizardSettings().CatalogPath, this);
      browser.exec();
    } catch (...) {
      ShowExceptionFor(std::current_exception(), windowTitle(), this);
    }
  });
  acTitleRequests = make(QStringLiteral("View request list"), QStringLiteral("acTitleRequests"), [this] {
    TCDDBStatusForm requests(CDDBSettings(), CDDBRequests(), WizardSettings().CatalogPath, this);
    requests.exec();
    // The requests window tells whether titles were found; only then is the view read anew to show
    // them.
    if (requests.DataFound) RefreshView();
  });
  acTitleSettings = make(QStringLiteral("Settings"), QStringLiteral("acTitleSettings"), [this] {
    TCDDBSettingsForm form(CDDBSettings(), this);
    if (form.exec() != QDialog::Accepted) return;
    try {
      CDDBSettings().Save();
    } catch (...) {
      ShowExceptionFor(std::current_exception(), windowTitle(), this);
    }
  });
  acAbout = make(QStringLiteral("About &%1...").arg(ExplorerTitle()), QStringLiteral("acAbout"), [this] { ShowAbout(); });
  acHelpContents = make(QStringLiteral("&Contents"), QStringLiteral("acHelpContents"), [this] { ShowHelpContents(); });
  acHelpContents->setShortcut(Qt::Key_F1);
  acHelpContents->setIcon(st->standardIcon(QStyle::SP_DialogHelpButton));
  // Without help pages the item and F1 do not exist.
  acHelpContents->setVisible(!HelpFolder().isEmpty());
  acHelpContents->setEnabled(acHelpContents->isVisible());
  acViewAdressBar = make(QStringLiteral("&Address Bar"), QStringLiteral("acViewAdressBar"), [this] {
    tbAddress->setVisible(acViewAdressBar->isChecked());
    if (acViewAdressBar->isChecked()) {
      // The box takes the width the project tree has at the moment the bar is shown, but at least
      // 120: a tree 90 wide gives 120, one 260 wide gives 260.
      TreeComboBox->setFixedWidth(std::max(120, tvProjects->width()));
      UpdateTreeComboBox();
    }
  });
  acViewAdressBar->setCheckable(true);
  acToolbarShowCaptions = make(QStringLiteral("Show captions"), QStringLiteral("acToolbarShowCaptions"), [this] {
    WizardSettings().FShowCaptions = acToolbarShowCaptions->isChecked();
    LayoutToolBars();
  });
  acToolbarShowCaptions->setCheckable(true);
  acToolbarButtonSize = make(QStringLiteral("Small buttons"), QStringLiteral("acToolbarButtonSize"), [this] {
    // The action speaks of small buttons and the setting of big ones, so the value is inverted
    // here and again in LoadWindowSettings. Both places must change together.
    WizardSettings().FBigIcons = !acToolbarButtonSize->isChecked();
    LayoutToolBars();
  });
  acToolbarButtonSize->setCheckable(true);
  acToolbarButtonSize->setChecked(true);
  acAddFavorite = make(QStringLiteral("Add to Favorites"), QStringLiteral("acAddFavorite"), [this] { AddToFavorites(); });
  acAudioSamples = make(QStringLiteral("&Audio samples"), QStringLiteral("acAudioSamples"), [this] {
    ShowInFileSystem(GlobalSettings().GetDataPath(2));
  });
  acAudioSamples->setIcon(st->standardIcon(QStyle::SP_DirIcon));
  for (QAction* a : {acParent, acFileProperties, acFileRename, acRefresh, acEditcopy, acEditPaste, acMarkAll, acHelpContents,
                     acViewFileSys}) {
    // A shortcut works only while its action belongs to a widget that can receive it. acParent
    // stands in no menu, just on the command bar, and would lose its key when that bar is hidden;
    // adding the actions to the window itself keeps the keys working.
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }

  QMenuBar* bar = menuBar();
  miFile = bar->addMenu(QStringLiteral("&File"));
  miFile->setObjectName(QStringLiteral("miFile"));
  // The fixed place at which UpdateMenuActions inserts the selected object's commands: they go
  // before this separator and so stand above Delete, Rename and Properties.
  FFileMenuAnchor = miFile->addSeparator();
  miFile->addActions({acFileDelete, acFileRename, acFileProperties});
  miFile->addSeparator();
  miFile->addAction(acFileNew);
  miFile->addAction(acFileOpen);
  miFile->addSeparator();
  miFile->addAction(acClose);
  // The enabled states are brought up to date at the last moment, for the same object whose
  // actions UpdateMenuActions has put into the menu: the list's selected item if its actions were
  // made, else the tree node.
  connect(miFile, &QMenu::aboutToShow, this, [this] {
    if (TViewData* listed = FListActions ? DataOf(FListItem) : nullptr)
      listed->UpdateActions();
    else if (FSelected)
      FSelected->UpdateActions();
  });

  miEdit = bar->addMenu(QStringLiteral("&Edit"));
  miEdit->setObjectName(QStringLiteral("miEdit"));
  miEdit->addActions({acEditcopy, acEditPaste});
  miEdit->addSeparator();
  miEdit->addActions({acMarkAll, acInvertSelection});
  connect(miEdit, &QMenu::aboutToShow, this, [this] { UpdateEditActions(); });

  miView = bar->addMenu(QStringLiteral("&View"));
  miView->setObjectName(QStringLiteral("miView"));
  QMenu* toolbars = miView->addMenu(QStringLiteral("&Toolbars"));
  toolbars->setObjectName(QStringLiteral("miToolbars"));
  toolbars->addActions({acViewStdButtons, acViewAdressBar});
  toolbars->addSeparator();
  toolbars->addActions({acToolbarShowCaptions, acToolbarButtonSize});
  miView->addAction(acViewStatusBar);
  miView->addSeparator();
  for (QAction* a : acViewStyle) miView->addAction(a);
  miView->addSeparator();
  miView->addAction(acViewFileSys);
  miView->addSeparator();
  miView->addAction(acRefresh);

  miTool = bar->addMenu(QStringLiteral("&Tool"));
  miTool->setObjectName(QStringLiteral("miTool"));
  miTool->addActions({acCopy, acExplorer});
  miTool->addSeparator();
  miTool->addAction(acCDDatabase);
  miTool->addAction(QStringLiteral("Media List"), this, [this] {
    TMediaListForm form(this);
    form.exec();
  });
  QMenu* titles = miTool->addMenu(QStringLiteral("Title recognition"));
  titles->setObjectName(QStringLiteral("miTitleRecognition"));
  titles->addActions({acTitleRequests, acTitleSettings});
  miTool->addSeparator();
  miTool->addAction(acSettings);

  miFavorites = bar->addMenu(QStringLiteral("F&avorites"));
  miFavorites->setObjectName(QStringLiteral("miFavorites"));
  miFavorites->addActions({acAddFavorite, acAudioSamples});
  miFavorites->addSeparator();
  connect(miFavorites, &QMenu::aboutToShow, this, [this] { FillFavorites(); });

  miHelp = bar->addMenu(QStringLiteral("&Help"));
  miHelp->setObjectName(QStringLiteral("miHelp"));
  miHelp->addAction(acHelpContents);
  miWebResources = miHelp->addMenu(QStringLiteral("Web resources"));
  miWebResources->setObjectName(QStringLiteral("miWebResources"));
  BuildWebResources();
  miHelp->addSeparator();
  miHelp->addAction(acAbout);

  tbAddress = new QToolBar(QStringLiteral("Address Bar"), this);
  tbAddress->setObjectName(QStringLiteral("tbAddress"));
  tbAddress->setMovable(false);
  TreeComboBox = new QComboBox(tbAddress);
  TreeComboBox->setObjectName(QStringLiteral("TreeComboBox"));
  TreeComboBox->setIconSize(QSize(16, 16));
  tbAddress->addWidget(TreeComboBox);
  tbAddress->setVisible(false);
  // activated comes only from a choice by the user, so filling the box or setting its index in
  // UpdateTreeComboBox does not select anything in the tree.
  connect(TreeComboBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    // An entry holds the bare address of a tree item, which may have been freed since the box was
    // filled. The address is only compared with the items now in the tree and is used as an item
    // once it has been found among them. Afterwards the box is filled anew, which also removes an
    // entry that led nowhere.
    const auto node = reinterpret_cast<QTreeWidgetItem*>(TreeComboBox->itemData(index).value<quintptr>());
    // Only a node still in the tree: the bar may be older than the tree.
    for (QTreeWidgetItemIterator it(tvProjects); *it; ++it)
      if (*it == node) {
        tvProjects->setCurrentItem(node);
        tvProjects->setFocus();
        break;
      }
    UpdateTreeComboBox();
  });

  tbCommands = new QToolBar(QStringLiteral("Standard Buttons"), this);
  tbCommands->setObjectName(QStringLiteral("tbCommands"));
  tbCommands->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbCommands->addActions({acParent, acExplorer});
  tbCommands->addSeparator();
  tbCommands->addActions({acCopy, acFileDelete, acFileProperties});
  auto* btnView = new QToolButton(tbCommands);
  btnView->setObjectName(QStringLiteral("btnView"));
  btnView->setText(QStringLiteral("View"));
  btnView->setIcon(st->standardIcon(QStyle::SP_FileDialogListView));
  // A tool bar passes its style on to the buttons it makes for actions, but not to a widget added
  // by hand. This connection lets the View button follow LayoutToolBars.
  connect(tbCommands, &QToolBar::toolButtonStyleChanged, btnView, &QToolButton::setToolButtonStyle);
  auto* pmView = new QMenu(btnView);
  for (QAction* a : acViewStyle) pmView->addAction(a);
  btnView->setMenu(pmView);
  // The button has two parts: its face sends clicked, which steps the style, and its arrow opens
  // the menu with the four styles.
  btnView->setPopupMode(QToolButton::MenuButtonPopup);
  // The button steps the style: large icons, small icons, list, details, and over again.
  connect(btnView, &QToolButton::clicked, this, [this] { SetListStyle(lvList, (FListStyle + 1) % 4); });
  tbCommands->addWidget(btnView);
  tbCommands->addAction(acFileNew);
  // The tool bars' own menu: captions and button size.
  for (QToolBar* toolBar : {tbCommands, tbActions}) {
    // The bars take the right click themselves; otherwise the main window would answer with its
    // own menu for showing and hiding tool bars.
    toolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolBar, &QWidget::customContextMenuRequested, this, [this, toolBar](QPoint at) {
      QMenu pmToolBar(this);
      pmToolBar.addActions({acToolbarShowCaptions, acToolbarButtonSize});
      pmToolBar.exec(toolBar->mapToGlobal(at));
    });
  }
}

// Applies the two check marks to every tool bar but the address bar. With captions off and small
// buttons off, the command bar shows bare 24 x 24 icons, while the object's bars show their texts
// beside icons of that size. It reads the actions, not the settings, so these must be set first.
void TVCDExplorer::LayoutToolBars() {
  const bool captions = acToolbarShowCaptions->isChecked();
  const bool big = !acToolbarButtonSize->isChecked();
  const QSize icons = big ? QSize(24, 24) : QSize(16, 16);
  tbCommands->setToolButtonStyle(captions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  tbCommands->setIconSize(icons);
  // The node's bars keep their texts (not every node action has a picture).
  for (QToolBar* bar : findChildren<QToolBar*>()) {
    // findChildren also returns bars deeper inside the window, so a tool bar within one of the
    // panes gets the same layout.
    if (bar == tbAddress || bar == tbCommands) continue;
    bar->setToolButtonStyle(captions ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(icons);
  }
}

// Lists the nodes in the order of the tree, indented by two spaces per level. With track T of
// project P selected the rows are the root, the devices node, the projects node, P with four
// spaces and T with six. FFillingAddress keeps a call that arrives during the filling from
// starting a second one. Before BuildMenus there is no box and nothing happens.
void TVCDExplorer::UpdateTreeComboBox() {
  if (!TreeComboBox || FFillingAddress) return;
  FFillingAddress = true;
  TreeComboBox->clear();
  auto add = [this](QTreeWidgetItem* node, int level) {
    if (!node) return;
    TreeComboBox->addItem(node->icon(0), QString(level * 2, QLatin1Char(' ')) + node->text(0),
                          QVariant::fromValue(reinterpret_cast<quintptr>(node)));
  };
  QTreeWidgetItem* root = FMyComputer ? FMyComputer->FNode : nullptr;
  QTreeWidgetItem* devices = FHardware ? FHardware->FNode : nullptr;
  QTreeWidgetItem* projects = FProjectsNode ? FProjectsNode->FNode : nullptr;
  QTreeWidgetItem* current = tvProjects->currentItem();
  // The path from the selection up to (without) the devices, projects or root node.
  QList<QTreeWidgetItem*> path;
  QTreeWidgetItem* under = nullptr;
  // Walks upwards and prepends, so that the path reads from the top down. The node that ends the
  // walk is not part of it, since it gets a row of its own anyway.
  for (QTreeWidgetItem* p = current; p; p = p->parent()) {
    if (p == devices || p == projects || p == root) {
      under = p;
      break;
    }
    path.prepend(p);
  }
  add(root, 0);
  add(devices, 1);
  // The path below the devices node is added before the projects node; adding it later would show
  // the drives beneath the projects.
  if (under == devices)
    for (int i = 0; i < path.size(); ++i) add(path[i], 2 + i);
  add(projects, 1);
  if (under == projects)
    for (int i = 0; i < path.size(); ++i) add(path[i], 2 + i);
  // A selection without a row, such as another child of the root, is not found and gives -1; the
  // box then shows its first row, the root. With nothing selected the root is looked for at once.
  const int at = TreeComboBox->findData(QVariant::fromValue(reinterpret_cast<quintptr>(current ? current : root)));
  TreeComboBox->setCurrentIndex(std::max(0, at));
  FFillingAddress = false;
}

// For /a/b/song.wav the pane shows /a/b with song.wav selected; for /a/b it shows that folder with
// nothing selected by this call. An empty path does nothing, and a hidden pane is opened first.
void TVCDExplorer::ShowInFileSystem(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  if (!FFileSystemShown) ShowFileSystem(true);
  const QModelIndex index = FolderModel->index(folder);
  tvFileSystem->setCurrentIndex(index);
  tvFileSystem->scrollTo(index);
  // The list is also rooted directly, because the tree sends no change when the folder is already
  // its current one.
  lvFileSystem->setRootIndex(FileSystemModel->setRootPath(folder));
  if (!info.isDir()) {
    const QModelIndex file = FileSystemModel->index(info.absoluteFilePath());
    lvFileSystem->setCurrentIndex(file);
    lvFileSystem->scrollTo(file);
  }
}

void TVCDExplorer::FillFavorites() {
  // The first three entries stay (two items and the separator); the shortcuts are read anew.
  const QList<QAction*> items = miFavorites->actions();
  // The 3 counts the fixed entries BuildMenus puts in; a further fixed entry there needs a higher
  // number here, or it would be removed at the first opening. The loop runs over a copy of the
  // action list, so removing actions does not shift the positions.
  for (int i = 3; i < items.size(); ++i) {
    miFavorites->removeAction(items[i]);
    items[i]->deleteLater();
  }
  FavoriteLinks = FavouriteLinks();
  for (int i = 0; i < FavoriteLinks.size(); ++i) {
    QAction* item = miFavorites->addAction(style()->standardIcon(QStyle::SP_DirIcon), QFileInfo(FavoriteLinks[i]).completeBaseName());
    // An item carries its index in FavoriteLinks, not the path. List and items are always renewed
    // together, so the index fits as long as the item is in the menu.
    item->setData(i);
    connect(item, &QAction::triggered, this, [this, item] {
      const QString link = FavoriteLinks.value(item->data().toInt());
      QString target;
      // The shortcut is resolved when it is chosen, not while the menu is filled. A result of 0
      // means success, and the target must still be a folder; otherwise the message names the
      // target if one was found, else the shortcut itself.
      if (ResolveShellLink(this, link, target) == 0 && QFileInfo(target).isDir()) {
        ShowInFileSystem(target);
        return;
      }
      MessageBoxCentered(this,
                         QStringLiteral("The favourite \"%1\" leads to no folder (%2).")
                             .arg(QFileInfo(link).completeBaseName(), target.isEmpty() ? link : target),
                         ExplorerTitle(), MB_OK | MB_ICONWARNING);
    });
  }
}

void TVCDExplorer::AddToFavorites() {
  const QString folder = FolderModel->filePath(tvFileSystem->currentIndex());
  if (folder.isEmpty()) return;
  QString name = RemoveInvalidFileNameChars(QFileInfo(folder).fileName());
  // The root folder has no file name, so a shortcut to it would have no name either.
  if (name.isEmpty()) name = QStringLiteral("Root");
  QString linkPath;
  if (const int rc = CreateShellLink(folder, QString(), name, linkPath); rc != 0)
    MessageBoxCentered(this,
                       QStringLiteral("The favourite \"%1\" could not be made: %2").arg(name, QString::fromLocal8Bit(std::strerror(rc))),
                       ExplorerTitle(), MB_OK | MB_ICONERROR);
}

void TVCDExplorer::BuildWebResources() {
  // One item per "Item1", "Item2", ... of the machine key (up to the first missing number),
  // each opening its "URL<n>"; an item without a web address is not listed.
  miWebResources->clear();
  TQtRegistry reg(HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(QStringLiteral("Software\\Orv\\Discwright\\Web"))) {
    for (int n = 1; reg.ValueExists(QStringLiteral("Item%1").arg(n)); ++n) {
      const QString caption = reg.ReadString(QStringLiteral("Item%1").arg(n));
      const QString url = reg.ValueExists(QStringLiteral("URL%1").arg(n)) ? reg.ReadString(QStringLiteral("URL%1").arg(n)) : QString();
      // An item without an address is passed over but the count goes on: with URL2 missing, Item3
      // is still listed. A missing Item2, in contrast, ends the loop even when Item3 exists.
      if (url.isEmpty()) continue;
      QAction* item = miWebResources->addAction(style()->standardIcon(QStyle::SP_DriveNetIcon), caption);
      item->setData(n);
      connect(item, &QAction::triggered, this, [url] {
        // The address is opened only once the user has the connection up (or asked not to be
        // reminded), as the suite's other programs do before a web page.
        if (ShowWarningDialog(QStringLiteral("Please make sure that the connection to your internet provider is "
                                             "established, if the connection cannot be established automatically."),
                              QStringLiteral("Establish Internet Connection"), QStringLiteral("Software\\Orv\\Discwright"),
                              QStringLiteral("SHOWINETWARNING")) == 1)
          TWebLink::OpenWebAddress(url);
      });
    }
    if (reg.ValueExists(QStringLiteral("WebCaption"))) miWebResources->setTitle(reg.ReadString(QStringLiteral("WebCaption")));
  }
  // Also reached when the key could not be opened: the menu is then empty, and its entry in the
  // Help menu is hidden.
  miWebResources->menuAction()->setVisible(!miWebResources->isEmpty());
}

void TVCDExplorer::ShowHelpContents() {
  // Handles what is waiting first, such as the repainting after the menu has closed, before the
  // help page is opened.
  QApplication::processEvents();
  if (!OpenHelpPage(0))
    MessageBoxCentered(this, QStringLiteral("The help pages could not be opened."), ExplorerTitle(), MB_OK | MB_ICONERROR);
}

// The panels stand from left to right in the order they are added, and only the object count has a
// stretch, so it takes the remaining width. SetStatusLayout touches all of them and can therefore
// be called only at the end.
void TVCDExplorer::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  StatusIcon = new QLabel(bar);
  StatusIcon->setVisible(false);
  bar->addWidget(StatusIcon);
  StatusPanel[0] = new QLabel(bar);
  StatusPanel[0]->setObjectName(QStringLiteral("StatusPanel0"));
  bar->addWidget(StatusPanel[0], 0);
  ProgressPanel = new TProgressPanel(StatusDisplay, bar);
  ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
  bar->addWidget(ProgressPanel, 0);
  StatusPanel[1] = new QLabel(bar);
  StatusPanel[1]->setObjectName(QStringLiteral("StatusPanel1"));
  bar->addWidget(StatusPanel[1], 0);
  StatusPanel[2] = new QLabel(bar);
  StatusPanel[2]->setObjectName(QStringLiteral("StatusPanel2"));
  bar->addWidget(StatusPanel[2], 1);
  SetStatusLayout(0);
}

void TVCDExplorer::SetStatusLayout(int layout) {
  // The request is dropped, not kept for later: FStatusLayout stays as it was, so a layout wanted
  // after the work has to be set again once Busy is off.
  if (StatusDisplay && StatusDisplay->Busy && layout != 2) return;  // a busy display keeps its progress
  FStatusLayout = layout;
  // Progress needs more room for its text: 280 for the text, 120 for the bar and 25 for the next
  // panel, with no object count. The normal layout has 200 and 100 and then the count; menu hints
  // keep just the text panel.
  StatusPanel[0]->setFixedWidth(layout == 2 ? 280 : 200);
  ProgressPanel->setFixedWidth(120);
  ProgressPanel->setVisible(layout == 2);
  StatusPanel[1]->setFixedWidth(layout == 2 ? 25 : 100);
  StatusPanel[1]->setVisible(layout != 1);
  StatusPanel[2]->setVisible(layout == 0);
}

void TVCDExplorer::ShowObjectCount() {
  // A busy display owns the status bar, so no count is written over it.
  if (!StatusPanel[2] || (StatusDisplay && StatusDisplay->Busy)) return;
  // A selection replaces the total: with 3 of 12 rows selected the panel says 3 selected, with
  // none selected it says 12.
  const int selected = static_cast<int>(lvList->selectedItems().size());
  StatusPanel[2]->setText(selected > 0 ? QStringLiteral("%1 Object(s) selected").arg(selected)
                                       : QStringLiteral("%1 Object(s)").arg(lvList->topLevelItemCount()));
}

// Takes the previous object's entries out of the File menu and the menu bar, then puts in those of
// the object now shown. It must run after every change of FActions or FListActions, since the
// menus hold the very actions of those lists.
void TVCDExplorer::UpdateMenuActions() {
  // The selected object's menu actions stand at the top of the File menu.
  for (const QPointer<QAction>& a : FNodeMenuItems) {
    // The pointers turn null when an action is freed together with its list; such an action has
    // already left the menu by itself.
    if (!a) continue;
    // What happens next depends on the owner. An action whose parent is the menu was made for it
    // and is deleted. The entry of a submenu belongs to that submenu, so the submenu goes and
    // takes the entry with it. Anything else belongs to an action list and is only removed.
    // Deletion is deferred because a command of this same menu may have led here.
    miFile->removeAction(a);
    // Separators and submenus were made for the menu; the object's own actions go with its list.
    if (a->parent() == miFile)
      a->deleteLater();
    else if (auto* sub = qobject_cast<QMenu*>(a->parent()); sub && sub->parent() == miFile)
      sub->deleteLater();
  }
  for (const QPointer<QMenu>& m : FNodeMenus) {
    if (!m) continue;
    menuBar()->removeAction(m->menuAction());
    m->deleteLater();
  }
  FNodeMenus.clear();
  FNodeMenuItems.clear();
  // The list's selected item stands in for the node: its commands, its Delete and Properties.
  TViewData* listed = FListActions ? DataOf(FListItem) : nullptr;
  TViewData* object = listed ? listed : FSelected;
  // Without an object the flags are 0: Delete and Properties are disabled and Rename is hidden.
  const std::uint16_t flags = object ? object->GetFlags() : 0;
  acFileProperties->setEnabled(flags & vfProperties);
  acFileDelete->setEnabled(flags & vfDelete);
  acFileRename->setVisible(flags & vfRename);
  if (listed) AddMenuItems(miFile, FListActions, FFileMenuAnchor, &FNodeMenuItems);
  // From here on the node counts even when a list item stands in for it: the item replaces the
  // node's entries in the File menu, but the node's own menus on the menu bar remain.
  if (!FActions) return;
  if (!listed) AddMenuItems(miFile, FActions, FFileMenuAnchor, &FNodeMenuItems);
  // An action with a place of its own gets a menu of its sub-list on the menu bar after "&File".
  for (TObjectAction* action : FActions->Actions) {
    // Three things are needed for a menu of its own: the tool bar flag, the menu flag and a
    // sub-list to fill it with.
    if (!(action->FFlags & oaToolBar) || !(action->FFlags & oaMenuItem) || !action->FSubActions) continue;
    auto* own = new QMenu(action->text(), this);
    own->setObjectName(QStringLiteral("miObjectActions"));
    AddMenuItems(own, action->FSubActions, nullptr, nullptr);
    // Each menu is inserted directly before Edit, so several of them keep the order of the action
    // list between File and Edit.
    menuBar()->insertMenu(miEdit->menuAction(), own);
    FNodeMenus << own;
  }
}

void TVCDExplorer::UpdateEditActions() {
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  // Pasting needs files on the clipboard and a folder of a data track as the selected node; a
  // project node alone does not take them. Copying looks solely at the file-system list, whichever
  // pane is active.
  acEditPaste->setEnabled(clip && clip->hasUrls() && dynamic_cast<TFolderView*>(FSelected));
  acEditcopy->setEnabled(lvFileSystem->selectionModel()->hasSelection());
}

void TVCDExplorer::UpdateViewStyleActions() {
  // The file-system list has only the details view, so that style is marked while its pane is
  // active. FListStyle keeps the project list's own style for when the focus returns.
  const int style = FActiveFileSystem ? 3 : FListStyle;
  for (int i = 0; i < 4; ++i) acViewStyle[i]->setChecked(i == style);
}

// --- list styles ------------------------------------------------------------------------------

void TVCDExplorer::SetListStyle(QTreeWidget* list, int style) {
  // Any other style number is ignored and leaves the list as it is.
  if (style < 0 || style > 3) return;
  QHeaderView* header = list->header();
  // The widths are remembered only on leaving the details. Going from one icon style to another
  // must not do it again, because hidden columns report a width of 0 and would overwrite the real
  // ones.
  if (FListStyle == 3 && style != 3) {
    FHiddenWidths.clear();
    for (int c = 0; c < list->columnCount(); ++c) FHiddenWidths << list->columnWidth(c);
  }
  if (style == 3 && FListStyle != 3) {
    for (int c = 0; c < list->columnCount() && c < FHiddenWidths.size(); ++c) list->setColumnHidden(c, false);
  }
  // Worked out before FListStyle is overwritten, since the widths are put back only when the list
  // returns to the details from another style. Widths of 200 and 80 are thus remembered on the way
  // to style 2 and set again on the way back to style 3.
  const bool restore = style == 3 && FListStyle != 3;
  FListStyle = style;
  // A tree widget has no icon views: the icon styles show the names alone, at their icon size.
  const bool details = style == 3;
  header->setVisible(details);
  // Starts at 1 because column 0 holds the name and stays visible in every style.
  for (int c = 1; c < list->columnCount(); ++c) {
    list->setColumnHidden(c, !details);
  }
  if (restore)
    for (int c = 0; c < list->columnCount() && c < FHiddenWidths.size(); ++c) list->setColumnWidth(c, FHiddenWidths[c]);
  list->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
  UpdateViewStyleActions();
}

QList<int> TVCDExplorer::ListColumnWidths() const {
  QList<int> widths;
  // Outside the details the other columns are hidden and would report 0; the remembered widths are
  // used so that a record saved in an icon style still holds usable columns.
  for (int c = 0; c < lvList->columnCount(); ++c)
    widths << (FListStyle != 3 && c < FHiddenWidths.size() ? FHiddenWidths[c] : lvList->columnWidth(c));
  return widths;
}

void TVCDExplorer::SaveViewStyle(std::int32_t kind) {
  // While the list is disabled, styles are neither saved nor loaded; LoadViewStyle has the same
  // test.
  if (!lvList->isEnabled()) return;
  try {
    TQtRegistry reg;
    // A key that cannot be opened is passed over silently and an exception is just noted in the
    // status bar: a lost view style is not worth a message box.
    if (!reg.OpenKey(kViewStylesKey, true)) return;
    reg.WriteBinaryData(QString::number(kind), EncodeViewStyle(FListStyle, ListColumnWidths()));
  } catch (const std::exception& e) {
    StatusDisplay->SetStatusText(QStringLiteral("The view style was not saved: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Must be called after the object has set up its columns, because the stored widths are laid over
// them. Without a usable record the kinds 0 and 5 start with large icons and all others with
// details.
void TVCDExplorer::LoadViewStyle(std::int32_t kind) {
  if (!lvList->isEnabled()) return;
  int style = (kind == 0 || kind == 5) ? 0 : 3;
  QList<int> widths;
  try {
    TQtRegistry reg;
    if (reg.OpenKeyReadOnly(kViewStylesKey) && reg.ValueExists(QString::number(kind))) {
      // A separate variable, so that a refused record cannot disturb the default chosen above.
      int stored = style;
      if (DecodeViewStyle(reg.ReadBinary(QString::number(kind)), stored, widths)) style = stored;
    }
  } catch (const std::exception& e) {
    StatusDisplay->SetStatusText(QStringLiteral("The view style was not read: %1").arg(QString::fromUtf8(e.what())));
  }
  // The columns as the object set them up, then the stored widths when they fit.
  for (int c = 0; c < lvList->columnCount(); ++c) lvList->setColumnHidden(c, false);
  lvList->header()->setVisible(true);
  // Widths are applied only if the list has a column for each of them. A record with 5 widths is
  // ignored for a list of 4 columns, while one with 4 widths sets the first 4 of 5.
  if (!widths.isEmpty() && lvList->columnCount() >= widths.size())
    for (int c = 0; c < widths.size(); ++c) lvList->setColumnWidth(c, widths[c]);
  FHiddenWidths.clear();
  for (int c = 0; c < lvList->columnCount(); ++c) FHiddenWidths << lvList->columnWidth(c);
  // All columns are visible now, which is the state of the details, so the style is set to match
  // before SetListStyle compares old and new. For an icon style it then remembers the widths just
  // applied and hides the columns.
  FListStyle = 3;
  SetListStyle(lvList, style);
}

// --- panes, settings --------------------------------------------------------------------------

void TVCDExplorer::ShowFileSystem(bool shown) {
  FFileSystemShown = shown;
  pnlSystem->setVisible(shown);
  if (shown) {
    // Every showing divides the height anew into halves: 701 becomes 350 and 351.
    const int half = splSystem->height() / 2;
    splSystem->setSizes({half, splSystem->height() - half});
  }
  // Both actions stand for the same pane and are set whichever of them, or other code, caused the
  // change. setChecked sends no triggered signal, so this does not lead back here.
  acExplorer->setChecked(shown);
  acViewFileSys->setChecked(shown);
}

void TVCDExplorer::LoadWindowSettings() {
  TWizardSettings& s = WizardSettings();
  // The first start (no stored place): room for the wave editor in the list area, its zoomed
  // wave with the marker panel and time ruler (shown only above 200 pixels), with the project
  // pane two thirds of the height and the file-system pane the rest.
  resize(kDefaultWidth, kDefaultHeight);
  // Comes after the resize above, so that a stored place replaces the default size, and before the
  // splitters, whose sizes are worked out from the window's width and height.
  s.LoadFormPlacement(this);
  acViewStatusBar->setChecked(s.FStatusBarVisible);
  statusBar()->setVisible(s.FStatusBarVisible);
  // A stored position of 30 or less counts as none, which covers the 0 of a collapsed pane. With
  // 300 stored and a window 1100 wide, both splitters get 300 and 800.
  if (s.FVCDExpXSplitter > 30) {
    splPanes->setSizes({s.FVCDExpXSplitter, std::max(100, width() - s.FVCDExpXSplitter)});
    splFileSystem->setSizes({s.FVCDExpXSplitter, std::max(100, width() - s.FVCDExpXSplitter)});
  } else {
    splPanes->setSizes({s.TreeWidth() + 60, 700});
  }
  // The lower pane gets the rest of the height but at least 60: 560 stored in a height of 860
  // gives 560 and 300.
  if (s.FVCDExpYSplitter > 30)
    splSystem->setSizes({s.FVCDExpYSplitter, std::max(60, height() - s.FVCDExpYSplitter)});
  else
    splSystem->setSizes({2 * kDefaultHeight, kDefaultHeight});  // in proportion: two thirds, one third
  // Setting the check marks does not run the handlers of the actions, which is why LayoutToolBars
  // is called explicitly afterwards.
  acToolbarShowCaptions->setChecked(s.FShowCaptions);
  acToolbarButtonSize->setChecked(!s.FBigIcons);
  LayoutToolBars();
  // Splitters keep the left widths of both panes equal.
  connect(splPanes, &QSplitter::splitterMoved, this, [this] { splFileSystem->setSizes(splPanes->sizes()); });
  // The two connections do not chase each other: splitterMoved is sent when a handle is moved, not
  // when setSizes is called.
  connect(splFileSystem, &QSplitter::splitterMoved, this, [this] { splPanes->setSizes(splFileSystem->sizes()); });
}

// Collects what LoadWindowSettings reads back. The style and column widths of the node shown at
// this moment are stored too, under its view kind.
void TVCDExplorer::SaveWindowSettings() {
  TWizardSettings& s = WizardSettings();
  s.FVCDExpXSplitter = splPanes->sizes().value(0);
  s.FVCDExpYSplitter = splSystem->sizes().value(0);
  s.SetTreeWidth(tvProjects->width());
  s.FStatusBarVisible = acViewStatusBar->isChecked();
  if (FSelected) SaveViewStyle(FSelected->FViewStyleId);
  try {
    s.SaveFormPlacement(this);
  } catch (...) {
    ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
  }
}

// --- commands ---------------------------------------------------------------------------------

void TVCDExplorer::OpenProject(const QString& fileName) { FProjectsNode->OpenProject(fileName); }

namespace {
// A switch of the command line ("/OPEN", "/jukesim", "-Embedding"): a word after one "/" or "-",
// never a path that exists.
bool IsSwitch(const QString& arg) {
  // A word needs a character after its sign to be a switch. "/OPEN" is one; "/home/a.vcd" is not,
  // because of its second slash. "/a.vcd" is a file if it exists in the root folder and counts as
  // a switch if it does not.
  if (arg.size() < 2 || (arg.front() != QLatin1Char('/') && arg.front() != QLatin1Char('-'))) return false;
  return !arg.mid(1).contains(QLatin1Char('/')) && !QFileInfo::exists(arg);
}
}  // namespace

void TVCDExplorer::TakeArguments(const QStringList& args) {
  if (args.isEmpty()) return;
  const QString& first = args.front();
  // "/OPEN" asks for nothing to be opened; "/DDE" names no file.
  if (first.compare(QLatin1String("/OPEN"), Qt::CaseInsensitive) == 0 ||
      first.compare(QLatin1String("/DDE"), Qt::CaseInsensitive) == 0)
    return;
  QStringList files;
  for (const QString& a : args)
    if (!IsSwitch(a)) files << a;
  // Switches alone ask for no file, so there is nothing to open or to report.
  if (files.isEmpty()) return;
  QString why;
  // All arguments are counted, switches included: a switch followed by one file makes two, and the
  // file is named in the box as not opened. In the branches after this one the single argument is
  // the file itself, so first can be used.
  if (args.size() > 1)
    why = QStringLiteral("a project is opened only when its file is the single argument given (%1 were given).")
              .arg(args.size());
  else if (!QFileInfo::exists(first))
    why = QStringLiteral("it does not exist.");
  else if (!QFileInfo(first).isFile())
    why = QStringLiteral("it is no file.");
  if (why.isEmpty()) {
    OpenProject(first);
    return;
  }
  QStringList named;
  for (const QString& f : files) named << QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(f));
  MessageBoxCentered(this, QStringLiteral("%1 %2 not opened: %3").arg(named.join(QStringLiteral(", ")),
                                                                     files.size() == 1 ? QStringLiteral("was")
                                                                                       : QStringLiteral("were"),
                                                                     why),
                     ExplorerTitle(), MB_OK | MB_ICONWARNING);
}

void TVCDExplorer::NewProject() { FProjectsNode->ShowWelcome(false); }

QString CopierProgram() {
  // The path the machine settings name, else the copier beside this program.
  QString path = GlobalSettings().GetProgPath(1);
  if (path.isEmpty())
    path = QDir(QString::fromStdString(orv::paths::ProgramDir())).filePath(QStringLiteral("copyloom"));
  // The path must lead to an executable file, else the result is empty. A path named in the
  // settings that fails this test is not replaced by the program beside this one. BuildMenus hides
  // the Copy command on an empty result.
  return QFileInfo(path).isFile() && QFileInfo(path).isExecutable() ? path : QString();
}

void TVCDExplorer::StartCopier() {
  // Looked up again at each start, since the file may have gone after the menu was built. The
  // copier is started detached and goes on running when this window closes.
  const QString path = CopierProgram();
  if (path.isEmpty() || !QProcess::startDetached(path, {}))
    MessageBoxCentered(this, QStringLiteral("\"%1\" could not be executed.").arg(acCopy->text()), QString(),
                       MB_OK | MB_ICONERROR);
}

void TVCDExplorer::SelectParent() {
  QTreeWidgetItem* current = tvProjects->currentItem();
  if (!current) return;
  // The root has nothing above it; a beep says so and the selection stays.
  if (!current->parent()) {
    QApplication::beep();
    return;
  }
  tvProjects->setCurrentItem(current->parent());
}

void TVCDExplorer::RefreshView() {
  // The popup module's object is let go before the list is read anew, so that it does not keep one
  // that the reload may replace.
  if (TPopupMenuModule* module = TPopupMenuModule::Instance()) module->ContextObject = nullptr;
  if (FActiveFileSystem || !FSelected) {
    // The file-system model watches the disk by itself, so a repaint is all that is asked for
    // here.
    tvFileSystem->viewport()->update();
    return;
  }
  // RefreshList may set the columns up again and lose the widths the user has dragged. They are
  // saved before and loaded after it, so the order of these three calls matters.
  SaveViewStyle(FSelected->FViewStyleId);
  FSelected->RefreshList();
  LoadViewStyle(FSelected->FViewStyleId);
  ShowObjectCount();
}

void TVCDExplorer::CopyFileSelection() {
  QList<QUrl> urls;
  for (const QModelIndex& index : lvFileSystem->selectionModel()->selectedRows()) {
    const QString path = FileSystemModel->filePath(index);
    if (!path.isEmpty()) urls << QUrl::fromLocalFile(path);
  }
  // With nothing selected the clipboard keeps what it holds.
  if (urls.isEmpty()) return;
  auto* mime = new QMimeData;
  mime->setUrls(urls);  // text/uri-list, UTF-8 with percent-encoding
  // The clipboard takes ownership of the object, so it is not deleted here.
  QApplication::clipboard()->setMimeData(mime);
}

void TVCDExplorer::PasteFiles() {
  auto* folder = dynamic_cast<TFolderView*>(FSelected);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  if (!folder || !clip || !clip->hasUrls()) return;
  // Sorts the clipboard's names into those that exist and those that are gone. Of five entries
  // with one web address, three existing files and one deleted file, three are added, one is
  // reported and the web address is skipped without a word.
  QStringList paths, missing;
  for (const QUrl& url : clip->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    (QFileInfo::exists(path) ? paths : missing) << path;
  }
  // Clears the one bit $04 before the paths are added and keeps the others: flags of $07 become
  // $03.
  if (TTreeVCD* project = folder->Folder()->FProject) project->FAddFlags &= static_cast<std::uint8_t>(~0x04u);
  if (!paths.isEmpty()) folder->AddPaths(paths);
  if (!missing.isEmpty())
    StatusDisplay->SetStatusText(QStringLiteral("%1 name(s) of the clipboard no longer exist and were not added.").arg(missing.size()));
  if (FSelected) FSelected->RefreshList();
  TrackSizesChanged();
}

void TVCDExplorer::MarkAll() {
  if (FActiveFileSystem) {
    lvFileSystem->selectAll();
    return;
  }
  lvList->selectAll();
  if (!lvList->currentItem() && lvList->topLevelItemCount() > 0) lvList->setCurrentItem(lvList->topLevelItem(0));
  lvList->setFocus();
}

void TVCDExplorer::InvertSelection() {
  if (FActiveFileSystem) {
    QItemSelectionModel* sel = lvFileSystem->selectionModel();
    const QModelIndex root = lvFileSystem->rootIndex();
    // Toggles row by row below the folder shown; the Rows flag makes all columns of a row change
    // together.
    for (int r = 0; r < FileSystemModel->rowCount(root); ++r)
      sel->select(FileSystemModel->index(r, 0, root), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    return;
  }
  for (int i = 0; i < lvList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvList->topLevelItem(i);
    item->setSelected(!item->isSelected());
  }
}

void TVCDExplorer::ShowAbout() {
  TAboutDlg dlg(this);
  // The suite's programs carry the suite's version; the libraries carry none on Linux.
  const QString version = QCoreApplication::applicationVersion();
  dlg.AddModuleInfo(QString::fromStdString(orv::paths::ProgramFile()), ExplorerTitle(), version);
  const QString copier = CopierProgram();
  // A row for a program or library that is installed separately appears only when it was found,
  // here by its file and below by the library being loaded.
  if (!copier.isEmpty()) dlg.AddModuleInfo(copier, QStringLiteral("Twinmark"), version);
  if (HardwareLibraryLoaded()) dlg.AddModuleInfo(QString::fromStdString(HardwareLibraryFile()), QStringLiteral("CD-R Drivers"));
  dlg.AddModuleInfo(QStringLiteral("libzederu.so"), QStringLiteral("ISO/UDF Creator"));
  dlg.AddModuleInfo(QStringLiteral("libDUZAZ.so"), QStringLiteral("DUZAZ Interface"));
  dlg.AddModuleInfo(QStringLiteral("drivers/duzaz.ko"), QStringLiteral("DUZAZ Driver"));
  orv::ui::AddSuiteCredits(dlg);
  dlg.exec();
}

// The bar has two sources, a disc in a drive or a project, and shows one at a time. It must be
// called after FSelected and the tree's current item have changed, because it reads both.
void TVCDExplorer::UpdateSizeBar() {
  if (!VCDSizePanel) return;
  // A drive, or a track of its disc: the bar shows the drive's disc.
  TTreeSCSIDevice* drive = dynamic_cast<TTreeSCSIDevice*>(FSelected);
  if (auto* track = dynamic_cast<TTreeCDTrack*>(FSelected)) drive = track->Drive;
  if (drive) {
    // The project is taken off the bar first, so that the disc's sizes do not stand beside those
    // of a project.
    VCDSizePanel->Sizes()->SetVCD(nullptr);
    VCDSizePanel->setVisible(true);
    // The medium type is read only when the drive's disc information is valid; otherwise 0 is
    // passed on.
    const int discType = drive->DeviceIO && drive->DeviceIO->DiscInfoValid ? drive->DeviceIO->DiscInfo.MediumType : 0;
    std::vector<TDiscTrackSize> sizes;
    // Each track becomes a length and a mark, 1 for audio and 0 for anything else. A track with
    // status 8 is passed with -1 in place of its length.
    for (TTreeCDTrack* t : drive->Tracks())
      sizes.push_back({t->TrackInfo.Status == 8 ? -1 : std::int64_t(t->TrackInfo.Length), t->IsAudio() ? 1 : 0});
    VCDSizePanel->ShowDisc(discType, sizes);
    return;
  }
  VCDSizePanel->pbVCDSize->Device = false;
  // The project the shown node belongs to: the projects node's child on its path.
  TTreeVCD* project = nullptr;
  bool below = false;
  // Climbs from the selected node to the projects node. For a folder inside project P the walk
  // passes P, whose parent is the projects node, and then ends there: below is true and project is
  // P. On the projects node itself it ends at once, so the bar is shown without a project.
  for (QTreeWidgetItem* item = tvProjects->currentItem(); item; item = item->parent()) {
    if (item == FProjectsNode->FNode) {
      below = true;
      break;
    }
    if (item->parent() == FProjectsNode->FNode)
      if (auto* view = dynamic_cast<TTreeVCDView*>(DataOf(item))) project = view->Project();
  }
  VCDSizePanel->setVisible(below);
  VCDSizePanel->Sizes()->SetVCD(below ? project : nullptr);
  // Without a project there is nothing to measure, so the labels are brought up to date by this
  // call.
  if (!below || !project) VCDSizePanel->UpdateLabels();
}

void TVCDExplorer::AddFilesToProject(TTreeVCDView* view, const QStringList& files, int mode) {
  TTreeVCD* project = view->Project();
  // The existing content is loaded before anything is added, so that new files join it.
  if (!project->IsLoaded()) view->LoadChildren(1);
  project->BeginAddFiles(mode);
  // Holds the first failure until the end. If the second of three files fails, the first stays in
  // the project, the third is not tried, and the second's exception reaches the caller after the
  // project has been closed and shown.
  std::exception_ptr failure;
  for (const QString& file : files) {
    try {
      project->AddFile(file.toStdString());
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  // What was added is kept: adding ends and the project is saved after a failure too.
  try {
    project->EndAddFiles();
  } catch (...) {
    // A failure while ending is kept only when no file failed before: the earlier one is the cause
    // the user should see.
    if (!failure) failure = std::current_exception();
  }
  // The tree and the list are brought up to date before the exception is raised again; otherwise
  // the files that did get in would not be shown.
  view->Sync();
  if (FSelected) FSelected->RefreshList();
  if (failure) std::rethrow_exception(failure);
}
