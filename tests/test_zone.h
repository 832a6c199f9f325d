#pragma once
// Runs a test in a given time zone for the lifetime of the object, so that no test depends on
// the machine's own zone. One file per OS: test_zone_posix.cpp sets TZ and restores what was
// there. test_zone_windows.cpp cannot change the zone of a running process (on Windows it is
// the machine's setting; under Wine, the Unix TZ the process started with, which ctest sets to
// UTC for the Windows tests): where the process does not already run in `zone`, it ends the
// test there as skipped, saying why.
#include <optional>
#include <string>

namespace kalvor::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);  // an IANA name: "UTC", "Asia/Tokyo"
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;  // TZ before, on POSIX
};

}  // namespace kalvor::testing
