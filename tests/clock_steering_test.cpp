// The gentle clock's arithmetic (platform/clock_steering.h) against a fake clock that obeys the
// documented rules of the calls a door makes: Linux's ADJ_FREQUENCY (at most ±500 ppm, in units
// of 2^-16 ppm, applied to the clock and the boot clock alike) and Windows' time adjustment (a
// whole number of 100 ns steps per 15.625 ms tick: 6.4 ppm a step). The test plays the door:
// it steps when told, sets the rate it is given and gives the rate back to the learned one
// when a correction's hold runs out. Readings come once a second, their instants wobbling as
// a receiver's do (uniform, from a fixed seed), the truth being the test's own time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/clock_steering.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Action = ClockSteering::Action;

constexpr double kKernelStep = 1.0 / 65536.0;  // ppm
constexpr double kWindowsStep = 6.4;           // ppm: 100 ns per 15.625 ms tick

// The computer's clock and the truth, in seconds.
struct FakeClock {
  double step_ppm = kKernelStep;  // the OS takes rates in whole multiples of this
  double natural_ppm = 0.0;       // how fast the clock runs at rate 0
  double rate_ppm = 0.0;          // the rate adjustment in force
  double truth = 1000.0, clock = 1000.0, boot = 1000.0;

  double set_rate(double ppm) {
    rate_ppm = std::round(std::clamp(ppm, -kMostRatePpm, kMostRatePpm) / step_ppm) * step_ppm;
    return rate_ppm;
  }
  void run(double seconds) {
    const double factor = 1.0 + (natural_ppm + rate_ppm) * 1e-6;
    clock += seconds * factor;
    boot += seconds * factor;  // the kernel steers CLOCK_BOOTTIME's rate too
    truth += seconds;
  }
  Moment moment() const { return Moment{nanoseconds{std::llround(boot * 1e9)}}; }
  double error() const { return clock - truth; }  // seconds ahead
};

// The door's part, over the fake clock.
class Session {
 public:
  explicit Session(FakeClock clock, std::uint32_t seed = 1)
      : clock_(clock), steering_(clock.rate_ppm), random_(seed) {}

  // Readings every `interval` for `span`, wobbling up to `jitter` either way; the errors after
  // `settle` of it are kept.
  void readings(seconds span, milliseconds jitter = 0ms, seconds settle = 0s,
                duration<double> interval = 1s) {
    const double end = clock_.truth + span.count();
    const double keep_from = clock_.truth + settle.count();
    while (clock_.truth + interval.count() <= end + 1e-9) {
      run(interval.count());
      const double wobble = (random_() / 4294967296.0 * 2.0 - 1.0) * jitter.count() / 1000.0;
      take(clock_.truth + wobble - clock_.clock);
      if (clock_.truth >= keep_from) errors_.push_back(std::abs(clock_.error()));
    }
  }
  // One reading `offset` seconds from the clock; what the loop decided.
  Action take(double offset) {
    const ClockSteering::Decision decision =
        steering_.reading(clock_.moment(), nanoseconds{std::llround(offset * 1e9)});
    if (decision.action == Action::Step) {
      if (steps_++ > 0 && offset < 0) ++backward_steps_;
      clock_.clock += offset;
      steering_.stepped(clock_.moment(), nanoseconds{std::llround(offset * 1e9)});
    }
    if (decision.action != Action::SetAside) {
      steering_.rate_set(clock_.moment(), clock_.set_rate(decision.rate_ppm));
      hold_left_ = decision.action == Action::Slew ? duration<double>(decision.hold).count() : 0;
    }
    lowest_rate_ = std::min(lowest_rate_, clock_.rate_ppm);
    return decision.action;
  }
  // Time passes without readings; a correction's hold that runs out meanwhile ends.
  void run(double seconds) {
    if (hold_left_ > 0 && hold_left_ <= seconds) {
      clock_.run(hold_left_);
      seconds -= hold_left_;
      hold_left_ = 0;
      steering_.rate_set(clock_.moment(), clock_.set_rate(steering_.learned_ppm()));
    } else if (hold_left_ > 0) {
      hold_left_ -= seconds;
    }
    clock_.run(seconds);
  }
  double percentile_ms(double p) {
    std::vector<double> sorted = errors_;
    std::sort(sorted.begin(), sorted.end());
    return sorted.at(static_cast<std::size_t>(p / 100.0 * (sorted.size() - 1))) * 1e3;
  }
  void forget_errors() { errors_.clear(); }

