#pragma once
// A plane of 8-bit samples halved in height with a scaler's kernel at its eight taps: what the
// scaler does to the rows when it halves a picture's height, done apart, so that the scaler then
// only filters across (the same result within rounding, for less work). And a plane halved both
// ways by the means of 2x2 blocks, once or twice, before a large picture is scaled down.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::video {

enum class THalvingKernel { Cubic, Linear };

// The eight taps, in 1/128, of a cubic (with its B and C) or the linear kernel stretched to halve
// a height: rows 0.5, 1.5, 2.5 and 3.5 rows from the output row's middle on either side, the
// nearest first. Each side's taps add up to 64. Empty where they cannot be added in 16 bits as
// HalvePlaneDown adds them.
std::vector<int> HalvingTaps(THalvingKernel kernel, double b, double c);

// How HalvePlaneDown computes (all give the same bytes): the widest the processor has, or SSE2
// and plain code only.
enum class THalvingRoad { Widest, NarrowOnly };

// A plane of w x h samples (h even) into w x h / 2, with the taps of HalvingTaps; the rows beyond
// its top and bottom are the edge rows (as the scaler takes them).
void HalvePlaneDown(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, const std::vector<int>& taps,
                    std::uint8_t* dst, std::ptrdiff_t dstStride, THalvingRoad road = THalvingRoad::Widest);

// A plane of w x h samples halved both ways into (w + 1) / 2 x (h + 1) / 2, each sample the
// rounded mean of a 2x2 block (of an odd width's last column its own two samples, of an odd
// height's last row that row alone); where twice, that halved once more, into ((w + 1) / 2 + 1) / 2
// x ((h + 1) / 2 + 1) / 2, the once-halved rows made two at a time in rows (scratch memory the
// caller keeps) instead of a whole picture written and read back.
void HalvePlane(const std::uint8_t* src, std::ptrdiff_t stride, int w, int h, std::uint8_t* dst, std::ptrdiff_t dstStride,
                bool twice, std::vector<std::uint8_t>& rows, THalvingRoad road = THalvingRoad::Widest);

}  // namespace orv::video
