// The figures every benchmark prints: the median, min and max of its repetitions,
// and a percentile where the spread matters (frame times).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace bench {

// Calls per second of `call(i)` for i in [0, calls).
inline double PerSecond(int calls, const std::function<void(int)>& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call(i);
  return calls / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
  double median, min, max;
};

// No samples give NaN figures, never a read outside the vector.
inline Stats Of(std::vector<double> v) {
  if (v.empty()) return {std::nan(""), std::nan(""), std::nan("")};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

inline double Median(std::vector<double> v) { return Of(std::move(v)).median; }

// The value below which the fraction p (0 to 1) of the samples lie.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace bench
