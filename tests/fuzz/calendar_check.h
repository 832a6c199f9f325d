#pragma once
// The calendar text reader fed arbitrary texts, under a handful of locales.
//
// Input: the text itself, read under each locale of a small table (year first with "/"
// and ":", day first with ".", month first, year first with "-" and "." as time separator,
// a blank as date separator).
//
// For every text that ParseCalendarText accepts (a ConvertError is its normal answer to one
// it refuses), the properties checked, throwing CheckFailure on the first that breaks:
//   - the numbers of the text, taken in the locale's order (leading zeros and the blanks
//     around separators do not count; minute and second only where ":" is the time
//     separator and stands after the hour, else 0; text after the last number read is
//     ignored) make a valid date and time;
//   - DecodeCalendar of the value gives exactly those numbers and millisecond 0 (a whole
//     second must not drift by the rounding to milliseconds);
//   - FormatCalendarText of the value writes those numbers, padded, with the separators;
//   - the value is EncodeCalendar of the numbers, and under a year-first locale with ":"
//     the formatted text reads back as the same value.
#include <string_view>

namespace kalvor::fuzz {

void check_calendar(std::string_view input);

}  // namespace kalvor::fuzz
