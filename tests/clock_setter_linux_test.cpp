// The real clock setter on Linux without the right, and the instants its clock refuses
// (linked into clock_test on Linux).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "clock_limits.h"
#include "platform/system_time.h"

namespace kalvor {

std::vector<UtcTime> testing::instants_the_clock_refuses() {
  using namespace std::chrono;
  return {UtcTime{sys_days{1969y / 12 / 31} + 23h + 59min + 59s}, UtcTime{sys_days{9999y / 1 / 1}}};
}

namespace {

using namespace std::chrono;

// True unless capget shows CAP_SYS_TIME absent from this process's effective set.
bool may_set_the_clock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true;  // unknown: assume it may
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

TEST(SystemClockSetter, FailsWithTheSystemsReasonWithoutTheRight) {
  if (may_set_the_clock()) GTEST_SKIP() << "CAP_SYS_TIME present: the real setter is never called";
  const auto setter = make_system_clock_setter();
  // The current time, so that even a setter that wrongly succeeded would change nothing.
  const UtcTime now = floor<milliseconds>(system_clock::now());
  const Result result = setter->SetSystemTime(now);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Operation not permitted");

  const Result before_1970 = setter->SetSystemTime(UtcTime{sys_days{1969y / 12 / 31}});
  EXPECT_FALSE(before_1970.ok);
  EXPECT_EQ(before_1970.reason, "Invalid argument");
}

}  // namespace
}  // namespace kalvor
