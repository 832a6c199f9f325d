// The adjustment cycle's decoding: byte assembly, checksum gate, ZDA step, GGA step.
//
// Hot path: every received byte goes through feed(). Ordinary bytes are appended
// to the sentence text in runs; only LF, CR, NUL and "$" need a decision. The
// steps run once per finished text, never per byte.
#include "adjust/engine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "adjust/status_texts.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/local_zone.h"

namespace kalvor {

namespace {

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kNul = 0;
constexpr unsigned char kDollar = '$';

// Bytes that do not simply extend the sentence text.
constexpr std::array<bool, 256> kControlBytes = [] {
  std::array<bool, 256> table{};
  table[kLineFeed] = table[kCarriageReturn] = table[kNul] = table[kDollar] = true;
  return table;
}();

bool is_control_byte(unsigned char byte) { return kControlBytes[byte]; }

// Characters `first` (from 0) on, `count` of them, of `field`; shorter or empty where the
// field is too short (a time field "0805" gives an empty second).
std::string_view piece(std::string_view field, std::size_t first, std::size_t count) {
  if (first >= field.size()) return {};
  return field.substr(first, count);
}

// The milliseconds of a time field's fraction ("hhmmss.s", ".ss", ".sss", more digits cut off);
// 0 without one. A fraction that is not all digits is passed over, as receivers' odd tails
// always were.
std::int32_t fraction_ms(std::string_view time) {
  const std::string_view tail =
      time.size() > 7 && time[6] == '.' ? time.substr(7) : std::string_view{};
  std::int32_t ms = 0;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] < '0' || tail[i] > '9') return 0;
    if (i < 3) ms = ms * 10 + (tail[i] - '0');
  }
  for (std::size_t i = tail.size(); i < 3; ++i) ms *= 10;
  return tail.empty() ? 0 : ms;
}

// The fields between commas, the sentence identifier first, into `fields`; returns how many
// were stored. A closing comma adds no empty field; fields beyond the span are not stored.
std::size_t split_fields(std::string_view text, std::span<std::string_view> fields) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size() && count < fields.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    fields[count++] = text.substr(start, comma - start);
    start = comma + 1;
  }
  return count;
}

// The time of day of a time field "hhmmss", maybe ".s…" after it; throws ConvertError when a
// part does not convert (a field too short gives an empty part).
TimeOfDay time_of_day(std::string_view field) {
  return TimeOfDay{IntegerFromText(piece(field, 0, 2)), IntegerFromText(piece(field, 2, 2)),
                   IntegerFromText(piece(field, 4, 2)), fraction_ms(field)};
}

// A local-zone field: empty is NMEA's null field and counts as 0; any other text must convert.
std::int32_t zone_from_text(std::string_view field) {
  return field.empty() ? 0 : IntegerFromText(field);
}

// Whether a converted number lies in [low, high]; throws ConvertError otherwise.
std::int32_t within(std::int32_t value, std::int32_t low, std::int32_t high, const char* what) {
  if (value < low || value > high) throw ConvertError(std::string(what) + " out of range");
  return value;
}

// The sentence's time moved into local time by its zone: (v - zh/24) - ((zm/24)/60), every
// operation in extended precision, rounded to double once. NMEA's zone is what is added to
// local time to obtain UTC, hence the subtraction.
TDateTime local_time_from_zone(TDateTime utc, std::int32_t zone_hours, std::int64_t zone_minutes) {
  const Extended hours_in_days = static_cast<Extended>(zone_hours) / 24;
  const Extended minutes_in_days = (static_cast<Extended>(zone_minutes) / 24) / 60;
  return static_cast<TDateTime>((static_cast<Extended>(utc) - hours_in_days) - minutes_in_days);
}

