// The receivers' week rollover undone; see week_rollover.h.
#include "platform/week_rollover.h"

namespace kalvor {

std::optional<WeekRollover> undo_week_rollover(std::chrono::year_month_day date,
                                               std::chrono::sys_days build_date) {
  if (!date.ok() || date.year() >= std::chrono::year{kFirstPlausibleYear}) return std::nullopt;
  const std::chrono::sys_days named{date};
  for (int k = 1; k <= kMostWeekCycles; ++k) {
    const std::chrono::sys_days moved = named + k * kWeekCycle;
    if (moved >= build_date) {
      return WeekRollover{std::chrono::year_month_day{moved},
                          static_cast<int>(k * kWeekCycle.count())};
    }
  }
  return std::nullopt;
}

}  // namespace kalvor
