// UTC instants and calendar fields, on std::chrono's proleptic Gregorian calendar.
#include "platform/system_time.h"

#include <algorithm>
#include <cstdio>

namespace kalvor {
namespace {

namespace chr = std::chrono;

constexpr UtcTime kFirst = chr::sys_days{chr::year{1} / 1 / 1};  // 0001-01-01 00:00:00.000
constexpr UtcTime kLast =
    chr::sys_days{chr::year{10000} / 1 / 1} - chr::milliseconds{1};  // 9999-12-31 23:59:59.999

}  // namespace

std::string format_system_time(const SYSTEMTIME& t) {
  char text[48];  // room for every field at its 16-bit maximum
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.wYear},
                unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  return text;
}

SYSTEMTIME utc_fields(UtcTime instant) {
  instant = std::clamp(instant, kFirst, kLast);
  const chr::sys_days day = chr::floor<chr::days>(instant);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss<chr::milliseconds> time{instant - day};  // 0 .. 23:59:59.999
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(static_cast<int>(date.year()));  // 1..9999
  t.wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
  t.wDay = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
  t.wHour = static_cast<std::uint16_t>(time.hours().count());
  t.wMinute = static_cast<std::uint16_t>(time.minutes().count());
  t.wSecond = static_cast<std::uint16_t>(time.seconds().count());
  t.wMilliseconds = static_cast<std::uint16_t>(time.subseconds().count());
  return t;
}

std::optional<UtcTime> utc_from_fields(const SYSTEMTIME& t) {
  // chrono's month and day hold 0..255 only; larger numbers must not wrap into range.
  if (t.wYear < 1 || t.wMonth > 12 || t.wDay > 31) return std::nullopt;
  const chr::year_month_day date{chr::year{int{t.wYear}}, chr::month{t.wMonth}, chr::day{t.wDay}};
  if (!date.ok() || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    return std::nullopt;
  }
  return chr::sys_days{date} + chr::hours{t.wHour} + chr::minutes{t.wMinute} +
         chr::seconds{t.wSecond} + chr::milliseconds{t.wMilliseconds};
}

}  // namespace kalvor
