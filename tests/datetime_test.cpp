// Date-time values: the calendar text reader under several locales, the display text,
// the decoding to milliseconds, and a round trip over every valid date.
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/convert.h"

namespace kalvor {

// Readable fields in failure messages (found by argument-dependent lookup).
void PrintTo(const CalendarFields& f, std::ostream* out) {
  *out << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':'
       << f.second << '.' << f.millisecond;
}

namespace {

constexpr double kMsPerDay = 86'400'000.0;

LocaleSettings locale_of(std::string short_date_format, char date_separator, char time_separator) {
  LocaleSettings settings;
  settings.short_date_format = std::move(short_date_format);
  settings.date_separator = date_separator;
  settings.time_separator = time_separator;
  return settings;
}

const LocaleSettings kYearFirst = locale_of("yyyy/MM/dd", '/', ':');
const LocaleSettings kDayFirst = locale_of("dd/MM/yyyy", '/', ':');
const LocaleSettings kMonthFirst = locale_of("M/d/yyyy", '/', ':');
const LocaleSettings kDashDate = locale_of("yyyy-MM-dd", '-', ':');
const LocaleSettings kDotTime = locale_of("yyyy/MM/dd", '/', '.');

CalendarFields fields(unsigned year, unsigned month, unsigned day, unsigned hour = 0,
                      unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0) {
  auto u16 = [](unsigned v) { return static_cast<std::uint16_t>(v); };
  return {u16(year), u16(month), u16(day), u16(hour), u16(minute), u16(second), u16(millisecond)};
}

// ---- ParseCalendarText -----------------------------------------------------------------

TEST(ParseCalendarText, ReadsTheCalendarTextFieldForField) {
  const double value = ParseCalendarText("2025/1/5 8:5:3", kYearFirst);
  EXPECT_DOUBLE_EQ(value, 45662.33684027778);
  EXPECT_EQ(value, EncodeCalendar(2025, 1, 5, 8, 5, 3));
  // The exact sum of day count and time of day, rounded to double once.
  EXPECT_EQ(value, (45662.0 * kMsPerDay + 29'103'000.0) / kMsPerDay);
}

TEST(ParseCalendarText, AllowsBlanksAroundSeparatorsAndLeadingZeros) {
  const double expected = EncodeCalendar(2025, 1, 5, 8, 5, 3);
  for (const char* text : {"2025 / 1 / 5   8 : 5 : 3", "2025/ 1 /5 8 :5: 3", "2025/01/05 08:05:03",
                           "  2025/1/5 8:5:3"}) {
    EXPECT_EQ(ParseCalendarText(text, kYearFirst), expected) << text;
  }
}

TEST(ParseCalendarText, AcceptsValidDatesAndTimesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"2024/2/29 0:0:0", true},
      {"2000/2/29 0:0:0", true},
      {"2025/2/29 0:0:0", false},
      {"2100/2/29 0:0:0", false},
      {"2025/12/31 23:59:59", true},
      {"2025/12/31 24:0:0", false},
      {"2025/12/31 23:59:60", false},
      {"2025/12/31 23:60:0", false},
      {"2025/1/5 -1:0:0", false},
      {"2025/1/5 8:-5:3", false},
      {"2025/-1/5 8:5:3", false},
      {"-2025/1/5 8:5:3", false},
      {"10000/1/1 0:0:0", false},
      {"9999/12/31 23:59:59", true},
      {"1/1/1 0:0:0", true},
      {"0/1/1 0:0:0", false},
      {"2025/13/1 0:0:0", false},
      {"2025/0/1 0:0:0", false},
      {"2025/1/0 0:0:0", false},
      {"2025/4/31 0:0:0", false},
      {"2025/1/32 0:0:0", false},
      {"4294967297/1/1 0:0:0", false},
      {"2025/1/5 4294967304:0:0", false},
      {"2025/1/5 8:5:", false},
      {"2025/1/5 8:", false},
      {"2025/1/5", false},
      {"2025/1/5 ", false},
      {"2025/1 8:5:3", false},
      {"2025.1.5 8:5:3", false},
      {"2025/1/5/8:5:3", false},
      {"", false},
      {"+2025/1/5 8:5:3", false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(ParseCalendarText(c.text, kYearFirst)) << c.text;
    } else {
      EXPECT_THROW(ParseCalendarText(c.text, kYearFirst), ConvertError) << c.text;
    }
  }
}

TEST(ParseCalendarText, ReadsTheTimeOnlyAsFarAsItsSeparatorsGo) {
  EXPECT_EQ(ParseCalendarText("2025/1/5 8", kYearFirst), EncodeCalendar(2025, 1, 5, 8));
  EXPECT_EQ(ParseCalendarText("2025/1/5 8:5", kYearFirst), EncodeCalendar(2025, 1, 5, 8, 5));
}

