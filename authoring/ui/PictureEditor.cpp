/*
 * Runs an editor window for one picture of an album. Each toolbar action made in Build() wraps an
 * image operation and gives it to ApplyEdit(), which runs it through Picture and redraws;
 * AfterEdit() has to follow to bring Undo, Save and the project's modified flag up to date. Mouse
 * events on the view arrive in eventFilter(), which turns them into zooming, scrolling or a
 * selection mask, depending on the tool. ShowView() paints the zoomed picture with the selection's
 * outline. Load() fills the editor from the item's file, and Save() writes the picture and makes
 * the item point to the written file.
 */
#include "authoring/ui/PictureEditor.h"

#include <QDialog>

#include "authoring/ui/EffectsForm.h"
#include "authoring/ui/PictureDialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orv::authoring::ui {

namespace {
const QString kCaption = QStringLiteral("Edit picture");
}

TPictureEditor::TPictureEditor(TDialogMainForm& main, int albumIndex, int pictureIndex, QWidget* parent)
    : QWidget(parent), W(main), FAlbum(albumIndex), FPicture(pictureIndex) {
  setObjectName(QStringLiteral("PictureEditor"));
  setWindowTitle(kCaption);
  Build();
  // This first lookup goes by the two indices. Once FItem is set, Item() searches for that very
  // object instead.
  FItem = Item();
}

// FItem is only compared with the project's items here, never followed, so the search also works
// after the item has been removed. The position found is written back to FAlbum and FPicture.
// Callers have to expect null, both without a project and for a removed picture.
TImageObject* TPictureEditor::Item() const {
  if (!W.Project) return nullptr;
  // The picture made at the start keeps being this editor's one where pictures and albums are
  // moved meanwhile; a picture no longer in the project is none.
  if (FItem) {
    for (std::size_t a = 0; a < W.Project->Albums.size(); ++a) {
      const auto& items = W.Project->Albums[a]->Items;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == FItem) {
          FAlbum = static_cast<int>(a);
          FPicture = static_cast<int>(i);
          return FItem;
        }
    }
    return nullptr;
  }
  // Only the first lookup gets here, with indices from the caller that are checked before use.
  if (FAlbum < 0 || FAlbum >= int(W.Project->Albums.size())) return nullptr;
  auto& items = W.Project->Albums[std::size_t(FAlbum)]->Items;
  if (FPicture < 0 || FPicture >= int(items.size())) return nullptr;
  return items[std::size_t(FPicture)].get();
}

// Gives null for a name not registered by Build(), which is why callers test the result before
// using it.
QAction* TPictureEditor::Action(const QString& name) const {
  const auto it = FActions.find(name);
  return it == FActions.end() ? nullptr : it->second;
}

