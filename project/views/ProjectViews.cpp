/*
 * Keeps the explorer tree and its list in step with the project model. Each model node owns a link
 * that owns its view object, and the views derive from TModelTreeData: one for projects, one for
 * tracks, one for folders and, built on that, one for data tracks. Commands and drops change the
 * model first; Sync then matches tree nodes to model children, and RefreshList renews the list,
 * whose items carry link or file objects. Those refreshes and deletions can free the object that
 * is running, so methods fetch what they need beforehand. Dialogs and disc functions are reached
 * through the replaceable functions in ProjectViewServices.
 */
#include "project/views/ProjectViews.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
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

using orv::project::TModelNode;
using namespace orv::ui;

namespace {

// Q and S convert paths and the program's own texts (UTF-8); T shows a text the project file
// holds, which may be Windows-1252 when the file was made on Windows.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
QString T(const std::string& bytes) { return orv::text::TextFromFile(bytes); }

// The bytes for a name or title the user typed in place of Current: Current's own bytes while the
// text shows unchanged (a file made on Windows keeps them), else the text in the system code page.
std::string Entered(const QString& text, const std::string& current) {
  return T(current) == text ? current : orv::text::TextToFile(text);
}

const char* const kOnlyAudioDropText =
    "You can only drop audio data on a dazerir IR-ODE.\nTo add files to a data track, drop the files on the data "
    "track of a vororod UD.";
const char* const kWriteHint = "Writes all tracks of the virtual disc to a recorder.";

// A list item that sorts through its view object's Compare, as the base view objects' items do:
// the second item of a pair is asked with the first as Other.
class TSortedItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    auto* mine = dynamic_cast<TListData*>(DataOf(const_cast<TSortedItem*>(this)));
    auto* theirs = dynamic_cast<TListData*>(DataOf(const_cast<QTreeWidgetItem*>(&other)));
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // An item that has no view object attached is compared by Qt's own rule.
    if (mine == nullptr || theirs == nullptr) return QTreeWidgetItem::operator<(other);
    // Ascending is always passed as true, since Qt turns the pair round itself for a descending
    // header. For a first item "a" and a second item "b" in the name column, the second computes
    // CompareCaptions("a", "b"), which is -1, so the first item sorts first.
    return theirs->Compare(mine, column, true) < 0;
  }
};

// Giving the list to the constructor appends the item at once. The caller then attaches a link or
// file object to it, which the sorting and the drop code find again through DataOf.
QTreeWidgetItem* NewListItem(QTreeWidget* items, std::int32_t image) {
  auto* item = new TSortedItem(items);
  item->setData(0, ImageIndexRole, image);
  item->setIcon(0, IconAt(ImageLists().SmallCustom, image));
  return item;
}

// Creates an editable node and places it under parent, or at the top level of tree when there is
// no parent. With neither, the node belongs to no tree and the caller holds it.
QTreeWidgetItem* NewTreeNode(QTreeWidget* tree, QTreeWidgetItem* parent, int index) {
  auto* node = new QTreeWidgetItem();
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  if (parent) {
    // An index out of range means the end: with three children, both -1 and 7 become 3.
    if (index < 0 || index > parent->childCount()) index = parent->childCount();
    parent->insertChild(index, node);
  } else if (tree) {
    if (index < 0 || index > tree->topLevelItemCount()) index = tree->topLevelItemCount();
    tree->insertTopLevelItem(index, node);
  }
  return node;
}

// Days since 30 December 1899 as the list shows a date: short date, " ", time.
QString DateText(double date) {
  // Zero stands for no date and leaves the column blank.
  if (date == 0) return QString();
  // The whole part counts days and the fraction is the time of day; 0.5 rounds to the nearest
  // millisecond. A value of 1.5 gives 129600000 ms, which is 31 December 1899 at 12:00.
  const QDateTime t = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(static_cast<qint64>(date * 86400000.0 + 0.5));
  const QLocale locale;
  return locale.toString(t.date(), QLocale::ShortFormat) + " " + locale.toString(t.time(), QLocale::ShortFormat);
}

int CompareCaptions(const QString& a, const QString& b) {
  const int c = QString::localeAwareCompare(a.toLower(), b.toLower());
  // Reduced to -1, 0 or 1, so that the Compare methods can turn the sign without caring about the
  // size of the result.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool IsAudioFile(const QString& name) {
  // The name alone decides, in any case of letters: "A.WAV" counts as sound without the file being
  // opened.
  return name.endsWith(".wav", Qt::CaseInsensitive) || name.endsWith(".mp3", Qt::CaseInsensitive);
}

// Errors of a project go through its own question handler, so whatever answers its questions also
// shows them; the message box is for the case without a project.
void ShowModelError(TTreeVCD* project, const std::exception& e) {
  if (project)
    project->Questions().ShowError(e.what(), "Error");
  else
    ShowErrorBox(Exception(e.what()), QStringLiteral("Error"));
}

void Beep() {
  if (ProjectViewServices().Beep)
    ProjectViewServices().Beep();
  else
    QApplication::beep();
}

TObjectAction* Action(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                      std::int32_t image, std::function<void()> run, const QKeySequence& key = {}) {
  TObjectAction* a = CreateObjectAction(list, QString::fromUtf8(caption), QString::fromUtf8(hint), flags, image,
                                        std::move(run));
  // An empty key sequence leaves the action without a shortcut.
  if (!key.isEmpty()) a->setShortcut(key);
  return a;
}

// A project's action whose service another unit provides: disabled while that unit is absent.
TObjectAction* ServiceAction(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                             std::int32_t image, bool available, std::function<void()> run,
                             const QKeySequence& key = {}) {
  // The action stays visible without its service, with oaDisabled added to the flags it was given.
  // This is settled when the list is built, which is why the commands test the service again when
  // they run.
  return Action(list, caption, hint, available ? flags : static_cast<std::uint8_t>(flags | oaDisabled), image,
                std::move(run), key);
}

// Gives null when the project has no view object at present, or is null itself; callers have to
// test for it.
TTreeVCDView* ProjectViewOf(TTreeVCD* project) {
  return dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
}

// Brings the project's tree and the selected list up to date after a change of its tracks.
void ProjectChanged(TTreeVCD* project) {
  // The tree comes first, so that a new track already has its view object when the list is
  // renewed. A project that is not shown needs nothing. List items may be replaced here, so a
  // caller that is one must not touch itself afterwards.
  if (TTreeVCDView* view = ProjectViewOf(project)) {
    view->Sync();
    view->RefreshList();
  }
}

}  // namespace

