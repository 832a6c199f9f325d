// The Windows service's hold on the clock's rate, without any OS: a recording ClockRate and a
// steady clock of the test. The rate is given back once it has gone unset for the give-back
// time, and for good when the service ends.
#include "clockd/rate_keeper.h"

#include <gtest/gtest.h>

#include <vector>

namespace kalvor::clockd {
namespace {

using namespace std::chrono_literals;
using Clock = RateKeeper::Clock;

class RecordingRate final : public ClockRate {
 public:
  ResultOf<double> rate() override { return ResultOf<double>::success(ppm); }
  Result set_rate(double value) override {
    sets.push_back(value);
    ppm = value;
    return Result::success();
  }
  Result release() override {
    ++releases;
    if (!release_works) return Result::failure("Access is denied.", Failure::NotPermitted);
    ppm = 0.0;
    return Result::success();
  }

  double ppm = 0.0;
  std::vector<double> sets;
  int releases = 0;
  bool release_works = true;
};

class RateKeeperTest : public ::testing::Test {
 protected:
  void pass(Clock::duration d) { now += d; }

  RecordingRate system;
  Clock::time_point now{1h};
  RateKeeper keeper{system, [this] { return now; }};
};

TEST_F(RateKeeperTest, PassesTheRateThrough) {
  ASSERT_TRUE(keeper.set_rate(12.5).ok);
  EXPECT_EQ(system.sets, std::vector<double>{12.5});
  const ResultOf<double> read = keeper.rate();
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, 12.5);
}

// A window that slews once a second for half an hour and is then disconnected: the rate
// stays (holdover) until the give-back time has passed since the last setting, then goes back,
// once.
TEST_F(RateKeeperTest, GivesBackOnceTheRateHasGoneUnsetLongEnough) {
  for (int second = 0; second < 1800; ++second) {
    ASSERT_TRUE(keeper.set_rate(20.0 + second % 3).ok);
    pass(1s);
    ASSERT_EQ(keeper.give_back_if_idle(), std::nullopt) << second;
  }
  pass(RateKeeper::kGiveBackAfter - 1s - 1ms);
  EXPECT_EQ(keeper.give_back_if_idle(), std::nullopt);
  EXPECT_EQ(system.releases, 0);
  pass(1ms);
  const std::optional<Result> given = keeper.give_back_if_idle();
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(given->ok);
  EXPECT_EQ(system.releases, 1);
  pass(RateKeeper::kGiveBackAfter * 3);
  EXPECT_EQ(keeper.give_back_if_idle(), std::nullopt);
  EXPECT_EQ(system.releases, 1);
  // Steered again (the window connected again), given back again after the same time.
  ASSERT_TRUE(keeper.set_rate(-3.0).ok);
  pass(RateKeeper::kGiveBackAfter);
  EXPECT_TRUE(keeper.give_back_if_idle().has_value());
  EXPECT_EQ(system.releases, 2);
}

TEST_F(RateKeeperTest, NothingSteeredIsNothingToGiveBack) {
  pass(RateKeeper::kGiveBackAfter * 10);
  EXPECT_EQ(keeper.give_back_if_idle(), std::nullopt);
  EXPECT_EQ(system.releases, 0);
}

TEST_F(RateKeeperTest, AFailedGiveBackIsTriedAgainAfterAnotherWhile) {
  ASSERT_TRUE(keeper.set_rate(5.0).ok);
  system.release_works = false;
  pass(RateKeeper::kGiveBackAfter);
  const std::optional<Result> failed = keeper.give_back_if_idle();
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->reason, "Access is denied.");
  pass(RateKeeper::kGiveBackAfter - 1s);
  EXPECT_EQ(keeper.give_back_if_idle(), std::nullopt);  // not tried at every look
  system.release_works = true;
  pass(1s);
  const std::optional<Result> given = keeper.give_back_if_idle();
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(given->ok);
  EXPECT_EQ(system.releases, 2);
}

// The service stops while the clock is steered: given back at once, and the steering's own
// timer, firing as the service ends, cannot steer it again.
TEST_F(RateKeeperTest, EndGivesBackAndRefusesEveryLaterSetting) {
  ASSERT_TRUE(keeper.set_rate(40.0).ok);
  pass(5s);
  ASSERT_TRUE(keeper.end().ok);
  EXPECT_EQ(system.releases, 1);
  EXPECT_EQ(system.ppm, 0.0);
  const Result refused = keeper.set_rate(38.0);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.reason.empty());
  EXPECT_EQ(system.sets, std::vector<double>{40.0});
  pass(RateKeeper::kGiveBackAfter * 2);
  EXPECT_EQ(keeper.give_back_if_idle(), std::nullopt);
  EXPECT_EQ(system.releases, 1);
}

}  // namespace
}  // namespace kalvor::clockd
