#pragma once
// The adjustment timer's interval rule, for toolkits whose timers take a shorter wait than
// the window's Interval (an unsigned 32-bit count of milliseconds): QTimer takes an int,
// SetTimer at most USER_TIMER_MAXIMUM. One interval is counted down in pieces no longer than
// the toolkit's longest wait; the interval is over when all its pieces have elapsed.
#include <cstdint>

namespace kalvor {

class Countdown {
 public:
  // `interval_ms` the window's Interval; `piece_ms` the toolkit's longest single wait (>= 1).
  Countdown(std::uint32_t interval_ms, std::uint32_t piece_ms);

  // Milliseconds to wait before the next call of piece_elapsed(); never 0 for a non-zero interval.
  std::uint32_t piece() const;
  // Takes the current piece off the count; true when the interval is over, the count then
  // starting afresh for the next interval.
  bool piece_elapsed();
  // Milliseconds of the interval that follow the current piece.
  std::uint32_t after_piece() const { return left_ - piece(); }

 private:
  std::uint32_t interval_;
  std::uint32_t piece_max_;
  std::uint32_t left_;  // milliseconds until the end of the interval, current piece included
};

}  // namespace kalvor
