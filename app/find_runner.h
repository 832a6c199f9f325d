#pragma once
// kalvor --find on Qt's event loop, without a window (no display needed): every serial device
// present (the PORTS section of `settings_file` included, which is only read) searched for a
// receiver at once (form/receiver_search.h), over the same adapters the window uses.
#include <filesystem>

namespace kalvor {

// Prints to standard output and error; returns the exit code (0 with a receiver, 1 without).
// Needs a QCoreApplication.
int run_find(const std::filesystem::path& settings_file);

}  // namespace kalvor
