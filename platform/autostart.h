#pragma once
// Kalvor's start at the user's login ("kalvor --connect"), recorded for this user only and
// never with elevation. One file per OS: Linux writes the desktop entry
// $XDG_CONFIG_HOME/autostart/kalvor.desktop (~/.config when that variable is unset or not
// absolute); Windows the value "Kalvor" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
#include <string>

#include "platform/result.h"

namespace kalvor {

// Where the start at login is recorded, as shown to the user: the desktop entry's path or the
// registry value's full name. Empty when the system names no such place.
std::string autostart_place();

// Records (on) or removes (off) the start at login. Removing what is not there succeeds.
Result set_autostart(bool on);

}  // namespace kalvor
