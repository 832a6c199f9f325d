// Port facts on Windows: the registry's list of serial devices
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) names the driver's device behind each COM port that is
// there now; the device manager's ports (SetupAPI, class Ports) tell which of them came through
// USB (enumerated by USB, or by FTDI's bus driver), as opposed to a board's UART, a Bluetooth
// link or a modem.
#include <windows.h>

#include <setupapi.h>

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/port_facts.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

// The device setup class of serial and parallel ports, {4d36e978-e325-11ce-bfc1-08002be10318}.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr std::wstring_view kDevicePrefix = LR"(\\.\)";

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// SERIALCOMM: port name (upper case, "COM5") -> the driver's device ("\Device\USBSER000").
std::map<std::wstring, std::wstring> listed_ports() {
  std::map<std::wstring, std::wstring> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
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
    ports[upper(std::wstring(data, wcsnlen(data, data_size / sizeof(wchar_t))))] =
        std::wstring(name, name_length);
  }
  RegCloseKey(key);
  return ports;
}

// The port names (upper case) of the present ports that came through USB.
std::set<std::wstring> usb_ports() {
  std::set<std::wstring> names;
  const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
    wchar_t enumerator[64] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_ENUMERATOR_NAME, nullptr,
                                           reinterpret_cast<BYTE*>(enumerator),
                                           sizeof enumerator - sizeof(wchar_t), nullptr)) {
      continue;
    }
    if (_wcsicmp(enumerator, L"USB") != 0 && _wcsicmp(enumerator, L"FTDIBUS") != 0) continue;
    const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      names.insert(upper(name));
    }
    RegCloseKey(key);
  }
  SetupDiDestroyDeviceInfoList(set);
  return names;
}

// "\\.\COM3" -> "COM3" (upper case); "" for a device that is no port of the system's list.
std::wstring port_of(const std::string& device) {
  const std::wstring path = wide_from_utf8(device);
  return path.starts_with(kDevicePrefix) ? upper(path.substr(kDevicePrefix.size()))
                                         : std::wstring();
}

}  // namespace

std::optional<PortFacts> port_facts(const std::string& device) {
  const std::wstring port = port_of(device);
  const std::map<std::wstring, std::wstring> listed = listed_ports();
  const auto found = listed.find(port);
  if (found == listed.end()) return std::nullopt;
  return PortFacts{utf8_from_wide(found->second), {}, {}, usb_ports().contains(port)};
}

bool serial_device_present(const std::string& device) {
  const std::wstring path = wide_from_utf8(device);
  if (path.starts_with(kDevicePrefix)) {
    wchar_t target[512];
    return QueryDosDeviceW(path.substr(kDevicePrefix.size()).c_str(), target, 512) != 0;
  }
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<SerialDevice> present_serial_devices(const PortMap& ports) {
  const std::map<std::wstring, std::wstring> listed = listed_ports();
  const std::set<std::wstring> usb = usb_ports();
  std::vector<SerialDevice> devices;
  std::set<std::wstring> seen;  // devices listed so far, upper case
  for (int number = 1; number <= kHighestPortNumber; ++number) {
    const std::string name = "COM" + std::to_string(number);
    const std::string device = ports.device_for(name);
    if (device.empty() || !seen.insert(upper(wide_from_utf8(device))).second) continue;
    const std::wstring port = port_of(device);
    if (const auto found = listed.find(port); found != listed.end()) {
      devices.push_back({name, device, utf8_from_wide(found->second), usb.contains(port)});
    } else if (port.empty() && serial_device_present(device)) {
      devices.push_back({name, device, device, false});  // a PORTS entry to another device
    }
  }
  return devices;
}

}  // namespace kalvor
