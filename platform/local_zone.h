#pragma once
// The machine's own time zone: UTC instants to local calendar fields and back, by the zone's
// rules, daylight saving time included. The OS answers one question, the UTC offset in force
// at an instant (one file per OS: POSIX through TZ and localtime_r, Windows through the
// system's time zone with its yearly rules); the rest is portable and exact.
#include <chrono>
#include <optional>

#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor {

// The UTC offset in force at `instant`: seconds east of Greenwich (Tokyo +32400, New York in
// winter -18000); nullopt when the OS cannot tell for that instant.
std::optional<std::chrono::seconds> utc_offset_at(std::chrono::sys_seconds instant);

// The local calendar fields at `instant` (wDayOfWeek 0). Where the OS cannot tell the
// offset, the UTC fields.
SYSTEMTIME local_fields_at(UtcTime instant);

// The instant that local calendar fields name under the machine's zone. A wall time that
// occurs twice (clocks turned back) gives the earlier instant; one that the zone skips
// (clocks turned forward, or a whole day skipped) is read with the offset in force before
// the gap, so 02:30 in a one-hour gap is the instant the clock then shows as 03:30. Fields
// that name no real date and time fail with "Invalid argument" instead of rolling over.
ResultOf<UtcTime> local_time_to_utc(const SYSTEMTIME& local);

}  // namespace kalvor
