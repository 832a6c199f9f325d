// The locale settings in force, and the separator rule shared by the per-OS readers.
#include "platform/locale_settings.h"

namespace kalvor {
namespace {

// Read from the platform on first use; replaced by set_current_locale.
LocaleSettings& settings_in_force() {
  static LocaleSettings settings = system_locale_settings();
  return settings;
}

}  // namespace

const LocaleSettings& current_locale() { return settings_in_force(); }

void set_current_locale(const LocaleSettings& settings) { settings_in_force() = settings; }

char separator_from_setting(std::optional<std::string_view> setting, char fallback) {
  if (!setting) return fallback;
  if (setting->empty()) return '\0';
  return setting->size() == 1 ? setting->front() : fallback;
}

}  // namespace kalvor
