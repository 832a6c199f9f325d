#pragma once
// Setting the computer's clock to a UTC instant. One small interface, one file per OS for the
// real setter (Linux: clock_settime(CLOCK_REALTIME), needs CAP_SYS_TIME; Windows:
// SetSystemTime, needs the system-time privilege), plus a dry-run setter that sets nothing and
// prints what the real one would set. The clock is set in UTC: no local-time round trip, so no
// daylight saving gap or repeated hour can move a setting. Nothing here retries or asks for
// rights.
#include <iosfwd>
#include <memory>

#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor {

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the computer's clock to `instant` (UTC; Windows takes it to the nearest ms). On
  // failure, the system's reason (Failure::NotPermitted when the right is missing).
  virtual Result SetSystemTime(PreciseTime instant) = 0;
};

// The real setter of this OS.
std::unique_ptr<ClockSetter> make_system_clock_setter();

// Whether this OS's clock call can take `instant` at all (Linux: 1970 up to the kernel's
// limit in 2262; Windows: the years 1601 to 30827), with the reason the real call would give.
Result clock_accepts(PreciseTime instant);

// Sets nothing. Prints "would set <local> (UTC <utc>)" and a line end to `out` for each
// setting, both as "YYYY-MM-DD hh:mm:ss.mmm" (the instant's millisecond), local by the machine's
// zone; an instant the real clock cannot take fails as the real setter would, and so does a stream
// that refuses the line.
class DryRunClockSetter final : public ClockSetter {
 public:
  explicit DryRunClockSetter(std::ostream& out) : out_(out) {}
  Result SetSystemTime(PreciseTime instant) override;

 private:
  std::ostream& out_;
};

}  // namespace kalvor
