#pragma once
// The clock's rate as the Windows service holds it: the ClockRate its requests steer, passed
// through, and given back to the system's own keeping (ClockRate::release: what was in force
// before the service first steered it) when the service is done with it. The Linux service
// ends after a minute without clients and leaves its learned frequency in the kernel; the
// Windows service runs on, and Windows has a time service of its own to hand the clock back to,
// so it gives the rate back itself:
//  - give_back_if_idle(): nothing has set the rate for kGiveBackAfter: the window was
//    disconnected (or closed), or its receiver has been gone that long, which ends the
//    holdover there;
//  - end(): the service stops (a stop from the service manager, the system's shutdown,
//    Ctrl+C in console mode, the uninstaller, which stops it first); any set_rate after it
//    (a timer of the steering that fires while the service ends) is refused, so nothing
//    steers the clock once it has been given back.
// Without any I/O or OS; safe from several threads.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock_rate.h"
#include "platform/result.h"

namespace kalvor::clockd {

class RateKeeper final : public ClockRate {
 public:
  using Clock = std::chrono::steady_clock;
  // The rate is given back once it has not been set for this long. As long as the holdover a
  // receiver that goes away is given: a clock at its learned rate keeps time that long.
  static constexpr std::chrono::minutes kGiveBackAfter{10};

  // `system` must outlive it. `now` reads the time since (a test may give its own).
  explicit RateKeeper(ClockRate& system, std::function<Clock::time_point()> now = &Clock::now);

  ResultOf<double> rate() override;
  Result set_rate(double ppm) override;  // refused after end()
  Result release() override;             // the system's own keeping; steering may come again

  // Gives the rate back when it was set and has not been for kGiveBackAfter: the outcome, or
  // nullopt when there was nothing to do. A give-back that fails is tried again after another
  // kGiveBackAfter.
  std::optional<Result> give_back_if_idle();
  // Gives the rate back (when it was set) and refuses every later set_rate.
  Result end();

 private:
  ClockRate& system_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  bool steered_ = false;  // a set_rate since the last give-back
  bool ended_ = false;
  Clock::time_point last_set_{};
};

}  // namespace kalvor::clockd
