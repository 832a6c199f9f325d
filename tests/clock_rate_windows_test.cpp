// The clock's rate on Windows over a fake of the system's time-adjustment calls that keeps
// their documented rules: an adjustment added per tick of a fixed increment, both in the same
// units (100 ns per tick for the older pair, finer for the precise one), the rate being their
// ratio. The real calls are only read here: nothing in a test steers this machine's clock (and
// Wine reports a tick of its own but never slews the host).
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock_rate_windows.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

// A system's time adjustment: what the calls read and write.
struct FakeSystem {
  bool precise = false;  // the precise pair exists
  std::uint64_t adjustment = 156250;
  std::uint64_t increment = 156250;
  bool disabled = true;
  DWORD set_error = ERROR_SUCCESS;  // the set calls fail with this (ERROR_SUCCESS: they work)
  bool right = true;                // the right to change the time can be enabled

  struct Write {
    bool precise;
    std::uint64_t adjustment;
    bool disabled;
    friend bool operator==(const Write&, const Write&) = default;
  };
  std::vector<Write> writes;

  BOOL write(bool through_precise, std::uint64_t value, BOOL off) {
    if (set_error != ERROR_SUCCESS) {
      SetLastError(set_error);
      return FALSE;
    }
    writes.push_back({through_precise, value, off != FALSE});
    adjustment = value;
    disabled = off != FALSE;
    return TRUE;
  }

  TimeAdjustmentCalls calls() {
    TimeAdjustmentCalls c;
    if (precise) {
      c.get_precise = [this](DWORD64* a, DWORD64* i, BOOL* d) {
        *a = adjustment;
        *i = increment;
        *d = disabled;
        return TRUE;
      };
      c.set_precise = [this](DWORD64 a, BOOL d) { return write(true, a, d); };
    }
    c.get = [this](DWORD* a, DWORD* i, BOOL* d) {
      // The older pair reads the same state in 100 ns units (here: as stored).
      *a = static_cast<DWORD>(adjustment);
      *i = static_cast<DWORD>(increment);
      *d = disabled;
      return TRUE;
    };
    c.set = [this](DWORD a, BOOL d) { return write(false, a, d); };
    c.enable_right = [this] {
      return right ? Result::success()
                   : Result::failure(system_error_text(ERROR_NOT_ALL_ASSIGNED),
                                     Failure::NotPermitted);
    };
    return c;
  }
};

// The ppm the fake's clock runs at, from its own state.
double running_ppm(const FakeSystem& system) {
  if (system.disabled) return 0.0;
  return (static_cast<double>(system.adjustment) / static_cast<double>(system.increment) - 1.0) *
         1e6;
}

struct RateCase {
  const char* name;
  bool precise;
  std::uint64_t increment;   // in the pair's units
  double ppm;                // asked
  std::uint64_t adjustment;  // written
  friend void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }
};

// 100 ns per 15.625 ms tick: one unit is 6.4 ppm, so the rate comes in those steps. The precise
// pair's units are finer (what a system reports there differs: only the ratio counts).
const RateCase kRateCases[] = {
    {"OlderPairNominal", false, 156250, 0.0, 156250},
    {"OlderPairOneUnitFast", false, 156250, 6.4, 156251},
    {"OlderPairRoundsToTheNearestUnit", false, 156250, 3.3, 156251},
    {"OlderPairRoundsDownBelowHalfAUnit", false, 156250, 3.1, 156250},
    {"OlderPairSlow", false, 156250, -50.0, 156242},
    {"OlderPairAtTheLimit", false, 156250, 500.0, 156328},
    {"OlderPairOneMillisecondTick", false, 10000, -500.0, 9995},
    {"PreciseFineUnits", true, 10'000'000, 3.2, 10'000'032},
    {"PreciseSlow", true, 10'000'000, -0.3, 9'999'997},
    {"PreciseOtherUnits", true, 1'000'000'000, 12.345678, 1'000'012'346},
    {"PreciseAtTheLimit", true, 10'000'000, -500.0, 9'995'000},
};

class ClockRateWindowsRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ClockRateWindowsRates, WritesTheRatioAndReadsItBack) {
  const RateCase& c = GetParam();
  FakeSystem system;
  system.precise = c.precise;
  system.increment = system.adjustment = c.increment;
  const auto rate = make_windows_clock_rate(system.calls());

  ASSERT_TRUE(rate->set_rate(c.ppm).ok);
  ASSERT_EQ(system.writes.size(), 1u);
  EXPECT_EQ(system.writes[0], (FakeSystem::Write{c.precise, c.adjustment, false}));
  const ResultOf<double> read = rate->rate();
  ASSERT_TRUE(read.ok) << read.reason;
  // What is read is what the clock does: the asked rate within half a unit.
  EXPECT_NEAR(read.value, running_ppm(system), 1e-6);
  EXPECT_LE(std::abs(read.value - c.ppm), 0.5e6 / static_cast<double>(c.increment) + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockRateWindowsRates, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockRateWindows, ReadsNoRateWhileTheAdjustmentIsDisabled) {
  FakeSystem system;
  system.adjustment = 156300;  // what the system reports while disabled is not applied
  const ResultOf<double> read = make_windows_clock_rate(system.calls())->rate();
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, 0.0);
}

TEST(ClockRateWindows, ReadsTheRateAnotherProgramSet) {
  FakeSystem system;
  system.disabled = false;
  system.adjustment = 156249;
  const ResultOf<double> read = make_windows_clock_rate(system.calls())->rate();
  ASSERT_TRUE(read.ok);
  EXPECT_NEAR(read.value, -6.4, 1e-6);
}

