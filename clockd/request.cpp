// One request served; see request.h.
#include "clockd/request.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock_wire.h"
#include "platform/system_time.h"

namespace kalvor::clockd {
namespace {

// later - earlier, held at the ends of the range where it would overflow (a request's moment
// may be any 64-bit number).
std::chrono::nanoseconds difference(Moment later, Moment earlier) {
  long long ns = 0;
  if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(),
                             &ns)) {
    return later > earlier ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
  }
  return std::chrono::nanoseconds{ns};
}

}  // namespace

std::optional<Served> serve_request(std::string_view request, ClockSetter& setter,
                                    const std::function<Moment()>& now) {
  const std::optional<Reading> reading = wire::decode_request(request);
  if (!reading) return std::nullopt;
  Served served;
  served.reading = *reading;
  served.age = difference(now(), reading->at);
  if (served.age < std::chrono::nanoseconds::zero()) {
    served.result = Result::failure(std::string(wire::kFutureText));
    served.answer = wire::encode_answer(wire::AnswerOutcome::Future, wire::kFutureText);
  } else if (served.age > kMaxReadingAge) {
    served.result = Result::failure(std::string(wire::kTooOldText), Failure::TooOld);
    served.answer = wire::encode_answer(wire::AnswerOutcome::TooOld, wire::kTooOldText);
  } else {
    DirectSink sink(setter, now);
    served.result = sink.take(*reading);
    served.answer = served.result.ok
                        ? wire::encode_answer(wire::AnswerOutcome::Set, {})
                        : wire::encode_answer(wire::AnswerOutcome::Refused, served.result.reason);
  }
  return served;
}

std::string describe(const std::string& client, const Served& served) {
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(served.age).count();
  char age[64];
  std::snprintf(age, sizeof age, "%s%lld.%06lld s old", us < 0 ? "-" : "",
                std::llabs(us) / 1'000'000, std::llabs(us) % 1'000'000);
  return client + ": " + format_utc(served.reading.utc) + " UTC, " + age + ": " +
         (served.result.ok ? std::string("set") : "not set: " + served.result.reason);
}

}  // namespace kalvor::clockd
