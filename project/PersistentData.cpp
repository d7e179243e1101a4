/*
 * Keeps a track's place among its siblings and its track number in step. Moves go through MoveTo,
 * which changes the parent's child list and then has the project renumber; MoveUp and MoveDown
 * only work out a target and a mode for it. Sorting goes by the stored number, while NeedsModeGap
 * goes by the position in the child list.
 */
#include "project/PersistentData.h"

#include "base/tools/DWRUtil.h"
#include "project/VCD.h"

// The number is narrowed to a byte, so it must not exceed 255.
TTreePersistentData::TTreePersistentData(TTreeVCD* project, int number, bool /*isNew*/)
    : FProject(project), FTrackNumber(static_cast<std::uint8_t>(number)) {}

int TTreePersistentData::Compare(const orv::project::TModelNode& other) const {
  const auto* o = dynamic_cast<const TTreePersistentData*>(&other);
  if (FTrackType == ttFolder || !o) return TModelNode::Compare(other);
  return CompareInt(FTrackNumber, o->FTrackNumber);
}

bool TTreePersistentData::NeedsModeGap() const {
  TModelNode* parent = ParentNode();
  if (!parent) return true;
  const int i = parent->IndexOfChild(this);
  if (i <= 0) return true;
  const auto* before = dynamic_cast<const TTreePersistentData*>(parent->Child(i - 1));
  if (!before) return true;
  // Mode 1 is audio, so Mode 1 data beside Mode 2 data (2 and 3) gives false, while audio beside
  // either gives true.
  return (GetTrackMode() == 1) != (before->GetTrackMode() == 1);
}

void TTreePersistentData::MoveTo(TTreePersistentData* target, TAttachMode mode) {
  CheckProjectNotWriting(FProject);
  TModelNode* parent = target->ParentNode();
  // Only siblings can change places; a target under another parent leaves everything as it is,
  // without an error.
  if (!parent || parent != ParentNode() || target == this) return;
  if (mode == naAddFirst) {
    parent->MoveChild(this, 0);
  } else if (mode == naAdd) {
    parent->MoveChild(this, parent->ChildCount() - 1);
  } else {
    const int own = parent->IndexOfChild(this);
    int at = parent->IndexOfChild(target);
    // With A B C D, moving A before D starts with at = 3; once A is out, D stands at 2, so A goes
    // to 2: B C A D.
    if (own < at) --at;  // this node leaves its place before the target
    parent->MoveChild(this, static_cast<std::size_t>(at));
  }
  if (auto* project = dynamic_cast<TTreeVCD*>(parent)) project->RenumberTracks();
}

bool TTreePersistentData::MoveUp() {
  CheckProjectNotWriting(FProject);
  TModelNode* parent = ParentNode();
  const int at = parent ? parent->IndexOfChild(this) : -1;
  // An index of -1 (no parent) also ends here, so the parent is not null below.
  if (FTrackNumber <= 1 || at <= 0) return false;
  MoveTo(static_cast<TTreePersistentData*>(parent->Child(static_cast<std::size_t>(at - 1))), naInsert);
  return true;
}

bool TTreePersistentData::MoveDown() {
  CheckProjectNotWriting(FProject);
  TModelNode* parent = ParentNode();
  if (!parent) return false;
  const int n = static_cast<int>(parent->ChildCount());
  const int at = parent->IndexOfChild(this);
  if (at < 0 || at + 1 >= n) return false;
  // Going down one place means standing before the node two places on. The last but one has no
  // such node and is moved to the end instead; its target then only has to pass MoveTo's sibling
  // check.
  if (at + 2 < n)
    MoveTo(static_cast<TTreePersistentData*>(parent->Child(static_cast<std::size_t>(at + 2))), naInsert);
  else
    MoveTo(static_cast<TTreePersistentData*>(parent->Child(static_cast<std::size_t>(at + 1))), naAdd);
  return true;
}

void TTreePersistentData::SetTrackNumber(std::uint8_t number) {
  FTrackNumber = number;
  // Comes after the assignment, so a track kind that builds its caption from the number sees the
  // new one.
  UpdateCaption();
}

int TTreePersistentData::CompareTrackNumbers(const TTreePersistentData& a, const TTreePersistentData& b) {
  return CompareInt(a.FTrackNumber, b.FTrackNumber);
}

void TTreePersistentData::CheckNotInUse() const {
  if (!FInUseBy.empty())
    throw Exception("The track \"" + GetCaption() + "\" is in use by " + FInUseBy +
                    "; it can be deleted when that work has ended.");
}

bool TTreePersistentData::ConfirmDeleteTrack() {
  // Without a project there is nobody to ask, which counts as consent.
  if (!FProject) return true;
  return FProject->Questions().AskYesNo("Are you sure you want to delete track \"" + GetCaption() + "\" ?",
                                        "Confirmation");
}
