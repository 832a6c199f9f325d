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

ServiceClock::ServiceClock(ClockSetter& setter, ClockRate* rate, std::function<Moment()> now,
                           std::function<bool()> other_service)
    : setter_(setter),
      rate_(rate),
      now_(std::move(now)),
      other_service_(std::move(other_service)) {}

Result ServiceClock::adjust(const wire::Request& request, Served& served) {
  if (request.mode == AdjustMode::Step && !steered_) {
    DirectSink sink(setter_, now_);
    return sink.take(request.reading);
  }
  if (!steered_) {
    if (rate_ == nullptr) return Result::failure(wire::kCannotSlewText);
    SteeredClock::Clocks clocks;
    clocks.boot = now_;
    clocks.other_service = other_service_;
    steered_ = std::make_unique<SteeredClock>(setter_, *rate_, std::move(clocks));
  }
  const SteeredClock::Outcome outcome = request.mode == AdjustMode::Slew
                                            ? steered_->slew(request.reading, request.step_limit)
                                            : steered_->step(request.reading);
  served.action = outcome.action;
  served.rate_ppm = outcome.rate_ppm;
  served.learned_ppm = outcome.learned_ppm;
  return outcome.result;
}

std::optional<Served> serve_request(std::string_view request, ServiceClock& clock,
                                    const std::function<Moment()>& now) {
  const std::optional<wire::Request> asked = wire::decode_any_request(request);
  if (!asked) return std::nullopt;
  Served served;
  served.reading = asked->reading;
  served.request = *asked;
  served.age = difference(now(), asked->reading.at);
  const auto answer = [&](wire::AnswerOutcome outcome, std::string_view reason) {
    return asked->version == 1
               ? wire::encode_answer(outcome, reason)
               : wire::encode_answer(outcome, reason,
                                     wire::Account{static_cast<wire::Done>(served.action.did),
                                                   served.action.offset});
  };
  if (served.age < std::chrono::nanoseconds::zero()) {
    served.result = Result::failure(std::string(wire::kFutureText));
    served.answer = answer(wire::AnswerOutcome::Future, wire::kFutureText);
  } else if (served.age > kMaxReadingAge) {
    served.result = Result::failure(std::string(wire::kTooOldText), Failure::TooOld);
    served.answer = answer(wire::AnswerOutcome::TooOld, wire::kTooOldText);
  } else {
    served.result = clock.adjust(*asked, served);
    served.answer = served.result.ok ? answer(wire::AnswerOutcome::Set, {})
                                     : answer(wire::AnswerOutcome::Refused, served.result.reason);
  }
  return served;
}

std::optional<Served> serve_request(std::string_view request, ClockSetter& setter,
                                    const std::function<Moment()>& now) {
  ServiceClock clock(setter, nullptr, now);
  return serve_request(request, clock, now);
}

std::string describe(const std::string& client, const Served& served) {
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(served.age).count();
  char age[64];
  std::snprintf(age, sizeof age, "%s%lld.%06lld s old", us < 0 ? "-" : "",
                std::llabs(us) / 1'000'000, std::llabs(us) % 1'000'000);
  std::string done = "set";
  if (served.request.mode == AdjustMode::Slew) {
    const std::string by = offset_text(served.action.offset);
    switch (served.action.did) {
      case ClockDid::Stepped:
        done = "stepped " + by;
        break;
      case ClockDid::Slewed:
        done = "slewed " + by;
        break;
      case ClockDid::SetAside:
        done = "set aside " + by;
        break;
      case ClockDid::LeftAlone:
        done = "left to another time service";
        break;
    }
    if (served.action.did != ClockDid::LeftAlone) {
      char rates[96];
      std::snprintf(rates, sizeof rates, " (rate %+.1f ppm, learned %+.1f ppm)", served.rate_ppm,
                    served.learned_ppm);
      done += rates;
    }
  }
  return client + ": " + format_utc(served.reading.utc) + " UTC, " + age + ": " +
         (served.result.ok ? done : "not set: " + served.result.reason);
}

}  // namespace kalvor::clockd