TEST(ClockRateWindows, UsesThePrecisePairWhereTheSystemHasIt) {
  FakeSystem system;
  system.precise = true;
  const auto rate = make_windows_clock_rate(system.calls());
  ASSERT_TRUE(rate->set_rate(1.0).ok);
  ASSERT_TRUE(rate->release().ok);
  ASSERT_EQ(system.writes.size(), 2u);
  EXPECT_TRUE(system.writes[0].precise && system.writes[1].precise);
}

// What was there before the first set_rate comes back, however often the rate was set since.
struct ReleaseCase {
  const char* name;
  std::uint64_t adjustment;
  bool disabled;
  friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }
};
const ReleaseCase kReleaseCases[] = {
    {"TheSystemsOwnKeeping", 156250, true},
    {"AnotherProgramsAdjustment", 156253, false},
};

class ClockRateWindowsRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ClockRateWindowsRelease, GivesBackWhatWasThereBeforeTheFirstSetting) {
  const ReleaseCase& c = GetParam();
  FakeSystem system;
  system.adjustment = c.adjustment;
  system.disabled = c.disabled;
  const auto rate = make_windows_clock_rate(system.calls());
  ASSERT_TRUE(rate->set_rate(40.0).ok);
  ASSERT_TRUE(rate->set_rate(-12.8).ok);
  ASSERT_TRUE(rate->release().ok);
  EXPECT_EQ(system.adjustment, c.adjustment);
  EXPECT_EQ(system.disabled, c.disabled);
  // Given back once: a second release writes nothing (the adjustment may be another's by then).
  const std::size_t writes = system.writes.size();
  system.adjustment = 156260;
  system.disabled = false;
  ASSERT_TRUE(rate->release().ok);
  EXPECT_EQ(system.writes.size(), writes);
  // Steered again, it remembers anew.
  ASSERT_TRUE(rate->set_rate(0.0).ok);
  ASSERT_TRUE(rate->release().ok);
  EXPECT_EQ(system.adjustment, 156260u);
  EXPECT_FALSE(system.disabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockRateWindowsRelease, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's own process slews when no clock service serves: when it ends (its door is
// destroyed), Windows gets back what it had.
TEST(ClockRateWindows, GivesBackWhenDestroyed) {
  FakeSystem system;
  {
    const auto rate = make_windows_clock_rate(system.calls());
    ASSERT_TRUE(rate->set_rate(-25.6).ok);
    EXPECT_FALSE(system.disabled);
  }
  EXPECT_TRUE(system.disabled);
  EXPECT_EQ(system.adjustment, 156250u);
  EXPECT_EQ(system.writes.size(), 2u);
}

TEST(ClockRateWindows, ReleaseWithoutSteeringChangesNothing) {
  FakeSystem system;
  system.disabled = false;
  system.adjustment = 156240;
  ASSERT_TRUE(make_windows_clock_rate(system.calls())->release().ok);
  EXPECT_TRUE(system.writes.empty());
}

TEST(ClockRateWindows, RefusesARateBeyondTheLimitAndWritesNothing) {
  FakeSystem system;
  const auto rate = make_windows_clock_rate(system.calls());
  for (const double ppm : {500.001, -600.0, std::nan("")}) {
    const Result refused = rate->set_rate(ppm);
    EXPECT_FALSE(refused.ok) << ppm;
    EXPECT_FALSE(refused.reason.empty());
  }
  EXPECT_TRUE(system.writes.empty());
  EXPECT_TRUE(rate->release().ok);
  EXPECT_TRUE(system.writes.empty());
}

TEST(ClockRateWindows, FailuresCarryTheSystemsReasonAndRememberNothing) {
  FakeSystem system;
  system.set_error = ERROR_PRIVILEGE_NOT_HELD;
  const auto rate = make_windows_clock_rate(system.calls());
  const Result refused = rate->set_rate(10.0);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.why, Failure::NotPermitted);
  EXPECT_EQ(refused.reason, system_error_text(ERROR_PRIVILEGE_NOT_HELD));
  // Nothing was steered, so nothing is given back later, even once writes work.
  system.set_error = ERROR_SUCCESS;
  system.adjustment = 156255;
  system.disabled = false;
  ASSERT_TRUE(rate->release().ok);
  EXPECT_TRUE(system.writes.empty());
}

TEST(ClockRateWindows, WithoutTheRightNothingIsWritten) {
  FakeSystem system;
  system.right = false;
  const Result refused = make_windows_clock_rate(system.calls())->set_rate(1.0);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.why, Failure::NotPermitted);
  EXPECT_TRUE(system.writes.empty());
}

TEST(ClockRateWindows, ATickOfNoLengthIsNoRate) {
  FakeSystem system;
  system.increment = 0;
  system.disabled = false;
  const auto rate = make_windows_clock_rate(system.calls());
  EXPECT_FALSE(rate->rate().ok);
  EXPECT_FALSE(rate->set_rate(1.0).ok);
  EXPECT_TRUE(system.writes.empty());
}

// The real calls, read only: this system has one pair or the other and reports a tick.
TEST(ClockRateWindows, TheSystemsCallsReportARate) {
  const TimeAdjustmentCalls calls = system_time_adjustment_calls();
  EXPECT_TRUE(calls.get && calls.set && calls.enable_right);
  EXPECT_EQ(static_cast<bool>(calls.get_precise), static_cast<bool>(calls.set_precise));
  const ResultOf<double> read = make_system_clock_rate()->rate();
  ASSERT_TRUE(read.ok) << read.reason;
  EXPECT_LE(std::abs(read.value), kMostRatePpm);
}

}  // namespace
}  // namespace kalvor
