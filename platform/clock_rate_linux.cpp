// The clock's rate on Linux: the kernel's frequency adjustment, clock_adjtime(CLOCK_REALTIME)
// with ADJ_FREQUENCY, in the kernel's scaled ppm (ppm × 2^16). The kernel keeps it after the
// process ends, so the rate a run learned is where the next one starts. Reading needs no right;
// setting needs CAP_SYS_TIME (EPERM otherwise). Nothing here touches the kernel's PLL or its
// status: a frequency alone neither marks the clock synchronised nor steps it.
#include <sys/timex.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/clock_rate.h"

namespace kalvor {

namespace {

constexpr double kScale = 65536.0;  // the kernel's frequency unit: 2^-16 ppm

Result errno_failure(int error) {
  return Result::failure(std::generic_category().message(error),
                         error == EPERM ? Failure::NotPermitted : Failure::Other);
}

class LinuxClockRate final : public ClockRate {
 public:
  ResultOf<double> rate() override {
    timex state{};
    state.modes = 0;  // read only
    if (::clock_adjtime(CLOCK_REALTIME, &state) == -1) {
      const int error = errno;
      return ResultOf<double>::failure(errno_failure(error).reason, errno_failure(error).why);
    }
    const double ppm = static_cast<double>(state.freq) / kScale;
    if (!before_) before_ = ppm;
    return ResultOf<double>::success(ppm);
  }

  Result set_rate(double ppm) override {
    if (!std::isfinite(ppm) || std::abs(ppm) > kMostRatePpm)
      return Result::failure(std::generic_category().message(EINVAL));
    if (!before_) (void)rate();
    timex change{};
    change.modes = ADJ_FREQUENCY;
    change.freq = std::lround(ppm * kScale);
    if (::clock_adjtime(CLOCK_REALTIME, &change) == -1) return errno_failure(errno);
    return Result::success();
  }

  // The frequency this object found before it first changed it.
  Result release() override {
    if (!before_) return Result::success();
    return set_rate(*before_);
  }

 private:
  std::optional<double> before_;  // the rate in force when it was first read
};

}  // namespace

std::unique_ptr<ClockRate> make_system_clock_rate() { return std::make_unique<LinuxClockRate>(); }

}  // namespace kalvor
