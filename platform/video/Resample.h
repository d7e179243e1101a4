// Filtered two-pass resampling of 24-bit pictures: each destination pixel is a weighted sum of the
// source pixels under a reconstruction filter, first along the rows into a work picture of the
// destination's width and the source's height, then along the columns.
#pragma once

#include "platform/video/DIBmap.h"

#include <array>

using TFilterProc = float (*)(float x);

float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
float SplineFilter(float x);
float Lanczos3Filter(float x);
float MitchellFilter(float x);

struct TResampleFilter {
  const char* Name;
  TFilterProc Filter;
  float Width;  // support: the filter is 0 beyond +-Width
};

// The seven filters by quality index: 0 "Box", 1 "Triangle", 2 "Hermite", 3 "Bell", 4 "B-Spline",
// 5 "Lanczos3", 6 "Mitchell".
extern const std::array<TResampleFilter, 7> ResampleFilters;

// Fills `dst`, whose width and height are set already, with `src` scaled to that size. Raises
// Exception("Source bitmap too small") when the source is less than one pixel wide or high, and
// EDIBError when the destination has no pixels.
void ResampleDIB(const TDIBMap& src, TDIBMap& dst, TFilterProc filter, float support);
