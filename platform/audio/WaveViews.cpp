/*
 * Draws audio data in Qt widgets and turns mouse positions on them back into sample positions. The
 * owner hands data in through setters, which store it and request a repaint; the paint handlers
 * then work from the stored fields and the current widget size. Mouse handlers go the other way:
 * they convert a pixel to a sample, change the state and emit a signal. The setters themselves
 * emit nothing, so a position signalled by one view can be set on another without starting a loop.
 * Free functions at the top do the pixel scaling and cut a wave's length into the labelled
 * segments that the mark bar paints.
 */
#include "platform/audio/WaveViews.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orv::wavetools {

// Scales linearly and does not clamp, so a pixel outside the bar gives a sample outside 0 to
// length. With width 200 and length 1000, pixel 50 is sample 250.
std::int64_t SampleOfPixel(int x, int width, std::int64_t length) {
  if (width <= 0) return 0;
  return std::llround(static_cast<double>(x) * static_cast<double>(length) / width);
}

// Divides by the samples per pixel: at length 1000 and width 200 that is 5, so sample 250 lands on
// pixel 50. The length check avoids dividing by zero; the result is not limited to the bar.
int PixelOfSample(std::int64_t sample, int width, std::int64_t length) {
  if (length <= 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(sample) / (static_cast<double>(length) / width)));
}

// Expects the splits in ascending order, since each segment starts where the previous one ended.
// Length 100, splits {40} and track number 3 give 0 to 40 as "Track 3" and 40 to 100 as "Track 4".
std::vector<TBarSegment> TrackBarSegments(std::int64_t length, const std::vector<std::int64_t>& splits, int trackNumber) {
  std::vector<TBarSegment> out;
  std::int64_t start = 0;
  // Runs one step past the last split, so the stretch up to the end of the wave gets its segment
  // too; without splits that is the whole wave.
  for (std::size_t i = 0; i <= splits.size(); ++i) {
    const std::int64_t end = i < splits.size() ? splits[i] : length;
    const QString number = QString::number(static_cast<int>(i) + trackNumber);
    out.push_back({start, end, QStringLiteral("Track ") + number, number});
    start = end;
  }
  return out;
}

std::vector<TBarSegment> IndexBarSegments(std::int64_t length, const std::vector<std::int32_t>& marks,
                                          const std::vector<std::int64_t>& splits) {
  std::vector<TBarSegment> out;
  std::int64_t start = 0;
  int n = 1;
  for (std::size_t i = 0; i <= marks.size(); ++i) {
    const std::int64_t end = i < marks.size() ? marks[i] : length;
    // The test uses the segment's start and comes before the label is made, so the segment
    // beginning at a split is itself number 1. Marks {10, 20, 30} with a split at 20 are numbered
    // 1, 2, 1, 2. A split that is not also a mark never equals a start and has no effect.
    if (std::find(splits.begin(), splits.end(), start) != splits.end()) n = 1;
    const QString number = QString::number(n);
    out.push_back({start, end, QStringLiteral("Index ") + number, number});
    ++n;
    start = end;
  }
  return out;
}

// A mark exactly at the position counts, so the position belongs to the segment that begins there:
// marks {10, 20} and position 10 give 1. With ascending marks the result is the index into what
// IndexBarSegments returns.
int SegmentOf(const std::vector<std::int32_t>& marks, std::int64_t position) {
  return static_cast<int>(std::count_if(marks.begin(), marks.end(), [&](std::int32_t m) { return m <= position; }));
}

// Splits by integer division, for example 3723004 ms into 1 h, 2 min, 3 s and 4 ms, giving
// "1:02:03.004". Minutes wrap at 60 because the hours are put in front separately.
QString TimeText(std::int64_t ms) {
  const std::int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
  QString t = QStringLiteral("%1:%2.%3").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0')).arg(f, 3, 10, QLatin1Char('0'));
  return h > 0 ? QString::number(h) + QLatin1Char(':') + t : t;
}

// --- the range both views show ---

void TSampleRangeView::SetLocator(std::int64_t position) {
  FLocator = position;
  update();
}

// Clamped because a drag can leave the widget and deliver pixels below 0 or beyond the width.
// std::clamp needs FFrom not above FTo, which the SetRange methods of both subclasses ensure.
std::int64_t TSampleRangeView::SampleAt(int x) const {
  return std::clamp<std::int64_t>(FFrom + SampleOfPixel(x, width(), FTo - FFrom), FFrom, FTo);
}

