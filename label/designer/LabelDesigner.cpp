/*
 * Shows one object list as an editable page and frames it with rulers. Painting goes through the
 * list's View: SetupForScreen or Print sets its scale, offset and canvas, PaintPage draws with
 * them, and the canvas pointer is cleared again afterwards. A mouse press selects or creates an
 * object and sets a drag mode, a focus rectangle and an anchor; moves change only that rectangle,
 * and the release writes it to the selected object. TLabelBackGround draws centimetre rulers along
 * the top and left of a client widget.
 */
#include "label/designer/LabelDesigner.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The screen's resolution, as the views convert with it.
int ScreenDpiX(const QWidget* w) { return w->logicalDpiX(); }
int ScreenDpiY(const QWidget* w) { return w->logicalDpiY(); }

// Draws an inverting dotted frame; drawn twice it would vanish, as the focus rectangle does.
void DrawFocusRect(QPainter& p, const QRect& r) {
  p.save();
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  p.setPen(QPen(Qt::black, 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  // drawRect with a one pixel pen covers one pixel more than the rectangle's size, so the size is
  // reduced to stay inside it.
  p.drawRect(r.normalized().adjusted(0, 0, -1, -1));
  p.restore();
}

}  // namespace

TLabelDesigner::TLabelDesigner(TLabelViewStyle style, TGraphicObjectList* list, QWidget* parent)
    : QWidget(parent), FViewStyle(style), FList(list) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // painting covers everything
  // Moves must arrive with no button held too, since MouseMove picks the cursor shape for the
  // handle under the pointer.
  setMouseTracking(true);
  FList->OnInvalidate = [this](const QRect& r) { update(r); };
  // The selection is dropped whichever object goes, so FSelected cannot be left pointing at a
  // deleted one. SelectObject still clears a flag in the old selection, so this has to be called
  // while that object exists.
  FList->OnObjectDeleting = [this](TGraphicObject*) { SelectObject(nullptr); };
  SetupForScreen(nullptr);
  UpdateScrollRange();
}

TLabelDesigner::~TLabelDesigner() {
  // The list is not owned here and its callbacks capture this widget, so they must be removed
  // before the widget is gone.
  FList->OnInvalidate = nullptr;
  FList->OnObjectDeleting = nullptr;
  FList->View.Canvas = nullptr;
}

void TLabelDesigner::SetPage(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  PageLeft = left;
  PageTop = top;
  PageWidth = width;
  PageHeight = height;
  update();
}

// Sets every View field that Print changes, which is why Print can restore the screen state by
// calling it. A null canvas leaves the View ready for conversions outside painting.
void TLabelDesigner::SetupForScreen(QPainter* canvas) {
  TLabelConversion& v = FList->View;
  v.SubsidiaryLines = true;
  v.Canvas = canvas;
  v.PixelsPerInchX = ScreenDpiX(this);
  v.PixelsPerInchY = ScreenDpiY(this);
  // Pixels for one tenth of a millimetre: at 96 dpi and zoom 1, 96 / 2.54 / 100 is about 0.378, so
  // a page 1200 wide takes about 454 pixels.
  v.sx = v.PixelsPerInchX / 2.54 / 100 * FZoom;
  v.sy = v.PixelsPerInchY / 2.54 / 100 * FZoom;
  // An offset of 100 units leaves a margin of one centimetre above and to the left of the page.
  v.ox = v.oy = 100;
  v.FontScale = FZoom;
  v.Origin = QPoint(0, 0);
}

void TLabelDesigner::UpdateScrollRange() {
  setMinimumSize(RoundEven(FZoom * 1000), RoundEven(FZoom * 800));
}

void TLabelDesigner::SetZoom(double zoom) {
  if (zoom == FZoom) return;
  // The objects are told the new zoom while FZoom and the View still hold the old one;
  // SetupForScreen switches the scale only after the loop.
  for (int i = 0; i < FList->Count(); ++i) FList->Items(i)->ZoomChanged(zoom);
  FZoom = zoom;
  SetupForScreen(nullptr);
  UpdateScrollRange();
  update();
  emit ZoomChanged();
}

void TLabelDesigner::SetTool(int tool) {
  if (tool == FTool) return;
  FTool = tool;
  emit ToolChanged();
}

void TLabelDesigner::SelectObject(TGraphicObject* obj) {
  if (obj == FSelected) return;
  // An object that cannot be selected leaves the present selection as it is, while null clears it.
  if (obj && !(obj->Flags & TGraphicObject::gfSelectable)) return;
  if (FSelected) FSelected->Flags &= ~TGraphicObject::gfSelected;
  FSelected = obj;
  if (FSelected) FSelected->Flags |= TGraphicObject::gfSelected;
  update();
  emit SelectObjectChanged(FSelected);
}

