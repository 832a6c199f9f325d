// The program's paths on Linux: /proc/self/exe, the XDG configuration folder, and the
// installation folders (/usr, /opt and the prefix from the build, KALVOR_INSTALL_PREFIX).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/app_paths.h"

#ifndef KALVOR_INSTALL_PREFIX
#error "KALVOR_INSTALL_PREFIX must name the installation prefix (set by platform/CMakeLists.txt)"
#endif

namespace kalvor {
namespace {

namespace fs = std::filesystem;

// The value of an environment variable that holds an absolute path; empty otherwise.
fs::path absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  fs::path path(value);
  return path.is_absolute() ? path : fs::path();
}

// The user's home folder: $HOME, else the user database; empty when neither names one.
fs::path home_folder() {
  fs::path home = absolute_from_environment("HOME");
  if (!home.empty()) return home;
  const long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  home = fs::path(found->pw_dir);
  return home.is_absolute() ? home : fs::path();
}

}  // namespace

Result executable_path(fs::path& path) {
  std::error_code error;
  fs::path found = fs::read_symlink("/proc/self/exe", error);
  if (error) return Result::failure(error.message());
  path = found;
  return Result::success();
}

Result per_user_settings_file(fs::path& file) {
  fs::path config = absolute_from_environment("XDG_CONFIG_HOME");
  if (config.empty()) {
    const fs::path home = home_folder();
    if (home.empty())
      return Result::failure("no home folder: HOME is not set and the user is unknown");
    config = home / ".config";
  }
  file = config / "Kalvor" / "kalvor.ini";
  return Result::success();
}

std::vector<fs::path> installation_folders() {
  std::vector<fs::path> folders;
  const auto add = [&folders](const fs::path& folder) {
    // The root is no installation folder: everything lies under it.
    if (!folder.is_absolute() || folder.relative_path().empty()) return;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  for (const fs::path& folder :
       {fs::path("/usr"), fs::path("/opt"), fs::path(KALVOR_INSTALL_PREFIX)}) {
    add(folder.lexically_normal());
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (!error) add(real);
  }
  return folders;
}

fs::path path_from_argument(std::string_view argument) { return fs::path(std::string(argument)); }

}  // namespace kalvor
