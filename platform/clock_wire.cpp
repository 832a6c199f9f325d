// The clock service's messages; see clock_wire.h.
#include "platform/clock_wire.h"

#include <chrono>

namespace kalvor::wire {
namespace {

namespace chr = std::chrono;

constexpr std::string_view kRequestTag{"KVQ\x01", 4};
constexpr std::string_view kAnswerTag{"KVA\x01", 4};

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

bool could_be_request(std::string_view prefix) {
  if (prefix.size() > kRequestSize) return false;
  return kRequestTag.starts_with(prefix.substr(0, kRequestTag.size()));
}

std::optional<Reading> decode_request(std::string_view bytes) {
  if (bytes.size() != kRequestSize || !bytes.starts_with(kRequestTag)) return std::nullopt;
  const auto utc_ms = static_cast<std::int64_t>(get_le(bytes, 4, 8));
  const auto at_ns = static_cast<std::int64_t>(get_le(bytes, 12, 8));
  if (utc_ms < kFirstMs || utc_ms >= kEndMs) return std::nullopt;
  return Reading{UtcTime{chr::milliseconds{utc_ms}}, Moment{chr::nanoseconds{at_ns}}};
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

std::optional<std::size_t> answer_size(std::string_view header) {
  if (header.size() < kAnswerHeaderSize || !header.starts_with(kAnswerTag)) return std::nullopt;
  if (static_cast<std::uint8_t>(header[4]) > static_cast<std::uint8_t>(AnswerOutcome::Future)) {
    return std::nullopt;
  }
  const std::size_t length = get_le(header, 5, 2);
  if (length > kMaxReasonBytes) return std::nullopt;
  return kAnswerHeaderSize + length;
}

std::optional<Result> decode_answer(std::string_view bytes) {
  const std::optional<std::size_t> size = answer_size(bytes);
  if (!size || bytes.size() != *size) return std::nullopt;
  std::string reason(bytes.substr(kAnswerHeaderSize));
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
  if (now - reading.at > kMaxReadingAge)
    return Result::failure(std::string(kTooOldText), Failure::TooOld);
  if (Result sent = send(encode_request(reading)); !sent.ok) return sent;
  std::string answer;
  if (Result got = receive(answer, kAnswerHeaderSize); !got.ok) return got;
  const std::optional<std::size_t> size = answer_size(answer);
  if (!size) return Result::failure(kNotUnderstoodText);
  if (Result got = receive(answer, *size); !got.ok) return got;
  return decode_answer(answer).value_or(Result::failure(kNotUnderstoodText));
}

}  // namespace kalvor::wire
