// The UTC offset on Windows: the system's time zone with its yearly (dynamic) daylight saving
// rules, through GetTimeZoneInformationForYear and SystemTimeToTzSpecificLocalTime. Windows
// keeps dates from 1601 on.
#include <windows.h>

#include "platform/local_zone.h"

namespace kalvor {

std::optional<std::chrono::seconds> utc_offset_at(std::chrono::sys_seconds instant) {
  const kalvor::SYSTEMTIME utc = utc_fields(instant);
  if (utc.wYear < 1601) return std::nullopt;
  const ::SYSTEMTIME universal{utc.wYear, utc.wMonth,  0,           utc.wDay,
                               utc.wHour, utc.wMinute, utc.wSecond, 0};
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return std::nullopt;
  // The year's rules, then the conversion by them: what SystemTimeToTzSpecificLocalTimeEx
  // does, which Wine does not have.
  TIME_ZONE_INFORMATION rules{};
  if (!GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) return std::nullopt;
  ::SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(&rules, &universal, &local)) return std::nullopt;
  const kalvor::SYSTEMTIME shown{local.wYear,   local.wMonth,  0, local.wDay, local.wHour,
                                 local.wMinute, local.wSecond, 0};
  const std::optional<UtcTime> local_as_utc = utc_from_fields(shown);
  if (!local_as_utc) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*local_as_utc - UtcTime{instant});
}

}  // namespace kalvor
