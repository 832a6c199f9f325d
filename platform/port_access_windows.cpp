// Port refusals on Windows; see port_access.h.
#include "platform/port_access.h"

#include <windows.h>

#include "platform/text_windows.h"

namespace kalvor {

OpenRefusal open_refusal(const std::string& reason) {
  // Windows refuses a second opener of a port with "Access is denied."
  if (reason == system_error_text(ERROR_ACCESS_DENIED)) return OpenRefusal::Held;
  return OpenRefusal::Other;
}

std::string group_to_join(const std::string&) { return {}; }

}  // namespace kalvor
