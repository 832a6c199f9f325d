#pragma once
// The settings file: the window's three choices (section KALVOR: COMMPORT, FREQUENCY, OFFSET,
// which the program writes), choices only the user writes (KALVOR: ZONE, BAUD, SAMPLES,
// MAXSTEP, OUTPUT, CHRONYSOCK, SHMUNIT, ADJUST, STEPLIMIT), and the
// port-to-device overrides (section PORTS, read only); and where the file lives.
// Reading never fails: a missing or unreadable file, section or key reads as empty, and each
// key is read on its own. A file over kMaxSettingsFileSize is not read at all. Writing replaces
// the file atomically (platform/file_replace.h: a symbolic link is written through, not
// replaced) and keeps every other byte of it. A file that starts with a byte-order mark (UTF-8,
// UTF-16 LE or BE) is read as if the mark were not there and written back with it, in its own
// encoding (form/text_encoding.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adjust/engine.h"
#include "adjust/reading_gate.h"
#include "platform/clock_steering.h"
#include "platform/locale_settings.h"
#include "platform/serial_port.h"

namespace kalvor {

// A settings file larger than this is neither read nor written (bytes).
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024 * 1024;

// Where the readings go (OUTPUT, any ASCII case): the clock (CLOCK, absent or anything else),
// chrony's SOCK reference clock (CHRONY) or the NTP shared memory (SHM).
enum class TimeOutput { Clock, Chrony, Shm };

// CHRONYSOCK when absent or empty: in the folder the package makes for root and group kalvor.
inline constexpr const char* kDefaultChronySocket = "/run/kalvor/chrony.sock";
// SHMUNIT when absent or not 0..3: the first unit that a user who is not root may write.
inline constexpr int kDefaultShmUnit = 2;

// What the window takes from the file at start-up.
struct StoredChoices {
  int item_index = 0;  // port list index: 0..255 select COM1..COM256, anything else none
  std::optional<std::string> frequency_text;  // new text of edtFrequency, or nullopt to keep "1000"
  std::optional<std::string> offset_text;     // new text of edtOffset, or nullopt to keep "0"
  std::vector<std::pair<std::string, std::string>>
      ports;                      // PORTS section: port name -> device path
  ZoneRule zone = ZoneRule::Utc;  // ZONE=SENTENCE (any ASCII case): Sentence; anything else Utc
  // BAUD, bit/s, when it names a rate the port offers (4800 ... 230400 as written); nullopt
  // (no key, AUTO or any other text): the speed is found by trying each rate.
  std::optional<int> baud;
  int samples = 1;  // SAMPLES: readings whose median makes a setting, 1..kMostSamples; else 1
  // MAXSTEP: seconds a setting may move the clock at once; 0 no limit.
  int max_step_s = static_cast<int>(kDefaultMaxStep.count());
  TimeOutput output = TimeOutput::Clock;             // OUTPUT
  std::string chrony_socket = kDefaultChronySocket;  // CHRONYSOCK: the path chronyd binds
  int shm_unit = kDefaultShmUnit;                    // SHMUNIT: 0..3
  // ADJUST: STEP (absent or empty too) or SLEW in any ASCII case; anything else steps, with the
  // notice texts::kAdjustUnknown. Only for OUTPUT=CLOCK: the time services steer themselves.
  AdjustMode adjust = AdjustMode::Step;
  // STEPLIMIT, ms: under SLEW a larger offset is stepped. Absent or empty: kDefaultStepLimit;
  // anything but a whole number from 1 to kMostStepLimit (0, negative, a typing error): the
  // default, with the notice texts::kStepLimitUnknown.
  std::chrono::milliseconds step_limit = kDefaultStepLimit;
  std::optional<std::string> notice;  // a status-line text to show once after start-up
  bool keep_file = false;             // true: do not write the file at close (it was not read)
  bool first_run = false;             // there is no settings file yet
};

// Reads the file by the rules of the program (missing file, section or key read as empty).
// A file over kMaxSettingsFileSize gives the defaults, the notice texts::kSettingsTooLarge and
// keep_file.
StoredChoices read_settings(const std::filesystem::path& file,
                            const LocaleSettings& locale = current_locale());

// Raised when the file cannot be written; its message names the file and gives the reason.
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes COMMPORT (the index, -1 when no port is selected), FREQUENCY and OFFSET (texts as
// typed) into section KALVOR, creating the file, its folder and the section when missing; every
// other line (ZONE and BAUD included) stays as it is. Throws SettingsWriteError; the old file is
// then unchanged. Fails as platform/file_replace.h says (a read-only file or folder, a folder
// or device in the file's place, a full disk, a link planted by another user when run as
// root), for a file over kMaxSettingsFileSize, and for one that the write would take past it.
void write_settings(const std::filesystem::path& file, int item_index,
                    std::string_view frequency_text, std::string_view offset_text);

// `executable` with the extension of its file name (from its last ".") replaced by ".ini",
// or ".ini" appended when the name has none; a "." in a folder name does not count.
std::filesystem::path settings_path_beside(const std::filesystem::path& executable);

// The file to use for a program at `executable`: beside it (settings_path_beside) when it runs
// from a folder that lies in none of `installation_folders` and is writable (a build folder, a
// portable copy); otherwise `per_user_file`, so that an installed copy never writes into its
// program folder, even when run as root. Folders are compared component by component without
// regard to ASCII case (as Windows names them; on Linux this errs towards the per-user file).
// A folder without any write permission bit counts as not writable, even for root.
std::filesystem::path default_settings_path(
    const std::filesystem::path& executable, const std::filesystem::path& per_user_file,
    const std::vector<std::filesystem::path>& installation_folders);

// The settings file of this run: `option` (--settings) when given, else default_settings_path
// for this program, this user and this system's installation folders (platform/app_paths.h).
// write_settings creates a missing folder of the file.
std::filesystem::path settings_file_for(std::optional<std::filesystem::path> option);

}  // namespace kalvor
