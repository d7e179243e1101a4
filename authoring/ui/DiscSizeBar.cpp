/*
 * Draws the project's space use as coloured segments over an MB scale and writes the total into a
 * label. LayoutSizeBar works out the positions from the project, and the paint box turns them into
 * pixels. Refresh sets the label at once and queues a repaint; the paint compares the label again,
 * so bar and text follow the project together.
 */
#include "authoring/ui/DiscSizeBar.h"

#include "authoring/core/MainFormServices.h"
#include "authoring/ui/SizeBarLayout.h"

#include <QPainter>
#include <QPolygon>
#include <QVBoxLayout>

#include <algorithm>

namespace orv::authoring::ui {

class TDiscSizeBar::TPaintBox : public QWidget {
 public:
  TPaintBox(TDiscSizeBar& owner) : QWidget(&owner), FOwner(owner) { setAutoFillBackground(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TVideoCD* project = FOwner.FMain.Project.get();
    // Without a project only the filled background shows.
    if (!project) return;
    QPainter p(this);
    QFont font = p.font();
    font.setPointSize(7);
    p.setFont(font);
    const QFontMetrics metrics(font);
    const TSizeBarLayout bar = LayoutSizeBar(*project, width(), metrics.horizontalAdvance(QStringLiteral("0000 MB")));
    // The text goes with the picture: both are read from the project on every paint.
    if (FOwner.FCurrentSize->text() != bar.TotalText) FOwner.FCurrentSize->setText(bar.TotalText);
    const auto colour = [&](TSegmentColour c) {
      switch (c) {
        case TSegmentColour::Highlight: return palette().color(QPalette::Highlight);
        case TSegmentColour::Red: return QColor(Qt::red);
        case TSegmentColour::Plain: break;
      }
      return palette().color(QPalette::Window).darker(115);
    };
    // Right is exclusive, while a QRect made of two points includes both: Left 10 and Right 30
    // fill pixels 10 to 29. Empty segments are left out.
    for (const TSizeSegment& s : bar.Segments)
      if (s.Right > s.Left)
        p.fillRect(QRect(QPoint(s.Left, TSizeBarLayout::kBarTop), QPoint(s.Right - 1, TSizeBarLayout::kBarBottom - 1)),
                 colour(s.Colour));
    if (bar.Overflow) {
      // A right-pointing triangle after the cut segment.
      const int x = bar.OverflowX, y = bar.OverflowY;
      p.setPen(Qt::NoPen);
      p.setBrush(colour(bar.OverflowColour));
      p.drawPolygon(QPolygon({QPoint(x + 2, y + 1), QPoint(x + 8, y + 6), QPoint(x + 2, y + 11)}));
    }
    p.setPen(Qt::black);
    for (const TSizeTick& t : bar.Ticks) {
      p.drawLine(t.X, TSizeBarLayout::kBarBottom, t.X, TSizeBarLayout::kBarBottom + t.Length - 1);
      if (!t.Labelled) continue;
      const QString text = QStringLiteral("%1 MB").arg(t.Megabytes);
      // Centred under the tick but not cut at the left: a 40 pixel text at X 10 would begin at -10
      // and is moved to 0.
      const int left = std::max(0, t.X - metrics.horizontalAdvance(text) / 2);
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(left, 14 + metrics.ascent(), text);
      p.setPen(Qt::black);
    }
  }

 private:
  TDiscSizeBar& FOwner;
};

TDiscSizeBar::TDiscSizeBar(TMainFormServices& main, QWidget* parent, QLabel* currentSize)
    : QWidget(parent), FMain(main), FPaintBox(new TPaintBox(*this)), FCurrentSize(currentSize ? currentSize : new QLabel(this)) {
  setObjectName(QStringLiteral("CDSizeBar"));
  FPaintBox->setObjectName(QStringLiteral("pbCDSize"));
  if (!currentSize) FCurrentSize->setObjectName(QStringLiteral("lCurrentSize"));
  // A whole-number scale: 96 and 144 dpi give 1, 192 gives 2. The paint box is then 32 or 40
  // pixels high.
  const int scale = std::max(1, logicalDpiY() / 96);
  FPaintBox->setFixedHeight(scale * 8 + 24);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FPaintBox);
  if (!currentSize) layout->addWidget(FCurrentSize);
  setFixedHeight(scale * 12 + 32 + (currentSize ? 0 : FCurrentSize->sizeHint().height()));
  Refresh();
}

QWidget* TDiscSizeBar::PaintBox() const { return FPaintBox; }

void TDiscSizeBar::Refresh() {
  const TVideoCD* project = FMain.Project.get();
  // Only TotalText is taken from this layout, so no real widths are passed.
  FCurrentSize->setText(project ? LayoutSizeBar(*project, 0, 1).TotalText : QString());
  FPaintBox->update();
}

}  // namespace orv::authoring::ui
