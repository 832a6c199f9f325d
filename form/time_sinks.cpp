// The door of a run; see time_sinks.h.
#include "form/time_sinks.h"

namespace kalvor {
namespace {

// The service-or-direct sink with its own direct door.
class ServiceOrSetter final : public TimeSink {
 public:
  ServiceOrSetter(const std::string& endpoint, ClockSetter& setter)
      : direct_(setter), sink_(std::make_unique<ClockServiceSink>(endpoint), direct_) {}
  Result take(const Reading& reading) override { return sink_.take(reading); }
  std::string way() const override { return sink_.way(); }

 private:
  DirectSink direct_;
  ServiceOrDirectSink sink_;
};

}  // namespace

Result ServiceOrDirectSink::take(const Reading& reading) {
  Result result = service_->take(reading);
  if (result.why != Failure::NotListening) {
    way_ = service_->way();
    return result;
  }
  way_ = direct_.way();
  return direct_.take(reading);
}

std::unique_ptr<TimeSink> make_time_sink(const CommandLine& options, const StoredChoices& /*stored*/,
                                         ClockSetter& setter, std::ostream& out) {
  if (options.dry_run) return std::make_unique<DryRunSink>(out);
  return std::make_unique<ServiceOrSetter>(
      options.clock_service.value_or(default_clock_service_endpoint()), setter);
}

}  // namespace kalvor
