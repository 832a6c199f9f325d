// The door of a run; see time_sinks.h.
#include "form/time_sinks.h"

namespace kalvor {

std::unique_ptr<TimeSink> make_time_sink(const CommandLine& options, const StoredChoices& /*stored*/,
                                         ClockSetter& setter, std::ostream& out) {
  if (options.dry_run) return std::make_unique<DryRunSink>(out);
  return std::make_unique<DirectSink>(setter);
}

}  // namespace kalvor
