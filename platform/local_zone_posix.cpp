// The UTC offset on POSIX: localtime_r under the zone that TZ (or /etc/localtime) names. The
// zone is read again (tzset) whenever TZ has changed, and otherwise at most once a second, so
// a zone changed while Kalvor runs is seen within a second.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/local_zone.h"

namespace kalvor {
namespace {

// localtime_r need not look at TZ or the zone file again (glibc's does not); tzset does. It
// costs a look at /etc/localtime each time, and a cycle converts a few instants at once.
void read_zone_if_due() {
  static std::mutex lock;
  static std::optional<std::string> last_tz;  // TZ at the last tzset; nullopt: unset
  static std::optional<std::chrono::steady_clock::time_point> last_read;
  const std::lock_guard<std::mutex> held(lock);
  const char* tz = std::getenv("TZ");
  const std::optional<std::string> now_tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  const auto now = std::chrono::steady_clock::now();
  if (last_read && now_tz == last_tz && now - *last_read < std::chrono::seconds{1}) return;
  tzset();
  last_tz = now_tz;
  last_read = now;
}

}  // namespace

std::optional<std::chrono::seconds> utc_offset_at(std::chrono::sys_seconds instant) {
  const auto count = instant.time_since_epoch().count();
  if (count < std::numeric_limits<std::time_t>::min() ||
      count > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto seconds = static_cast<std::time_t>(count);
  std::tm fields{};
  read_zone_if_due();
  if (localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  return std::chrono::seconds{fields.tm_gmtoff};
}

}  // namespace kalvor