// Not clamped: a sample outside the visible range gets a pixel outside the widget, where painting
// is clipped away. An empty range puts everything at pixel 0.
int TSampleRangeView::XOf(std::int64_t sample) const { return PixelOfSample(sample - FFrom, width(), FTo - FFrom); }

// --- wave view ---

TWaveView::TWaveView(QWidget* parent) : TSampleRangeView(parent) {
  setMinimumHeight(60);
  // paintEvent fills the whole widget itself, so a background fill by Qt beforehand would be
  // wasted.
  setAutoFillBackground(false);
}

// Keeps the pointer and copies no samples, so the wave must stay alive until another wave or null
// is set. Range, markers, locator and selection start afresh, because positions from the previous
// wave mean nothing in this one.
void TWaveView::SetWave(const orv::audio::TWaveBuffer* wave) {
  FWave = wave;
  const std::int64_t n = wave ? wave->Samples() : 0;
  FFrom = 0;
  FTo = n;
  FLocator = 0;
  FA = 0;
  FB = n;
  FSelStart = FSelEnd = -1;
  update();
}

// A negative start is raised to 0 and a reversed range collapses to an empty one. The end is not
// checked against the wave; paintEvent limits its reads instead.
void TWaveView::SetRange(std::int64_t from, std::int64_t to) {
  FFrom = std::max<std::int64_t>(0, from);
  FTo = std::max(FFrom, to);
  update();
}

void TWaveView::SetMarkers(std::int64_t a, std::int64_t b) {
  FA = a;
  FB = b;
  update();
}

// A start of -1 means no selection. SelectionMade comes from the mouse release, not from here.
void TWaveView::SetSelection(std::int64_t start, std::int64_t end) {
  FSelStart = start;
  FSelEnd = end;
  update();
}

void TWaveView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(16, 24, 32));
  const int w = width(), h = height();
  const std::int64_t span = FTo - FFrom;
  // Painted before the wave so that the trace stays visible on top of the selection.
  if (FSelStart >= 0 && FSelEnd > FSelStart)
    p.fillRect(QRect(QPoint(XOf(FSelStart), 0), QPoint(XOf(FSelEnd), h)), QColor(60, 70, 120));
  if (FWave && span > 0 && !FWave->Empty()) {
    // Channels beyond the second are not drawn. Mono uses the full height, stereo gives each
    // channel half of it.
    const int channels = std::min(FWave->Format().Channels, 2);
    const int laneH = h / channels;
    p.setPen(QColor(90, 220, 120));
    for (int c = 0; c < channels; ++c) {
      const int mid = laneH * c + laneH / 2;
      for (int x = 0; x < w; ++x) {
        // Each column ends where the next one begins: with a span of 1000 on 200 pixels, column 10
        // covers samples 50 to 55 from FFrom. When zoomed in below one sample per pixel, a + 1
        // still gives the column a sample to show, and the limit to Samples() stops reads past the
        // end of the wave.
        const std::int64_t a = FFrom + span * x / w;
        const std::int64_t b = std::min(FWave->Samples(), std::max(a + 1, FFrom + span * (x + 1) / w));
        // Starting both at 0 makes each column reach the lane's middle line, so the trace is a
        // filled shape; a column past the wave's end leaves just a dot on that line.
        int lo = 0, hi = 0;
        // Long stretches are sampled: a pixel of the whole wave stands for thousands of samples.
        const std::int64_t step = std::max<std::int64_t>(1, (b - a) / 256);
        // The step keeps the reads per column below 512 however long the wave is: 100000 samples
        // give a step of 390 and 257 reads.
        for (std::int64_t s = a; s < b; s += step) {
          const int v = FWave->At(s, c);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        // Full scale fills half a lane, and positive values go up because y grows downwards. In a
        // lane of 100 pixels a value of 16384 is drawn 25 pixels above the middle.
        p.drawLine(x, mid - hi * (laneH / 2) / 32768, x, mid - lo * (laneH / 2) / 32768);
      }
    }
  }
  p.setPen(QColor(255, 200, 0));
  p.drawLine(XOf(FA), 0, XOf(FA), 6);
  p.drawLine(XOf(FB), 0, XOf(FB), 6);
  p.setPen(QColor(255, 80, 80));
  p.drawLine(XOf(FLocator), 0, XOf(FLocator), h);
}

