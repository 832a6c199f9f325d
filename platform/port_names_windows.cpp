// Windows device names of the ports: the name itself behind the device namespace prefix,
// unchanged (no change of case), so COM12 opens \\.\COM12 (the prefix reaches COM10 and
// above too). A text that is no port name maps to nothing.
#include "platform/port_names.h"

namespace kalvor {

std::string default_device_for_port(std::string_view port_name) {
  if (port_number(port_name) == 0) return {};
  return std::string(R"(\\.\)") + std::string(port_name);
}

}  // namespace kalvor
