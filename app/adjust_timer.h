#pragma once
// timTimerAdjust: the adjustment timer.
//
// While enabled with a non-zero Interval it raises OnTimer every Interval
// milliseconds in the owning thread; with Interval 0 it raises nothing, even
// when enabled (a QTimer with interval 0 would fire on every pass of the
// event loop, so it is never started so). Interval is an unsigned 32-bit
// count of milliseconds; QTimer takes an int, so a longer interval is
// counted down in pieces. Setting Enabled or Interval to a new value stops
// the count and, if the timer can run, starts it again from zero; setting
// either to the value it already has changes nothing. A new timer is
// enabled with Interval 0.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "form/interval_countdown.h"

namespace kalvor {

class AdjustTimer : public QObject {
  Q_OBJECT
 public:
  // `piece_ms` is the longest single wait handed to QTimer (milliseconds, 1..INT_MAX).
  explicit AdjustTimer(QObject* parent = nullptr, std::uint32_t piece_ms = INT_MAX);

  std::uint32_t Interval() const { return interval_; }  // milliseconds
  void setInterval(std::uint32_t milliseconds);
  bool Enabled() const { return enabled_; }
  void setEnabled(bool enabled);

 signals:
  // Raised every Interval milliseconds while the timer runs.
  void OnTimer();

 private:
  friend struct TimerPeek;  // tests/timer_peek.h
  void restart();
  void on_piece_elapsed();

  std::uint32_t interval_ = 0;
  bool enabled_ = true;
  std::uint32_t piece_max_;
  Countdown countdown_;
  QTimer timer_;
};

}  // namespace kalvor
