// Selections of the picture editor and the zoomed view of a picture. A selection is a mask over
// the picture (Format_Grayscale8, 255 inside, 0 outside) made from a rectangle, an ellipse, a
// free-hand outline or the magic wand; operations that honour the selection change only the
// pixels inside it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPolygon>
#include <QRect>
#include <QSize>

namespace orv::picture {

enum class TSelectionShape { Rectangle, Ellipse, FreeHand };

// The mask of a shape over a picture of the size: the rectangle (or the ellipse inside it) or
// the free-hand outline (closed, filled by the odd-even rule), clipped to the picture.
QImage SelectionMask(QSize size, TSelectionShape shape, const QRect& rect, const QPolygon& outline = {});
// The smallest rectangle holding every selected pixel (empty for an empty mask).
QRect SelectionBounds(const QImage& mask);
// The edited picture's pixels inside the mask and the original's outside it. The two pictures
// and the mask must have one size; otherwise the edited picture is returned as it is.
QImage KeepOutside(const QImage& original, const QImage& edited, const QImage& mask);
// The picture cut to the selection's bounds, the pixels outside the selection given the colour
// (transparent unless said).
QImage CropToSelection(const QImage& picture, const QImage& mask, const QColor& outside = Qt::transparent);
// The selected pixels set to the colour.
QImage FillSelection(const QImage& picture, const QImage& mask, const QColor& color);

// Zoom of the editor's view, in per cent: the steps a click of the zoom tool moves between.
double ZoomIn(double percent);
double ZoomOut(double percent);
constexpr double kMinZoom = 100.0 / 16, kMaxZoom = 1600;
// The largest zoom at which the view of a picture of the size stays within kMaxViewPixels, so a
// large picture zoomed in never needs gigabytes (at least 100, at most kMaxZoom).
constexpr double kMaxViewPixels = 64e6;
double MaxZoomFor(QSize size);
// The picture as the view shows it at the zoom, resampled with the zoom filter (the indexes of
// FilterNames; 0 takes the nearest pixel).
QImage ZoomedView(const QImage& picture, double percent, int filter);

}  // namespace orv::picture
