// Date-time values. Calendar arithmetic is std::chrono's (proleptic Gregorian
// year_month_day and sys_days); what is ours is the calendar text reader, the
// OLE sign convention below 1899-12-30, and the rounding to milliseconds.
#include "platform/datetime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/convert.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerSecond = 1'000;

// Day 0 of the value, 1899-12-30, in chrono's count of days from 1970-01-01.
constexpr chr::sys_days kEpoch = chr::sys_days{chr::days{-25569}};
static_assert(kEpoch == chr::sys_days{chr::year{1899} / 12 / 30});

// Days from the epoch of 0001-01-01, the first date with fields.
constexpr std::int64_t kFirstDay = (chr::sys_days{chr::year{1} / 1 / 1} - kEpoch).count();
// Days from the epoch of the last date chrono's year (and so our 16-bit field) can hold.
// Later values are taken as the last millisecond of that day.
constexpr std::int64_t kLastDay = (chr::sys_days{chr::year::max() / 12 / 31} - kEpoch).count();
constexpr std::int64_t kMaxMs = (kLastDay + 1) * kMsPerDay - 1;

constexpr int kLastValidYear = 9999;
constexpr char kBlank = ' ';
constexpr char kStandardTimeSeparator = ':';

// The value of a day count and a time of day. Below day 0 the time of day counts
// backwards too (OLE convention: day -1 at 06:00 is -1.25). The numerator is an exact
// integer below 2^53, so the one division rounds the exact sum to double once.
TDateTime value_of(std::int64_t day_count, std::int64_t ms_of_day) {
  const std::int64_t ms = day_count * kMsPerDay + (day_count < 0 ? -ms_of_day : ms_of_day);
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

std::int64_t day_count_of(const chr::year_month_day& date) {
  return (chr::sys_days{date} - kEpoch).count();
}

// value x 86,400,000 with a 64-bit significand, to the nearest whole millisecond (half to
// even, the default rounding mode). NaN counts as 0; values beyond chrono's years are clamped.
std::int64_t milliseconds_of(TDateTime value) {
  const Extended product = static_cast<Extended>(value) * static_cast<Extended>(kMsPerDay);
  if (is_nan(product)) return 0;
  if (product >= static_cast<Extended>(kMaxMs)) return kMaxMs;
  if (product <= -static_cast<Extended>(kMaxMs)) return -kMaxMs;
  return nearest_int64(product);  // x87: llrintl, one store in the default (nearest-even) mode
}

// Order of the three date numbers, from the first of d, m, y, e (either case) in the format.
enum class DateOrder { YearMonthDay, DayMonthYear, MonthDayYear };

DateOrder date_order(std::string_view short_date_format) {
  for (const char c : short_date_format) {
    switch (c) {
      case 'y':
      case 'Y':
      case 'e':
      case 'E':
        return DateOrder::YearMonthDay;
      case 'd':
      case 'D':
        return DateOrder::DayMonthYear;
      case 'm':
      case 'M':
        return DateOrder::MonthDayYear;
      default:
        break;
    }
  }
  return DateOrder::MonthDayYear;
}

// Reads the calendar text from left to right; every mismatch throws ConvertError.
class CalendarTextReader {
 public:
  explicit CalendarTextReader(std::string_view text) : text_(text) {}

  // Skips blanks; true when there was at least one.
  bool skip_blanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == kBlank) ++pos_;
    return pos_ > start;
  }

  // Takes `separator` with blanks before and after it; stays put and gives false when it is
  // not there. Code 0 matches nothing; a blank separator is matched by the blanks themselves.
  bool take_separator(char separator) {
    const std::size_t start = pos_;
    const bool blanks = skip_blanks();
    if (separator != '\0' && pos_ < text_.size() && text_[pos_] == separator) {
      ++pos_;
      skip_blanks();
      return true;
    }
    if (separator == kBlank && blanks) return true;
    pos_ = start;
    return false;
  }

  void expect_separator(char separator) {
    if (!take_separator(separator)) fail("date separator expected");
  }

  void expect_blanks() {
    if (!skip_blanks()) fail("blank expected between date and time");
  }

  // An unsigned decimal number; large ones saturate well above every valid field.
  unsigned number() {
    constexpr unsigned kSaturated = 1'000'000;
    if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') fail("digit expected");
    unsigned value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = std::min(kSaturated, value * 10 + static_cast<unsigned>(text_[pos_] - '0'));
      ++pos_;
    }
    return value;
  }

  [[noreturn]] void fail(std::string_view what) const {
    std::string message(what);
    message += " at position ";
    message += IntegerToText(static_cast<std::int64_t>(pos_) + 1);
    message += " of \"";
    message += text_;
    message += '"';
    throw ConvertError(message);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The three date numbers in the locale's order, checked, as a chrono date.
chr::year_month_day read_date(CalendarTextReader& reader, const LocaleSettings& locale) {
  std::array<unsigned, 3> numbers{};
  numbers[0] = reader.number();
  reader.expect_separator(locale.date_separator);
  numbers[1] = reader.number();
  reader.expect_separator(locale.date_separator);
  numbers[2] = reader.number();

  unsigned year = 0, month = 0, day = 0;
  switch (date_order(locale.short_date_format)) {
    case DateOrder::YearMonthDay:
      year = numbers[0];
      month = numbers[1];
      day = numbers[2];
      break;
    case DateOrder::DayMonthYear:
      day = numbers[0];
      month = numbers[1];
      year = numbers[2];
      break;
    case DateOrder::MonthDayYear:
      month = numbers[0];
      day = numbers[1];
      year = numbers[2];
      break;
  }
  if (year < 1 || year > kLastValidYear) reader.fail("year out of range");
  // chrono keeps only the low 8 bits of a month or day above 255 (month 257 would be January),
  // so those two are held to their ranges before chrono sees them.
  if (month < 1 || month > 12 || day < 1 || day > 31) reader.fail("no such date");
  const chr::year_month_day date{chr::year{static_cast<int>(year)}, chr::month{month},
                                 chr::day{day}};
  if (!date.ok()) reader.fail("no such date");
  return date;
}

// Hour, then minute and second only as far as the standard ":" separator allows; milliseconds
// of the day. Under another time separator only the hour is read. Text after the last number
// read is not examined.
std::int64_t read_time_of_day(CalendarTextReader& reader, const LocaleSettings& locale) {
  const unsigned hour = reader.number();
  unsigned minute = 0, second = 0;
  if (locale.time_separator == kStandardTimeSeparator &&
      reader.take_separator(kStandardTimeSeparator)) {
    minute = reader.number();
    if (reader.take_separator(kStandardTimeSeparator)) second = reader.number();
  }
  if (hour > 23 || minute > 59 || second > 59) reader.fail("no such time of day");
  return hour * kMsPerHour + minute * kMsPerMinute + second * kMsPerSecond;
}

// `value` in decimal, at least `width` digits with leading zeros.
void append_padded(std::string& text, unsigned value, std::size_t width) {
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const auto length = static_cast<std::size_t>(result.ptr - buffer.data());
  if (length < width) text.append(width - length, '0');
  text.append(buffer.data(), length);
}

void append_separator(std::string& text, char separator) {
  if (separator != '\0') text += separator;
}

}  // namespace

