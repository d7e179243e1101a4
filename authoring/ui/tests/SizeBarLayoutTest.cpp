// The size bar's geometry from a project: segments, colours, the overflow cut, the scale's label
// step and narrow boxes.
#include "authoring/ui/SizeBarLayout.h"

#include "authoring/core/VideoCD.h"

#include <gtest/gtest.h>

namespace {

using namespace orv::authoring::ui;

// Checks the numbers LayoutSizeBar returns for a project, a box width and a label width, without
// painting anything. Sizes go from bytes to sectors of 2048 bytes and then to pixels, starting at
// x = 15 with 30 pixels of the width left unused. Every video project carries 5 MiB for the data
// track, so that amount is part of each expected total.
constexpr std::int64_t kMiB = 1048576;

// A processed item gets a converted size of half its source, so the result reveals which of the
// two sizes the layout used.
TVideoCD Project(std::initializer_list<std::pair<std::int64_t, bool>> videos, int cdSize = 0) {
  TVideoCD p;
  p.CDSize = cdSize;
  for (auto [bytes, processed] : videos) {
    auto v = std::make_unique<TVideoObject>();
    v->VideoFileSize = bytes;
    v->VideoFileProcessed = processed;
    v->ProcessedFileSize = processed ? bytes / 2 : 0;
    p.Videos.push_back(std::move(v));
    ++p.NumTracks;
  }
  return p;
}

TEST(SizeBarLayout, NewProjectShowsTheDataTrackInGrey) {
  const TVideoCD p = Project({});
  const TSizeBarLayout bar = LayoutSizeBar(p, 1030, 40);
  EXPECT_EQ(bar.CapacitySectors, 378880);
  ASSERT_EQ(bar.Segments.size(), 1u);
  // 2560 sectors at 1000 / 378880 pixels a sector: 7 pixels from 15.
  EXPECT_EQ(bar.Segments[0], (TSizeSegment{15, 20, TSegmentColour::Plain}));
  EXPECT_FALSE(bar.Overflow);
  EXPECT_EQ(bar.TotalBytes, 5 * kMiB);
  EXPECT_EQ(bar.TotalText, QStringLiteral("  Current Size:     5.00 MB"));
}

TEST(SizeBarLayout, SegmentsFollowTracksAndTheirState) {
  struct Case {
    bool processed;
    TSegmentColour colour;
    std::int64_t sectors;
  };
  for (const Case& c : {Case{false, TSegmentColour::Red, 51200}, Case{true, TSegmentColour::Highlight, 25600}}) {
    SCOPED_TRACE(c.processed);
    const TVideoCD p = Project({{100 * kMiB, c.processed}});
    const TSizeBarLayout bar = LayoutSizeBar(p, 1030, 40);
    ASSERT_EQ(bar.Segments.size(), 2u);
    EXPECT_EQ(bar.Segments[0].Colour, TSegmentColour::Highlight);
    EXPECT_EQ(bar.Segments[1].Left, bar.Segments[0].Right + 2);
    EXPECT_EQ(bar.Segments[1].Colour, c.colour);
    // A segment ends two pixels short of its share, which leaves the gap before the next one. In
    // the empty project above, 2560 sectors round to 7 pixels, so the segment runs from 15 to 15 +
    // 7 - 2 = 20.
    EXPECT_EQ(bar.Segments[1].Right - bar.Segments[1].Left + 2, int(std::llround(c.sectors * bar.PixelsPerSector)));
    EXPECT_EQ(bar.TotalBytes, 5 * kMiB + (c.processed ? 50 : 100) * kMiB);
  }
}

TEST(SizeBarLayout, ProjectLargerThanTheDiscIsCutWithAMark) {
  // The processed video counts as 300 MiB. Data track and first video reach 505 MiB, the second
  // passes 740 at 805 and is cut, and the third is left out.
  const TVideoCD p = Project({{500 * kMiB, false}, {600 * kMiB, true}, {300 * kMiB, false}});
  const TSizeBarLayout bar = LayoutSizeBar(p, 630, 40);
  EXPECT_TRUE(bar.Overflow);
  ASSERT_EQ(bar.Segments.size(), 3u) << "the segment after the cut one is not drawn";
  EXPECT_EQ(bar.Segments.back().Right, 630 - 14);
  EXPECT_EQ(bar.OverflowX, 630 - 13);
  // The mark takes the colour of the segment that was cut, here the processed video.
  EXPECT_EQ(bar.OverflowColour, TSegmentColour::Highlight);
  // The same project on a 120-minute disc fits.
  const TVideoCD big = Project({{500 * kMiB, false}, {600 * kMiB, true}, {300 * kMiB, false}}, 4);
  // The total is 5 + 500 + 300 + 300 = 1105 MiB, just below the 1106 of this disc.
  EXPECT_FALSE(LayoutSizeBar(big, 630, 40).Overflow);
}

TEST(SizeBarLayout, ScaleAndNarrowBoxes) {
  struct Case {
    int width, labelWidth, cdSize;
    bool scale;
    int labelStep;
  };
  // The expected steps double from 10 until the hundreds fit the places. For 11 hundreds in 3
  // places, step 20 still needs 5.5 places and step 40 needs 2.75.
  const Case cases[] = {
      {1030, 40, 0, true, 10},  // 25 label places, 7 hundreds of MiB
      {200, 40, 0, true, 20},   // 5 places for 7 hundreds: every 200 MB
      {130, 40, 4, true, 40},   // 3 places for 11 hundreds
      {35, 40, 0, true, 80},    // less than one label wide: one place
      {31, 0, 0, true, 10},     // no label width known: no division by it
      {30, 40, 0, false, 10},   // no room for a scale
      {0, 40, 0, false, 10},
      {-5, 40, 0, false, 10},
      {1030, 40, 9, false, 10},  // a disc size outside the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.labelWidth << " " << c.cdSize);
    const TVideoCD p = Project({{900 * kMiB, false}}, c.cdSize);
    const TSizeBarLayout bar = LayoutSizeBar(p, c.width, c.labelWidth);
    EXPECT_EQ(!bar.Ticks.empty(), c.scale);
    EXPECT_EQ(!bar.Segments.empty(), c.scale);
    EXPECT_EQ(bar.LabelStep, c.labelStep);
    EXPECT_EQ(bar.TotalBytes, 905 * kMiB) << "the text does not depend on the box";
    for (const TSizeSegment& s : bar.Segments) EXPECT_LE(s.Right, std::max(c.width, 15));
    // Boxes without a scale have no ticks, so the indexed checks below would read past an empty
    // list.
    if (!c.scale) continue;
    EXPECT_EQ(bar.Ticks.front().X, 15);
    // A tick stands for 5120 sectors, or 10 MiB. A capacity of 378880 gives 74 steps and, with the
    // one at zero, 75 ticks.
    EXPECT_EQ(bar.Ticks.size(), std::size_t(bar.CapacitySectors / 5120 + 1));
    EXPECT_EQ(bar.Ticks[10].Length, 6);
    EXPECT_EQ(bar.Ticks[5].Length, 4);
    EXPECT_EQ(bar.Ticks[3].Length, 2);
    // The step counts ticks, not megabytes: step 20 labels 0, 200, 400 and so on.
    for (const TSizeTick& t : bar.Ticks) EXPECT_EQ(t.Labelled, (t.Megabytes / 10) % c.labelStep == 0);
  }
}

TEST(SizeBarLayout, AlbumAddsPagesAndOriginals) {
  TVideoCD p;
  p.WorkMode = wmPhotoAlbum;
  p.TotalSize = 10 * kMiB;
  auto album = std::make_unique<TAlbumObject>();
  for (int i = 0; i < 2; ++i) {
    auto picture = std::make_unique<TImageObject>();
    picture->FileSize = kMiB;
    album->Items.push_back(std::move(picture));
  }
  p.Albums.push_back(std::move(album));
  const TSizeBarLayout bar = LayoutSizeBar(p, 1030, 40);
  // Each picture adds its original size plus a fixed 40960 bytes, on top of the data track and the
  // project's TotalSize.
  EXPECT_EQ(bar.TotalBytes, 5 * kMiB + 10 * kMiB + 2 * (40960 + kMiB));
  // The whole album is drawn as one segment, with none for the single pictures.
  ASSERT_EQ(bar.Segments.size(), 1u);
  EXPECT_EQ(bar.Segments[0].Colour, TSegmentColour::Highlight);
}

}  // namespace
