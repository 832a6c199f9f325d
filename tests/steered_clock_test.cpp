// The gentle clock over the OS's calls (platform/steered_clock.h) with doubles for them: a
// setter that records steps, a rate that records what it is given and rounds as Windows does,
// and clocks that read what the test says. And the slewing doors of this process
// (platform/time_sink.h) and their words.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <vector>

#include "platform/clock_steering.h"
#include "platform/steered_clock.h"
#include "platform/time_sink.h"
#include "recording_clock.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::RecordingSetter;

const UtcTime kInstant = sys_days{2026y / December / 1} + 12h;
const Moment kAt{5000s};

// A rate that keeps every value it is given, rounded to `step` ppm as the OS would.
class RecordingRate final : public ClockRate {
 public:
  explicit RecordingRate(double start = 0.0, double step = 0.0) : ppm_(start), step_(step) {}
  ResultOf<double> rate() override { return ResultOf<double>::success(ppm_); }
  Result set_rate(double ppm) override {
    ppm_ = step_ > 0 ? std::round(ppm / step_) * step_ : ppm;
    given.push_back(ppm_);
    return Result::success();
  }
  Result release() override { return set_rate(0.0); }
  std::vector<double> given;

 private:
  double ppm_;
  double step_;
};

struct Fixture {
  RecordingSetter setter;
  RecordingRate rate{12.5};
  Moment boot = kAt;
  PreciseTime system = PreciseTime{kInstant};
  bool other_service = false;
  SteeredClock::Clocks clocks() {
    SteeredClock::Clocks c;
    c.boot = [this] { return boot; };
    c.system = [this] { return system; };
    c.other_service = [this] { return other_service; };
    return c;
  }
};

TEST(SteeredClock, StepsTheFirstReadingThenSteersOnlyTheRate) {
  Fixture f;
  {
    SteeredClock clock(f.setter, f.rate, f.clocks());
    f.system -= 40ms;  // the clock is 40 ms behind
    const SteeredClock::Outcome first = clock.slew(Reading{kInstant, kAt}, 500ms);
    EXPECT_TRUE(first.result.ok);
    EXPECT_EQ(first.action, (ClockAction{ClockDid::Stepped, 40ms}));
    ASSERT_EQ(f.setter.instants(), std::vector{PreciseTime{kInstant}});
    EXPECT_EQ(f.rate.given, std::vector{12.5});   // the rate found in force is kept
    f.system = PreciseTime{kInstant} + 1s - 3ms;  // a second later, 3 ms behind
    f.boot += 1s;
    const SteeredClock::Outcome second = clock.slew(Reading{kInstant + 1s, f.boot}, 500ms);
    EXPECT_EQ(second.action, (ClockAction{ClockDid::Slewed, 3ms}));
    EXPECT_EQ(f.setter.instants().size(), 1u);
    ASSERT_EQ(f.rate.given.size(), 2u);
    // The two readings said 0 and 3 ms: 1.5 ms to gain over 30 s, 50 ppm fast.
    EXPECT_NEAR(f.rate.given[1], 12.5 + 50, 1);
    EXPECT_DOUBLE_EQ(clock.learned_ppm(), 12.5);
  }
  // Its end takes the correction back: the learned rate stays in force.
  EXPECT_EQ(f.rate.given.back(), 12.5);
}

TEST(SteeredClock, BeyondTheStepLimitSteps) {
  Fixture f;
  SteeredClock clock(f.setter, f.rate, f.clocks());
  ASSERT_EQ(clock.slew(Reading{kInstant, kAt}, 500ms).action.did, ClockDid::Stepped);
  f.boot += 1s;
  f.system = PreciseTime{kInstant} + 1s + 612ms;  // ahead
  const SteeredClock::Outcome outcome = clock.slew(Reading{kInstant + 1s, f.boot}, 500ms);
  EXPECT_EQ(outcome.action, (ClockAction{ClockDid::Stepped, -612ms}));
  EXPECT_EQ(f.setter.instants().size(), 2u);
}

