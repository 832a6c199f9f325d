#pragma once
// The q-quantile of sorted samples by nearest rank (q = 0.5: the median, 1: the largest), as
// every latency row of the benchmarks reports it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kalvor::bench {

// `sorted` is sorted ascending and not empty; 0 < q <= 1.
template <class T>
T nearest_rank(const std::vector<T>& sorted, double q) {
  const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(index, 1, sorted.size()) - 1];
}

}  // namespace kalvor::bench
