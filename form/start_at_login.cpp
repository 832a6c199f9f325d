// The start at login; see start_at_login.h.
#include "form/start_at_login.h"

#include "platform/autostart.h"

namespace kalvor {

StartAtLoginOutcome switch_start_at_login(bool on) {
  const std::string place = autostart_place();
  const Result done = set_autostart(on);
  if (!done.ok) {
    return {1, "kalvor: cannot " + std::string(on ? "record" : "remove") + " the start at login (" +
                   place + "): " + done.reason + "\n"};
  }
  return {0, on ? "Kalvor starts at login (kalvor --connect): " + place + "\n"
                : "Kalvor no longer starts at login: " + place + " removed.\n"};
}

}  // namespace kalvor
