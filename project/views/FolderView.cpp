// The folders of a data track and their lists of files.
#include "project/views/ProjectViews.h"

#include <QApplication>
#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <vector>
#include <exception>

#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/tools/PathUtil.h"
#include "base/textcodec/TextCodec.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/TextFormat.h"
#include "project/VCD.h"
#include "project/views/GraphicProgForm.h"
#include "project/views/ViewSupport.h"

using orv::project::TModelNode;
using namespace orv::ui;
using namespace orv::views;

namespace {
// Folders of more entries are listed behind a progress window.
constexpr std::size_t kListProgressEntries = 200;
// While a folder is listed, the event loop gets a turn this often (milliseconds).
constexpr qint64 kListTurnMs = 25;

// A stable sort of Items by Less made of short steps (sorted runs, then merges of two runs), with
// Between called after each step.
template <class Less, class Between>
void SortInSteps(std::vector<QTreeWidgetItem*>& items, Less less, Between between) {
  constexpr std::size_t kRun = 4096;
  const std::size_t n = items.size();
  for (std::size_t at = 0; at < n; at += kRun) {
    std::stable_sort(items.begin() + at, items.begin() + std::min(n, at + kRun), less);
    between();
  }
  std::vector<QTreeWidgetItem*> merged(n);
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t at = 0; at < n; at += 2 * width) {
      const auto first = items.begin() + at;
      const auto middle = items.begin() + std::min(n, at + width);
      const auto last = items.begin() + std::min(n, at + 2 * width);
      std::merge(first, middle, middle, last, merged.begin() + at, less);  // ties: the first run's first
      between();
    }
    items.swap(merged);
  }
}

// Keeps a list from painting and from sorting as items join it, for the object's life.
class TListPaintPause {
 public:
  explicit TListPaintPause(QTreeWidget* list)
      : FList(list), FUpdates(list->updatesEnabled()), FSorting(list->isSortingEnabled()) {
    FList->setSortingEnabled(false);
    FList->setUpdatesEnabled(false);
  }
  ~TListPaintPause() {
    FList->setUpdatesEnabled(FUpdates);
    FList->setSortingEnabled(FSorting);
  }
  TListPaintPause(const TListPaintPause&) = delete;
  TListPaintPause& operator=(const TListPaintPause&) = delete;

 private:
  QTreeWidget* FList;
  bool FUpdates, FSorting;
};
}  // namespace

TFolderView::TFolderView(TTreeFileFolder* folder, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                         QTreeWidget* listView)
    : TModelTreeData(folder, tree, parent, index, listView) {
  FViewStyleId = 1;
  SetIcons(iiFolder, iiFolderOpen);
}

TTreeFileFolder* TFolderView::Folder() const { return static_cast<TTreeFileFolder*>(Model()); }

void TFolderView::Sync() {
  TModelTreeData::Sync();
  Flags = static_cast<std::uint16_t>((Flags & (vfUpdating | vfBold)) | 0x010F);
}

TModelTreeData* TFolderView::CreateChildView(TModelNode* child, int index) {
  if (auto* folder = dynamic_cast<TTreeFileFolder*>(child))
    return new TFolderView(folder, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

void TFolderView::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(4);
  columns->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")});
  columns->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  columns->setColumnWidth(1, 80);
  columns->setColumnWidth(2, 200);
  columns->setColumnWidth(3, 100);
}

QTreeWidgetItem* TFolderView::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = NewListItem(items, iiFolder);
  new TListLinkFolder(item, this);
  item->setText(1, QString());
  item->setText(2, FolderTypeName());
  item->setText(3, DateText(Folder()->FDate));
  return item;
}

