#include "app/adjust_timer.h"

#include <algorithm>

namespace kalvor {

AdjustTimer::AdjustTimer(QObject* parent, std::uint32_t piece_ms)
    : QObject(parent),
      piece_max_(std::clamp<std::uint32_t>(piece_ms, 1, INT_MAX)),
      countdown_(0, piece_max_) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AdjustTimer::on_piece_elapsed);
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
  timer_.stop();
  countdown_ = Countdown(interval_, piece_max_);
  if (!enabled_ || interval_ == 0) return;
  timer_.start(static_cast<int>(countdown_.piece()));
}

// The QTimer repeats with the current piece, so an interval that fits into one piece runs
// without drift; it is re-armed only when the next piece differs in length.
void AdjustTimer::on_piece_elapsed() {
  const auto elapsed = static_cast<int>(countdown_.piece());
  const bool interval_over = countdown_.piece_elapsed();
  const auto next = static_cast<int>(countdown_.piece());
  if (next != elapsed) timer_.start(next);
  if (interval_over) emit OnTimer();
}

}  // namespace kalvor
