#pragma once
// Port names (COM1..COM256, as the window lists them) to the device the
// serial link opens. The default comes from the per-OS file; a PORTS section
// of the settings file can override any name.
#include <map>
#include <string>
#include <string_view>

namespace kalvor {

// The device this OS gives the name, or "" when it maps to nothing.
// Linux: COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31.
std::string default_device_for_port(std::string_view port_name);

class PortMap {
 public:
  // From now on `port_name` (matched without case) maps to `device`.
  void set_override(std::string_view port_name, std::string device);
  // The override for the name if there is one, else the OS default; "" when none.
  std::string device_for(std::string_view port_name) const;

 private:
  std::map<std::string, std::string> overrides_;  // upper-case name -> device
};

}  // namespace kalvor
