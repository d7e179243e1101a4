// Graphic objects: unit conversions, selection handles, painting rules and the text dialog's
// effect on a text's box.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "label/objects/GraphicObjects.h"

namespace {

// The text dialog as the object sees it.
class FakeTextForm : public ITextPropForm {
 public:
  // Answers as if the user had pressed OK. The test below calls ShowInForm and ApplyForm itself
  // and changes the fields in between, as a user would.
  bool Execute() override { return true; }
  void SetSizeAndPosition(double l, double t, double w, double h) override { L = l; T = t; W = w; H = h; }
  double LeftValue() const override { return L; }
  double TopValue() const override { return T; }
  double WidthValue() const override { return W; }
  double HeightValue() const override { return H; }
  void SetText(const std::string& bytes) override { Text_ = bytes; }
  std::string Text() const override { return Text_; }
  void SetLabelFont(const TLabelFont& font) override { Font = font; }
  TLabelFont LabelFont() const override { return Font; }
  double L = 0, T = 0, W = 0, H = 0;
  std::string Text_;
  TLabelFont Font;
};

// Counts the pixels that are not pure white, so callers must fill the image with white before
// painting.
int InkPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != QColor(Qt::white)) ++n;
  return n;
}

}  // namespace

// Worked through for the first case: (1 + 100) * 0.5 = 50.5 goes to 50 and 5 * 0.5 = 2.5 to 2. In
// the second, 51.5 goes to 52 and 3.5 to 4, so rounding halves always up or always down would fail
// one of them.
TEST(GraphicObjects, ScreenRectangleRoundsHalvesToEven) {
  struct Case { double sx; std::int32_t left, width; int x, w; };
  // (left + 100) * sx and width * sx; .5 goes to the even neighbour.
  const Case cases[] = {{0.5, 1, 5, 50, 2}, {0.5, 3, 7, 52, 4}, {1.0, -100, 0, 0, 0}, {0.25, 2, 10, 26, 2}};
  for (const Case& c : cases) {
    TGraphicObjectList list;
    list.View.sx = list.View.sy = c.sx;
    auto* obj = new TGraphicObject(&list);
    obj->SetBounds(c.left, c.left, c.width, c.width);
    const QRect r = obj->GetScreenRect();
    EXPECT_EQ(r.x(), c.x) << c.sx << " " << c.left;
    EXPECT_EQ(r.width(), c.w) << c.sx << " " << c.width;
    // Pixels back to units.
    obj->SetScreenRect(QRect(r.x(), r.y(), 40, 40));
    // The way back starts from rounded pixels and need not restore the old value: left 1 became
    // pixel 50, and 50 / 0.5 - 100 gives 0.
    EXPECT_EQ(obj->Width(), RoundEven(40 / c.sx));
    EXPECT_EQ(obj->Left(), RoundEven(r.x() / c.sx) - 100);
  }
}

// With scale 1 and origin 0 a pixel equals a unit. Handles 1 to 4 are the corners, 5 and 6 the
// middles of the bottom and top edges, 7 and 8 those of the left and right; 9 stands for the rest
// of the object, as (6, 0) shows just beyond the first corner's handle.
TEST(GraphicObjects, HandlesAreFoundInTheirOrder) {
  TGraphicObjectList list;
  list.View.sx = list.View.sy = 1.0;
  list.View.ox = list.View.oy = 0;
  auto* obj = new TGraphicObject(&list);
  obj->SetBounds(0, 0, 100, 60);
  struct Case { QPoint p; int handle; };
  const Case cases[] = {{{0, 0}, 1},   {{99, 0}, 2},  {{0, 59}, 3},  {{99, 59}, 4}, {{47, 59}, 5},
                        {{47, 0}, 6},  {{0, 27}, 7},  {{94, 27}, 8}, {{50, 30}, 9}, {{6, 0}, 9}};
  for (const Case& c : cases) EXPECT_EQ(obj->HandleAt(c.p), c.handle) << c.p.x() << "," << c.p.y();
  // Tiny objects: the handles overlap and the first in the order wins.
  obj->SetBounds(0, 0, 4, 4);
  EXPECT_EQ(obj->HandleAt(QPoint(0, 0)), 1);
  // The right edge is exclusive: a width of 4 covers the pixels 0 to 3.
  EXPECT_TRUE(obj->HitTest(QPoint(3, 3)));
  EXPECT_FALSE(obj->HitTest(QPoint(4, 3)));
}

// The new height is the old one times new size over old size: 101 * 15 / 10 = 151.5, stored as
// 152. An unchanged size must leave the box alone.
TEST(GraphicObjects, FontSizeChangeScalesTheBoxByNewOverOld) {
  struct Case { int oldSize, newSize, height, expected; };
  const Case cases[] = {{20, 10, 200, 100}, {10, 20, 100, 200}, {12, 12, 90, 90}, {10, 15, 101, 152}};
  for (const Case& c : cases) {
    TGraphicObjectList list;
    auto* text = new TGraphicText(&list);
    text->SetAngle(90);  // no fitting, so only the dialog's rule changes the box
    TLabelFont f;
    f.Size = c.oldSize;
    text->SetFont(f);
    text->SetBounds(0, 0, 500, c.height);
    FakeTextForm form;
    text->ShowInForm(form);
    // The form works in centimetres and the object in tenths of a millimetre, hence the factor of
    // 100.
    EXPECT_DOUBLE_EQ(form.H, c.height / 100.0);
    form.Font.Size = c.newSize;
    text->ApplyForm(form);
    EXPECT_EQ(text->Height(), c.expected) << c.oldSize << "->" << c.newSize;
    EXPECT_EQ(text->Font().Size, c.newSize);
    // Applying the form marks the text as edited even when the size stays the same.
    EXPECT_EQ(text->Edited, 1);
  }
}

