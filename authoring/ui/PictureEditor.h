// The picture editor of an album picture: the picture with its selection, the editing actions of
// the picture library (undo, cut, copy, paste, crop, histogram, background, colour count and
// reduction, merge, zoom filter, black and white, grey, 256 and true colour, negative, resize,
// resample, clear, rotate, flips, the effect pages) with the mouse tools (rectangle, ellipse,
// free-hand and magic-wand selection, hand, zoom) and Save, which writes the picture back to its own file (or,
// for a format that cannot be written, to a ".JPG" beside it, asking before it replaces one).
// The picture is reached through one key, its album and its place in it. The main window shows it
// in its picture page, with its bars (TAlbumViews::ShowPictureForEditing).
#pragma once

#include "authoring/picture/PictureOps.h"
#include "authoring/picture/Selection.h"
#include "authoring/ui/ProjectWindow.h"

#include <QWidget>
#include <QImage>
#include <QPolygon>
#include <QRect>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QToolBar;

namespace orv::authoring::ui {

class TPictureEditor : public QWidget {
  Q_OBJECT
 public:
  // The picture pictureIndex (from 0) of album albumIndex (from 0) of main's open project.
  TPictureEditor(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent = nullptr);

  // False when the picture could not be read (the reason is shown).
  bool Load();
  // Writes the picture; false when nothing was written (a refused replacement, a write error).
  bool Save();

  orv::picture::TEditedPicture Picture;
  // The selection: its mask over the picture (null: none) and its bounds in picture coordinates.
  QImage SelectionMask;
  QRect Selection;
  // Makes the mask the selection (a null or empty mask removes it).
  void Select(const QImage& mask);
  // The operation applied to the selected pixels only when there is a selection.
  std::function<QImage(const QImage&)> WithinSelection(std::function<QImage(const QImage&)> operation) const;

  // What a left drag or click on the picture does.
  enum class TMouseTool { None, Rectangle, Ellipse, FreeHand, MagicWand, Hand, Zoom };
  TMouseTool Tool = TMouseTool::None;
  void SetTool(TMouseTool tool);
  // The view's zoom in per cent and the filter the shown picture was drawn with.
  double Zoom = 100;
  void SetZoom(double percent);
  int ShownFilter() const { return FShownFilter; }
  QImage Shown() const { return FShown; }
  QScrollArea* ScrollArea() const { return FScroll; }
  QLabel* View() const { return FView; }
  // The view's pop-up menu, opened by a right click while a selection tool or the hand is on.
  QMenu* PopupMenu() const { return FPopup; }
  // Picture coordinates of a point of the view.
  QPoint ToPicture(QPoint viewPoint) const;
  bool PictureChanged = false;
  bool Saved = false;  // the picture was written at least once
  // Called after each save (the album's views are refreshed from the file).
  std::function<void()> OnSaved;
  // The picture edited (null once it left the project).
  TImageObject* EditedItem() const { return Item(); }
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
  mutable int FAlbum, FPicture;  // where FItem is (found again on each use)
  TImageObject* FItem = nullptr;
  QLabel* FView = nullptr;
  QScrollArea* FScroll = nullptr;
  QMenu* FPopup = nullptr;
  void ShowView(bool filtered);
  QPoint FPressAt;           // picture coordinates
  QPoint FDragFrom;          // global position where the hand started
  QPoint FScrollFrom;        // scroll bar values then
  QPolygon FOutline;         // the free-hand outline being drawn
  QRect FDrawing;            // the rectangle or ellipse being drawn
  bool FDragging = false;
  int FShownFilter = 0;
  unsigned FViewGeneration = 0;
  QImage FShown;
  std::map<QString, QAction*> FActions;
};

}  // namespace orv::authoring::ui
