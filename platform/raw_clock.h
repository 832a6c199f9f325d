#pragma once
// A clock that runs at the machine's oscillator's own rate, for measuring rates: no time
// service slews it (the kernel slews the boot clock together with the wall clock, by up to
// 83,333 ppm under chrony), it never jumps, and like the boot clock it counts through suspend.
// Linux: CLOCK_MONOTONIC_RAW plus the time spent suspended (CLOCK_BOOTTIME − CLOCK_MONOTONIC).
// Windows: the interrupt time the boot clock reads, which the system's time adjustment does
// not touch. Only differences between its moments mean anything. One file per OS.
#include <chrono>

namespace kalvor {

struct RawClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<RawClock>;
  static constexpr bool is_steady = true;
  // Nanoseconds from an arbitrary start, at the oscillator's rate.
  static time_point now() noexcept;
};

// A moment on the raw clock.
using RawMoment = RawClock::time_point;

}  // namespace kalvor
