#pragma once
// Locale settings read by the calendar text functions and the real-number
// conversions. The four values come from the platform (one file per OS); on
// Linux they are the year-first set so that a calendar text such as
// "2025/1/5 8:5:3" is read field for field, as on a Japanese desktop.
// A separator is always one character; the character code 0 matches no
// character of a text and is written as nothing.
#include <optional>
#include <string>
#include <string_view>

namespace kalvor {

struct LocaleSettings {
  std::string short_date_format =
      "yyyy/MM/dd";              // order of the date numbers: first of d, m, y, e decides
  char date_separator = '/';     // between year, month and day
  char time_separator = ':';     // between hour, minute and second
  char decimal_separator = '.';  // in RealFromText / RealToText
};

// The settings that the platform reports now (per-OS file; never fails:
// missing values fall back to "m/d/yy", "/", ":", ".").
LocaleSettings system_locale_settings();

// The settings in force for conversions that are not given explicit ones.
const LocaleSettings& current_locale();

// Replaces the settings in force (at start-up, or when the system announces a change).
void set_current_locale(const LocaleSettings& settings);

// One separator from the text of a platform setting: its character when it has exactly one,
// code 0 when it is empty, `fallback` when it has more than one or could not be read (nullopt).
char separator_from_setting(std::optional<std::string_view> setting, char fallback);

}  // namespace kalvor
