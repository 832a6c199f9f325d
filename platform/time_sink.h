#pragma once
// Where a reading goes once the gate has let it through: one small interface, one
// implementation per door. A reading (reading.h) is the instant the clock should read at a
// moment of the boot clock (when the line feed of the GGA that triggered it was read). A door
// that sets the clock adds the time elapsed since that moment right before its clock call, so
// no hop and no wait on the way costs accuracy. sets_clock() tells the gate whether the step
// limit applies.
//   DirectSink      the clock setter of this process (clock.h)
//   SlewSink        ADJUST=SLEW in this process: small offsets slewed (steered_clock.h)
//   DryRunSink      sets nothing; prints what it would set
//   DryRunSlewSink  slews nothing; prints what it would do
//   the clock service, chrony's SOCK and NTP's SHM doors have headers of their own.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "platform/boot_clock.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/clock_steering.h"
#include "platform/reading.h"
#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor {

class TimeSink {
 public:
  virtual ~TimeSink() = default;
  // Hands `reading` on. On failure the reason; Result::why names the causes the window has
  // advice for (the right to set the clock, a reading too old, a busy or absent service).
  virtual Result take(const Reading& reading) = 0;
  // How the last take went, for the trace: "set directly", "set through the clock service",
  // "would set", "sent to chrony", ...
  virtual std::string way() const = 0;
  // True for a door that sets this computer's clock; false for one that feeds another time
  // service, which filters and steers the clock itself.
  virtual bool sets_clock() const { return true; }
  // True for a door whose take() can wait for another process (the clock service's answer):
  // the reading path then runs it off the window's thread and reports the outcome later.
  virtual bool may_wait() const { return false; }
  // What a slewing door did with the last reading it took (nullopt for every other door).
  virtual std::optional<ClockAction> action() const { return std::nullopt; }
};

// The instant the clock should read now: reading.utc plus the time elapsed since reading.at.
PreciseTime instant_now(const Reading& reading, Moment now);

// Sets the clock through `setter`, with the elapsed time added right before the call.
class DirectSink final : public TimeSink {
 public:
  // `now` reads the boot clock (the real one unless a test gives its own).
  explicit DirectSink(ClockSetter& setter, std::function<Moment()> now = &BootClock::now)
      : setter_(setter), now_(std::move(now)) {}
  Result take(const Reading& reading) override;
  std::string way() const override { return "set directly"; }

 private:
  ClockSetter& setter_;
  std::function<Moment()> now_;
};

// Sets nothing; prints "would set <local> (UTC <utc>)" for the instant the clock would have
// been set to at the reading's moment (DryRunClockSetter).
class DryRunSink final : public TimeSink {
 public:
  explicit DryRunSink(std::ostream& out) : setter_(out) {}
  Result take(const Reading& reading) override { return setter_.SetSystemTime(reading.utc); }
  std::string way() const override { return "would set"; }

 private:
  DryRunClockSetter setter_;
};

// ADJUST=SLEW in this process: a SteeredClock over `setter` and `rate`.
class SlewSink final : public TimeSink {
 public:
  // `setter` and `rate` must outlive the sink. A larger offset than `step_limit` is stepped.
  SlewSink(ClockSetter& setter, ClockRate& rate, std::chrono::milliseconds step_limit);
  ~SlewSink() override;
  Result take(const Reading& reading) override;
  std::string way() const override;
  std::optional<ClockAction> action() const override { return action_; }

 private:
  struct Steered;
  std::unique_ptr<Steered> steered_;
  std::chrono::milliseconds step_limit_;
  std::optional<ClockAction> action_;
};

// Slews nothing. Prints "would step +612 ms (UTC <utc>)" for the first reading and one beyond
// the step limit, else "would slew +3.2 ms (UTC <utc>)", the offset measured against this
// computer's clock and the instant as at the reading's moment; then a line end.
class DryRunSlewSink final : public TimeSink {
 public:
  DryRunSlewSink(
      std::ostream& out, std::chrono::milliseconds step_limit,
      std::function<Moment()> boot = &BootClock::now, std::function<PreciseTime()> system = [] {
        return std::chrono::floor<PreciseTicks>(std::chrono::system_clock::now());
      });
  Result take(const Reading& reading) override;
  std::string way() const override;
  std::optional<ClockAction> action() const override { return action_; }

 private:
  std::ostream& out_;
  std::chrono::milliseconds step_limit_;
  std::function<Moment()> boot_;
  std::function<PreciseTime()> system_;
  std::optional<ClockAction> action_;
};

}  // namespace kalvor