TEST(SteeredClock, LeavesTheClockAloneWhileAnotherServiceKeepsIt) {
  Fixture f;
  f.other_service = true;
  SteeredClock clock(f.setter, f.rate, f.clocks());
  const SteeredClock::Outcome outcome = clock.slew(Reading{kInstant, kAt}, 500ms);
  EXPECT_TRUE(outcome.result.ok);
  EXPECT_EQ(outcome.action.did, ClockDid::LeftAlone);
  EXPECT_TRUE(f.setter.instants().empty());
  EXPECT_TRUE(f.rate.given.empty());
}

// A step asked while the clock is slewed (a window with ADJUST=STEP on the same service) is
// made, and the correction is taken back.
TEST(SteeredClock, AStepWhileSlewingTakesTheCorrectionBack) {
  Fixture f;
  SteeredClock clock(f.setter, f.rate, f.clocks());
  clock.slew(Reading{kInstant, kAt}, 500ms);
  f.boot += 1s;
  f.system = PreciseTime{kInstant} + 1s - 4ms;
  clock.slew(Reading{kInstant + 1s, f.boot}, 500ms);
  ASSERT_NE(f.rate.given.back(), 12.5);
  const SteeredClock::Outcome outcome = clock.step(Reading{kInstant + 1s, f.boot});
  EXPECT_EQ(outcome.action.did, ClockDid::Stepped);
  EXPECT_EQ(f.setter.instants().size(), 2u);
  EXPECT_EQ(f.rate.given.back(), 12.5);
}

// Windows takes a rate in whole steps: what the loop counts is what the OS took.
TEST(SteeredClock, CountsTheRateTheSystemTook) {
  Fixture f;
  RecordingRate windows(0.0, 6.4);
  SteeredClock clock(f.setter, windows, f.clocks());
  clock.slew(Reading{kInstant, kAt}, 500ms);
  f.boot += 1s;
  f.system = PreciseTime{kInstant} + 1s - 1ms;
  clock.slew(Reading{kInstant + 1s, f.boot}, 500ms);
  ASSERT_FALSE(windows.given.empty());
  const double taken = windows.given.back();
  EXPECT_DOUBLE_EQ(taken, std::round(taken / 6.4) * 6.4);
  EXPECT_NEAR(taken, 500.0 / 30, 3.2);  // 0.5 ms (the two readings' mean) over 30 s
}

TEST(DryRunSlewSink, SaysWhatItWouldDo) {
  std::ostringstream out;
  PreciseTime system = PreciseTime{kInstant} - 700ms;
  DryRunSlewSink sink(
      out, 500ms, [] { return kAt; }, [&system] { return system; });
  ASSERT_TRUE(sink.take(Reading{kInstant, kAt}).ok);
  system = PreciseTime{kInstant} - 3200us;
  ASSERT_TRUE(sink.take(Reading{kInstant, kAt}).ok);
  EXPECT_EQ(sink.way(), "would slew +3.2 ms towards");
  EXPECT_EQ(sink.action(), (ClockAction{ClockDid::Slewed, 3200us}));
  system = PreciseTime{kInstant} + 612ms;
  ASSERT_TRUE(sink.take(Reading{kInstant, kAt}).ok);
  EXPECT_EQ(out.str(),
            "would step +700 ms (UTC 2026-12-01 12:00:00.000)\n"
            "would slew +3.2 ms (UTC 2026-12-01 12:00:00.000)\n"
            "would step -612 ms (UTC 2026-12-01 12:00:00.000)\n");
}

TEST(ActionWords, SayWhatEachReadingDid) {
  EXPECT_EQ(action_words({ClockDid::Slewed, 3200us}, "directly"),
            "slewed +3.2 ms directly towards");
  EXPECT_EQ(action_words({ClockDid::Stepped, 612ms}, "through the clock service"),
            "stepped +612 ms through the clock service to");
  EXPECT_EQ(action_words({ClockDid::SetAside, -48ms}, "directly"),
            "set aside (-48.0 ms, far off the readings before it):");
  EXPECT_EQ(action_words({ClockDid::LeftAlone, 0ns}, "directly"),
            "not slewed (another time service keeps the clock):");
}

}  // namespace
}  // namespace kalvor
