#pragma once
// One request as kalvor-clockd serves it, without any I/O: decoded (platform/clock_wire.h),
// its moment checked against the service's own boot clock (not older than kMaxReadingAge, not
// in the future), and the clock set through a DirectSink, which adds the time elapsed since
// the moment right before the clock call.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/boot_clock.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "platform/time_sink.h"

namespace kalvor::clockd {

struct Served {
  std::string answer;              // the answer's bytes, for the client
  Reading reading;                 // what was asked
  std::chrono::nanoseconds age{};  // how old the reading was when it was checked (negative: future)
  Result result;                   // the setting's outcome, or why none was made
};

// The service's answer to `request` (every byte the client sent); nullopt when it is no
// request, and the client is dropped without an answer. `now` reads the boot clock.
std::optional<Served> serve_request(std::string_view request, ClockSetter& setter,
                                    const std::function<Moment()>& now);

// A line for the service's log: "<client>: <instant> UTC, <age> old: <outcome>", e.g.
// "uid 1000 pid 4242: 2025-06-01 12:00:00.250 UTC, 0.004 s old: set".
std::string describe(const std::string& client, const Served& served);

}  // namespace kalvor::clockd
