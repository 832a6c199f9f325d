// Locale settings on Linux. The desktop's own regional settings do not map
// onto the four values, so the program always uses the year-first set with
// "/", ":" and ".", under which a calendar text such as "2025/1/5 8:5:3" is
// read field for field and the time display shows "/" and ":".
#include "platform/locale_settings.h"

namespace kalvor {

LocaleSettings system_locale_settings() {
  LocaleSettings settings;
  settings.short_date_format = "yyyy/MM/dd";
  settings.date_separator = '/';
  settings.time_separator = ':';
  settings.decimal_separator = '.';
  return settings;
}

}  // namespace kalvor
