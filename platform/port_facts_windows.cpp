// Port facts on Windows: the registry's list of serial devices
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) names the driver's device behind each COM port.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/port_facts.h"

namespace kalvor {
namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<PortFacts> port_facts(const std::string& device) {
  // "\\.\COM3" -> "COM3"
  const std::size_t slash = device.find_last_of('\\');
  const std::string port = slash == std::string::npos ? device : device.substr(slash + 1);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<PortFacts> found;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    wchar_t data[256];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(data),
                      &data_size) != ERROR_SUCCESS) {
      break;
    }
    if (type != REG_SZ) continue;
    const std::wstring value(data, wcsnlen(data, data_size / sizeof(wchar_t)));
    if (_wcsicmp(value.c_str(), std::wstring(port.begin(), port.end()).c_str()) == 0) {
      found = PortFacts{utf8(std::wstring(name, name_length)), {}, {}};
      break;
    }
  }
  RegCloseKey(key);
  return found;
}

}  // namespace kalvor