// XOR of all bytes of `bytes`, the NMEA checksum. Eight bytes at a time: XOR works byte for
// byte, so folding the eight lanes of the word together gives the same byte.
unsigned char xor_of_bytes(std::string_view bytes) {
  std::uint64_t lanes = 0;
  std::size_t at = 0;
  for (; at + sizeof lanes <= bytes.size(); at += sizeof lanes) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    lanes ^= word;
  }
  lanes ^= lanes >> 32;
  lanes ^= lanes >> 16;
  lanes ^= lanes >> 8;
  auto result = static_cast<unsigned char>(lanes);
  for (; at < bytes.size(); ++at) result ^= static_cast<unsigned char>(bytes[at]);
  return result;
}

}  // namespace

std::optional<std::string_view> pass_checksum_gate(std::string_view text) {
  const std::size_t star = text.find('*');
  if (star == std::string_view::npos) return text;
  if (text.empty() || text.front() != '$' || star + 3 != text.size()) return std::nullopt;

  const std::string_view hex = text.substr(star + 1);
  unsigned char sent = 0;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), sent, 16);
  if (error != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;

  if (xor_of_bytes(text.substr(1, star - 1)) != sent) return std::nullopt;
  return text.substr(0, star);
}

AdjustmentCycle::AdjustmentCycle(CycleHost& host, ReadingRoad& road, CycleRules rules,
                                 Moment started)
    : host_(host), road_(road), rules_(rules), started_(started) {
  sentence_.reserve(kMaxSentenceText);  // the text never allocates again
}

const std::string& AdjustmentCycle::field(int slot) const {
  if (slot < 1 || slot > kFieldSlots) throw std::out_of_range("field slot out of 1..100");
  return fields_[static_cast<std::size_t>(slot - 1)];
}

Progress AdjustmentCycle::feed(unsigned char byte, Moment received) {
  if (progress_ != Progress::Reading) return progress_;
  now_ = received;
  if (is_control_byte(byte)) {
    take_control_byte(byte);
  } else if (!dropping_) {
    if (sentence_.size() < kMaxSentenceText) {
      sentence_.push_back(static_cast<char>(byte));
    } else {
      drop_sentence();
    }
  }
  return progress_;
}

Progress AdjustmentCycle::feed(std::string_view bytes, Moment received) {
  now_ = received;
  std::size_t next = 0;
  while (next < bytes.size() && progress_ == Progress::Reading) {
    std::size_t run_end = next;
    while (run_end < bytes.size() && !is_control_byte(static_cast<unsigned char>(bytes[run_end]))) {
      ++run_end;
    }
    append_ordinary(bytes.substr(next, run_end - next));
    if (run_end == bytes.size()) break;
    take_control_byte(static_cast<unsigned char>(bytes[run_end]));
    next = run_end + 1;
  }
  return progress_;
}

void AdjustmentCycle::take_control_byte(unsigned char byte) {
  switch (byte) {
    case kDollar:
      sentence_.assign(1, '$');
      dropping_ = false;
      break;
    case kLineFeed:
      finish_sentence();  // the text stays as it is: bytes before the next "$" extend it
      break;
    default:  // CR and NUL are dropped
      break;
  }
}

void AdjustmentCycle::append_ordinary(std::string_view run) {
  if (run.empty() || dropping_) return;
  if (sentence_.size() + run.size() > kMaxSentenceText) {
    drop_sentence();
    return;
  }
  sentence_.append(run);
}

void AdjustmentCycle::drop_sentence() {
  // No sentence is this long: drop it and everything up to the next "$".
  sentence_.clear();
  dropping_ = true;
}

void AdjustmentCycle::finish_sentence() {
  const std::optional<std::string_view> text = pass_checksum_gate(sentence_);
  if (!text) return;
  // The cycle's guard: a step whose text does not convert ends the cycle, silently.
  try {
    hand_to_steps(*text);
  } catch (const ConvertError&) {
    progress_ = Progress::Failed;
  }
}

