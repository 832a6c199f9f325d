#pragma once
// The program's command line, without any toolkit. Without options Kalvor behaves as a desktop
// program: the window opens and waits for Connect. The options serve unattended use, diagnosis,
// the demo, screenshots and calibration:
//   --dry-run          set nothing; print "would set ..." per setting on standard output
//   --connect          press Connect once the window is up
//   --settings FILE    read and write this settings file instead of the default one
//   --log              trace status texts, time display captions and settings on standard error
//   --log=FILE         the same trace into FILE (the Windows program has no console)
//   --clock-service PATH  send settings to the clock service at PATH (Linux: its socket;
//                      Windows: its pipe name) instead of the installed one
//   --screenshot FILE  save a PNG picture of the window after every clock setting
//   --exit-after N     close the window after N clock settings
//   --exit-when-shown  end right after the window's first paint, writing no settings (for
//                      timing the start-up)
//   --calibrate        calibrate for --seconds seconds, then end
//   --seconds N        how long --calibrate runs: 1 to 86400 seconds, 60 when not given
//   --find             look for receivers on every serial device present, print them, end
//   --autostart on|off start Kalvor (connected) at this user's login, or no longer; then end
//   -h, --help         print the help and end (exit code 0)
//   -v, --version      print "Kalvor <version>" and end (exit code 0)
// An option's value may follow as the next argument or after "=" ("--seconds 30",
// "--seconds=30"); --log takes its file only after "=". When an option comes twice, the last one
// counts. A usage error ends the program with exit code 2 and a message that starts "kalvor: ",
// followed by a hint to --help.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalvor {

struct CommandLine {
  bool dry_run = false;
  bool connect = false;
  bool log = false;                                 // trace on: to log_file, else standard error
  std::optional<std::filesystem::path> log_file{};  // --log=FILE (then `log` is true as well)
  std::optional<std::filesystem::path> settings_file{};    // --settings
  std::optional<std::filesystem::path> screenshot_file{};  // --screenshot (PNG)
  std::optional<std::string>
      clock_service{};           // --clock-service: socket path or pipe name, as given
  int exit_after = 0;            // clock settings before the window closes; 0: never
  bool exit_when_shown = false;  // end at the window's first paint, without writing the settings
  bool calibrate = false;
  int calibrate_seconds = 60;       // seconds, 1..86400; set only with --calibrate
  bool find = false;                // --find: no window; not with --calibrate
  std::optional<bool> autostart{};  // --autostart on (true) or off (false): no window
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

struct ParsedCommandLine {
  CommandLine options;
  // Set when the program is to end at once: 0 after --help or --version, 2 after a usage error.
  std::optional<int> exit_code;
  // What to print before ending: the help or version text (standard output) or the error
  // followed by a hint (standard error). UTF-8; ends in a line feed.
  std::string message;
};

// `message` (the help, or any other) as a message box shows it well, in a proportional font:
// each option of the help on one line, "--seconds N — How long --calibrate runs: ...", its
// description's continued lines joined to it; every other line as it is.
std::string for_message_box(const std::string& message);

// Parses the full argument list (program name first): on Linux the arguments' bytes as they
// are, on Windows UTF-8 converted from the wide arguments. File names keep their exact bytes
// on Linux (platform/app_paths.h, path_from_argument). Never exits the process.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace kalvor
