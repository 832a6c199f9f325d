#pragma once
// kalvor-clockd started as root (in the foreground, or by a socket activator other than
// systemd's unit, which starts it unprivileged): it keeps the right to set the clock and
// gives up everything else.
#include <string>

#include "platform/result.h"

namespace kalvor::clockd {

// Drops every capability but CAP_SYS_TIME from the bounding set, switches to `user` (its
// group, no supplementary groups), keeps CAP_SYS_TIME as the only permitted and effective
// capability (when the process held it at all), and sets no-new-privileges. On failure the
// process must end: it may be half way.
Result drop_privileges(const std::string& user);

// The process's capabilities and ids as a log line: "uid 65534, CAP_SYS_TIME held" or "... not
// held".
std::string privileges_text();

}  // namespace kalvor::clockd
