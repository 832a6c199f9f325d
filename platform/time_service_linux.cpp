// Another time service on Linux: adjtimex with no changes reads the kernel's clock state;
// a clock that an NTP client disciplines is not marked unsynchronised.
#include <sys/timex.h>

#include "platform/time_service.h"

namespace kalvor {

bool another_time_service_adjusts_clock() {
  timex state{};
  state.modes = 0;  // read only
  const int clock_state = adjtimex(&state);
  return clock_state != -1 && clock_state != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
}

}  // namespace kalvor
