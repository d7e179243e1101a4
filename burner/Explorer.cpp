#include "burner/Explorer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTreeView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "base/ui/MsgBoxes.h"
#include "base/ui/OleDrop.h"
#include "base/ui/WriteProgressForm.h"
#include "burner/AudioPaneTools.h"
#include "burner/ComputerNodes.h"
#include "burner/PopupMenuModule.h"
#include "burner/HardwareTree.h"
#include "burner/SizeBar.h"
#include "burner/StatusDisplay.h"
#include "burner/Welcome.h"
#include "project/jobs/JobServices.h"
#include "project/views/ViewSupport.h"
#include "platform/win/DialogService.h"
#include "project/FolderFile.h"
#include "project/PersistentData.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/forms/ProjectWindows.h"
#include "project/label/ProjectLabel.h"

using namespace orv::ui;

// ---------------------------------------------------------------------------------------------
// The projects node.

TTreeVCDFilesView::TTreeVCDFilesView(TTreeVCDFiles* projects, QTreeWidget* tree, QTreeWidgetItem* parent,
                                     QTreeWidget* listView, orv::project::IProjectQuestions* questions)
    : TModelTreeData(projects, tree, parent, -1, listView), FQuestions(questions) {
  FNode->setFlags(FNode->flags() & ~Qt::ItemIsEditable);
  SetIcons(iiProject, iiProject);
  Sync();
}

void TTreeVCDFilesView::Sync() {
  TModelTreeData::Sync();
  Flags = static_cast<std::uint16_t>(Flags & vfUpdating);  // the projects node is neither renamed nor deleted
}

TTreeVCDView* TTreeVCDFilesView::FindProject(const QString& fileName) const {
  TTreeVCD* project = Projects()->FindProject(fileName.toStdString());
  return project ? dynamic_cast<TTreeVCDView*>(ViewOf(project)) : nullptr;
}

TTreeVCDView* TTreeVCDFilesView::AddProject(const QString& fileName) {
  if (TTreeVCDView* shown = FindProject(fileName)) return shown;
  TTreeVCD* project = Projects()->AddProject(fileName.toStdString());
  project->SetQuestions(FQuestions);
  Sync();
  FNode->setExpanded(true);
  RefreshList();
  return dynamic_cast<TTreeVCDView*>(ViewOf(project));
}

bool TTreeVCDFilesView::SaveProjectList() {
  try {
    Projects()->SaveProjectList();
    return true;
  } catch (const std::exception& e) {
    FQuestions->ShowError(e.what(), "Error");
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// In-place editing: allowed only for objects with the rename flag; the object decides the name.

class TRenameDelegate : public QStyledItemDelegate {
 public:
  TRenameDelegate(TVCDExplorer* explorer, QTreeWidget* view)
      : QStyledItemDelegate(view), FExplorer(explorer), FView(view) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TViewData* data = DataOf(FView->itemFromIndex(index.siblingAtColumn(0)));
    if (!data || !(data->GetFlags() & vfRename) || index.column() != 0) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = FView->itemFromIndex(index);
    if (edit && item) {
      // After the edit has closed: the rename may rebuild the list the editor belongs to.
      const QString text = edit->text();
      QPointer<TVCDExplorer> explorer = FExplorer;
      QTreeWidget* view = FView;
      QMetaObject::invokeMethod(
          FExplorer, [explorer, view, item, text] { if (explorer) explorer->RenameItem(view, item, text); },
          Qt::QueuedConnection);
    }
  }

 private:
  TVCDExplorer* FExplorer;
  QTreeWidget* FView;
};

// The tree and list views: a drag started in them carries the window's own view objects.
class TExplorerTreeWidget : public QTreeWidget {
 public:
  TExplorerTreeWidget(TVCDExplorer* explorer, QWidget* parent) : QTreeWidget(parent), FExplorer(explorer) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
  }

 protected:
  void startDrag(Qt::DropActions) override { FExplorer->StartDrag(this); }

 private:
  TVCDExplorer* FExplorer;
};

namespace {
const char* const kViewObjectsMime = "application/x-orv-view-objects";
}

void TVCDExplorer::EditName(QTreeWidget* view, QTreeWidgetItem* item) {
  TViewData* data = DataOf(item);
  if (!data || !(data->GetFlags() & vfRename)) return;
  // The object decides whether it is renamed (the delegate asks it); the view edits only items
  // marked editable, which list links of renamable objects are not made as.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  view->editItem(item, 0);
}

