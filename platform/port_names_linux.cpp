// Linux device names of the ports: 32 on-board UARTs, then 32 USB-serial adapters, then 32
// USB CDC-ACM devices (where most USB GPS receivers appear), then the Raspberry Pi's UARTs
// (where its GPS boards sit). Higher names map to nothing.
#include <array>

#include "platform/port_names.h"

namespace kalvor {
namespace {

constexpr int kPortsPerFamily = 32;
constexpr std::array<std::string_view, 3> kFamilies = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
// COM97 on: the Pi's stable names for its primary and secondary UART, then the PL011 UARTs.
constexpr std::array<std::string_view, 4> kBoardUarts = {"/dev/serial0", "/dev/serial1",
                                                         "/dev/ttyAMA0", "/dev/ttyAMA1"};

}  // namespace

std::string default_device_for_port(std::string_view port_name) {
  const int number = port_number(port_name);
  if (number == 0) return {};
  const auto family = static_cast<std::size_t>((number - 1) / kPortsPerFamily);
  if (family < kFamilies.size()) {
    return std::string(kFamilies[family]) + std::to_string((number - 1) % kPortsPerFamily);
  }
  const auto board = static_cast<std::size_t>(number - 1) - kFamilies.size() * kPortsPerFamily;
  if (board < kBoardUarts.size()) return std::string(kBoardUarts[board]);
  return {};
}

}  // namespace kalvor
