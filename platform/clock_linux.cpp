// The real clock setter on Linux: clock_settime(CLOCK_REALTIME) with the UTC instant. Needs
// CAP_SYS_TIME; without it the call fails with EPERM and the reason text goes back.
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/clock.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;

// The kernel refuses a time before 1970 and one so late that thirty years of uptime would
// overflow its 64-bit nanosecond count (KTIME_SEC_MAX less 30 years: April 2232).
constexpr std::int64_t kLastSettableSecond = 9'223'372'036LL - 30LL * 365 * 86'400;

std::string errno_text(int error) { return std::generic_category().message(error); }

class LinuxClockSetter final : public ClockSetter {
 public:
  Result SetSystemTime(PreciseTime instant) override {
    if (Result accepted = clock_accepts(instant); !accepted.ok) return accepted;
    const auto since_epoch = instant.time_since_epoch();
    const auto whole = chr::floor<chr::seconds>(since_epoch);
    const timespec value{static_cast<std::time_t>(whole.count()),
                         static_cast<long>(chr::nanoseconds{since_epoch - whole}.count())};
    if (clock_settime(CLOCK_REALTIME, &value) != 0) {
      const int error = errno;
      return Result::failure(errno_text(error),
                             error == EPERM ? Failure::NotPermitted : Failure::Other);
    }
    return Result::success();
  }
};

}  // namespace

Result clock_accepts(PreciseTime instant) {
  const std::int64_t second = chr::floor<chr::seconds>(instant).time_since_epoch().count();
  if (second < 0 || second >= kLastSettableSecond) return Result::failure(errno_text(EINVAL));
  if (second > std::numeric_limits<std::time_t>::max())
    return Result::failure(errno_text(EOVERFLOW));
  return Result::success();
}

std::unique_ptr<ClockSetter> make_system_clock_setter() {
  return std::make_unique<LinuxClockSetter>();
}

}  // namespace kalvor
