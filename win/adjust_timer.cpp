// timTimerAdjust on Win32; see adjust_timer.h.
#include "win/adjust_timer.h"

#include <algorithm>

namespace kalvor {

AdjustTimer::AdjustTimer(std::uint32_t piece_ms)
    : piece_max_(std::clamp<std::uint32_t>(piece_ms, 1, USER_TIMER_MAXIMUM)),
      countdown_(0, piece_max_) {}

AdjustTimer::~AdjustTimer() { disarm(); }

void AdjustTimer::attach(HWND owner, UINT_PTR id) {
  disarm();
  owner_ = owner;
  id_ = id;
  restart();
}

void AdjustTimer::setInterval(std::uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  restart();
}

void AdjustTimer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  restart();
}

void AdjustTimer::restart() {
  disarm();
  countdown_ = Countdown(interval_, piece_max_);
  if (!enabled_ || interval_ == 0 || owner_ == nullptr) return;
  arm(countdown_.piece());
}

// SetTimer repeats with the current piece, so an interval that fits into one piece runs
// without being re-armed; it is re-armed only when the next piece differs in length.
bool AdjustTimer::on_wm_timer(UINT_PTR id) {
  if (id != id_ || owner_ == nullptr) return false;
  if (!armed_) return true;  // one that was queued before the timer stopped
  const std::uint32_t elapsed = countdown_.piece();
  const bool interval_over = countdown_.piece_elapsed();
  const std::uint32_t next = countdown_.piece();
  if (next != elapsed) arm(next);
  if (interval_over && OnTimer) OnTimer();
  return true;
}

void AdjustTimer::arm(std::uint32_t milliseconds) {
  // The same id replaces the timer that runs.
  if (SetTimer(owner_, id_, milliseconds, nullptr) != 0) armed_ = milliseconds;
}

void AdjustTimer::disarm() {
  if (armed_ && owner_ != nullptr) KillTimer(owner_, id_);
  armed_.reset();
}

}  // namespace kalvor
