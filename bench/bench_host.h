#pragma once
// What the benchmarks put where the clock and the window would be: a clock
// setter that stamps CLOCK_MONOTONIC the moment it is called (and sets
// nothing), and a cycle host that keeps the texts a cycle shows, answers
// offset "0" and hands settings to such a setter. No Qt.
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

// A clock setter that records the moment it is called and what it was given; sets nothing.
class StampingClockSetter final : public ClockSetter {
 public:
  // Stamps first, so the stamp is the moment the setter is reached.
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    last_call_ns = monotonic_ns();
    last_setting = local;
    ++calls;
    return {};
  }

  std::int64_t last_call_ns = 0;  // CLOCK_MONOTONIC of the last call, ns
  SYSTEMTIME last_setting{};      // what the last call was given
  long long calls = 0;            // calls so far
};

// A host that keeps what a window would show and hands the setting to a stamping setter.
class StampingHost final : public CycleHost {
 public:
  void set_status_line(const std::string& text) override { status_line = text; }
  void set_time_display(const std::string& text) override { time_display = text; }
  std::string offset_text() const override { return "0"; }
  ClockResult SetLocalTime(const SYSTEMTIME& local) override { return clock.SetLocalTime(local); }

  std::string status_line;
  std::string time_display;
  StampingClockSetter clock;
};

}  // namespace kalvor::bench
