// The tracks of a project (audio, image and custom tracks; the data track builds on the folder).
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

// Binds an audio, image or custom track to its tree node and its line in the project's list.
// Changes go to the model first. ProjectChanged then syncs the project's view and refreshes its
// list, so the handlers here never edit tree or list items themselves.
TTrackView::TTrackView(TTreePersistentData* track, QTreeWidget* tree, QTreeWidgetItem* parent, int index,
                       QTreeWidget* listView)
    : TModelTreeData(track, tree, parent, index, listView) {
  SetIcons(TrackImage(track), TrackImage(track));
}

// The cast is unchecked: it holds because the constructor takes nothing but a TTreePersistentData.
// The result is null once Model() is.
TTreePersistentData* TTrackView::Track() const { return static_cast<TTreePersistentData*>(Model()); }

void TTrackView::Sync() {
  TModelTreeData::Sync();
  // TrackImage and the lines below dereference the track and the node.
  if (!Model() || !FNode) return;
  // Properties, delete and drag; a track is retitled in the project's list, not in the tree.
  Flags = static_cast<std::uint16_t>((Flags & vfUpdating) | 0x000D);
  // Read again at each Sync because FUnavailable overrides the icon of the track's type.
  SetIcons(TrackImage(Track()), TrackImage(Track()));
  if (Track()->FUnavailable) {
    SetCut(true);
    FNode->setToolTip(0, T(Track()->FLoadError));
  }
}

// A custom track shows its caption even when it has a title; the others show the title.
QString TTrackView::GetListCaption() {
  const std::string title = Track()->GetTrackTitle();
  if (Track()->FTrackType == ttCustom) return T(Track()->GetCaption());
  return title.empty() ? QStringLiteral("Unknown") : T(title);
}

QTreeWidgetItem* TTrackView::CreateListItem(QTreeWidget* items) { return NewTrackListItem(items, this, Track()); }

void TTrackView::ShowProperties() {
  if (!ProjectViewServices().ShowTrackProperties) return;
  ProjectViewServices().ShowTrackProperties(Track());
  // The service returns nothing, so the refresh runs whether or not the track was edited.
  ProjectChanged(Track()->FProject);
}

bool TTrackView::AcceptsDrop(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  if (!other || other == Track()) return false;
  // The dragged track must be audio or data, while this one may be of any kind; the shared parent
  // keeps out other projects' tracks.
  const bool kind = dynamic_cast<TTreeAudioTrack*>(other) || other->FTrackType == ttData;
  return kind && other->ParentNode() == Track()->ParentNode();
}

void TTrackView::DropOn(TDropSource* source) {
  TTreePersistentData* other = TrackOf(source);
  // Also turns away a null other, which is dereferenced next.
  if (!AcceptsDrop(source)) return;
  // The dropped track takes this track's place; this one and those after it move down.
  other->MoveTo(Track(), TTreePersistentData::naInsert);
  ProjectChanged(Track()->FProject);
}

bool TTrackView::CanDelete() { return Track()->ConfirmDeleteTrack(); }

void TTrackView::Delete() {
  // Fetched first, since Track() can't be called after the deletion.
  TTreeVCD* project = Track()->FProject;
  project->DeleteTrack(Track());  // frees this view with the track
  ProjectChanged(project);
}