TProjectViewServices& ProjectViewServices() {
  // One instance shared by the whole program, created at the first call. Functions that were never
  // set are empty, so each use tests them before calling.
  static TProjectViewServices services;
  return services;
}

QString MediumKindName(std::uint8_t kind) {
  switch (kind) {
    case 0: return QStringLiteral("CD-R(W)");
    case 1: return QStringLiteral("DVD-RAM");
    case 2: return QStringLiteral("DVD");
    case 3: return QStringLiteral("DD CD-R(W)");
    // An unknown kind gives an empty text, which leaves the column blank.
    default: return QString();
  }
}

QStringList DroppedFiles(TDropSource* source) {
  // Any other kind of source gives an empty list, which the callers' loops simply pass over.
  if (auto* drag = dynamic_cast<TDragDataObject*>(source)) return drag->Files();
  return {};
}

// ---------------------------------------------------------------------------------------------
// The link by which a model node owns its view object.

class TModelViewLink : public orv::project::TModelNodeView {
 public:
  explicit TModelViewLink(TModelTreeData* view) : View(view) {}
  ~TModelViewLink() override {
    if (TModelTreeData* view = View) {
      // Emptied before the delete: the view's destructor then skips its own clean-up of the link,
      // which is being destroyed at this moment.
      View = nullptr;
      view->FModel = nullptr;
      view->FLink = nullptr;
      delete view;
    }
  }
  TModelTreeData* View;
};

// Called first in the destructor of each view object, for code that remembers view pointers. Only
// the base part of the object is left by then, and FModel is null when the model side started the
// deletion.
std::function<void(TModelTreeData*)> TModelTreeData::OnDestroyed;

// Creates the tree node and hands the node's model the link that owns this object, so from here on
// deleting the model deletes the view. The caption is not set here; it comes with the first Sync,
// which the creator has to call.
TModelTreeData::TModelTreeData(TModelNode* model, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                               QTreeWidget* listView)
    : TTreeData(NewTreeNode(tree, parent, index), listView), FModel(model) {
  auto link = std::make_unique<TModelViewLink>(this);
  FLink = link.get();
  model->SetView(std::move(link));
}

TModelTreeData::~TModelTreeData() {
  if (OnDestroyed) OnDestroyed(this);
  // A listing of this object or of its parent must not keep items that point at it.
  if (IsSelected()) ClearList();
  // Kind 1 tells the parent that this child is going, which is the case
  // TListTrackLink::LinkChanged treats as the end of the link.
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(1, this);
  if (FLink) {
    // Freed from the view side: the model node keeps no view.
    FLink->View = nullptr;
    if (FModel && FModel->GetView() == FLink) FModel->TakeView().reset();
    FLink = nullptr;
  }
}

// The one way from a model node to its view object. A null node, a node without a view and a node
// with a view of another class all give null.
TModelTreeData* TModelTreeData::ViewOf(const TModelNode* model) {
  auto* link = model ? dynamic_cast<TModelViewLink*>(model->GetView()) : nullptr;
  return link ? link->View : nullptr;
}

void TModelTreeData::SetIcons(std::int32_t image, std::int32_t selected) {
  if (!FNode) return;
  // Both numbers are stored on the node under their roles, while the icon set here is the one for
  // the unselected state.
  FNode->setData(0, ImageIndexRole, image);
  FNode->setData(0, SelectedIndexRole, selected);
  FNode->setIcon(0, IconAt(ImageLists().SmallCustom, image));
}

// Brings caption, flags and children from the model to the tree node, and through SyncChildren
// does the same for everything below. Derived classes call this first and then correct the flags
// and icons, since the model's flags are written over the view's on each call.
void TModelTreeData::Sync() {
  if (!FModel || !FNode) return;
  const QString caption = T(FModel->GetCaption());
  if (FNode->text(0) != caption) FNode->setText(0, caption);
  Flags = static_cast<std::uint16_t>((Flags & vfUpdating) | (FModel->Flags & 0xFFFF & ~vfUpdating));
  SyncChildren();
}

