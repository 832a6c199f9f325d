#pragma once
// The tooltip of a port list item: which device the port name opens on this machine, whether it
// is there (and on USB), what the system says about it and the line speed found on it; the text
// is the one both windows show (form/port_texts.h).
#include <QString>

#include <optional>
#include <string>

#include "platform/port_facts.h"

namespace kalvor {

// The tooltip text for a port name that maps to `device` ("" when it maps to nothing).
// `present` says whether the device is there; `facts` come from port_facts(); `baud` is the
// speed a search found on it.
QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts,
                     std::optional<int> baud = std::nullopt);

}  // namespace kalvor
