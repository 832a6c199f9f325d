// Kalvor for Windows: sets the computer's clock from a GPS receiver on a serial port.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "form/command_line.h"
#include "form/settings_file.h"
#include "form/start_at_login.h"
#include "platform/text_windows.h"
#include "win/application.h"
#include "win/console.h"
#include "win/find_runner.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  // The arguments as the system splits the command line, converted to UTF-8.
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
    for (int i = 0; i < count; ++i) arguments.push_back(kalvor::utf8_from_wide(wide[i]));
    LocalFree(wide);
  }
  if (arguments.empty()) arguments.emplace_back("kalvor");

  // Read before any window is made: --help, --version and usage errors go to the console or
  // standard output (a message box when there is neither, the help without console columns).
  const kalvor::ParsedCommandLine parsed = kalvor::parse_command_line(arguments);
  if (parsed.exit_code) {
    const bool error = *parsed.exit_code != 0;
    const bool seen = (error ? kalvor::standard_error_buffer() : kalvor::standard_output_buffer())
                          .has_destination();
    kalvor::show_message(seen ? parsed.message : kalvor::for_message_box(parsed.message), error);
    return *parsed.exit_code;
  }
  const kalvor::CommandLine& options = parsed.options;
  if (options.autostart) {
    const kalvor::StartAtLoginOutcome outcome = kalvor::switch_start_at_login(*options.autostart);
    kalvor::show_message(outcome.message, outcome.exit_code != 0);
    return outcome.exit_code;
  }
  if (options.calibrate) {
    return kalvor::run_calibration(instance, kalvor::settings_file_for(options.settings_file),
                                   options.calibrate_seconds);
  }
  if (options.find)
    return kalvor::run_find(instance, kalvor::settings_file_for(options.settings_file));
  const int code = kalvor::run_kalvor(instance, options, show_command);
  kalvor::standard_output() << std::flush;
  kalvor::standard_error() << std::flush;
  return code;
}
