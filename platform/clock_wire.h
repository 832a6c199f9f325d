#pragma once
// What the window and the clock service (kalvor-clockd) say to each other over the service's
// local endpoint (a Unix stream socket, a named pipe in byte mode). One connection carries one
// request and one answer; then both sides close it. Every number is little endian.
//
// Version 1 (a window that steps the clock, and every window before ADJUST):
// Request, exactly kRequestSize bytes:
//   "KVQ" 0x01    what it is and the protocol's version
//   int64         the UTC instant the clock should read at `at`: ms since 1970
//   int64         `at`, the moment on the boot clock (platform/boot_clock.h): ns
// Answer, kAnswerHeaderSize bytes and then the reason:
//   "KVA" 0x01
//   uint8         the outcome (AnswerOutcome)
//   uint16        the reason's length in bytes, at most kMaxReasonBytes (0 after a setting)
//   bytes         the reason, UTF-8: the system's text, or kTooOldText, or kFutureText
//
// Version 2 (ADJUST=SLEW): the request is version 1's with "KVQ" 0x02 and then
//   uint8         the mode (AdjustMode: 0 step, 1 slew)
//   uint32        STEPLIMIT in ms: a larger offset is stepped
// (kRequestSizeV2 bytes), and the answer "KVA" 0x02, the outcome, then
//   uint8         what was done (Done)
//   int64         the offset measured, truth − clock, ns (positive: the clock was behind)
// and the reason's length and the reason as in version 1 (kAnswerHeaderSizeV2 bytes before it).
// A service answers each request in its own version. A version 2 request reaches a service
// that knows only version 1 as something that is no request: that service closes without an
// answer, and the client says why (kNoSlewingServiceText). A version 1 request (an older
// window) is served by a newer service as it always was: one step.
// Anything else is no request (no answer) or no answer (the client says so).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock_steering.h"
#include "platform/result.h"
#include "platform/time_sink.h"

namespace kalvor::wire {

inline constexpr std::size_t kRequestSize = 20;    // bytes of a version 1 request
inline constexpr std::size_t kRequestSizeV2 = 25;  // bytes of a version 2 request
inline constexpr std::size_t kMostRequestSize = kRequestSizeV2;
inline constexpr std::size_t kAnswerHeaderSize = 7;     // bytes before the reason (version 1)
inline constexpr std::size_t kAnswerHeaderSizeV2 = 16;  // the same in version 2
inline constexpr std::size_t kMaxReasonBytes = 1024;  // a longer reason is cut (UTF-8 kept whole)
inline constexpr std::size_t kMaxAnswerSize = kAnswerHeaderSizeV2 + kMaxReasonBytes;

// The reasons of the service's own refusals.
inline constexpr std::string_view kTooOldText = "too old";  // more than kMaxReadingAge old
inline constexpr std::string_view kFutureText = "reading from the future";  // `at` after now
// The client's reasons when the answer is missing or makes no sense.
inline constexpr const char* kClosedEarlyText =
    "the clock service closed the connection without an answer";
inline constexpr const char* kNotUnderstoodText = "the clock service's answer was not understood";
// A slewing request closed without an answer: the service knows only how to step.
inline constexpr const char* kNoSlewingServiceText =
    "the clock service closed the connection without an answer (a kalvor-clockd too old to slew?)";
// A service that has no way to steer the clock's rate, asked to slew.
inline constexpr const char* kCannotSlewText = "this clock service cannot slew the clock";

enum class AnswerOutcome : std::uint8_t {
  Set = 0,      // the clock was set
  Refused = 1,  // the clock call failed: the system's reason
  TooOld = 2,   // the reading was older than kMaxReadingAge: kTooOldText
  Future = 3,   // the reading's moment lies after the service's now: kFutureText
};

// What a version 2 answer says was done with the reading.
enum class Done : std::uint8_t {
  Stepped = 0,    // the clock was set (stepped) to it
  Slewed = 1,     // its offset is being slewed
  SetAside = 2,   // nothing: it lay far off the readings before it
  LeftAlone = 3,  // nothing: another time service keeps the clock
};
inline constexpr Done kLastDone = Done::LeftAlone;

// One request: a reading and how to adjust the clock to it.
struct Request {
  Reading reading;
  AdjustMode mode = AdjustMode::Step;
  std::chrono::milliseconds step_limit{kDefaultStepLimit};  // Slew: a larger offset is stepped
  int version = 1;  // 1 for a step in the first format, else 2
  friend bool operator==(const Request&, const Request&) = default;
};

// A version 2 answer's account of the reading (a version 1 answer: Stepped, no offset).
struct Account {
  Done done = Done::Stepped;
  std::chrono::nanoseconds offset{};  // truth − clock as measured (0 when not measured)
};

// The request's bytes: version 1 for a step (what every service takes), version 2 for a slew.
std::string encode_request(const Reading& reading);
std::string encode_request(const Request& request);

// The reading a version 1 request names; nullopt unless `bytes` is exactly one such request
// whose instant lies in the years 1 to 9999.
std::optional<Reading> decode_request(std::string_view bytes);
// A request of either version; nullopt unless `bytes` is exactly one, with its instant in the
// years 1 to 9999, a known mode and a step limit of 1 ms to kMostStepLimit.
std::optional<Request> decode_any_request(std::string_view bytes);

// True while `prefix` (the first bytes received) can still become a request of either version.
bool could_be_request(std::string_view prefix);
// How many bytes the request that starts with `prefix` has in all: kRequestSize until its
// version byte has come (no request is shorter), then its version's size.
std::size_t request_size(std::string_view prefix);

// The answer's bytes: the outcome and its reason (cut to kMaxReasonBytes; empty after Set);
// version 2 with the account.
std::string encode_answer(AnswerOutcome outcome, std::string_view reason);
std::string encode_answer(AnswerOutcome outcome, std::string_view reason, const Account& account);

// How many bytes the answer that starts with `header` (kAnswerHeaderSize bytes of version 1,
// kAnswerHeaderSizeV2 of version 2) has in all; nullopt when `header` starts no answer.
std::optional<std::size_t> answer_size(std::string_view header);
// How many bytes the header of the answer that starts with `tag` (its first 4) has.
std::optional<std::size_t> answer_header_size(std::string_view tag);

// The Result an answer (all of its bytes) stands for: success, the system's reason
// (Failure::Other: the service lacked the right, not the caller), or Failure::TooOld;
// nullopt when `bytes` is no answer. `account` (when given) gets what a version 2 answer says.
std::optional<Result> decode_answer(std::string_view bytes, Account* account = nullptr);

// The client's side of a connection once it is open: the reading's age checked at `now` (no
// older reading is sent: Failure::TooOld), the request sent, the whole answer read and
// understood. `send` writes all the bytes; `receive` appends to its string until it holds the
// size asked. Either gives the failure to report.
Result exchange(const Reading& reading, Moment now,
                const std::function<Result(std::string_view)>& send,
                const std::function<Result(std::string&, std::size_t)>& receive);
// The same for a request of either version; `account` gets what the service did. A version 2
// request that the service closes on without a word fails with kNoSlewingServiceText.
Result exchange(const Request& request, Moment now,
                const std::function<Result(std::string_view)>& send,
                const std::function<Result(std::string&, std::size_t)>& receive, Account& account);

}  // namespace kalvor::wire