void TVCDExplorer::RenameItem(QTreeWidget* view, QTreeWidgetItem* item, const QString& newText) {
  // The item may be gone since the edit ended: only items still in the view are renamed.
  bool present = false;
  for (QTreeWidgetItemIterator it(view); *it && !present; ++it) present = *it == item;
  if (!present) return;
  TViewData* data = DataOf(item);
  if (!data || !(data->GetFlags() & vfRename)) return;
  const QString oldText = item->text(0);
  if (newText == oldText) return;
  QString name = newText;
  data->Rename(name, oldText);
  if (view == lvList) {
    // The list item shows what the object kept: a file's name, a track's or a project's caption
    // (the item may be gone after a refresh).
    for (QTreeWidgetItemIterator it(view); *it; ++it)
      if (*it == item && DataOf(item) == data) item->setText(0, name);
  }
  if (FSelected) lblContents->setText(FSelected->GetCaption());
}

// ---------------------------------------------------------------------------------------------

TVCDExplorer::TVCDExplorer(bool hidden, QWidget* parent) : QMainWindow(parent), FQuestions(this), FHidden(hidden) {
  LoadProgramIcons();
  setObjectName(QStringLiteral("VCDExplorer"));
  setWindowTitle(ExplorerTitle());
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbActions = new QToolBar(this);
  tbActions->setObjectName(QStringLiteral("tbActions"));
  tbActions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  splSystem = new QSplitter(Qt::Vertical, central);
  splSystem->setObjectName(QStringLiteral("splSystem"));
  layout->addWidget(splSystem, 1);
  splPanes = new QSplitter(Qt::Horizontal, splSystem);
  splPanes->setObjectName(QStringLiteral("splPanes"));
  tvProjects = new TExplorerTreeWidget(this, splPanes);
  tvProjects->setObjectName(QStringLiteral("tvProjects"));
  tvProjects->setHeaderHidden(true);
  tvProjects->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  tvProjects->setItemDelegate(new TRenameDelegate(this, tvProjects));
  tvProjects->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* panel = new QFrame(splPanes);
  panel->setObjectName(QStringLiteral("pnlList"));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);
  lblContents = new QLabel(panel);
  lblContents->setObjectName(QStringLiteral("lblContents"));
  lblContents->setMargin(3);
  panelLayout->addWidget(lblContents);
  lvList = new TExplorerTreeWidget(this, panel);
  lvList->setObjectName(QStringLiteral("lvList"));
  lvList->setRootIsDecorated(false);
  lvList->setSortingEnabled(false);
  lvList->header()->setSectionsClickable(true);
  lvList->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  lvList->setItemDelegate(new TRenameDelegate(this, lvList));
  lvList->setContextMenuPolicy(Qt::CustomContextMenu);
  panelLayout->addWidget(lvList, 1);
  lvList->installEventFilter(this);  // its hiding, below
  splPanes->setStretchFactor(1, 1);
  splPanes->setSizes({260, 640});

  TModelTreeData::OnDestroyed = [this](TModelTreeData* view) {
    if (view != FSelected) return;
    // The shown object goes (deleted, or its project closed): its list and actions with it.
    FSelected = nullptr;
    DropActions();
    QMetaObject::invokeMethod(this, [this] { CurrentChanged(tvProjects->currentItem()); }, Qt::QueuedConnection);
  };
  FMyComputer = new TTreeMyComputer(tvProjects, lvList);
  TTreeCDTrack::InstallTrackReader();
  FHardware = new TTreeHardware(FMyComputer->FNode, lvList);
  FProjectsNode = new TTreeVCDFilesView(&FProjects, tvProjects, FMyComputer->FNode, lvList, &FQuestions);
  FProjectsNode->LoadProjectList();
  // A writing job keeps the list of projects (its project's write count and date are saved).
  JobServices().SaveProjectList = [this] { if (FProjectsNode) FProjectsNode->SaveProjectList(); };
  // Disc tracks dropped on a project are read into files that become its tracks.
  ProjectViewServices().AcceptsDiscTrack = [](TTreeVCD*, TDropSource* source) {
    auto* track = dynamic_cast<TTreeCDTrack*>(source);
    return track && track->Drive && !track->Drive->Reading() && !track->Drive->FCut;
  };
  ProjectViewServices().DropDiscTrack = [this](TTreeVCD* project, TDropSource* source, std::int32_t dropIndex) {
    auto* track = dynamic_cast<TTreeCDTrack*>(source);
    if (!track || !track->Drive || dropIndex > 0) return;  // one reading for all the tracks of a drop
    std::vector<TTreeCDTrack*> tracks;
    for (TViewData* dragged : FDroppingItems) {
      if (auto* link = dynamic_cast<TListLink*>(dragged)) dragged = link->FTreeData;
      if (auto* t = dynamic_cast<TTreeCDTrack*>(dragged); t && t->Drive == track->Drive) tracks.push_back(t);
    }
    if (tracks.empty()) tracks.push_back(track);
    TTreeVCDView* view = orv::views::ProjectViewOf(project);
    if (view) view->SetCut(true);
    std::weak_ptr<void> life = project->Life.Watch();
    ReadDiscTracksIntoProject(project, track->Drive, tracks, [project, life](bool) {
      if (life.expired()) return;
      if (TTreeVCDView* v = orv::views::ProjectViewOf(project)) v->SetCut(false);
    });
  };
  FMyComputer->FNode->setExpanded(true);
  FHardware->FNode->setExpanded(true);

  connect(tvProjects, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { CurrentChanged(current); });
  // A node opened without being selected lists its children in the tree; one closed that is
  // neither selected nor busy gives them back. A busy node stays as it is.
  connect(tvProjects, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    auto* data = dynamic_cast<TTreeData*>(DataOf(item));
    if (!data || FChanging || item == tvProjects->currentItem()) return;
    if (data->FCut) {
      item->setExpanded(false);
      return;
    }
    try {
      data->LoadChildren(0);
    } catch (...) {
      ShowExceptionFor(std::current_exception(), windowTitle(), this);
    }
    UpdateTreeComboBox();
  });
  connect(tvProjects, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    auto* data = dynamic_cast<TTreeData*>(DataOf(item));
    if (!data || FChanging || data->FCut) return;
    // Not while the selection lies at or below it: the list shows those children.
    for (QTreeWidgetItem* p = tvProjects->currentItem(); p; p = p->parent())
      if (p == item) return;
    data->UnloadChildren();
  });
  connect(lvList, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { ListDoubleClicked(item); });
  connect(lvList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    const Qt::SortOrder order = lvList->sortColumn() == column && lvList->header()->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    lvList->sortItems(column, order);
    if (FSelected) FSelected->FSortColumn = static_cast<std::int16_t>(column);
  });
  auto popup = [this](QTreeWidget* view, QPoint at) {
    QTreeWidgetItem* item = view->itemAt(at);
    TViewData* under = DataOf(item);
    if (TPopupMenuModule* module = TPopupMenuModule::Instance()) module->ContextObject = under ? under : FSelected;
    // An item of the list pops up its own menu; the list's empty part, the node's.
    const bool fromList = view == lvList && under;
    if (fromList && item != FListItem) ShowListItemActions(item);
    if (QMenu* menu = BuildPopupMenu(this, fromList)) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(view->mapToGlobal(at));
    }
  };
  connect(tvProjects, &QWidget::customContextMenuRequested, this, [this, popup](QPoint at) { popup(tvProjects, at); });
  connect(lvList, &QWidget::customContextMenuRequested, this, [this, popup](QPoint at) { popup(lvList, at); });

  for (QWidget* view : {static_cast<QWidget*>(tvProjects), static_cast<QWidget*>(lvList)}) {
    TControlDragEvents* events = ControlDragEvents(view);
    events->OnDragOver = [this, view](TDropSource* source, QPoint point, TDragState state, bool& accept) {
      if (state == dsDragLeave) {
        accept = false;
      } else if (!FDragSources.isEmpty()) {
        // A drag of our own objects: the target must take the first of them.
        TViewData* first = FDragSources.front();
        if (auto* link = dynamic_cast<TListLink*>(first)) first = link->FTreeData;
        accept = AcceptsDropAt(view, point, first);
      } else {
        accept = AcceptsDropAt(view, point, source);
      }
    };
    events->OnDragDrop = [this, view](TDropSource* source, QPoint point) {
      if (!FDragSources.isEmpty()) {
        const QList<TViewData*> items = FDragSources;
        QMetaObject::invokeMethod(this, [this, view, point, items] { DropItems(view, point, items); },
                                  Qt::QueuedConnection);
        return;
      }
      // Handled after the drop event: the listing that a drop refreshes replaces the list's
      // drop target, which must not go while it is delivering this drop. The dragged data is
      // only valid during the event, so its URLs are kept.
      auto* drag = dynamic_cast<TDragDataObject*>(source);
      if (!drag || !drag->DataObject) return;
      auto kept = std::make_shared<QMimeData>();
      kept->setUrls(drag->DataObject->urls());
      QMetaObject::invokeMethod(
          this,
          [this, view, point, kept] {
            TDragDataObject copy;
            copy.DataObject = kept.get();
            DropAt(view, point, &copy);
          },
          Qt::QueuedConnection);
    };
    RegisterControlDropTarget(view);
  }
  auto* deleteAction = new QAction(this);
  deleteAction->setShortcut(QKeySequence::Delete);
  deleteAction->setShortcutContext(Qt::WindowShortcut);
  connect(deleteAction, &QAction::triggered, this, [this] {
    // A model refusal (a project being written, say) is shown, never let through the event loop.
    try {
      DeleteSelected(lvList->hasFocus());
    } catch (...) {
      ShowExceptionFor(std::current_exception(), windowTitle(), this);
    }
  });
  addAction(deleteAction);
  ProjectViewServices().SaveISOImage = [this](TTreeDataTrack* track) {
    try {
      SaveISOImage(track);
    } catch (...) {
      ShowExceptionFor(std::current_exception(), windowTitle(), this);
    }
  };
  InstallProjectLabelEditor();
  InstallProjectWindows();
  // The project of a merge in the arranger joins the projects, expanded; the selection stays.
  InstallAudioPaneTools([this](std::unique_ptr<TTreeVCD> merged) {
    const QString file = QString::fromStdString(merged->FFileName);
    merged.reset();
    if (TTreeVCDView* view = FProjectsNode->AddProject(file)) {
      if (view->FNode) view->FNode->setExpanded(true);
    }
  });
  AudioPaneServices().RefreshSelection = [this](TTreeData*) { RefreshSelection(); };
  BuildWindow();
  FHardware->Display = StatusDisplay;
  FProjectsNode->Select();
}