// The pressed sample becomes the fixed end of a possible drag. The old selection is cleared at
// once, so a plain click leaves none.
void TWaveView::mousePressEvent(QMouseEvent* e) {
  FDragFrom = SampleAt(static_cast<int>(e->position().x()));
  FLocator = FDragFrom;
  emit LocatorMoved(FLocator);
  if (FSelectable) SetSelection(-1, -1);
}

void TWaveView::mouseMoveEvent(QMouseEvent* e) {
  if (!FSelectable || FDragFrom < 0) return;
  const std::int64_t at = SampleAt(static_cast<int>(e->position().x()));
  // The smaller position goes first, so dragging to the left works too: a press at 500 dragged to
  // 300 selects 300 to 500.
  SetSelection(std::min(FDragFrom, at), std::max(FDragFrom, at));
}

void TWaveView::mouseReleaseEvent(QMouseEvent*) {
  // The check on the selection keeps a click without a drag from being reported as an empty
  // selection.
  if (FSelectable && FSelStart >= 0 && FSelEnd > FSelStart) emit SelectionMade(FSelStart, FSelEnd);
  FDragFrom = -1;
}

// --- mark bar ---

TMarkBar::TMarkBar(QWidget* parent) : QWidget(parent) { setFixedHeight(18); }

// The length sets the scale of the whole bar and should be the one the segments were built with.
// Selected is an index into the segments; -1 matches none.
void TMarkBar::SetSegments(std::vector<TBarSegment> segments, std::int64_t length, int selected) {
  FSegments = std::move(segments);
  FLength = length;
  FSelected = selected;
  update();
}

void TMarkBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().button());
  const int w = width();
  for (std::size_t i = 0; i < FSegments.size(); ++i) {
    const auto& s = FSegments[i];
    // The right edge is one pixel less because QRect includes both corners; otherwise neighbours
    // would share a column. On 200 pixels for 1000 samples, 250 to 500 covers pixels 50 to 99 and
    // the next segment starts at 100. A segment too short for a pixel ends before it starts and is
    // skipped.
    const int x0 = PixelOfSample(s.Start, w, FLength), x1 = PixelOfSample(s.End, w, FLength) - 1;
    if (x1 < x0) continue;
    const QRect r(QPoint(x0, 0), QPoint(x1, height() - 1));
    p.fillRect(r, static_cast<int>(i) == FSelected ? QColor(Qt::red) : palette().highlight().color());
    p.setPen(Qt::white);
    const QFontMetrics fm(font());
    // Tries the full label, then the number alone, and leaves the segment blank if neither fits.
    if (fm.horizontalAdvance(s.Label) < r.width())
      p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, s.Label);
    else if (fm.horizontalAdvance(s.Number) < r.width())
      p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, s.Number);
  }
}

void TMarkBar::mousePressEvent(QMouseEvent* e) {
  FPressX = static_cast<int>(e->position().x());
  FPressSample = SampleOfPixel(FPressX, width(), FLength);
}

// Reports the sample that was pressed, not the one under the mouse now, so moving before letting
// go does not change the target.
void TMarkBar::mouseReleaseEvent(QMouseEvent*) { emit Released(FPressSample); }

void TMarkBar::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt delivers a double click in place of the second press, so the position has to be recorded
  // here. The release that follows still emits Released, after DoubleClicked.
  mousePressEvent(e);
  emit DoubleClicked(FPressSample);
}

// --- spectrum ---

TSpectrumView::TSpectrumView(QWidget* parent) : QWidget(parent) { setMinimumHeight(40); }

// Peaks rise at once with a louder value and otherwise sink by 1.5 dB per call: a peak of -10
// followed by -30 becomes -11.5. How fast they fall therefore depends on how often this is called.
// They are kept up for every kind, and a changed number of bins starts them again from -140.
void TSpectrumView::SetValues(std::vector<float> db) {
  FValues = std::move(db);
  if (FPeaks.size() != FValues.size()) FPeaks.assign(FValues.size(), -140.0f);
  for (std::size_t i = 0; i < FValues.size(); ++i) FPeaks[i] = std::max(FPeaks[i] - 1.5f, FValues[i]);
  update();
}

void TSpectrumView::SetKind(int kind) {
  FKind = std::clamp(kind, 0, 5);
  update();
}

