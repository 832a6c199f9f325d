#pragma once
// The rate at which the operating system runs the computer's clock: the small interface a
// slewing door steers through, one file per OS (clock_rate_linux.cpp, clock_rate_windows.cpp).
// Nothing here steps the clock (clock.h does that).
#include <memory>

#include "platform/result.h"

namespace kalvor {

// The most a rate may be set away from nominal, ppm (the kernel's own limit).
inline constexpr double kMostRatePpm = 500.0;

class ClockRate {
 public:
  virtual ~ClockRate() = default;
  // The rate adjustment in force now, ppm: positive runs the clock fast. Failure: the reason.
  virtual ResultOf<double> rate() = 0;
  // Runs the clock `ppm` fast from now on (negative: slow); |ppm| <= kMostRatePpm.
  virtual Result set_rate(double ppm) = 0;
  // Gives the clock's rate back to the system's own keeping (what it was before Kalvor
  // steered it, or the system's default).
  virtual Result release() = 0;
};

// The computer's own clock rate (per OS); needs the right to set the clock.
std::unique_ptr<ClockRate> make_system_clock_rate();

// For tests and the dry run: keeps a rate and changes nothing.
class NullClockRate final : public ClockRate {
 public:
  ResultOf<double> rate() override { return ResultOf<double>::success(ppm_); }
  Result set_rate(double ppm) override {
    ppm_ = ppm;
    return Result::success();
  }
  Result release() override {
    ppm_ = 0.0;
    return Result::success();
  }

 private:
  double ppm_ = 0.0;
};

}  // namespace kalvor
