#pragma once
// The settings file: the window's three choices (section KALVOR: COMMPORT,
// FREQUENCY, OFFSET) and the port-to-device overrides (section PORTS, read
// only). Reading never fails; writing replaces the file atomically (a
// temporary file in the same folder, synced, renamed over the old one) and
// keeps every other line of the file byte for byte.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adjust/engine.h"
#include "platform/locale_settings.h"
#include "platform/serial_port.h"

namespace kalvor {

// What the window takes from the file at start-up.
struct StoredChoices {
  int item_index = 0;                        // port list index: 0..255 select COM1..COM256, anything else none
  std::optional<std::string> frequency_text;  // new text of edtFrequency, or nullopt to keep "1000"
  std::optional<std::string> offset_text;     // new text of edtOffset, or nullopt to keep "0"
  std::vector<std::pair<std::string, std::string>> ports;  // PORTS section: port name -> device path
  ZoneRule zone = ZoneRule::Utc;             // ZONE: SENTENCE reads the ZDA's zone fields
  int baud = kDefaultBaudRate;               // BAUD: the receiver's line rate, bit/s
  std::optional<std::string> notice;         // a status-line text to show once after start-up
  bool keep_file = false;                    // true: the file must not be overwritten at close
};

// Reads the file by the rules of the program (missing file, section or key read as empty).
StoredChoices read_settings(const std::filesystem::path& file,
                            const LocaleSettings& locale = current_locale());

// Raised when the file cannot be written; its message names the file.
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes COMMPORT (the index, -1 when no port is selected), FREQUENCY and OFFSET (texts as
// typed) into section KALVOR. Throws SettingsWriteError; the old file is then unchanged.
// A file without any write permission bit counts as read-only even for root. The new file
// keeps the old one's permission bits; a symbolic link is written through, not replaced.
void write_settings(const std::filesystem::path& file, int item_index,
                    std::string_view frequency_text, std::string_view offset_text);

// `executable` with the extension of its file name (from its last ".") replaced by ".ini",
// or ".ini" appended when the name has none; a "." in a folder name does not count.
std::filesystem::path settings_path_beside(const std::filesystem::path& executable);

// The file to use: `executable` with its extension replaced by ".ini" when that folder is
// writable, otherwise `per_user_file` (e.g. ~/.config/Kalvor/kalvor.ini). A folder without any
// write permission bit counts as not writable even for root. write_settings creates a missing
// folder of the file it writes.
std::filesystem::path default_settings_path(const std::filesystem::path& executable,
                                            const std::filesystem::path& per_user_file);

}  // namespace kalvor
