// The start at login on Linux: an XDG autostart desktop entry in the user's configuration
// folder (the one that holds Kalvor's own settings folder).
#include <filesystem>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/error_text.h"
#include "platform/file_replace.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Kalvor\n"
    "Comment=Set the computer's clock from a GPS receiver on a serial port\n"
    "Exec=kalvor --connect\n"
    "Icon=kalvor\n"
    "Terminal=false\n"
    "X-GNOME-Autostart-enabled=true\n";

// The entry's path; empty when there is no configuration folder.
fs::path entry_path() {
  fs::path settings;  // <config>/Kalvor/kalvor.ini
  if (!per_user_settings_file(settings).ok) return {};
  return settings.parent_path().parent_path() / "autostart" / "kalvor.desktop";
}

}  // namespace

std::string autostart_place() { return entry_path().string(); }

Result set_autostart(bool on) {
  const fs::path entry = entry_path();
  if (entry.empty()) return Result::failure("no home folder: HOME is not set and the user is unknown");
  if (on) return replace_file_contents(entry, kEntry);
  std::error_code error;
  fs::remove(entry, error);
  if (error) return Result::failure(error_code_text(error));
  return Result::success();
}

}  // namespace kalvor