TDateTime ParseCalendarText(std::string_view text, const LocaleSettings& locale) {
  CalendarTextReader reader(text);
  reader.skip_blanks();
  const chr::year_month_day date = read_date(reader, locale);
  reader.expect_blanks();
  const std::int64_t ms_of_day = read_time_of_day(reader, locale);
  return value_of(day_count_of(date), ms_of_day);
}

std::string FormatCalendarText(TDateTime value, const LocaleSettings& locale) {
  const CalendarFields f = DecodeCalendar(value);
  std::string text;
  append_padded(text, f.year, 4);
  append_separator(text, locale.date_separator);
  append_padded(text, f.month, 2);
  append_separator(text, locale.date_separator);
  append_padded(text, f.day, 2);
  text += kBlank;
  append_padded(text, f.hour, 2);
  append_separator(text, locale.time_separator);
  append_padded(text, f.minute, 2);
  append_separator(text, locale.time_separator);
  append_padded(text, f.second, 2);
  return text;
}

CalendarFields DecodeCalendar(TDateTime value) {
  const std::int64_t t = milliseconds_of(value);
  const std::int64_t magnitude = t < 0 ? -t : t;
  const std::int64_t day_count = t < 0 ? -(magnitude / kMsPerDay) : magnitude / kMsPerDay;
  const std::int64_t r = magnitude % kMsPerDay;

  CalendarFields f;
  if (day_count >= kFirstDay) {
    const chr::year_month_day date{kEpoch + chr::days{day_count}};
    f.year = static_cast<std::uint16_t>(static_cast<int>(date.year()));
    f.month = static_cast<std::uint16_t>(static_cast<unsigned>(date.month()));
    f.day = static_cast<std::uint16_t>(static_cast<unsigned>(date.day()));
  }
  f.hour = static_cast<std::uint16_t>(r / kMsPerHour);
  f.minute = static_cast<std::uint16_t>(r / kMsPerMinute % 60);
  f.second = static_cast<std::uint16_t>(r % kMsPerMinute / kMsPerSecond);
  f.millisecond = static_cast<std::uint16_t>(r % kMsPerSecond);
  return f;
}

TDateTime EncodeCalendar(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                         unsigned second, unsigned millisecond) {
  const chr::year_month_day date{chr::year{year}, chr::month{month}, chr::day{day}};
  const std::int64_t ms_of_day = hour * kMsPerHour + minute * kMsPerMinute + second * kMsPerSecond +
                                 static_cast<std::int64_t>(millisecond);
  return value_of(day_count_of(date), ms_of_day);
}

}  // namespace kalvor
