// Linux device names of the ports: 32 on-board UARTs, then 32 USB-serial adapters, then 32
// USB CDC-ACM devices (where most USB GPS receivers appear). Higher names map to nothing.
#include <array>

#include "platform/port_names.h"

namespace kalvor {
namespace {

constexpr int kPortsPerFamily = 32;
constexpr std::array<std::string_view, 3> kFamilies = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};

}  // namespace

std::string default_device_for_port(std::string_view port_name) {
  const int number = port_number(port_name);
  if (number == 0) return {};
  const auto family = static_cast<std::size_t>((number - 1) / kPortsPerFamily);
  if (family >= kFamilies.size()) return {};
  return std::string(kFamilies[family]) + std::to_string((number - 1) % kPortsPerFamily);
}

}  // namespace kalvor