namespace {

// The talkers whose sentences are read: GPS alone and a combined fix of several systems.
constexpr std::array<std::string_view, 2> kTalkers{"GP", "GN"};

// The sentence types read, by the three letters after the talker.
constexpr std::array<std::pair<std::string_view, SentenceType>, 3> kTypes{
    {{"ZDA", SentenceType::Zda}, {"RMC", SentenceType::Rmc}, {"GGA", SentenceType::Gga}}};

}  // namespace

SentenceType sentence_type(std::string_view text) {
  // "$", the talker, the sentence's type; whatever follows (a comma, as a rule) is not looked at.
  if (text.size() < 6 || text[0] != '$') return SentenceType::Other;
  const std::string_view talker = text.substr(1, 2);
  if (std::find(kTalkers.begin(), kTalkers.end(), talker) == kTalkers.end()) {
    return SentenceType::Other;
  }
  for (const auto& [letters, type] : kTypes) {
    if (text.substr(3, 3) == letters) return type;
  }
  return SentenceType::Other;
}

void AdjustmentCycle::hand_to_steps(std::string_view text) {
  // The sentences a cycle reads, by type (the talker apart): the fields each needs at least,
  // the sentence identifier counted as the first, and its step. A sentence with fewer fields
  // is passed over; fields a step reads beyond those it was sent are empty. A text holds one
  // identifier only, so it goes to one step at most.
  struct SentenceHandler {
    SentenceType type;
    std::size_t min_fields;
    void (AdjustmentCycle::*step)(std::string_view text, Fields fields);
  };
  static constexpr std::array<SentenceHandler, 3> kHandlers{{
      // None: a short ZDA reads the field table as the cycle's earlier ZDA left it (empty
      // slots fail to convert, so a first ZDA without its date ends the cycle as failed).
      {SentenceType::Zda, 1, &AdjustmentCycle::zda_step},
      // The time and the status; the date (field 10) is read as empty when it is missing.
      {SentenceType::Rmc, 3, &AdjustmentCycle::rmc_step},
      // A timing mark; the fix quality and the satellites are only shown.
      {SentenceType::Gga, 1, &AdjustmentCycle::gga_step},
  }};
  const SentenceType type = sentence_type(text);
  if (type == SentenceType::Other) return;
  (type == SentenceType::Gga ? gga_seen_ : time_sentence_seen_) = true;
  for (const SentenceHandler& handler : kHandlers) {
    if (handler.type != type) continue;
    std::array<std::string_view, kFieldSlots> fields{};  // the missing ones empty
    const std::size_t count = split_fields(text, fields);
    if (count < handler.min_fields) return;
    (this->*handler.step)(text, Fields(fields.data(), count));
    return;
  }
}

int build_year() { return KALVOR_BUILD_YEAR; }

bool AdjustmentCycle::plausible(std::int32_t year) const {
  return year >= 2011 && year <= rules_.build_year + 20;
}

// ZDA: time of day, day, month, year, local zone. Shown first, then decoded into a time fix.
void AdjustmentCycle::zda_step(std::string_view text, Fields fields) {
  zda_seen_ = true;
  host_.set_status_line(std::string(text));
  store_in_field_table(fields);
  if (field(2).empty()) unfixed_seen_ = true;  // a receiver without a fix sends empty fields
  const ZdaNumbers n = convert_zda_fields();
  if (!plausible(n.year)) {
    host_.set_status_line(texts::kDateTimeCannotGet);
    return;
  }
  try {
    taken_ = Reading{instant_of(n), now_};
  } catch (const ConvertError& error) {
    road_.time_unused(unused_reason("ZDA", n, error));
    throw;  // the cycle ends as failed, as for any field that does not convert
  }
  const UtcTime fields_utc = rules_.zone == ZoneRule::Utc ? taken_->utc : utc_of(n);
  road_.time_sentence(TimeSentence{TimeSentence::Kind::Zda, *taken_, fields_utc}, true);
  host_.take_gps_time(*taken_);
}

// Fields into slots 1, 2, ...; slots above the last field keep what an earlier sentence of
// this cycle left there. Fields beyond slot 100 are not stored.
void AdjustmentCycle::store_in_field_table(Fields fields) {
  for (std::size_t slot = 0; slot < fields.size(); ++slot) fields_[slot].assign(fields[slot]);
}

