// The locale settings that Linux reports (linked into convert_test on Linux).
#include <gtest/gtest.h>

#include "platform/locale_settings.h"

namespace kalvor {
namespace {

TEST(LocaleSettings, LinuxUsesTheYearFirstSet) {
  const LocaleSettings settings = system_locale_settings();
  EXPECT_EQ(settings.short_date_format, "yyyy/MM/dd");
  EXPECT_EQ(settings.date_separator, '/');
  EXPECT_EQ(settings.time_separator, ':');
  EXPECT_EQ(settings.decimal_separator, '.');
}

}  // namespace
}  // namespace kalvor
