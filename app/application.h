#pragma once
// Running the program: the clock setter (real, or printing with --dry-run),
// the settings file (--settings, else the default location), the --log
// trace, the window, --connect, the ending signals, and the unattended
// options --screenshot, --exit-after and --exit-when-shown.
#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>

#include "adjust/cycle_controller.h"
#include "form/command_line.h"

namespace kalvor {

class TForm1;

// After every clock setting of `form`: saves the window's picture to `screenshot` (PNG) when
// given, and after the `exit_after`-th setting (0: never) closes the window.
class AfterClockSetting : public QObject {
  Q_OBJECT
 public:
  AfterClockSetting(TForm1& form, std::optional<std::filesystem::path> screenshot, int exit_after);
  int settings() const { return settings_; }  // clock settings so far

 private:
  void on_cycle_ended(CycleEnd how);

  TForm1& form_;
  std::optional<std::filesystem::path> screenshot_;
  int exit_after_;
  int settings_ = 0;
};

// SIGTERM, SIGHUP and SIGINT (logout, shutdown, a closed terminal, Ctrl+C) close the window
// as a close request would: the cycle ends and the settings are written; then the program
// ends with 0. Install once, before the event loop runs.
void close_on_ending_signals(TForm1& form);

// Sets up everything for `options`, shows the window and runs the event loop until it closes.
// Needs a QApplication. Returns the process's exit code.
int run_kalvor(const CommandLine& options);

}  // namespace kalvor
