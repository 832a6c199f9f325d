#pragma once
// kalvor --find on Windows, without a window: every serial device present (the PORTS section of
// `settings_file` included, which is only read) searched for a receiver at once
// (form/receiver_search.h), its timers on a hidden message-only window.
#include <windows.h>

#include <filesystem>

namespace kalvor {

// Prints where a console program would (win/console.h); returns the exit code (0 with a
// receiver, 1 without).
int run_find(HINSTANCE instance, const std::filesystem::path& settings_file);

}  // namespace kalvor
