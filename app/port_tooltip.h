#pragma once
// The tooltip of a port list item: which device the port name opens on this
// machine and, where that device exists, what the system says about it.
#include <QString>

#include <optional>
#include <string>

#include "platform/port_facts.h"

namespace kalvor {

// The tooltip text for a port name that maps to `device` ("" when it maps to nothing).
// `present` says whether the device file exists; `facts` come from port_facts().
QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts);

}  // namespace kalvor
