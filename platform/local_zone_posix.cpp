// The UTC offset on POSIX: localtime_r under the zone that TZ (or /etc/localtime) names, after
// tzset(), which the C library needs before localtime_r to see a TZ or a zone file changed
// while Kalvor runs (glibc's tzset looks at the file's identity and reads it only when it
// changed).
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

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
  tzset();
  if (localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  return std::chrono::seconds{fields.tm_gmtoff};
}

}  // namespace kalvor
