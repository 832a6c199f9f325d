#pragma once
// `kalvor --autostart on|off`: turns Kalvor's start at login on or off for this user (no
// window, no elevation; platform/autostart.h) and says what it did.
#include <string>

namespace kalvor {

struct StartAtLoginOutcome {
  int exit_code = 1;  // 0 done, 1 failed
  std::string
      message;  // for standard output (done) or standard error (failed); UTF-8, ends in a line feed
};

// Records (on) or removes (off) the start of this program with --connect at login, and says
// what it did: the command recorded, or whether there was anything to remove.
StartAtLoginOutcome switch_start_at_login(bool on);

}  // namespace kalvor
