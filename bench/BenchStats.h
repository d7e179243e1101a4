// Small helpers the benchmarks share.
#pragma once

#include <algorithm>
#include <vector>

namespace orv::bench {

// The middle value of the rounds (the mean of the two middle values for an even count).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace orv::bench
