// The door of a run; see time_sinks.h.
#include "form/time_sinks.h"

#include <ostream>

#include "adjust/status_texts.h"
#include "platform/error_text.h"
#include "platform/time_feeders.h"

namespace kalvor {
namespace {

// A door to another time service, with the window's own words for a service that is not there
// and for a door that another user made (then its maker in brackets).
class FeederSink final : public TimeSink {
 public:
  FeederSink(std::unique_ptr<TimeSink> door, std::string absent_text, std::string foreign_text = {})
      : door_(std::move(door)),
        absent_text_(std::move(absent_text)),
        foreign_text_(std::move(foreign_text)) {}
  Result take(const Reading& reading) override {
    Result result = door_->take(reading);
    if (result.why == Failure::NotListening) result.reason = absent_text_;
    if (result.why == Failure::Untrusted)
      result.reason = foreign_text_ + " (" + result.reason + ").";
    return result;
  }
  std::string way() const override { return door_->way(); }
  bool sets_clock() const override { return false; }

 private:
  std::unique_ptr<TimeSink> door_;
  std::string absent_text_;
  std::string foreign_text_;
};

// A door that this system does not have: every reading fails with `text`.
class MissingDoorSink final : public TimeSink {
 public:
  explicit MissingDoorSink(std::string text) : text_(std::move(text)) {}
  Result take(const Reading& /*reading*/) override { return Result::failure(text_); }
  std::string way() const override { return "not sent"; }
  bool sets_clock() const override { return false; }

 private:
  std::string text_;
};

// "2026-12-18T03:47:30.123Z".
std::string iso_utc(feeder::NanoTime instant) {
  std::string text = format_utc(std::chrono::floor<std::chrono::milliseconds>(instant));
  text[10] = 'T';
  return text + 'Z';
}

// The service-or-direct sink with its own direct door.
class ServiceOrSetter final : public TimeSink {
 public:
  ServiceOrSetter(const std::string& endpoint, ClockSetter& setter)
      : direct_(setter), sink_(std::make_unique<ClockServiceSink>(endpoint), direct_) {}
  Result take(const Reading& reading) override { return sink_.take(reading); }
  std::string way() const override { return sink_.way(); }
  bool may_wait() const override { return sink_.may_wait(); }

 private:
  DirectSink direct_;
  ServiceOrDirectSink sink_;
};

// ADJUST=SLEW: the clock service when it serves, asked to slew; else this process slews the
// clock itself through the OS's rate.
class ServiceOrSlewer final : public TimeSink {
 public:
  ServiceOrSlewer(const std::string& endpoint, ClockSetter& setter,
                  std::chrono::milliseconds step_limit)
      : rate_(make_system_clock_rate()),
        direct_(setter, *rate_, step_limit),
        sink_(std::make_unique<ClockServiceSink>(endpoint, AdjustMode::Slew, step_limit), direct_) {
  }
  Result take(const Reading& reading) override { return sink_.take(reading); }
  std::string way() const override { return sink_.way(); }
  bool may_wait() const override { return sink_.may_wait(); }
  std::optional<ClockAction> action() const override { return sink_.action(); }

 private:
  std::unique_ptr<ClockRate> rate_;
  SlewSink direct_;
  ServiceOrDirectSink sink_;
};

}  // namespace

Result ServiceOrDirectSink::take(const Reading& reading) {
  Result result = service_->take(reading);
  if (result.why != Failure::NotListening) {
    way_ = service_->way();
    action_ = service_->action();
    return result;
  }
  result = direct_.take(reading);
  way_ = direct_.way();
  action_ = direct_.action();
  return result;
}

Result DryRunFeederSink::take(const Reading& reading) {
  const feeder::FedSample sample = feeder::fed_sample(reading, clocks_.system(), clocks_.boot());
  // Flushed per line so that a reader at the other end of a pipe sees each reading as it comes.
  out_ << "would send " << iso_utc(sample.receiver) << " as read at " << iso_utc(sample.system)
       << "\n"
       << std::flush;
  if (!out_) {
    out_.clear();
    return Result::failure(kOutputClosed);
  }
  return Result::success();
}

std::unique_ptr<TimeSink> make_time_sink(const CommandLine& options, const StoredChoices& stored,
                                         ClockSetter& setter, std::ostream& out) {
  switch (stored.output) {
    case TimeOutput::Clock:
      break;
    case TimeOutput::Chrony:
      if (!chrony_sock_supported()) return std::make_unique<MissingDoorSink>(texts::kNoChronyHere);
      if (options.dry_run) return std::make_unique<DryRunFeederSink>(out);
      return std::make_unique<FeederSink>(std::make_unique<ChronySockSink>(stored.chrony_socket),
                                          texts::kChronyNotListening + stored.chrony_socket + ".");
    case TimeOutput::Shm:
      if (options.dry_run) return std::make_unique<DryRunFeederSink>(out);
      return std::make_unique<FeederSink>(
          std::make_unique<NtpShmSink>(stored.shm_unit),
          texts::kNoShmSegment + std::to_string(stored.shm_unit) + ".",
          texts::kForeignShmSegment + std::to_string(stored.shm_unit));
  }
  const std::string endpoint = options.clock_service.value_or(default_clock_service_endpoint());
  if (stored.adjust == AdjustMode::Slew) {
    if (options.dry_run) return std::make_unique<DryRunSlewSink>(out, stored.step_limit);
    return std::make_unique<ServiceOrSlewer>(endpoint, setter, stored.step_limit);
  }
  if (options.dry_run) return std::make_unique<DryRunSink>(out);
  return std::make_unique<ServiceOrSetter>(endpoint, setter);
}

}  // namespace kalvor
