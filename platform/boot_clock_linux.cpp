// The boot clock on Linux: CLOCK_BOOTTIME, CLOCK_MONOTONIC plus the time spent suspended.
#include <time.h>

#include "platform/boot_clock.h"

namespace kalvor {

BootClock::time_point BootClock::now() noexcept {
  timespec t{};
  clock_gettime(CLOCK_BOOTTIME, &t);
  return time_point{std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec}};
}

}  // namespace kalvor
