#pragma once
// The gentle clock (ADJUST=SLEW): how each reading moves the computer's clock, without any OS.
// A reading becomes a measured offset: the instant it names, carried to now (instant_now),
// less the clock now. The first offset after the door starts, and one beyond the step limit,
// is stepped; any other is slewed: the clock's rate is steered, so it runs a little fast or
// slow until it agrees and never goes backwards.
//
// The rate is two parts, learned + correction, within ±kMostRatePpm:
//  - learned: the rate at which this clock keeps time. Each offset, with every step and every
//    rate the loop has applied added back, is where the clock would be had it run free; those
//    free offsets lie on a line whose slope is the learned rate. It is the least-squares slope
//    of the last kFitSpan of them, weighted against the rate found in force at start (the
//    kernel keeps it between runs; taken as good to kStartRateErrorPpm, since a wrong one is
//    no rarer than a right one) by the fit's own standard error, so a short noisy fit
//    cannot throw it far.
//  - correction: the offset now, read from the fit's own line (not from the last reading alone,
//    which wobbles with the receiver), removed over the time constant: offset / kTimeConstant,
//    slower when that would pass the rate limit. It is given for as long as the removal takes
//    (`hold`); then the rate goes back to the learned one, so a receiver that goes away leaves
//    the clock running at the learned rate (holdover), not at a stale correction.
// A reading far off the line (beyond max(5 × the fit's scatter, kLeastOutlier)) is set aside;
// three in a row mean the clock or the receiver moved, and the line starts afresh from them.
// A step starts the line afresh too; the learned rate stays.
//
// Signs: an offset is what the clock must gain, truth − clock (positive: the clock was
// behind); a rate is ppm, positive runs the clock fast.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/boot_clock.h"
#include "platform/clock_rate.h"

namespace kalvor {

// ADJUST: what a door that sets the clock does with each reading.
enum class AdjustMode {
  Step,  // the clock is set to each reading (the original rule)
  Slew,  // small offsets are slewed (this file), large ones stepped
};

// What a slewing door did with a reading.
enum class ClockDid {
  Stepped,   // the clock was set to it
  Slewed,    // its offset is being slewed out
  SetAside,  // nothing: it lay far off the readings before it
  LeftAlone  // nothing: another time service keeps the clock
};
struct ClockAction {
  ClockDid did = ClockDid::Stepped;
  std::chrono::nanoseconds offset{};  // truth − clock as measured (positive: the clock was behind)
  friend bool operator==(const ClockAction&, const ClockAction&) = default;
};

// "+3.2 ms", "-612 ms", "+0.300 ms": an offset in words (three places below 1 ms, one below
// 100 ms, whole ms from there).
std::string offset_text(std::chrono::nanoseconds offset);
// The trace's words for an action (TimeSink::way(), before the instant): "slewed +3.2 ms
// <where> towards", "stepped +612 ms <where> to", "set aside (+48.0 ms, far off the readings
// before it):", "not slewed (another time service keeps the clock):".
std::string action_words(const ClockAction& action, const std::string& where);

// STEPLIMIT when absent or not a whole number of ms from 1 to kMostStepLimit.
inline constexpr std::chrono::milliseconds kDefaultStepLimit{500};
// The largest STEPLIMIT: an offset of a minute takes 33 hours to slew at kMostRatePpm.
inline constexpr std::chrono::milliseconds kMostStepLimit{60'000};

class ClockSteering {
 public:
  // An offset is removed over this long (when the rate limit allows).
  static constexpr std::chrono::seconds kTimeConstant{30};
  // The learned rate is fitted over the free offsets of this long before the newest.
  static constexpr std::chrono::minutes kFitSpan{30};
  static constexpr std::size_t kMostPoints = 4096;  // kept at most (a reading every 0.4 s)
  // The fit's slope counts once this many points are in it.
  static constexpr std::size_t kFewestForSlope = 8;
  // The standard error given to the rate found at start (ppm).
  static constexpr double kStartRateErrorPpm = 30.0;
  // A reading nearer the line than this is never set aside (a pulse's readings scatter by
  // microseconds: a shift of a fraction of a millisecond is a change, not noise).
  static constexpr std::chrono::microseconds kLeastOutlier{100};
  static constexpr int kOutliersToRestart = 3;

  enum class Action {
    Step,     // step the clock by `offset`, then run at `rate_ppm`
    Slew,     // run at `rate_ppm` for `hold`, then at `learned_ppm`
    SetAside  // nothing: the reading lies far off the others
  };
  struct Decision {
    Action action = Action::Slew;
    std::chrono::nanoseconds offset{};  // the measured offset, truth − clock
    double rate_ppm = 0.0;              // the rate to run at from now
    std::chrono::nanoseconds hold{};    // Slew: how long, then learned_ppm
    double learned_ppm = 0.0;           // the learned rate
  };

  // `start_ppm`: the rate in force when the door starts (what an earlier run learned).
  // `step_limit`: an offset larger than this is stepped.
  explicit ClockSteering(double start_ppm, std::chrono::nanoseconds step_limit = kDefaultStepLimit);

  void set_step_limit(std::chrono::nanoseconds limit) { step_limit_ = limit; }
  // A reading's offset measured at `at` (truth − clock then). The caller then does what the
  // decision says and reports it (stepped, rate_set).
  Decision reading(Moment at, std::chrono::nanoseconds offset);
  // The clock was stepped by `amount` at `at` (also a step the loop did not ask for).
  void stepped(Moment at, std::chrono::nanoseconds amount);
  // The rate in force from `at` on is `ppm` (as the OS took it, which may round).
  void rate_set(Moment at, double ppm);

  double learned_ppm() const { return learned_ppm_; }
  double rate_ppm() const { return rate_ppm_; }
  bool started() const { return started_; }  // a first reading has been taken

 private:
  struct Point {
    Moment at;
    double free_ns;  // the offset had nothing been steered: offset + adjustment so far
  };
  struct Line {
    double slope_ppm = 0.0;   // the learned rate
    double at_now_ns = 0.0;   // the line's free offset at the moment asked for
    double scatter_ns = 0.0;  // rms of the points about the line
  };
  double adjustment_ns(Moment at) const;  // what steps and rates have added to the clock
  std::optional<Line> line(Moment now) const;

  std::chrono::nanoseconds step_limit_;
  double start_ppm_;
  double learned_ppm_;
  double rate_ppm_;
  bool started_ = false;
  double adjusted_ns_ = 0.0;  // adjustment up to rate_since_
  Moment rate_since_{};
  std::optional<Point> stepped_from_;  // the reading a step is asked for: the line's first point
  std::deque<Point> points_;
  std::deque<Point> set_aside_;  // readings set aside in a row
};

}  // namespace kalvor
