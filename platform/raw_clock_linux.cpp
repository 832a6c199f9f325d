// The raw clock on Linux: CLOCK_MONOTONIC_RAW, which no adjtimex() slews, plus the time spent
// suspended, which CLOCK_BOOTTIME adds to CLOCK_MONOTONIC (both slewed alike, so their
// difference is the suspended time alone).
#include <time.h>

#include "platform/raw_clock.h"

namespace kalvor {
namespace {
std::chrono::nanoseconds read(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec};
}
}  // namespace

RawClock::time_point RawClock::now() noexcept {
  const auto monotonic = read(CLOCK_MONOTONIC);
  const auto raw = read(CLOCK_MONOTONIC_RAW);
  const auto boot = read(CLOCK_BOOTTIME);
  return time_point{raw + (boot - monotonic)};
}

}  // namespace kalvor
