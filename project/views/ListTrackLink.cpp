// The list item of a track.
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

// Ties a row of the project's list to its track, which Track() looks up through the tree view on
// each call. Edits and drops go to the track itself, and the row's texts are then renewed from it.
// A drop reorders tracks under one parent; what is not a track is left to TListLink.
TListTrackLink::TListTrackLink(QTreeWidgetItem* item, TModelTreeData* track) : TListLink(item, track) {}

TTreePersistentData* TListTrackLink::Track() const {
  auto* view = dynamic_cast<TModelTreeData*>(FTreeData);
  return view ? dynamic_cast<TTreePersistentData*>(view->Model()) : nullptr;
}

void TListTrackLink::Rename(QString& newName, const QString&) {
  TTreePersistentData* track = Track();
  track->SetTrackTitle(Entered(newName, track->GetTrackTitle()));
  // Sync comes before GetListCaption, so that the text handed back reflects the new title.
  if (auto* view = dynamic_cast<TModelTreeData*>(FTreeData)) view->Sync();
  newName = FTreeData->GetListCaption();
}

std::int32_t TListTrackLink::Compare(TListData* other, std::int32_t, bool ascending) {
  auto* o = dynamic_cast<TListTrackLink*>(other);
  // Rows that cannot be compared as tracks count as equal. The column is ignored: tracks sort by
  // number under each heading.
  if (!o || !o->Track() || !Track()) return 0;
  const int c = TTreePersistentData::CompareTrackNumbers(*Track(), *o->Track());
  // The sign is turned because a positive result puts this row first: a c of -1 becomes 1 when
  // ascending.
  return ascending ? -c : c;
}

void TListTrackLink::LinkChanged(std::uint8_t kind) {
  if (kind == 1) {
    TListLink::LinkChanged(kind);  // frees this link
    // Leaves at once, since FItem and Track() belong to a link that no longer exists.
    return;
  }
  TListLink::LinkChanged(kind);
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
  // AcceptsDrop takes any track, so the check for a common parent is made here.
  if (!project || moved->ParentNode() != project) return;
  const int targetAt = project->IndexOfChild(target);
  const int movedAt = project->IndexOfChild(moved);
  // A track dropped from index 3 onto index 1 is moved with naInsert, onto index 0 with
  // naAddFirst. Equal indexes above 0 mean a track dropped on itself: nothing changes and no
  // refresh follows.
  if (targetAt == 0)
    moved->MoveTo(target, TTreePersistentData::naAddFirst);
  else if (targetAt != movedAt)
    moved->MoveTo(target, TTreePersistentData::naInsert);
  else
    return;
  ProjectChanged(target->FProject);  // refreshes the list: this link is gone afterwards
}