TVCDExplorer::~TVCDExplorer() {
  if (ProjectViewServices().SaveISOImage) ProjectViewServices().SaveISOImage = nullptr;
  ProjectViewServices().AcceptsDiscTrack = nullptr;
  ProjectViewServices().DropDiscTrack = nullptr;
  JobServices().SaveProjectList = nullptr;
  RemoveProjectWindows();
  RemoveAudioPaneTools();
  AudioPaneServices().RefreshSelection = nullptr;
  // A running image save reads the track: it is cancelled and its end awaited before the
  // projects go. Cancel is checked after every few sectors, so the wait is short.
  if (FImageSave && !FImageSave->CancelAndWait(60000)) {
    // The worker did not end: its job stays allocated rather than freed under it.
    new std::shared_ptr<TImageSaveJob>(std::move(FImageSave));
  }
  FImageSave.reset();
  if (!FClosed) SaveAll();  // nothing of an open project is lost with the window
  TModelTreeData::OnDestroyed = nullptr;
  tvProjects->blockSignals(true);
  lvList->blockSignals(true);
  if (FSelected) FSelected->ClearList();
  FSelected = nullptr;
  delete FActions;
  FActions = nullptr;
  // The tree's objects: the root frees the devices node and unbinds the projects node's view
  // from its model, which the window's member frees afterwards.
  delete FMyComputer;
  FMyComputer = nullptr;
  FHardware = nullptr;
  FProjectsNode = nullptr;
  delete StatusDisplay;
  StatusDisplay = nullptr;
  delete VCDSizePanel;  // before the projects it may show
  VCDSizePanel = nullptr;
}

