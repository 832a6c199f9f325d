#include "app/port_tooltip.h"

#include "form/port_texts.h"

namespace kalvor {

QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts,
                     std::optional<int> baud) {
  return QString::fromStdString(port_tooltip_text(device, present, facts, baud));
}

}  // namespace kalvor
