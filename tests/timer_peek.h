#pragma once
// When the window's timers are next due, read from their insides, for tests that check a
// timer is armed (and for how long) without waiting for it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/adjust_timer.h"
#include "app/qt_cycle_adapters.h"

namespace kalvor {

struct TimerPeek {
  // Time until the next OnTimer (ms), or nullopt when none is due (disabled or Interval 0).
  static std::optional<std::chrono::milliseconds> remaining(const AdjustTimer& timer) {
    if (!timer.timer_.isActive()) return std::nullopt;
    const auto in_piece = std::max(timer.timer_.remainingTime(), 0);
    return std::chrono::milliseconds(std::int64_t{in_piece} + timer.countdown_.after_piece());
  }
  // Time until the one-shot timer is due (ms), or nullopt while it is stopped.
  static std::optional<std::chrono::milliseconds> remaining(const QtOneShotTimer& timer) {
    if (!timer.timer_.isActive()) return std::nullopt;
    return std::chrono::milliseconds{timer.timer_.remainingTime()};
  }
};

}  // namespace kalvor
