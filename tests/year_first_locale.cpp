// Linked into the test programs whose code reads the locale in force (the engine's calendar
// text, the settings' numbers): they run under the year-first set ("yyyy/MM/dd", "/", ":",
// "."), as on a Japanese desktop, whatever the machine's regional settings are.
#include <gtest/gtest.h>

#include "platform/locale_settings.h"

namespace {

class YearFirstLocale : public ::testing::Environment {
 public:
  void SetUp() override { kalvor::set_current_locale(kalvor::LocaleSettings{}); }
};

[[maybe_unused]] const ::testing::Environment* const kYearFirst =
    ::testing::AddGlobalTestEnvironment(new YearFirstLocale);

}  // namespace
