/*
 * Builds selection masks, limits edits to them and works out the zoomed view. A mask is a grey
 * picture the size of the edited one, where any non-zero byte counts as selected. SelectionMask
 * draws it from a shape, SelectionBounds finds its extent for CropToSelection, and KeepOutside
 * puts the original pixels back where the mask is 0, which is how FillSelection confines its
 * colour. Separately, MaxZoomFor caps the zoom that ZoomedView hands to Resample.
 */
#include "authoring/picture/Selection.h"

#include "authoring/picture/PictureOps.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace orv::picture {

QImage SelectionMask(QSize size, TSelectionShape shape, const QRect& rect, const QPolygon& outline) {
  QImage mask(size, QImage::Format_Grayscale8);
  mask.fill(0);
  const QRect r = rect.normalized();
  if (shape == TSelectionShape::Rectangle) {
    const QRect inside = r.intersected(mask.rect());
    for (int y = inside.top(); y <= inside.bottom() && !inside.isEmpty(); ++y)
      std::fill_n(mask.scanLine(y) + inside.left(), inside.width(), uchar(255));
    return mask;
  }
  // Shapes are filled without antialiasing, so a pixel is either selected or not; a pixel counts
  // when its centre lies inside the outline.
  // The pixels a free-hand outline passes through are selected too.
  QPainterPath path;
  if (shape == TSelectionShape::Ellipse) {
    if (r.isEmpty()) return mask;
    path.addEllipse(QRectF(r));
  } else {
    if (outline.size() < 3) return mask;
    // Outline points are pixel indexes, so the half-pixel shift puts each vertex on its pixel's
    // centre.
    path.addPolygon(QPolygonF(outline).translated(0.5, 0.5));
    path.closeSubpath();
    path.setFillRule(Qt::OddEvenFill);
  }
  QPainter painter(&mask);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPath(path);
  if (shape == TSelectionShape::FreeHand) {
    // A pen of width 0 draws a line one pixel wide at any scale; it adds the edge pixels that the
    // fill by centres can miss.
    painter.setPen(QPen(Qt::white, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(outline);
  }
  return mask;
}

QRect SelectionBounds(const QImage& mask) {
  // The start values lie outside the mask, so the first selected pixel replaces them all, and
  // right stays -1 when nothing is selected.
  int left = mask.width(), right = -1, top = mask.height(), bottom = -1;
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < mask.width(); ++x)
      if (line[x]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage KeepOutside(const QImage& original, const QImage& edited, const QImage& mask) {
  // A null mask means no selection, so the edit applies to the whole picture; a mask of zeros
  // gives back the original's pixels.
  if (mask.isNull() || edited.size() != original.size() || mask.size() != original.size()) return edited;
  const QImage before = original.convertToFormat(QImage::Format_ARGB32);
  QImage out = edited.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    const uchar* m = mask.constScanLine(y);
    const auto* src = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (!m[x]) dst[x] = src[x];
  }
  return edited.hasAlphaChannel() || original.hasAlphaChannel() ? out : out.convertToFormat(QImage::Format_RGB32);
}

QImage CropToSelection(const QImage& picture, const QImage& mask, const QColor& outside) {
  const QRect bounds = mask.size() == picture.size() ? SelectionBounds(mask) : QRect();
  if (bounds.isEmpty()) return picture;
  QImage out = picture.copy(bounds).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    // The mask is not cropped, so its reads are shifted: with bounds starting at row 10, output
    // row 0 uses mask row 10.
    const uchar* m = mask.constScanLine(y + bounds.top()) + bounds.left();
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (!m[x]) dst[x] = outside.rgba();
  }
  return outside.alpha() == 255 ? out.convertToFormat(QImage::Format_RGB32) : out;
}

QImage FillSelection(const QImage& picture, const QImage& mask, const QColor& color) {
  QImage filled(picture.size(), picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  filled.fill(color);
  return KeepOutside(picture, filled, mask);
}

namespace {
// Whole steps from 1/16 to 16 times, with the usual stops between 1 and 2.
constexpr std::array<double, 13> kSteps = {100.0 / 16, 12.5, 25, 50, 75, 100, 150, 200, 300, 400, 800, 1200, 1600};
}  // namespace

double ZoomIn(double percent) {
  for (double s : kSteps)
    if (s > percent + 1e-9) return s;
  return kMaxZoom;
}

double ZoomOut(double percent) {
  for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
    if (*it < percent - 1e-9) return *it;
  return kMinZoom;
}

double MaxZoomFor(QSize size) {
  const double pixels = double(std::max(1, size.width())) * std::max(1, size.height());
  // Pixels grow with the square of the zoom, hence the root: 8000 x 4000 is 32e6 pixels, so the
  // cap is about 141 per cent.
  return std::clamp(100.0 * std::sqrt(kMaxViewPixels / pixels), 100.0, kMaxZoom);
}

QImage ZoomedView(const QImage& picture, double percent, int filter) {
  if (picture.isNull()) return picture;
  const double f = std::clamp(percent, kMinZoom, MaxZoomFor(picture.size())) / 100.0;
  if (std::abs(f - 1.0) < 1e-9) return picture;
  // A side rounded to 0 would make Resample return the picture at full size, so each is at least
  // 1.
  const QSize size(std::max(1, int(std::lround(picture.width() * f))), std::max(1, int(std::lround(picture.height() * f))));
  return Resample(picture, size, filter);
}

}  // namespace orv::picture
