#pragma once
// Which door a run's settings go through (platform/time_sink.h), from its command line and its
// settings file: nowhere in a dry run, else this process's own clock setter.
#include <iosfwd>
#include <memory>

#include "form/command_line.h"
#include "form/settings_file.h"
#include "platform/clock.h"
#include "platform/time_sink.h"

namespace kalvor {

// The sink of a run. `setter` is the real clock setter of this OS (used by the door that sets
// the clock itself); `out` gets what a dry run prints. Both must outlive the sink.
std::unique_ptr<TimeSink> make_time_sink(const CommandLine& options, const StoredChoices& stored,
                                         ClockSetter& setter, std::ostream& out);

}  // namespace kalvor
