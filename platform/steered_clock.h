#pragma once
// The gentle clock over the OS's two clock calls: a ClockSetter to step it (clock.h) and a
// ClockRate to steer its rate (clock_rate.h), driven by the arithmetic of clock_steering.h. The
// slewing door of the window's own process and kalvor-clockd share it.
//
// Each reading is measured against the clock right away (instant_now less the clock now).
// A reading that is stepped is set as DirectSink sets it; a slew sets the rate and, after the
// decision's hold, gives the rate back to the learned one on a timer of its own (a thread that
// waits for it), so a receiver that goes away leaves the clock at the learned rate. Ending
// (the door closed, the service idle) does that at once. The learned rate stays in force after
// the process ends: on Linux the kernel keeps it, and the next door starts from it.
//
// While another time service keeps the clock (platform/time_service.h), a slewing reading
// does nothing (LeftAlone): the two would fight over the rate.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/boot_clock.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/clock_steering.h"
#include "platform/reading.h"
#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor {

class SteeredClock {
 public:
  // The clocks it reads: the boot clock, this computer's clock, and whether another time
  // service keeps the latter (the real ones unless a test gives its own).
  struct Clocks {
    std::function<Moment()> boot = &BootClock::now;
    std::function<PreciseTime()> system = [] {
      return std::chrono::floor<PreciseTicks>(std::chrono::system_clock::now());
    };
    std::function<bool()> other_service;  // empty: another_time_service_adjusts_clock
  };
  struct Outcome {
    Result result;             // the clock call's outcome (ok when there was nothing to do)
    ClockAction action;        // what was done, and the offset measured
    double rate_ppm = 0.0;     // the rate in force afterwards
    double learned_ppm = 0.0;  // the learned rate
  };

  // `setter` and `rate` must outlive it.
  SteeredClock(ClockSetter& setter, ClockRate& rate) : SteeredClock(setter, rate, Clocks()) {}
  SteeredClock(ClockSetter& setter, ClockRate& rate, Clocks clocks);
  // Takes the correction back (the rate := the learned one).
  ~SteeredClock();
  SteeredClock(const SteeredClock&) = delete;
  SteeredClock& operator=(const SteeredClock&) = delete;

  // ADJUST=SLEW: steps the first reading and one beyond `step_limit`, slews the others.
  Outcome slew(const Reading& reading, std::chrono::milliseconds step_limit);
  // ADJUST=STEP on the same clock: sets it to the reading; the correction is taken back.
  Outcome step(const Reading& reading);
  // The learned rate (ppm), once a rate has been read or learned.
  double learned_ppm() const;

 private:
  Outcome slew_locked(const Reading& reading, std::chrono::milliseconds step_limit);
  void start_locked();               // reads the rate in force: the loop's start
  void set_rate_locked(double ppm);  // sets and tells the loop what the OS took
  void hold_until_locked(std::chrono::steady_clock::time_point until);
  void watch();  // the timer's thread

  ClockSetter& setter_;
  ClockRate& rate_;
  Clocks clocks_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ClockSteering> steering_;  // made at the first reading
  std::optional<std::chrono::steady_clock::time_point> correction_ends_;
  bool ending_ = false;
  std::thread timer_;
};

}  // namespace kalvor
