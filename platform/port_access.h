#pragma once
// Why a serial port did not open, as far as its user can do something about it, and which
// group would give the right to open a device. One file per OS.
#include <string>

namespace kalvor {

enum class OpenRefusal {
  Other,    // nothing the user can mend here (no such device, an I/O error, ...)
  Held,     // another program has the port open (Linux: busy; Windows: access denied)
  NoRight,  // the user may not open the device (Linux: permission denied)
};

// What the serial port's reason for a failed open (platform/serial_port.h) means.
OpenRefusal open_refusal(const std::string& reason);

// The group to join for the right to open `device`: the name of the group that owns it, when
// joining would help: the group may read it (the port is opened to read), it is not root's (gid 0)
// or the overflow group (nogroup), it has a name, and this process is not in it already. "" when no
// group would (and always on Windows, where a port is refused only to a second opener).
std::string group_to_join(const std::string& device);

}  // namespace kalvor
