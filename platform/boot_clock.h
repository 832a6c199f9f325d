#pragma once
// The clock that readings are stamped on: system-wide (the same reading in every process of
// the machine, so the window and the clock service agree on a moment), never set, and counting
// through suspend and hibernation (so a laptop's sleep cannot make an old reading look fresh).
// Linux: CLOCK_BOOTTIME. Windows: the interrupt time (QueryInterruptTimePrecise, else
// QueryInterruptTime; where neither exists, as under Wine, the performance counter). One file
// per OS. On Linux a time service's slew changes its rate with the wall clock's, so a rate is
// measured on the raw clock (raw_clock.h), not on this one.
#include <chrono>

namespace kalvor {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  // Nanoseconds since the machine started (Windows: counted in 100 ns steps).
  static time_point now() noexcept;
};

// A moment on the boot clock.
using Moment = BootClock::time_point;

}  // namespace kalvor
