// The designer's mouse rules, zoom limits and printing state, through its public surface.
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPainter>

#include "label/LabelDocument.h"
#include "label/designer/LabelDesigner.h"
#include "label/forms/PropForms.h"

namespace {

// A view of its own list, as the editor makes them.
struct View {
  TGraphicObjectList list;
  TLabelDesigner designer;
  // The list is declared before the designer, so it already exists when its address is handed
  // over, and it is destroyed after the designer that points to it.
  explicit View(TLabelViewStyle style = TLabelViewStyle::lsInlay) : designer(style, &list) {
    designer.resize(800, 600);
  }
};

}  // namespace

// The cases at 20.0 and 0.2 start on the limits, where a further press in the same direction must
// leave the zoom unchanged. The middle button zooms neither way. No release is sent, so the
// Dragging check shows that a zoom press starts no drag.
TEST(Designer, ZoomToolStopsAtItsLimits) {
  struct Case { double zoom; Qt::MouseButton button; double expected; };
  const Case cases[] = {{1.0, Qt::LeftButton, 1.2}, {20.0, Qt::LeftButton, 20.0}, {1.0, Qt::RightButton, 0.8},
                        {0.2, Qt::RightButton, 0.2}, {1.0, Qt::MiddleButton, 1.0}};
  for (const Case& c : cases) {
    View v;
    v.designer.SetZoom(c.zoom);
    v.designer.SetTool(TLabelDesigner::toolZoom);
    v.designer.MousePress(c.button, QPoint(50, 50));
    EXPECT_DOUBLE_EQ(v.designer.Zoom(), c.expected) << c.zoom;
    EXPECT_FALSE(v.designer.Dragging());
  }
}

TEST(Designer, SingleClickRectangleAndDragResizeFromItsCorner) {
  View v;
  v.designer.SetTool(TLabelDesigner::toolRectangle);
  v.designer.MousePress(Qt::LeftButton, QPoint(100, 100));
  ASSERT_EQ(v.list.Count(), 1);
  auto* shape = dynamic_cast<TGraphicShape*>(v.list.Items(0));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(v.designer.Selected(), shape);
  EXPECT_EQ(v.designer.Tool(), TLabelDesigner::toolSelect);
  // Mode 4 is the corner resize: the same press that makes the shape also starts the drag, so the
  // move below needs no second press.
  EXPECT_EQ(v.designer.DragMode(), 4);
  EXPECT_EQ(shape->Pen.Width, 3);
  const double sx = v.list.View.sx;
  // A new shape is 10 screen pixels wide, and dividing by sx turns pixels into label units. Left
  // also loses 100, the view's origin offset (View.ox), because positions count from that origin
  // while widths do not.
  EXPECT_EQ(shape->Width(), RoundEven(10 / sx));
  EXPECT_EQ(shape->Left(), RoundEven(100 / sx) - 100);
  // Dragging the pointer to (160, 140) makes it 60 x 40 pixels from the same corner.
  v.designer.MouseMove(QPoint(160, 140));
  v.designer.MouseRelease();
  EXPECT_EQ(shape->GetScreenRect(), QRect(100, 100, 60, 40));
}

TEST(Designer, RubberBandOverEmptySpaceChangesNoObject) {
  View v;
  auto* shape = new TGraphicShape(&v.list);
  shape->SetBounds(0, 0, 100, 100);
  const QRect before = shape->GetScreenRect();
  v.designer.MousePress(Qt::LeftButton, QPoint(500, 500));
  // Mode 10 shows that the press hit no object, so the move that follows stretches a band and must
  // leave the shape where it is.
  EXPECT_EQ(v.designer.DragMode(), 10);
  v.designer.MouseMove(QPoint(550, 560));
  v.designer.MouseRelease();
  EXPECT_EQ(shape->GetScreenRect(), before);
  EXPECT_EQ(v.designer.Selected(), nullptr);
}

TEST(Designer, MovingTheSelectionByDragging) {
  View v;
  auto* shape = new TGraphicShape(&v.list);
  shape->SetScreenRect(QRect(100, 100, 80, 60));
  // The point (140, 130) is well inside the shape, which spans 100 to 180 across and 100 to 160
  // down, so the drag is a move (mode 9) and not a resize.
  v.designer.MousePress(Qt::LeftButton, QPoint(140, 130));
  EXPECT_EQ(v.designer.Selected(), shape);
  EXPECT_EQ(v.designer.DragMode(), 9);
  v.designer.MouseMove(QPoint(150, 150));
  v.designer.MouseRelease();
  // The pointer went 10 pixels right and 20 down, so the corner goes from (100, 100) to (110, 120)
  // and the size stays.
  EXPECT_EQ(shape->GetScreenRect(), QRect(110, 120, 80, 60));
}

TEST(Designer, PictureOnTheBackViewCoversThePageBehindTheRest) {
  View v(TLabelViewStyle::lsBack);
  v.designer.SetPage(0, 0, 1510, 1180);
  // Constructing an object with a list adds it there, so this text holds index 0 until the picture
  // is made.
  new TGraphicText(&v.list);
  v.designer.SetTool(TLabelDesigner::toolPicture);
  // The picture dialog opens on release; without a release only the object is made.
  v.designer.MousePress(Qt::RightButton, QPoint(300, 300));
  ASSERT_EQ(v.list.Count(), 2);
  // Index 0 is the bottom of the drawing order. The picture is made last but must be found here,
  // or it would cover the text.
  auto* pic = dynamic_cast<TGraphicImage*>(v.list.Items(0));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->Left(), 0);
  EXPECT_EQ(pic->Width(), 1510);
  EXPECT_EQ(pic->Height(), 1180);
}

