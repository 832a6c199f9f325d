// The machine's zone changed while Kalvor runs (TZ set in the process, as a desktop session
// may): the next conversion follows it, without a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/local_zone.h"

namespace kalvor {
namespace {

using namespace std::chrono;

// TZ for the scope, set without tzset(): the code under test must notice the change itself.
class ScopedRawZone {
 public:
  explicit ScopedRawZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedRawZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(UtcOffsetAt, FollowsAZoneChangeInTheRunningProcess) {
  const sys_seconds instant = sys_days{year{2025} / 1 / 15} + hours{12};
  {
    ScopedRawZone zone("UTC");
    EXPECT_EQ(utc_offset_at(instant), seconds{0});
  }
  {
    ScopedRawZone zone("Asia/Tokyo");
    EXPECT_EQ(utc_offset_at(instant), seconds{9 * 3600});
  }
  {
    ScopedRawZone zone("America/New_York");
    EXPECT_EQ(utc_offset_at(instant), seconds{-5 * 3600});
  }
}

}  // namespace
}  // namespace kalvor
