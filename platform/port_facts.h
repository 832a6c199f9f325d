#pragma once
// What the system says about serial devices, for the port list's tooltips and the search for a
// receiver: whether a device is there now, whether it sits on USB, a product name, its maker
// and its serial number where the device tells them (USB receivers do; a plain serial port says
// nothing), and the serial devices present. One file per OS (Linux: /dev and sysfs; Windows:
// the registry's list of serial devices and the device manager's ports).
#include <optional>
#include <string>
#include <vector>

#include "platform/port_names.h"

namespace kalvor {

struct PortFacts {
  std::string description;    // e.g. "u-blox GNSS receiver"; "" when not told
  std::string manufacturer;   // "" when not told
  std::string serial_number;  // "" when not told
  bool usb = false;           // on USB (an adapter or a receiver of its own)
};

// The facts about `device` (a symlink such as /dev/serial/by-id/... is followed); nullopt when
// the system says nothing about it.
std::optional<PortFacts> port_facts(const std::string& device);

// Whether `device` is on this machine now (Linux: a terminal device that is there, not one of
// the kernel's placeholders for UARTs without hardware; Windows: a port the system lists).
bool serial_device_present(const std::string& device);

// A serial device on this machine now.
struct SerialDevice {
  std::string port;    // the port name that opens it ("COM65"); "" when none does
  std::string device;  // what opens it: the port's device, or a /dev/serial/by-id link
  std::string shown;   // how a message names it: the device (Linux), the driver's name of the
                       // port (Windows: \Device\USBSER000)
  bool usb = false;    // on USB: a receiver or adapter that may be plugged in (never a board's
                       // UART, a Bluetooth port or a modem)
  friend bool operator==(const SerialDevice&, const SerialDevice&) = default;
};

// The serial devices present now: each port name whose device is there, in the order of the
// port list (the PORTS section included, through `ports`; of names that lead to one device the
// first), then (Linux) the /dev/serial/by-id links to devices that no port name leads to.
std::vector<SerialDevice> present_serial_devices(const PortMap& ports);

}  // namespace kalvor
