// ScopedTimeZone on POSIX: TZ set for the scope, then what was there (or nothing) again.
#include <cstdlib>
#include <ctime>

#include "test_zone.h"

namespace kalvor::testing {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    setenv("TZ", saved_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace kalvor::testing