// The eight conversions, in the order in which the first failure counts.
AdjustmentCycle::ZdaNumbers AdjustmentCycle::convert_zda_fields() const {
  ZdaNumbers n{};
  n.time = time_of_day(field(2));
  n.day = IntegerFromText(field(3));
  n.month = IntegerFromText(field(4));
  n.year = IntegerFromText(field(5));
  n.zone_hours = zone_from_text(field(6));
  n.zone_minutes = zone_from_text(field(7));
  return n;
}

// The instant the numbers name. Under the UTC rule they are UTC; under the sentence rule
// they are moved into local time by the zone fields and read by the machine's zone rules.
// A date or time that does not exist (31 April, hour 24, second 60, year 10000) throws.
UtcTime AdjustmentCycle::instant_of(const ZdaNumbers& n) const {
  const UtcTime utc = utc_of(n);
  if (rules_.zone == ZoneRule::Utc) return utc;

  // The minutes carry the hours' sign. Negated in 64 bits: -(-2147483648) does not fit 32.
  const std::int64_t zone_minutes =
      n.zone_hours < 0 ? -std::int64_t{n.zone_minutes} : n.zone_minutes;
  const TDateTime value =
      EncodeCalendar(n.year, static_cast<unsigned>(n.month), static_cast<unsigned>(n.day),
                     static_cast<unsigned>(n.time.hour), static_cast<unsigned>(n.time.minute),
                     static_cast<unsigned>(n.time.second));
  const CalendarFields local =
      DecodeCalendar(local_time_from_zone(value, n.zone_hours, zone_minutes));
  const ResultOf<UtcTime> instant =
      local_time_to_utc(SYSTEMTIME{local.year, local.month, 0, local.day, local.hour, local.minute,
                                   local.second, local.millisecond});
  if (!instant.ok) throw ConvertError("local time out of range: " + instant.reason);
  return instant.value + std::chrono::milliseconds{n.time.millisecond};
}

// The numbers as UTC; a date or time that does not exist (31 April, hour 24, second 60,
// year 10000, a negative number) throws.
UtcTime AdjustmentCycle::utc_of(const ZdaNumbers& n) {
  const auto u16 = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
  SYSTEMTIME fields;
  fields.wYear = u16(within(n.year, 1, 9999, "year"));
  fields.wMonth = u16(within(n.month, 1, 12, "month"));
  fields.wDay = u16(within(n.day, 1, 31, "day"));
  fields.wHour = u16(within(n.time.hour, 0, 23, "hour"));
  fields.wMinute = u16(within(n.time.minute, 0, 59, "minute"));
  fields.wSecond = u16(within(n.time.second, 0, 59, "second"));
  fields.wMilliseconds = u16(n.time.millisecond);
  const std::optional<UtcTime> utc = utc_from_fields(fields);
  if (!utc) throw ConvertError("no such date");
  return *utc;
}