bool TPictureEditor::Load() {
  TImageObject* item = Item();
  if (!item) return false;
  QString error;
  QImage img = orv::picture::ReadPicture(item->FilePath, &error);
  if (img.isNull()) {
    W.MessageBox(QStringLiteral("The picture \"%1\" cannot be read: %2").arg(QDir::toNativeSeparators(item->FilePath), error), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  // Reached only after a successful read, so a failure leaves the earlier picture in place. The
  // new object replaces the old one with its undo state, and the selection is dropped because its
  // mask belonged to the old picture.
  Picture = orv::picture::TEditedPicture(std::move(img));
  SelectionMask = QImage();
  Selection = QRect();
  PictureChanged = false;
  setWindowTitle(kCaption + QStringLiteral(" - ") + QFileInfo(item->FilePath).fileName());
  Refresh();
  // PictureChanged was cleared above, so this disables Save and sets Undo from the fresh picture
  // without marking the project modified.
  AfterEdit(false, false);
  // Hidden text is offered for JPEG pictures.
  const QString ext = QFileInfo(item->FilePath).suffix().toUpper();
  if (QAction* a = Action(QStringLiteral("acImageEnHiddenText"))) a->setEnabled(ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"));
  return true;
}

bool TPictureEditor::Save() {
  TImageObject* item = Item();
  if (!item) return false;
  // The path may differ from the item's own, as some kinds of picture are saved as JPEG. Both are
  // compared as absolute paths below, so the question is asked only for a different file that
  // exists.
  const QString path = orv::picture::SavePathFor(item->FilePath);
  // A picture saved under a new name never replaces a file that is already there unasked.
  if (QFileInfo(path).absoluteFilePath() != QFileInfo(item->FilePath).absoluteFilePath() && QFileInfo::exists(path) &&
      W.MessageBox(QStringLiteral("Pictures of this kind are saved as JPEG files, and \"%1\" already exists. Replace it?")
                       .arg(QDir::toNativeSeparators(path)),
                   kCaption, mbYesNo | mbIconQuestion) != idYes)
    return false;
  QString error;
  if (!orv::picture::WritePicture(Picture.Picture, path, &error)) {
    W.MessageBox(QStringLiteral("The picture could not be saved as \"%1\": %2").arg(QDir::toNativeSeparators(path), error), kCaption,
                 mbOK | mbIconError);
    return false;
  }
  // The item is changed only after the writing has succeeded, and its size and time are read from
  // the file just written. A refusal or failure before this leaves item and PictureChanged
  // untouched, so saving can be tried again.
  const QFileInfo fi(path);
  item->FilePath = fi.absoluteFilePath();
  item->FileName = fi.fileName();
  item->Folder = fi.absolutePath();
  item->FileSize = fi.size();
  item->FileTime = fi.lastModified().toSecsSinceEpoch();
  item->PictureWidth = Picture.Picture.width();
  item->PictureHeight = Picture.Picture.height();
  // Has to come before AfterEdit(), which enables Save by this flag and never clears it.
  PictureChanged = false;
  Saved = true;
  W.Modified = true;
  AfterEdit(true, false);
  // Called last, so that the receiver finds the item and the flags already up to date.
  if (OnSaved) OnSaved();
  return true;
}

// Changes picture and view only. The caller has to run AfterEdit() afterwards, or Undo and Save
// keep their old state.
void TPictureEditor::ApplyEdit(const std::function<QImage(const QImage&)>& operation) {
  Picture.Apply(operation);
  Refresh();
}

void TPictureEditor::Select(const QImage& mask) {
  // A null mask and a mask that selects nothing both end as no selection. This keeps the mask null
  // exactly when Selection is empty, so other methods need to test only one of them.
  const QRect bounds = mask.isNull() ? QRect() : orv::picture::SelectionBounds(mask);
  SelectionMask = bounds.isEmpty() ? QImage() : mask;
  Selection = bounds;
  ShowView(true);
}

// Wraps an operation so that it works on the whole picture and KeepOutside() then puts the mask to
// use with the picture from before and the result. The mask is captured by value, so the wrapped
// operation does not depend on a later change of selection. Without a selection the operation is
// returned as it is.
std::function<QImage(const QImage&)> TPictureEditor::WithinSelection(std::function<QImage(const QImage&)> operation) const {
  if (SelectionMask.isNull()) return operation;
  const QImage mask = SelectionMask;
  return [mask, operation](const QImage& p) { return orv::picture::KeepOutside(p, operation(p), mask); };
}

void TPictureEditor::SetTool(TMouseTool tool) {
  Tool = tool;
  FDragging = false;
  // Choosing "No selection" clears the selection; changing between the other tools keeps it.
  if (tool == TMouseTool::None) Select(QImage());
  if (!FView) return;
  switch (tool) {
    case TMouseTool::None: FView->setCursor(Qt::ArrowCursor); break;
    case TMouseTool::Hand: FView->setCursor(Qt::OpenHandCursor); break;
    case TMouseTool::Zoom: {
      // A magnifying glass: no such cursor comes with the toolkit.
      QPixmap glass(24, 24);
      glass.fill(Qt::transparent);
      QPainter painter(&glass);
      painter.setRenderHint(QPainter::Antialiasing);
      // The shape is drawn twice, thin black over thick white, so that it shows on dark and light
      // pictures.
      painter.setPen(QPen(Qt::white, 4));
      painter.drawEllipse(QRectF(2, 2, 13, 13));
      painter.drawLine(QPointF(14, 14), QPointF(21, 21));
      painter.setPen(QPen(Qt::black, 2));
      painter.drawEllipse(QRectF(2, 2, 13, 13));
      painter.drawLine(QPointF(14, 14), QPointF(21, 21));
      // The hot spot lies near the middle of the lens, whose circle runs from 2 to 15, so a click
      // acts on the point seen through it.
      FView->setCursor(QCursor(glass, 8, 8));
      break;
    }
    default: FView->setCursor(Qt::CrossCursor); break;
  }
}

void TPictureEditor::SetZoom(double percent) {
  Zoom = std::clamp(percent, orv::picture::kMinZoom, orv::picture::MaxZoomFor(Picture.Picture.size()));
  // With delayed filtering the nearest pixels show at once and the filtered view follows.
  if (DelayedFiltering && ZoomFilter > 0) {
    ShowView(false);
    // Each delayed view carries its own number. Zooming twice within 200 ms gives, say, 5 and 6;
    // the first timer finds 6 and does nothing, so only the last zoom pays for the filtering. With
    // this as context object, the timer also does nothing once the editor is gone.
    const unsigned generation = ++FViewGeneration;
    QTimer::singleShot(200, this, [this, generation] {
      if (generation == FViewGeneration) ShowView(true);
    });
  } else {
    ShowView(true);
  }
}

QPoint TPictureEditor::ToPicture(QPoint viewPoint) const {
  const double f = Zoom / 100.0;
  // At 200% view position 5 falls on pixel 2, at 50% on pixel 10. Rounding down instead of towards
  // zero keeps points left of or above the picture negative: -1 at 200% gives -1, not 0. The
  // result is not limited to the picture.
  return QPoint(int(std::floor(viewPoint.x() / f)), int(std::floor(viewPoint.y() / f)));
}

void TPictureEditor::Refresh() {
  // An edit or an undo that changed the picture's size leaves no selection behind.
  if (!SelectionMask.isNull() && SelectionMask.size() != Picture.Picture.size()) {
    SelectionMask = QImage();
    Selection = QRect();
  }
  // A picture grown by the edit may allow less zoom than it had.
  Zoom = std::clamp(Zoom, orv::picture::kMinZoom, orv::picture::MaxZoomFor(Picture.Picture.size()));
  // Makes a delayed view still waiting from SetZoom() void, as the filtered view is drawn right
  // here.
  ++FViewGeneration;
  ShowView(true);
}

void TPictureEditor::ShowView(bool filtered) {
  if (!FView) return;
  // Filter 0 gives the quick unfiltered view that SetZoom() shows first.
  FShownFilter = filtered ? ZoomFilter : 0;
  FShown = orv::picture::ZoomedView(Picture.Picture, Zoom, FShownFilter);
  const double f = Zoom / 100.0;
  // Drawn on a copy: a pixmap made straight from the picture would carry the picture's cache key,
  // and the label ignores a pixmap whose key it already shows.
  QImage canvas = FShown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // If the view already has this format, the conversion returns the same shared image with the
  // same key, and a real copy has to be made.
  if (canvas.cacheKey() == FShown.cacheKey()) canvas = FShown.copy();
  QPainter painter(&canvas);
  // The selection's outline: every edge between a selected and an unselected pixel, light under
  // dark dashes so it shows on any picture.
  QPainterPath edges;
  if (!SelectionMask.isNull()) {
    const QImage& m = SelectionMask;
    // Points outside the mask count as unselected, so a selection reaching the picture's border
    // gets an outline there too. The index into the scan line assumes one byte per pixel.
    auto in = [&m](int x, int y) { return x >= 0 && y >= 0 && x < m.width() && y < m.height() && m.constScanLine(y)[x]; };
    // Each pixel is compared with its left and upper neighbour only, so the loops go one past the
    // right and bottom sides to find the closing edges. For the single pixel (3, 2), x runs over 3
    // and 4 and y over 2 and 3, which yields its four sides.
    for (int y = Selection.top(); y <= Selection.bottom() + 1; ++y)
      for (int x = Selection.left(); x <= Selection.right() + 1; ++x) {
        const bool here = in(x, y);
        if (here != in(x - 1, y)) {
          edges.moveTo(x * f, y * f);
          edges.lineTo(x * f, (y + 1) * f);
        }
        if (here != in(x, y - 1)) {
          edges.moveTo(x * f, y * f);
          edges.lineTo((x + 1) * f, y * f);
        }
      }
  }
  // The shape being drawn.
  if (FDragging && Tool == TMouseTool::Rectangle) edges.addRect(QRectF(FDrawing.topLeft() * f, FDrawing.size() * f));
  if (FDragging && Tool == TMouseTool::Ellipse) edges.addEllipse(QRectF(FDrawing.topLeft() * f, FDrawing.size() * f));
  if (FDragging && Tool == TMouseTool::FreeHand && FOutline.size() > 1) {
    QPolygonF line;
    // The half pixel puts the line through the middle of the magnified pixels: at 400%, pixel 2 is
    // drawn at 2.5 * 4 = 10.
    for (const QPoint p : FOutline) line << QPointF((p.x() + 0.5) * f, (p.y() + 0.5) * f);
    edges.addPolygon(line);
  }
  if (!edges.isEmpty()) {
    painter.setPen(QPen(Qt::white, 1));
    painter.drawPath(edges);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawPath(edges);
  }
  // Painting has to be finished before the canvas is turned into a pixmap.
  painter.end();
  FView->setPixmap(QPixmap::fromImage(canvas));
  // The scroll area does not resize its widget by itself, so the label is given the view's size
  // here; the scroll bars follow from that.
  FView->resize(canvas.size());
}

void TPictureEditor::AfterEdit(bool modified, bool changed) {
  // The arguments can only raise the two flags; false leaves a flag as it is. PictureChanged is
  // cleared by Load() and Save() alone.
  if (changed) PictureChanged = true;
  if (modified) W.Modified = true;
  if (QAction* a = Action(QStringLiteral("acImageEnUndo"))) a->setEnabled(Picture.CanUndo());
  if (QAction* a = Action(QStringLiteral("acImageEnSaveFile"))) a->setEnabled(PictureChanged);
}

bool TPictureEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FView) return QWidget::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return QWidget::eventFilter(watched, event);
  auto* m = static_cast<QMouseEvent*>(event);
  // Worked out with the zoom from before the event; the zoom tool below relies on that. The
  // picture starts at the label's top left corner, so no offset is needed.
  const QPoint at = ToPicture(m->position().toPoint());
  using orv::picture::TSelectionShape;
  // The menu opens for the selection tools and the hand. The zoom tool keeps the right button for
  // zooming out.
  if (type == QEvent::MouseButtonPress && m->button() == Qt::RightButton && Tool != TMouseTool::None && Tool != TMouseTool::Zoom) {
    FPopup->popup(m->globalPosition().toPoint());
    return true;
  }
  switch (Tool) {
    case TMouseTool::None: return QWidget::eventFilter(watched, event);
    case TMouseTool::Zoom:
      // Left click zooms in, right click out, keeping the clicked point of the picture in view.
      if (type != QEvent::MouseButtonPress || (m->button() != Qt::LeftButton && m->button() != Qt::RightButton)) return true;
      // SetZoom() changes Zoom and the label's size, so the clicked pixel is placed with the new
      // zoom afterwards: pixel (100, 50) at 200% lies at (200, 100). The margins of half a
      // viewport bring it to the middle as far as the scroll range allows.
      SetZoom(m->button() == Qt::LeftButton ? orv::picture::ZoomIn(Zoom) : orv::picture::ZoomOut(Zoom));
      FScroll->ensureVisible(int(at.x() * Zoom / 100), int(at.y() * Zoom / 100), FScroll->viewport()->width() / 2,
                             FScroll->viewport()->height() / 2);
      return true;
    case TMouseTool::Hand:
      if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
        FDragging = true;
        // Global positions are used because the label moves under the pointer while it is
        // scrolled, which would upset positions measured on it.
        FDragFrom = m->globalPosition().toPoint();
        FScrollFrom = QPoint(FScroll->horizontalScrollBar()->value(), FScroll->verticalScrollBar()->value());
        FView->setCursor(Qt::ClosedHandCursor);
      } else if (type == QEvent::MouseMove && FDragging) {
        // The distance always counts from the press, so nothing adds up between events. The
        // content follows the pointer: from a scroll value of 300, moving 40 to the right gives
        // 260.
        const QPoint moved = m->globalPosition().toPoint() - FDragFrom;
        FScroll->horizontalScrollBar()->setValue(FScrollFrom.x() - moved.x());
        FScroll->verticalScrollBar()->setValue(FScrollFrom.y() - moved.y());
      } else if (type == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
        FDragging = false;
        FView->setCursor(Qt::OpenHandCursor);
      }
      return true;
    case TMouseTool::MagicWand:
      // The wand needs no dragging: the press alone replaces the selection. Moves and releases are
      // swallowed.
      if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton)
        Select(orv::picture::MagicWand(Picture.Picture, at, 32));
      return true;
    default: break;
  }
  // Rectangle, ellipse and free-hand selections are drawn with the left button held.
  if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
    FDragging = true;
    FPressAt = at;
    FDrawing = QRect(at, QSize(1, 1));
    FOutline = QPolygon({at});
    ShowView(true);
  } else if (type == QEvent::MouseMove && FDragging) {
    // Dragging up or left gives a rectangle with negative sides, which normalized() turns round. A
    // drag from (10, 10) to (14, 12) includes both corner pixels and is 5 x 3.
    FDrawing = QRect(FPressAt, at).normalized();
    // At high zoom many moves stay within one picture pixel; these repeats are left out of the
    // outline.
    if (FOutline.isEmpty() || FOutline.last() != at) FOutline << at;
    ShowView(true);
  } else if (type == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton && FDragging) {
    // Cleared before Select() redraws, so that the finished selection appears without the shape
    // being drawn.
    FDragging = false;
    FDrawing = QRect(FPressAt, at).normalized();
    const QSize size = Picture.Picture.size();
    // The mask stays null for a rectangle or ellipse under two pixels in either direction, so a
    // plain click removes the selection.
    QImage mask;
    if (Tool == TMouseTool::FreeHand) mask = orv::picture::SelectionMask(size, TSelectionShape::FreeHand, QRect(), FOutline);
    else if (FDrawing.width() >= 2 && FDrawing.height() >= 2)
      mask = orv::picture::SelectionMask(size, Tool == TMouseTool::Ellipse ? TSelectionShape::Ellipse : TSelectionShape::Rectangle, FDrawing);
    Select(mask);
  }
  return true;
}

