// Port facts on Linux: the USB device above the tty in sysfs (/sys/class/tty/<name>/device,
// then up to the folder that holds idVendor) tells its product, maker and serial number.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/port_facts.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute; "" when it is not there.
std::string attribute(const fs::path& folder, const char* name) {
  std::ifstream in(folder / name);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<PortFacts> port_facts(const std::string& device) {
  std::error_code error;
  const fs::path canonical = fs::canonical(device, error);
  if (error) return std::nullopt;
  fs::path folder = fs::canonical(fs::path("/sys/class/tty") / canonical.filename() / "device", error);
  if (error) return std::nullopt;
  for (int depth = 0; depth < 4 && folder.has_relative_path(); ++depth, folder = folder.parent_path()) {
    if (!fs::exists(folder / "idVendor", error)) continue;
    PortFacts facts{attribute(folder, "product"), attribute(folder, "manufacturer"),
                    attribute(folder, "serial")};
    if (facts.description.empty() && facts.manufacturer.empty() && facts.serial_number.empty()) {
      return std::nullopt;
    }
    return facts;
  }
  return std::nullopt;
}

}  // namespace kalvor
