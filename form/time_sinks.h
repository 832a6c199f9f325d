#pragma once
// Which door a run's settings go through (platform/time_sink.h), from its command line and its
// settings file. OUTPUT=CHRONY or SHM: each reading goes to that time service
// (platform/time_feeders.h) and the clock is left to it (ADJUST means nothing there); a service
// that is not there is named on the status line ("chrony is not listening on <path>.").
// Otherwise the clock is set (ADJUST=STEP) or slewed (ADJUST=SLEW, STEPLIMIT): nowhere in a dry
// run; else through the clock service whenever it serves its endpoint (--clock-service, or the
// installed one), and this process's own clock setter or rate when nobody does (a portable
// copy run as root or administrator). Each setting decides afresh, so a service installed or
// started while the window runs is used from the next setting on.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "form/command_line.h"
#include "form/settings_file.h"
#include "platform/clock.h"
#include "platform/clock_service.h"
#include "platform/time_feeders.h"
#include "platform/time_sink.h"

namespace kalvor {

// The clock service when it serves its endpoint, else `direct`; way() tells which one took
// the last reading.
class ServiceOrDirectSink final : public TimeSink {
 public:
  // `direct` must outlive the sink.
  ServiceOrDirectSink(std::unique_ptr<TimeSink> service, TimeSink& direct)
      : service_(std::move(service)), direct_(direct) {}
  Result take(const Reading& reading) override;
  std::string way() const override { return way_; }
  bool may_wait() const override { return service_->may_wait() || direct_.may_wait(); }
  std::optional<ClockAction> action() const override { return action_; }

 private:
  std::unique_ptr<TimeSink> service_;
  TimeSink& direct_;
  std::string way_;
  std::optional<ClockAction> action_;
};

// A dry run of a door to another time service: sends nothing; prints "would send <receiver's
// time> as read at <this computer's clock at the reading's moment>", both UTC as
// "YYYY-MM-DDThh:mm:ss.mmmZ", and a line end.
class DryRunFeederSink final : public TimeSink {
 public:
  explicit DryRunFeederSink(std::ostream& out, ClockPair clocks = {})
      : out_(out), clocks_(std::move(clocks)) {}
  Result take(const Reading& reading) override;
  std::string way() const override { return "would send"; }
  bool sets_clock() const override { return false; }

 private:
  std::ostream& out_;
  ClockPair clocks_;
};

// The sink of a run. `setter` is the real clock setter of this OS (used by the door that sets
// the clock itself); `out` gets what a dry run prints. Both must outlive the sink.
std::unique_ptr<TimeSink> make_time_sink(const CommandLine& options, const StoredChoices& stored,
                                         ClockSetter& setter, std::ostream& out);

}  // namespace kalvor