void TSpectrumView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (FValues.empty()) return;
  const int w = width(), h = height();
  // A logarithmic frequency axis from bin 1; -90 dB at the bottom, 0 dB at the top.
  auto yOf = [&](float db) { return static_cast<int>(h - (std::clamp(db, -90.0f, 0.0f) + 90.0f) / 90.0f * h); };
  const double bins = static_cast<double>(FValues.size());
  QPoint last(-1, -1);
  for (int x = 0; x < w; ++x) {
    // The bin is the number of bins raised to the fraction of the width: with 1024 bins, the left
    // edge shows bin 1 and the middle bin 32. The upper clamp keeps the index inside FValues.
    const auto bin = static_cast<std::size_t>(std::clamp(std::pow(bins, static_cast<double>(x) / w), 1.0, bins - 1));
    const int y = yOf(FValues[bin]);
    p.setPen(QColor(0, 200, 255));
    // Kinds 3 and 5 both take the default branch. Kind 4 draws its peak dot and falls through to
    // the same bar.
    switch (FKind) {
      case 0: p.drawPoint(x, y); break;
      case 1: if (last.x() >= 0) p.drawLine(last, QPoint(x, y)); break;
      case 2: if (x % 3 == 0) p.drawLine(x, h, x, y); break;
      case 4: p.drawPoint(x, yOf(FPeaks[bin])); [[fallthrough]];
      default: p.drawLine(x, h, x, y); break;
    }
    last = QPoint(x, y);
  }
}

void TSpectrumView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  auto* group = new QActionGroup(&menu);
  int tag = 0;
  // The order of the texts is the numbering of the kinds, since the running tag is what SetKind
  // receives. It has to match the switch in paintEvent.
  for (const char* text : {"Dots", "Lines", "Vertical lines", "Bars", "Peaks", "Scroll"}) {
    QAction* a = menu.addAction(QString::fromLatin1(text));
    a->setCheckable(true);
    a->setChecked(tag == FKind);
    a->setActionGroup(group);
    // The tag is captured by value; by reference, every action would see the count left after the
    // loop.
    connect(a, &QAction::triggered, this, [this, tag] { SetKind(tag); });
    ++tag;
  }
  menu.exec(e->globalPos());
}

void TSpectrumView::mouseDoubleClickEvent(QMouseEvent*) {
  // Steps through the six kinds and wraps from 5 to 0.
  SetKind((FKind + 1) % 6);
}

// --- oscilloscope and spectrogram ---

TOscilloscopeView::TOscilloscopeView(QWidget* parent) : QWidget(parent) { setMinimumSize(120, 40); }

void TOscilloscopeView::SetBlock(orv::audio::TWaveBuffer block) {
  FBlock = std::move(block);
  update();
}

void TOscilloscopeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const int w = width(), h = height();
  p.setPen(QColor(0, 90, 0));
  // The middle line is drawn before the check for an empty block, so a scope without data still
  // shows it.
  p.drawLine(0, h / 2, w, h / 2);
  if (FBlock.Empty()) return;
  const int channels = std::min(FBlock.Format().Channels, 2);
  const QColor colours[2] = {QColor(80, 255, 80), QColor(255, 220, 60)};
  for (int c = 0; c < channels; ++c) {
    p.setPen(colours[c]);
    QPoint last;
    for (int x = 0; x < w; ++x) {
      // Takes one sample per column without searching for extremes. As x stays below w, the index
      // stays inside the block: with 1000 samples on 200 pixels, the last column reads sample 995.
      const std::int64_t s = FBlock.Samples() * x / std::max(w, 1);
      // Both channels swing around the same middle line and are told apart by colour, unlike the
      // separate lanes of the wave view.
      const QPoint pt(x, h / 2 - FBlock.At(s, c) * (h / 2) / 32768);
      if (x > 0) p.drawLine(last, pt);
      last = pt;
    }
  }
}

TSpectrogramView::TSpectrogramView(QWidget* parent) : QWidget(parent) { setMinimumSize(120, 40); }

