// Locale settings on Windows: the thread locale's short date format and separators, read
// with GetLocaleInfoW and kept as UTF-8. A value that cannot be read falls back to "m/d/yy",
// "/", ":", "."; a separator beyond ASCII is more than one UTF-8 byte and falls back too.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/locale_settings.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

// The locale value of `type` for the thread's locale, or nullopt when it cannot be read.
std::optional<std::string> locale_info(LCTYPE type) {
  wchar_t buffer[128] = {};
  const int length = GetLocaleInfoW(GetThreadLocale(), type, buffer, ARRAYSIZE(buffer));
  if (length <= 0) return std::nullopt;
  return utf8_from_wide(std::wstring_view(buffer, static_cast<std::size_t>(length - 1)));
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
