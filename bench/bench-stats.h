// The figures every benchmark prints: the median, min and max of its repetitions.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

struct Stats {
  double median, min, max;
};

inline Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

inline double Median(std::vector<double> v) { return Of(std::move(v)).median; }

}  // namespace bench
