// The settings file: the read rules over IniFile, the write over the platform's atomic
// replacement, and the rule that picks the file's location.
#include "form/settings_file.h"

#include <array>
#include <limits>
#include <system_error>

#include "adjust/status_texts.h"
#include "form/ini_file.h"
#include "form/text_encoding.h"
#include "platform/app_paths.h"
#include "platform/convert.h"
#include "platform/file_replace.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "KALVOR";
constexpr std::string_view kPortsSection = "PORTS";
constexpr std::string_view kPortKey = "COMMPORT";
constexpr std::string_view kFrequencyKey = "FREQUENCY";
constexpr std::string_view kOffsetKey = "OFFSET";
constexpr std::string_view kZoneKey = "ZONE";
constexpr std::string_view kBaudKey = "BAUD";
constexpr std::string_view kSamplesKey = "SAMPLES";
constexpr std::string_view kMaxStepKey = "MAXSTEP";
constexpr std::string_view kOutputKey = "OUTPUT";
constexpr std::string_view kChronySocketKey = "CHRONYSOCK";
constexpr std::string_view kShmUnitKey = "SHMUNIT";
constexpr std::string_view kAdjustKey = "ADJUST";
constexpr std::string_view kStepLimitKey = "STEPLIMIT";
constexpr std::string_view kSentenceZone = "SENTENCE";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The file's name as a message shows it (UTF-8 on Windows, the name's own bytes on Linux).
std::string shown_name(const fs::path& file) {
  const std::u8string name = file.u8string();
  return std::string(name.begin(), name.end());
}

// Raises the error of a failed write of `file`.
[[noreturn]] void fail(const fs::path& file, std::string_view reason) {
  throw SettingsWriteError("Cannot write the settings file " + shown_name(file) + ": " +
                           std::string(reason));
}

// The normal form of a stored number, or nullopt when it does not convert (an empty text too).
std::optional<std::string> normal_number_text(std::string_view text, const LocaleSettings& locale) {
  try {
    return RealToText(RealFromText(text, locale), locale);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

int stored_item_index(std::string_view text) {
  try {
    return IntegerFromText(text);
  } catch (const ConvertError&) {
    return 0;
  }
}

ZoneRule stored_zone(std::string_view text) {
  return same_ascii_text(text, kSentenceZone) ? ZoneRule::Sentence : ZoneRule::Utc;
}

// OUTPUT: CHRONY or SHM in any ASCII case; anything else (none, CLOCK, a typing error) sets
// the clock as without the key.
TimeOutput stored_output(std::string_view text) {
  if (same_ascii_text(text, "CHRONY")) return TimeOutput::Chrony;
  if (same_ascii_text(text, "SHM")) return TimeOutput::Shm;
  return TimeOutput::Clock;
}

// A line rate written as decimal digits (no sign) that the port offers; anything else (none,
// AUTO, a typing error) leaves the speed to be found.
std::optional<int> stored_baud(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 1'000'000) return std::nullopt;  // no rate is this high
  }
  if (!is_offered_baud(value)) return std::nullopt;
  return value;
}

// A whole number of `low` to `high` as written (IntegerFromText's forms), else `otherwise`.
int stored_number(std::string_view text, int low, int high, int otherwise) {
  try {
    const std::int32_t value = IntegerFromText(text);
    return value >= low && value <= high ? value : otherwise;
  } catch (const ConvertError&) {
    return otherwise;
  }
}

