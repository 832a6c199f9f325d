// The dry-run setter: what the real one would set, as text.
#include "platform/clock.h"

#include <ostream>

#include "platform/error_text.h"
#include "platform/local_zone.h"

namespace kalvor {

Result DryRunClockSetter::SetSystemTime(PreciseTime precise) {
  if (Result accepted = clock_accepts(precise); !accepted.ok) return accepted;
  const UtcTime instant = std::chrono::floor<std::chrono::milliseconds>(precise);
  // Flushed per line so that a reader at the other end of a pipe sees each setting as it happens.
  out_ << "would set " << format_system_time(local_fields_at(instant)) << " (UTC "
       << format_utc(instant) << ")\n"
       << std::flush;
  if (!out_) {
    out_.clear();
    return Result::failure(kOutputClosed);
  }
  return Result::success();
}

}  // namespace kalvor
