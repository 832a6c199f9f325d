// The clock service's messages; see clock_wire.h.
#include "platform/clock_wire.h"

#include <chrono>

namespace kalvor::wire {
namespace {

namespace chr = std::chrono;

constexpr std::string_view kRequestTag{"KVQ\x01", 4};
constexpr std::string_view kRequestTagV2{"KVQ\x02", 4};
constexpr std::string_view kAnswerTag{"KVA\x01", 4};
constexpr std::string_view kAnswerTagV2{"KVA\x02", 4};

// The instants a request may name: those PreciseTime holds (years 1 to 9999).
constexpr std::int64_t kFirstMs =
    chr::duration_cast<chr::milliseconds>(chr::sys_days{chr::year{1} / 1 / 1}.time_since_epoch())
        .count();
constexpr std::int64_t kEndMs = chr::duration_cast<chr::milliseconds>(
                                    chr::sys_days{chr::year{10000} / 1 / 1}.time_since_epoch())
                                    .count();

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  return value;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string encode_request(const Reading& reading) {
  std::string out(kRequestTag);
  put_le(out, static_cast<std::uint64_t>(reading.utc.time_since_epoch().count()), 8);
  put_le(out, static_cast<std::uint64_t>(reading.at.time_since_epoch().count()), 8);
  return out;
}

std::string encode_request(const Request& request) {
  if (request.mode == AdjustMode::Step && request.version == 1)
    return encode_request(request.reading);
  std::string out = encode_request(request.reading);
  out.replace(0, kRequestTagV2.size(), kRequestTagV2);
  out += static_cast<char>(request.mode == AdjustMode::Slew ? 1 : 0);
  put_le(out, static_cast<std::uint64_t>(request.step_limit.count()), 4);
  return out;
}

bool could_be_request(std::string_view prefix) {
  if (prefix.size() > request_size(prefix)) return false;
  const std::string_view head = prefix.substr(0, kRequestTag.size());
  return kRequestTag.starts_with(head) || kRequestTagV2.starts_with(head);
}

std::size_t request_size(std::string_view prefix) {
  return prefix.starts_with(kRequestTagV2) ? kRequestSizeV2 : kRequestSize;
}

std::optional<Reading> decode_request(std::string_view bytes) {
  if (bytes.size() != kRequestSize || !bytes.starts_with(kRequestTag)) return std::nullopt;
  const auto utc_ms = static_cast<std::int64_t>(get_le(bytes, 4, 8));
  const auto at_ns = static_cast<std::int64_t>(get_le(bytes, 12, 8));
  if (utc_ms < kFirstMs || utc_ms >= kEndMs) return std::nullopt;
  return Reading{UtcTime{chr::milliseconds{utc_ms}}, Moment{chr::nanoseconds{at_ns}}};
}

std::optional<Request> decode_any_request(std::string_view bytes) {
  if (bytes.starts_with(kRequestTag)) {
    const std::optional<Reading> reading = decode_request(bytes);
    if (!reading) return std::nullopt;
    return Request{*reading};
  }
  if (bytes.size() != kRequestSizeV2 || !bytes.starts_with(kRequestTagV2)) return std::nullopt;
  std::string first(bytes.substr(0, kRequestSize));
  first.replace(0, kRequestTag.size(), kRequestTag);
  const std::optional<Reading> reading = decode_request(first);
  const auto mode = static_cast<unsigned char>(bytes[20]);
  const std::uint64_t limit = get_le(bytes, 21, 4);
  if (!reading || mode > 1 || limit < 1 ||
      limit > static_cast<std::uint64_t>(kMostStepLimit.count())) {
    return std::nullopt;
  }
  return Request{*reading, mode == 1 ? AdjustMode::Slew : AdjustMode::Step,
                 chr::milliseconds{static_cast<std::int64_t>(limit)}, 2};
}

std::string encode_answer(AnswerOutcome outcome, std::string_view reason) {
  if (outcome == AnswerOutcome::Set) reason = {};
  reason = cut_utf8(reason, kMaxReasonBytes);
  std::string out(kAnswerTag);
  out += static_cast<char>(outcome);
  put_le(out, reason.size(), 2);
  out += reason;
  return out;
}

std::string encode_answer(AnswerOutcome outcome, std::string_view reason, const Account& account) {
  if (outcome == AnswerOutcome::Set) reason = {};
  reason = cut_utf8(reason, kMaxReasonBytes);
  std::string out(kAnswerTagV2);
  out += static_cast<char>(outcome);
  out += static_cast<char>(account.done);
  put_le(out, static_cast<std::uint64_t>(account.offset.count()), 8);
  put_le(out, reason.size(), 2);
  out += reason;
  return out;
}

std::optional<std::size_t> answer_header_size(std::string_view tag) {
  if (tag.starts_with(kAnswerTag)) return kAnswerHeaderSize;
  if (tag.starts_with(kAnswerTagV2)) return kAnswerHeaderSizeV2;
  return std::nullopt;
}

std::optional<std::size_t> answer_size(std::string_view header) {
  const std::optional<std::size_t> header_size = answer_header_size(header);
  if (!header_size || header.size() < *header_size) return std::nullopt;
  if (static_cast<std::uint8_t>(header[4]) > static_cast<std::uint8_t>(AnswerOutcome::Future)) {
    return std::nullopt;
  }
  if (*header_size == kAnswerHeaderSizeV2 &&
      static_cast<std::uint8_t>(header[5]) > static_cast<std::uint8_t>(kLastDone)) {
    return std::nullopt;
  }
  const std::size_t length = get_le(header, *header_size - 2, 2);
  if (length > kMaxReasonBytes) return std::nullopt;
  return *header_size + length;
}

std::optional<Result> decode_answer(std::string_view bytes, Account* account) {
  const std::optional<std::size_t> size = answer_size(bytes);
  if (!size || bytes.size() != *size) return std::nullopt;
  const std::size_t header_size = *answer_header_size(bytes);
  std::string reason(bytes.substr(header_size));
  if (account) {
    *account = header_size == kAnswerHeaderSizeV2
                   ? Account{static_cast<Done>(bytes[5]),
                             chr::nanoseconds{static_cast<std::int64_t>(get_le(bytes, 6, 8))}}
                   : Account{};
  }
  switch (static_cast<AnswerOutcome>(bytes[4])) {
    case AnswerOutcome::Set:
      if (!reason.empty()) return std::nullopt;
      return Result::success();
    case AnswerOutcome::TooOld:
      return Result::failure(std::move(reason), Failure::TooOld);
    case AnswerOutcome::Refused:
    case AnswerOutcome::Future:
      break;
  }
  // A refusal of the service's own clock call names no fault of the caller.
  if (reason.empty()) return std::nullopt;
  return Result::failure(std::move(reason), Failure::Other);
}

Result exchange(const Reading& reading, Moment now,
                const std::function<Result(std::string_view)>& send,
                const std::function<Result(std::string&, std::size_t)>& receive) {
  Account ignored;
  return exchange(Request{reading}, now, send, receive, ignored);
}

Result exchange(const Request& request, Moment now,
                const std::function<Result(std::string_view)>& send,
                const std::function<Result(std::string&, std::size_t)>& receive, Account& account) {
  if (now - request.reading.at > kMaxReadingAge)
    return Result::failure(std::string(kTooOldText), Failure::TooOld);
  const std::string bytes = encode_request(request);
  if (Result sent = send(bytes); !sent.ok) return sent;
  std::string answer;
  if (Result got = receive(answer, kRequestTag.size()); !got.ok) {
    // A service that knows only the first version drops a later one without a word.
    if (bytes.starts_with(kRequestTagV2) && answer.empty() && got.reason == kClosedEarlyText)
      return Result::failure(kNoSlewingServiceText);
    return got;
  }
  const std::optional<std::size_t> header_size = answer_header_size(answer);
  if (!header_size) return Result::failure(kNotUnderstoodText);
  if (Result got = receive(answer, *header_size); !got.ok) return got;
  const std::optional<std::size_t> size = answer_size(answer);
  if (!size) return Result::failure(kNotUnderstoodText);
  if (Result got = receive(answer, *size); !got.ok) return got;
  return decode_answer(answer, &account).value_or(Result::failure(kNotUnderstoodText));
}

}  // namespace kalvor::wire
