// Small helpers the benchmarks share.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv::bench {

// The middle value of the rounds (the mean of the two middle values for an even count).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds since t0.
inline double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The one-minute load average, printed beside the figures (the machine may be shared); -1 when
// it cannot be read.
inline double LoadAverage() {
  double l[1];
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Runs a command line; its time in seconds, or -1 when it failed.
inline double Timed(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int r = std::system(command.c_str());
  return r == 0 ? Seconds(t0) : -1;
}

}  // namespace orv::bench
