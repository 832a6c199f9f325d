// The gentle clock over the OS's clock calls; see steered_clock.h.
#include "platform/steered_clock.h"

#include "platform/time_service.h"
#include "platform/time_sink.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;

chr::nanoseconds measured_offset(const Reading& reading, Moment boot, PreciseTime system) {
  return chr::duration_cast<chr::nanoseconds>(instant_now(reading, boot) - system);
}

}  // namespace

SteeredClock::SteeredClock(ClockSetter& setter, ClockRate& rate, Clocks clocks)
    : setter_(setter), rate_(rate), clocks_(std::move(clocks)) {
  if (!clocks_.other_service) clocks_.other_service = &another_time_service_adjusts_clock;
}

SteeredClock::~SteeredClock() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    if (correction_ends_ && steering_) set_rate_locked(steering_->learned_ppm());
    correction_ends_.reset();
  }
  changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

double SteeredClock::learned_ppm() const {
  const std::lock_guard lock(mutex_);
  return steering_ ? steering_->learned_ppm() : 0.0;
}

void SteeredClock::start_locked() {
  if (steering_) return;
  // The rate an earlier run learned (the kernel keeps it); none readable: nominal.
  const ResultOf<double> in_force = rate_.rate();
  steering_.emplace(in_force.ok ? in_force.value : 0.0);
}

void SteeredClock::set_rate_locked(double ppm) {
  if (!rate_.set_rate(ppm).ok) return;
  // The OS may round the rate (Windows counts it in whole steps per tick): the loop adds up
  // what is in force, not what was asked.
  const ResultOf<double> taken = rate_.rate();
  steering_->rate_set(clocks_.boot(), taken.ok ? taken.value : ppm);
}

void SteeredClock::hold_until_locked(chr::steady_clock::time_point until) {
  correction_ends_ = until;
  if (!timer_.joinable()) timer_ = std::thread([this] { watch(); });
  changed_.notify_all();
}

void SteeredClock::watch() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (!correction_ends_) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, *correction_ends_) == std::cv_status::timeout &&
               correction_ends_ && chr::steady_clock::now() >= *correction_ends_) {
      correction_ends_.reset();
      set_rate_locked(steering_->learned_ppm());
    }
  }
}

SteeredClock::Outcome SteeredClock::slew(const Reading& reading, chr::milliseconds step_limit) {
  const std::lock_guard lock(mutex_);
  Outcome outcome = slew_locked(reading, step_limit);
  if (steering_) {
    outcome.rate_ppm = steering_->rate_ppm();
    outcome.learned_ppm = steering_->learned_ppm();
  }
  return outcome;
}

SteeredClock::Outcome SteeredClock::slew_locked(const Reading& reading,
                                                chr::milliseconds step_limit) {
  Outcome outcome;
  if (clocks_.other_service()) {
    outcome.action.did = ClockDid::LeftAlone;
    outcome.result = Result::success();
    return outcome;
  }
  start_locked();
  steering_->set_step_limit(step_limit);
  const Moment boot = clocks_.boot();
  outcome.action.offset = measured_offset(reading, boot, clocks_.system());
  const ClockSteering::Decision decision = steering_->reading(boot, outcome.action.offset);
  switch (decision.action) {
    case ClockSteering::Action::SetAside:
      outcome.action.did = ClockDid::SetAside;
      outcome.result = Result::success();
      return outcome;
    case ClockSteering::Action::Step: {
      outcome.action.did = ClockDid::Stepped;
      correction_ends_.reset();
      const Moment now = clocks_.boot();
      outcome.result = setter_.SetSystemTime(instant_now(reading, now));
      if (outcome.result.ok) steering_->stepped(now, outcome.action.offset);
      set_rate_locked(decision.rate_ppm);
      return outcome;
    }
    case ClockSteering::Action::Slew:
      break;
  }
  outcome.action.did = ClockDid::Slewed;
  outcome.result = rate_.set_rate(decision.rate_ppm);
  if (!outcome.result.ok) return outcome;
  const ResultOf<double> taken = rate_.rate();
  steering_->rate_set(boot, taken.ok ? taken.value : decision.rate_ppm);
  if (decision.hold > chr::nanoseconds::zero()) {
    hold_until_locked(chr::steady_clock::now() + decision.hold);
  } else {
    correction_ends_.reset();
  }
  return outcome;
}

SteeredClock::Outcome SteeredClock::step(const Reading& reading) {
  const std::lock_guard lock(mutex_);
  Outcome outcome;
  outcome.action.did = ClockDid::Stepped;
  const Moment boot = clocks_.boot();
  outcome.action.offset = measured_offset(reading, boot, clocks_.system());
  outcome.result = setter_.SetSystemTime(instant_now(reading, clocks_.boot()));
  if (steering_) {
    if (outcome.result.ok) steering_->stepped(boot, outcome.action.offset);
    if (correction_ends_) set_rate_locked(steering_->learned_ppm());
    correction_ends_.reset();
  }
  return outcome;
}

}  // namespace kalvor
