// Port names and the overrides of the settings file; the OS defaults live in port_names_<os>.cpp.
#include "platform/port_names.h"

#include <charconv>

namespace kalvor {

int port_number(std::string_view port_name) {
  constexpr std::string_view prefix = "COM";
  if (port_name.size() <= prefix.size()) return 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = port_name[i];
    if (c != prefix[i] && c != prefix[i] - 'A' + 'a') return 0;
  }
  const std::string_view digits = port_name.substr(prefix.size());
  if (digits.front() < '1' || digits.front() > '9') return 0;  // no sign, blank or leading zero
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
  return number <= kHighestPortNumber ? number : 0;
}

bool PortMap::set_override(std::string_view port_name, std::string device) {
  const int number = port_number(port_name);
  if (number == 0) return false;
  overrides_[number] = std::move(device);
  return true;
}

std::string PortMap::device_for(std::string_view port_name) const {
  const auto found = overrides_.find(port_number(port_name));
  if (found != overrides_.end()) return found->second;
  return default_device_for_port(port_name);
}

}  // namespace kalvor
