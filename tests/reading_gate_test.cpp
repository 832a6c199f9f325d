// The gate's own rules, without the engine: the median of readings on series of receiver
// lateness (jitter, one outlier, a receiver that jumps for good), a port change, and the size of
// a step in words. Confirmation and the step limit on whole streams are in form_logic_test.cpp
// and, fed by the engine itself, reading_path_test.cpp.
#include "adjust/reading_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system_time.h"

namespace kalvor {
namespace {

using namespace std::chrono;

const UtcTime kStart = sys_days{year{2025} / 6 / 1} + hours{12};
const Moment kBoot = Moment{} + hours{1};
// The raw clock of these tests: no time service slews the boot clock, so it reads the same.
RawMoment raw(Moment at) { return RawMoment{at.time_since_epoch()}; }

// A receiver whose burst for second s arrives `late[s]` ms after it (ZDA and GGA together);
// each setting's error: the instant the gate passes less the true time at the GGA.
struct Lateness {
  ReadingGate gate;
  std::string port = "COM1";
  int second = 0;
  std::optional<microseconds> spread;  // of the last verdict

  void observe(int late_ms) {
    const Reading fix{kStart + seconds{second}, kBoot + seconds{second} + milliseconds{late_ms}};
    gate.observe(port, TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc}, true, raw(fix.at));
  }
  // The next second's ZDA and GGA; the setting's error in ms, or nullopt when held.
  std::optional<long long> cycle(int late_ms) {
    ++second;
    observe(late_ms);
    const Reading setting{kStart + seconds{second},
                          kBoot + seconds{second} + milliseconds{late_ms}};
    const GateVerdict v = gate.decide(port, setting, setting.utc, false);
    spread = v.spread;
    if (v.kind != GateVerdict::Kind::Pass) return std::nullopt;
    const UtcTime truth = kStart + seconds{second} + milliseconds{late_ms};
    return (v.utc - truth).count();
  }
};

TEST(ReadingGateMedian, SeriesOfLateness) {
  const struct {
    const char* name;
    int samples;
    std::vector<int> late_ms;                      // per cycle, after a first burst at 0 ms
    std::vector<std::optional<long long>> errors;  // per cycle, ms
  } cases[] = {
      // One reading per setting: each carries its own jitter.
      {"JitterOneSample", 1, {10, -10, 20, -20, 0}, {-10, 10, -20, 20, 0}},
      // The median of what there is so far, then of the last eight.
      {"JitterMedian", 8, {10, -10, 20, -20, 0}, {-10, 0, -10, 0, 0}},
      {"OneOutlierOneSample", 1, {0, 10, 150, 6, 8}, {0, -10, -150, -6, -8}},
      {"OneOutlierMedian", 8, {0, 10, 150, 6, 8}, {0, -5, -10, -8, -8}},
      // 0.5 s later for good: the first such reading is not confirmed; the next one starts a
      // new history, as the receiver or the machine changed.
      {"AReceiverThatJumpsForGood",
       8,
       {0, 10, 5, 500, 506, 508},
       {0, -5, -5, std::nullopt, -506, -507}},
      // Only the last N count.
      {"OnlyTheLastThree", 3, {0, 0, 0, 90, 90, 90}, {0, 0, 0, 0, -90, -90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lateness run;
    run.gate.set_rules(GateRules{c.samples, seconds{0}});
    run.observe(0);
    std::vector<std::optional<long long>> errors;
    for (const int late : c.late_ms) errors.push_back(run.cycle(late));
    EXPECT_EQ(errors, c.errors);
  }
}

// The spread the history shows: highest less lowest of the readings the median used; none for
// a reading on its own.
TEST(ReadingGateMedian, SpreadOfTheReadingsUsed) {
  const struct {
    int samples;
    std::vector<int> late_ms;
    std::vector<std::optional<milliseconds>> spreads;
  } cases[] = {
      {1, {10, -10}, {std::nullopt, std::nullopt}},
      {3,
       {10, -10, 20, -20},
       {milliseconds{0}, milliseconds{20}, milliseconds{30}, milliseconds{40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    Lateness run;
    run.gate.set_rules(GateRules{c.samples, seconds{0}});
    run.observe(0);
    std::vector<std::optional<milliseconds>> spreads;
    for (const int late : c.late_ms) {
      run.cycle(late);
      spreads.push_back(run.spread ? std::optional(duration_cast<milliseconds>(*run.spread))
                                   : std::nullopt);
    }
    EXPECT_EQ(spreads, c.spreads);
  }
}

TEST(ReadingGateMedian, AnotherPortStartsAfresh) {
  Lateness run;
  run.gate.set_rules(GateRules{8, seconds{0}});
  run.observe(0);
  EXPECT_EQ(run.cycle(100), -100);
  run.port = "COM2";
  EXPECT_EQ(run.cycle(0), std::nullopt) << "nothing before it on this port";
  EXPECT_EQ(run.cycle(0), 0) << "the old port's readings are gone";
}

// A time sentence whose date the engine moved past the week rollover is used only near the
// computer's clock (MAXSTEP, or 1000 s when it is 0), or on a clock before the build date
// within 2 years after it; for doors that set the clock and for those that feed another time
// service alike. Two confirmed ZDAs a second apart, then the setting of the second.
TEST(ReadingGateWeekRollover, TheCorrectedTimeMustLieNearTheClock) {
  const sys_days build = year{2027} / 1 / 4;
  const UtcTime corrected = sys_days{year{2027} / 3 / 1} + hours{12};  // what the receiver means
  const std::string fixed = "COM1: the receiver's date is 1024 weeks behind; corrected.";
  const std::string by_hand =
      "COM1: the receiver's date is 1024 weeks behind; corrected, it is still far from this "
      "computer's clock: set the clock once by hand.";
  const struct {
    const char* name;
    seconds max_step;
    UtcTime clock;  // the computer's clock at the setting
    bool clock_door;
    GateVerdict::Kind kind;
    std::string status;
  } cases[] = {
      {"WithinMaxStep", seconds{60}, corrected - seconds{59}, true, GateVerdict::Kind::Pass, fixed},
      {"BeyondMaxStep", seconds{60}, corrected + seconds{61}, true, GateVerdict::Kind::Hold,
       by_hand},
      {"NoMaxStepWithin1000s", seconds{0}, corrected - seconds{999}, true, GateVerdict::Kind::Pass,
       fixed},
      {"NoMaxStepBeyond1000s", seconds{0}, corrected - seconds{1001}, true, GateVerdict::Kind::Hold,
       by_hand},
      {"FeederNear", seconds{1000}, corrected + seconds{5}, false, GateVerdict::Kind::Pass, fixed},
      {"FeederFarIsNotPassedOnUnchecked", seconds{1000}, corrected + hours{30}, false,
       GateVerdict::Kind::Hold, by_hand},
      // A clock after the build date that is far off: its owner sets it once by hand.
      {"ClockAfterTheBuildFarOff", seconds{1000}, sys_days{year{2027} / 1 / 20}, true,
       GateVerdict::Kind::Hold, by_hand},
      // A clock before the build date has lost its time: the step limit's cycles then decide.
      {"DeadClockStepWaitsForCycles", seconds{1000}, sys_days{year{2000} / 1 / 1}, true,
       GateVerdict::Kind::Repeat, "COM1: waiting to confirm a step of 9921 days 12 h."},
      {"DeadClockFeeder", seconds{1000}, sys_days{year{2000} / 1 / 1}, false,
       GateVerdict::Kind::Pass, fixed},
      {"DeadClockNoMaxStep", seconds{0}, build - days{1}, true, GateVerdict::Kind::Pass, fixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingGate gate;
    gate.set_rules(GateRules{1, c.max_step, build});
    for (int s = 0; s < 2; ++s) {
      const Reading fix{corrected + seconds{s}, kBoot + seconds{s}};
      gate.observe("COM1", TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc, 1024}, true,
                   raw(fix.at));
    }
    const GateVerdict v = gate.decide("COM1", Reading{corrected + seconds{1}, kBoot + seconds{1}},
                                      c.clock + seconds{1}, c.clock_door);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.status, c.status);
  }
}

// Past the build date by more than 2 years, a clock that lost its time is not set from it.
TEST(ReadingGateWeekRollover, ADeadClockTakesOnlyTwoYearsAfterTheBuild) {
  const sys_days build = year{2027} / 1 / 4;
  const struct {
    UtcTime corrected;
    GateVerdict::Kind kind;
  } cases[] = {
      {sys_days{year{2028} / 12 / 31}, GateVerdict::Kind::Pass},
      {sys_days{year{2029} / 1 / 10}, GateVerdict::Kind::Hold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_utc(c.corrected));
    ReadingGate gate;
    gate.set_rules(GateRules{1, seconds{0}, build});
    for (int s = 0; s < 2; ++s) {
      const Reading fix{c.corrected + seconds{s}, kBoot + seconds{s}};
      gate.observe("COM1", TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc, 2048}, true,
                   raw(fix.at));
    }
    const GateVerdict v = gate.decide("COM1", Reading{c.corrected + seconds{1}, kBoot + seconds{1}},
                                      sys_days{year{1980} / 1 / 6}, true);
    EXPECT_EQ(v.kind, c.kind);
  }
}

// The correction is said on the status line once, again when its size changes, and in the
// trace at every setting; the confirmation and the rate see the corrected time like any other.
TEST(ReadingGateWeekRollover, SaidOnceTracedAlways) {
  const sys_days build = year{2027} / 1 / 4;
  const UtcTime corrected = sys_days{year{2027} / 3 / 1} + hours{12};
  ReadingGate gate;
  gate.set_rules(GateRules{1, seconds{1000}, build});
  int second = 0;
  const auto cycle = [&](int weeks) {
    const Reading fix{corrected + seconds{second}, kBoot + seconds{second}};
    gate.observe("COM1", TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc, weeks}, true,
                 raw(fix.at));
    ++second;
    return gate.decide("COM1", fix, fix.utc, true);
  };
  const GateVerdict first = cycle(1024);
  EXPECT_EQ(first.kind, GateVerdict::Kind::Hold) << "nothing before it to confirm it";
  EXPECT_EQ(first.status, "");
  const GateVerdict second_one = cycle(1024);
  EXPECT_EQ(second_one.kind, GateVerdict::Kind::Pass);
  EXPECT_EQ(second_one.status, "COM1: the receiver's date is 1024 weeks behind; corrected.");
  EXPECT_EQ(second_one.trace,
            "the ZDA's date is 1024 weeks behind: corrected (it named 2007-07-16)");
  const GateVerdict third = cycle(1024);
  EXPECT_EQ(third.kind, GateVerdict::Kind::Pass);
  EXPECT_EQ(third.status, "") << "said once";
  EXPECT_EQ(third.trace, second_one.trace);
  EXPECT_EQ(cycle(2048).status, "COM1: the receiver's date is 2048 weeks behind; corrected.");
  gate.forget();  // Connect
  cycle(1024);
  EXPECT_EQ(cycle(1024).status, "COM1: the receiver's date is 1024 weeks behind; corrected.");
}

TEST(ReadingGateWords, TheSizeOfAStep) {
  const struct {
    milliseconds step;
    const char* words;
  } cases[] = {
      {seconds{45}, "45 s"},
      {-seconds{45}, "45 s"},
      {minutes{17} + seconds{5}, "17 min 05 s"},
      {hours{2} + minutes{3}, "2 h 03 min"},
      {seconds{3599} + milliseconds{700}, "1 h 00 min"},
      {hours{26}, "1 day 02 h"},
      {hours{24 * 1095} - milliseconds{300}, "1095 days 00 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_in_words(c.step), c.words) << c.step.count();
}

}  // namespace
}  // namespace kalvor