TEST(ParseCalendarText, TheFirstDateLetterOfTheFormatDecidesTheOrder) {
  const double expected = EncodeCalendar(2025, 1, 5, 8, 5, 3);
  // The application's year-first text fails under day-first and month-first formats.
  EXPECT_THROW(ParseCalendarText("2025/1/5 8:5:3", kDayFirst), ConvertError);
  EXPECT_THROW(ParseCalendarText("2025/1/5 8:5:3", kMonthFirst), ConvertError);
  EXPECT_EQ(ParseCalendarText("5/1/2025 8:5:3", kDayFirst), expected);
  EXPECT_EQ(ParseCalendarText("1/5/2025 8:5:3", kMonthFirst), expected);

  struct Case {
    const char* format;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"YYYY/MM/DD", "2025/1/5 8:5:3"}, {"ee/M/d", "2025/1/5 8:5:3"},
      {"gg y/M/d", "2025/1/5 8:5:3"},   {"dddd d MMMM yyyy", "5/1/2025 8:5:3"},
      {"m/d/yy", "1/5/2025 8:5:3"},     {"", "1/5/2025 8:5:3"},
      {"ggg", "1/5/2025 8:5:3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCalendarText(c.text, locale_of(c.format, '/', ':')), expected) << c.format;
  }
}

TEST(ParseCalendarText, OnlyTheLocaleDateSeparatorSeparatesTheDate) {
  EXPECT_THROW(ParseCalendarText("2025/1/5 8:5:3", kDashDate), ConvertError);
  EXPECT_EQ(ParseCalendarText("2025-1-5 8:5:3", kDashDate), EncodeCalendar(2025, 1, 5, 8, 5, 3));
  // Code 0 matches no character, so no date can be read at all.
  const LocaleSettings no_date_separator = locale_of("yyyy/MM/dd", '\0', ':');
  EXPECT_THROW(ParseCalendarText("2025/1/5 8:5:3", no_date_separator), ConvertError);
  EXPECT_THROW(ParseCalendarText("202515 8:5:3", no_date_separator), ConvertError);
  EXPECT_THROW(ParseCalendarText(std::string("2025\0"
                                             "1\0"
                                             "5 8:5:3",
                                             12),
                                 no_date_separator),
               ConvertError);
}

TEST(ParseCalendarText, AnotherTimeSeparatorKeepsOnlyTheHour) {
  const double eight = EncodeCalendar(2025, 1, 5, 8);
  EXPECT_EQ(ParseCalendarText("2025/1/5 8:5:3", kDotTime), eight);
  EXPECT_EQ(ParseCalendarText("2025/1/5 8.5.3", kDotTime), eight);
  EXPECT_EQ(ParseCalendarText("2025/1/5 8:99:99", kDotTime), eight);
  EXPECT_THROW(ParseCalendarText("2025/1/5 24:5:3", kDotTime), ConvertError);
  const LocaleSettings no_time_separator = locale_of("yyyy/MM/dd", '/', '\0');
  EXPECT_EQ(ParseCalendarText("2025/1/5 8:5:3", no_time_separator), eight);
}

TEST(ParseCalendarText, DatesBeforeTheEpochCountTheTimeBackwards) {
  EXPECT_EQ(ParseCalendarText("1899/12/29 6:0:0", kYearFirst), -1.25);
  EXPECT_EQ(ParseCalendarText("1899/12/30 6:0:0", kYearFirst), 0.25);
  EXPECT_EQ(ParseCalendarText("1/1/1 0:0:0", kYearFirst), -693593.0);
}

// ---- DecodeCalendar --------------------------------------------------------------------

