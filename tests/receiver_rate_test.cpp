// The receiver's rate against the raw clock: receivers that run fast or slow are caught, those
// whose sentences only wobble are not, and a jump starts the fit afresh.
#include "adjust/receiver_rate.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace kalvor {
namespace {

using namespace std::chrono;

const RawMoment kBoot = RawMoment{} + hours{5};

// A receiver that sends one sentence a second for `span`, whose time runs `ppm` fast and whose
// sentences arrive with a uniform wobble of ±`wobble_ms`. The first second at which the rate
// was judged too high, or nullopt.
std::optional<int> first_refusal(double ppm, int wobble_ms, seconds span, unsigned seed) {
  ReceiverRate rate;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> wobble(-wobble_ms * 1000.0, wobble_ms * 1000.0);
  for (int s = 0; s < span.count(); ++s) {
    // d = receiver's time − raw clock: its rate error, less the wobble of the arrival.
    const microseconds d{static_cast<long long>(s * ppm - wobble(random))};
    rate.add(kBoot + seconds{s}, d);
    if (const auto judgement = rate.judge(); judgement && judgement->too_high) return s;
  }
  return std::nullopt;
}

TEST(ReceiverRate, CatchesReceiversThatRunFastOrSlowAndNoOther) {
  const struct {
    const char* name;
    double ppm;
    int wobble_ms;
    std::optional<int> refused_by;  // seconds; nullopt: never in 15 minutes
  } cases[] = {
      {"OnePercentFast", 10000, 20, 120},
      {"OnePercentFastAndWobbling", 10000, 170, 120},
      {"OnePercentSlow", -10000, 20, 120},
      {"ATenthOfAPercentFast", 1000, 5, 120},
      {"TrueRateWobbling", 0, 170, std::nullopt},
      {"TrueRateSteady", 0, 1, std::nullopt},
      // A machine's oscillator that is poor but working.
      {"WithinWhatAMachineDrifts", 100, 20, std::nullopt},
  };
  for (const auto& c : cases) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      const std::optional<int> refused = first_refusal(c.ppm, c.wobble_ms, minutes{15}, seed);
      if (c.refused_by) {
        ASSERT_TRUE(refused.has_value()) << c.name << " seed " << seed;
        EXPECT_GE(*refused, 60) << c.name << ": judged before a minute of sentences";
        EXPECT_LE(*refused, *c.refused_by) << c.name << " seed " << seed;
      } else {
        EXPECT_EQ(refused, std::nullopt) << c.name << " seed " << seed;
      }
    }
  }
}

TEST(ReceiverRate, AJumpStartsTheFitAfresh) {
  ReceiverRate rate;
  for (int s = 0; s < 120; ++s) rate.add(kBoot + seconds{s}, microseconds{0});
  ASSERT_TRUE(rate.judge().has_value());
  EXPECT_FALSE(rate.judge()->too_high);
  // The receiver jumps 5 h for good: its first sentence after the jump is not confirmed.
  rate.restart();
  EXPECT_EQ(rate.judge(), std::nullopt) << "a new run is judged only after a minute";
  for (int s = 120; s < 240; ++s) rate.add(kBoot + seconds{s}, hours{5});
  ASSERT_TRUE(rate.judge().has_value());
  EXPECT_FALSE(rate.judge()->too_high) << "a lasting jump is no rate";
}

TEST(ReceiverRate, OnlyTheLastTenMinutesCount) {
  // Twenty minutes 1 % fast, then true: ten minutes later the fast part has dropped out.
  ReceiverRate rate;
  long long d = 0;
  int s = 0;
  for (; s < 1200; ++s) rate.add(kBoot + seconds{s}, microseconds{d += 10'000});
  ASSERT_TRUE(rate.judge()->too_high);
  for (; s < 1200 + 300; ++s) rate.add(kBoot + seconds{s}, microseconds{d});
  EXPECT_TRUE(rate.judge()->too_high) << "five fast minutes still in the window";
  for (; s < 1200 + 620; ++s) rate.add(kBoot + seconds{s}, microseconds{d});
  EXPECT_FALSE(rate.judge()->too_high);
  EXPECT_NEAR(rate.judge()->ppm, 0, 1);
}

}  // namespace
}  // namespace kalvor
