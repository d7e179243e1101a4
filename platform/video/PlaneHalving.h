#pragma once
// A plane of 8-bit samples halved in height with a scaler's kernel at its eight taps: what the
// scaler does to the rows when it halves a picture's height, done apart, so that the scaler then
// only filters across (the same result within rounding, for less work).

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

}  // namespace orv::video
