// The displays of the audio tools: a wave view (whole wave or a zoomed range, with locator,
// markers A and B and a selection), the bars of index marks and track split points, and a
// spectrum.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "platform/audio/WaveBuffer.h"

namespace orv::wavetools {

// Sample of a pixel X on a bar Width wide showing Length samples, and back (rounded).
std::int64_t SampleOfPixel(int x, int width, std::int64_t length);
int PixelOfSample(std::int64_t sample, int width, std::int64_t length);

// One labelled stretch of a mark bar.
struct TBarSegment {
  std::int64_t Start = 0, End = 0;
  QString Label;   // "Track 3", "Index 2"
  QString Number;  // the number alone, shown when the label does not fit
};
// The track bar: one segment per part, numbered from TrackNumber.
std::vector<TBarSegment> TrackBarSegments(std::int64_t length, const std::vector<std::int64_t>& splits, int trackNumber);
// The index bar: one segment per index stretch, numbered from 1 and again from 1 behind a split
// point (a split point is also a mark).
std::vector<TBarSegment> IndexBarSegments(std::int64_t length, const std::vector<std::int32_t>& marks,
                                          const std::vector<std::int64_t>& splits);
// The number of marks before Position (the segment it lies in).
int SegmentOf(const std::vector<std::int32_t>& marks, std::int64_t position);

// What the wave view and the marker panel share: a visible range of samples across the width,
// the locator and markers A and B in it.
class TSampleRangeView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::int64_t From() const { return FFrom; }
  std::int64_t To() const { return FTo; }
  void SetLocator(std::int64_t position);
  std::int64_t Locator() const { return FLocator; }
  std::int64_t MarkerA() const { return FA; }
  std::int64_t MarkerB() const { return FB; }
  // The sample under pixel X (within the visible range), and the pixel of a sample.
  std::int64_t SampleAt(int x) const;
  int XOf(std::int64_t sample) const;

 signals:
  void LocatorMoved(std::int64_t position);

 protected:
  std::int64_t FFrom = 0, FTo = 0, FLocator = 0, FA = 0, FB = 0;
};

class TWaveView : public TSampleRangeView {
  Q_OBJECT
 public:
  explicit TWaveView(QWidget* parent = nullptr);

  void SetWave(const orv::audio::TWaveBuffer* wave);
  // The visible range (samples).
  void SetRange(std::int64_t from, std::int64_t to);
  void SetMarkers(std::int64_t a, std::int64_t b);
  // Selection by dragging (the zoom view); the full view only moves the locator.
  void SetSelectable(bool selectable) { FSelectable = selectable; }
  std::int64_t SelStart() const { return FSelStart; }
  std::int64_t SelEnd() const { return FSelEnd; }
  void SetSelection(std::int64_t start, std::int64_t end);

 signals:
  void SelectionMade(std::int64_t start, std::int64_t end);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  const orv::audio::TWaveBuffer* FWave = nullptr;
  std::int64_t FSelStart = -1, FSelEnd = -1, FDragFrom = -1;
  bool FSelectable = false;
};

// A bar of labelled segments (index marks or track parts) with a highlighted one.
class TMarkBar : public QWidget {
  Q_OBJECT
 public:
  explicit TMarkBar(QWidget* parent = nullptr);
  void SetSegments(std::vector<TBarSegment> segments, std::int64_t length, int selected = -1);
  // The last press: its pixel and the sample it stands for.
  int PressX() const { return FPressX; }
  std::int64_t PressSample() const { return FPressSample; }

 signals:
  void Released(std::int64_t sample);
  void DoubleClicked(std::int64_t sample);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  std::vector<TBarSegment> FSegments;
  std::int64_t FLength = 0;
  int FSelected = -1;
  int FPressX = 0;
  std::int64_t FPressSample = 0;
};

// The marker panel over a range of samples (the zoom view's): markers A and B as flags at the
// top, the stretch between them shaded, and the locator. Pressing a flag drags that marker (A
// never past B, B never before A, both within the wave); pressing elsewhere moves the locator.
class TMarkerPanel : public TSampleRangeView {
  Q_OBJECT
 public:
  explicit TMarkerPanel(QWidget* parent = nullptr);
  // The visible range and the wave's length (where the markers may go).
  void SetRange(std::int64_t from, std::int64_t to, std::int64_t length);
  // B is kept at or after A.
  void SetMarkers(std::int64_t a, std::int64_t b);

 signals:
  // A marker was dragged (while it moves and when it is let go).
  void MarkersMoved(std::int64_t a, std::int64_t b);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void DragTo(int x);
  std::int64_t FLength = 0;
  enum class TDrag { None, Locator, A, B } FDrag = TDrag::None;
  int FGrab = 0;  // pixels from the dragged marker's line to where its flag was grabbed
};

// A time ruler over a range of samples: ticks at a round step (so that labels do not crowd)
// labelled with their time ("mm:ss.mmm").
class TTimePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TTimePanel(QWidget* parent = nullptr);
  void SetRange(std::int64_t from, std::int64_t to, int rate = 44100);
  // The step between labelled ticks (milliseconds) for the current width.
  std::int64_t StepMs() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::int64_t FFrom = 0, FTo = 0;
  int FRate = 44100;
};

// The volume envelope over the visible range: its points (0 to 32768, 16384 the unchanged volume)
// joined by lines, the unchanged level dotted. A click adds a point there; dragging a point moves
// it, never past its neighbours. Changed whenever a point is added or moved.
class TEnvelopeView : public QWidget {
  Q_OBJECT
 public:
  explicit TEnvelopeView(QWidget* parent = nullptr);
  void SetPoints(std::vector<orv::audio::TEnvelopePoint> points);
  const std::vector<orv::audio::TEnvelopePoint>& Points() const { return FPoints; }
  // The visible range (samples) and the wave's length (where points may go).
  void SetRange(std::int64_t from, std::int64_t to, std::int64_t length);
  std::int64_t SampleAt(int x) const;
  int XOf(std::int64_t sample) const;
  int ValueAt(int y) const;
  int YOf(int value) const;

 signals:
  void Changed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::vector<orv::audio::TEnvelopePoint> FPoints;
  std::int64_t FFrom = 0, FTo = 0, FLength = 0;
  int FDragging = -1;
};

// Spectrum of the audio at a position: kinds 0 dots, 1 lines, 2 vertical lines, 3 bars, 4 peaks,
// 5 scroll (drawn as bars with a fading trace).
class TSpectrumView : public QWidget {
  Q_OBJECT
 public:
  explicit TSpectrumView(QWidget* parent = nullptr);
  void SetValues(std::vector<float> db);
  void SetKind(int kind);
  int Kind() const { return FKind; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  // "Dots", "Lines", "Vertical lines", "Bars", "Peaks", "Scroll": the checked one is the kind.
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  std::vector<float> FValues, FPeaks;
  int FKind = 3;
};

// The last block of the output as a trace per channel.
class TOscilloscopeView : public QWidget {
  Q_OBJECT
 public:
  explicit TOscilloscopeView(QWidget* parent = nullptr);
  void SetBlock(orv::audio::TWaveBuffer block);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  orv::audio::TWaveBuffer FBlock;
};

// Spectra over time: each new spectrum is a column at the right, older ones move left.
class TSpectrogramView : public QWidget {
  Q_OBJECT
 public:
  explicit TSpectrogramView(QWidget* parent = nullptr);
  void AddSpectrum(const std::vector<float>& db);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage FImage;
};

// Milliseconds as "h:mm:ss.mmm" (hours only when there are some).
QString TimeText(std::int64_t milliseconds);

}  // namespace orv::wavetools
