#pragma once
// The texts both windows and kalvor --find show about serial devices, spelled once.
#include <optional>
#include <string>

#include "platform/port_facts.h"

namespace kalvor {

// "COM65 (/dev/ttyACM0)", or the device alone when no port name leads to it.
std::string device_label(const SerialDevice& device);

// The reason `device` did not open (the serial port's), with what the user can do about it:
// "Device or resource busy: held by another program", "Permission denied: add yourself to the
// dialout group" (the device's group; the reason alone when no group would help,
// platform/port_access.h), "Access is denied.: held by another program" (Windows).
std::string open_failure_text(const std::string& device, const std::string& reason);

// "Receiver found on COM65 (/dev/ttyACM0, 9600 bit/s)." for the status line.
std::string receiver_found_text(const SerialDevice& device, int baud);

// The port list's tooltip for a port name that maps to `device` ("" when it maps to nothing):
// the device, marked "(present)" (", USB" when it is on USB) or "(not present)", then what the
// system says about it (`facts`), then the line speed a search found on it (`baud`), one a line.
std::string port_tooltip_text(const std::string& device, bool present,
                              const std::optional<PortFacts>& facts, std::optional<int> baud);

}  // namespace kalvor
