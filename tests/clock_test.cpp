// Clock setting: the text of a setting, the dry run, local fields -> UTC instant under real
// time zones (including both daylight saving edges), and the real setter without the right.
#include "platform/clock.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace kalvor {

void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << format_system_time(t); }

namespace {

using namespace std::chrono;

// Sets TZ for the lifetime of the object and restores what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

SYSTEMTIME fields(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  const auto u = [](int v) { return static_cast<std::uint16_t>(v); };
  return SYSTEMTIME{u(y), u(mo), 0, u(d), u(h), u(mi), u(s), u(ms)};
}

sys_time<milliseconds> utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(ClockText, FieldsAreZeroPadded) {
  EXPECT_EQ(format_system_time(fields(2025, 1, 5, 8, 5, 3, 7)), "2025-01-05 08:05:03.007");
  EXPECT_EQ(format_system_time(fields(2024, 12, 31, 23, 59, 59, 999)), "2024-12-31 23:59:59.999");
  EXPECT_EQ(format_system_time(SYSTEMTIME{}), "0000-00-00 00:00:00.000");
}

TEST(DryRunClockSetter, PrintsOneLinePerSettingAndSucceeds) {
  std::ostringstream out;
  DryRunClockSetter setter(out);
  EXPECT_TRUE(setter.SetLocalTime(fields(2025, 1, 5, 8, 5, 3, 250)).ok);
  EXPECT_TRUE(setter.SetLocalTime(fields(2025, 1, 1, 0, 0, 0, 500)).ok);
  EXPECT_EQ(out.str(), "would set 2025-01-05 08:05:03.250\nwould set 2025-01-01 00:00:00.500\n");
}

TEST(LocalTimeToUtc, ThroughTheSystemsTimeZone) {
  const struct {
    const char* zone;
    SYSTEMTIME local;
    sys_time<milliseconds> expected;
    const char* what;
  } cases[] = {
      {"UTC", fields(2025, 1, 5, 8, 5, 3, 250), utc(2025, 1, 5, 8, 5, 3, 250), "milliseconds kept"},
      {"UTC", fields(2024, 2, 29, 23, 59, 59, 999), utc(2024, 2, 29, 23, 59, 59, 999), "leap day"},
      {"Asia/Tokyo", fields(2025, 1, 1, 9, 0, 0), utc(2025, 1, 1, 0, 0, 0), "+09:00, no DST"},
      {"Asia/Tokyo", fields(2025, 1, 1, 0, 30, 0), utc(2024, 12, 31, 15, 30, 0), "previous UTC day"},
      {"Asia/Tokyo", fields(2025, 7, 1, 12, 0, 0), utc(2025, 7, 1, 3, 0, 0), "no DST in summer"},
      {"Europe/Berlin", fields(2025, 1, 15, 12, 0, 0), utc(2025, 1, 15, 11, 0, 0), "CET"},
      {"Europe/Berlin", fields(2025, 7, 15, 12, 0, 0), utc(2025, 7, 15, 10, 0, 0), "CEST"},
      {"Europe/Berlin", fields(2025, 3, 30, 1, 59, 59), utc(2025, 3, 30, 0, 59, 59), "just before the gap"},
      // 02:00-03:00 does not exist on 30 March: read with CET, it lands at 03:30 CEST.
      {"Europe/Berlin", fields(2025, 3, 30, 2, 30, 0, 500), utc(2025, 3, 30, 1, 30, 0, 500), "skipped hour"},
      {"Europe/Berlin", fields(2025, 3, 30, 3, 0, 0), utc(2025, 3, 30, 1, 0, 0), "just after the gap"},
      // 02:00-03:00 comes twice on 26 October: the first time, still CEST.
      {"Europe/Berlin", fields(2025, 10, 26, 2, 30, 0), utc(2025, 10, 26, 0, 30, 0), "repeated hour"},
      {"Europe/Berlin", fields(2025, 10, 26, 3, 0, 0), utc(2025, 10, 26, 2, 0, 0), "after the repeat"},
      {"America/New_York", fields(2025, 1, 15, 12, 0, 0), utc(2025, 1, 15, 17, 0, 0), "EST"},
      {"America/New_York", fields(2025, 7, 4, 20, 0, 0), utc(2025, 7, 5, 0, 0, 0), "EDT, next UTC day"},
      {"America/New_York", fields(2025, 3, 9, 2, 30, 0), utc(2025, 3, 9, 7, 30, 0), "skipped hour"},
      {"America/New_York", fields(2025, 11, 2, 1, 30, 0), utc(2025, 11, 2, 5, 30, 0), "repeated hour"},
  };
  // mktime's own guess for a repeated hour depends on the calls before it; the table mixes
  // zones and edges in one process so that such a dependence would show.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + format_system_time(c.local) + " (" + c.what + ")");
    ScopedTimeZone zone(c.zone);
    const UtcInstant instant = local_time_to_utc(c.local);
    ASSERT_TRUE(instant.ok) << instant.reason;
    EXPECT_EQ(instant.utc, c.expected)
        << "got " << (instant.utc - c.expected).count() << " ms away from the expected instant";
  }
}

TEST(LocalTimeToUtc, RejectsFieldsOutOfRange) {
  ScopedTimeZone zone("UTC");
  const SYSTEMTIME cases[] = {
      fields(0, 1, 1, 0, 0, 0),          fields(2025, 0, 1, 0, 0, 0),    fields(2025, 13, 1, 0, 0, 0),
      fields(2025, 1, 0, 0, 0, 0),       fields(2025, 4, 31, 0, 0, 0),   fields(2025, 2, 29, 0, 0, 0),
      fields(2025, 1, 1, 24, 0, 0),      fields(2025, 1, 1, 0, 60, 0),   fields(2025, 1, 1, 0, 0, 60),
      fields(2025, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& local : cases) {
    SCOPED_TRACE(format_system_time(local));
    const UtcInstant instant = local_time_to_utc(local);
    EXPECT_FALSE(instant.ok);
    EXPECT_EQ(instant.reason, "Invalid argument");
  }
}

// True unless capget shows CAP_SYS_TIME absent from this process's effective set.
bool may_set_the_clock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true;  // unknown: assume it may
  return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

// The local clock's fields now, so that even a setter that wrongly succeeded would change nothing.
SYSTEMTIME local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return fields(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

TEST(SystemClockSetter, FailsWithTheSystemsReasonWithoutTheRight) {
  if (may_set_the_clock()) GTEST_SKIP() << "CAP_SYS_TIME present: the real setter is never called";
  const auto setter = make_system_clock_setter();
  const ClockResult result = setter->SetLocalTime(local_now());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Operation not permitted");

  const ClockResult invalid = setter->SetLocalTime(fields(2025, 2, 30, 0, 0, 0));
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.reason, "Invalid argument");
}

}  // namespace
}  // namespace kalvor
