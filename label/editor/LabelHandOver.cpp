/*
 * Opens the label editor for a project and returns the edited label as bytes. EditProjectLabel
 * loads the stored bytes or, when there are none, lets BuildNewProjectLabel lay out a fresh
 * document. SetProjectFields then fills in title, artist and spine through the field numbers the
 * text objects are bound to, so it has to run after the objects exist. Folder and track lines get
 * their text directly as they are created.
 */
#include "label/editor/LabelHandOver.h"

#include <QCoreApplication>

#include "label/editor/LabelEditForm.h"

// Gives "Artist - Title", or the title alone when the artist is empty, so that no dash stands in
// front.
std::string SpineText(const TLabelProjectData& data) {
  return data.Artist.empty() ? data.Title : data.Artist + " - " + data.Title;
}

namespace {

// The object is created on the list and is not deleted here. It gets no text: the caller sets it,
// or SetProjectFields does so later through the bound field.
TGraphicText* AddText(TGraphicObjectList& list, std::int32_t left, std::int32_t top, std::int32_t width,
                      std::int32_t height, int field, const TLabelFont& font, const void* object) {
  auto* t = new TGraphicText(&list);
  t->SetBounds(left, top, width, height);
  t->BoundField = field;
  t->BoundObject = object;
  t->SetFont(font);
  return t;
}

// Folder names in up to three columns, or one track line per track.
void AddList(TLabelEditForm& editor, TGraphicObjectList& list, std::int32_t width, const TLabelProjectData& data) {
  if (data.HasDataTrack) {
    static constexpr std::int32_t kColumns[3] = {100, 400, 800};
    int column = 0;
    std::int32_t top = 300;
    for (const TLabelProjectData::TFolder& folder : data.Folders) {
      if (top > 1100) {
        if (++column == 3) break;
        top = 300;
      }
      TGraphicText* t = AddText(list, kColumns[column], top, width, 40, 5, editor.DirFont, folder.Object);
      t->SetText(folder.Name);
      t->Flags |= TGraphicObject::gfNotStored;
      // The next position comes from the object itself, since its height may no longer be the 40
      // it was created with.
      top = t->Top() + t->Height() + 4;
    }
    return;
  }
  for (std::size_t i = 0; i < data.Tracks.size(); ++i) {
    const TLabelProjectData::TTrack& track = data.Tracks[i];
    auto* t = new TSplitGraphicText(&list);
    t->SetBounds(100, 400 + 40 * static_cast<std::int32_t>(i), width, 40);
    t->BoundField = 3;
    t->BoundObject = track.Object;
    t->SetFont(editor.TrackFont);
    // Numbers start at 1 while i starts at 0: the third track has i = 2, reads "3. " plus its
    // title and sits at 400 + 80 = 480.
    t->SetText(std::to_string(i + 1) + ". " + track.Title);
    t->SetRightText(track.Length);
    t->SetBounds(100, 400 + 40 * static_cast<std::int32_t>(i), width, 40);
    t->Flags |= TGraphicObject::gfNotStored;
  }
}

}  // namespace

void BuildNewProjectLabel(TLabelEditForm& editor, const TLabelProjectData& data) {
  TLabelDocument& doc = editor.Document();
  // The second position is the first plus 1200, the same place on the other page of a foldable
  // front.
  for (std::int32_t left : {100, 1300}) {
    AddText(doc.FrontView, left, 100, 800, 100, 1, editor.TitleFont, data.Project);
    AddText(doc.FrontView, left, 200, 800, 100, 2, editor.ArtistFont, data.Project);
  }
  TGraphicText* spine = AddText(doc.BackView, 0, 0, 60, 1200, 4, editor.EdgeFont, data.Project);
  spine->SetAngle(90);
  // The bounds are set again after the angle, so the strip ends up 60 by 1200 whatever the turn
  // did to them.
  spine->SetBounds(0, 0, 60, 1200);
  TGraphicText* spine2 = AddText(doc.BackView, 1450, 5, 55, 1200, 4, editor.EdgeFont, data.Project);
  spine2->SetAngle(270);
  spine2->SetAlignment(1);
  spine2->SetBounds(1450, 5, 55, 1200);
  AddText(doc.BackView, 100, 100, 800, 80, 1, editor.TitleFont, data.Project);
  AddText(doc.BackView, 100, 200, 800, 80, 2, editor.ArtistFont, data.Project);
  AddText(doc.DiscView, 100, 100, 800, 100, 1, editor.TitleFont, data.Project);
  AddText(doc.DiscView, 100, 200, 800, 100, 2, editor.ArtistFont, data.Project);
  AddList(editor, doc.FrontView, 1300, data);
  AddList(editor, doc.BackView, 1200, data);
  doc.UpdateFrontPageObjects();  // the inside pages of the front show only on a foldable inlay
}

void SetProjectFields(TLabelEditForm& editor, const TLabelProjectData& data) {
  editor.SetFieldText(1, data.Title);
  editor.SetFieldText(2, data.Artist);
  editor.SetFieldText(4, SpineText(data));
}

std::vector<std::uint8_t> EditProjectLabel(const TLabelProjectData& data, const std::vector<std::uint8_t>& storedTail,
                                           QWidget* parent) {
  TLabelEditForm editor(parent);
  if (!storedTail.empty()) {
    TLabelReader r(storedTail);
    editor.LoadFromStream(r);
  } else {
    BuildNewProjectLabel(editor, data);
  }
  // Runs for a loaded label too, so the project's present title and artist replace the stored
  // ones.
  SetProjectFields(editor, data);
  QCoreApplication::processEvents();
  editor.ShowModal();
  // There is no cancel: whatever the document holds when the window closes is written and
  // returned.
  std::vector<std::uint8_t> tail;
  TLabelWriter w(tail);
  editor.SaveToStream(w);
  return tail;
}
