#include "app/port_tooltip.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace kalvor {

PortCatalog::PortCatalog() {
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString path = QFileInfo(info.systemLocation()).canonicalFilePath();
    if (path.isEmpty()) continue;
    by_canonical_path_[path] = PortFacts{info.description(), info.manufacturer(), info.serialNumber()};
  }
}

std::optional<PortFacts> PortCatalog::facts_for(const std::string& device) const {
  const QString path = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  const auto found = by_canonical_path_.find(path);
  if (path.isEmpty() || found == by_canonical_path_.end()) return std::nullopt;
  return found->second;
}

QString port_tooltip(const std::string& device, bool present, const std::optional<PortFacts>& facts) {
  if (device.empty()) return QStringLiteral("No device on this machine");
  QStringList lines{QString::fromStdString(device)};
  if (!present) {
    lines.front() += QStringLiteral(" (not present)");
    return lines.join(u'\n');
  }
  if (facts) {
    if (!facts->description.isEmpty()) lines << facts->description;
    if (!facts->manufacturer.isEmpty()) lines << QStringLiteral("Manufacturer: ") + facts->manufacturer;
    if (!facts->serial_number.isEmpty()) lines << QStringLiteral("Serial number: ") + facts->serial_number;
  }
  return lines.join(u'\n');
}

}  // namespace kalvor
