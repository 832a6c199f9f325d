// Clock setting and the machine's zone: the text of a setting, the dry run, UTC instants to
// local fields and back under real time zones (both daylight saving edges, a 30-minute change,
// a gap with no DST flag change, a skipped day). The real setter without the right is checked
// in clock_setter_<os>_test.cpp.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/local_zone.h"
#include "platform/system_time.h"
#include "clock_limits.h"
#include "test_zone.h"

namespace kalvor {

void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << format_system_time(t); }

namespace {

using namespace std::chrono;
using testing::ScopedTimeZone;

SYSTEMTIME fields(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  const auto u = [](int v) { return static_cast<std::uint16_t>(v); };
  return SYSTEMTIME{u(y), u(mo), 0, u(d), u(h), u(mi), u(s), u(ms)};
}

UtcTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(ClockText, FieldsAreZeroPadded) {
  EXPECT_EQ(format_system_time(fields(2025, 1, 5, 8, 5, 3, 7)), "2025-01-05 08:05:03.007");
  EXPECT_EQ(format_system_time(fields(2024, 12, 31, 23, 59, 59, 999)), "2024-12-31 23:59:59.999");
  EXPECT_EQ(format_system_time(SYSTEMTIME{}), "0000-00-00 00:00:00.000");
  EXPECT_EQ(format_utc(utc(1970, 1, 1, 0, 0, 0) - milliseconds{1}), "1969-12-31 23:59:59.999");
}

TEST(UtcFields, RoundTripAndRangeChecks) {
  for (const UtcTime t : {utc(2024, 2, 29, 23, 59, 59, 999), utc(1, 1, 1, 0, 0, 0),
                          utc(9999, 12, 31, 23, 59, 59, 999)}) {
    EXPECT_EQ(utc_from_fields(utc_fields(t)), t);
  }
  const SYSTEMTIME invalid[] = {
      fields(0, 1, 1, 0, 0, 0),      fields(2025, 0, 1, 0, 0, 0),
      fields(2025, 13, 1, 0, 0, 0),  fields(2025, 1, 0, 0, 0, 0),
      fields(2025, 4, 31, 0, 0, 0),  fields(2025, 2, 29, 0, 0, 0),
      fields(2025, 1, 1, 24, 0, 0),  fields(2025, 1, 1, 0, 60, 0),
      fields(2025, 1, 1, 0, 0, 60),  fields(2025, 1, 1, 0, 0, 0, 1000),
      fields(2025, 257, 1, 0, 0, 0), fields(2025, 1, 257, 0, 0, 0),
  };
  for (const SYSTEMTIME& t : invalid) {
    SCOPED_TRACE(format_system_time(t));
    EXPECT_EQ(utc_from_fields(t), std::nullopt);
  }
  // Beyond the four-digit years the fields stay at the range's ends.
  EXPECT_EQ(format_system_time(utc_fields(utc(9999, 12, 31, 23, 59, 59, 999) + hours{48})),
            "9999-12-31 23:59:59.999");
}

TEST(DryRunClockSetter, PrintsLocalAndUtcPerSettingAndSucceeds) {
  ScopedTimeZone zone("Asia/Tokyo");
  std::ostringstream out;
  DryRunClockSetter setter(out);
  EXPECT_TRUE(setter.SetSystemTime(utc(2025, 1, 4, 23, 5, 3, 250)).ok);
  EXPECT_TRUE(setter.SetSystemTime(utc(2024, 12, 31, 15, 0, 0, 500)).ok);
  EXPECT_EQ(out.str(),
            "would set 2025-01-05 08:05:03.250 (UTC 2025-01-04 23:05:03.250)\n"
            "would set 2025-01-01 00:00:00.500 (UTC 2024-12-31 15:00:00.500)\n");
}

TEST(DryRunClockSetter, FailsWhereTheRealClockWould) {
  ScopedTimeZone zone("UTC");
  std::ostringstream out;
  DryRunClockSetter setter(out);
  for (const UtcTime t : testing::instants_the_clock_refuses()) {
    SCOPED_TRACE(format_utc(t));
    const Result result = setter.SetSystemTime(t);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, clock_accepts(t).reason);
  }
  EXPECT_EQ(out.str(), "");

