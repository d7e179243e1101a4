// The folders of a data track and their lists of files.
#include "project/views/ProjectViews.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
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
  // A large folder is listed behind a progress window whose Cancel leaves the folder unlisted.
  std::unique_ptr<TGraphicProgForm> progress;
  if (folder->FileCount() > kListProgressEntries) {
    progress = std::make_unique<TGraphicProgForm>();
    progress->setWindowTitle(QStringLiteral("Displaying files..."));
    progress->InformationLabel->setText(QStringLiteral("Reading file information."));
    progress->SetMax(static_cast<std::int64_t>(folder->FileCount()));
    progress->ShowProgress();
  }
  for (std::size_t i = 0; i < folder->FileCount(); ++i) {
    TFolderFile* entry = folder->GetFileEntry(i);
    QTreeWidgetItem* item = NewListItem(FListView, iiFile);
    new TListFile(item, entry, this);
    if (progress && i % 100 == 0) {
      progress->SetPosition(static_cast<std::int64_t>(i));
      if (progress->Cancelled()) break;
    }
  }
  if (progress) {
    progress->HideProgress();
    if (progress->Cancelled()) {
      ClearList();
      QApplication::restoreOverrideCursor();
      if (FNode && FNode->parent() && FNode->treeWidget()) FNode->treeWidget()->setCurrentItem(FNode->parent());
      return;
    }
  }
  FListView->sortItems(FListView->sortColumn() < 0 ? 0 : FListView->sortColumn(),
                       FListView->header()->sortIndicatorOrder());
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
  try {
    Folder()->RefreshFiles([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  } catch (const std::exception& e) {
    ShowModelError(Folder()->FProject, e);
  }
  FolderTreeChanged();
}
