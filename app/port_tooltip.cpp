#include "app/port_tooltip.h"

#include <QStringList>

namespace kalvor {

QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts) {
  if (device.empty()) return QStringLiteral("No device on this machine");
  QStringList lines{QString::fromStdString(device)};
  if (!present) {
    lines.front() += QStringLiteral(" (not present)");
    return lines.join(u'\n');
  }
  if (facts) {
    if (!facts->description.empty()) lines << QString::fromStdString(facts->description);
    if (!facts->manufacturer.empty()) lines << QStringLiteral("Manufacturer: ") + QString::fromStdString(facts->manufacturer);
    if (!facts->serial_number.empty()) lines << QStringLiteral("Serial number: ") + QString::fromStdString(facts->serial_number);
  }
  return lines.join(u'\n');
}

}  // namespace kalvor