TEST(Designer, RightClickSelectsBeforeThePopupAndObjectsAreFoundFromTheTop) {
  View v;
  QMenu menu;
  v.designer.PopupMenu = &menu;
  auto* below = new TGraphicShape(&v.list);
  below->SetScreenRect(QRect(100, 100, 100, 100));
  auto* above = new TGraphicShape(&v.list);
  above->SetScreenRect(QRect(150, 150, 100, 100));
  auto* hidden = new TGraphicShape(&v.list);
  hidden->SetScreenRect(QRect(150, 150, 100, 100));
  hidden->Flags &= ~TGraphicObject::gfVisible;
  // The point (160, 160) lies in all three shapes. The hidden one is the newest and would be met
  // first, so selecting "above" proves that objects without gfVisible are skipped.
  v.designer.MousePress(Qt::RightButton, QPoint(160, 160));
  EXPECT_EQ(v.designer.Selected(), above);
  menu.close();
  EXPECT_FALSE(v.designer.Dragging());
  auto* locked = new TGraphicShape(&v.list);
  locked->SetScreenRect(QRect(0, 0, 50, 50));
  locked->Flags &= ~TGraphicObject::gfSelectable;
  v.designer.SelectObject(locked);
  // Selecting an object without gfSelectable is ignored; it does not clear the earlier selection
  // either.
  EXPECT_EQ(v.designer.Selected(), above);
}

TEST(Designer, PrintingUsesTheDeviceAndGivesTheScreenBack) {
  View v;
  v.designer.SetZoom(2.0);
  const TLabelConversion screen = v.list.View;
  auto* shape = new TGraphicShape(&v.list);
  shape->SetBounds(0, 0, 100, 100);
  // The black fill matters because the pixel tested below is in the middle of the shape, not on
  // its outline.
  shape->Brush.Color = 0;
  QImage page(600, 600, QImage::Format_RGB32);
  page.fill(Qt::white);
  page.setDotsPerMeterX(RoundEven(254 / 0.0254));  // 254 dpi: one pixel per tenth of a millimetre
  page.setDotsPerMeterY(RoundEven(254 / 0.0254));
  QPainter p(&page);
  v.designer.Print(p, page, 200, 300, false);
  p.end();
  // At one pixel per unit the shape printed from (200, 300) covers 200 to 300 across and 300 to
  // 400 down. So (250, 350) is its centre and (150, 350) lies 50 pixels to its left.
  EXPECT_EQ(page.pixelColor(250, 350), QColor(Qt::black));
  EXPECT_EQ(page.pixelColor(150, 350), QColor(Qt::white));
  EXPECT_DOUBLE_EQ(v.designer.Zoom(), 2.0);
  EXPECT_DOUBLE_EQ(v.list.View.sx, screen.sx);
  EXPECT_EQ(v.list.View.ox, 100);
  EXPECT_EQ(v.list.View.Canvas, nullptr);
}

TEST(Designer, ScrollRangeFollowsTheZoom) {
  View v;
  v.designer.SetZoom(1.5);
  // The designer measures 1000 x 800 pixels at zoom 1, and 1.5 times that is 1500 x 1200.
  EXPECT_EQ(v.designer.minimumSize(), QSize(1500, 1200));
}

namespace {
// An object whose painting fails, as a printer running out of memory would.
class TFailingObject : public TGraphicObject {
 public:
  using TGraphicObject::TGraphicObject;
  // Throwing from Paint makes Print leave while the view is still set up for the device.
  void Paint() override { throw Exception("The printer failed."); }
};
}  // namespace

TEST(Designer, PrintingGivesTheScreenBackAfterAnError) {
  View v;
  v.designer.SetZoom(3.0);
  new TFailingObject(&v.list);
  QImage page(100, 100, QImage::Format_RGB32);
  QPainter p(&page);
  EXPECT_THROW(v.designer.Print(p, page, 0, 0, true), Exception);
  p.end();
  EXPECT_DOUBLE_EQ(v.designer.Zoom(), 3.0);
  // On the screen FontScale equals the zoom, so 3.0 here means the screen's conversion was put
  // back as well as the zoom.
  EXPECT_DOUBLE_EQ(v.list.View.FontScale, 3.0);
  EXPECT_EQ(v.list.View.Canvas, nullptr);
  EXPECT_TRUE(v.list.View.SubsidiaryLines);
}

TEST(Designer, DiscCirclesArePrintedOnlyWithSubsidiaryLines) {
  for (bool subsidiary : {false, true}) {
    TLabelDocument doc;
    TLabelDesigner disc(TLabelViewStyle::lsDisc, &doc.DiscView);
    // With BorderSingle off, a print without subsidiary lines must leave the page wholly white.
    disc.BorderSingle = false;
    QImage page(400, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(RoundEven(25.4 / 0.0254));  // 25.4 dpi: a pixel per millimetre
    page.setDotsPerMeterY(RoundEven(25.4 / 0.0254));
    QPainter p(&page);
    disc.Print(p, page, 0, 0, subsidiary);
    p.end();
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x)
        if (page.pixelColor(x, y) != QColor(Qt::white)) ++ink;
    // One check covers both rounds: without subsidiary lines not a single pixel may be inked, with
    // them at least one must be.
    EXPECT_EQ(ink > 0, subsidiary);
  }
}
