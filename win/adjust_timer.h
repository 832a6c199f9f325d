#pragma once
// timTimerAdjust on Win32: the adjustment timer as a SetTimer timer of its owner window.
//
// While enabled with a non-zero Interval it raises OnTimer every Interval milliseconds; with
// Interval 0 it raises nothing, even when enabled. Interval is an unsigned 32-bit count of
// milliseconds; SetTimer waits at most USER_TIMER_MAXIMUM, so a longer interval is counted
// down in pieces (form/interval_countdown.h). Setting Enabled or Interval to a new value
// stops the count and, if the timer can run, starts it again from zero; setting either to the
// value it already has changes nothing. A new timer is enabled with Interval 0.
//
// The owner's window procedure hands every WM_TIMER to on_wm_timer(); the timer takes those
// with its own id.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "form/interval_countdown.h"

namespace kalvor {

class AdjustTimer {
 public:
  // `piece_ms` is the longest single wait handed to SetTimer (milliseconds, at least 1).
  explicit AdjustTimer(std::uint32_t piece_ms = USER_TIMER_MAXIMUM);
  ~AdjustTimer();
  AdjustTimer(const AdjustTimer&) = delete;
  AdjustTimer& operator=(const AdjustTimer&) = delete;

  // The window whose WM_TIMER `id` drives this timer; the count starts now if it can run.
  void attach(HWND owner, UINT_PTR id);
  void set_handler(std::function<void()> on_timer) { OnTimer = std::move(on_timer); }

  std::uint32_t Interval() const { return interval_; }  // milliseconds
  void setInterval(std::uint32_t milliseconds);
  bool Enabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // Takes a WM_TIMER of the owner; false when `id` is not this timer's.
  bool on_wm_timer(UINT_PTR id);
  // The wait handed to SetTimer now (milliseconds), or nullopt when no timer is set.
  std::optional<std::uint32_t> armed_piece() const { return armed_; }

 private:
  void restart();
  void arm(std::uint32_t milliseconds);
  void disarm();

  std::function<void()> OnTimer;  // raised every Interval milliseconds while the timer runs
  HWND owner_ = nullptr;
  UINT_PTR id_ = 0;
  std::uint32_t interval_ = 0;
  bool enabled_ = true;
  std::uint32_t piece_max_;
  Countdown countdown_;
  std::optional<std::uint32_t> armed_;
};

}  // namespace kalvor
