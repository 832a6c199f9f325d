// Calendar texts: whatever the reader accepts is a real date and time that formats and
// decodes back to the numbers the text holds.
#include "calendar_check.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "check_support.h"
#include "platform/convert.h"
#include "platform/datetime.h"

namespace kalvor::fuzz {
namespace {

enum class Order { ymd, dmy, mdy };

struct TestLocale {
  LocaleSettings settings;
  Order order;
};

const std::array<TestLocale, 6>& test_locales() {
  static const std::array<TestLocale, 6> locales{{
      {{"yyyy/MM/dd", '/', ':', '.'}, Order::ymd},
      {{"dd.MM.yyyy", '.', ':', ','}, Order::dmy},
      {{"M/d/yyyy", '/', ':', '.'}, Order::mdy},
      {{"yyyy-MM-dd", '-', '.', '.'}, Order::ymd},
      {{"yyyy MM dd", ' ', ':', '.'}, Order::ymd},
      {{"yyyy/MM/dd", '\0', '\0', '.'}, Order::ymd},
  }};
  return locales;
}

// Larger than any field of a valid date or time; what a long run of digits counts as.
constexpr unsigned kHuge = 10'000'000;

// The decimal numbers of a text, read the way the accepted text must be laid out.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view text) : text_(text) {}

  // The value of the next run of digits (leading zeros do not count); kHuge for long runs.
  std::optional<unsigned> next_number() {
    while (pos_ < text_.size() && !is_digit(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    unsigned value = 0;
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      value = value >= kHuge ? kHuge : value * 10 + static_cast<unsigned>(text_[pos_] - '0');
    }
    return value;
  }

  // Whether ":" follows (blanks around it allowed) and a digit after it.
  bool colon_and_number_follow() const {
    std::size_t at = skip_blanks(pos_);
    if (at >= text_.size() || text_[at] != ':') return false;
    at = skip_blanks(at + 1);
    return at < text_.size() && is_digit(text_[at]);
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::size_t skip_blanks(std::size_t at) const {
    while (at < text_.size() && text_[at] == ' ') ++at;
    return at;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Moment {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The date and time an accepted text names under `locale`.
Moment moment_in(std::string_view text, const TestLocale& locale) {
  NumberScanner scan(text);
  std::array<unsigned, 4> n{};
  for (unsigned& number : n) {
    const std::optional<unsigned> next = scan.next_number();
    if (!next) fail("accepted a text with fewer than four numbers: " + printable(text));
    number = *next;
  }
  Moment m;
  switch (locale.order) {
    case Order::ymd:
      m.year = n[0];
      m.month = n[1];
      m.day = n[2];
      break;
    case Order::dmy:
      m.day = n[0];
      m.month = n[1];
      m.year = n[2];
      break;
    case Order::mdy:
      m.month = n[0];
      m.day = n[1];
      m.year = n[2];
      break;
  }
  m.hour = n[3];
  if (locale.settings.time_separator == ':' && scan.colon_and_number_follow()) {
    m.minute = scan.next_number().value_or(kHuge);
    if (scan.colon_and_number_follow()) m.second = scan.next_number().value_or(kHuge);
  }
  return m;
}

bool is_valid(const Moment& m) {
  static constexpr std::array<unsigned, 12> kDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m.year < 1 || m.year > 9999 || m.month < 1 || m.month > 12) return false;
  if (m.day < 1 || m.day > kDays[m.month - 1]) return false;
  const bool leap = (m.year % 4 == 0 && m.year % 100 != 0) || m.year % 400 == 0;
  if (m.month == 2 && m.day == 29 && !leap) return false;
  return m.hour <= 23 && m.minute <= 59 && m.second <= 59;
}

std::string padded(unsigned value, std::size_t width) {
  std::string text = IntegerToText(value);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

std::string with_separator(char separator) {
  return separator == '\0' ? "" : std::string(1, separator);
}

std::string formatted(const Moment& m, const LocaleSettings& locale) {
  const std::string date = with_separator(locale.date_separator);
  const std::string time = with_separator(locale.time_separator);
  return padded(m.year, 4) + date + padded(m.month, 2) + date + padded(m.day, 2) + " " +
         padded(m.hour, 2) + time + padded(m.minute, 2) + time + padded(m.second, 2);
}

std::string describe(const Moment& m) {
  return IntegerToText(m.year) + "-" + IntegerToText(m.month) + "-" + IntegerToText(m.day) + " " +
         IntegerToText(m.hour) + ":" + IntegerToText(m.minute) + ":" + IntegerToText(m.second);
}

std::optional<TDateTime> parsed(std::string_view text, const LocaleSettings& locale) {
  try {
    return ParseCalendarText(text, locale);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

void check_accepted(std::string_view text, const TestLocale& locale, TDateTime value) {
  const Moment m = moment_in(text, locale);
  const auto fail_with = [&](const std::string& what) {
    fail(printable(text) + " under date separator " +
         printable(std::string(1, locale.settings.date_separator)) + ": " + what);
  };
  if (locale.settings.date_separator == '\0') fail_with("accepted without a date separator");
  if (!is_valid(m)) fail_with("accepted as " + describe(m) + ", which does not exist");

  const auto field = [](unsigned number) { return static_cast<std::uint16_t>(number); };
  const CalendarFields expected{field(m.year),
                                field(m.month),
                                field(m.day),
                                field(m.hour),
                                field(m.minute),
                                field(m.second),
                                0};
  if (DecodeCalendar(value) != expected) fail_with("decodes to another moment than " + describe(m));

  const std::string text_back = FormatCalendarText(value, locale.settings);
  if (text_back != formatted(m, locale.settings)) {
    fail_with("formats as " + printable(text_back) + ", not " + describe(m));
  }

  const TDateTime encoded =
      EncodeCalendar(static_cast<int>(m.year), m.month, m.day, m.hour, m.minute, m.second);
  if (value != encoded) fail_with("gives another value than the encoded " + describe(m));
  if (locale.order == Order::ymd && parsed(text_back, locale.settings) != value) {
    fail_with("its formatted text reads back differently");
  }
}

}  // namespace

void check_calendar(std::string_view input) {
  for (const TestLocale& locale : test_locales()) {
    if (const std::optional<TDateTime> value = parsed(input, locale.settings)) {
      check_accepted(input, locale, *value);
    }
  }
}

}  // namespace kalvor::fuzz
