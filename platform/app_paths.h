#pragma once
// Where the program runs from and where its settings belong, as this OS has it. One file per
// OS: app_paths_linux.cpp, app_paths_windows.cpp. Nothing here creates or writes anything.
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kalvor {

// The running program's own file, absolute (Linux: /proc/self/exe; Windows: GetModuleFileNameW).
Result executable_path(std::filesystem::path& path);

// The per-user settings file, which may not exist yet. Linux: $XDG_CONFIG_HOME/Kalvor/kalvor.ini
// when that variable holds an absolute path, else ~/.config/Kalvor/kalvor.ini (the home folder
// from $HOME, else the user database). Windows: %APPDATA%\Kalvor\kalvor.ini (the roaming
// application-data folder). Fails when the system names no such folder.
Result per_user_settings_file(std::filesystem::path& file);

// The folders that installed programs live in, absolute. Linux: /usr, /opt and the
// installation prefix this program was built for (each also as its real path when a link leads
// there). Windows: the running program's own folder when the installer's marker
// (kInstalledMarker) lies beside it, and the Program Files folders (64-bit, 32-bit, and as the
// environment names them).
std::vector<std::filesystem::path> installation_folders();

// The file the Windows installer writes beside kalvor.exe: that copy is installed (settings in
// %APPDATA%) wherever its folder is, and never portable.
inline constexpr const char* kInstalledMarker = "installed.txt";

// A command-line argument that names a file, as a path to that file. Linux: the argument's
// bytes as they are (a name need not be UTF-8). Windows: the argument is UTF-8 (converted from
// the wide command line); invalid sequences become U+FFFD.
std::filesystem::path path_from_argument(std::string_view argument);

}  // namespace kalvor
