// The doors of this process; see time_sink.h.
#include "platform/time_sink.h"

#include <ostream>

#include "platform/error_text.h"
#include "platform/steered_clock.h"

namespace kalvor {

PreciseTime instant_now(const Reading& reading, Moment now) {
  return PreciseTime{reading.utc} + std::chrono::floor<PreciseTicks>(now - reading.at);
}

Result DirectSink::take(const Reading& reading) {
  // The last thing before the clock call, so nothing after it ages the instant.
  return setter_.SetSystemTime(instant_now(reading, now_()));
}

struct SlewSink::Steered {
  Steered(ClockSetter& setter, ClockRate& rate) : clock(setter, rate) {}
  SteeredClock clock;
};

SlewSink::SlewSink(ClockSetter& setter, ClockRate& rate, std::chrono::milliseconds step_limit)
    : steered_(std::make_unique<Steered>(setter, rate)), step_limit_(step_limit) {}

SlewSink::~SlewSink() = default;

Result SlewSink::take(const Reading& reading) {
  const SteeredClock::Outcome outcome = steered_->clock.slew(reading, step_limit_);
  action_ = outcome.action;
  return outcome.result;
}

std::string SlewSink::way() const {
  return action_ ? action_words(*action_, "directly") : "slewed directly";
}

std::string DryRunSlewSink::way() const {
  if (!action_) return "would slew";
  return (action_->did == ClockDid::Stepped ? "would step " : "would slew ") +
         offset_text(action_->offset) + (action_->did == ClockDid::Stepped ? " to" : " towards");
}

DryRunSlewSink::DryRunSlewSink(std::ostream& out, std::chrono::milliseconds step_limit,
                               std::function<Moment()> boot, std::function<PreciseTime()> system)
    : out_(out), step_limit_(step_limit), boot_(std::move(boot)), system_(std::move(system)) {}

Result DryRunSlewSink::take(const Reading& reading) {
  const PreciseTime instant = instant_now(reading, boot_());
  if (Result accepted = clock_accepts(instant); !accepted.ok) return accepted;
  const auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - system_());
  const bool step = !action_ || std::chrono::abs(offset) > step_limit_;
  action_ = ClockAction{step ? ClockDid::Stepped : ClockDid::Slewed, offset};
  const std::string by = offset_text(offset);
  // Flushed per line so that a reader at the other end of a pipe sees each one as it happens.
  out_ << (step ? "would step " : "would slew ") << by << " (UTC " << format_utc(reading.utc)
       << ")\n"
       << std::flush;
  if (!out_) {
    out_.clear();
    return Result::failure(kOutputClosed);
  }
  return Result::success();
}

}  // namespace kalvor