void TVCDExplorer::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!FFirstPaint || FHidden) return;
  FFirstPaint = false;
  // After the showing has ended: the welcome window is modal and runs its own loop.
  if (ShowWelcomeAtStart())
    QMetaObject::invokeMethod(
        this,
        [this] {
          try {
            FProjectsNode->ShowWelcome(true);
          } catch (...) {
            ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
          }
        },
        Qt::QueuedConnection);
}

namespace {
// The disc tracks among dragged objects (list links stand for their tracks), all of one drive.
std::vector<TTreeCDTrack*> DiscTracksOf(const QList<TViewData*>& dragged) {
  std::vector<TTreeCDTrack*> tracks;
  for (TViewData* d : dragged) {
    if (auto* link = dynamic_cast<TListLink*>(d)) d = link->FTreeData;
    auto* t = dynamic_cast<TTreeCDTrack*>(d);
    if (!t || !t->Drive || (!tracks.empty() && t->Drive != tracks.front()->Drive)) return {};
    tracks.push_back(t);
  }
  return tracks;
}
}  // namespace

bool TVCDExplorer::ReadDiscTracksToFolder(const QList<TViewData*>& dragged, const QString& folder) {
  const std::vector<TTreeCDTrack*> tracks = DiscTracksOf(dragged);
  if (tracks.empty() || folder.isEmpty()) return false;
  TTreeSCSIDevice* drive = tracks.front()->Drive;
  if (drive->Reading() || !drive->BeginReadTracks(folder, false)) {
    MessageBoxCentered(this,
                       QStringLiteral("The drive \"%1\" is busy reading tracks. Drop the tracks again when that "
                                      "reading has ended.")
                           .arg(drive->GetCaption()),
                       ExplorerTitle(), MB_OK | MB_ICONINFORMATION);
    return false;
  }
  // The session is run whatever happens while the tracks are queued.
  try {
    for (TTreeCDTrack* t : tracks) drive->AddReadTrack(t);
  } catch (...) {
    drive->RunReadTracks();
    throw;
  }
  drive->RunReadTracks();
  return true;
}

