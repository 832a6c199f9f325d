// The locale settings that Windows reports: those of the thread's locale, which each case sets
// (linked into convert_test on Windows).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/locale_settings.h"

namespace kalvor {
namespace {

TEST(LocaleSettings, WindowsReadsTheThreadsLocale) {
  const LCID saved = GetThreadLocale();
  const struct {
    const char* name;
    LANGID language;
    char first_date_letter;  // the date order: year, day or month first
    char date_separator;
    char decimal_separator;
  } cases[] = {
      {"ja-JP", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), 'y', '/', '.'},
      {"de-DE", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), 'd', '.', ','},
      {"en-US", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 'M', '/', '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetThreadLocale(MAKELCID(c.language, SORT_DEFAULT)));
    const LocaleSettings settings = system_locale_settings();
    ASSERT_FALSE(settings.short_date_format.empty());
    EXPECT_EQ(settings.short_date_format.front(), c.first_date_letter)
        << settings.short_date_format;
    EXPECT_EQ(settings.date_separator, c.date_separator);
    EXPECT_EQ(settings.time_separator, ':');
    EXPECT_EQ(settings.decimal_separator, c.decimal_separator);
  }
  SetThreadLocale(saved);
}

}  // namespace
}  // namespace kalvor
