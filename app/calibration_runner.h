#pragma once
// kalvor --calibrate on Qt's event loop, without a window (no display needed): the
// calibration run (form/calibration.h) over the same adapters the window uses.
#include <filesystem>

namespace kalvor {

// Runs the calibration on the port of `settings_file` for `seconds` and prints to standard
// output. Needs a QCoreApplication. Returns the exit code (0 with a suggestion, 1 without).
int run_calibration(const std::filesystem::path& settings_file, int seconds);

}  // namespace kalvor