void TPictureEditor::Build() {
  // Four rows: editing, colours and sizes, effects and Save, the mouse tools.
  QToolBar* bars[4] = {new QToolBar(this), new QToolBar(this), new QToolBar(this), new QToolBar(this)};
  // The helper add() holds this variable by reference and puts each action on the toolbar it names
  // at that moment. Assigning another entry of bars below therefore starts filling another row.
  QToolBar* bar = bars[0];
  FScroll = new QScrollArea(this);
  FView = new QLabel;
  FView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label has no mouse handling of its own here; this filter is what leads its events to
  // eventFilter().
  FView->installEventFilter(this);
  FScroll->setWidget(FView);
  auto* v = new QVBoxLayout(this);
  for (QToolBar* b : bars) v->addWidget(b);
  v->addWidget(FScroll, 1);
  resize(1100, 720);

  auto add = [&](const QString& name, const QString& caption, std::function<void()> run) {
    QAction* a = bar->addAction(caption);
    a->setObjectName(name);
    // The function is captured by value because the action outlives Build(), while add() and its
    // references do not.
    connect(a, &QAction::triggered, this, [run] { run(); });
    FActions[name] = a;
  };
  using namespace orv::picture;
  // Group A: the picture changed, Undo and Save follow, the project is modified.
  auto groupA = [this](const std::function<QImage(const QImage&)>& op) {
    // The edit has to come first, since AfterEdit() asks the picture whether there is something to
    // undo.
    ApplyEdit(op);
    AfterEdit(true, true);
  };
  // Group B: the same without marking the project modified.
  auto groupB = [this](const std::function<QImage(const QImage&)>& op) {
    ApplyEdit(op);
    AfterEdit(false, true);
  };
  add(QStringLiteral("acImageEnUndo"), QStringLiteral("Undo"), [this] {
    Picture.Undo();
    Refresh();
    W.Modified = true;
    // PictureChanged is left as it was, so undoing does not disable Save.
    AfterEdit(false, false);
  });
  // Cut, copy and crop take the selected pixels themselves: the clipboard's picture is transparent
  // outside the selection, a cropped picture takes the background there.
  add(QStringLiteral("acImageEnCut"), QStringLiteral("Cut"), [this, groupA] {
    if (SelectionMask.isNull()) return;
    // The selected pixels go to the clipboard before the fill replaces them with the background
    // colour.
    QApplication::clipboard()->setImage(CropToSelection(Picture.Picture, SelectionMask));
    const QImage mask = SelectionMask;
    const QColor back = Background;
    groupA([mask, back](const QImage& p) { return FillSelection(p, mask, back); });
  });
  add(QStringLiteral("acImageEnCopy"), QStringLiteral("Copy"), [this] {
    QApplication::clipboard()->setImage(SelectionMask.isNull() ? Picture.Picture : CropToSelection(Picture.Picture, SelectionMask));
    W.Modified = true;
  });
  add(QStringLiteral("acImageEnPaste"), QStringLiteral("Paste"), [groupA] {
    const QImage clip = QApplication::clipboard()->image();
    // The clipboard's picture takes the place of the whole picture. If its size differs, Refresh()
    // drops the selection and adjusts the zoom.
    if (!clip.isNull()) groupA([clip](const QImage&) { return clip; });
  });
  add(QStringLiteral("acImageEnPasteToRect"), QStringLiteral("Paste to rect"), [this, groupA] {
    const QImage clip = QApplication::clipboard()->image();
    if (clip.isNull() || SelectionMask.isNull()) return;
    // The clip is stretched or squeezed to the selection's bounding rectangle, whatever its
    // proportions. WithinSelection() then applies the mask, so an elliptical selection does not
    // take on the corners of the rectangle.
    const QRect r = Selection;
    groupA(WithinSelection([clip, r](const QImage& p) {
      // QPainter cannot paint on palette images, so the copy is converted to a format it can draw
      // on.
      QImage out = p.convertToFormat(QImage::Format_RGB32);
      QPainter painter(&out);
      painter.drawImage(r, clip);
      return out;
    }));
  });
  add(QStringLiteral("acImageEnCrop"), QStringLiteral("Crop"), [this, groupA] {
    if (SelectionMask.isNull()) return;
    const QImage mask = SelectionMask;
    const QColor back = Background;
    // Cropping normally changes the size, and Refresh() then removes the selection that no longer
    // fits.
    groupA([mask, back](const QImage& p) { return CropToSelection(p, mask, back); });
  });
  add(QStringLiteral("acImageEnHistogram"), QStringLiteral("Histogram"), [this] {
    TfHistogram d(this);
    d.SetPicture(Picture.Picture);
    d.exec();
    AfterEdit(true, true);
  });
  add(QStringLiteral("acImageEnBackGround"), QStringLiteral("Background"), [this] {
    TfColorSel d(this);
    d.SetColor(Background);
    // A cancelled dialog keeps the colour. Cut, crop, resize, clear and rotate pass it on as their
    // fill, and the area round the picture is shown in it.
    if (d.exec() == QDialog::Accepted) Background = d.Color();
    FScroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(Background.name()));
    AfterEdit(true, true);
  });
  add(QStringLiteral("acImageEnCalcImageColors"), QStringLiteral("Calc image colors"), [this] {
    W.MessageBox(QStringLiteral("The selected image has %1 colors.").arg(CountColors(Picture.Picture)), kCaption, mbOK | mbIconInformation);
    PictureChanged = true;
    W.Modified = true;
    if (QAction* a = Action(QStringLiteral("acImageEnUndo"))) a->setEnabled(false);
  });
  add(QStringLiteral("acImageEnReduceColors"), QStringLiteral("Reduce colors"), [this, groupA] {
    bool ok = false;
    // Half the present number of colours is offered: 200 colours suggest 100.
    const QString text = QInputDialog::getText(this, QStringLiteral("Reduce Colors"), QStringLiteral("Reduce image colors to:"), QLineEdit::Normal,
                                               QString::number(CountColors(Picture.Picture) / 2), &ok);
    if (!ok) return;
    const int colors = text.trimmed().toInt();
    groupA([colors](const QImage& p) { return ReduceColors(p, colors); });
  });
  add(QStringLiteral("acImageEnMerge2Images"), QStringLiteral("Merge 2 images"), [this, groupA] {
    TMergeForm d(this);
    d.PicturesFolder = W.Settings.ImagesFolder;
    d.SetPicture(Picture.Picture);
    // OK without a second picture does nothing. Otherwise the merge is done here with the final
    // percentage, so it does not matter whether "Preview" was pressed.
    if (d.exec() != QDialog::Accepted || d.Other().isNull()) return;
    const QImage other = d.Other();
    const int percent = d.Percent();
    groupA([other, percent](const QImage& p) { return Merge(p, other, percent); });
  });
  add(QStringLiteral("acImageEnHiddenText"), QStringLiteral("Hidden text"), [this] {
    THiddenTextForm d(this);
    d.Picture = Picture.Picture;
    d.exec();
    // The dialog works on its own image, and a written one comes back through ApplyEdit() like any
    // other edit. Written decides, as the dialog always closes as rejected.
    if (d.Written) ApplyEdit([written = d.Picture](const QImage&) { return written; });
    // The picture counts as changed whatever was done in the window.
    AfterEdit(true, true);
  });
  add(QStringLiteral("acImageEnZoomProperties"), QStringLiteral("Zoom properties"), [this] {
    TfZProp d(this);
    d.cbFilter->setCurrentIndex(ZoomFilter);
    d.cbDelayed->setChecked(DelayedFiltering);
    if (d.exec() != QDialog::Accepted) return;
    ZoomFilter = d.cbFilter->currentIndex();
    DelayedFiltering = d.cbDelayed->isChecked();
    // The zoom stays the same; the call redraws the view with the new filter settings.
    SetZoom(Zoom);
  });
  bar = bars[1];
  add(QStringLiteral("acImageEnConvertBW"), QStringLiteral("Black and white"), [this, groupA] { groupA(WithinSelection([](const QImage& p) { return BlackAndWhite(p); })); });
  add(QStringLiteral("acImageEnConvertGrayScale"), QStringLiteral("Grey scale"), [this, groupA] { groupA(WithinSelection(GrayScale)); });
  // This and the next conversion take the whole picture, even with a selection, unlike the two
  // before them.
  add(QStringLiteral("acImageEnConvert256"), QStringLiteral("256 colors"), [groupA] { groupA(Convert256); });
  add(QStringLiteral("acImageEnConvertTrueColor"), QStringLiteral("True color"), [groupA] { groupA(ConvertTrueColor); });
  add(QStringLiteral("acImageEnNegative"), QStringLiteral("Negative"), [this, groupB] { groupB(WithinSelection(Negative)); });
  // Both actions share one dialog and differ in what is done with the numbers: resampling uses the
  // chosen filter, while resizing ignores it and passes the background colour. A side that is
  // zero, negative or not a number cancels the action.
  auto sizeAction = [this, groupB](bool resample) {
    TfResize d(this);
    d.setWindowTitle(resample ? QStringLiteral("Resample") : QStringLiteral("Resize"));
    d.SetStoredSize(Picture.Picture.width(), Picture.Picture.height());
    if (d.exec() != QDialog::Accepted) return;
    const QSize size(d.NewWidth(), d.NewHeight());
    if (size.width() <= 0 || size.height() <= 0) return;
    const int filter = d.Filter();
    const QColor back = Background;
    if (resample) groupB([size, filter](const QImage& p) { return Resample(p, size, filter); });
    else groupB([size, back](const QImage& p) { return CanvasSize(p, size, back); });
  };
  add(QStringLiteral("acImageEnResize"), QStringLiteral("Resize"), [sizeAction] { sizeAction(false); });
  add(QStringLiteral("acImageEnResample"), QStringLiteral("Resample"), [sizeAction] { sizeAction(true); });
  add(QStringLiteral("acImageEnClear"), QStringLiteral("Clear"), [this, groupB] {
    const QColor back = Background;
    groupB([back](const QImage& p) { return Clear(p, back); });
  });
  add(QStringLiteral("acImageEnRotate"), QStringLiteral("Rotate"), [this, groupB] {
    TfRotate d(this);
    d.SetPicture(Picture.Picture);
    if (d.exec() != QDialog::Accepted) return;
    const int angle = d.Angle();
    const bool smooth = d.Antialias();
    const QColor back = Background;
    // The rotation is done anew on the full picture; the dialog's preview is only a copy at the
    // view's width.
    groupB([angle, smooth, back](const QImage& p) { return Rotate(p, angle, smooth, back); });
  });
  add(QStringLiteral("acImageEnFlipVertical"), QStringLiteral("Flip vertical"), [groupB] { groupB(FlipVertical); });
  add(QStringLiteral("acImageEnFlipHorizontal"), QStringLiteral("Flip horizontal"), [groupB] { groupB(FlipHorizontal); });
  bar = bars[2];
  // The effect pages: an effect applied with OK can be undone and saved; looking at a page and
  // cancelling changes nothing.
  static const char* const effectActions[] = {"acImageEnContrast", "acImageEnHSV", "acImageEnHSL", "acImageEnRGB",
                                              "acImageEnUserFilter", "acImageEnEqualize", "acImageEnBumpMapping", "acImageEnLens",
                                              "acImageEnWave", "acImageEnMorph", "acImageEnRotateEffect", "acImageEnFFT"};
  for (std::size_t i = 0; i < std::size(effectActions); ++i) {
    // Names and effects are paired by position, so the table above has to keep the order of
    // Effects(), which must hold at least these twelve.
    const orv::picture::TEffect& effect = orv::picture::Effects()[i];
    const int page = effect.Page;
    add(QString::fromLatin1(effectActions[i]), effect.Name, [this, page] {
      TEffectsForm d(this);
      d.SetPicture(Picture.Picture);
      d.ShowPage(page);
      W.Modified = true;
      if (d.exec() != QDialog::Accepted) return;
      const QImage result = d.Result();
      // The dialog has already worked out the result, so the operation ignores its input and
      // returns it. WithinSelection() still limits it to the selection.
      ApplyEdit(WithinSelection([result](const QImage&) { return result; }));
      AfterEdit(true, true);
    });
  }
  bar = bars[1];
  // The mouse tools: one is on at a time.
  bar = bars[3];
  // An action group is exclusive by default, so checking one tool unchecks the one before.
  auto tools = new QActionGroup(this);
  auto tool = [&](const QString& name, const QString& caption, TMouseTool t) {
    add(name, caption, [this, t] { SetTool(t); });
    FActions[name]->setCheckable(true);
    tools->addAction(FActions[name]);
  };
  tool(QStringLiteral("acImageEnSelect"), QStringLiteral("No selection"), TMouseTool::None);
  tool(QStringLiteral("acImageEnRectMarquee"), QStringLiteral("Rectangle"), TMouseTool::Rectangle);
  tool(QStringLiteral("acImageEnEllipticalMarquee"), QStringLiteral("Ellipse"), TMouseTool::Ellipse);
  tool(QStringLiteral("acImageEnFreeMarquee"), QStringLiteral("Free hand"), TMouseTool::FreeHand);
  tool(QStringLiteral("acImageEnMagicWand"), QStringLiteral("Magic wand"), TMouseTool::MagicWand);
  tool(QStringLiteral("acImageEnHand"), QStringLiteral("Hand"), TMouseTool::Hand);
  tool(QStringLiteral("acImageEnZoom"), QStringLiteral("Zoom"), TMouseTool::Zoom);
  // setChecked() does not emit triggered, so SetTool() is not run by this.
  FActions[QStringLiteral("acImageEnSelect")]->setChecked(true);
  FPopup = new QMenu(this);
  FPopup->setObjectName(QStringLiteral("ImageEnProcessingPopUp"));
  // An empty name stands for a separator. The menu is filled after the actions have been added,
  // since looking up an unknown name this way would yield a null action.
  for (const char* name : {"acImageEnUndo", "", "acImageEnCut", "acImageEnCopy", "acImageEnPaste", "acImageEnPasteToRect", "acImageEnCrop", "",
                           "acImageEnSelect"}) {
    if (*name) FPopup->addAction(FActions[QString::fromLatin1(name)]);
    else FPopup->addSeparator();
  }
  bar = bars[2];
  bar->addSeparator();
  add(QStringLiteral("acImageEnSaveFile"), QStringLiteral("Save"), [this] { Save(); });
  // Has to come after Undo and Save are registered; AfterEdit() silently passes over actions that
  // do not exist yet.
  AfterEdit(false, false);
}

}  // namespace orv::authoring::ui
