// The command line: argument lists to options, or to the exit code of --help, --version and
// usage errors; file names as the system spells them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "form/command_line.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

struct ArgumentsCase {
  std::vector<std::string> arguments;  // after the program name
  std::optional<int> exit_code;        // nullopt: the program runs with `options`
  CommandLine options;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  for (const std::string& argument : c.arguments) *out << "[" << argument << "]";
}

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, GiveTheOptionsOrTheExitCode) {
  const ArgumentsCase& c = GetParam();
  std::vector<std::string> arguments{"kalvor"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ParsedCommandLine parsed = parse_command_line(arguments);
  EXPECT_EQ(parsed.exit_code, c.exit_code) << parsed.message;
  if (!c.exit_code) {
    EXPECT_TRUE(parsed.options == c.options);
    EXPECT_EQ(parsed.options.settings_file, c.options.settings_file);
    EXPECT_EQ(parsed.options.log_file, c.options.log_file);
    EXPECT_EQ(parsed.message, "");
    return;
  }
  ASSERT_FALSE(parsed.message.empty());
  EXPECT_EQ(parsed.message.back(), '\n');
  if (*c.exit_code == 2) {
    EXPECT_TRUE(parsed.message.starts_with("kalvor: ")) << parsed.message;
    EXPECT_NE(parsed.message.find("--help"), std::string::npos) << parsed.message;  // the hint
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgumentsCase{{}, std::nullopt, {}},
        ArgumentsCase{{"--dry-run", "--connect"}, std::nullopt, {.dry_run = true, .connect = true}},
        ArgumentsCase{
            {"--settings", "my.ini"}, std::nullopt, {.settings_file = fs::path("my.ini")}},
        ArgumentsCase{{"--settings=my.ini"}, std::nullopt, {.settings_file = fs::path("my.ini")}},
        ArgumentsCase{
            {"--settings", "-odd.ini"}, std::nullopt, {.settings_file = fs::path("-odd.ini")}},
        ArgumentsCase{{"--settings=a=b.ini"}, std::nullopt, {.settings_file = fs::path("a=b.ini")}},
        ArgumentsCase{{"--settings", "a.ini", "--settings", "b.ini"},
                      std::nullopt,
                      {.settings_file = fs::path("b.ini")}},  // the last one counts
        ArgumentsCase{{"--log"}, std::nullopt, {.log = true}},
        ArgumentsCase{
            {"--log=trace.txt"}, std::nullopt, {.log = true, .log_file = fs::path("trace.txt")}},
        ArgumentsCase{{"--log=trace.txt", "--log"}, std::nullopt, {.log = true}},
        ArgumentsCase{{"--screenshot", "w.png", "--exit-after", "3"},
                      std::nullopt,
                      {.screenshot_file = fs::path("w.png"), .exit_after = 3}},
        ArgumentsCase{{"--screenshot=w.png", "--exit-after=1"},
                      std::nullopt,
                      {.screenshot_file = fs::path("w.png"), .exit_after = 1}},
        ArgumentsCase{{"--exit-when-shown", "--dry-run"},
                      std::nullopt,
                      {.dry_run = true, .exit_when_shown = true}},
        ArgumentsCase{{"--clock-service", "/tmp/clock.sock"},
                      std::nullopt,
                      {.clock_service = "/tmp/clock.sock"}},
        ArgumentsCase{{"--clock-service=kalvor-test", "--dry-run"},
                      std::nullopt,
                      {.dry_run = true, .clock_service = "kalvor-test"}},
        ArgumentsCase{{"--calibrate"}, std::nullopt, {.calibrate = true, .calibrate_seconds = 60}},
        ArgumentsCase{{"--calibrate", "--seconds", "1"},
                      std::nullopt,
                      {.calibrate = true, .calibrate_seconds = 1}},
        ArgumentsCase{{"--seconds=86400", "--calibrate"},
                      std::nullopt,
                      {.calibrate = true, .calibrate_seconds = 86400}},
        ArgumentsCase{{"--find"}, std::nullopt, {.find = true}},
        ArgumentsCase{{"--find", "--settings", "a.ini"},
                      std::nullopt,
                      {.settings_file = fs::path("a.ini"), .find = true}},
        ArgumentsCase{{"--autostart", "on"}, std::nullopt, {.autostart = true}},
        ArgumentsCase{{"--autostart=off"}, std::nullopt, {.autostart = false}},
        ArgumentsCase{{"--help"}, 0, {}}, ArgumentsCase{{"-h"}, 0, {}},
        ArgumentsCase{{"--dry-run", "--help"}, 0, {}}, ArgumentsCase{{"--version"}, 0, {}},
        ArgumentsCase{{"-v"}, 0, {}},
        // Usage errors.
        ArgumentsCase{{"--frobnicate"}, 2, {}}, ArgumentsCase{{"-x"}, 2, {}},
        ArgumentsCase{{"kalvor.ini"}, 2, {}}, ArgumentsCase{{"-"}, 2, {}},
        ArgumentsCase{{"--dry-run=yes"}, 2, {}}, ArgumentsCase{{"--help=all"}, 2, {}},
        ArgumentsCase{{"--exit-when-shown=1"}, 2, {}}, ArgumentsCase{{"--settings"}, 2, {}},
        ArgumentsCase{{"--settings="}, 2, {}}, ArgumentsCase{{"--settings", ""}, 2, {}},
        ArgumentsCase{{"--log", "trace.txt"}, 2, {}},  // a file only after "="
        ArgumentsCase{{"--log="}, 2, {}}, ArgumentsCase{{"--screenshot"}, 2, {}},
        ArgumentsCase{{"--clock-service"}, 2, {}}, ArgumentsCase{{"--clock-service="}, 2, {}},
        ArgumentsCase{{"--exit-after"}, 2, {}}, ArgumentsCase{{"--exit-after", "0"}, 2, {}},
        ArgumentsCase{{"--exit-after", "-1"}, 2, {}}, ArgumentsCase{{"--exit-after", "+2"}, 2, {}},
        ArgumentsCase{{"--exit-after", "2x"}, 2, {}},
        ArgumentsCase{{"--exit-after", "99999999999999999999"}, 2, {}},
        ArgumentsCase{{"--calibrate", "--seconds", "0"}, 2, {}},
        ArgumentsCase{{"--calibrate", "--seconds", "86401"}, 2, {}},
        ArgumentsCase{{"--calibrate", "--seconds="}, 2, {}},
        ArgumentsCase{{"--calibrate", "--seconds"}, 2, {}},
        ArgumentsCase{{"--seconds", "30"}, 2, {}},  // only with --calibrate
        ArgumentsCase{{"--find", "--calibrate"}, 2, {}}, ArgumentsCase{{"--find=yes"}, 2, {}},
        ArgumentsCase{{"--autostart"}, 2, {}}, ArgumentsCase{{"--autostart", "yes"}, 2, {}},
        ArgumentsCase{{"--autostart="}, 2, {}},
        ArgumentsCase{{"--autostart", "on", "--find"}, 2, {}},
        ArgumentsCase{{"--frobnicate", "--help"}, 2, {}}));

TEST(CommandLine, TheHelpNamesEveryOption) {
  const ParsedCommandLine parsed = parse_command_line({"kalvor", "--help"});
  for (const char* option :
       {"--help", "--version", "--dry-run", "--connect", "--settings FILE", "--log ", "--log=FILE",
        "--screenshot FILE", "--exit-after N", "--exit-when-shown", "--clock-service PATH",
        "--calibrate", "--seconds N", "--find", "--autostart on|off"}) {
    EXPECT_NE(parsed.message.find(option), std::string::npos) << option;
  }
}

// In a message box (Windows without a console) the help has no console columns: each option
// is one line, its description after a dash, joined where the console wraps it.
TEST(CommandLine, TheHelpInAMessageBoxKeepsEachOptionOnOneLine) {
  const std::string help = parse_command_line({"kalvor", "--help"}).message;
  const std::string boxed = for_message_box(help);
  std::vector<std::string> lines;
  std::istringstream in(boxed);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Usage: kalvor [options]"));
  EXPECT_TRUE(has("--dry-run \u2014 Set nothing; print each would-be setting."));
  EXPECT_TRUE(
      has("--clock-service PATH \u2014 Send settings to the clock service at PATH (Linux: its "
          "socket; Windows: its pipe name)."));
  EXPECT_TRUE(
      has("--autostart on|off \u2014 Start Kalvor, connected, when you log in (or no "
          "longer), for you only; then end."));
  for (const std::string& line : lines) EXPECT_FALSE(line.starts_with(" ")) << line;
  EXPECT_TRUE(boxed.ends_with("as in --seconds=30.\n"));

  const std::string error = parse_command_line({"kalvor", "--frobnicate"}).message;
  EXPECT_EQ(for_message_box(error), error);
}

TEST(CommandLine, TheVersionComesFromTheBuild) {
  EXPECT_EQ(parse_command_line({"kalvor", "--version"}).message, "Kalvor " KALVOR_VERSION "\n");
}

TEST(CommandLine, TheProgramNameIsNoArgument) {
  EXPECT_EQ(parse_command_line({"--help"}).exit_code, std::nullopt);
  EXPECT_EQ(parse_command_line({}).exit_code, std::nullopt);
}

// A file name that is no UTF-8 (Linux: a Latin-1 name from an old system) keeps its exact
// bytes; on Windows the arguments arrive as UTF-8 and name the file by its characters.
TEST(CommandLine, FileNamesAreTheSystemsOwn) {
  const std::string latin1 = "r\xE9glages.ini";
  const std::string utf8 = "r\xC3\xA9glages.ini";
  for (const std::string option : {"--settings", "--screenshot", "--log"}) {
    SCOPED_TRACE(option);
    for (const std::string& name : {latin1, utf8}) {
      const std::vector<std::string> arguments =
          option == "--log" ? std::vector<std::string>{"kalvor", option + "=" + name}
                            : std::vector<std::string>{"kalvor", option, name};
      const ParsedCommandLine parsed = parse_command_line(arguments);
      ASSERT_EQ(parsed.exit_code, std::nullopt);
      const std::optional<fs::path>& file = option == "--settings" ? parsed.options.settings_file
                                            : option == "--screenshot"
                                                ? parsed.options.screenshot_file
                                                : parsed.options.log_file;
      ASSERT_TRUE(file.has_value());
      if constexpr (std::is_same_v<fs::path::value_type, char>) {
        EXPECT_EQ(file->native(), name);
      } else if (name == utf8) {
        EXPECT_EQ(file->native(), fs::path(L"r\u00E9glages.ini").native());
      }
    }
  }
}

}  // namespace
}  // namespace kalvor
