#pragma once
// Receivers count GPS weeks in ten bits: every 1024 weeks (19.6 years) the count starts again,
// and a receiver whose firmware assumes an older start names dates one or two such cycles in
// the past. Given the day this program was built (the true date is never before it), such a
// date can be put back where it belongs. Proleptic Gregorian calendar (std::chrono's).
#include <chrono>
#include <optional>

namespace kalvor {

// Dates from this year on are taken as they stand; earlier ones are refused or moved forward.
inline constexpr int kFirstPlausibleYear = 2011;
// One cycle of the receivers' week count.
inline constexpr std::chrono::weeks kWeekCycle{1024};
// The most cycles a date is moved forward.
inline constexpr int kMostWeekCycles = 2;

// A date moved forward by whole cycles of the week count.
struct WeekRollover {
  std::chrono::year_month_day date;  // the date moved forward (a valid date)
  int weeks = 0;                     // by so many weeks: 1024 or 2048
  friend bool operator==(const WeekRollover&, const WeekRollover&) = default;
};

// A valid date before kFirstPlausibleYear moved forward by the smallest k × 1024 weeks
// (k = 1 .. kMostWeekCycles) that brings it on or after `build_date`; nullopt for a date from
// kFirstPlausibleYear on, a date that is not valid, and one that 2048 weeks leave before the
// build.
std::optional<WeekRollover> undo_week_rollover(std::chrono::year_month_day date,
                                               std::chrono::sys_days build_date);

}  // namespace kalvor
