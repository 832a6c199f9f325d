#pragma once
// One window per settings file, the Qt half: the first window listens on a local socket named
// after its settings file (platform/instance_lock.h, instance_name); a later start connects to
// it, which brings that window to the front, and ends.
#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace kalvor {

// Listens on the socket `name` for as long as `owner` lives (a socket left by a window that
// crashed is replaced: the caller holds the instance lock); `raise` runs for each start that
// connects. False when the socket cannot be made (the window runs on without it).
bool listen_for_later_starts(const std::string& name, QObject* owner, std::function<void()> raise);

// Asks the window listening on `name` to come to the front, trying for up to `wait_ms`
// milliseconds (that window may still be starting). True when it was asked.
bool ask_first_window_to_raise(const std::string& name, int wait_ms = 3000);

}  // namespace kalvor
