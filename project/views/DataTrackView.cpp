// The data track node.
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

// Shows a data track as a folder node that also answers for the track as a whole: its title, its
// properties, its deletion and its place among the project's other tracks. Whatever concerns files
// and subfolders is passed on to TFolderView, so files dropped here are added as they are on a
// folder. Changes are made in the model first, and the views are brought up to date afterwards
// through Sync or ProjectChanged.
TDataTrackView::TDataTrackView(TTreeDataTrack* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                               QTreeWidget* listView)
    : TFolderView(track, tree, parent, index, listView) {
  SetIcons(iiDataTrack, iiDataTrack);
}

TTreeDataTrack* TDataTrackView::DataTrack() const { return static_cast<TTreeDataTrack*>(Model()); }

void TDataTrackView::Sync() {
  TFolderView::Sync();
  // Comes after the base call, which rewrites Flags. The mark is only set here, not cleared.
  if (Model() && DataTrack()->FUnavailable) SetCut(true);
}

QString TDataTrackView::GetListCaption() {
  return DataTrack()->FTitle.empty() ? GetCaption() : T(DataTrack()->FTitle);
}

QTreeWidgetItem* TDataTrackView::CreateListItem(QTreeWidget* items) {
  return NewTrackListItem(items, this, DataTrack());
}

void TDataTrackView::ShowProperties() {
  if (!ProjectViewServices().ShowDataTrackProperties) return;
  if (!ProjectViewServices().ShowDataTrackProperties(DataTrack())) return;
  // The caption is renewed before ProjectChanged, so that what is refreshed then finds the new
  // one. A dialog that returns false has left by now, with neither step done.
  DataTrack()->UpdateCaption();
  ProjectChanged(DataTrack()->FProject);
}

bool TDataTrackView::AcceptsDrop(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  // A track of another project is refused right here and does not fall through to the folder's
  // rules.
  if (other && other != DataTrack() && (other->FTrackType == ttData || dynamic_cast<TTreeAudioTrack*>(other)))
    return other->FProject == DataTrack()->FProject;
  return TFolderView::AcceptsDrop(source);
}

void TDataTrackView::DropOn(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  if (other && dynamic_cast<TTreeAudioTrack*>(other)) {
    if (other->FProject != DataTrack()->FProject) return;
    TModelNode* project = DataTrack()->ParentNode();
    const int at = project ? project->IndexOfChild(DataTrack()) : -1;
    // The data track moves, not the audio track dropped on it. Of three tracks, a data track at
    // index 1 moves to the child at index 0; at index 2 it stays, since 2 + 1 >= 3. Without a
    // parent, at is -1, so project is not dereferenced.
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
  // Sync precedes the link update and GetCaption, so that both work from the new title.
  Sync();
  if (TTreeData* parent = Parent()) parent->UpdateChildLink(0, this);
  newName = GetCaption();
}

bool TDataTrackView::CanDelete() { return DataTrack()->ConfirmDeleteTrack(); }

void TDataTrackView::Delete() {
  // Fetched before the deletion, because DataTrack() needs this view, which is gone after it.
  TTreeVCD* project = DataTrack()->FProject;
  project->DeleteTrack(DataTrack());  // frees this view with the track
  ProjectChanged(project);
}

void TDataTrackView::CreateActions(TObjectActionList* list) {
  AddFolderActions(list);
  // Image saving and the session import are started by their own units.
  TTreeDataTrack* track = DataTrack();
  // The handler holds the track rather than the view, and checks the service again when it runs.
  ServiceAction(list, "Save as &ISO Image...", "Saves the contents of a track to an ISO-Image.", 0x02, -1,
                bool(ProjectViewServices().SaveISOImage),
                [track] { if (ProjectViewServices().SaveISOImage) ProjectViewServices().SaveISOImage(track); });
  ServiceAction(list, "&Multi-Session...", "Adds the contents of an already existing session.", 0x02, -1,
                bool(ProjectViewServices().ImportMultisession), [track] {
                  if (ProjectViewServices().ImportMultisession) ProjectViewServices().ImportMultisession(track);
                });
  Action(list, "", "", 0x12, -1, nullptr);
  Action(list, "", "", 0x11, -1, nullptr);
  AddMoveActions(list, DataTrack());
}
