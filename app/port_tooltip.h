#pragma once
// The tooltip of a port list item: which device the port name opens on this
// machine and, where that device exists, what the system says about it.
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace kalvor {

// What the system's port enumeration reports about a device (empty where it says nothing).
struct PortFacts {
  QString description;
  QString manufacturer;
  QString serial_number;
};

// The serial ports that the system lists now, enumerated once.
class PortCatalog {
 public:
  PortCatalog();
  // What the system says about `device` (a symlink such as /dev/serial/by-id/... is followed);
  // nullopt when it does not list the device.
  std::optional<PortFacts> facts_for(const std::string& device) const;

 private:
  std::map<QString, PortFacts> by_canonical_path_;
};

// The tooltip text for a port name that maps to `device` ("" when it maps to nothing).
// `present` says whether the device file exists; `facts` come from PortCatalog.
QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts);

}  // namespace kalvor
