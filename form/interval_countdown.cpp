#include "form/interval_countdown.h"

#include <algorithm>

namespace kalvor {

Countdown::Countdown(std::uint32_t interval_ms, std::uint32_t piece_ms)
    : interval_(interval_ms),
      piece_max_(std::max<std::uint32_t>(piece_ms, 1)),
      left_(interval_ms) {}

std::uint32_t Countdown::piece() const { return std::min(left_, piece_max_); }

bool Countdown::piece_elapsed() {
  left_ -= piece();
  if (left_ > 0) return false;
  left_ = interval_;
  return true;
}

}  // namespace kalvor