bool TVCDExplorer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvList && event->type() == QEvent::Hide && lvList->hasFocus() && tvProjects->isVisible()) {
    // A node puts its own pane in the list's place (an audio track's player): the focus the list
    // had goes to the tree, where that node is selected, and not on to the file pane, whose
    // folder would then name the window.
    tvProjects->setFocus(Qt::OtherFocusReason);
    return QMainWindow::eventFilter(watched, event);
  }
  const bool list = lvFileSystem && watched == lvFileSystem->viewport();
  const bool tree = tvFileSystem && watched == tvFileSystem->viewport();
  const QEvent::Type type = event->type();
  if (!(list || tree) || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
    return QMainWindow::eventFilter(watched, event);
  if (DiscTracksOf(FDragSources).empty()) return QMainWindow::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  // The folder: a folder under the mouse; on the file list's empty space the folder it shows.
  QString folder;
  QTreeView* view = list ? lvFileSystem : tvFileSystem;
  const QModelIndex index = view->indexAt(drop->position().toPoint());
  if (list) {
    if (!index.isValid())
      folder = FileSystemModel->filePath(lvFileSystem->rootIndex());
    else if (FileSystemModel->isDir(index))
      folder = FileSystemModel->filePath(index);
  } else if (index.isValid()) {
    folder = FolderModel->filePath(index);
  }
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    try {
      ReadDiscTracksToFolder(FDragSources, folder);
    } catch (...) {
      ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
    }
  }
  return true;
}

void TVCDExplorer::closeEvent(QCloseEvent* event) {
  // A running write or disc operation keeps the window; its progress window is open and shows
  // what runs, so nothing more is said.
  if (WriteProgressFormCount() > 0 || RunningDiscOperations() > 0) {
    event->ignore();
    return;
  }
  if (!FHidden) SaveWindowSettings();
  FClosed = SaveAll();
  QMainWindow::closeEvent(event);
}

bool TVCDExplorer::SaveAll() { return FProjectsNode->SaveProjectList(); }

void TVCDExplorer::SaveISOImage(TTreeDataTrack* track) {
  // One save at a time: its progress window keeps the explorer disabled meanwhile.
  if (FImageSave && !FImageSave->Completed()) return;
  auto job = TImageSaveJob::Start(track, this);
  if (job) FImageSave = std::move(job);
}

void TVCDExplorer::SelectObject(TTreeData* data) {
  if (data && data->FNode) tvProjects->setCurrentItem(data->FNode);
}

void TVCDExplorer::CurrentChanged(QTreeWidgetItem* current) {
  if (FChanging) return;
  auto* next = dynamic_cast<TTreeData*>(DataOf(current));
  if (next == FSelected && FActions) return;
  FChanging = true;
  // The list's objects go now.
  if (TPopupMenuModule* module = TPopupMenuModule::Instance()) module->ContextObject = nullptr;
  if (TTreeData* old = FSelected) {
    if (!FHidden) SaveViewStyle(old->FViewStyleId);
    // A closed node gives its children back (a project saves and frees its tracks), unless the
    // new selection lies below it.
    bool below = false;
    for (QTreeWidgetItem* p = current; p && !below; p = p->parent()) below = p == old->FNode;
    FSelected = nullptr;
    old->ClearList();
    if (old->FNode && !old->FNode->isExpanded() && !below) old->UnloadChildren();
  }
  DropActions();
  DropListActions();
  FSelected = next;
  if (next) {
    next->LoadChildren(0);
    if (FSelected == next) {  // loading may have failed and taken it away
      // The list's columns are made anew for every node shown: nodes may share a view kind and
      // still list other columns (a project and a drive; a recorder, which lists the session,
      // and a reader), and a list under another node's header shows each value in the wrong
      // column. The new columns take the widths stored for the kind.
      ShowObject(next, -1);
      if (!FHidden) LoadViewStyle(next->FViewStyleId);
      FShownKind = next->FViewStyleId;
      setWindowTitle(ExplorerCaption(next->GetCaption()));
      if (next->FSortColumn > 0 && next->FSortColumn < lvList->columnCount())
        SortListItems(lvList, next->FSortColumn, Qt::AscendingOrder);
      else
        SortListItems(lvList, 0, Qt::AscendingOrder);
    }
  } else {
    setWindowTitle(ExplorerTitle());
  }
  if (acParent) acParent->setEnabled(current && current->parent());
  UpdateTreeComboBox();
  UpdateSizeBar();
  UpdateMenuActions();
  ShowObjectCount();
  FChanging = false;
}

void TVCDExplorer::DropActions() {
  tbActions->clear();
  if (FActions) {
    // One of its actions may be running now (an action may rebuild the selection): the list
    // and its own tool bar go once control is back in the event loop.
    if (QToolBar* own = FActions->FToolBar) {
      own->hide();
      removeToolBar(own);
      own->deleteLater();
    }
    FActions->deleteLater();
  }
  FActions = nullptr;
}