void TSpectrogramView::AddSpectrum(const std::vector<float>& db) {
  if (db.empty()) return;
  const int w = std::max(width(), 1), h = std::max(height(), 1);
  // The picture holds one pixel per widget pixel, so the first spectrum after a resize starts a
  // new black image and the history is lost.
  if (FImage.size() != QSize(w, h)) {
    FImage = QImage(w, h, QImage::Format_RGB32);
    FImage.fill(Qt::black);
  }
  // Move everything one column to the left and draw the new spectrum at the right edge.
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(FImage.scanLine(y));
    // Copying forwards is fine for these overlapping ranges because the target lies before the
    // source. With a width of 1 nothing is copied.
    std::copy(line + 1, line + w, line);
    const double bins = static_cast<double>(db.size());
    // Uses the logarithmic axis of the spectrum view turned upright: the bottom row is bin 1 and
    // higher frequencies lie above it.
    const auto bin = static_cast<std::size_t>(std::clamp(std::pow(bins, static_cast<double>(h - 1 - y) / h), 1.0, bins - 1));
    const float level = (std::clamp(db[bin], -90.0f, 0.0f) + 90.0f) / 90.0f;
    // Level drives hue and brightness together, from black at -90 dB through dark blue to full red
    // at 0 dB.
    line[w - 1] = QColor::fromHsvF(0.66f * (1.0f - level), 1.0f, level).rgb();
  }
  update();
}

void TSpectrogramView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (FImage.isNull())
    p.fillRect(rect(), Qt::black);
  else
    p.drawImage(rect(), FImage);
}

// ---- TMarkerPanel -------------------------------------------------------------------------

namespace {
constexpr int kFlagWidth = 12;  // a marker's flag is this wide beside its line
}

TMarkerPanel::TMarkerPanel(QWidget* parent) : TSampleRangeView(parent) {
  setFixedHeight(fontMetrics().height() + 8);
  setToolTip(QStringLiteral("Drag marker A or B to set the play range; click to move the locator"));
}

// Unlike the wave view's SetRange, this takes the start as it is; DragTo keeps dragged positions
// within 0 and the wave's length.
void TMarkerPanel::SetRange(std::int64_t from, std::int64_t to, std::int64_t length) {
  FFrom = from;
  FTo = std::max(to, from);
  FLength = std::max<std::int64_t>(length, 0);
  update();
}

void TMarkerPanel::SetMarkers(std::int64_t a, std::int64_t b) {
  FA = a;
  FB = std::max(a, b);
  update();
}

void TMarkerPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const int h = height();
  if (FTo <= FFrom) return;
  const int xa = XOf(FA), xb = XOf(FB);
  p.fillRect(QRect(QPoint(xa, 0), QPoint(xb, h - 1)), palette().midlight());
  // A's flag stands right of its line, B's left of it: both stay in sight at the range's ends
  // and apart when the markers meet.
  auto flag = [&](int x, const QString& name, bool left) {
    p.setPen(QColor(160, 110, 0));
    p.drawLine(x, 0, x, h - 1);
    const QRect box(left ? x - kFlagWidth : x, 1, kFlagWidth, fontMetrics().height());
    p.fillRect(box, QColor(255, 200, 0));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, name);
  };
  flag(xa, QStringLiteral("A"), false);
  flag(xb, QStringLiteral("B"), true);
  const int xl = XOf(FLocator);
  p.setPen(QColor(255, 80, 80));
  p.setBrush(QColor(255, 80, 80));
  p.drawLine(xl, 0, xl, h - 1);
  p.drawPolygon(QPolygon({QPoint(xl - 5, h - 1), QPoint(xl + 5, h - 1), QPoint(xl, h - 7)}));
}

// The flag areas tested here mirror the boxes drawn in paintEvent and must change together with
// them. A is tested first, so it wins where the two flags overlap.
void TMarkerPanel::mousePressEvent(QMouseEvent* e) {
  const int x = static_cast<int>(e->position().x());
  const bool inFlags = e->position().y() <= fontMetrics().height() + 1;
  auto onFlag = [&](std::int64_t marker, bool left) {
    const int mx = XOf(marker);
    return inFlags && (left ? x >= mx - kFlagWidth && x <= mx : x >= mx && x <= mx + kFlagWidth);
  };
  if (onFlag(FA, false))
    FDrag = TDrag::A;
  else if (onFlag(FB, true))
    FDrag = TDrag::B;
  else
    FDrag = TDrag::Locator;
  // A flag keeps where it was grabbed: the marker moves by what the mouse moves.
  FGrab = FDrag == TDrag::A ? x - XOf(FA) : FDrag == TDrag::B ? x - XOf(FB) : 0;
  // Pressing a flag alone moves nothing; the locator follows the press at once.
  if (FDrag == TDrag::Locator) DragTo(x);
}

