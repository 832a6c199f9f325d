// The gate's own rules, without the engine: the median of readings on series of receiver
// lateness (jitter, one outlier, a receiver that jumps for good), a port change, and the size of
// a step in words. Confirmation and the step limit on whole streams are in form_logic_test.cpp
// and, fed by the engine itself, reading_path_test.cpp.
#include "adjust/reading_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvor {
namespace {

using namespace std::chrono;

const UtcTime kStart = sys_days{year{2025} / 6 / 1} + hours{12};
const Moment kBoot = Moment{} + hours{1};

// A receiver whose burst for second s arrives `late[s]` ms after it (ZDA and GGA together);
// each setting's error: the instant the gate passes less the true time at the GGA.
struct Lateness {
  ReadingGate gate;
  std::string port = "COM1";
  int second = 0;
  std::optional<microseconds> spread;  // of the last verdict

  void observe(int late_ms) {
    const Reading fix{kStart + seconds{second}, kBoot + seconds{second} + milliseconds{late_ms}};
    gate.observe(port, TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc}, true);
  }
  // The next second's ZDA and GGA; the setting's error in ms, or nullopt when held.
  std::optional<long long> cycle(int late_ms) {
    ++second;
    observe(late_ms);
    const Reading setting{kStart + seconds{second},
                          kBoot + seconds{second} + milliseconds{late_ms}};
    const GateVerdict v = gate.decide(port, setting, std::nullopt);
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
