// Selections by shape (rectangle, ellipse, free-hand outline, magic wand) checked pixel by pixel,
// operations that leave the unselected pixels alone, and the zoomed view with its filter.
#include <gtest/gtest.h>

#include <QSet>

#include "authoring/picture/PictureOps.h"
#include "authoring/picture/Selection.h"

using namespace orv::picture;

namespace {

int Count(const QImage& mask) {
  int n = 0;
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) n += mask.constScanLine(y)[x] ? 1 : 0;
  return n;
}
bool In(const QImage& mask, int x, int y) { return mask.constScanLine(y)[x] != 0; }

// Every pixel a different colour, so a moved or changed pixel shows.
QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x + y) * 3 % 256));
  return img;
}

TEST(Selection, ShapesSelectExactlyTheirPixels) {
  // Rectangle, clipped to the picture.
  const QImage rect = SelectionMask(QSize(10, 10), TSelectionShape::Rectangle, QRect(QPoint(6, 6), QPoint(14, 14)));
  EXPECT_EQ(Count(rect), 16);
  EXPECT_EQ(SelectionBounds(rect), QRect(6, 6, 4, 4));

  // Ellipse of 20 x 10 inside a 30 x 20 picture: the centre and the ends of its axes are in,
  // the corners of its rectangle are out, and it is symmetric.
  const QRect box(5, 5, 20, 10);
  const QImage ell = SelectionMask(QSize(30, 20), TSelectionShape::Ellipse, box);
  EXPECT_TRUE(In(ell, 15, 10));
  EXPECT_TRUE(In(ell, 5, 10) || In(ell, 6, 10));
  EXPECT_TRUE(In(ell, 15, 5) || In(ell, 15, 6));
  for (const QPoint c : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) EXPECT_FALSE(In(ell, c.x(), c.y())) << c.x() << "," << c.y();
  EXPECT_FALSE(In(ell, 4, 10));
  EXPECT_NEAR(Count(ell), 3.14159 * 10 * 5, 12);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) EXPECT_EQ(In(ell, x, y), In(ell, 29 - x, y)) << x << "," << y;
  EXPECT_TRUE(SelectionBounds(ell).width() >= 19 && box.contains(SelectionBounds(ell)));

  // Free-hand: a right triangle with its right angle at the top left; the pixels the outline
  // passes through belong to it.
  const QPolygon triangle({QPoint(0, 0), QPoint(20, 0), QPoint(0, 20)});
  const QImage free = SelectionMask(QSize(30, 30), TSelectionShape::FreeHand, QRect(), triangle);
  EXPECT_TRUE(In(free, 1, 1));
  EXPECT_TRUE(In(free, 15, 2));
  EXPECT_FALSE(In(free, 12, 12));
  EXPECT_FALSE(In(free, 2, 25));
  EXPECT_EQ(Count(free), 21 * 22 / 2);  // x + y <= 20: inside or on the outline
  // Fewer than three points select nothing.
  EXPECT_EQ(Count(SelectionMask(QSize(30, 30), TSelectionShape::FreeHand, QRect(), QPolygon({QPoint(1, 1), QPoint(9, 9)}))), 0);
}

TEST(Selection, MagicWandSelectsTheAreaItselfNotItsBoundingRectangle) {
  // A white L on black: the wand selects the L, and the black corner inside its bounds stays out.
  QImage img(10, 10, QImage::Format_RGB32);
  img.fill(Qt::black);
  for (int i = 0; i < 8; ++i) {
    img.setPixel(1, 1 + i, qRgb(250, 250, 250));
    img.setPixel(1 + i, 8, qRgb(255, 255, 255));
  }
  const QImage mask = MagicWand(img, QPoint(1, 1), 16);
  EXPECT_EQ(Count(mask), 15);
  EXPECT_EQ(SelectionBounds(mask), QRect(QPoint(1, 1), QPoint(8, 8)));
  EXPECT_FALSE(In(mask, 5, 4));
  // Cropping keeps the bounds, with the pixels outside the area transparent.
  const QImage cut = CropToSelection(img, mask);
  ASSERT_EQ(cut.size(), QSize(8, 8));
  EXPECT_EQ(qAlpha(cut.pixel(4, 3)), 0);
  EXPECT_EQ(cut.pixel(7, 7), qRgb(255, 255, 255));
  EXPECT_EQ(cut.pixel(0, 0), qRgb(250, 250, 250));
}

