// The start at login; see start_at_login.h.
#include "form/start_at_login.h"

#include "platform/autostart.h"

namespace kalvor {

StartAtLoginOutcome switch_start_at_login(bool on) {
  const std::string place = autostart_place();
  std::string command;
  bool removed = false;
  const Result done = on ? record_autostart(command) : remove_autostart(removed);
  if (!done.ok) {
    return {1, "kalvor: cannot " + std::string(on ? "record" : "remove") + " the start at login (" +
                   place + "): " + done.reason + "\n"};
  }
  if (on) return {0, "Kalvor starts at login (" + command + "): " + place + "\n"};
  if (removed) return {0, "Kalvor no longer starts at login: " + place + " removed.\n"};
  return {0, "Kalvor did not start at login: there was no " + place + " to remove.\n"};
}

}  // namespace kalvor
