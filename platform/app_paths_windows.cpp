// The program's paths on Windows: GetModuleFileNameW, the roaming application-data folder and
// the Program Files folders (SHGetKnownFolderPath, then the environment).
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

Result last_failure() { return Result::failure(system_error_text(::GetLastError())); }

// A known folder's path; empty when the system has none for it (e.g. 64-bit folders seen from
// a 32-bit process).
fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR text = nullptr;
  fs::path folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text)) && text != nullptr) {
    folder = fs::path(text);
  }
  ::CoTaskMemFree(text);
  return folder;
}

// An environment variable as a path; empty when unset.
fs::path folder_from_environment(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return fs::path(value);
    }
    value.resize(length);
  }
}

}  // namespace

Result executable_path(fs::path& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_failure();
    if (length < buffer.size()) {
      buffer.resize(length);
      path = fs::path(buffer);
      return Result::success();
    }
    buffer.resize(buffer.size() * 2);  // cut short: try again with more room
  }
}

Result per_user_settings_file(fs::path& file) {
  fs::path folder = known_folder(FOLDERID_RoamingAppData);
  if (folder.empty()) folder = folder_from_environment(L"APPDATA");
  if (folder.empty()) return Result::failure("no application-data folder");
  file = folder / L"Kalvor" / L"kalvor.ini";
  return Result::success();
}

std::vector<fs::path> installation_folders() {
  std::vector<fs::path> folders;
  // The installer's marker beside the program: installed wherever the user put it.
  if (fs::path program; executable_path(program).ok) {
    std::error_code error;
    if (fs::is_regular_file(program.parent_path() / kInstalledMarker, error)) {
      folders.push_back(program.parent_path());
    }
  }
  for (const fs::path& folder :
       {known_folder(FOLDERID_ProgramFiles), known_folder(FOLDERID_ProgramFilesX86),
        known_folder(FOLDERID_ProgramFilesX64), folder_from_environment(L"ProgramFiles"),
        folder_from_environment(L"ProgramFiles(x86)"), folder_from_environment(L"ProgramW6432")}) {
    if (folder.empty() || !folder.is_absolute() || folder.relative_path().empty()) continue;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

fs::path path_from_argument(std::string_view argument) {
  if (argument.empty()) return {};
  const int size = static_cast<int>(argument.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, argument.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, argument.data(), size, wide.data(), length);
  return fs::path(wide);
}

}  // namespace kalvor
