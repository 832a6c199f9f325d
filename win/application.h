#pragma once
// Running the program on Windows: the clock setter (real, or printing with --dry-run), the
// settings file (--settings, else the default location), the --log trace, the window,
// --connect, and the unattended options --screenshot and --exit-after; --calibrate without
// a window. Output goes where a console program's would (win/console.h).
#include <windows.h>

#include "form/command_line.h"

namespace kalvor {

// Sets up everything for `options`, shows the window and runs the message loop until it
// closes. Returns the process's exit code.
int run_kalvor(HINSTANCE instance, const CommandLine& options, int show_command);

// kalvor --calibrate: the calibration (form/calibration.h) over the same Win32 adapters, its
// timers on a hidden message-only window, for `seconds`; the exit code.
int run_calibration(HINSTANCE instance, const std::filesystem::path& settings_file, int seconds);

}  // namespace kalvor
