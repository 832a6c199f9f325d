#pragma once
// What the benchmarks put where the window would be: a cycle host that keeps
// the texts a cycle shows, answers offset "0", and stamps CLOCK_MONOTONIC the
// moment the clock setter is called (it sets nothing). No Qt.
#include <time.h>

#include <cstdint>
#include <string>

#include "adjust/engine.h"
#include "platform/clock.h"

namespace kalvor::bench {

// CLOCK_MONOTONIC now, in nanoseconds.
inline std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A host that records what a window would show and when the clock would have been set.
class StampingHost : public CycleHost {
 public:
  void set_status_line(const std::string& text) override { status_line = text; }
  void set_time_display(const std::string& text) override { time_display = text; }
  std::string offset_text() const override { return "0"; }
  // Stamps first, so the stamp is the moment the setter is reached.
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    last_setting_ns = monotonic_ns();
    last_setting = local;
    ++settings;
    return {};
  }

  std::string status_line;
  std::string time_display;
  std::int64_t last_setting_ns = 0;  // CLOCK_MONOTONIC of the last setter call, ns
  SYSTEMTIME last_setting{};
  long long settings = 0;            // setter calls so far
};

}  // namespace kalvor::bench
