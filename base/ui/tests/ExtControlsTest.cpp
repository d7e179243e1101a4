#include "base/ui/ExtControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>
#include <QFocusEvent>

namespace {

TEST(ExtendedHint, CommandsFixedWidthColourAndLines) {
  TExtendedHint hint;
  THintInfo info = hint.Process("&Line1@Line2|long help text", 0);
  EXPECT_EQ(info.MaxWidth, 150);
  EXPECT_EQ(info.Text, "Line1\nLine2");
  EXPECT_FALSE(info.HasColor);

  info = hint.Process("#Coloured", 0x0000FF);  // 0x00BBGGRR: red
  EXPECT_TRUE(info.HasColor);
  EXPECT_EQ(info.Color, QColor(255, 0, 0));
  EXPECT_EQ(info.Text, "Coloured");
  EXPECT_EQ(info.MaxWidth, 0);

  hint.SetFixedWitdh(99);
  EXPECT_EQ(hint.FixedWitdh(), 150);
  hint.SetFixedWitdh(100);
  EXPECT_EQ(hint.FixedWitdh(), 100);

  hint.CmdsEnabled = false;
  EXPECT_EQ(hint.Process("&a@b", 0).Text, "&a@b");
}

TEST(FormatFloat, SectionsPlacesAndSeparators) {
  const struct {
    const char* format;
    double value;
    const char* out;
  } cases[] = {
      {"0.00, %;(0.00, %)", 12.5, "12.50 %"},
      {"0.00, %;(0.00, %)", -12.5, "(12.50 %)"},
      {"0.00, %;(0.00, %)", 1234.5, "1,234.50 %"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0.0#", 2.5, "2.5"},
      {"0.0#", 2.125, "2.13"},
      {"0", -3, "-3"},
      {"0.00;-0.00;'zero'", 0, "zero"},
      {"#.##", 0.5, ".5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value), QString::fromUtf8(c.out)) << c.format << " " << c.value;
  EXPECT_EQ(FormatFloat("0.00", 3.25, ',', '.'), "3,25");
}

TEST(FloatEdit, ParsesParenthesesSeparatorsAndKeepsValueOnNoDigits) {
  TFloatEdit edit;
  edit.SetDecimalSeparator('.');
  edit.setText("(1,234.50)");
  EXPECT_DOUBLE_EQ(double(edit.Value()), -1234.5);
  EXPECT_EQ(edit.text(), "(1,234.50 %)");
  edit.setText("abc");
  EXPECT_DOUBLE_EQ(double(edit.Value()), -1234.5);
  edit.setText("1.2.3");  // does not convert: beep, value kept
  EXPECT_DOUBLE_EQ(double(edit.Value()), -1234.5);
  EXPECT_EQ(edit.BeepCount(), 1);
  edit.setText("7-");
  EXPECT_DOUBLE_EQ(double(edit.Value()), -7.0);
  edit.SetDisplayFormat("0.0");
  EXPECT_EQ(edit.text(), "-7.0");
}

TEST(IntegerEdit, NonNumbersReadZeroAndEmptyBecomesZeroOnLeaving) {
  TIntegerEdit edit;
  edit.setText("12a");
  EXPECT_EQ(edit.Value(), 0);
  edit.SetValue(42);
  EXPECT_EQ(edit.text(), "42");
  EXPECT_EQ(edit.Value(), 42);
  edit.setText("");
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(&edit, &out);
  EXPECT_EQ(edit.text(), "0");
}

TEST(ReadOnlyEdit, EllipsisAndTextAsHint) {
  TReadOnlyEdit edit;
  edit.SetTextAsHint(true);
  edit.setText("/home/user/a/very/long/path/to/some/folder/file.iso");
  EXPECT_EQ(edit.toolTip(), edit.text());
  edit.SetPathEllipsis(true);
  const QString shown = edit.DisplayText(120);
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("iso"));  // a path ellipsis keeps the end of the path
  edit.SetPathEllipsis(false);
  EXPECT_TRUE(edit.DisplayText(120).startsWith("/home"));
  EXPECT_TRUE(edit.isReadOnly());
  EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
}

TEST(ExtTrackBar, SelectionOnlyWhenEnabledAndNotZero) {
  TExtTrackBar bar;
  bar.SetSelStart(10);
  EXPECT_FALSE(bar.HasSelection());
  bar.SetEnableSelection(true);
  EXPECT_TRUE(bar.HasSelection());
  bar.SetSelStart(0);
  bar.SetSelEnd(0);
  EXPECT_FALSE(bar.HasSelection());
}

TEST(ToolbarPanel, AlignAreaAndIgnoredValues) {
  TToolbarPanel panel;
  panel.resize(100, 33);
  panel.SetBorderWidth(3);
  EXPECT_EQ(panel.AlignRect(), QRect(3, 3, 94, 27));
  panel.SetBorderWidth(-1);
  EXPECT_EQ(panel.BorderWidth(), 3);
  panel.SetViewStyle(TToolbarPanel::tvsNewStyle);
  panel.SetClientWidth(60);
  EXPECT_EQ(panel.AlignRect(), QRect(0, 1, 60, 31));
}

class PieTest : public ::testing::Test {
 protected:
  static int Count(const QImage& img, const QColor& c, int maxY) {
    int n = 0;
    for (int y = 0; y < maxY; ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFF) == (c.rgb() & 0xFFFFFF)) ++n;
    return n;
  }
  TChart3DPie pie;
};

TEST_F(PieTest, ZeroIsAllFreeFullIsAllUsedWithUsedWall) {
  const QSize size(135, 75);
  pie.SetValue(0);
  QImage img = pie.Render(size);
  EXPECT_EQ(Count(img, pie.UsedColor, 75), 0);
  EXPECT_GT(Count(img, pie.FreeColor, 75), 3000);
  EXPECT_EQ(QColor(img.pixel(135 / 2, 75 - 5)), pie.FreeShadowColor);

  pie.SetValue(100);
  img = pie.Render(size);
  EXPECT_EQ(Count(img, pie.FreeColor, 75), 0);
  EXPECT_GT(Count(img, pie.UsedColor, 75), 3000);
  EXPECT_EQ(QColor(img.pixel(135 / 2, 75 - 5)), pie.UsedShadowColor);  // the lower wall
}

TEST_F(PieTest, QuarterIsUsedFromTheLeftClockwiseAndMaximumZeroIgnored) {
  pie.SetMaximum(0);
  EXPECT_EQ(pie.Maximum(), 100);
  pie.SetValue(25);
  const QImage img = pie.Render(QSize(135, 75));
  // Top face: upper-left quarter used, the rest free.
  EXPECT_EQ(QColor(img.pixel(40, 20)), pie.UsedColor);
  EXPECT_EQ(QColor(img.pixel(95, 20)), pie.FreeColor);
  EXPECT_EQ(QColor(img.pixel(67, 50)), pie.FreeColor);
  pie.SetValue(-5);
  EXPECT_EQ(pie.Value(), 25);
  pie.SetDepth(-1);
  EXPECT_EQ(pie.Depth(), 10);
}

TEST_F(PieTest, ThreeQuartersSplitsTheVisibleWall) {
  pie.SetValue(60);  // end point on the lower half of the top face, right of the centre: (121, 51)
  const QImage img = pie.Render(QSize(135, 75));
  // The used part ends at the lower right: the wall right of the edge line is in the used shadow,
  // the rest of the visible wall in the free shadow.
  EXPECT_EQ(QColor(img.pixel(121, 56)), pie.LineColor);
  EXPECT_EQ(QColor(img.pixel(123, 56)), pie.UsedShadowColor);
  EXPECT_EQ(QColor(img.pixel(119, 58)), pie.FreeShadowColor);
  EXPECT_EQ(QColor(img.pixel(20, 62)), pie.FreeShadowColor);
  EXPECT_EQ(QColor(img.pixel(110, 20)), pie.UsedColor);
}

// A status-bar text panel in a bar with a stretching neighbour: as wide as its text where the bar
// has room (the text shown whole, no tool tip), its panel width where it has not (the text shown
// cut with the ellipsis, the whole text in the tool tip).
TEST(StatusPanelTextTest, GrowsToItsTextOrCutsItAndTellsItInTheToolTip) {
  const QString text = QStringLiteral("The copy job has ended: the verification found differences.");
  QStatusBar bar;
  auto* panel = new TStatusPanelText(120, &bar);
  auto* rest = new QLabel(QStringLiteral("x"), &bar);
  bar.addWidget(panel);
  bar.addWidget(rest, 1);
  panel->setText(text);
  const int wide = panel->sizeHint().width() + 200;
  bar.resize(wide, 24);
  bar.show();
  QApplication::processEvents();
  EXPECT_EQ(panel->text(), text);
  EXPECT_EQ(panel->ShownText(), text);
  EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(text));
  EXPECT_TRUE(panel->toolTip().isEmpty());

  bar.resize(160, 24);
  QApplication::processEvents();
  EXPECT_GE(panel->width(), 120);
  EXPECT_NE(panel->ShownText(), text);
  EXPECT_TRUE(panel->ShownText().endsWith(QChar(0x2026))) << panel->ShownText().toStdString();
  EXPECT_EQ(panel->toolTip(), text);

  // Room again: whole, and the tool tip goes.
  bar.resize(wide, 24);
  QApplication::processEvents();
  EXPECT_EQ(panel->ShownText(), text);
  EXPECT_TRUE(panel->toolTip().isEmpty());
}

}  // namespace
