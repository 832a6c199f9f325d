// The UTC offset on POSIX: localtime_r under the zone that TZ (or /etc/localtime) names,
// read again on each call (tzset), so a zone changed while Kalvor runs is seen at once.
#include <ctime>
#include <limits>

#include "platform/local_zone.h"

namespace kalvor {

std::optional<std::chrono::seconds> utc_offset_at(std::chrono::sys_seconds instant) {
  const auto count = instant.time_since_epoch().count();
  if (count < std::numeric_limits<std::time_t>::min() ||
      count > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto seconds = static_cast<std::time_t>(count);
  std::tm fields{};
  // localtime_r need not look at TZ again (glibc's does not); tzset does, and is cheap when
  // nothing changed.
  tzset();
  if (localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  return std::chrono::seconds{fields.tm_gmtoff};
}

}  // namespace kalvor