void TMarkerPanel::mouseMoveEvent(QMouseEvent* e) {
  if (FDrag != TDrag::None) DragTo(static_cast<int>(e->position().x()));
}

void TMarkerPanel::mouseReleaseEvent(QMouseEvent* e) {
  // The last position is applied before FDrag is reset, because DragTo chooses what to move by
  // FDrag.
  if (FDrag != TDrag::None) DragTo(static_cast<int>(e->position().x()));
  FDrag = TDrag::None;
}

void TMarkerPanel::DragTo(int x) {
  // SampleAt already limits the position to the visible range; the second clamp covers a range
  // that reaches beyond the wave.
  const std::int64_t at = std::clamp<std::int64_t>(SampleAt(x - FGrab), 0, FLength);
  switch (FDrag) {
    case TDrag::Locator:
      FLocator = at;
      update();
      emit LocatorMoved(at);
      break;
    case TDrag::A:
      // A stops at B: with B at 500, a drag to 700 leaves A at 500. If that changes nothing, the
      // method returns without a signal, so resting or releasing in place does not repeat
      // MarkersMoved. The locator case has no such check and emits each time.
      if (std::min(at, FB) == FA) return;
      SetMarkers(std::min(at, FB), FB);
      emit MarkersMoved(FA, FB);
      break;
    case TDrag::B:
      if (std::max(at, FA) == FB) return;
      SetMarkers(FA, std::max(at, FA));
      emit MarkersMoved(FA, FB);
      break;
    case TDrag::None:
      break;
  }
}

// ---- TTimePanel ---------------------------------------------------------------------------

TTimePanel::TTimePanel(QWidget* parent) : QWidget(parent) { setFixedHeight(fontMetrics().height() + 8); }

void TTimePanel::SetRange(std::int64_t from, std::int64_t to, int rate) {
  FFrom = from;
  FTo = std::max(to, from);
  // StepMs and paintEvent divide by the rate, so zero or a negative one is replaced.
  FRate = rate > 0 ? rate : 44100;
  update();
}

// Picks the first, and so the finest, step whose count of intervals is within the number of labels
// that fit. If 10 labels fit over 60000 ms, a step of 5000 would need 12 and is passed over, and
// 10000 needs 6 and is taken.
std::int64_t TTimePanel::StepMs() const {
  const std::int64_t spanMs = (FTo - FFrom) * 1000 / FRate;
  const int labelWidth = fontMetrics().horizontalAdvance(QStringLiteral("00:00.000")) + 16;
  const int labels = std::max(1, width() / labelWidth);
  for (std::int64_t step : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000,
                            300000, 600000, 900000, 1800000, 3600000})
    if (spanMs / step <= labels) return step;
  return 7200000;
}

void TTimePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().windowText().color());
  p.drawLine(0, 0, width(), 0);
  if (FTo <= FFrom || width() <= 1) return;
  const std::int64_t step = StepMs();
  const std::int64_t fromMs = FFrom * 1000 / FRate, toMs = FTo * 1000 / FRate;
  // Rounds the start up to a multiple of the step, so ticks keep round times while the range
  // scrolls: from 1234 ms with a step of 500 the first tick is at 1500.
  for (std::int64_t ms = (fromMs + step - 1) / step * step; ms <= toMs; ms += step) {
    // Goes back from milliseconds to samples before scaling. Using width() - 1 puts the end of the
    // range on the last visible pixel.
    const int x = static_cast<int>((ms * FRate / 1000 - FFrom) * (width() - 1) / (FTo - FFrom));
    p.drawLine(x, 0, x, 5);
    p.drawText(x + 2, 4 + fontMetrics().ascent(), TimeText(ms));
  }
}

// ---- TEnvelopeView ------------------------------------------------------------------------

TEnvelopeView::TEnvelopeView(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(40);
  setToolTip(QStringLiteral("Volume envelope: click to add a point, drag a point to move it"));
}

// Sorts because drawing, inserting and the neighbour limits while dragging all rely on ascending
// positions.
void TEnvelopeView::SetPoints(std::vector<orv::audio::TEnvelopePoint> points) {
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.Position < b.Position; });
  FPoints = std::move(points);
  update();
}

void TEnvelopeView::SetRange(std::int64_t from, std::int64_t to, std::int64_t length) {
  FFrom = from;
  FTo = std::max(to, from);
  FLength = length;
  update();
}

