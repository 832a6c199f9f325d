// The start at login on Linux: an XDG autostart desktop entry in the user's configuration
// folder (the one that holds Kalvor's own settings folder).
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/error_text.h"
#include "platform/file_replace.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryHead =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Kalvor\n"
    "Comment=Set the computer's clock from a GPS receiver on a serial port\n";
constexpr std::string_view kEntryTail =
    "Icon=kalvor\n"
    "Terminal=false\n"
    "X-GNOME-Autostart-enabled=true\n";

// The entry's path; empty when there is no configuration folder.
fs::path entry_path() {
  fs::path settings;  // <config>/Kalvor/kalvor.ini
  if (!per_user_settings_file(settings).ok) return {};
  return settings.parent_path().parent_path() / "autostart" / "kalvor.desktop";
}

bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether `program` is an installed copy that its file name alone finds at login: it lies in
// an installation folder, and the first file of that name on PATH is this very program.
bool found_by_name(const fs::path& program) {
  bool installed = false;
  for (const fs::path& folder : installation_folders())
    installed = installed || lies_in(program, folder);
  const char* path = std::getenv("PATH");
  if (!installed || path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const fs::path folder(std::string(rest.substr(0, colon)));
    if (folder.is_absolute()) {
      std::error_code error;
      const fs::path candidate = folder / program.filename();
      if (fs::exists(candidate, error)) return fs::equivalent(candidate, program, error) && !error;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Whether `text` is UTF-8 without control characters: what a desktop entry's value may hold.
bool entry_value_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xe  ? 3
                         : (byte >> 3) == 0x1e ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// `path` as one argument of Exec, quoted where it holds more than letters, digits and
// "/._-+,=@": inside the quotes '"', '`', '$' and '\' are escaped with a backslash. '%' is
// doubled (a field code otherwise). `shell` gets the argument as a shell takes it; the
// returned value is as written in the entry, where a backslash is doubled.
std::string exec_argument(const std::string& path, std::string& shell) {
  const bool plain =
      path.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,=@") ==
      std::string::npos;
  if (plain) {
    shell = path;
  } else {
    shell = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') shell += '\\';
      shell += c;
    }
    shell += '"';
  }
  std::string written;
  for (const char c : shell) {
    if (c == '\\') written += '\\';
    if (c == '%') written += '%';
    written += c;
  }
  return written;
}

}  // namespace

std::string autostart_place() { return entry_path().string(); }

Result record_autostart(std::string& command) {
  const fs::path entry = entry_path();
  if (entry.empty())
    return Result::failure("no home folder: HOME is not set and the user is unknown");
  fs::path program;
  if (Result found = executable_path(program); !found.ok) return found;
  std::string exec;
  if (found_by_name(program)) {
    exec = program.filename().string();
    command = exec;
  } else {
    if (!entry_value_text(program.string())) {
      return Result::failure("the program's path " + program.string() +
                             " is not UTF-8 text, which a desktop entry cannot hold");
    }
    exec = exec_argument(program.string(), command);
  }
  command += " --connect";
  std::string text(kEntryHead);
  text += "Exec=" + exec + " --connect\n";
  text += kEntryTail;
  return replace_file_contents(entry, text);
}

Result remove_autostart(bool& removed) {
  removed = false;
  const fs::path entry = entry_path();
  if (entry.empty())
    return Result::failure("no home folder: HOME is not set and the user is unknown");
  std::error_code error;
  removed = fs::remove(entry, error);
  if (error) return Result::failure(error_code_text(error));
  return Result::success();
}

}  // namespace kalvor