// `folder` with "." and empty components dropped (a trailing separator gives one).
std::vector<fs::path> components_of(const fs::path& folder) {
  std::vector<fs::path> parts;
  for (const fs::path& part : folder.lexically_normal()) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

bool same_component(const fs::path& a, const fs::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  if (x.size() != y.size()) return false;
  const auto lower = [](auto c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<decltype(c)>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

// Whether `path` is `folder` or lies somewhere below it.
bool lies_in(const fs::path& path, const fs::path& folder) {
  const std::vector<fs::path> inner = components_of(path);
  const std::vector<fs::path> outer = components_of(folder);
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (!same_component(inner[i], outer[i])) return false;
  }
  return true;
}

}  // namespace

StoredChoices read_settings(const fs::path& file, const LocaleSettings& locale) {
  StoredChoices choices;
  std::string bytes;
  ReadFailure why = ReadFailure::other;
  if (!read_whole_file(file, kMaxSettingsFileSize, bytes, why).ok) {
    choices.first_run = why == ReadFailure::missing;
    if (why == ReadFailure::too_large) {
      choices.notice = texts::kSettingsTooLarge;
      choices.keep_file = true;
    }
    return choices;
  }
  const IniFile ini(decode_text(bytes).text);
  const auto value = [&ini](std::string_view key) { return ini.value(kSection, key).value_or(""); };
  choices.ports = ini.section_values(kPortsSection);
  choices.item_index = stored_item_index(value(kPortKey));
  choices.frequency_text = normal_number_text(value(kFrequencyKey), locale);
  choices.offset_text = normal_number_text(value(kOffsetKey), locale);
  choices.zone = stored_zone(value(kZoneKey));
  choices.baud = stored_baud(value(kBaudKey));
  choices.samples = stored_number(value(kSamplesKey), 1, kMostSamples, 1);
  choices.max_step_s =
      stored_number(value(kMaxStepKey), 0, std::numeric_limits<std::int32_t>::max(),
                    static_cast<std::int32_t>(kDefaultMaxStep.count()));
  choices.output = stored_output(value(kOutputKey));
  if (const std::string path = value(kChronySocketKey); !path.empty()) choices.chrony_socket = path;
  choices.shm_unit = stored_number(value(kShmUnitKey), 0, 3, kDefaultShmUnit);
  const std::string adjust = value(kAdjustKey);
  if (same_ascii_text(adjust, "SLEW")) {
    choices.adjust = AdjustMode::Slew;
  } else if (!adjust.empty() && !same_ascii_text(adjust, "STEP")) {
    choices.notice = texts::kAdjustUnknown;
  }
  if (const std::string limit = value(kStepLimitKey); !limit.empty()) {
    const int ms = stored_number(limit, 1, static_cast<int>(kMostStepLimit.count()), 0);
    if (ms > 0) {
      choices.step_limit = std::chrono::milliseconds{ms};
    } else if (!choices.notice) {
      choices.notice = texts::kStepLimitUnknown;
    }
  }
  return choices;
}

void write_settings(const fs::path& file, int item_index, std::string_view frequency_text,
                    std::string_view offset_text) {
  std::string bytes;
  ReadFailure why = ReadFailure::other;
  if (Result read = read_whole_file(file, kMaxSettingsFileSize, bytes, why);
      !read.ok && why != ReadFailure::missing) {
    fail(file, read.reason);
  }
  DecodedText decoded = decode_text(bytes);
  IniFile ini(std::move(decoded.text));
  ini.set_value(kSection, kPortKey, IntegerToText(item_index));
  ini.set_value(kSection, kFrequencyKey, frequency_text);
  ini.set_value(kSection, kOffsetKey, offset_text);
  decoded.text = ini.text();
  const std::string bytes_out = encode_text(decoded);
  // A file past the limit would not be read at the next start: the old one stays.
  if (bytes_out.size() > kMaxSettingsFileSize) fail(file, "it would grow past 1 MiB");
  if (Result written = replace_file_contents(file, bytes_out); !written.ok) {
    fail(file, written.reason);
  }
}

fs::path settings_path_beside(const fs::path& executable) {
  fs::path::string_type name = executable.filename().native();
  const std::size_t dot = name.rfind(fs::path::value_type('.'));
  if (dot != fs::path::string_type::npos) name.erase(dot);
  name += fs::path(".ini").native();
  return fs::path(executable).replace_filename(name);
}

fs::path default_settings_path(const fs::path& executable, const fs::path& per_user_file,
                               const std::vector<fs::path>& installation_folders) {
  const fs::path beside = settings_path_beside(executable);
  std::error_code error;
  fs::path folder = fs::absolute(beside, error).parent_path();
  if (error) folder = beside.parent_path();
  for (const fs::path& installed : installation_folders) {
    if (lies_in(folder, installed)) return per_user_file;
  }
  const fs::path checked = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
  return check_folder_writable(checked).ok ? beside : per_user_file;
}

fs::path settings_file_for(std::optional<fs::path> option) {
  if (option) return *option;
  fs::path per_user;
  if (!per_user_settings_file(per_user).ok) per_user = "kalvor.ini";  // no home: the current folder
  fs::path executable;
  if (!executable_path(executable).ok) return per_user;
  return default_settings_path(executable, per_user, installation_folders());
}

}  // namespace kalvor
