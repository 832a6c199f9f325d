#pragma once
// What the system says about a serial device, for the port list's tooltips: a product name,
// its maker and its serial number where the device tells them (USB receivers do; a plain
// serial port says nothing). One file per OS (Linux: sysfs; Windows: the registry's list
// of serial devices).
#include <optional>
#include <string>

namespace kalvor {

struct PortFacts {
  std::string description;    // e.g. "u-blox GNSS receiver"; "" when not told
  std::string manufacturer;   // "" when not told
  std::string serial_number;  // "" when not told
};

// The facts about `device` (a symlink such as /dev/serial/by-id/... is followed); nullopt when
// the system says nothing about it.
std::optional<PortFacts> port_facts(const std::string& device);

}  // namespace kalvor
