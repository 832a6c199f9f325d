#pragma once
// Date-time values: a double whose whole part counts days from 1899-12-30 and
// whose fraction is the time of day (the OLE Automation date). Below 0 the
// whole part counts days backwards and the time of day is the magnitude of
// the fraction (-1.25 is 1899-12-29 06:00). Proleptic Gregorian calendar,
// valid dates 0001-01-01 to 9999-12-31, no leap seconds.
#include <cstdint>
#include <string>
#include <string_view>

#include "locale_settings.h"

namespace kalvor {

using TDateTime = double;  // days since 1899-12-30 00:00; fraction = part of 24 hours

// A value broken into calendar fields, each unsigned 16-bit.
struct CalendarFields {
  std::uint16_t year = 0;         // 1..9999; 0 for dates before 0001-01-01
  std::uint16_t month = 0;        // 1..12; 0 for dates before 0001-01-01
  std::uint16_t day = 0;          // 1..31; 0 for dates before 0001-01-01
  std::uint16_t hour = 0;         // 0..23
  std::uint16_t minute = 0;       // 0..59
  std::uint16_t second = 0;       // 0..59
  std::uint16_t millisecond = 0;  // 0..999
  friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};

// Reads "y/m/d h:n:s" (order and separators from the locale; blanks around separators)
// into a value. Minute and second are read only while ":" is the locale's time separator and
// stands there (otherwise they are 0); text after the last number read is not examined.
// Throws ConvertError on any text it does not read as a valid date and time.
TDateTime ParseCalendarText(std::string_view text, const LocaleSettings& locale = current_locale());

// "yyyy/mm/dd hh:nn:ss" with the locale's separators; milliseconds are not written and never
// carry into the seconds. Never fails.
std::string FormatCalendarText(TDateTime value, const LocaleSettings& locale = current_locale());

// The value taken to the nearest millisecond (64-bit significand product, half to even),
// broken into fields; date and time always come from the same millisecond count. Never fails:
// NaN counts as 0.0, and values past 32767-12-31 (or as far below 0) are clamped to its last
// millisecond.
CalendarFields DecodeCalendar(TDateTime value);

// The value of a valid calendar date and time (no checks beyond what std::chrono gives: the
// caller passes fields it has checked or taken from a real instant).
TDateTime EncodeCalendar(int year, unsigned month, unsigned day, unsigned hour = 0,
                         unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0);

}  // namespace kalvor
