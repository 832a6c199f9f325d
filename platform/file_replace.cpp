// The temporary files of a replacement, the same on every OS: their names and the removal of
// leftovers that a killed write left behind.
#include "platform/file_replace.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = ".kalvor-";  // between the target's name and the digits
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;  // hexadecimal: 64 random bits

// "." + the target's file name + kTag, in the system's own spelling.
fs::path name_prefix(const fs::path& target) {
  fs::path prefix(".");
  prefix += target.filename();
  prefix += std::string(kTag);
  return prefix;
}

template <typename Char>
bool is_lower_hex(Char c) {
  return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f'));
}

}  // namespace

fs::path temporary_name_for(const fs::path& target) {
  // Drawn afresh each time, so that processes forked from one parent do not share a sequence.
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  std::string digits(kRandomDigits, '0');
  for (std::size_t i = kRandomDigits; i-- > 0; value >>= 4)
    digits[i] = "0123456789abcdef"[value & 15];
  fs::path name = name_prefix(target);
  name += digits + std::string(kSuffix);
  return target.parent_path() / name;
}

bool is_temporary_name_of(const fs::path& name, const fs::path& target) {
  const auto& text = name.native();
  const fs::path prefix_path = name_prefix(target);
  const auto& prefix = prefix_path.native();
  if (text.size() != prefix.size() + kRandomDigits + kSuffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = 0; i < kRandomDigits; ++i) {
    if (!is_lower_hex(text[prefix.size() + i])) return false;
  }
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    if (text[prefix.size() + kRandomDigits + i] != static_cast<fs::path::value_type>(kSuffix[i]))
      return false;
  }
  return true;
}

void remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!is_temporary_name_of(entry->path().filename(), target)) continue;
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(entry->path(), ignored))) continue;
    const auto written = fs::last_write_time(entry->path(), ignored);
    // A younger one may belong to a write in progress in another copy of the program.
    if (ignored || now - written < kStaleTemporaryAge) continue;
    fs::remove(entry->path(), ignored);
  }
}

}  // namespace kalvor