  FakeClock clock_;
  ClockSteering steering_;
  std::mt19937 random_;
  std::vector<double> errors_;  // |clock − truth|, s
  int steps_ = 0, backward_steps_ = 0;
  double lowest_rate_ = 0.0;
  double hold_left_ = 0.0;  // s until the correction ends
};

TEST(ClockSteering, TheFirstReadingIsSteppedAndTheNextSlewed) {
  Session session(FakeClock{});
  session.clock_.clock -= 0.050;
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock), Action::Step);
  EXPECT_NEAR(session.clock_.error(), 0.0, 1e-9);
  session.run(1);
  EXPECT_EQ(session.take(0.002), Action::Slew);
}

// An offset that comes after the clock has settled: how it is first taken, and that it is gone
// (within 0.1 ms) after `removed_within`, with the clock never running backwards.
struct OffsetCase {
  const char* name;
  double offset_s;        // truth − clock
  Action first;           // what the first reading after it does
  double removed_within;  // s
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.name; }

class SteeringOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(SteeringOffset, IsSteppedOrSlewedOut) {
  const OffsetCase& c = GetParam();
  Session session(FakeClock{});
  session.readings(120s);
  session.clock_.clock -= c.offset_s;  // the clock falls behind (or ahead) by the offset
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock), c.first);
  session.forget_errors();
  session.readings(seconds{static_cast<int>(c.removed_within)});
  EXPECT_LT(std::abs(session.clock_.error()), 1e-4) << session.clock_.error();
  EXPECT_GT(session.lowest_rate_, -kMostRatePpm - 1e-9);
  const bool stepped = c.first == Action::Step;
  EXPECT_EQ(session.backward_steps_, stepped && c.offset_s < 0 ? 1 : 0);
  EXPECT_EQ(session.steps_, stepped ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SteeringOffset,
                         ::testing::Values(
                             // Far off a quiet line: set aside twice, then followed, over the time
                             // constant (0.3 ms) or at 500 ppm (40 s for 20 ms).
                             OffsetCase{"PointThreeMsBehind", 0.0003, Action::SetAside, 150},
                             OffsetCase{"PointThreeMsAhead", -0.0003, Action::SetAside, 150},
                             OffsetCase{"TwentyMsBehind", 0.020, Action::SetAside, 200},
                             OffsetCase{"TwentyMsAhead", -0.020, Action::SetAside, 200},
                             // 400 ms at 500 ppm takes 800 s: slewed all the same, never stepped.
                             OffsetCase{"FourHundredMsAhead", -0.400, Action::SetAside, 1000},
                             // Beyond the step limit (500 ms).
                             OffsetCase{"SixHundredMsAhead", -0.600, Action::Step, 5},
                             OffsetCase{"SixHundredMsBehind", 0.600, Action::Step, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that wobbles ±20 ms, a clock 50 ppm fast that nobody has steered before (or, on
// Windows, rates in steps of 6.4 ppm): after 20 minutes the learned rate is within 2 ppm of
// the truth and the clock within a few ms of it, and after the first setting it was never
// stepped. Then the receiver goes away for 10 minutes: the clock drifts less than 2 ms.
struct StreamCase {
  const char* name;
  double step_ppm;
  std::uint32_t seed;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class SteeringStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SteeringStream, LearnsTheRateAndHoldsItWhenTheReceiverGoes) {
  const StreamCase& c = GetParam();
  FakeClock clock;
  clock.step_ppm = c.step_ppm;
  clock.natural_ppm = 50.0;
  Session session(clock, c.seed);
  session.readings(20min, 20ms, 5min);
  EXPECT_NEAR(session.steering_.learned_ppm(), -50.0, 2.0);
  EXPECT_LT(session.percentile_ms(95), 5.0);
  EXPECT_LT(session.percentile_ms(100), 10.0);
  EXPECT_EQ(session.steps_, 1);

  const double before = session.clock_.error();
  session.run(600);
  EXPECT_LT(std::abs(session.clock_.error() - before), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Table, SteeringStream,
                         ::testing::Values(StreamCase{"KernelSeed1", kKernelStep, 1},
                                           StreamCase{"KernelSeed2", kKernelStep, 2},
                                           StreamCase{"KernelSeed3", kKernelStep, 3},
                                           StreamCase{"WindowsTicksSeed1", kWindowsStep, 1},
                                           StreamCase{"WindowsTicksSeed2", kWindowsStep, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rate in force at start (what an earlier run left in the kernel) is where learning
// starts; a wrong one (+50 ppm given by hand) is unlearned all the same.
TEST(ClockSteering, AWrongStartRateIsUnlearned) {
  FakeClock clock;
  clock.rate_ppm = 50.0;
  Session session(clock, 4);
  session.readings(20min, 20ms);
  EXPECT_NEAR(session.steering_.learned_ppm(), 0.0, 2.0);
  EXPECT_EQ(session.steps_, 1);
}

// Back after two days away, during which the clock's own rate changed by 5 ppm (0.86 s): the
// first reading is stepped, the next ones slewed again from the rate learned before.
TEST(ClockSteering, AStepAfterALongAbsence) {
  FakeClock clock;
  clock.natural_ppm = 20.0;
  Session session(clock, 5);
  session.readings(20min, 20ms);
  session.clock_.natural_ppm = 25.0;
  session.run(2 * 86400.0);
  ASSERT_GT(std::abs(session.clock_.error()), 0.5);
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock), Action::Step);
  EXPECT_EQ(session.steps_, 2);
  EXPECT_NEAR(session.steering_.learned_ppm(), -20.0, 2.0);
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock), Action::Slew);
  session.forget_errors();
  session.readings(20min, 20ms, 10min);
  EXPECT_LT(session.percentile_ms(95), 5.0);
  EXPECT_NEAR(session.steering_.learned_ppm(), -25.0, 2.0);
  EXPECT_EQ(session.steps_, 2);
}

// A reading now and then far off the others (a stalled machine) moves nothing; three in a row
// are a clock that moved, and are followed. Inside the wobble a shift is not told from it.
TEST(ClockSteering, AWildReadingIsSetAsideAndThreeAreFollowed) {
  Session session(FakeClock{}, 6);
  session.readings(5min, 2ms);
  const double rate = session.clock_.rate_ppm;
  session.run(1);
  EXPECT_EQ(session.take(0.150), Action::SetAside);
  EXPECT_EQ(session.clock_.rate_ppm, rate);
  session.readings(10s, 2ms);
  for (int i = 0; i < 2; ++i) {
    session.run(1);
    EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock + 0.150), Action::SetAside);
  }
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock + 0.150), Action::Slew);
  EXPECT_EQ(session.clock_.rate_ppm, kMostRatePpm);
  session.run(1);
  EXPECT_EQ(session.take(session.clock_.truth - session.clock_.clock + 0.005), Action::Slew);
}

TEST(OffsetText, SaysTheOffsetAsTheTraceShowsIt) {
  EXPECT_EQ(offset_text(3'200'000ns), "+3.2 ms");
  EXPECT_EQ(offset_text(-612'000'000ns), "-612 ms");
  EXPECT_EQ(offset_text(300'000ns), "+0.300 ms");
  EXPECT_EQ(offset_text(-99'960'000ns), "-100 ms");
  EXPECT_EQ(offset_text(0ns), "+0.000 ms");
}

}  // namespace
}  // namespace kalvor
