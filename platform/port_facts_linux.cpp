// Port facts on Linux: the device file in /dev, and sysfs: the USB device above the tty
// (/sys/class/tty/<name>/device, then up to the folder that holds idVendor) tells its product,
// maker and serial number; a UART's "type" 0 says the kernel found no hardware behind it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "platform/port_facts.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kById = "/dev/serial/by-id";

// The first line of a sysfs attribute; "" when it is not there.
std::string attribute(const fs::path& folder, const char* name) {
  std::ifstream in(folder / name);
  std::string line;
  std::getline(in, line);
  return line;
}

// The device a path leads to, links followed; empty when there is none.
fs::path canonical_device(const std::string& device) {
  std::error_code error;
  fs::path canonical = fs::canonical(device, error);
  return error ? fs::path() : canonical;
}

// The tty's own folder in sysfs, e.g. /sys/devices/.../ttyACM0 resolved.
fs::path sysfs_device(const fs::path& canonical) {
  std::error_code error;
  fs::path folder =
      fs::canonical(fs::path("/sys/class/tty") / canonical.filename() / "device", error);
  return error ? fs::path() : folder;
}

bool present(const fs::path& canonical) {
  struct stat status {};
  if (canonical.empty() || ::stat(canonical.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
    return false;
  }
  // The 8250 driver makes ttyS0..31 whether a UART is there or not; "type" 0 is none.
  return attribute(fs::path("/sys/class/tty") / canonical.filename(), "type") != "0";
}

bool on_usb(const fs::path& canonical) {
  const std::string name = canonical.filename().string();
  if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) return true;
  return sysfs_device(canonical).string().find("/usb") != std::string::npos;
}

}  // namespace

std::optional<PortFacts> port_facts(const std::string& device) {
  const fs::path canonical = canonical_device(device);
  if (canonical.empty()) return std::nullopt;
  fs::path folder = sysfs_device(canonical);
  std::error_code error;
  for (int depth = 0; depth < 4 && !folder.empty() && folder.has_relative_path();
       ++depth, folder = folder.parent_path()) {
    if (!fs::exists(folder / "idVendor", error)) continue;
    return PortFacts{attribute(folder, "product"), attribute(folder, "manufacturer"),
                     attribute(folder, "serial"), true};
  }
  if (on_usb(canonical)) return PortFacts{{}, {}, {}, true};
  return std::nullopt;
}

bool serial_device_present(const std::string& device) { return present(canonical_device(device)); }

std::vector<SerialDevice> present_serial_devices(const PortMap& ports) {
  std::vector<SerialDevice> devices;
  std::set<fs::path> seen;  // canonical devices listed so far
  for (int number = 1; number <= kHighestPortNumber; ++number) {
    const std::string name = "COM" + std::to_string(number);
    const std::string device = ports.device_for(name);
    if (device.empty()) continue;
    const fs::path canonical = canonical_device(device);
    if (!present(canonical) || !seen.insert(canonical).second) continue;
    devices.push_back({name, device, device, on_usb(canonical)});
  }
  std::error_code error;
  for (fs::directory_iterator link(kById, error), end; !error && link != end;
       link.increment(error)) {
    const std::string path = link->path().string();
    const fs::path canonical = canonical_device(path);
    if (!present(canonical) || !seen.insert(canonical).second) continue;
    devices.push_back({"", path, path, true});
  }
  return devices;
}

}  // namespace kalvor
