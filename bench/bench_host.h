#pragma once
// What the benchmarks put where the clock and the window would be: a clock
// setter that stamps CLOCK_MONOTONIC the moment it is called (and sets
// nothing), and a cycle host that keeps what a cycle shows (the display as
// the window writes it: local time by the machine's zone), answers offset "0"
// and hands settings to such a setter. No Qt.
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "adjust/engine.h"
#include "platform/clock.h"
#include "platform/local_zone.h"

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
  Result SetSystemTime(PreciseTime instant) override {
    last_call_ns = monotonic_ns();
    last_setting = std::chrono::floor<std::chrono::milliseconds>(instant);
    ++calls;
    return Result::success();
  }

  std::int64_t last_call_ns = 0;  // CLOCK_MONOTONIC of the last call, ns
  UtcTime last_setting{};         // what the last call was given (UTC)
  long long calls = 0;            // calls so far
};

// A host that keeps what a window would show, and a road that hands the setting to a
// stamping setter.
class StampingHost final : public CycleHost, public ReadingRoad {
 public:
  void set_status_line(const std::string& text) override { status_line = text; }
  void take_gps_time(const Reading& fix) override { gps_time = fix; }
  void show_gps_time() override {
    if (gps_time) time_display = format_system_time(local_fields_at(gps_time->utc));
  }
  std::string offset_text() const override { return "0"; }
  void time_sentence(const TimeSentence& /*sentence*/, bool /*taken*/) override {}
  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override {
    gps_time = Reading{fix.utc + offset, gga};
    return clock.SetSystemTime(gps_time->utc);
  }

  std::string status_line;
  std::string time_display;
  std::optional<Reading> gps_time;  // FGpsTime, kept from cycle to cycle as on the window
  StampingClockSetter clock;
};

}  // namespace kalvor::bench
