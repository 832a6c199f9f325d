// Windows device names of the ports: the name itself behind the device namespace prefix,
// unchanged (no trimming, no change of case), so COM12 opens \\.\COM12. An empty name gives
// the prefix alone, which no device answers.
#include "platform/port_names.h"

namespace kalvor {

std::string default_device_for_port(std::string_view port_name) {
  return std::string(R"(\\.\)") + std::string(port_name);
}

}  // namespace kalvor