// RMC, for receivers that send no ZDA: time (field 2), status (3), date ddmmyy (10). Shown
// to the host whenever it has a fix and its date and time convert into a plausible moment;
// taken only after the cycle has run a while without any ZDA. Any other RMC is passed over
// without a word.
void AdjustmentCycle::rmc_step(std::string_view text, Fields fields) {
  const auto field = [&](std::size_t number) {  // fields from 1; a missing one is empty
    return number <= fields.size() ? fields[number - 1] : std::string_view{};
  };
  if (field(3) == "V") unfixed_seen_ = true;
  if (field(3) != "A") return;
  const std::string_view date = field(10);
  Reading fix;
  try {
    ZdaNumbers n{};
    n.time = time_of_day(field(2));
    if (date.size() != 6) return;
    n.day = IntegerFromText(date.substr(0, 2));
    n.month = IntegerFromText(date.substr(2, 2));
    // The two-digit year within the hundred years from the build year - 79.
    const std::int32_t first = rules_.build_year - 79;
    const std::int32_t yy = IntegerFromText(date.substr(4, 2));
    if (yy < 0 || yy > 99) return;
    n.year = first + ((yy - first % 100) % 100 + 100) % 100;
    if (!plausible(n.year)) {
      // Said where it would have been taken, as for a ZDA.
      if (would_take_rmc()) host_.set_status_line(texts::kDateTimeCannotGet);
      return;
    }
    try {
      fix = Reading{utc_of(n), now_};
    } catch (const ConvertError& error) {
      if (would_take_rmc()) road_.time_unused(unused_reason("RMC", n, error));
      return;
    }
  } catch (const ConvertError&) {
    return;  // not a time: this RMC is passed over
  }
  const bool take = would_take_rmc();
  road_.time_sentence(TimeSentence{TimeSentence::Kind::Rmc, fix, fix.utc}, take);
  if (!take) return;
  taken_ = fix;
  rmc_taken_ = true;
  host_.set_status_line(std::string(text));
  host_.take_gps_time(*taken_);
}

namespace {
// A GGA's small count field (quality, satellites): digits only, up to 255; else not known.
std::optional<std::uint8_t> small_count(std::span<const std::string_view> fields,
                                        std::size_t index) {
  if (index >= fields.size()) return std::nullopt;
  const std::string_view field = fields[index];
  unsigned value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc{} || end != field.data() + field.size() || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}
}  // namespace

// GGA: the timing mark. Its fix quality and satellites go to the road for the history only:
// whatever they say, and whether they read or not, the GGA triggers the setting.
void AdjustmentCycle::gga_step(std::string_view /*text*/, Fields fields) {
  road_.receiver_fix(ReceiverFix{small_count(fields, 6), small_count(fields, 7), now_});
  host_.show_gps_time();
  if (!taken_) return;
  if (now_ - taken_->at > rules_.stale_after) {
    taken_.reset();  // the receiver stalled after its ZDA: wait for a fresh one
    return;
  }
  set_clock();
}

bool AdjustmentCycle::would_take_rmc() const {
  return !zda_seen_ && now_ - started_ >= rules_.rmc_after;
}

std::string AdjustmentCycle::unused_reason(const char* sentence, const ZdaNumbers& n,
                                           const ConvertError& error) {
  if (n.time.second == 60) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:60", static_cast<int>(n.time.hour),
                  static_cast<int>(n.time.minute));
    return std::string("the ") + sentence + " names " + time + ", a leap second";
  }
  return std::string("the ") + sentence + "'s date and time name no moment (" + error.what() + ")";
}

namespace {
// A decimal whole number as IntegerFromText reads one, whatever its size.
bool decimal_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
}  // namespace

std::int32_t AdjustmentCycle::offset_ms() {
  const std::string text = host_.offset_text();
  try {
    return IntegerFromText(text);
  } catch (const ConvertError&) {
    host_.set_status_line(decimal_number(text) ? texts::kOffsetTooLarge : texts::kOffsetNotNumber);
    throw;  // ends the cycle like any other text that does not convert
  }
}

// The taken time and the offset to the road, as at the GGA's line feed; a refusal is
// reported. The road may hold the setting back: the cycle then reads on, or ends for another.
void AdjustmentCycle::set_clock() {
  const std::chrono::milliseconds offset{offset_ms()};
  const SettingAnswer answer = road_.take(*taken_, offset, now_);
  switch (answer.next) {
    case SettingAnswer::Next::End:
      if (!answer.result.ok) {
        host_.set_status_line((answer.clock_door ? texts::kClockNotSet : "") +
                              answer.result.reason);
      }
      progress_ = Progress::Done;
      break;
    case SettingAnswer::Next::ReadOn:
      taken_.reset();
      break;
    case SettingAnswer::Next::Repeat:
      progress_ = Progress::Repeat;
      break;
  }
}

}  // namespace kalvor
