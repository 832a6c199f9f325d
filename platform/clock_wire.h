#pragma once
// What the window and the clock service (kalvor-clockd) say to each other over the service's
// local endpoint (a Unix stream socket, a named pipe in byte mode). One connection carries one
// request and one answer; then both sides close it. Every number is little endian.
//
// Request, exactly kRequestSize bytes:
//   "KVQ" 0x01    what it is and the protocol's version
//   int64         the UTC instant the clock should read at `at`: ms since 1970
//   int64         `at`, the moment on the boot clock (platform/boot_clock.h): ns
// Answer, kAnswerHeaderSize bytes and then the reason:
//   "KVA" 0x01
//   uint8         the outcome (AnswerOutcome)
//   uint16        the reason's length in bytes, at most kMaxReasonBytes (0 after a setting)
//   bytes         the reason, UTF-8: the system's text, or kTooOldText, or kFutureText
// Anything else is no request (no answer) or no answer (the client says so).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/time_sink.h"

namespace kalvor::wire {

inline constexpr std::size_t kRequestSize = 20;       // bytes
inline constexpr std::size_t kAnswerHeaderSize = 7;   // bytes before the reason
inline constexpr std::size_t kMaxReasonBytes = 1024;  // a longer reason is cut (UTF-8 kept whole)
inline constexpr std::size_t kMaxAnswerSize = kAnswerHeaderSize + kMaxReasonBytes;

// The reasons of the service's own refusals.
inline constexpr std::string_view kTooOldText = "too old";  // more than kMaxReadingAge old
inline constexpr std::string_view kFutureText = "reading from the future";  // `at` after now
// The client's reasons when the answer is missing or makes no sense.
inline constexpr const char* kClosedEarlyText =
    "the clock service closed the connection without an answer";
inline constexpr const char* kNotUnderstoodText = "the clock service's answer was not understood";

enum class AnswerOutcome : std::uint8_t {
  Set = 0,      // the clock was set
  Refused = 1,  // the clock call failed: the system's reason
  TooOld = 2,   // the reading was older than kMaxReadingAge: kTooOldText
  Future = 3,   // the reading's moment lies after the service's now: kFutureText
};

// The request's bytes for `reading`.
std::string encode_request(const Reading& reading);

// The reading a request names; nullopt unless `bytes` is exactly one request of this version
// whose instant lies in the years 1 to 9999.
std::optional<Reading> decode_request(std::string_view bytes);

// True while `prefix` (the first bytes received) can still become a request.
bool could_be_request(std::string_view prefix);

// The answer's bytes: the outcome and its reason (cut to kMaxReasonBytes; empty after Set).
std::string encode_answer(AnswerOutcome outcome, std::string_view reason);

// How many bytes the answer that starts with `header` (kAnswerHeaderSize bytes) has in all;
// nullopt when `header` starts no answer.
std::optional<std::size_t> answer_size(std::string_view header);

// The Result an answer (all of its bytes) stands for: success, the system's reason
// (Failure::Other: the service lacked the right, not the caller), or Failure::TooOld;
// nullopt when `bytes` is no answer.
std::optional<Result> decode_answer(std::string_view bytes);

// The client's side of a connection once it is open: the reading's age checked at `now` (no
// older reading is sent: Failure::TooOld), the request sent, the whole answer read and
// understood. `send` writes all the bytes; `receive` appends to its string until it holds the
// size asked. Either gives the failure to report.
Result exchange(const Reading& reading, Moment now,
                const std::function<Result(std::string_view)>& send,
                const std::function<Result(std::string&, std::size_t)>& receive);

}  // namespace kalvor::wire
