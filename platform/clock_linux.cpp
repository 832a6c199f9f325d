// The real clock setter on Linux: local calendar fields -> an instant through the system's
// time zone -> clock_settime(CLOCK_REALTIME). Needs CAP_SYS_TIME; without it the call fails
// with EPERM and the reason text goes back to the caller.
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/clock.h"

namespace kalvor {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// True when the fields name a real calendar date and time of day (no rolling over).
bool fields_in_range(const SYSTEMTIME& t) {
  using namespace std::chrono;
  const year_month_day date{year{int{t.wYear}}, month{t.wMonth}, day{t.wDay}};
  return t.wYear >= 1 && date.ok() && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 &&
         t.wMilliseconds <= 999;
}

std::tm to_tm(const SYSTEMTIME& t, int isdst) {
  std::tm fields{};
  fields.tm_year = t.wYear - 1900;
  fields.tm_mon = t.wMonth - 1;
  fields.tm_mday = t.wDay;
  fields.tm_hour = t.wHour;
  fields.tm_min = t.wMinute;
  fields.tm_sec = t.wSecond;
  fields.tm_isdst = isdst;
  return fields;
}

// mktime of the whole seconds under a daylight saving hint (-1: the zone decides, 0: standard
// time, 1: summer time); nullopt when the instant does not fit time_t.
std::optional<std::time_t> mktime_with_hint(const SYSTEMTIME& t, int isdst) {
  std::tm fields = to_tm(t, isdst);
  errno = 0;
  const std::time_t instant = std::mktime(&fields);
  if (instant == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return instant;
}

// True when the local clock shows exactly these fields at `instant`.
bool shows_fields(std::time_t instant, const SYSTEMTIME& t) {
  std::tm shown{};
  if (localtime_r(&instant, &shown) == nullptr) return false;
  const std::tm wanted = to_tm(t, 0);
  return shown.tm_year == wanted.tm_year && shown.tm_mon == wanted.tm_mon &&
         shown.tm_mday == wanted.tm_mday && shown.tm_hour == wanted.tm_hour &&
         shown.tm_min == wanted.tm_min && shown.tm_sec == wanted.tm_sec;
}

class LinuxClockSetter final : public ClockSetter {
 public:
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    const UtcInstant instant = local_time_to_utc(local);
    if (!instant.ok) return {false, instant.reason};
    const auto since_epoch = instant.utc.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec value{static_cast<std::time_t>(whole.count()),
                         static_cast<long>(std::chrono::nanoseconds{since_epoch - whole}.count())};
    if (clock_settime(CLOCK_REALTIME, &value) != 0) return {false, errno_text(errno)};
    return {};
  }
};

}  // namespace

UtcInstant local_time_to_utc(const SYSTEMTIME& local) {
  if (!fields_in_range(local)) return {false, {}, errno_text(EINVAL)};
  // mktime alone resolves a repeated or skipped wall time by a guess that depends on the
  // calls before it, so every reading of the DST hint is tried and the rule above picks one.
  std::optional<std::time_t> earliest_shown, latest;
  int failure = EOVERFLOW;
  for (const int isdst : {-1, 0, 1}) {
    const auto instant = mktime_with_hint(local, isdst);
    if (!instant) {
      failure = errno != 0 ? errno : EOVERFLOW;
      continue;
    }
    if (shows_fields(*instant, local) && (!earliest_shown || *instant < *earliest_shown))
      earliest_shown = instant;
    if (!latest || *instant > *latest) latest = instant;
  }
  // No reading shows the fields: they lie in a gap, and the latest reading is the one taken
  // with the (smaller) offset in force before the gap.
  const std::optional<std::time_t> chosen = earliest_shown ? earliest_shown : latest;
  if (!chosen) return {false, {}, errno_text(failure)};
  using namespace std::chrono;
  return {true, sys_seconds{seconds{*chosen}} + milliseconds{local.wMilliseconds}, {}};
}

std::unique_ptr<ClockSetter> make_system_clock_setter() {
  return std::make_unique<LinuxClockSetter>();
}

}  // namespace kalvor