void TVCDExplorer::RefreshSelection() {
  TTreeData* selected = FSelected;
  if (FChanging || !selected) return;
  FChanging = true;
  selected->ClearList();
  DropActions();
  DropListActions();
  ShowObject(selected, selected->FViewStyleId);
  UpdateMenuActions();
  ShowObjectCount();
  FChanging = false;
}

void TVCDExplorer::ShowObject(TTreeData* object, std::int32_t previousStyle) {
  object->FillList(previousStyle);
  FActions = new TObjectActionList(this);
  object->CreateActions(FActions);
  RebuildToolBar();
  lblContents->setText(object->GetCaption());
}

namespace {

// Tool buttons of an action list; an action with a sub-list gets a drop-down menu of it.
void AddToolButtons(QToolBar* bar, TObjectActionList* list) {
  for (TObjectAction* action : list->Actions) {
    if (!(action->FFlags & oaToolButton) || (action->FFlags & oaToolBar)) continue;
    if (action->FFlags & oaSeparator) {
      bar->addSeparator();
      continue;
    }
    if (action->FSubActions && !action->menu()) {
      auto* menu = new QMenu;
      AddMenuItems(menu, action->FSubActions, nullptr, nullptr);
      QObject::connect(action, &QObject::destroyed, menu, &QObject::deleteLater);
      action->setMenu(menu);
    }
    bar->addAction(action);
  }
}

}  // namespace

void AddMenuItems(QMenu* menu, TObjectActionList* list, QAction* before, QList<QPointer<QAction>>* made) {
  for (TObjectAction* action : list->Actions) {
    if (!(action->FFlags & oaMenuItem) || (action->FFlags & oaToolBar)) continue;
    QAction* item = action;
    if (action->FFlags & oaSeparator) {
      item = new QAction(menu);
      item->setSeparator(true);
    } else if (action->FSubActions) {
      auto* sub = new QMenu(action->text(), menu);
      sub->setIcon(action->icon());
      AddMenuItems(sub, action->FSubActions, nullptr, nullptr);
      item = sub->menuAction();
    }
    menu->insertAction(before, item);
    if (made) *made << item;
  }
}

void TVCDExplorer::RebuildToolBar() {
  tbActions->clear();
  if (!FActions) return;
  AddToolButtons(tbActions, FActions);
  // An action with a tool bar of its own (the controls of a player): that bar beside the
  // command bar, from its sub-list.
  for (TObjectAction* action : FActions->Actions) {
    if (!(action->FFlags & oaToolBar) || !(action->FFlags & oaToolButton) || !action->FSubActions) continue;
    auto* bar = new QToolBar(action->text().remove(QLatin1Char('&')), this);
    bar->setObjectName(QStringLiteral("tbObjectActions"));
    bar->setMovable(false);
    AddToolButtons(bar, action->FSubActions);
    if (FActions->OnBuildToolBar) FActions->OnBuildToolBar(this, bar);
    addToolBar(Qt::TopToolBarArea, bar);
    bar->show();  // made after the window was shown
    FActions->FToolBar = bar;
    break;  // one own tool bar per list
  }
  // Shortcuts of menu-only actions work too.
  for (TObjectAction* action : FActions->Actions) {
    if (!action->shortcut().isEmpty()) {
      action->setShortcutContext(Qt::WindowShortcut);
      addAction(action);
    }
  }
}

void TVCDExplorer::ListSelectionChanged() {
  if (FChanging) return;
  // The current item when it is selected, else the first selected one.
  QTreeWidgetItem* item = lvList->currentItem();
  if (!item || !item->isSelected()) {
    const QList<QTreeWidgetItem*> selected = lvList->selectedItems();
    item = selected.isEmpty() ? nullptr : selected.front();
  }
  if (item == FListItem && (item != nullptr) == (FListActions != nullptr)) return;
  ShowListItemActions(item);
}

void TVCDExplorer::ShowListItemActions(QTreeWidgetItem* item) {
  DropListActions();
  if (TViewData* data = DataOf(item)) {
    FListItem = item;
    FListActions = new TObjectActionList(this);
    data->CreateActions(FListActions);
  }
  UpdateMenuActions();
}

void TVCDExplorer::DropListActions() {
  // One of its actions may be running now: the list goes once control is back in the event loop.
  if (FListActions) FListActions->deleteLater();
  FListActions = nullptr;
  FListItem = nullptr;
}

