// The doors of this process; see time_sink.h.
#include "platform/time_sink.h"

namespace kalvor {

PreciseTime instant_now(const Reading& reading, Moment now) {
  return PreciseTime{reading.utc} + std::chrono::floor<PreciseTicks>(now - reading.at);
}

Result DirectSink::take(const Reading& reading) {
  // The last thing before the clock call, so nothing after it ages the instant.
  return setter_.SetSystemTime(instant_now(reading, now_()));
}

}  // namespace kalvor
