// The service's hold on the clock's rate; see rate_keeper.h.
#include "clockd/rate_keeper.h"

namespace kalvor::clockd {

// Passes rate calls through to the system's ClockRate under one mutex, remembering whether a rate
// is in force and when it was last set. set_rate starts the idle period that give_back_if_idle
// measures, and end closes the way for later settings.
RateKeeper::RateKeeper(ClockRate& system, std::function<Clock::time_point()> now)
    : system_(system), now_(std::move(now)) {}

ResultOf<double> RateKeeper::rate() {
  const std::lock_guard lock(mutex_);
  return system_.rate();
}

Result RateKeeper::set_rate(double ppm) {
  const std::lock_guard lock(mutex_);
  if (ended_)
    return Result::failure("The clock service is ending: the clock's rate is given back.");
  Result result = system_.set_rate(ppm);
  // A failed setting leaves the idle period running from the last successful one.
  if (result.ok) {
    steered_ = true;
    last_set_ = now_();
  }
  return result;
}

Result RateKeeper::release() {
  const std::lock_guard lock(mutex_);
  Result result = system_.release();
  if (result.ok) steered_ = false;
  return result;
}

std::optional<Result> RateKeeper::give_back_if_idle() {
  const std::lock_guard lock(mutex_);
  if (!steered_ || ended_) return std::nullopt;
  const Clock::time_point now = now_();
  if (now - last_set_ < kGiveBackAfter) return std::nullopt;
  Result result = system_.release();
  if (result.ok) {
    steered_ = false;
  } else {
    // steered_ stays true, so a give-back failing at minute 10 is due again at minute 20.
    last_set_ = now;  // tried again after another while
  }
  return result;
}

Result RateKeeper::end() {
  const std::lock_guard lock(mutex_);
  // Set even if the release fails, and under the lock, so a waiting set_rate is refused.
  ended_ = true;
  Result result = system_.release();  // (nothing happens where nothing was steered)
  if (result.ok) steered_ = false;
  return result;
}

}  // namespace kalvor::clockd