QMenu* TVCDExplorer::BuildPopupMenu(QWidget* parent, bool fromList) {
  TViewData* object = FSelected;
  TObjectActionList* actions = FActions;
  if (fromList && FListActions) {
    object = DataOf(FListItem);
    actions = FListActions;
  } else {
    fromList = false;  // the list's empty part stands for the listed node
  }
  if (!object) return nullptr;
  object->UpdateActions();
  auto* menu = new QMenu(parent);
  if (actions) AddMenuItems(menu, actions, nullptr, nullptr);
  // An action with a place of its own offers its sub-list as a submenu here.
  if (actions && actions == FActions)
    for (TObjectAction* action : FActions->Actions) {
      if ((action->FFlags & oaToolBar) && (action->FFlags & oaMenuItem) && action->FSubActions) {
        QMenu* own = menu->addMenu(action->text());
        AddMenuItems(own, action->FSubActions, nullptr, nullptr);
      }
    }
  // Then the commands every object has, on the object the menu is for, as its flags allow them.
  if (!menu->isEmpty()) menu->addSeparator();
  const std::uint16_t flags = object->GetFlags();
  // Each command as the File menu's (a failure is shown and the window goes on), on the list's
  // item or on the node as the menu was opened.
  auto add = [this, menu](QAction* like, const char* name, std::function<void()> run) {
    QAction* a = menu->addAction(like->icon(), like->text());
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, run] {
      try {
        run();
      } catch (...) {
        ShowExceptionFor(std::current_exception(), windowTitle(), this);
      }
    });
    return a;
  };
  add(acFileDelete, "pmDelete", [this, fromList] {
    DeleteSelected(fromList);
    TrackSizesChanged();
  })->setEnabled(flags & vfDelete);
  add(acFileRename, "pmRename", [this, fromList] {
    QTreeWidget* view = fromList ? lvList : tvProjects;
    EditName(view, view->currentItem());
  })->setVisible(flags & vfRename);
  add(acFileProperties, "pmProperties", [this, fromList] { ShowSelectedProperties(fromList); })
      ->setEnabled(flags & vfProperties);
  return menu;
}

void TVCDExplorer::ListDoubleClicked(QTreeWidgetItem* item) {
  if (auto* data = dynamic_cast<TListData*>(DataOf(item))) data->DblClick();
}

void TVCDExplorer::ShowSelectedProperties(bool fromList) {
  TViewData* data = fromList ? DataOf(lvList->currentItem()) : FSelected;
  if (data && (data->GetFlags() & vfProperties)) data->ShowProperties();
}

void TVCDExplorer::DeleteSelected(bool fromList) {
  // A track a tool works on says why it stays (its node is greyed meanwhile), before any question.
  auto checkNotInUse = [](TTreeData* data) {
    if (auto* view = dynamic_cast<TModelTreeData*>(data))
      if (auto* track = dynamic_cast<const TTreePersistentData*>(view->Model())) track->CheckNotInUse();
  };
  if (!fromList) {
    TTreeData* data = FSelected;
    checkNotInUse(data);
    if (data && !data->FCut && data->CanDelete()) data->Delete();
    return;
  }
  // The selected list items: files after one question, the others each as they decide.
  QList<TListFile*> files;
  QList<TListLink*> links;
  for (QTreeWidgetItem* item : lvList->selectedItems()) {
    if (auto* file = dynamic_cast<TListFile*>(DataOf(item)))
      files << file;
    else if (auto* link = dynamic_cast<TListLink*>(DataOf(item)))
      links << link;
  }
  if (!files.isEmpty()) {
    if (TConfirmDeleteDlg::Execute(false, static_cast<int>(files.size()), files.front()->GetCaption(), this) == IDYES) {
      for (TListFile* file : files) file->Delete();
    }
  }
  // Tree objects one by one; each deletion may rebuild the list, so the links are looked up
  // again by their objects.
  QList<TTreeData*> objects;
  for (TListLink* link : links) objects << link->FTreeData;
  for (TTreeData* object : objects) {
    bool alive = false;
    for (QTreeWidgetItemIterator it(tvProjects); *it && !alive; ++it) alive = DataOf(*it) == object;
    if (!alive) continue;
    checkNotInUse(object);
    if (!object->FCut && object->CanDelete()) object->Delete();
  }
  if (FSelected) FSelected->RefreshList();
}

TViewData* TVCDExplorer::DropTargetAt(QWidget* control, QPoint point) {
  auto* view = qobject_cast<QTreeWidget*>(control);
  if (!view) return nullptr;
  const QPoint at = view->viewport()->mapFrom(view, point);
  TViewData* data = DataOf(view->itemAt(at));
  if (data) return data;
  return view == lvList ? FSelected : nullptr;  // the empty part of the list: the listed object
}

bool TVCDExplorer::AcceptsDropAt(QWidget* control, QPoint point, TDropSource* source) {
  TViewData* target = DropTargetAt(control, point);
  return target && target->AcceptsDrop(source);
}

void TVCDExplorer::DropAt(QWidget* control, QPoint point, TDropSource* source) {
  TViewData* target = DropTargetAt(control, point);
  if (!target || !target->AcceptsDrop(source)) return;
  target->DropOn(source);
  if (FSelected) FSelected->RefreshList();
}

