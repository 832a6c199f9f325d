// The command line: one pass over the arguments, each checked as it comes.
#include "form/command_line.h"

#include <string_view>

#include "platform/app_paths.h"

#ifndef KALVOR_VERSION
#error "KALVOR_VERSION must name the program's version (set by form/CMakeLists.txt)"
#endif

namespace kalvor {
namespace {

constexpr int kUsageError = 2;
constexpr int kMaxCalibrateSeconds = 86400;  // one day
constexpr std::size_t kHelpColumn = 23;      // where the help's descriptions start

constexpr std::string_view kHelp =
    "Usage: kalvor [options]\n"
    "Sets the computer's clock from a GPS receiver on a serial port.\n"
    "\n"
    "Options:\n"
    "  -h, --help           Print this help and end.\n"
    "  -v, --version        Print the version and end.\n"
    "  --dry-run            Set nothing; print each would-be setting.\n"
    "  --connect            Press Connect once the window is up.\n"
    "  --settings FILE      Use FILE as the settings file.\n"
    "  --log                Trace status, display and settings on standard error.\n"
    "  --log=FILE           The same trace into FILE.\n"
    "  --clock-service PATH Send settings to the clock service at PATH (Linux: its\n"
    "                       socket; Windows: its pipe name).\n"
    "  --screenshot FILE    Save a PNG of the window to FILE after each setting.\n"
    "  --exit-after N       Close the window after N clock settings.\n"
    "  --exit-when-shown    End once the window is painted, saving nothing (for\n"
    "                       timing the start-up).\n"
    "  --calibrate          Calibrate for --seconds seconds, then end.\n"
    "  --seconds N          How long --calibrate runs: 1 to 86400 (default 60).\n"
    "  --find               Look for receivers on the serial devices and end.\n"
    "  --autostart on|off   Start Kalvor, connected, when you log in (or no longer),\n"
    "                       for you only; then end.\n"
    "\n"
    "A value may also follow the option after \"=\", as in --seconds=30.\n";

ParsedCommandLine usage_error(const std::string& text) {
  ParsedCommandLine parsed;
  parsed.exit_code = kUsageError;
  parsed.message = "kalvor: " + text + "\nTry 'kalvor --help' for the options.\n";
  return parsed;
}

ParsedCommandLine ending_with(std::string_view message) {
  ParsedCommandLine parsed;
  parsed.exit_code = 0;
  parsed.message = message;
  return parsed;
}

// `text` as a decimal whole number from `low` to `high` (digits only), or nullopt.
std::optional<int> whole_number(std::string_view text, int low, int high) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > high) return std::nullopt;
  }
  if (value < low) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string for_message_box(const std::string& message) {
  const auto blank_to = [](std::string_view line, std::size_t end) {
    return line.size() >= end &&
           line.substr(0, end).find_first_not_of(' ') == std::string_view::npos;
  };
  const auto trimmed = [](std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  std::string out;
  std::string_view rest = message;
  bool in_option = false;  // the last line was an option's: a continued description joins it
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const bool option = line.starts_with("  -") && line.size() > kHelpColumn;
    if (in_option && blank_to(line, kHelpColumn) && line.size() > kHelpColumn) {
      out += ' ';
      out += trimmed(line);
      continue;
    }
    if (in_option) out += '\n';
    in_option = option;
    if (option) {
      out += trimmed(line.substr(0, kHelpColumn));
      out += " \u2014 ";
      out += trimmed(line.substr(kHelpColumn));
    } else {
      out += line;
      if (end != std::string_view::npos) out += '\n';
    }
  }
  if (in_option) out += '\n';
  return out;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  CommandLine& options = parsed.options;
  bool help = false;
  bool version = false;
  bool seconds_given = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with("-") || argument == "-") {
      return usage_error("unexpected argument '" + std::string(argument) + "'");
    }
    // "--name=value" or "--name"; short options never take a value.
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (const std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const std::string shown_name(name);
    // The option's value: after "=", else the next argument.
    const auto take_value = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (i + 1 < arguments.size()) return std::string_view(arguments[++i]);
      return std::nullopt;
    };
    const auto no_value = [&] { return !value.has_value(); };

    if (name == "-h" || name == "--help" || name == "-v" || name == "--version" ||
        name == "--dry-run" || name == "--connect" || name == "--calibrate" || name == "--find" ||
        name == "--exit-when-shown") {
      if (!no_value()) return usage_error(shown_name + " takes no value");
      help |= name == "-h" || name == "--help";
      version |= name == "-v" || name == "--version";
      options.dry_run |= name == "--dry-run";
      options.connect |= name == "--connect";
      options.calibrate |= name == "--calibrate";
      options.find |= name == "--find";
      options.exit_when_shown |= name == "--exit-when-shown";
    } else if (name == "--log") {
      options.log = true;
      if (value) {
        if (value->empty()) return usage_error("--log= needs a file name");
        options.log_file = path_from_argument(*value);
      } else {
        options.log_file.reset();
      }
    } else if (name == "--settings" || name == "--screenshot") {
      const std::optional<std::string_view> file = take_value();
      if (!file || file->empty()) return usage_error(shown_name + " needs a file name");
      (name == "--settings" ? options.settings_file : options.screenshot_file) =
          path_from_argument(*file);
    } else if (name == "--clock-service") {
      const std::optional<std::string_view> endpoint = take_value();
      if (!endpoint || endpoint->empty())
        return usage_error("--clock-service needs a socket path or pipe name");
      options.clock_service = std::string(*endpoint);
    } else if (name == "--exit-after") {
      const std::optional<std::string_view> text = take_value();
      const std::optional<int> n = whole_number(text.value_or(""), 1, 1'000'000'000);
      if (!n) {
        return usage_error("--exit-after needs a whole number of 1 or more, not \"" +
                           std::string(text.value_or("")) + "\"");
      }
      options.exit_after = *n;
    } else if (name == "--autostart") {
      const std::optional<std::string_view> text = take_value();
      if (text != "on" && text != "off") {
        return usage_error("--autostart needs on or off, not \"" + std::string(text.value_or("")) +
                           "\"");
      }
      options.autostart = *text == "on";
    } else if (name == "--seconds") {
      const std::optional<std::string_view> text = take_value();
      const std::optional<int> n = whole_number(text.value_or(""), 1, kMaxCalibrateSeconds);
      if (!n) {
        return usage_error("--seconds needs a whole number from 1 to 86400, not \"" +
                           std::string(text.value_or("")) + "\"");
      }
      options.calibrate_seconds = *n;
      seconds_given = true;
    } else {
      return usage_error("unknown option '" + shown_name + "'");
    }
  }
  if (help) return ending_with(kHelp);
  if (version) return ending_with("Kalvor " KALVOR_VERSION "\n");
  if (seconds_given && !options.calibrate)
    return usage_error("--seconds goes with --calibrate only");
  if (options.find && options.calibrate)
    return usage_error("--find and --calibrate cannot go together");
  if (options.autostart && (options.find || options.calibrate)) {
    return usage_error("--autostart goes with neither --find nor --calibrate");
  }
  return parsed;
}

}  // namespace kalvor
