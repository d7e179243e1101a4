/*
 * Turns a project's sizes into the text and pixel geometry of a disc-usage bar, without drawing
 * it. LayoutSizeBar first totals the bytes, then derives one pixels-per-sector scale from the
 * disc's capacity and uses it for both the segments and the ticks, so the two line up. An album
 * becomes a single segment; a video project gets the data track followed by its videos, until one
 * passes the box.
 */
#include "authoring/ui/SizeBarLayout.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/VideoCD.h"

#include <algorithm>
#include <cmath>

namespace orv::authoring::ui {

namespace {

constexpr std::int64_t kSector = 2048;
constexpr std::int64_t kMiB = 1048576;
// 10 MiB is 10485760 bytes, or 5120 sectors of 2048 bytes.
constexpr std::int64_t kSectorsPer10MiB = 5120;
// The length given to a segment whose size came out negative (a damaged item), drawn in red.
constexpr std::int64_t kBrokenLength = 20000;

// A processed video counts with the size of its processed file, the others with that of their
// source file.
std::int64_t ItemBytes(const TVideoObject& v) { return v.VideoFileProcessed ? v.ProcessedFileSize : v.VideoFileSize; }

// Bytes the album adds beyond its pictures' project total: the HTML pages and the originals.
std::int64_t AlbumExtraBytes(const TVideoCD& project) {
  std::int64_t extra = 0;
  for (const auto& album : project.Albums)
    for (const auto& picture : album->Items) {
      if (project.IncludeHTML) extra += 40960;
      if (project.IncludeOrigFiles) extra += picture->FileSize;
    }
  return extra;
}

}  // namespace

std::int64_t DataTrackSectors(const TVideoCD& project) {
  // Widened before multiplying, because 2048 MiB in bytes already exceeds a 32-bit int. 10 MiB
  // gives 5120 sectors.
  return std::int64_t(project.VideoCDISOTrackFixedSize) * kMiB / kSector;
}

TSizeBarLayout LayoutSizeBar(const TVideoCD& project, int width, int labelWidth) {
  TSizeBarLayout bar;
  const bool album = project.WorkMode == wmPhotoAlbum;
  const std::int64_t extra = album ? AlbumExtraBytes(project) : 0;
  bar.TotalBytes = std::int64_t(project.VideoCDISOTrackFixedSize) * kMiB;
  if (album) {
    bar.TotalBytes += extra + project.TotalSize;
  } else {
    for (const auto& v : project.Videos) bar.TotalBytes += ItemBytes(*v);
  }
  bar.TotalText = QStringLiteral("  Current Size:") + QStringLiteral("     ") + FormatByteSize(bar.TotalBytes);

  bar.CapacitySectors = DiscCapacitySectors(project.CDSize);
  // The total and its text are set by now, so they are valid even when there is no scale to lay
  // out. The check also keeps the divisor and the scale positive.
  if (bar.CapacitySectors <= 0 || width <= 30) return bar;
  const double s = double(width - 30) / double(bar.CapacitySectors);
  bar.PixelsPerSector = s;

  // Segments, from left to right, each 2 pixels apart; the first one that passes the box is cut
  // and ends the row.
  int left = TSizeBarLayout::kFirstLeft;
  const auto place = [&](std::int64_t length, TSegmentColour colour) {
    // The 2-pixel gap is taken out of the segment, not added, so gaps do not shift later segments
    // against the scale. At 0.002 pixels per sector, 50000 sectors advance left by 100 and right
    // ends at left + 98. A zero length leaves left where it is.
    int right = int(std::llround(double(length) * s)) + left - 2;
    if (right > width - 2) {
      right = width - 14;
      bar.Segments.push_back({left, right, colour});
      bar.Overflow = true;
      bar.OverflowX = right + 1;
      bar.OverflowY = TSizeBarLayout::kBarTop - 2;
      bar.OverflowColour = colour;
      return false;
    }
    bar.Segments.push_back({left, right, colour});
    left = right + 2;
    return true;
  };
  if (album) {
    const std::int64_t length = project.TotalSize / kSector + DataTrackSectors(project) + extra / kSector;
    if (length >= 0) place(length, TSegmentColour::Highlight);
  } else {
    const bool hasVideos = !project.Videos.empty();
    // Index 0 is the data track and i is video i - 1, hence the inclusive bound.
    for (std::size_t i = 0; i <= project.Videos.size(); ++i) {
      std::int64_t length = i == 0 ? DataTrackSectors(project) : ItemBytes(*project.Videos[i - 1]) / kSector;
      TSegmentColour colour = TSegmentColour::Plain;
      if (length < 0) {
        colour = TSegmentColour::Red;
        length = kBrokenLength;
      } else if (hasVideos) {
        // The i == 0 test must come first, as it keeps Videos[i - 1] from being read for the data
        // track.
        colour = i == 0 || project.Videos[i - 1]->VideoFileProcessed ? TSegmentColour::Highlight : TSegmentColour::Red;
      }
      if (!place(length, colour)) break;
    }
  }

  // The scale: a tick every 10 MiB, labels as often as their width allows.
  const int labelSlots = std::max(1, width / std::max(1, labelWidth));
  const std::int64_t ticks = bar.CapacitySectors / kSectorsPer10MiB;
  const std::int64_t hundreds = ticks / 10;
  // The step counts ticks and is a multiple of 10, so labels fall on the longest ticks. With 64
  // ticks there are 6 hundreds; 3 slots give (6 / 3 + 1) * 10 = 30, labelling 0, 300 and 600.
  bar.LabelStep = labelSlots < hundreds ? int((hundreds / labelSlots + 1) * 10) : 10;
  for (std::int64_t d = 0; d <= ticks; ++d) {
    TSizeTick tick;
    tick.X = int(std::llround(double(d * kSectorsPer10MiB) * s)) + TSizeBarLayout::kFirstLeft;
    tick.Length = d % 10 == 0 ? 6 : d % 5 == 0 ? 4 : 2;
    tick.Megabytes = int(d * 10);
    tick.Labelled = d % bar.LabelStep == 0;
    bar.Ticks.push_back(tick);
  }
  return bar;
}

}  // namespace orv::authoring::ui
