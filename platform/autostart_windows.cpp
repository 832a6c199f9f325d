// The start at login on Windows: the value "Kalvor" in the user's Run key, the program's own
// path in quotes followed by --connect. HKCU needs no elevation.
#include <windows.h>

#include <filesystem>

#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Kalvor";

// The user's Run key, opened to set or delete values; null with `error` when it cannot be.
HKEY open_run_key(LSTATUS& error) {
  HKEY key = nullptr;
  error = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr);
  return error == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

std::string autostart_place() {
  return "HKEY_CURRENT_USER\\" + utf8_from_wide(kRunKey) + "\\" + utf8_from_wide(kValueName);
}

Result record_autostart(std::string& command) {
  std::filesystem::path program;
  if (Result found = executable_path(program); !found.ok) return found;
  const std::wstring value = L"\"" + program.native() + L"\" --connect";
  LSTATUS error = ERROR_SUCCESS;
  const HKEY key = open_run_key(error);
  if (key == nullptr) return Result::failure(system_error_text(error));
  const LSTATUS done =
      RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (done != ERROR_SUCCESS) return Result::failure(system_error_text(done));
  command = utf8_from_wide(value);
  return Result::success();
}

Result remove_autostart(bool& removed) {
  removed = false;
  LSTATUS error = ERROR_SUCCESS;
  const HKEY key = open_run_key(error);
  if (key == nullptr) return Result::failure(system_error_text(error));
  const LSTATUS done = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  if (done == ERROR_FILE_NOT_FOUND) return Result::success();
  if (done != ERROR_SUCCESS) return Result::failure(system_error_text(done));
  removed = true;
  return Result::success();
}

}  // namespace kalvor
