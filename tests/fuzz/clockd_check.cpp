// The clock service's request serving and the window's answer reading; see clockd_check.h.
#include "clockd_check.h"

#include <optional>
#include <string>
#include <vector>

#include "check_support.h"
#include "clockd/request.h"
#include "platform/clock_wire.h"

namespace kalvor::fuzz {
namespace {

class CountingSetter final : public ClockSetter {
 public:
  explicit CountingSetter(Result answer) : answer_(std::move(answer)) {}
  Result SetSystemTime(PreciseTime instant) override {
    instants.push_back(instant);
    return answer_;
  }
  std::vector<PreciseTime> instants;

 private:
  Result answer_;
};

void check_answer_reading(std::string_view bytes) {
  const std::optional<std::size_t> size = wire::answer_size(bytes);
  wire::Account account;
  const std::optional<Result> result = wire::decode_answer(bytes, &account);
  if (!result) return;
  require(size && *size == bytes.size(), "an answer was read that its header does not size");
  const auto outcome = static_cast<wire::AnswerOutcome>(bytes[4]);
  const bool second = wire::answer_header_size(bytes) == wire::kAnswerHeaderSizeV2;
  require((second ? wire::encode_answer(outcome, result->reason, account)
                  : wire::encode_answer(outcome, result->reason)) == bytes,
          "an answer read does not write back");
  require(result->ok == (outcome == wire::AnswerOutcome::Set), "the outcome was read wrongly");
}

}  // namespace

void check_clockd(std::string_view input) {
  InputReader in(input);
  std::uint64_t now_bits = 0;
  for (int i = 0; i < 8; ++i) now_bits |= std::uint64_t{in.byte()} << (8 * i);
  const std::int64_t now_ns =
      static_cast<std::int64_t>(now_bits) < 0 ? 0 : static_cast<std::int64_t>(now_bits);
  const std::uint8_t control = in.byte();
  const std::string_view sent = in.rest();

  const std::string long_reason(2000, 'r');
  const Result answer = (control & 2) ? Result::failure(long_reason)
                        : (control & 1)
                            ? Result::failure("Operation not permitted", Failure::NotPermitted)
                            : Result::success();
  CountingSetter setter(answer);
  const Moment now{std::chrono::nanoseconds{now_ns}};
  // Either version; this service has no rate, so a fresh slewing request is refused.
  const std::optional<wire::Request> request = wire::decode_any_request(sent);
  const std::optional<clockd::Served> served =
      clockd::serve_request(sent, setter, [now] { return now; });

  require(served.has_value() == request.has_value(),
          "served bytes that are no request, or the reverse");
  check_answer_reading(sent);
  if (!served) {
    require(setter.instants.empty(), "the clock was called for no request");
    return;
  }
  require(wire::encode_request(*request) == sent, "a request does not encode back to its bytes");
  require(served->reading == request->reading, "the service served another reading");
  require(
      (served->answer.substr(0, 4) == std::string_view("KVA\x02", 4)) == (request->version == 2),
      "the answer is not in the request's version");

  // The age, whatever the two moments are (a difference too large is not fresh).
  const std::int64_t at_ns = request->reading.at.time_since_epoch().count();
  long long age = 0;
  const bool too_far = __builtin_sub_overflow(now_ns, at_ns, &age);
  const bool future = at_ns > now_ns;
  const bool fresh = !too_far && !future && age <= std::chrono::nanoseconds{kMaxReadingAge}.count();
  const std::optional<Result> read = wire::decode_answer(served->answer);
  require(read.has_value(), "the window cannot read the service's answer");
  if (fresh && request->mode == AdjustMode::Slew) {
    require(setter.instants.empty(), "a service that cannot slew set the clock");
    require(!read->ok && read->reason == wire::kCannotSlewText,
            "a service that cannot slew did not say so");
  } else if (fresh) {
    require(setter.instants.size() == 1, "a fresh reading was not set once");
    const auto expected = PreciseTime{request->reading.utc} +
                          std::chrono::floor<PreciseTicks>(std::chrono::nanoseconds{age});
    require(setter.instants[0] == expected, "the elapsed time was not added");
    require(read->ok == answer.ok, "the setting's outcome was not passed on");
    if (!answer.ok) {
      require(answer.reason.starts_with(read->reason) &&
                  read->reason.size() ==
                      std::min<std::size_t>(answer.reason.size(), wire::kMaxReasonBytes),
              "the clock's reason was not passed on, cut to its bound");
      require(read->why == Failure::Other, "the service's refusal reads as the caller's fault");
    }
  } else {
    require(setter.instants.empty(), "a reading too old or from the future was set");
    require(!read->ok, "a reading too old or from the future was answered as set");
    if (future) {
      require(read->reason == wire::kFutureText && read->why == Failure::Other,
              "a future reading's answer is wrong");
    } else {
      require(read->reason == wire::kTooOldText && read->why == Failure::TooOld,
              "an old reading's answer is wrong");
    }
  }
}

}  // namespace kalvor::fuzz
