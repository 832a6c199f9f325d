// The clock's rate on this OS: not steered yet.
#include "platform/clock_rate.h"

namespace kalvor {

namespace {
class UnsupportedClockRate final : public ClockRate {
 public:
  ResultOf<double> rate() override {
    return ResultOf<double>::failure("The clock's rate cannot be steered here.");
  }
  Result set_rate(double) override {
    return Result::failure("The clock's rate cannot be steered here.");
  }
  Result release() override { return Result::success(); }
};
}  // namespace

std::unique_ptr<ClockRate> make_system_clock_rate() {
  return std::make_unique<UnsupportedClockRate>();
}

}  // namespace kalvor
