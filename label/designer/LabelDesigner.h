// The label designer view and the ruler panel behind the views.
//
// A TLabelDesigner shows one object list (owned by the label document) on a page, converts
// label units to device pixels for the screen and for the printer, and handles selection,
// creation, moving and resizing with the mouse. Handles and the focus rectangle are drawn by
// inverting pixels at every paint, so the whole view is repainted from the objects each time.
#pragma once

#include <QPointer>
#include <QWidget>

#include "label/objects/GraphicObjects.h"

class QMenu;
class QPaintDevice;

enum class TLabelViewStyle { lsInlay, lsBack, lsDisc };

class TLabelDesigner : public QWidget {
  Q_OBJECT
 public:
  enum TTool { toolSelect = 0, toolZoom, toolRectangle, toolEllipse, toolText, toolPicture, toolCircleText };

  TLabelDesigner(TLabelViewStyle style, TGraphicObjectList* list, QWidget* parent = nullptr);
  ~TLabelDesigner() override;

  TLabelViewStyle ViewStyle() const { return FViewStyle; }
  void SetViewStyle(TLabelViewStyle style) { FViewStyle = style; update(); }
  std::int32_t PageLeft = 0, PageTop = 0, PageWidth = 1200, PageHeight = 1200;
  void SetPage(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  bool BorderSingle = true;
  QColor Color = Qt::white;
  QMenu* PopupMenu = nullptr;

  double Zoom() const { return FZoom; }
  void SetZoom(double zoom);
  int Tool() const { return FTool; }
  void SetTool(int tool);
  TGraphicObject* Selected() const { return FSelected; }
  void SelectObject(TGraphicObject* obj);
  TGraphicObject* ObjectAt(const QPoint& p) const;
  void EditSelection();
  TGraphicObjectList* Objects() const { return FList; }

  // Prints the page on Painter (whose device is Device) at X, Y (tenths of a millimetre from
  // the printable area's top-left corner). The screen state is restored afterwards, also when
  // painting raises.
  void Print(QPainter& painter, const QPaintDevice& device, std::int32_t x, std::int32_t y, bool subsidiaryLines);
  // Pixel position to centimetres at the screen resolution.
  QPointF PixelsToCm(const QPoint& p) const;

  // The mouse, as the window's events call it (public so tests can press where they mean).
  void MousePress(Qt::MouseButton button, const QPoint& p);
  void MouseMove(const QPoint& p);
  void MouseRelease();
  int DragMode() const { return FDragMode; }
  bool Dragging() const { return FDragging; }

 signals:
  void SelectObjectChanged(TGraphicObject* obj);
  void ToolChanged();
  void DocProps();
  void ZoomChanged();
  void MouseMoved(const QPoint& p);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void SetupForScreen(QPainter* canvas);
  void PaintPage();
  void UpdateScrollRange();
  void SetCursorRole(int role);

  TLabelViewStyle FViewStyle;
  TGraphicObjectList* FList;
  double FZoom = 1.0;
  int FTool = toolSelect;
  int FToolAtPress = -1;
  TGraphicObject* FSelected = nullptr;
  bool FDragging = false;
  int FDragMode = 0;
  QPoint FAnchor;
  QRect FFocus;
};

// The panel behind the views: rulers along the top and left edges, work-space colour inside.
// Its one child is laid out in the client area less 16 pixels at the top and the left.
class TLabelBackGround : public QWidget {
  Q_OBJECT
 public:
  explicit TLabelBackGround(QWidget* parent = nullptr);
  double Zoom() const { return FZoom; }
  void SetZoom(double zoom);
  void SetClient(QWidget* child);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double FZoom = 1.0;
  QPointer<QWidget> FClient;
  int FPpiX, FPpiY;
};
