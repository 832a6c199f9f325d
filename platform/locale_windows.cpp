// Locale settings on Windows: the thread locale's short date format and separators, read
// with GetLocaleInfoA. A value that cannot be read falls back to "m/d/yy", "/", ":", ".".
#include <windows.h>

#include <optional>
#include <string>

#include "platform/locale_settings.h"

namespace kalvor {
namespace {

// The locale value of `type` for the thread's locale, or nullopt when it cannot be read.
std::optional<std::string> locale_info(LCTYPE type) {
  char buffer[256] = {};
  const int length = GetLocaleInfoA(GetThreadLocale(), type, buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length - 1));  // length counts the NUL
}

}  // namespace

LocaleSettings system_locale_settings() {
  LocaleSettings settings;
  settings.short_date_format = locale_info(LOCALE_SSHORTDATE).value_or("m/d/yy");
  settings.date_separator = separator_from_setting(locale_info(LOCALE_SDATE), '/');
  settings.time_separator = separator_from_setting(locale_info(LOCALE_STIME), ':');
  settings.decimal_separator = separator_from_setting(locale_info(LOCALE_SDECIMAL), '.');
  return settings;
}

}  // namespace kalvor