void TFolderView::FillList(std::int32_t previousStyleId) {
  if (!FListView) return;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  TTreeData::FillList(previousStyleId);  // the subfolders
  SetListImages(0);
  TTreeFileFolder* folder = Folder();
  const std::size_t count = folder->FileCount();
  // A large folder is listed behind a progress window whose Cancel leaves the folder unlisted.
  std::unique_ptr<TGraphicProgForm> progress;
  if (count > kListProgressEntries) {
    progress = std::make_unique<TGraphicProgForm>();
    progress->setWindowTitle(QStringLiteral("Displaying files..."));
    progress->InformationLabel->setText(QStringLiteral("Reading file information."));
    progress->SetMax(static_cast<std::int64_t>(count));
    progress->ShowProgress();
  }
  // Every row of the list is one line of text beside a small icon: the view need not measure
  // each row to place it.
  FListView->setUniformRowHeights(true);
  // The items are made apart from the list, a batch between two turns of the event loop (the
  // progress is shown at each turn), and join the list at once with its painting suspended: the
  // list lays itself out once, not once per item. Each item's caption key is made with it.
  std::vector<QTreeWidgetItem*> items;
  items.reserve(count);
  bool cancelled = false;
  QElapsedTimer turn;
  turn.start();
  for (std::size_t i = 0; i < count; ++i) {
    QTreeWidgetItem* item = NewListItem(nullptr, iiFile);
    new TListFile(item, folder->GetFileEntry(i), this);
    CaptionSortKey(item);
    items.push_back(item);
    if (progress && (i == 0 || turn.elapsed() >= kListTurnMs)) {
      progress->SetPosition(static_cast<std::int64_t>(i + 1));  // gives the event loop its turn
      turn.restart();
      if (progress->Cancelled()) {
        cancelled = true;
        break;
      }
    }
  }
  const int column = FListView->sortColumn() < 0 ? 0 : FListView->sortColumn();
  const Qt::SortOrder order = FListView->header()->sortIndicatorOrder();
  // By caption, ascending (the usual order), the items are put in order here, where the keys are
  // compared without the items' detour through their view objects, and in steps between turns of
  // the event loop. The order is the list's own sort's: files after the subfolders (already
  // listed), by caption key, equal keys in the folder's order.
  const bool sortedHere = !cancelled && column == 0 && order == Qt::AscendingOrder;
  if (sortedHere) {
    SortInSteps(items, [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
      return CaptionSortKey(a)->compare(*CaptionSortKey(b)) < 0;
    }, [&] {
      if (progress && turn.elapsed() >= kListTurnMs) {
        progress->SetPosition(static_cast<std::int64_t>(count));
        turn.restart();
      }
    });
  }
  if (progress) {
    progress->SetPosition(static_cast<std::int64_t>(count));  // a turn before the items join the list
    turn.restart();
  }
  {
    TListPaintPause pause(FListView);
    FListView->addTopLevelItems(QList<QTreeWidgetItem*>(items.begin(), items.end()));
  }
  if (progress) {
    progress->SetPosition(static_cast<std::int64_t>(count));  // the list lays itself out meanwhile
    cancelled = cancelled || progress->Cancelled();
    progress->HideProgress();
    if (cancelled) {
      ClearList();
      QApplication::restoreOverrideCursor();
      if (FNode && FNode->parent() && FNode->treeWidget()) FNode->treeWidget()->setCurrentItem(FNode->parent());
      return;
    }
  }
  if (sortedHere)
    FListView->header()->setSortIndicator(column, order);  // in that order already; what a sort leaves
  else
    SortListItems(FListView, column, order);
  if (FListView->topLevelItemCount() > 0)
    FListView->setCurrentItem(FListView->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
  QApplication::restoreOverrideCursor();
}

void TFolderView::ShowProperties() {
  if (!ProjectViewServices().ShowFolderProperties) return;
  ProjectViewServices().ShowFolderProperties(Folder());
  FolderTreeChanged();
}

void TFolderView::Rename(QString& newName, const QString& oldName) {
  const std::string current = Folder()->GetCaption();
  std::string name = Entered(newName, current);
  Folder()->Rename(name, Entered(oldName, current));
  newName = T(name);
  if (auto* parent = dynamic_cast<TModelTreeData*>(Parent())) {
    parent->Sync();
    parent->UpdateChildLink(0, this);
  }
  if (newName == oldName && FNode && FNode->treeWidget()) FNode->treeWidget()->setFocus();
}

bool TFolderView::CanDelete() {
  if (ProjectViewServices().ConfirmDeleteFolder) return ProjectViewServices().ConfirmDeleteFolder(GetCaption());
  return TConfirmDeleteDlg::Execute(true, 1, GetCaption()) == IDYES;
}

void TFolderView::Delete() {
  TTreeFileFolder* folder = Folder();
  TModelNode* parent = folder->ParentNode();
  auto* parentView = dynamic_cast<TModelTreeData*>(Parent());
  if (!parent) return;
  parent->DeleteChild(folder);  // frees this view
  TrackSizesChanged();
  if (parentView) {
    parentView->Sync();
    parentView->RefreshList();
  }
}

bool TFolderView::AcceptsDrop(TDropSource* source) {
  if (source == this) return false;
  if (auto* folderView = dynamic_cast<TFolderView*>(source)) return Folder()->AcceptsFolder(folderView->Folder());
  if (auto* file = dynamic_cast<TListFile*>(source)) return Folder()->AcceptsFileEntry(file->FFile);
  return dynamic_cast<TDragDataObject*>(source) != nullptr;
}

void TFolderView::DropOn(TDropSource* source) {
  if (!AcceptsDrop(source)) return;
  if (auto* folderView = dynamic_cast<TFolderView*>(source)) {
    if (Folder()->DropFolder(folderView->Folder())) {
      FolderTreeChanged();
      if (TModelTreeData* moved = ViewOf(folderView->Folder()); moved && moved->FNode)
        if (QTreeWidget* tree = moved->FNode->treeWidget()) tree->scrollToItem(moved->FNode);
    }
  } else if (auto* file = dynamic_cast<TListFile*>(source)) {
    TFolderFile* entry = file->FFile;
    TTreeVCD* project = Folder()->FProject;
    project->FAddFlags = afSingleItem;
    Folder()->DropFileEntry(entry);
    FolderTreeChanged();
  } else if (dynamic_cast<TDragDataObject*>(source)) {
    DropFiles(DroppedFiles(source));
  }
}

void TFolderView::DropFiles(const QStringList& files) {
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  const bool sorting = tree && tree->isSortingEnabled();
  if (tree) tree->setSortingEnabled(false);
  TTreeVCD* project = Folder()->FProject;
  project->FAddFlags = files.size() == 1 ? afSingleItem : 0;
  AddPaths(files);
  if (tree) tree->setSortingEnabled(sorting);
}

void TFolderView::AddPaths(const QStringList& paths) {
  TTreeVCD* project = Folder()->FProject;
  TTreeFileFolder* folder = Folder();
  try {
    for (const QString& path : paths) {
      if (project->FAddFlags & afCancelled) break;
      project->Questions().ShowAddingFolder("Adding Files from Folder \"" + S(QFileInfo(path).absolutePath()) +
                                            "\"...");
      if (QFileInfo(path).isDir())
        folder->AddFolder(S(path), false);
      else
        folder->AddFile(S(path));
      if (project->Questions().AddingCancelled()) break;
    }
  } catch (const std::exception& e) {
    ShowModelError(project, e);
  }
  // What was renamed or left out is told once for the whole adding.
  project->Questions().ShowReports();
  FolderTreeChanged();
}

void TFolderView::FolderTreeChanged() {
  TTreeFileFolder* folder = Folder();
  TTreeVCD* project = folder->FProject;
  TrackSizesChanged();
  // The whole track's tree: a moved folder leaves one branch and joins another.
  TModelTreeData* root = ViewOf(folder->FindRoot());
  (root ? root : this)->Sync();
  if (TTreeVCDView* projectView = ProjectViewOf(project)) projectView->Sync();
  RefreshSelected();
}

void TFolderView::AddFolderActions(TObjectActionList* list) {
  TTreeVCD* project = Folder()->FProject;
  ServiceAction(list, "Write", kWriteHint, 0x03, 14, bool(ProjectViewServices().WriteDisc),
                [project] { if (ProjectViewServices().WriteDisc) ProjectViewServices().WriteDisc(project); },
                QKeySequence(Qt::Key_F9));
  Action(list, "&New...", "Creates a new subfolder.", 0x03, 12, [this] { NewFolder(); });
  Action(list, "&Add files...", "Adds files to the folder.", 0x03, 13, [this] { AddFilesDialog(); });
  Action(list, "Add &folder...", "Adds a subfolder to this folder.", 0x03, 18, [this] { AddFolderDialog(); });
  Action(list, "Refresh files...", "", 0x02, -1, [this] { RefreshFilesAction(); });
}

void TFolderView::CreateActions(TObjectActionList* list) { AddFolderActions(list); }

void TFolderView::NewFolder() {
  TTreeFileFolder* created = Folder()->NewFolder();
  Sync();
  RefreshList();
  if (TModelTreeData* view = ViewOf(created)) {
    view->Select();
    view->BeginEdit();
  }
}

void TFolderView::AddFilesDialog() {
  QStringList files;
  if (ProjectViewServices().SelectFiles) {
    files = ProjectViewServices().SelectFiles();
  } else {
    orv::dialogs::TFileDialogRequest request;
    request.MultiSelect = true;
    request.FileMustExist = true;
    if (orv::dialogs::TDialogService::Instance().OpenFile(request)) files = request.Files;
  }
  if (files.isEmpty()) return;
  Folder()->FProject->FAddFlags = files.size() == 1 ? afSingleItem : 0;
  AddPaths(files);
}

void TFolderView::AddFolderDialog() {
  const QString title = QStringLiteral("Select a folder to add to the vororod UD.");
  QString folder;
  if (ProjectViewServices().SelectFolder) {
    folder = ProjectViewServices().SelectFolder(title);
  } else {
    orv::dialogs::TFolderRequest request;
    request.Title = title;
    if (orv::dialogs::TDialogService::Instance().SelectFolder(request)) folder = request.Path;
  }
  if (folder.isEmpty()) return;
  Folder()->FProject->FAddFlags = 0;
  AddPaths({folder});
}

void TFolderView::RefreshFilesAction() {
  // One step per file entry and per folder below this one, in a progress window that keeps the
  // program's other windows disabled meanwhile.
  std::int32_t folders = 0, files = 0;
  Folder()->CountContents(folders, files);
  TISOProgressForm progress;
  progress.setWindowTitle(QStringLiteral("Update files"));
  progress.InformationLabel->setText(QStringLiteral("Updating file information..."));
  progress.SetCancelEnabled(false);
  progress.SetMax(std::int64_t{folders} + files);
  progress.ShowProgress();
  std::int64_t done = 0;
  try {
    Folder()->RefreshFiles([&progress, &done] { progress.SetPosition(++done); });
  } catch (const std::exception& e) {
    progress.HideProgress();
    ShowModelError(Folder()->FProject, e);
  }
  progress.HideProgress();
  FolderTreeChanged();
}
