// The instance name's hash; see instance_lock.h. The locks themselves are per OS.
#include "platform/instance_lock.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace kalvor {

std::string absolute_path_key(const std::filesystem::path& settings_file) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(settings_file, error);
  if (error) absolute = settings_file;
  const std::u8string text = absolute.lexically_normal().generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string instance_name_for_key(std::string_view key) {
  // FNV-1a, 64 bits: short and the same in every build.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("kalvor-") + digits;
}

}  // namespace kalvor
