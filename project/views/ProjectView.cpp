// The project node of the explorer tree.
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
#include "project/views/ViewSupport.h"

using orv::project::TModelNode;
using namespace orv::ui;
using namespace orv::views;

TTreeVCDView::TTreeVCDView(TTreeVCD* project, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                           QTreeWidget* listView)
    : TModelTreeData(project, tree, parent, index, listView) {
  FViewStyleId = 2;
  // Column 1 is the one SetupColumns heads "Tracknumber".
  FSortColumn = 1;
  SetIcons(iiProject, iiProjectOpen);
}

// The cast needs no check because the constructor takes nothing but a TTreeVCD as the model; a
// null model gives a null project.
TTreeVCD* TTreeVCDView::Project() const { return static_cast<TTreeVCD*>(Model()); }

void TTreeVCDView::Sync() {
  TModelTreeData::Sync();
  if (!Model() || !FNode) return;
  const bool loaded = Project()->IsLoaded();
  SetNodeBold(FNode, loaded);
  // A closed project shows that it can be opened; an open one only when it has tracks.
  FNode->setChildIndicatorPolicy(loaded ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                        : QTreeWidgetItem::ShowIndicator);
}

TModelTreeData* TTreeVCDView::CreateChildView(TModelNode* child, int index) {
  if (auto* data = dynamic_cast<TTreeDataTrack*>(child))
    return new TDataTrackView(data, FNode->treeWidget(), FNode, index, FListView);
  if (auto* track = dynamic_cast<TTreePersistentData*>(child))
    return new TTrackView(track, FNode->treeWidget(), FNode, index, FListView);
  return nullptr;
}

