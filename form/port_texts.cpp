// Texts about serial devices; see port_texts.h.
#include "form/port_texts.h"

#include "adjust/status_texts.h"
#include "platform/port_access.h"

namespace kalvor {

std::string device_label(const SerialDevice& device) {
  return device.port.empty() ? device.shown : device.port + " (" + device.shown + ")";
}

std::string open_failure_text(const std::string& device, const std::string& reason) {
  switch (open_refusal(reason)) {
    case OpenRefusal::Held:
      return reason + texts::kHeldByAnother;
    case OpenRefusal::NoRight:
      if (const std::string group = group_to_join(device); !group.empty()) {
        return reason + texts::kAddYourselfTo + group + texts::kGroup;
      }
      return reason;
    case OpenRefusal::Other:
      break;
  }
  return reason;
}

std::string receiver_found_text(const SerialDevice& device, int baud) {
  const std::string where = device.port.empty() ? device.shown : device.port;
  const std::string what = device.port.empty() ? "" : device.shown + ", ";
  return texts::kReceiverFoundOn + where + " (" + what + std::to_string(baud) +
         texts::kBitPerSecond + ").";
}

std::string port_tooltip_text(const std::string& device, bool present,
                              const std::optional<PortFacts>& facts, std::optional<int> baud) {
  if (device.empty()) return "No device on this machine";
  if (!present) return device + " (not present)";
  std::string text = device + (facts && facts->usb ? " (present, USB)" : " (present)");
  if (facts) {
    if (!facts->description.empty()) text += "\n" + facts->description;
    if (!facts->manufacturer.empty()) text += "\nManufacturer: " + facts->manufacturer;
    if (!facts->serial_number.empty()) text += "\nSerial number: " + facts->serial_number;
  }
  if (baud) text += "\nNMEA at " + std::to_string(*baud) + texts::kBitPerSecond;
  return text;
}

}  // namespace kalvor
