#pragma once
// One request as kalvor-clockd serves it, without any I/O: decoded (platform/clock_wire.h,
// either version), its moment checked against the service's own boot clock (not older than
// kMaxReadingAge, not in the future), and then the clock set as a DirectSink sets it (the time
// elapsed since the moment added right before the clock call), or, for a slewing request,
// handed to the service's one SteeredClock (platform/steered_clock.h), which every client's
// readings steer. A step asked while the clock is being slewed goes through the same
// SteeredClock, so the slewing knows of it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/boot_clock.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/clock_wire.h"
#include "platform/result.h"
#include "platform/steered_clock.h"
#include "platform/time_sink.h"

namespace kalvor::clockd {

// The clock the service keeps: it steps through `setter` and slews through `rate` (none: a
// slewing request is refused with wire::kCannotSlewText). The SteeredClock is made at the
// first slewing request and kept while the service runs; ending the service (the destructor)
// takes its correction back and leaves the learned rate in force.
class ServiceClock {
 public:
  // `other_service` tells whether another time service keeps the clock (empty: the system's
  // answer, platform/time_service.h).
  ServiceClock(ClockSetter& setter, ClockRate* rate, std::function<Moment()> now,
               std::function<bool()> other_service = {});
  // Sets or slews the clock to `request` (already checked for its age).
  Result adjust(const wire::Request& request, ClockAction& action);

 private:
  ClockSetter& setter_;
  ClockRate* rate_;
  std::function<Moment()> now_;
  std::function<bool()> other_service_;
  std::unique_ptr<SteeredClock> steered_;
};

struct Served {
  std::string answer;              // the answer's bytes, for the client
  Reading reading;                 // what was asked
  wire::Request request;           // the whole request (mode, step limit, version)
  ClockAction action;              // a slewing request's: what was done
  std::chrono::nanoseconds age{};  // how old the reading was when it was checked (negative: future)
  Result result;                   // the setting's outcome, or why none was made
};

// The service's answer to `request` (every byte the client sent); nullopt when it is no
// request, and the client is dropped without an answer. `now` reads the boot clock.
std::optional<Served> serve_request(std::string_view request, ServiceClock& clock,
                                    const std::function<Moment()>& now);
// The same for a service that only steps (no ClockRate).
std::optional<Served> serve_request(std::string_view request, ClockSetter& setter,
                                    const std::function<Moment()>& now);

// A line for the service's log: "<client>: <instant> UTC, <age> old: <outcome>", e.g.
// "uid 1000 pid 4242: 2025-06-01 12:00:00.250 UTC, 0.004 s old: set", and for a slewing
// request "...: slewed +3.2 ms" or "...: stepped +612 ms".
std::string describe(const std::string& client, const Served& served);

}  // namespace kalvor::clockd
