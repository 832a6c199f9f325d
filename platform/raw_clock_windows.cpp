// The raw clock on Windows: the boot clock's own count. The interrupt time is "not subject to
// adjustments by users or the Windows time service", and the performance counter (its stand-in
// where the interrupt time cannot be read) is not tied to any time reference either.
#include "platform/boot_clock.h"
#include "platform/raw_clock.h"

namespace kalvor {

RawClock::time_point RawClock::now() noexcept {
  return time_point{BootClock::now().time_since_epoch()};
}

}  // namespace kalvor
