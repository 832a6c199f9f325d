#pragma once
// Port names (COM1..COM256, as the window lists them) to the device the
// serial link opens. The default comes from the per-OS file; a PORTS section
// of the settings file can override any name. A port name is "COM" (in any
// case, as Windows device names are) followed by 1..256 without leading
// zeros or blanks; anything else maps to nothing.
#include <map>
#include <string>
#include <string_view>

namespace kalvor {

inline constexpr int kHighestPortNumber = 256;  // the port list: COM1..COM256

// The number of a port name ("COM12" and "com12" give 12), or 0 when the text is no port name.
int port_number(std::string_view port_name);

// The device this OS gives the name, or "" when it maps to nothing.
// Linux: COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31,
// COM97-100 -> /dev/serial0, /dev/serial1, /dev/ttyAMA0, /dev/ttyAMA1 (a Raspberry Pi's UARTs).
std::string default_device_for_port(std::string_view port_name);

class PortMap {
 public:
  // From now on `port_name` (matched without case) maps to `device` ("" maps it to nothing).
  // Returns false, and changes nothing, when `port_name` is no port name.
  bool set_override(std::string_view port_name, std::string device);
  // The override for the name if there is one, else the OS default; "" when none.
  std::string device_for(std::string_view port_name) const;

 private:
  std::map<int, std::string> overrides_;  // port number -> device
};

}  // namespace kalvor
