// The machine's zone on Windows, read through the zone rules that Windows keeps per year.
// A Windows process cannot change its zone, so ctest runs this program once per zone under
// Wine, which takes the zone from the Unix TZ the process starts with and picks the Windows
// zone whose rules match it; each run checks the cases of its own zone.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/local_zone.h"
#include "platform/system_time.h"

namespace kalvor {

void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << format_system_time(t); }

namespace {

using namespace std::chrono;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

UtcTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

SYSTEMTIME fields(int y, int mo, int d, int h, int mi, int s = 0) {
  const auto u = [](int v) { return static_cast<std::uint16_t>(v); };
  return SYSTEMTIME{u(y), u(mo), 0, u(d), u(h), u(mi), u(s), 0};
}

TEST(LocalZoneWindows, OffsetsAndLocalTimesOfThisProcesssZone) {
  const char* zone = std::getenv("TZ");
  if (!under_wine() || !zone) {
    GTEST_SKIP() << "runs under Wine with TZ naming the zone (ctest: LocalZoneWindows.<zone>)";
  }
  // The UTC offset around each daylight saving edge of 2025, and the local fields it gives.
  const struct {
    const char* zone;
    UtcTime instant;
    int offset_minutes;  // east of Greenwich
  } cases[] = {
      {"UTC", utc(2025, 1, 5, 8, 5, 3), 0},
      {"UTC", utc(2025, 7, 1, 0, 0), 0},
      {"Asia/Tokyo", utc(2024, 12, 31, 15, 0), 540},
      {"Asia/Tokyo", utc(2025, 7, 1, 0, 0), 540},
      {"Asia/Kathmandu", utc(2025, 6, 1, 12, 0), 345},
      {"America/New_York", utc(2025, 1, 15, 17, 0), -300},
      {"America/New_York", utc(2025, 3, 9, 6, 59, 59), -300},
      {"America/New_York", utc(2025, 3, 9, 7, 0), -240},
      {"America/New_York", utc(2025, 11, 2, 5, 59, 59), -240},
      {"America/New_York", utc(2025, 11, 2, 6, 0), -300},
      {"Europe/London", utc(2025, 3, 30, 0, 59, 59), 0},
      {"Europe/London", utc(2025, 3, 30, 1, 0), 60},
      {"Europe/London", utc(2025, 10, 26, 0, 59, 59), 60},
      {"Europe/London", utc(2025, 10, 26, 1, 0), 0},
      {"Europe/Berlin", utc(2025, 3, 30, 0, 59, 59), 60},
      {"Europe/Berlin", utc(2025, 3, 30, 1, 0), 120},
      {"Europe/Berlin", utc(2025, 10, 26, 0, 59, 59), 120},
      {"Europe/Berlin", utc(2025, 10, 26, 1, 0), 60},
  };
  int checked = 0;
  for (const auto& c : cases) {
    if (std::string(c.zone) != zone) continue;
    ++checked;
    SCOPED_TRACE(format_utc(c.instant));
    const sys_seconds instant = floor<seconds>(c.instant);
    EXPECT_EQ(utc_offset_at(instant), minutes(c.offset_minutes));
    const SYSTEMTIME local = utc_fields(c.instant + minutes(c.offset_minutes));
    EXPECT_EQ(local_fields_at(c.instant), local);
  }
  if (checked == 0) GTEST_SKIP() << "no cases for the zone " << zone;

  // Wall times in the spring gap and in the autumn repeat, read by the portable rules.
  if (std::string(zone) == "Europe/Berlin") {
    const ResultOf<UtcTime> skipped = local_time_to_utc(fields(2025, 3, 30, 2, 30));
    ASSERT_TRUE(skipped.ok) << skipped.reason;
    EXPECT_EQ(skipped.value, utc(2025, 3, 30, 1, 30));  // read with CET: 03:30 CEST
    const ResultOf<UtcTime> repeated = local_time_to_utc(fields(2025, 10, 26, 2, 30));
    ASSERT_TRUE(repeated.ok) << repeated.reason;
    EXPECT_EQ(repeated.value, utc(2025, 10, 26, 0, 30));  // the first time, still CEST
  }
}

}  // namespace
}  // namespace kalvor