TGraphicObject* TLabelDesigner::ObjectAt(const QPoint& p) const {
  // Searches from the end of the list, so where objects overlap the later one is found.
  for (int i = FList->Count() - 1; i >= 0; --i) {
    TGraphicObject* obj = FList->Items(i);
    const std::uint8_t need = TGraphicObject::gfSelectable | TGraphicObject::gfVisible;
    if ((obj->Flags & need) == need && obj->HitTest(p)) return obj;
  }
  return nullptr;
}

void TLabelDesigner::EditSelection() {
  if (FSelected) FSelected->EditProperties();
  else emit DocProps();
}

QPointF TLabelDesigner::PixelsToCm(const QPoint& p) const {
  // Uses the screen resolution only; neither the zoom nor the page margin is taken out.
  return QPointF(p.x() * 2.54 / ScreenDpiX(this), p.y() * 2.54 / ScreenDpiY(this));
}

void TLabelDesigner::PaintPage() {
  TLabelConversion& v = FList->View;
  // The caller must have set the canvas, as paintEvent and Print do, because it is dereferenced
  // here.
  QPainter& p = *v.Canvas;
  const QRect page(RoundEven((PageLeft + v.ox) * v.sx), RoundEven((v.oy + PageTop) * v.sy), RoundEven(v.sx * PageWidth),
                   RoundEven(v.sy * PageHeight));
  p.save();
  p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
  p.setBrush(QBrush(Qt::white, Qt::SolidPattern));
  if (BorderSingle && v.SubsidiaryLines) p.drawRect(page.adjusted(0, 0, -1, -1));
  p.restore();
  FList->PaintAll();
}

void TLabelDesigner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  SetupForScreen(&p);
  p.fillRect(rect(), Color);
  PaintPage();
  // The focus frame and the handles are drawn after the page so that the objects do not cover
  // them.
  if (FDragging) DrawFocusRect(p, FFocus);
  if (FSelected) FSelected->DrawHandles();
  // The painter is local to this call, so the View must not keep its address.
  FList->View.Canvas = nullptr;
}

void TLabelDesigner::Print(QPainter& painter, const QPaintDevice& device, std::int32_t x, std::int32_t y,
                           bool subsidiaryLines) {
  const double zoom = FZoom;
  // A destructor does the restoring, so the screen's zoom and scale come back even if painting
  // throws.
  struct Restore {
    TLabelDesigner* d;
    double zoom;
    ~Restore() {
      d->FZoom = zoom;
      d->SetupForScreen(nullptr);
    }
  } restore{this, zoom};
  FZoom = 1.0;
  TLabelConversion& v = FList->View;
  v.SubsidiaryLines = subsidiaryLines;
  // The caller's x and y take the place of the screen margin; like it, they are in label units and
  // are scaled together with the page position.
  v.ox = x;
  v.oy = y;
  v.PixelsPerInchX = device.logicalDpiX();
  v.PixelsPerInchY = device.logicalDpiY();
  // At 600 dpi this gives about 2.36 device pixels for each tenth of a millimetre, with no zoom in
  // it.
  v.sx = v.PixelsPerInchX / 2.54 / 100;
  v.sy = v.PixelsPerInchY / 2.54 / 100;
  v.FontScale = 1.0;
  v.Canvas = &painter;
  PaintPage();
}

void TLabelDesigner::SetCursorRole(int role) {
  // The roles of the designer's eight cursors, drawn with the system's own shapes.
  switch (role) {
    case 1: setCursor(Qt::SizeAllCursor); break;
    case 2: setCursor(Qt::SizeBDiagCursor); break;
    case 3: setCursor(Qt::SizeVerCursor); break;
    case 4: setCursor(Qt::SizeFDiagCursor); break;
    case 5: setCursor(Qt::SizeHorCursor); break;
    case 6: setCursor(Qt::PointingHandCursor); break;
    case 8: setCursor(Qt::CrossCursor); break;
    default: unsetCursor(); break;
  }
}