QList<TViewData*> TVCDExplorer::DragSources(QWidget* control) const {
  QList<TViewData*> sources;
  if (control == tvProjects) {
    if (TViewData* data = DataOf(tvProjects->currentItem()); data && (data->GetFlags() & vfDrag)) sources << data;
  } else if (control == lvList) {
    for (QTreeWidgetItem* item : lvList->selectedItems())
      if (TViewData* data = DataOf(item); data && (data->GetFlags() & vfDrag)) sources << data;
  }
  return sources;
}

void TVCDExplorer::StartDrag(QTreeWidget* view) {
  FDragSources = DragSources(view);
  if (FDragSources.isEmpty()) return;  // an object without the drag flag is not dragged
  auto* drag = new QDrag(view);
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(kViewObjectsMime), QByteArray());
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  FDragSources.clear();
}

bool TVCDExplorer::Alive(TViewData* data) const {
  for (QTreeWidget* view : {tvProjects, lvList})
    for (QTreeWidgetItemIterator it(view); *it; ++it)
      if (DataOf(*it) == data) return true;
  return false;
}

void TVCDExplorer::DropItems(QWidget* control, QPoint point, const QList<TViewData*>& items) {
  TViewData* target = DropTargetAt(control, point);
  if (!target) return;
  TTreeData* shown = FSelected;
  // The lists are refreshed once at the end: a refresh on the way would free the list items
  // still to be dropped.
  target->FDropCount = static_cast<std::int32_t>(items.size());
  target->FDropIndex = -1;
  target->SetUpdating(true);
  if (shown && shown != target) shown->SetUpdating(true);
  FDroppingItems = items;
  const auto endDrop = [&] {
    FDroppingItems.clear();
    if (Alive(target)) {
      target->FDropCount = 0;
      target->FDropIndex = -1;
      target->SetUpdating(false);
    }
    if (shown && shown != target && FSelected == shown) shown->SetUpdating(false);
  };
  for (int i = 0; i < items.size(); ++i) {
    if (!Alive(target) || !Alive(items[i])) continue;
    target->FDropIndex = i;
    TViewData* source = items[i];
    if (auto* link = dynamic_cast<TListLink*>(source)) source = link->FTreeData;
    try {
      if (source != target && target->AcceptsDrop(source)) target->DropOn(source);
    } catch (...) {
      // The bookkeeping of the drop still ends; the failure is said once.
      endDrop();
      ShowExceptionFor(std::current_exception(), ExplorerTitle(), this);
      return;
    }
  }
  endDrop();
}

// ---------------------------------------------------------------------------------------------

void LoadProgramIcons() {
  TImageLists& lists = ImageLists();
  if (!lists.SmallCustom.isEmpty()) return;
  QStyle* style = QApplication::style();
  auto icon = [style](QStyle::StandardPixmap p) { return style->standardIcon(p); };
  QList<QIcon> icons(24);
  icons[0] = icon(QStyle::SP_DirOpenIcon);
  icons[1] = icon(QStyle::SP_DirClosedIcon);
  icons[iiProject] = icon(QStyle::SP_DriveCDIcon);
  icons[iiProjectOpen] = icon(QStyle::SP_DriveCDIcon);
  icons[iiDataTrack] = icon(QStyle::SP_DriveHDIcon);
  icons[iiAudioTrack] = icon(QStyle::SP_MediaVolume);
  icons[iiImageTrack] = icon(QStyle::SP_DriveDVDIcon);
  icons[iiCustomTrack] = icon(QStyle::SP_FileDialogDetailedView);
  icons[iiFolder] = icon(QStyle::SP_DirClosedIcon);
  icons[iiFolderOpen] = icon(QStyle::SP_DirOpenIcon);
  icons[iiFile] = icon(QStyle::SP_FileIcon);
  icons[iiUnavailable] = icon(QStyle::SP_MessageBoxWarning);
  icons[12] = icon(QStyle::SP_FileDialogNewFolder);
  icons[13] = icon(QStyle::SP_FileDialogStart);
  icons[14] = icon(QStyle::SP_DialogSaveButton);
  icons[15] = icon(QStyle::SP_FileDialogContentsView);
  icons[16] = icon(QStyle::SP_ArrowDown);
  icons[17] = icon(QStyle::SP_ArrowUp);
  icons[18] = icon(QStyle::SP_DirIcon);
  icons[19] = icon(QStyle::SP_DriveCDIcon);         // a drive of a changer
  icons[20] = icon(QStyle::SP_ComputerIcon);        // a changer
  icons[21] = icon(QStyle::SP_DirClosedIcon);       // a magazine
  icons[22] = icon(QStyle::SP_DialogNoButton);      // an empty slot
  icons[23] = icon(QStyle::SP_DriveCDIcon);         // a slot holding a disc
  lists.SmallCustom = icons;
  lists.LargeCustom = icons;
  lists.SmallSys = icons;
  lists.LargeSys = icons;
}
