#pragma once
// Kalvor's start at the user's login ("kalvor --connect"), recorded for this user only and
// never with elevation. One file per OS: Linux writes the desktop entry
// $XDG_CONFIG_HOME/autostart/kalvor.desktop (~/.config when that variable is unset or not
// absolute); Windows the value "Kalvor" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// The command names this very program: on Linux by its name alone only where that name finds
// it at login (an installed copy: in an installation folder, and what PATH finds by that
// name), else by its absolute path; on Windows always by its absolute path.
#include <string>

#include "platform/result.h"

namespace kalvor {

// Where the start at login is recorded, as shown to the user: the desktop entry's path or the
// registry value's full name. Empty when the system names no such place.
std::string autostart_place();

// Records the start at login; `command` gets the command recorded, as a shell would take it
// ("kalvor --connect", "/home/alice/kalvor/build/kalvor --connect"). Fails for a program
// whose path the record cannot hold.
Result record_autostart(std::string& command);

// Removes the start at login; `removed` says whether there was one. Nothing to remove is no
// failure.
Result remove_autostart(bool& removed);

}  // namespace kalvor