void TLabelDesigner::MousePress(Qt::MouseButton button, const QPoint& at) {
  QPoint p = at;
  // Creating an object switches FTool back to toolSelect within this call, so the tool that was
  // active is kept for the checks below and for MouseRelease.
  FToolAtPress = FTool;
  // The zoom tool needs the right button for zooming out, so the menu is not opened for it.
  if (FTool != toolZoom && button == Qt::RightButton && PopupMenu) {
    SelectObject(ObjectAt(p));
    PopupMenu->popup(mapToGlobal(p));
    return;
  }
  switch (FTool) {
    case toolSelect: SelectObject(ObjectAt(p)); break;
    case toolZoom:
      // The limit is tested before the step: a zoom just under 20 can still grow to nearly 24, and
      // one just over 0.2 can shrink to nearly 0.16.
      if (button == Qt::LeftButton && FZoom < 20) SetZoom(FZoom * 1.2);
      else if (button == Qt::RightButton && FZoom > 0.2) SetZoom(FZoom * 0.8);
      break;
    case toolRectangle:
    case toolEllipse: {
      auto* shape = new TGraphicShape(FList);
      shape->SetKind(FTool == toolRectangle ? 0 : 2);
      shape->Pen.Width = 3;
      shape->SetScreenRect(QRect(p.x(), p.y(), 10, 10));
      // Moves the point to the last pixel of the new 10 by 10 shape, so the hit test below looks
      // at its bottom right corner and the same drag can size the shape.
      p += QPoint(9, 9);
      SelectObject(shape);
      SetTool(toolSelect);
      break;
    }
    case toolText: {
      auto* text = new TGraphicText(FList);
      text->SetScreenRect(QRect(p.x(), p.y(), 100, 50));
      p += QPoint(99, 49);
      SelectObject(text);
      SetTool(toolSelect);
      break;
    }
    case toolPicture: {
      auto* image = new TGraphicImage(FList);
      // On the back view a picture fills the whole page; elsewhere it starts as a 100 pixel square
      // at the pointer.
      if (FViewStyle == TLabelViewStyle::lsBack) image->SetBounds(PageLeft, PageTop, PageWidth, PageHeight);
      else image->SetScreenRect(QRect(p.x(), p.y(), 100, 100));
      p += QPoint(9, 9);
      SelectObject(image);
      SetTool(toolSelect);
      image->SendToBack();
      break;
    }
    case toolCircleText: {
      auto* round = new TGraphicRoundText(FList);
      const int R = round->Radius;
      round->SetScreenRect(QRect(p.x(), p.y(), 2 * R, 2 * R));
      p += QPoint(R, R);
      round->SetText(std::string());
      SelectObject(round);
      SetTool(toolSelect);
      round->EditProperties();
      break;
    }
    default: break;
  }
  // A hit gives the handle number as the drag mode. Modes 1 to 8 move edges and 9 moves the whole
  // object.
  if (FSelected && FSelected->HitTest(p)) {
    FDragMode = FSelected->HandleAt(p);
    FFocus = FSelected->GetScreenRect();
  } else {
    // Away from the selection, mode 10 draws a free rectangle from the pressed point, and mode 0
    // does nothing.
    FDragMode = FToolAtPress == toolZoom ? 0 : 10;
    FFocus = QRect(p, QSize(0, 0));
  }
  FDragging = button == Qt::LeftButton;
  // Right and bottom are computed as x + width and y + height because QRect's right() and bottom()
  // are one less.
  const int L = FFocus.x(), T = FFocus.y(), R = FFocus.x() + FFocus.width(), B = FFocus.y() + FFocus.height();
  switch (FDragMode) {
    // The anchor is the corner that stays put. Mode 2 moves the top and right edges, so it is the
    // bottom left one.
    case 2: FAnchor = QPoint(L, B); break;
    case 3: FAnchor = QPoint(R, T); break;
    case 4: case 5: case 8: FAnchor = QPoint(L, T); break;
    case 1: case 6: case 7: FAnchor = QPoint(R, B); break;
    default: FAnchor = p; break;
  }
  if (FToolAtPress == toolZoom) FDragging = false;
  update();
}

void TLabelDesigner::MouseMove(const QPoint& p) {
  if (FDragging) {
    int L = FFocus.x(), T = FFocus.y(), R = FFocus.x() + FFocus.width(), B = FFocus.y() + FFocus.height();
    const int m = FDragMode;
    // min and max against the anchor stop an edge at the opposite side: dragging past it gives a
    // size of zero, not a negative one.
    if (m == 1 || m == 3 || m == 7 || m == 10) L = std::min(FAnchor.x(), p.x());
    if (m == 1 || m == 2 || m == 6 || m == 10) T = std::min(FAnchor.y(), p.y());
    if (m == 2 || m == 4 || m == 8 || m == 10) R = std::max(FAnchor.x(), p.x());
    if (m == 3 || m == 4 || m == 5 || m == 10) B = std::max(FAnchor.y(), p.y());
    if (m == 9) {
      const QPoint d = p - FAnchor;
      L += d.x(); R += d.x(); T += d.y(); B += d.y();
      // The anchor follows the pointer, so each move adds only the step since the last one. From
      // (50,50) to (53,48) the rectangle shifts by 3 and -2.
      FAnchor = p;
    }
    FFocus = QRect(L, T, R - L, B - T);
    update();
  } else if (FSelected && FSelected->HitTest(p)) {
    switch (FSelected->HandleAt(p)) {
      // Opposite corners share a diagonal cursor, and opposite edges share a vertical or
      // horizontal one.
      case 1: case 4: SetCursorRole(4); break;
      case 2: case 3: SetCursorRole(2); break;
      case 5: case 6: SetCursorRole(3); break;
      case 7: case 8: SetCursorRole(5); break;
      default: SetCursorRole(1); break;
    }
  } else if (FTool == toolSelect) {
    SetCursorRole(0);
  }
  // Runs last so that the tool's cursor replaces one chosen for a handle. The range test relies on
  // the numeric order of the tool constants.
  if (FTool == toolZoom) SetCursorRole(6);
  else if (FTool >= toolRectangle && FTool <= toolPicture) SetCursorRole(8);
  emit MouseMoved(p);
}