  std::ostringstream closed;
  closed.setstate(std::ios::badbit);  // a closed pipe
  DryRunClockSetter refused(closed);
  EXPECT_FALSE(refused.SetSystemTime(utc(2025, 1, 1, 0, 0, 0)).ok);
}

TEST(LocalFieldsAt, ByTheMachinesZoneRules) {
  const struct {
    const char* zone;
    UtcTime instant;
    SYSTEMTIME local;
  } cases[] = {
      {"UTC", utc(2025, 1, 5, 8, 5, 3, 250), fields(2025, 1, 5, 8, 5, 3, 250)},
      {"Asia/Tokyo", utc(2024, 12, 31, 15, 0, 0), fields(2025, 1, 1, 0, 0, 0)},
      {"Asia/Kathmandu", utc(2025, 6, 1, 12, 0, 0), fields(2025, 6, 1, 17, 45, 0)},
      {"America/New_York", utc(2025, 1, 15, 17, 0, 0), fields(2025, 1, 15, 12, 0, 0)},
      {"America/New_York", utc(2025, 7, 5, 0, 0, 0), fields(2025, 7, 4, 20, 0, 0)},
      {"Europe/London", utc(2025, 10, 26, 0, 30, 0), fields(2025, 10, 26, 1, 30, 0)},  // BST
      {"Europe/London", utc(2025, 10, 26, 1, 30, 0), fields(2025, 10, 26, 1, 30, 0)},  // GMT, again
      {"Australia/Lord_Howe", utc(2025, 1, 1, 0, 0, 0), fields(2025, 1, 1, 11, 0, 0)},
      {"Australia/Lord_Howe", utc(2025, 7, 1, 0, 0, 0), fields(2025, 7, 1, 10, 30, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + format_utc(c.instant));
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(local_fields_at(c.instant), c.local);
  }
}

TEST(LocalTimeToUtc, ThroughTheMachinesZone) {
  const struct {
    const char* zone;
    SYSTEMTIME local;
    UtcTime expected;
    const char* what;
  } cases[] = {
      {"UTC", fields(2025, 1, 5, 8, 5, 3, 250), utc(2025, 1, 5, 8, 5, 3, 250), "milliseconds kept"},
      {"UTC", fields(2024, 2, 29, 23, 59, 59, 999), utc(2024, 2, 29, 23, 59, 59, 999), "leap day"},
      {"Asia/Tokyo", fields(2025, 1, 1, 9, 0, 0), utc(2025, 1, 1, 0, 0, 0), "+09:00, no DST"},
      {"Asia/Tokyo", fields(2025, 1, 1, 0, 30, 0), utc(2024, 12, 31, 15, 30, 0),
       "previous UTC day"},
      {"Asia/Kathmandu", fields(2025, 6, 1, 17, 45, 0), utc(2025, 6, 1, 12, 0, 0), "+05:45"},
      {"Europe/Berlin", fields(2025, 1, 15, 12, 0, 0), utc(2025, 1, 15, 11, 0, 0), "CET"},
      {"Europe/Berlin", fields(2025, 7, 15, 12, 0, 0), utc(2025, 7, 15, 10, 0, 0), "CEST"},
      {"Europe/Berlin", fields(2025, 3, 30, 1, 59, 59), utc(2025, 3, 30, 0, 59, 59),
       "just before the gap"},
      // 02:00-03:00 does not exist on 30 March: read with CET, it lands at 03:30 CEST.
      {"Europe/Berlin", fields(2025, 3, 30, 2, 30, 0, 500), utc(2025, 3, 30, 1, 30, 0, 500),
       "skipped hour"},
      {"Europe/Berlin", fields(2025, 3, 30, 3, 0, 0), utc(2025, 3, 30, 1, 0, 0),
       "just after the gap"},
      // 02:00-03:00 comes twice on 26 October: the first time, still CEST.
      {"Europe/Berlin", fields(2025, 10, 26, 2, 30, 0), utc(2025, 10, 26, 0, 30, 0),
       "repeated hour"},
      {"Europe/Berlin", fields(2025, 10, 26, 3, 0, 0), utc(2025, 10, 26, 2, 0, 0),
       "after the repeat"},
      {"Europe/London", fields(2025, 10, 26, 1, 30, 0), utc(2025, 10, 26, 0, 30, 0),
       "repeated hour"},
      {"Europe/London", fields(2025, 3, 30, 1, 30, 0), utc(2025, 3, 30, 1, 30, 0), "skipped hour"},
      {"America/New_York", fields(2025, 1, 15, 12, 0, 0), utc(2025, 1, 15, 17, 0, 0), "EST"},
      {"America/New_York", fields(2025, 7, 4, 20, 0, 0), utc(2025, 7, 5, 0, 0, 0),
       "EDT, next UTC day"},
      {"America/New_York", fields(2025, 3, 9, 2, 30, 0), utc(2025, 3, 9, 7, 30, 0), "skipped hour"},
      {"America/New_York", fields(2025, 11, 2, 1, 30, 0), utc(2025, 11, 2, 5, 30, 0),
       "repeated hour"},
      // Half an hour back on 6 April (01:30-02:00 twice) and forward on 5 October (02:00-02:30).
      {"Australia/Lord_Howe", fields(2025, 4, 6, 1, 45, 0), utc(2025, 4, 5, 14, 45, 0),
       "repeated half hour"},
      {"Australia/Lord_Howe", fields(2025, 10, 5, 2, 15, 0), utc(2025, 10, 4, 15, 45, 0),
       "skipped half hour"},
      // 02:00 MSK became 03:00 MSK with no DST flag on either side: a guess by the flag fails.
      {"Europe/Moscow", fields(2011, 3, 27, 2, 30, 0), utc(2011, 3, 26, 23, 30, 0),
       "gap, same flag"},
      {"Europe/Moscow", fields(2011, 3, 27, 3, 30, 0), utc(2011, 3, 26, 23, 30, 0),
       "after that gap"},
      // Samoa skipped 30 December 2011 (UTC-10 to UTC+14): the day is read with UTC-10.
      {"Pacific/Apia", fields(2011, 12, 30, 12, 0, 0), utc(2011, 12, 30, 22, 0, 0), "skipped day"},
      {"Pacific/Apia", fields(2011, 12, 31, 12, 0, 0), utc(2011, 12, 30, 22, 0, 0),
       "after the skipped day"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + format_system_time(c.local) + " (" + c.what + ")");
    ScopedTimeZone zone(c.zone);
    const ResultOf<UtcTime> instant = local_time_to_utc(c.local);
    ASSERT_TRUE(instant.ok) << instant.reason;
    EXPECT_EQ(instant.value, c.expected)
        << "got " << (instant.value - c.expected).count() << " ms away from the expected instant";
  }
}

TEST(LocalTimeToUtc, RejectsFieldsOutOfRange) {
  ScopedTimeZone zone("UTC");
  for (const SYSTEMTIME& local : {fields(2025, 2, 29, 0, 0, 0), fields(2025, 1, 1, 24, 0, 0)}) {
    SCOPED_TRACE(format_system_time(local));
    const ResultOf<UtcTime> instant = local_time_to_utc(local);
    EXPECT_FALSE(instant.ok);
    EXPECT_EQ(instant.reason, "Invalid argument");
  }
}

}  // namespace
}  // namespace kalvor