TEST(DecodeCalendar, BreaksValuesIntoFields) {
  struct Case {
    double value;
    CalendarFields expected;
  };
  const double midnight = EncodeCalendar(2025, 1, 6);
  const std::vector<Case> cases = {
      {0.0, fields(1899, 12, 30)},
      {2.0, fields(1900, 1, 1)},
      {-1.25, fields(1899, 12, 29, 6)},
      {-0.25, fields(1899, 12, 30, 6)},
      {45292.0, fields(2024, 1, 1)},
      {45292.75, fields(2024, 1, 1, 18)},
      {midnight - 0.4 / kMsPerDay, fields(2025, 1, 6)},
      {midnight - 0.6 / kMsPerDay, fields(2025, 1, 5, 23, 59, 59, 999)},
      {EncodeCalendar(2025, 1, 5, 8, 5, 3, 999), fields(2025, 1, 5, 8, 5, 3, 999)},
      {-693593.0, fields(1, 1, 1)},
      {2958465.0 + 86'399'999.0 / kMsPerDay, fields(9999, 12, 31, 23, 59, 59, 999)},
      // Before 0001-01-01 the date is zeros, the time of day still counts.
      {-693594.0, fields(0, 0, 0)},
      {-693594.5, fields(0, 0, 0, 12)},
      // Beyond 9999-12-31 the calendar goes on.
      {2958466.0, fields(10000, 1, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCalendar(c.value), c.expected) << "value " << c.value;
  }
}

TEST(DecodeCalendar, RoundsAnExactHalfMillisecondToEven) {
  // 2^-11 day is exactly 42187.5 ms and 3 * 2^-11 day exactly 126562.5 ms.
  const double one = std::ldexp(1.0, -11);
  EXPECT_EQ(DecodeCalendar(one), fields(1899, 12, 30, 0, 0, 42, 188));
  EXPECT_EQ(DecodeCalendar(3 * one), fields(1899, 12, 30, 0, 2, 6, 562));
  EXPECT_EQ(DecodeCalendar(-3 * one), fields(1899, 12, 30, 0, 2, 6, 562));
}

TEST(DecodeCalendar, AbsurdValuesGiveFieldsInRange) {
  const double limits[] = {1e300,
                           -1e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min(),
                           1e7,
                           -1e7,
                           9.2233720368547758e18 / kMsPerDay};
  for (const double value : limits) {
    const CalendarFields f = DecodeCalendar(value);
    EXPECT_LE(f.month, 12) << value;
    EXPECT_LE(f.day, 31) << value;
    EXPECT_LT(f.hour, 24) << value;
    EXPECT_LT(f.minute, 60) << value;
    EXPECT_LT(f.second, 60) << value;
    EXPECT_LT(f.millisecond, 1000) << value;
    EXPECT_FALSE(FormatCalendarText(value, kYearFirst).empty()) << value;
  }
  // The latest date held is the end of the 16-bit year range of the calendar.
  EXPECT_EQ(DecodeCalendar(1e300), fields(32767, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(DecodeCalendar(1e7), fields(29279, 1, 24));
  EXPECT_EQ(DecodeCalendar(2e7), DecodeCalendar(1e300));
}

// ---- FormatCalendarText ----------------------------------------------------------------

TEST(FormatCalendarText, WritesTheDisplayPattern) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.0, "1899/12/30 00:00:00"},
      {EncodeCalendar(2025, 1, 6) - 0.4 / kMsPerDay, "2025/01/06 00:00:00"},
      {EncodeCalendar(2025, 1, 5, 8, 5, 3, 999), "2025/01/05 08:05:03"},
      {EncodeCalendar(2025, 12, 31, 23, 59, 59, 999), "2025/12/31 23:59:59"},
      {-1.25, "1899/12/29 06:00:00"},
      {-693593.0, "0001/01/01 00:00:00"},
      {-693594.5, "0000/00/00 12:00:00"},
      {2958466.0, "10000/01/01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCalendarText(c.value, kYearFirst), c.text);
  }
}

TEST(FormatCalendarText, WritesTheLocaleSeparators) {
  const double value = EncodeCalendar(2025, 1, 5, 8, 5, 3);
  EXPECT_EQ(FormatCalendarText(value, locale_of("yyyy-MM-dd", '-', '.')), "2025-01-05 08.05.03");
  EXPECT_EQ(FormatCalendarText(value, locale_of("yyyy/MM/dd", '\0', '\0')), "20250105 080503");
  // The order of the format does not change the display pattern.
  EXPECT_EQ(FormatCalendarText(value, kDayFirst), "2025/01/05 08:05:03");
}

// ---- Round trip ------------------------------------------------------------------------

TEST(CalendarRoundTrip, EveryDateFrom0001To9999) {
  using namespace std::chrono;
  const sys_days first = year{1} / January / 1;
  const sys_days last = year{9999} / December / 31;
  double expected_value = -693593.0;
  int day_index = 0;
  for (sys_days d = first; d <= last; d += days{1}, expected_value += 1.0, ++day_index) {
    const year_month_day ymd{d};
    const auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
    const auto m = static_cast<unsigned>(ymd.month());
    const auto dd = static_cast<unsigned>(ymd.day());
    const double value = EncodeCalendar(static_cast<int>(y), m, dd);
    ASSERT_EQ(value, expected_value) << y << '-' << m << '-' << dd;
    ASSERT_EQ(DecodeCalendar(value), fields(y, m, dd)) << y << '-' << m << '-' << dd;
    if (day_index % 1009 == 0) {
      // A time of day that moves with the day, read back through the display text and decoded
      // to the millisecond on both sides of the epoch.
      const unsigned ms_of_day = static_cast<unsigned>(day_index) * 7919u % 86'400'000u;
      const unsigned h = ms_of_day / 3'600'000, n = ms_of_day / 60'000 % 60,
                     s = ms_of_day / 1000 % 60;
      const double with_time =
          EncodeCalendar(static_cast<int>(y), m, dd, h, n, s, ms_of_day % 1000);
      ASSERT_EQ(DecodeCalendar(with_time), fields(y, m, dd, h, n, s, ms_of_day % 1000));
      const std::string text = FormatCalendarText(with_time, kYearFirst);
      ASSERT_EQ(ParseCalendarText(text, kYearFirst),
                EncodeCalendar(static_cast<int>(y), m, dd, h, n, s))
          << text;
    }
  }
  EXPECT_EQ(expected_value, 2958466.0);
}

}  // namespace
}  // namespace kalvor
