// Local calendar fields and UTC instants over the OS's one answer, the UTC offset at an
// instant (local_zone_posix.cpp, local_zone_windows.cpp).
#include "platform/local_zone.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

namespace kalvor {
namespace {

namespace chr = std::chrono;

// How far from a wall time its instant can lie: no zone is further than 26 h from UTC, and
// the widest jump on record (a skipped calendar day) is 24 h.
constexpr chr::hours kReach{30};
constexpr chr::hours kStep{6};  // no rule has kept an offset for less than this

std::string invalid_argument() { return std::generic_category().message(EINVAL); }

}  // namespace

SYSTEMTIME local_fields_at(UtcTime instant) {
  const std::optional<chr::seconds> offset = utc_offset_at(chr::floor<chr::seconds>(instant));
  return utc_fields(offset ? instant + *offset : instant);
}

ResultOf<UtcTime> local_time_to_utc(const SYSTEMTIME& local) {
  const std::optional<UtcTime> wall = utc_from_fields(local);  // the fields read as if UTC
  if (!wall) return ResultOf<UtcTime>::failure(invalid_argument());
  const chr::sys_seconds wall_seconds = chr::floor<chr::seconds>(*wall);

  // Every offset in force around the wall time. An instant t shows the wall time exactly
  // when t = wall - o and o is the offset in force at t.
  std::vector<chr::seconds> offsets;
  for (chr::hours at = -kReach; at <= kReach; at += kStep) {
    const std::optional<chr::seconds> offset = utc_offset_at(wall_seconds + at);
    if (offset && std::find(offsets.begin(), offsets.end(), *offset) == offsets.end()) {
      offsets.push_back(*offset);
    }
  }
  if (offsets.empty()) {
    return ResultOf<UtcTime>::failure(std::generic_category().message(EOVERFLOW));
  }

  std::optional<UtcTime> shown;        // the earliest instant that shows the wall time
  std::optional<chr::seconds> before;  // in a gap: the offset in force before it
  for (const chr::seconds offset : offsets) {
    const UtcTime candidate = *wall - offset;
    const std::optional<chr::seconds> actual = utc_offset_at(chr::floor<chr::seconds>(candidate));
    if (!actual) continue;
    if (*actual == offset) {
      if (!shown || candidate < *shown) shown = candidate;
    } else if (*actual > offset && (!before || offset > *before)) {
      // Read with this (smaller) offset, the instant lies past a forward jump, where the
      // clock shows the wall time moved on by the jump.
      before = offset;
    }
  }
  if (shown) return ResultOf<UtcTime>::success(*shown);
  if (before) return ResultOf<UtcTime>::success(*wall - *before);
  return ResultOf<UtcTime>::failure(invalid_argument());
}

}  // namespace kalvor
