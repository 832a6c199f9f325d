// The history's memory after a day of readings every 2 s, simulated fast: 43,200 points (and
// another hour, so the oldest have been dropped), each with a median's spread and satellites,
// as a day connected with SAMPLES > 1 fills it. Prints the points kept, the model's own count
// of its bytes, the process's resident memory before and after (VmRSS), and what the window
// asks of the model per paint: the view of the last hour and of the day in 1000 columns (median
// of 50, µs). A benchmark: nothing fails on a figure.
//   kalvor-bench-history-memory
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "form/history.h"

namespace {

using namespace std::chrono;

// The process's resident memory, KiB (VmRSS in /proc/self/status).
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

template <typename F>
double median_us(F f) {
  std::vector<double> us;
  for (int i = 0; i < 50; ++i) {
    const auto start = steady_clock::now();
    f();
    us.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
  }
  std::nth_element(us.begin(), us.begin() + 25, us.end());
  return us[25];
}

}  // namespace

int main() {
  using namespace kalvor;
  const long before = resident_kib();
  const UtcTime start = sys_days{year{2027} / January / 4};
  History history;
  history.set_connected(true, start);
  const int readings = 25 * 60 * 60 / 2;  // 25 hours of readings every 2 s
  for (int i = 0; i < readings; ++i) {
    HistoryPoint p;
    p.utc = start + seconds{2 * i};
    p.at = Moment{} + seconds{2 * i};
    p.offset = microseconds{(i * 7919) % 9000 - 4500};
    p.spread = microseconds{3000 + i % 500};
    p.satellites = static_cast<std::uint8_t>(6 + i % 7);
    p.quality = 1;
    history.add(p);
  }
  const long after = resident_kib();
  const UtcTime now = history.points().back().utc;
  std::size_t sink = 0;
  const double hour_us =
      median_us([&] { sink += history.view(HistorySpan::LastHour, now, 1000).columns.size(); });
  const double day_us =
      median_us([&] { sink += history.view(HistorySpan::LastDay, now, 1000).columns.size(); });
  std::printf("points kept: %zu (of %d added)\n", history.points().size(), readings);
  std::printf("model's own count: %.2f MiB (%zu bytes a point)\n",
              static_cast<double>(history.memory_bytes()) / (1 << 20), sizeof(HistoryPoint));
  std::printf("resident memory: %.2f MiB before, %.2f MiB after (+%.2f MiB)\n", before / 1024.0,
              after / 1024.0, (after - before) / 1024.0);
  std::printf("view per paint, 1000 columns: last hour %.0f us, last day %.0f us (median of 50)\n",
              hour_us, day_us);
  return sink == 0 ? 1 : 0;
}
