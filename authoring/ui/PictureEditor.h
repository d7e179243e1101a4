// The picture editor of an album picture: the picture with its selection, the editing actions of
// the picture library (undo, cut, copy, paste, crop, histogram, background, colour count and
// reduction, merge, zoom filter, black and white, grey, 256 and true colour, negative, resize,
// resample, clear, rotate, flips, the effect pages, the magic wand) and Save, which writes the picture back to its own file (or,
// for a format that cannot be written, to a ".JPG" beside it, asking before it replaces one).
// The picture is reached through one key, its album and its place in it.
#pragma once

#include "authoring/picture/PictureOps.h"
#include "authoring/ui/ProjectWindow.h"

#include <QDialog>
#include <QImage>
#include <QRect>

#include <map>

class QAction;
class QLabel;
class QRubberBand;
class QScrollArea;
class QToolBar;

namespace orv::authoring::ui {

class TPictureEditor : public QDialog {
  Q_OBJECT
 public:
  // The picture pictureIndex (from 0) of album albumIndex (from 0) of main's open project.
  TPictureEditor(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent = nullptr);

  // False when the picture could not be read (the reason is shown).
  bool Load();
  // Writes the picture; false when nothing was written (a refused replacement, a write error).
  bool Save();

  orv::picture::TEditedPicture Picture;
  // The selection in picture coordinates (empty: none).
  QRect Selection;
  bool PictureChanged = false;
  bool Saved = false;  // the picture was written at least once
  QColor Background = Qt::black;
  int ZoomFilter = 0;
  bool DelayedFiltering = false;

  // The actions by their names ("acImageEnUndo", ...).
  QAction* Action(const QString& name) const;
  // Applies an operation with an undo state and marks the picture changed.
  void ApplyEdit(const std::function<QImage(const QImage&)>& operation);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Refresh();
  void AfterEdit(bool modified, bool changed);
  TImageObject* Item() const;
  TDialogMainForm& W;
  int FAlbum, FPicture;
  QLabel* FView = nullptr;
  QScrollArea* FScroll = nullptr;
  QRubberBand* FBand = nullptr;
  QPoint FPressAt;
  bool FMagicWand = false;  // clicks select the connected area of a colour
  std::map<QString, QAction*> FActions;
};

// Opens the editor for the picture; true when it was saved.
bool RunEditPicture(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent);

}  // namespace orv::authoring::ui