// Reads the tracks of a closed project and gives them tree nodes through Sync. The argument is not
// used. A loaded project returns at once, so callers such as DropOn and DropFiles can both call
// this without testing first.
void TTreeVCDView::LoadChildren(std::int32_t) {
  TTreeVCD* project = Project();
  if (!project || project->IsLoaded()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr;
  // The earlier state is remembered rather than assumed to be on, so a caller that had already
  // switched painting off finds it still off afterwards.
  const bool updates = tree && tree->updatesEnabled();
  if (tree) tree->setUpdatesEnabled(false);
  project->LoadChildren();  // reports its own errors through the project's questions
  Sync();
  if (tree) tree->setUpdatesEnabled(updates);
  QApplication::restoreOverrideCursor();
}

void TTreeVCDView::UnloadChildren() {
  TTreeVCD* project = Project();
  // A project without a file name has nowhere to read its tracks back from, so it stays loaded. A
  // project marked FCut is left alone too.
  if (!project || !project->IsLoaded() || FCut || project->FFileName.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // Saves first; a project that cannot be saved keeps its tracks.
    project->UnloadChildren();
  } catch (const std::exception& e) {
    ShowModelError(project, e);
  }
  Sync();
  QApplication::restoreOverrideCursor();
}

// Returns false after showing the error, which RemoveFromTree uses to keep the project in the
// list.
bool TTreeVCDView::Save() {
  try {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Project()->Save();
    QApplication::restoreOverrideCursor();
    return true;
  } catch (const std::exception& e) {
    // The wait cursor goes before the message is shown, so the user does not answer an error box
    // under it.
    QApplication::restoreOverrideCursor();
    ShowModelError(Project(), e);
    return false;
  }
}

void TTreeVCDView::SetupColumns(QTreeWidget* columns) {
  TTreeData::SetupColumns(columns);
  columns->setColumnCount(3);
  columns->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Tracknumber"), QStringLiteral("Length")});
  columns->setColumnWidth(1, 90);
  columns->setColumnWidth(2, 70);
  columns->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  columns->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

QTreeWidgetItem* TTreeVCDView::CreateListItem(QTreeWidget* items) {
  QTreeWidgetItem* item = NewListItem(items, iiProject);
  new TListLink(item, this);
  if (Project()->HasHeader()) item->setText(1, MediumKindName(Project()->FMediumKind));
  return item;
}

void TTreeVCDView::ShowProperties() {
  if (!ProjectViewServices().ShowProjectProperties) return;
  ProjectViewServices().ShowProjectProperties(Project());
  ProjectChanged(Project());
}

void TTreeVCDView::Rename(QString& newName, const QString& oldName) {
  const std::string current = Project()->GetCaption();
  std::string name = Entered(newName, current);
  Project()->Rename(name, Entered(oldName, current));
  // name is handed to Rename as a variable and read back afterwards, so the caller gets the text
  // the project ended up with.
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
  // The size bar keeps showing the project while the trash question is open, and after No.
  const QString file = Q(project->FFileName);
  if (!file.isEmpty() && QFileInfo::exists(file)) {
    const bool moved = ProjectViewServices().MoveToTrash ? ProjectViewServices().MoveToTrash(file)
                                                          : QFile::moveToTrash(file);
    if (!moved) return;
  }
  if (TrackSizes && TrackSizes->FProject == project) TrackSizes->SetVCD(nullptr);
  // RemoveFromTree saves a loaded project that has a file name. Clearing the name first keeps that
  // save from writing the file again just after it went to the trash.
  project->FFileName.clear();
  RemoveFromTree();
}

void TTreeVCDView::RemoveFromTree() {
  TTreeVCD* project = Project();
  // Leaving the list must not lose what was changed since the last save: the file stays, so it
  // gets the tracks as they are now. A project that cannot be saved stays in the list.
  if (project->IsLoaded() && !project->FFileName.empty() && !project->FReadOnly && !Save()) return;
  // Fetched now because this object is gone after DeleteChild or delete this; the last line may
  // use only the local pointer.
  TTreeData* parentView = Parent();
  // The projects node is selected first when the project or a node below it is.
  if (QTreeWidget* tree = FNode ? FNode->treeWidget() : nullptr)
    for (QTreeWidgetItem* p = tree->currentItem(); p; p = p->parent())
      if (p == FNode) {
        if (parentView) parentView->Select();
        break;
      }
  // Called while the project still exists, so the receiver can look at it and drop what it holds
  // of it.
  if (ProjectViewServices().ProjectRemoved) ProjectViewServices().ProjectRemoved(project);
  if (TrackSizes && TrackSizes->FProject == project) TrackSizes->SetVCD(nullptr);
  // Freeing the project frees this view (and tells the parent's list).
  if (TModelNode* owner = project->ParentNode())
    owner->DeleteChild(project);
  else
    delete this;  // a project no model owns: only its view goes
  if (parentView) parentView->RefreshList();
}

// Files dragged in are taken in any case; for other sources the AcceptsDiscTrack service decides,
// and without that service they are refused.
bool TTreeVCDView::AcceptsDrop(TDropSource* source) {
  if (dynamic_cast<TDragDataObject*>(source)) return true;
  const TProjectViewServices& services = ProjectViewServices();
  return services.AcceptsDiscTrack && services.AcceptsDiscTrack(Project(), source);
}

void TTreeVCDView::DropOn(TDropSource* source) {
  // A closed project is opened first, so that what is dropped joins the tracks read from its file.
  LoadChildren(1);
  if (dynamic_cast<TDragDataObject*>(source)) {
    DropFiles(DroppedFiles(source));
    return;
  }
  const TProjectViewServices& services = ProjectViewServices();
  if (services.AcceptsDiscTrack && services.DropDiscTrack && services.AcceptsDiscTrack(Project(), source))
    services.DropDiscTrack(Project(), source, FDropIndex);
}

void TTreeVCDView::DropFiles(const QStringList& files) {
  TTreeVCD* project = Project();
  LoadChildren(1);
  project->CheckNotWriting();
  // Sound files become audio tracks; every other file and folder goes into the data track,
  // which is made first when the project has none.
  QStringList data;
  // The try block lies inside the loop: a sound file that fails is reported and the next one is
  // still handled.
  for (const QString& file : files) {
    if (!IsAudioFile(file)) {
      data << file;
      continue;
    }
    try {
      const QString source = CopiedFromRemovableDisc(file);
      // The number is one past the present count, so a project with two tracks makes track 3.
      // RenumberTracks puts the numbers in order once all files are in.
      auto track = std::make_unique<TTreeAudioTrack>(project, static_cast<int>(project->ChildCount()) + 1, true);
      track->SetSourceFile(S(source));
      project->AddTrack(std::move(track));
    } catch (const std::exception& e) {
      ShowModelError(project, e);
    }
  }
  project->RenumberTracks();
  if (!data.isEmpty()) {
    TTreeDataTrack* track = project->GetDataTrack();
    if (!track) {
      track = project->AddDataTrack();
      // Done just for a data track made here; a track that was there before keeps its options.
      track->FISOOptions = static_cast<std::uint16_t>(track->FISOOptions & ~ioSameDate);
      project->RenumberTracks();
    }
    // Sync creates the view object of a new data track. Without it ViewOf would find none and the
    // files would not be added.
    Sync();
    if (auto* folder = dynamic_cast<TFolderView*>(ViewOf(track))) {
      // BeginAddFiles gets 1 for a single file or folder and 0 for several; EndAddFiles closes the
      // run after the drop.
      project->BeginAddFiles(data.size() == 1 ? 1 : 0);
      folder->DropFiles(data);
      project->EndAddFiles();
    }
  }
  ProjectChanged(project);
}

namespace {
// The arranger takes a project whose tracks are all audio tracks of wave files.
bool Arrangeable(TTreeVCD* project) {
  // An empty project is not arrangeable. The loop ends at the first track that does not fit, so
  // two wave tracks followed by an MP3 track give false.
  bool all = project->ChildCount() > 0;
  for (std::size_t i = 0; i < project->ChildCount() && all; ++i) {
    auto* audio = dynamic_cast<TTreeAudioTrack*>(project->Child(i));
    all = audio && project->GetTrack(i)->FTrackType == ttAudio && !audio->FIsMP3;
  }
  return all;
}
}  // namespace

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
  // The pointer kept from an earlier list is dropped first, since the action is made again only
  // when the tracks allow it; the other methods test for null.
  FArrangerAction = nullptr;
  if (Arrangeable(project)) {
    FArrangerAction = ServiceAction(list, "Track Arranger", "Show audio tracks", 0x83, 22,
                                    bool(AudioPaneServices().CreateArranger), [this] { ToggleArranger(); });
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

TTreePersistentData* TTreeVCDView::SelectedTrack() const {
  if (!FListView) return nullptr;
  const QList<QTreeWidgetItem*> selected = FListView->selectedItems();
  // Moving needs one definite track: with nothing or several items selected there is none. An item
  // whose data is no TListTrackLink gives null too.
  if (selected.size() != 1) return nullptr;
  auto* link = dynamic_cast<TListTrackLink*>(DataOf(selected.front()));
  return link ? link->Track() : nullptr;
}

void TTreeVCDView::MoveSelectedUp() {
  if (FArrangerView) return;
  if (TTreePersistentData* track = SelectedTrack()) MoveTrack(Project(), track, true);
}

void TTreeVCDView::MoveSelectedDown() {
  if (FArrangerView) return;
  if (TTreePersistentData* track = SelectedTrack()) MoveTrack(Project(), track, false);
}

// The pane has to be released here. When the base destructor calls ClearList, this class's part is
// already destroyed and its override no longer runs.
TTreeVCDView::~TTreeVCDView() { ReleasePane(FArranger); }

// Shows either the arranger pane or the normal track list. An earlier pane is released first in
// both cases, and each way in which the arranger cannot be had ends in the base listing.
void TTreeVCDView::FillList(std::int32_t previousStyleId) {
  TTreeVCD* project = Project();
  ReleasePane(FArranger);
  // Tracks may have changed since the arranger was switched on. One data or MP3 track is enough to
  // turn the mode off and hide its action.
  if (!Arrangeable(project)) {
    FArrangerView = false;
    if (FArrangerAction) FArrangerAction->setVisible(false);
  }
  QWidget* panel = FListView ? FListView->parentWidget() : nullptr;
  const auto& create = AudioPaneServices().CreateArranger;
  // Three things are needed: the mode switched on, a parent widget to hold the pane, and the
  // service that creates it.
  if (!FArrangerView || !panel || !create) {
    TModelTreeData::FillList(previousStyleId);
    return;
  }
  // The list gives up its controls and drop target and is hidden before the pane is created in the
  // same parent widget.
  FreeListControls();
  RevokeControlDropTarget(FListView);
  FListView->hide();
  try {
    TAudioPanePlayer* arranger = create(project, panel);
    if (arranger) {
      EmbedPane(arranger);
      FArranger = arranger;
      return;
    }
  } catch (const std::exception& e) {
    ShowModelError(project, e);
  }
  // Without the arranger the tracks are listed again.
  FArrangerView = false;
  // The check mark follows the mode back to off, whether the service returned null or threw.
  if (FArrangerAction) FArrangerAction->setChecked(false);
  TModelTreeData::FillList(previousStyleId);
}

void TTreeVCDView::ClearList() {
  ReleasePane(FArranger);
  TModelTreeData::ClearList();
}

void TTreeVCDView::ToggleArranger() {
  // The flag is turned over before FillList, which reads it to choose between pane and list.
  FArrangerView = !FArrangerView;
  Select();
  ClearList();
  FillList(FViewStyleId);
  // Set after FillList because that call may have switched FArrangerView off again; the check mark
  // and the move actions then show the mode that really resulted.
  if (FArrangerAction) FArrangerAction->setChecked(FArrangerView);
  if (FMoveUpAction) FMoveUpAction->setEnabled(!FArrangerView);
  if (FMoveDownAction) FMoveDownAction->setEnabled(!FArrangerView);
}