// Setting a text shrinks or widens an unrotated box to fit the words, while a text at 90 degrees
// keeps the bounds it was given.
TEST(GraphicObjects, NewTextIsOneCentimetreHighAndFitsOnlyUnrotated) {
  TGraphicObjectList list;
  auto* text = new TGraphicText(&list);
  EXPECT_EQ(text->Height(), 100);
  auto* rotated = new TGraphicText(&list);
  rotated->SetAngle(90);
  rotated->SetBounds(0, 0, 60, 1200);
  rotated->SetText("A long spine text");
  EXPECT_EQ(rotated->Width(), 60);
  EXPECT_EQ(rotated->Height(), 1200);
  text->SetText("Hello");
  EXPECT_LT(text->Height(), 100);
  EXPECT_GT(text->Width(), 0);
  const std::int32_t shortWidth = text->Width();
  text->SetText("Hello, a much longer line");
  EXPECT_GT(text->Width(), shortWidth);
}

// Unlike a plain text, this kind must not shrink to its words: 1000 units stay 1000.
TEST(GraphicObjects, SplitTextKeepsItsWidthWhenFitted) {
  TGraphicObjectList list;
  auto* track = new TSplitGraphicText(&list);
  track->SetBounds(100, 400, 1000, 40);
  track->SetText("1. A title that is long");
  EXPECT_EQ(track->Width(), 1000);
}

// The sizes run from a circle far too small for its letters to a roomy one, in both directions;
// something must be drawn each time.
TEST(GraphicObjects, TextAlongASmallCircleIsDrawnStraight) {
  for (int size : {4, 20, 60, 400}) {
    for (std::uint8_t clockwise : {0, 1}) {
      QImage img(300, 300, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      TGraphicObjectList list;
      list.View.sx = list.View.sy = 0.5;
      list.View.ox = list.View.oy = 0;
      list.View.Canvas = &p;
      auto* round = new TGraphicRoundText(&list);
      round->SetBounds(10, 10, size, size);
      round->ClockWise = clockwise;
      round->SetText("WWWW");
      list.PaintAll();
      p.end();
      EXPECT_GT(InkPixels(img), 0) << size;
      // The radius is in pixels: a box of 20 units is 10 pixels wide at scale 0.5, which gives 5.
      EXPECT_EQ(round->Radius, size / 2 / 2);
    }
  }
}

// Comparing the rows shows the bits at work: without 0x10 nothing is painted even when subsidiary
// lines are asked for, and with 0x20 the object appears only when they are. Adding 0x40 to a
// painted line leaves it painted.
TEST(GraphicObjects, PaintAllSkipsHiddenAndPrintsSubsidiaryLinesOnlyWhenAsked) {
  struct Case { std::uint8_t flags; bool subsidiary; bool painted; };
  const Case cases[] = {{0x11, false, true}, {0x01, true, false}, {0x31, true, true}, {0x31, false, false},
                        {0x71, true, true}};
  for (const Case& c : cases) {
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TGraphicObjectList list;
    list.View.Canvas = &p;
    list.View.SubsidiaryLines = c.subsidiary;
    auto* s = new TGraphicShape(&list);
    s->SetBounds(-80, -80, 100, 100);
    s->Brush.Color = 0;
    s->Flags = c.flags;
    list.PaintAll();
    // The painter has to finish before the image it draws on is examined.
    p.end();
    EXPECT_EQ(InkPixels(img) > 0, c.painted) << int(c.flags) << " " << c.subsidiary;
  }
}

// Index 0 is the back and the last index the front. The list goes from a, b, c to c, a, b, then to
// c, b, a, and ends as c, a.
TEST(GraphicObjects, OrderAndDeletion) {
  TGraphicObjectList list;
  auto* a = new TGraphicObject(&list);
  auto* b = new TGraphicObject(&list);
  auto* c = new TGraphicObject(&list);
  TGraphicObject* deleting = nullptr;
  list.OnObjectDeleting = [&](TGraphicObject* o) { deleting = o; };
  c->SendToBack();
  EXPECT_EQ(list.Items(0), c);
  a->BringToFront();
  EXPECT_EQ(list.Items(2), a);
  b->Delete();
  EXPECT_EQ(deleting, b);
  EXPECT_EQ(list.Count(), 2);
  // After Delete the pointer b serves only as a value to compare and must not be dereferenced.
  EXPECT_EQ(list.IndexOf(b), -1);
}

// File colours keep red in the lowest byte and blue in the third, so red 1, green 2, blue 3 is
// 0x030201. A value with the top bit set is not such a triple: 0x80000005 must give white, not a
// red of 5.
TEST(GraphicObjects, ColoursOfFiles) {
  EXPECT_EQ(ColorFromWin(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(ColorFromWin(0xFF0000), QColor(0, 0, 255));
  EXPECT_EQ(ColorToWin(QColor(1, 2, 3)), 0x030201);
  EXPECT_EQ(ColorFromWin(static_cast<std::int32_t>(0x80000005)), QColor(Qt::white));
}
