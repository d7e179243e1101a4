// The geometry of the disc size bar as a pure function of the project and the bar's width: the
// segments of the tracks (or of the album), the overflow mark of a project larger than the disc,
// the megabyte scale and the "Current Size:" text. The widget (DiscSizeBar.h) only paints it.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class TVideoCD;

namespace orv::authoring::ui {

enum class TSegmentColour { Highlight, Red, Plain };

struct TSizeSegment {
  int Left = 0;
  int Right = 0;
  TSegmentColour Colour = TSegmentColour::Plain;
  bool operator==(const TSizeSegment&) const = default;
};

struct TSizeTick {
  int X = 0;
  int Length = 2;          // 6 every 100 MB, 4 every 50 MB, else 2
  int Megabytes = 0;       // the tick's place on the scale
  bool Labelled = false;   // "<Megabytes> MB" is written centred under it
};

struct TSizeBarLayout {
  // Segments lie between y = kBarTop and kBarBottom.
  static constexpr int kBarTop = 2;
  static constexpr int kBarBottom = 8;
  static constexpr int kFirstLeft = 15;
  std::int64_t CapacitySectors = 0;  // 0: no disc size known, nothing but the text is drawn
  double PixelsPerSector = 0;
  std::vector<TSizeSegment> Segments;
  // The project passes the disc: the last segment is cut and a triangle follows at this point.
  bool Overflow = false;
  int OverflowX = 0;
  int OverflowY = 0;
  TSegmentColour OverflowColour = TSegmentColour::Plain;
  std::vector<TSizeTick> Ticks;
  int LabelStep = 10;  // ticks (of 10 MB) between two labels
  std::int64_t TotalBytes = 0;
  QString TotalText;  // "  Current Size:" and the byte total
};

// Sectors of the data track of a project (its fixed size in MiB).
std::int64_t DataTrackSectors(const TVideoCD& project);

// The bar for a paint box `width` pixels wide whose widest label ("0000 MB") is `labelWidth`
// pixels. A box too narrow for a scale (30 pixels or less) gets no segments and no scale.
TSizeBarLayout LayoutSizeBar(const TVideoCD& project, int width, int labelWidth);

}  // namespace orv::authoring::ui