// The pixel is clamped first, so a drag beyond the edge stops at the visible range, and the result
// is then held within the wave. XOf is its counterpart, with the same width - 1 scale.
std::int64_t TEnvelopeView::SampleAt(int x) const {
  const int w = std::max(1, width() - 1);
  return std::clamp<std::int64_t>(FFrom + (FTo - FFrom) * std::clamp(x, 0, w) / w, 0, FLength);
}

int TEnvelopeView::XOf(std::int64_t sample) const {
  if (FTo <= FFrom) return 0;
  return static_cast<int>((sample - FFrom) * (width() - 1) / (FTo - FFrom));
}

// The top row is the maximum and the bottom row 0. With a height of 101, y 25 gives 24576, and YOf
// turns that back into 25.
int TEnvelopeView::ValueAt(int y) const {
  const int h = std::max(1, height() - 1);
  return std::clamp(orv::audio::kEnvelopeMax - std::clamp(y, 0, h) * orv::audio::kEnvelopeMax / h, 0, orv::audio::kEnvelopeMax);
}

int TEnvelopeView::YOf(int value) const {
  return (orv::audio::kEnvelopeMax - value) * (height() - 1) / orv::audio::kEnvelopeMax;
}

void TEnvelopeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), isEnabled() ? QColor(16, 24, 16) : QColor(48, 48, 48));
  p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
  p.drawLine(0, YOf(orv::audio::kEnvelopeUnity), width(), YOf(orv::audio::kEnvelopeUnity));
  if (FPoints.empty() || FTo <= FFrom) return;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 200, 0), 1.5));
  QPolygon line;
  // The level before the first and after the last point is theirs.
  line << QPoint(0, YOf(FPoints.front().Value));
  // Points outside the visible range are included, so the lines crossing the view's edges keep
  // their true slope.
  for (const auto& pt : FPoints) line << QPoint(XOf(pt.Position), YOf(pt.Value));
  line << QPoint(width(), YOf(FPoints.back().Value));
  p.drawPolyline(line);
  p.setBrush(QColor(255, 200, 0));
  for (const auto& pt : FPoints) p.drawRect(XOf(pt.Position) - 2, YOf(pt.Value) - 2, 5, 5);
}

void TEnvelopeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || FTo <= FFrom) return QWidget::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  for (std::size_t i = 0; i < FPoints.size(); ++i)
    if (std::abs(XOf(FPoints[i].Position) - at.x()) <= 4 && std::abs(YOf(FPoints[i].Value) - at.y()) <= 4) {
      FDragging = static_cast<int>(i);
      return;
    }
  const orv::audio::TEnvelopePoint added{SampleAt(at.x()), ValueAt(at.y())};
  // Inserts behind any points at the same position, which keeps the order. The new point's index
  // goes into FDragging, so the same press can carry on dragging it.
  const auto place = std::upper_bound(FPoints.begin(), FPoints.end(), added.Position,
                                      [](std::int64_t s, const auto& pt) { return s < pt.Position; });
  FDragging = static_cast<int>(FPoints.insert(place, added) - FPoints.begin());
  update();
  emit Changed();
}

void TEnvelopeView::mouseMoveEvent(QMouseEvent* event) {
  if (FDragging < 0) return QWidget::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  const auto i = static_cast<std::size_t>(FDragging);
  // The neighbours' positions are the limits, so the order and the index in FDragging stay valid:
  // between points at 100 and 300, a drag to 450 stops at 300. Equal positions are allowed, which
  // makes a vertical step possible. The first and last points are bounded by the wave's ends.
  const std::int64_t low = i > 0 ? FPoints[i - 1].Position : 0;
  const std::int64_t high = i + 1 < FPoints.size() ? FPoints[i + 1].Position : FLength;
  FPoints[i].Position = std::clamp(SampleAt(at.x()), low, high);
  FPoints[i].Value = ValueAt(at.y());
  update();
  emit Changed();
}

void TEnvelopeView::mouseReleaseEvent(QMouseEvent* event) {
  if (FDragging < 0) return QWidget::mouseReleaseEvent(event);
  FDragging = -1;
  // Emitted at the end of each drag, even if the point was only clicked, so a listener also learns
  // when the editing is finished.
  emit Changed();
}

}  // namespace orv::wavetools