void TLabelDesigner::MouseRelease() {
  // Right clicks and the zoom tool leave FDragging off, so their release changes nothing.
  if (!FDragging) return;
  FDragging = false;
  const int tool = FToolAtPress;
  FToolAtPress = -1;
  update();
  if (!FSelected) return;
  // The object takes its new place only here. After a click without a move, FFocus is still the
  // rectangle read at the press.
  FSelected->SetScreenRect(FFocus);
  // Text and pictures open their properties once they have been sized; circle text has already
  // done so in MousePress.
  if (tool == toolText || tool == toolPicture) FSelected->EditProperties();
}

void TLabelDesigner::mousePressEvent(QMouseEvent* e) { MousePress(e->button(), e->position().toPoint()); }
void TLabelDesigner::mouseMoveEvent(QMouseEvent* e) { MouseMove(e->position().toPoint()); }
void TLabelDesigner::mouseReleaseEvent(QMouseEvent*) { MouseRelease(); }

// ---- TLabelBackGround ----

TLabelBackGround::TLabelBackGround(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  FPpiX = logicalDpiX();
  FPpiY = logicalDpiY();
}

void TLabelBackGround::SetZoom(double zoom) {
  if (zoom == FZoom) return;
  FZoom = zoom;
  update();
}

void TLabelBackGround::SetClient(QWidget* child) {
  FClient = child;
  child->setParent(this);
  // The top and left 16 pixels stay free for the rulers, and the size is held at zero when the
  // widget is smaller than that.
  child->setGeometry(16, 16, std::max(0, width() - 16), std::max(0, height() - 16));
}

void TLabelBackGround::resizeEvent(QResizeEvent*) {
  if (FClient) FClient->setGeometry(16, 16, std::max(0, width() - 16), std::max(0, height() - 16));
}

void TLabelBackGround::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width(), H = height();
  const QPalette pal = palette();
  const QColor face = pal.color(QPalette::Button);
  p.fillRect(QRect(QPoint(2, 2), QPoint(15, 15)), face);
  p.fillRect(QRect(QPoint(15, 2), QPoint(W, 15)), face);
  p.fillRect(QRect(QPoint(2, 15), QPoint(15, H)), face);
  const struct { int a; QColor c; } frames[] = {{0, pal.color(QPalette::Light)}, {1, pal.color(QPalette::Midlight)},
                                                 {16, pal.color(QPalette::Shadow)}, {15, pal.color(QPalette::Dark)}};
  for (const auto& f : frames) {
    p.setPen(QPen(f.c, 1));
    p.drawLine(W, f.a, f.a, f.a);
    p.drawLine(f.a, f.a, f.a, H);
  }
  p.setPen(QPen(Qt::black, 1));
  // Half a centimetre in pixels: at 96 dpi and zoom 1 about 18.9.
  const double b = FPpiX / 2.54 / 2 * FZoom;
  // Rounded for the tick count only, and at least 1 so that the division below cannot be by zero.
  const int rb = std::max(1, RoundEven(b));
  for (int i = 0; i <= (W - 16) / rb; ++i) {
    // Each position comes from the unrounded step, so rounding does not add up along the ruler:
    // the ticks fall at 16, 34 and 53. Even ticks mark whole centimetres and are longer.
    const int x = static_cast<int>(std::trunc(i * b + 16));
    p.drawLine(x, i % 2 == 0 ? 7 : 9, x, 14);
  }
  const int c = std::max(1, RoundEven(FPpiY / 2.54 / 2 * FZoom));
  for (int i = 0; i <= (H - 16) / c; ++i) {
    const int y = c * i + 16;
    p.drawLine(i % 2 == 0 ? 7 : 9, y, 14, y);
  }
  p.fillRect(QRect(QPoint(17, 17), QPoint(W, H)), QColor(0xAB, 0xAB, 0xAB));
}