TEST(Selection, EditsInsideASelectionLeaveEveryOtherPixelAlone) {
  const QImage original = Gradient(40, 30);
  const QImage mask = SelectionMask(original.size(), TSelectionShape::Ellipse, QRect(8, 4, 24, 20));
  const QImage result = KeepOutside(original, Negative(original), mask);
  ASSERT_EQ(result.size(), original.size());
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const QRgb before = original.pixel(x, y), after = result.pixel(x, y);
      if (In(mask, x, y)) {
        EXPECT_EQ(after, qRgb(255 - qRed(before), 255 - qGreen(before), 255 - qBlue(before))) << x << "," << y;
        ++changed;
      } else {
        EXPECT_EQ(after, before) << x << "," << y;
      }
    }
  EXPECT_EQ(changed, Count(mask));
  EXPECT_FALSE(result.hasAlphaChannel());

  const QImage filled = FillSelection(original, mask, Qt::white);
  EXPECT_EQ(filled.pixel(20, 14), qRgb(255, 255, 255));
  EXPECT_EQ(filled.pixel(0, 0), original.pixel(0, 0));
  // A mask of another size (the picture changed size meanwhile) leaves the edit whole.
  EXPECT_EQ(KeepOutside(original, Negative(original), QImage(5, 5, QImage::Format_Grayscale8)), Negative(original));
}

TEST(Selection, ZoomStepsAndTheFilterOfTheView) {
  struct Step { double from, in, out; };
  for (const Step s : {Step{100, 150, 75}, Step{50, 75, 25}, Step{1600, 1600, 1200}, Step{100.0 / 16, 12.5, 100.0 / 16}, Step{110, 150, 100}}) {
    EXPECT_DOUBLE_EQ(ZoomIn(s.from), s.in) << s.from;
    EXPECT_DOUBLE_EQ(ZoomOut(s.from), s.out) << s.from;
  }
  // A 2 x 2 checker at 400%: the nearest pixel keeps two colours, a filter blends them.
  QImage checker(2, 2, QImage::Format_RGB32);
  checker.setPixel(0, 0, qRgb(0, 0, 0));
  checker.setPixel(1, 1, qRgb(0, 0, 0));
  checker.setPixel(1, 0, qRgb(255, 255, 255));
  checker.setPixel(0, 1, qRgb(255, 255, 255));
  auto greys = [](const QImage& img) {
    QSet<int> s;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) s.insert(qGray(img.pixel(x, y)));
    return s;
  };
  const QImage nearest = ZoomedView(checker, 400, 0);
  EXPECT_EQ(nearest.size(), QSize(8, 8));
  EXPECT_EQ(greys(nearest), (QSet<int>{0, 255}));
  EXPECT_EQ(nearest.pixel(3, 3), qRgb(0, 0, 0));
  EXPECT_EQ(nearest.pixel(4, 3), qRgb(255, 255, 255));
  const QImage triangle = ZoomedView(checker, 400, 1);
  EXPECT_EQ(triangle.size(), QSize(8, 8));
  EXPECT_GT(greys(triangle).size(), 2);
  // 100% is the picture itself; zooms out of range are held to the limits.
  EXPECT_EQ(ZoomedView(checker, 100, 5), checker);
  EXPECT_EQ(ZoomedView(Gradient(64, 32), 1, 0).size(), QSize(4, 2));
  // A large picture is never zoomed past the view's pixel budget; small ones reach 16 times.
  EXPECT_DOUBLE_EQ(MaxZoomFor(QSize(100, 100)), kMaxZoom);
  EXPECT_NEAR(MaxZoomFor(QSize(4000, 3000)), 230.94, 0.01);
  EXPECT_DOUBLE_EQ(MaxZoomFor(QSize(20000, 20000)), 100);
}

}  // namespace
