#pragma once
// Whether a receiver's time advances with the machine's. A receiver whose clock runs fast or
// slow (a firmware fault, a replayed or spoofed stream) keeps each sentence within a hair of the
// one before it, so confirmation alone follows it wherever it drifts. The raw clock
// (platform/raw_clock.h) never jumps and runs at the machine's oscillator's rate, good to well
// under 500 ppm, whatever a time service slews meanwhile (the boot clock is slewed with the
// wall clock, by chrony at up to 83,333 ppm); so d = receiver's time − raw clock must stay flat.
//
// The rate is the least-squares slope of d over the last 10 minutes of one unbroken run of
// confirmed sentences (a jump starts a new run), judged once the run spans at least 60 s. It
// is too high when its size exceeds max(500 ppm, 5 × the slope's own standard error): a 1 %
// fast receiver is caught after a minute, a wobble of ±170 ms around a true rate never. (At
// 3 × the error, one session in 25 of such a wobbling receiver would be refused for a while
// in its first three minutes, while the fit is short; at 5 × one in 10,000.)
// Toolkit-free; fed by the gate.
#include <chrono>
#include <deque>
#include <optional>

#include "platform/raw_clock.h"

namespace kalvor {

class ReceiverRate {
 public:
  // The run it judges spans at most this long; older points drop out.
  static constexpr std::chrono::minutes kWindow{10};
  // It is judged only once its points span this long.
  static constexpr std::chrono::seconds kShortest{60};
  // A rate below this is never too high, whatever the fit says (parts per million).
  static constexpr double kMostPpm = 500.0;
  // How many of the fit's standard errors a rate must exceed to count.
  static constexpr double kErrors = 5.0;

  struct Judgement {
    double ppm = 0.0;        // the fitted rate of d: positive when the receiver runs fast
    double limit_ppm = 0.0;  // max(kMostPpm, kErrors × the fit's standard error)
    bool too_high = false;   // |ppm| > limit_ppm
  };

  // A confirmed sentence: its d (receiver's time − raw clock) and its moment on the raw clock,
  // in order.
  void add(RawMoment at, std::chrono::microseconds d);
  // A jump (a sentence that was not confirmed): the run starts afresh.
  void restart() { points_.clear(); }
  // The judgement of the run so far; nullopt until it spans kShortest.
  std::optional<Judgement> judge() const;

 private:
  struct Point {
    RawMoment at;
    std::chrono::microseconds d;
  };
  std::deque<Point> points_;  // oldest first, within kWindow of the newest
};

}  // namespace kalvor