// Decides which children get a tree node: null means none. Here only projects do; the project and
// folder views override this for tracks and subfolders.
TModelTreeData* TModelTreeData::CreateChildView(TModelNode* child, int index) {
  if (auto* project = dynamic_cast<TTreeVCD*>(child))
    return new TTreeVCDView(project, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

// Makes the tree nodes under FNode match the model's children in number and order. Views that
// exist are kept and moved, missing ones are created, and what is left over at the end is deleted.
void TModelTreeData::SyncChildren() {
  if (!FModel || !FNode) return;
  QTreeWidget* tree = FNode->treeWidget();
  int row = 0;
  for (std::size_t i = 0; i < FModel->ChildCount(); ++i) {
    TModelNode* child = FModel->Child(i);
    TModelTreeData* view = ViewOf(child);
    if (!view || !view->FNode) {
      view = CreateChildView(child, row);
      // A child without a view takes no row, so row falls behind i from here on.
      if (!view) continue;
    } else if (view->FNode->parent() != FNode || FNode->indexOfChild(view->FNode) != row) {
      // The model moved the node: its tree node follows, keeping its state; the selection does
      // not change on the way.
      QTreeWidgetItem* node = view->FNode;
      // Taking an item out of the tree loses its expanded state and may change the current item,
      // so both are noted before the removal.
      const bool expanded = node->isExpanded();
      const bool current = tree && tree->currentItem() == node;
      const QSignalBlocker blocker(tree);
      if (QTreeWidgetItem* oldParent = node->parent())
        oldParent->removeChild(node);
      else if (tree)
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(node));
      FNode->insertChild(row, node);
      // Comes after the insert, because expanding works only on an item that is in a tree.
      node->setExpanded(expanded);
      if (current) tree->setCurrentItem(node);
    }
    view->Sync();
    ++row;
  }
  // Nodes whose model is no child of this node any more.
  while (FNode->childCount() > row) {
    // The index stays the same in each round because a deleted node brings the next one to this
    // row. With five nodes and three rows in use, row 3 is read twice. This relies on the delete
    // taking the node out of FNode.
    QTreeWidgetItem* node = FNode->child(row);
    if (TViewData* data = DataOf(node))
      delete data;
    else
      delete node;
  }
}

void TModelTreeData::SetUpdating(bool value) {
  // The node catches up with the model before the base ends the update; Sync itself leaves
  // vfUpdating as it is.
  if (!value) Sync();
  TTreeData::SetUpdating(value);
}

void TModelTreeData::SetCaption(const QString& value) {
  // The model decides the caption (a refused name stays the old one).
  TTreeData::SetCaption(FModel ? T(FModel->GetCaption()) : value);
}

std::int32_t TModelTreeData::Compare(TViewData* other) {
  auto* o = dynamic_cast<TModelTreeData*>(other);
  // The model's order counts when both sides have a model, so tree and model sort alike; otherwise
  // the base compares the views.
  if (o && FModel && o->FModel) return FModel->Compare(*o->FModel);
  return TTreeData::Compare(other);
}

// Refreshes the listing of whatever node is current, which need not be this one: a change in one
// folder can alter what another selected node shows.
void TModelTreeData::RefreshSelected() {
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  if (!tree) return;
  if (auto* selected = dynamic_cast<TTreeData*>(DataOf(tree->currentItem()))) selected->RefreshList();
}

// Adds a project under a parent that need not be a model view itself. The project owns the
// returned view through its link, so the caller must not keep it longer than the project. Sync
// runs after construction, when the overrides of TTreeVCDView are in force.
TTreeVCDView* CreateProjectView(TTreeVCD* project, TTreeData* parent, int index) {
  auto* view = new TTreeVCDView(project, parent->FNode->treeWidget(), parent->FNode, index, parent->FListView);
  view->Sync();
  return view;
}

// ---------------------------------------------------------------------------------------------
// The project node.

TTreeVCDView::TTreeVCDView(TTreeVCD* project, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                           QTreeWidget* listView)
    : TModelTreeData(project, tree, parent, index, listView) {
  FViewStyleId = 2;
  FSortColumn = 1;
  SetIcons(iiProject, iiProjectOpen);
}

TTreeVCD* TTreeVCDView::Project() const { return static_cast<TTreeVCD*>(Model()); }

void TTreeVCDView::Sync() {
  TModelTreeData::Sync();
  // The base returns quietly when the model or node is missing, so the test is made again before
  // Project() is used.
  if (!Model() || !FNode) return;
  const bool loaded = Project()->IsLoaded();
  SetNodeBold(FNode, loaded);
  // A closed project shows that it can be opened; an open one only when it has tracks.
  FNode->setChildIndicatorPolicy(loaded ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                        : QTreeWidgetItem::ShowIndicator);
}

// The data track is tested first because it has a view of its own that shows folders; other tracks
// get the plain track view.
TModelTreeData* TTreeVCDView::CreateChildView(TModelNode* child, int index) {
  if (auto* data = dynamic_cast<TTreeDataTrack*>(child))
    return new TDataTrackView(data, FNode->treeWidget(), FNode, index, FListView);
  if (auto* track = dynamic_cast<TTreePersistentData*>(child))
    return new TTrackView(track, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

void TTreeVCDView::LoadChildren(std::int32_t) {
  TTreeVCD* project = Project();
  // Makes repeated calls harmless: DropOn and DropFiles both ask for the tracks.
  if (!project || project->IsLoaded()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  const bool updates = tree && tree->updatesEnabled();
  if (tree) tree->setUpdatesEnabled(false);
  project->LoadChildren();  // reports its own errors through the project's questions
  Sync();
  if (tree) tree->setUpdatesEnabled(updates);
  QApplication::restoreOverrideCursor();
}

void TTreeVCDView::UnloadChildren() {
  TTreeVCD* project = Project();
  // Unloading means writing the tracks to the file and reading them again later, so a project
  // without a file name keeps them in memory.
  if (!project || !project->IsLoaded() || FCut || project->FFileName.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // Saves first; a project that cannot be saved keeps its tracks.
    project->UnloadChildren();
  } catch (const std::exception& e) {
    ShowModelError(project, e);
  }
  // Runs after a failure as well, so the bold caption and the child nodes show whether the tracks
  // are still loaded.
  Sync();
  QApplication::restoreOverrideCursor();
}

bool TTreeVCDView::Save() {
  try {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Project()->Save();
    QApplication::restoreOverrideCursor();
    return true;
  } catch (const std::exception& e) {
    // Matches the setOverrideCursor in the try block on the failing path and comes before the
    // message, so the error box has the normal cursor.
    QApplication::restoreOverrideCursor();
    ShowModelError(Project(), e);
    return false;
  }
}

void TTreeVCDView::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(3);
  columns->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Tracknumber"), QStringLiteral("Length")});
  columns->setColumnWidth(1, 50);
  columns->setColumnWidth(2, 70);
  columns->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  columns->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

QTreeWidgetItem* TTreeVCDView::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = NewListItem(items, iiProject);
  new TListLink(item, this);
  // The medium is named only when the project has a header; otherwise the column stays blank.
  if (Project()->HasHeader()) item->setText(1, MediumKindName(Project()->FMediumKind));
  return item;
}

void TTreeVCDView::ShowProperties() {
  if (!ProjectViewServices().ShowProjectProperties) return;
  ProjectViewServices().ShowProjectProperties(Project());
  // Done whatever the dialog's outcome was, since it gives no result to tell a change by.
  ProjectChanged(Project());
}

void TTreeVCDView::Rename(QString& newName, const QString& oldName) {
  const std::string current = Project()->GetCaption();
  // An unchanged text yields the stored bytes again, so renaming a project to its own name does
  // not convert its encoding.
  std::string name = Entered(newName, current);
  Project()->Rename(name, Entered(oldName, current));
  newName = T(name);
  Sync();
  if (TTreeData* parent = Parent()) {
    parent->UpdateChildLink(0, this);
    if (auto* p = dynamic_cast<TModelTreeData*>(parent)) p->Sync();  // the projects are sorted again
  }
}

void TTreeVCDView::Delete() {
  TTreeVCD* project = Project();
  if (project->FLoading) return;
  if (TrackSizes && TrackSizes->FProject == project) TrackSizes->SetVCD(nullptr);
  const QString file = Q(project->FFileName);
  if (!file.isEmpty() && QFileInfo::exists(file)) {
    const bool moved = ProjectViewServices().MoveToTrash ? ProjectViewServices().MoveToTrash(file)
                                                          : QFile::moveToTrash(file);
    if (!moved) return;
  }
  // With the name empty, the save at the start of RemoveFromTree is skipped; it would otherwise
  // create the file again after it was moved to the trash.
  project->FFileName.clear();
  RemoveFromTree();
}

void TTreeVCDView::RemoveFromTree() {
  TTreeVCD* project = Project();
  // Leaving the list must not lose what was changed since the last save: the file stays, so it
  // gets the tracks as they are now. A project that cannot be saved stays in the list.
  if (project->IsLoaded() && !project->FFileName.empty() && !project->FReadOnly && !Save()) return;
  // Kept in a local variable because the project, and this view with it, is gone before the last
  // line refreshes the parent.
  TTreeData* parentView = Parent();
  // The projects node is selected first when the project or a node below it is.
  if (QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr)
    for (QTreeWidgetItem* p = tree->currentItem(); p; p = p->parent())
      if (p == FNode) {
        if (parentView) parentView->Select();
        break;
      }
  if (ProjectViewServices().ProjectRemoved) ProjectViewServices().ProjectRemoved(project);
  if (TrackSizes && TrackSizes->FProject == project) TrackSizes->SetVCD(nullptr);
  // Freeing the project frees this view (and tells the parent's list).
  if (TModelNode* owner = project->ParentNode())
    owner->DeleteChild(project);
  else
    delete this;  // a project no model owns: only its view goes
  if (parentView) parentView->RefreshList();
}

bool TTreeVCDView::AcceptsDrop(TDropSource* source) { return dynamic_cast<TDragDataObject*>(source) != nullptr; }

void TTreeVCDView::DropOn(TDropSource* source) {
  LoadChildren(1);
  if (dynamic_cast<TDragDataObject*>(source)) DropFiles(DroppedFiles(source));
}

// Adds each sound file as an audio track at the end of the project. Another kind of file is
// reported and skipped, and an error in one file does not stop the rest. Numbers and views are
// brought up to date once, after the loop.
void TTreeVCDView::DropFiles(const QStringList& files) {
  TTreeVCD* project = Project();
  LoadChildren(1);
  for (const QString& file : files) {
    if (!IsAudioFile(file)) {
      project->Questions().ShowError(kOnlyAudioDropText, "Error");
      continue;
    }
    try {
      // While the track is prepared the unique_ptr holds it, so a source file that throws leaves
      // nothing behind; AddTrack then takes it over.
      auto track = std::make_unique<TTreeAudioTrack>(project, static_cast<int>(project->ChildCount()) + 1, true);
      track->SetSourceFile(S(file));
      project->AddTrack(std::move(track));
    } catch (const std::exception& e) {
      ShowModelError(project, e);
    }
  }
  project->RenumberTracks();
  ProjectChanged(project);
}

void TTreeVCDView::CreateActions(TObjectActionList* list) {
  const TProjectViewServices& services = ProjectViewServices();
  TTreeVCD* project = Project();
  ServiceAction(list, "Write", kWriteHint, 0x03, 14, bool(services.WriteDisc),
                [project] { if (ProjectViewServices().WriteDisc) ProjectViewServices().WriteDisc(project); },
                QKeySequence(Qt::Key_F9));
  ServiceAction(list, "&New Track", "Adds a new track to the virtual disc.", 0x03, 13, bool(services.NewTrack),
                [this] { NewTrack(); }, QKeySequence(Qt::Key_Insert));
  Action(list, "", "", 0x12, -1, nullptr);
  ServiceAction(list, "&Label", "Edits the label for the disc.", 0x03, 15, bool(services.EditLabel),
                [project] { if (ProjectViewServices().EditLabel) ProjectViewServices().EditLabel(project); });
  Action(list, "&Save", "Saves the dazerir IR-ODE immediately to hard disk.", 0x02, -1, [this] { Save(); });
  Action(list, "&Remove", "Removes the dazerir IR-Ode from the list.", 0x02, -1, [this] { RemoveFromTree(); });
  Action(list, "", "", 0x11, -1, nullptr);
  // Set again below only for a project of wave tracks; the other uses of the pointer test for
  // null.
  FArrangerAction = nullptr;
  bool allAudio = project->ChildCount() > 0;
  for (std::size_t i = 0; i < project->ChildCount() && allAudio; ++i) {
    auto* audio = dynamic_cast<TTreeAudioTrack*>(project->Child(i));
    // The loop condition stops at the first false, so one MP3 or data track among ten settles it.
    allAudio = audio && project->GetTrack(i)->FTrackType == ttAudio && !audio->FIsMP3;
  }
  if (allAudio) {
    // The arranger pane is not part of this program yet: the action is shown, not offered.
    FArrangerAction = Action(list, "Track Arranger", "Show audio tracks", 0x83 | oaDisabled, 22,
                             [this] { ToggleArranger(); });
    FArrangerAction->setChecked(FArrangerView);
  }
  FMoveUpAction = Action(list, "Move Up", "Move Up", 0x01, 17, [this] { MoveSelectedUp(); },
                         QKeySequence(Qt::ALT | Qt::Key_Up));
  FMoveDownAction = Action(list, "Move Down", "Move Down", 0x01, 16, [this] { MoveSelectedDown(); },
                           QKeySequence(Qt::ALT | Qt::Key_Down));
}

void TTreeVCDView::NewTrack() {
  if (ProjectViewServices().NewTrack && ProjectViewServices().NewTrack(Project())) ProjectChanged(Project());
}

// The track behind the list's selection, or null unless exactly one item is selected and that item
// stands for a track.
TTreePersistentData* TTreeVCDView::SelectedTrack() const {
  if (!FListView) return nullptr;
  const QList<QTreeWidgetItem*> selected = FListView->selectedItems();
  if (selected.size() != 1) return nullptr;
  auto* link = dynamic_cast<TListTrackLink*>(DataOf(selected.front()));
  return link ? link->Track() : nullptr;
}

namespace {
// Moves a track one place and selects its list item again, so that the next move can follow.
void MoveTrack(TTreeVCD* project, TTreePersistentData* track, bool up) {
  // The model refuses a move past the end of the list by returning false; nothing has changed
  // then, so the beep is all that happens.
  if (!(up ? track->MoveUp() : track->MoveDown())) {
    Beep();
    return;
  }
  TTreeVCDView* view = ProjectViewOf(project);
  if (!view) return;
  view->Sync();
  // The list is renewed here, so the item that was selected may no longer exist. The loop below
  // therefore looks for the track itself, not for the old item.
  view->RefreshList();
  if (!view->FListView) return;
  for (int i = 0; i < view->FListView->topLevelItemCount(); ++i) {
    auto* link = dynamic_cast<TListTrackLink*>(DataOf(view->FListView->topLevelItem(i)));
    if (link && link->Track() == track) {
      view->FListView->clearSelection();
      view->FListView->setCurrentItem(view->FListView->topLevelItem(i));
    }
  }
}
}  // namespace

void TTreeVCDView::MoveSelectedUp() {
  // No move while the arranger mode is on; the shortcut can arrive without the action being
  // clicked.
  if (FArrangerView) return;
  if (TTreePersistentData* track = SelectedTrack()) MoveTrack(Project(), track, true);
}

void TTreeVCDView::MoveSelectedDown() {
  if (FArrangerView) return;
  if (TTreePersistentData* track = SelectedTrack()) MoveTrack(Project(), track, false);
}

void TTreeVCDView::ToggleArranger() {
  // Turned over before the list is filled again, so that the refill and the settings of the
  // actions below work with the new mode.
  FArrangerView = !FArrangerView;
  Select();
  ClearList();
  FillList(FViewStyleId);
  if (FArrangerAction) FArrangerAction->setChecked(FArrangerView);
  if (FMoveUpAction) FMoveUpAction->setEnabled(!FArrangerView);
  if (FMoveDownAction) FMoveDownAction->setEnabled(!FArrangerView);
}

// ---------------------------------------------------------------------------------------------
// Tracks.

namespace {

std::int32_t TrackImage(const TTreePersistentData* track) {
  // Comes before the type, so a missing source shows on every kind of track.
  if (track->FUnavailable) return iiUnavailable;
  switch (track->FTrackType) {
    case ttData: return iiDataTrack;
    case ttImage: return iiImageTrack;
    case ttCustom: return iiCustomTrack;
    default: return iiAudioTrack;
  }
}

// The length column of a track in the project's list.
QString TrackLengthText(TTreePersistentData* track) {
  if (auto* data = dynamic_cast<TTreeDataTrack*>(track)) {
    // A size fixed by the user goes before the computed one, and a negative count, which stands
    // for unknown, becomes 0. Both values are 64 bits wide before the multiplication, so a large
    // track does not overflow.
    const std::int64_t sectors = data->FSetTrackSize ? std::int64_t(data->FTrackSize) : std::max<std::int64_t>(data->FSectors, 0);
    // With 2048 bytes to a sector, 300 sectors give 614400 bytes.
    return Q(SizeToText(sectors * 2048));
  }
  // Data tracks have returned above, so only the other kinds can show an unknown length.
  if (track->FSectors < 0 || track->FUnavailable) return QStringLiteral("(Unknown)");
  if (track->GetTrackMode() == 1) return Q(SectorsToMSFText(static_cast<std::int32_t>(track->FSectors)));
  return Q(SizeToText(track->GetDataBytes()));
}

// Shared by plain tracks and data tracks, so both look alike in the project's list. The link finds
// the track through the view rather than holding the track itself.
QTreeWidgetItem* NewTrackListItem(QTreeWidget* items, TModelTreeData* view, TTreePersistentData* track) {
  QTreeWidgetItem* item = NewListItem(items, TrackImage(track));
  new TListTrackLink(item, view);
  item->setText(1, QString::number(track->FTrackNumber));
  item->setText(2, TrackLengthText(track));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  if (track->FUnavailable) item->setToolTip(0, T(track->FLoadError));
  return item;
}

// Gives the track only when the drag source is a view object whose model is a track. Files dragged
// in, list files and ordinary folders give null, which the drop methods use to tell the cases
// apart.
TTreePersistentData* TrackOf(TDropSource* source) {
  auto* view = dynamic_cast<TModelTreeData*>(source);
  return view ? dynamic_cast<TTreePersistentData*>(view->Model()) : nullptr;
}

// For the menu of the track itself: the actions hold the track they were made for and do not look
// at the list's selection, unlike the project's own move actions.
void AddMoveActions(TObjectActionList* list, TTreePersistentData* track) {
  Action(list, "Move Up", "Move Up", 0x01, 17, [track] { MoveTrack(track->FProject, track, true); },
         QKeySequence(Qt::ALT | Qt::Key_Up));
  Action(list, "Move Down", "Move Down", 0x01, 16, [track] { MoveTrack(track->FProject, track, false); },
         QKeySequence(Qt::ALT | Qt::Key_Down));
}

}  // namespace

TTrackView::TTrackView(TTreePersistentData* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                       QTreeWidget* listView)
    : TModelTreeData(track, tree, parent, index, listView) {
  // A track has one image for both states, as it has no open form.
  SetIcons(TrackImage(track), TrackImage(track));
}

TTreePersistentData* TTrackView::Track() const { return static_cast<TTreePersistentData*>(Model()); }

void TTrackView::Sync() {
  TModelTreeData::Sync();
  if (!Model() || !FNode) return;
  // Properties, delete and drag; a track is retitled in the project's list, not in the tree.
  Flags = static_cast<std::uint16_t>((Flags & vfUpdating) | 0x000D);
  // Chosen again at each Sync because the image depends on FUnavailable and the track type, which
  // can change after construction.
  SetIcons(TrackImage(Track()), TrackImage(Track()));
  if (Track()->FUnavailable) {
    SetCut(true);
    FNode->setToolTip(0, T(Track()->FLoadError));
  }
}

QString TTrackView::GetListCaption() {
  const std::string title = Track()->GetTrackTitle();
  // A custom track is listed under its node caption, so a missing title does not turn it into
  // "Unknown".
  if (Track()->FTrackType == ttCustom) return T(Track()->GetCaption());
  return title.empty() ? QStringLiteral("Unknown") : T(title);
}

QTreeWidgetItem* TTrackView::CreateListItem(QTreeWidget* items) { return NewTrackListItem(items, this, Track()); }

void TTrackView::ShowProperties() {
  if (!ProjectViewServices().ShowTrackProperties) return;
  ProjectViewServices().ShowTrackProperties(Track());
  ProjectChanged(Track()->FProject);
}

// Takes another audio or data track of the same parent. The track itself and tracks of other
// projects are refused, so a drop on a track only ever changes the order within one project.
bool TTrackView::AcceptsDrop(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  if (!other || other == Track()) return false;
  const bool kind = dynamic_cast<TTreeAudioTrack*>(other) || other->FTrackType == ttData;
  return kind && other->ParentNode() == Track()->ParentNode();
}

void TTrackView::DropOn(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  // Also covers a null source track, so other may be used after this line.
  if (!AcceptsDrop(source)) return;
  // The dropped track takes this track's place; this one and those after it move down.
  other->MoveTo(Track(), TTreePersistentData::naInsert);
  ProjectChanged(Track()->FProject);
}

bool TTrackView::CanDelete() { return Track()->ConfirmDeleteTrack(); }

void TTrackView::Delete() {
  // Read before the deletion, because Track() and this object no longer exist when ProjectChanged
  // is called.
  TTreeVCD* project = Track()->FProject;
  project->DeleteTrack(Track());  // frees this view with the track
  ProjectChanged(project);
}

void TTrackView::CreateActions(TObjectActionList* list) { AddMoveActions(list, Track()); }


// ---------------------------------------------------------------------------------------------
// Folders.

namespace {
QString FolderTypeName() {
  // Worked out once and kept, since each folder in a listing asks for it. The English text stands
  // in when the MIME database has no description.
  static const QString name = [] {
    const QString comment = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment();
    return comment.isEmpty() ? QStringLiteral("File Folder") : comment;
  }();
  return name;
}

QString FileTypeName(const TFolderFile& entry) {
  const QString name = T(entry.GetDiskName());
  // Matching by extension keeps the files closed, so a long listing does not read from disk.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  if (type.isDefault()) {
    const QString ext = QFileInfo(name).suffix();
    // A name the MIME database does not know gets its extension: "notes.qqq" becomes "QQQ File".
    return ext.isEmpty() ? QStringLiteral("File") : ext.toUpper() + QStringLiteral(" File");
  }
  return type.comment();
}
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
  // Replaces the model's flags that the base has just copied; only the updating and bold bits of
  // the view survive.
  Flags = static_cast<std::uint16_t>((Flags & (vfUpdating | vfBold)) | 0x010F);
}

// Files get no tree node; they appear in the list alone, where FillList adds them.
TModelTreeData* TFolderView::CreateChildView(TModelNode* child, int index) {
  if (auto* folder = dynamic_cast<TTreeFileFolder*>(child))
    return new TFolderView(folder, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

void TFolderView::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(4);
  // The column order is tied to the case numbers in the Compare methods of TListLinkFolder and
  // TListFile: 0 name, 1 size, 2 type, 3 date.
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

// Lists the subfolders through the base, then adds one item for each file entry. Each file item
// gets a TListFile that points at the entry, so the list has to be renewed when entries are
// removed or moved.
void TFolderView::FillList(std::int32_t previousStyleId) {
  if (!FListView) return;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  TTreeData::FillList(previousStyleId);  // the subfolders
  SetListImages(0);
  TTreeFileFolder* folder = Folder();
  for (std::size_t i = 0; i < folder->FileCount(); ++i) {
    TFolderFile* entry = folder->GetFileEntry(i);
    QTreeWidgetItem* item = NewListItem(FListView, iiFile);
    new TListFile(item, entry, this);
  }
  // Sorted once when all items are in. A negative sort column means that none is chosen, and the
  // name column is used.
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
    // The parent sorts its children by the new name before its list item is told of the change.
    parent->Sync();
    parent->UpdateChildLink(0, this);
  }
  // An unchanged name, which is also what a refused one may come back as, returns the keyboard to
  // the tree.
  if (newName == oldName && FNode && FNode->treeWidget()) FNode->treeWidget()->setFocus();
}

// A service may ask the question in place of the message box; either way only a clear yes allows
// the deletion.
bool TFolderView::CanDelete() {
  if (ProjectViewServices().ConfirmDeleteFolder) return ProjectViewServices().ConfirmDeleteFolder(GetCaption());
  return MessageBoxCentered(nullptr,
                            QStringLiteral("Are you sure you want to delete the folder \"%1\" and all of its contents?")
                                .arg(GetCaption()),
                            QStringLiteral("Comfirm deletion of folders"), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TFolderView::Delete() {
  TTreeFileFolder* folder = Folder();
  // Both the model parent and its view are fetched while the folder exists, since DeleteChild
  // frees the folder and this object.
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

// The order of the tests matters: a folder dropped on itself is refused first, then the model
// judges folders and single file entries, and files dragged in are accepted last without looking
// at them.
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
    // Taken out of the list object first, because FolderTreeChanged may renew the list and free
    // that object.
    TFolderFile* entry = file->FFile;
    TTreeVCD* project = Folder()->FProject;
    // A plain assignment, so a cancel flag left from an earlier run is cleared as well.
    project->FAddFlags = afSingleItem;
    Folder()->DropFileEntry(entry);
    FolderTreeChanged();
  } else if (dynamic_cast<TDragDataObject*>(source)) {
    DropFiles(DroppedFiles(source));
  }
}

void TFolderView::DropFiles(const QStringList& files) {
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  // Sorting is switched off while files are added, so nodes do not move during the work, and is
  // then put back to what it was.
  const bool sorting = tree && tree->isSortingEnabled();
  if (tree) tree->setSortingEnabled(false);
  TTreeVCD* project = Folder()->FProject;
  // Starts a new run: afSingleItem for one path, nothing for several. AddPaths reads the flags, so
  // they must be set before the call.
  project->FAddFlags = files.size() == 1 ? afSingleItem : 0;
  AddPaths(files);
  if (tree) tree->setSortingEnabled(sorting);
}

// Adds files and folders in turn until the list ends, the user cancels or an error occurs. The try
// block surrounds the whole loop, so an error ends the run; what was added before stays, and the
// views are refreshed in every case.
void TFolderView::AddPaths(const QStringList& paths) {
  TTreeVCD* project = Folder()->FProject;
  TTreeFileFolder* folder = Folder();
  try {
    for (const QString& path : paths) {
      // Catches a cancel given while the previous path was being added, for example in answer to a
      // question about it.
      if (project->FAddFlags & afCancelled) break;
      // The text names the folder that holds the path: for "C:/Music/a.txt" it shows "C:/Music".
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
  FolderTreeChanged();
}

// The common end of each change to folders or files: sizes first, then the tree of the whole
// track, then the project node, and last the listing of the selected node. When the root folder
// has no view, only the tree from here down is matched.
void TFolderView::FolderTreeChanged() {
  TTreeFileFolder* folder = Folder();
  TTreeVCD* project = folder->FProject;
  TrackSizesChanged();
  // The whole track's tree: a moved folder leaves one branch and joins another.
  TModelTreeData* root = ViewOf(folder->FindRoot());
  (root ? root : this)->Sync();
  if (TTreeVCDView* projectView = ProjectViewOf(project)) projectView->Sync();
  // Not this folder's own list: the user may have another node selected, and that is the listing
  // on the screen.
  RefreshSelected();
}

void TFolderView::AddFolderActions(TObjectActionList* list) {
  TTreeVCD* project = Folder()->FProject;
  // The action captures the project and asks for the service again when it runs.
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
  // Creates the view object of the new folder; before this ViewOf would return null and the name
  // could not be edited.
  Sync();
  RefreshList();
  if (TModelTreeData* view = ViewOf(created)) {
    view->Select();
    view->BeginEdit();
  }
}

void TFolderView::AddFilesDialog() {
  QStringList files;
  // A set service takes the place of the system dialog.
  if (ProjectViewServices().SelectFiles) {
    files = ProjectViewServices().SelectFiles();
  } else {
    orv::dialogs::TFileDialogRequest request;
    request.MultiSelect = true;
    request.FileMustExist = true;
    if (orv::dialogs::TDialogService::Instance().OpenFile(request)) files = request.Files;
  }
  // Empty after a cancelled dialog; the flags and the folder are left untouched.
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
  // The flags are cleared although there is one path: what is added is the contents of a folder,
  // not a single item.
  Folder()->FProject->FAddFlags = 0;
  AddPaths({folder});
}

void TFolderView::RefreshFilesAction() {
  try {
    // The callback lets the windows repaint during a long run but holds back mouse and keyboard
    // input, so no command can change the folder while it is being read.
    Folder()->RefreshFiles([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  } catch (const std::exception& e) {
    ShowModelError(Folder()->FProject, e);
  }
  FolderTreeChanged();
}

// ---------------------------------------------------------------------------------------------
// The data track.

TDataTrackView::TDataTrackView(TTreeDataTrack* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                               QTreeWidget* listView)
    : TFolderView(track, tree, parent, index, listView) {
  // Runs after the folder constructor and so replaces the folder icons it has set.
  SetIcons(iiDataTrack, iiDataTrack);
}

TTreeDataTrack* TDataTrackView::DataTrack() const { return static_cast<TTreeDataTrack*>(Model()); }

void TDataTrackView::Sync() {
  TFolderView::Sync();
  if (Model() && DataTrack()->FUnavailable) SetCut(true);
}

QString TDataTrackView::GetListCaption() {
  // The title alone is shown when there is one, as the track number has its own column; the node
  // caption serves otherwise.
  return DataTrack()->FTitle.empty() ? GetCaption() : T(DataTrack()->FTitle);
}

QTreeWidgetItem* TDataTrackView::CreateListItem(QTreeWidget* items) {
  return NewTrackListItem(items, this, DataTrack());
}

void TDataTrackView::ShowProperties() {
  if (!ProjectViewServices().ShowTrackProperties) return;
  ProjectViewServices().ShowTrackProperties(DataTrack());
  // The caption contains the title, so it is made anew before ProjectChanged copies it to the
  // tree.
  DataTrack()->UpdateCaption();
  ProjectChanged(DataTrack()->FProject);
}

bool TDataTrackView::AcceptsDrop(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  // Tracks are judged before folders because a data track is both. Only tracks of the same project
  // are taken; everything else falls to the folder rules.
  if (other && other != DataTrack() && (other->FTrackType == ttData || dynamic_cast<TTreeAudioTrack*>(other)))
    return other->FProject == DataTrack()->FProject;
  return TFolderView::AcceptsDrop(source);
}

void TDataTrackView::DropOn(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  if (other && dynamic_cast<TTreeAudioTrack*>(other)) {
    if (other->FProject != DataTrack()->FProject) return;
    TModelNode* project = DataTrack()->ParentNode();
    // The index is -1 without a parent, so the test for at <= 0 covers that case together with the
    // first place. With the children A, data, B the index is 1 of 3, and the data track is put in
    // before A.
    const int at = project ? project->IndexOfChild(DataTrack()) : -1;
    if (at <= 0 || at + 1 >= static_cast<int>(project->ChildCount())) return;  // first or last: stays
    DataTrack()->MoveTo(static_cast<TTreePersistentData*>(project->Child(static_cast<std::size_t>(at - 1))),
                        TTreePersistentData::naInsert);
    ProjectChanged(DataTrack()->FProject);
    return;
  }
  if (other && other->FTrackType == ttData) return;  // another data track: nothing to merge
  TFolderView::DropOn(source);
}

void TDataTrackView::Rename(QString& newName, const QString&) {
  // The node's caption is "Track n: title": what the user types is the title.
  DataTrack()->SetTrackTitle(Entered(newName, DataTrack()->GetTrackTitle()));
  Sync();
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(0, this);
  // The caller gets the full caption back, since that is what the tree node shows after the edit.
  newName = GetCaption();
}

bool TDataTrackView::CanDelete() { return DataTrack()->ConfirmDeleteTrack(); }

void TDataTrackView::Delete() {
  // The project is needed after DeleteTrack, when the track can no longer be asked for it.
  TTreeVCD* project = DataTrack()->FProject;
  project->DeleteTrack(DataTrack());  // frees this view with the track
  ProjectChanged(project);
}

void TDataTrackView::CreateActions(TObjectActionList* list) {
  AddFolderActions(list);
  // Image saving and the session import are started by their own units.
  TTreeDataTrack* track = DataTrack();
  ServiceAction(list, "Save as &ISO Image...", "Saves the contents of a track to an ISO-Image.", 0x02, -1,
                bool(ProjectViewServices().SaveISOImage),
                [track] { if (ProjectViewServices().SaveISOImage) ProjectViewServices().SaveISOImage(track); });
  Action(list, "&Multi-Session...", "Adds the contents of an already existing session.", 0x02 | oaDisabled, -1,
         nullptr);
  Action(list, "", "", 0x12, -1, nullptr);
  Action(list, "", "", 0x11, -1, nullptr);
  // The folder commands come first and the move commands of the tracks last, as this node is both.
  AddMoveActions(list, DataTrack());
}

// ---------------------------------------------------------------------------------------------
// List items.

TListTrackLink::TListTrackLink(QTreeWidgetItem* item, TModelTreeData* track) : TListLink(item, track) {}

// Looks the track up at each call through the view object, and gives null when there is no model
// view or its model is no track.
TTreePersistentData* TListTrackLink::Track() const {
  auto* view = dynamic_cast<TModelTreeData*>(FTreeData);
  return view ? dynamic_cast<TTreePersistentData*>(view->Model()) : nullptr;
}

void TListTrackLink::Rename(QString& newName, const QString&) {
  TTreePersistentData* track = Track();
  // The edited text is the bare title here, without a track number, so it can be stored as it is.
  track->SetTrackTitle(Entered(newName, track->GetTrackTitle()));
  if (auto* view = dynamic_cast<TModelTreeData*>(FTreeData)) view->Sync();
  // Read back from the view, so an emptied title comes back as the text the list shows for it.
  newName = FTreeData->GetListCaption();
}

// Orders by track number whichever column is chosen. Items that are no tracks count as equal.
std::int32_t TListTrackLink::Compare(TListData* other, std::int32_t, bool ascending) {
  auto* o = dynamic_cast<TListTrackLink*>(other);
  if (!o || !o->Track() || !Track()) return 0;
  const int c = TTreePersistentData::CompareTrackNumbers(*Track(), *o->Track());
  // TSortedItem asks the second item of a pair, so the comparison of this track with the other has
  // to be turned round for ascending order.
  return ascending ? -c : c;
}

void TListTrackLink::LinkChanged(std::uint8_t kind) {
  if (kind == 1) {
    // The return has to follow directly: the lines below read FItem and Track() of this object.
    TListLink::LinkChanged(kind);  // frees this link
    return;
  }
  TListLink::LinkChanged(kind);
  // The number is written again because a change to the track may have come with a new place in
  // the project.
  if (FItem && Track()) FItem->setText(1, QString::number(Track()->FTrackNumber));
}

bool TListTrackLink::AcceptsDrop(TDropSource* source) {
  if (TrackOf(source)) return true;
  return TListLink::AcceptsDrop(source);
}

void TListTrackLink::DropOn(TDropSource* source) {
  TTreePersistentData* moved = TrackOf(source);
  TTreePersistentData* target = Track();
  if (!moved || !target) {
    TListLink::DropOn(source);
    return;
  }
  TModelNode* project = target->ParentNode();
  // Order can change only among tracks of one parent; a track from another project is left where
  // it is.
  if (!project || moved->ParentNode() != project) return;
  const int targetAt = project->IndexOfChild(target);
  const int movedAt = project->IndexOfChild(moved);
  // A drop on the first item puts the track at the front. Elsewhere it is inserted at the target's
  // place: track 4 dropped on track 2 gives the order 1, 4, 2, 3. A track dropped on itself at a
  // later place does nothing.
  if (targetAt == 0)
    moved->MoveTo(target, TTreePersistentData::naAddFirst);
  else if (targetAt != movedAt)
    moved->MoveTo(target, TTreePersistentData::naInsert);
  else
    return;
  ProjectChanged(target->FProject);  // refreshes the list: this link is gone afterwards
}

// Called on the second item of a pair with the first as other, so each comparison puts the other
// side first. For a first folder "Docs" and a second "Music" the name column gives -1, and "Docs"
// comes first.
std::int32_t TListLinkFolder::Compare(TListData* other, std::int32_t column, bool ascending) {
  int result;
  auto* folder = dynamic_cast<TListLinkFolder*>(other);
  if (!folder) {
    result = 1;  // Other is a file: the subfolder (this) sorts before it
  } else {
    auto* mine = dynamic_cast<TModelTreeData*>(FTreeData);
    auto* theirs = dynamic_cast<TModelTreeData*>(folder->FTreeData);
    switch (column) {
      case 0: result = CompareCaptions(other->GetCaption(), GetCaption()); break;
      case 1:
      // Subfolders show no size and share one type text, so these columns do not order them.
      case 2: result = 0; break;
      case 3:
        result = CompareFileDateTimes(static_cast<TTreeFileFolder*>(theirs->Model())->FDate,
                                      static_cast<TTreeFileFolder*>(mine->Model())->FDate);
        break;
      default: result = -1; break;
    }
  }
  return ascending ? result : -result;
}

// The list object of one file entry. It points at the entry and the folder view without owning
// either, and fills all columns once; later changes show when the list is renewed or Rename writes
// the name.
TListFile::TListFile(QTreeWidgetItem* item, TFolderFile* entry, TFolderView* folder)
    : TListData(item), FFile(entry), FFolderView(folder) {
  SetFlags(entry->FMultiSession ? 0x009F : 0x009D);
  item->setText(0, T(entry->GetDiskName()));
  item->setText(1, Q(SizeToText(entry->FSize)));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(2, FileTypeName(*entry));
  item->setText(3, DateText(entry->FDate));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
}

void TListFile::ShowProperties() {
  if (!ProjectViewServices().ShowFileProperties) return;
  // Size and date are read from the disk before the dialog opens, so it shows the file as it is
  // now.
  FFile->RefreshFromDisk();
  ProjectViewServices().ShowFileProperties(FFile);
  if (FFolderView) FFolderView->RefreshList();  // frees this item
}

void TListFile::Delete() {
  // Asked before anything is removed, since a disc being written still needs the entry.
  if (TTreeVCD* project = FFile->GetProject()) project->CheckNotWriting();
  FFile->RemoveAndFree();
  // The entry is freed, so the pointer is cleared before the size update and the object's own
  // destructor run. delete this comes last, as no member may be used after it.
  FFile = nullptr;
  TrackSizesChanged();
  delete this;
}

void TListFile::Rename(QString& newName, const QString& oldName) {
  TTreeFileFolder* folder = FFile->FFolder;
  const std::string current = FFile->GetDiskName();
  const std::string name = Entered(newName, current);
  // Two entries of one name, or an entry and a subfolder of one name, would break the name
  // lookups and the disc's directory: refused. A change of case of the entry itself is allowed.
  TFolderFile* same = folder ? folder->FindFile(name) : nullptr;
  // A clash needs a subfolder or a different entry under the new name. Changing "readme.txt" to
  // "README.TXT" finds at most the entry itself, and SameName lets it through.
  const bool clash = folder && (folder->FindSubFolder(name) || (same && same != FFile)) &&
                     !orv::project::SameName(name, FFile->GetDiskName());
  if (name.empty() || clash) {
    // The old name is handed back, the reason is shown, and the editor opens again on the same
    // item for another try.
    newName = oldName;
    const std::string text = orv::project::FormatText(kCannotRenameText, {S(oldName)});  // a message: UTF-8 text
    if (folder)
      folder->FProject->Questions().ShowError(text, "Error");
    if (FItem && FItem->treeWidget()) FItem->treeWidget()->editItem(FItem, 0);
    return;
  }
  // An empty destination name means that the name of the source file is used, so giving a file its
  // own name back removes the override.
  FFile->SetDestName(name == FileNamePart(FFile->FFileName) ? std::string() : name);
  // The short name is derived from the long one and has to follow each rename.
  FFile->FShortName = MakeISOLevel1Name(name, 1);
  if (FItem) FItem->setText(0, T(FFile->GetDiskName()));
}

std::int32_t TListFile::Compare(TListData* other, std::int32_t column, bool ascending) {
  int result;
  auto* file = dynamic_cast<TListFile*>(other);
  if (!file) {
    result = -1;  // Other is a subfolder: it sorts before this file
  } else {
    switch (column) {
      case 0: result = CompareCaptions(other->GetCaption(), GetCaption()); break;
      case 1: result = CompareInt(file->FFile->FSize, FFile->FSize); break;
      case 2:
        // Compares the type texts already shown, which saves asking the MIME database for each
        // pair; a missing item counts as an empty text.
        result = CompareCaptions(file->FItem ? file->FItem->text(2) : QString(), FItem ? FItem->text(2) : QString());
        break;
      case 3: result = CompareFileDateTimes(file->FFile->FDate, FFile->FDate); break;
      default: result = 1; break;
    }
  }
  // Both the file and the folder version turn the sign for descending order, so a mixed pair gives
  // matching answers whichever side is asked.
  return ascending ? result : -result;
}
