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

}  // namespace

std::string autostart_place() {
  return "HKEY_CURRENT_USER\\" + utf8_from_wide(kRunKey) + "\\" + utf8_from_wide(kValueName);
}

Result set_autostart(bool on) {
  HKEY key = nullptr;
  const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) return Result::failure(system_error_text(opened));
  LSTATUS done = ERROR_SUCCESS;
  if (on) {
    std::filesystem::path program;
    if (Result found = executable_path(program); !found.ok) {
      RegCloseKey(key);
      return found;
    }
    const std::wstring command = L"\"" + program.native() + L"\" --connect";
    done = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    done = RegDeleteValueW(key, kValueName);
    if (done == ERROR_FILE_NOT_FOUND) done = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (done != ERROR_SUCCESS) return Result::failure(system_error_text(done));
  return Result::success();
}

}  // namespace kalvor
