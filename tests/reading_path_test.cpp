// The road below the windows, driven by the engine itself: sentences fed to an adjustment
// cycle reach the gate with no window in between, and what passes reaches a recording door.
// Whole cycles, one a second, as a receiver sends them: confirmation by the sentence before,
// the step limit and a door that feeds another time service, a ZDA and an RMC that disagree,
// and a taken sentence that is no longer the last of its kind.
#include "adjust/reading_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "adjust/engine.h"
#include "adjust/status_texts.h"
#include "platform/system_time.h"
#include "recording_clock.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using testing::RecordingClockSetter;

const Moment kBoot = Moment{} + hours{1};
const UtcTime kNoon = sys_days{year{2025} / 6 / 15} + hours{12};  // the receiver's first second
constexpr milliseconds kLate{120};     // each burst's ZDA line feed after its second began
constexpr milliseconds kGgaAfter{30};  // the GGA's line feed after the ZDA's

// "$GPZDA,120003.00,15,06,2025,00,00" for second 3 after noon.
std::string zda(int second) {
  const SYSTEMTIME t = utc_fields(kNoon + seconds{second});
  char text[64];
  std::snprintf(text, sizeof text, "$GPZDA,%02d%02d%02d.00,15,06,2025,00,00\n", t.wHour, t.wMinute,
                t.wSecond);
  return text;
}
// The ZDA of second `second` with its date `weeks` weeks early: "$GPZDA,120003.00,30,10,2005,..."
// for 1024 (the time of day is the true one).
std::string zda_behind(int second, int weeks) {
  const SYSTEMTIME t = utc_fields(kNoon + seconds{second} - std::chrono::weeks{weeks});
  char text[64];
  std::snprintf(text, sizeof text, "$GPZDA,%02d%02d%02d.00,%02d,%02d,%04d,00,00\n", t.wHour,
                t.wMinute, t.wSecond, t.wDay, t.wMonth, t.wYear);
  return text;
}
// An RMC with a fix for second `second`, its date on `day` of June 2025.
std::string rmc(int second, int day = 15) {
  const SYSTEMTIME t = utc_fields(kNoon + seconds{second});
  char text[96];
  std::snprintf(text, sizeof text,
                "$GPRMC,%02d%02d%02d.00,A,3540.0,N,13945.0,E,0.0,0.0,%02d0625,,,A\n", t.wHour,
                t.wMinute, t.wSecond, day);
  return text;
}

// The window's part of a cycle, reduced to what the engine asks of it; and what the road
// tells a window.
class Host final : public CycleHost, public ReadingWatcher {
 public:
  void set_status_line(const std::string& text) override { status = text; }
  void take_gps_time(const Reading& /*fix*/) override {}
  void show_gps_time() override {}
  std::string offset_text() const override { return offset; }
  void reading_status(const std::string& text) override { status = text; }
  void reading_noted(const std::string& text) override { notes.push_back(text); }

  std::string offset = "250";
  std::string status;
  std::vector<std::string> notes;
};

// A door that feeds another time service: the step limit does not apply to it.
class FeederDoor final : public TimeSink {
 public:
  Result take(const Reading& reading) override {
    readings.push_back(reading);
    return Result::success();
  }
  std::string way() const override { return "fed"; }
  bool sets_clock() const override { return false; }
  std::vector<Reading> readings;
};

// How the clocks of a road run against true time, which the raw clock keeps: the receiver
// `receiver_ppm` fast, and the boot clock (with the computer's, as the kernel slews both)
// `slew_ppm` fast from `slew_from` for `slew_for` (true time since kBoot). All 0: in step.
struct Rates {
  double receiver_ppm = 0;
  double slew_ppm = 0;
  nanoseconds slew_from{};
  nanoseconds slew_for{};

  // True time since kBoot → boot clock since kBoot.
  nanoseconds boot_of(nanoseconds t) const {
    const nanoseconds slewed = std::clamp(t - slew_from, nanoseconds{0}, slew_for);
    return t + nanoseconds{std::llround(static_cast<double>(slewed.count()) * slew_ppm * 1e-6)};
  }
  // Boot clock since kBoot → true time since kBoot.
  nanoseconds true_of(nanoseconds b) const {
    if (slew_ppm == 0 || b <= slew_from) return b;
    const nanoseconds slew_end = boot_of(slew_from + slew_for) - slew_from;
    if (b - slew_from >= slew_end) return b - (slew_end - slew_for);
    return slew_from + nanoseconds{std::llround(static_cast<double>((b - slew_from).count()) /
                                                (1 + slew_ppm * 1e-6))};
  }
  // When the receiver's second `second` begins, true time since kBoot.
  nanoseconds second_at(int second) const {
    return nanoseconds{std::llround(second * 1e9 / (1 + receiver_ppm * 1e-6))};
  }
};

const RawMoment kRaw = RawMoment{} + hours{7};  // the raw clock at kBoot

// Cycles on one port through the engine and the path; the computer's clock runs `clock_off`
// from the receiver's time (plus the offset), which is late by kLate.
struct Road {
  explicit Road(TimeSink& door, Rates rates = {})
      : rates(rates),
        path(
            door, [this] { return clock_now(); }, [this] { return boot; },
            [this] { return kRaw + this->rates.true_of(boot - kBoot); }) {
    path.set_watcher(&host);
  }

  // Second `second`'s burst: `lines` read `kLate` after the second began, then its GGA.
  // Returns how the cycle stands after it.
  Progress burst(int second, const std::string& lines) {
    const Moment at = kBoot + rates.boot_of(rates.second_at(second) + kLate);
    boot = at + kGgaAfter + milliseconds{5};  // the door is reached 5 ms after the GGA
    if (!cycle) {
      path.cycle_starts("COM3");
      cycle.emplace(host, path, rules, at - seconds{2});  // RMC taken without waiting
    }
    cycle->feed(lines, at);
    const Progress progress = cycle->feed("$GPGGA\n", at + kGgaAfter);
    if (progress != Progress::Reading) cycle.reset();
    return progress;
  }
  // Second `second` of a receiver with a pulse on DCD (100 ms high at the second's start,
  // unless `pulse` is false), then its ZDA kLate after it and its GGA; a new cycle opens
  // 0.5 s before the pulse, or `opened_after` after it.
  Progress pulsed(int second, bool pulse = true, std::string lines = {},
                  std::optional<milliseconds> opened_after = std::nullopt) {
    const Moment start = kBoot + seconds{second};
    if (!cycle) {
      boot = start + opened_after.value_or(-milliseconds{500});
      path.cycle_starts("COM3");
      cycle.emplace(host, path, CycleRules{}, boot);
    }
    if (pulse) {
      path.pulse_edge(LineEdge{start, PulseLine::Dcd, true});
      path.pulse_edge(LineEdge{start + milliseconds{100}, PulseLine::Dcd, false});
    }
    const Moment at = start + kLate;
    boot = at + kGgaAfter + milliseconds{5};
    cycle->feed(lines.empty() ? zda(second) : lines, at);
    const Progress progress = cycle->feed("$GPGGA\n", at + kGgaAfter);
    if (progress != Progress::Reading) cycle.reset();
    return progress;
  }
  UtcTime clock_now() const {
    return kNoon + floor<milliseconds>(boot - kBoot) + milliseconds{std::stoi(host.offset)} +
           clock_off;
  }

  Rates rates;
  Host host;
  ReadingPath path;
  Moment boot = kBoot;
  milliseconds clock_off{};
  CycleRules rules;
  std::optional<AdjustmentCycle> cycle;
};

// What the door should get for second `second`: its time plus the offset, as at its GGA.
Reading setting_of(int second, milliseconds offset = milliseconds{250}) {
  return Reading{kNoon + seconds{second} + offset, kBoot + seconds{second} + kLate + kGgaAfter};
}

TEST(ReadingPath, TheEnginesSettingReachesTheDoorOnceConfirmed) {
  RecordingClockSetter door;
  door.result = Result::success();
  Road road(door);
  EXPECT_EQ(road.burst(0, zda(0)), Progress::Reading) << "no ZDA before it: held, reading on";
  EXPECT_TRUE(door.readings.empty());
  EXPECT_EQ(road.host.notes,
            std::vector<std::string>{"reading refused: not confirmed: no ZDA before it"});
  EXPECT_EQ(road.burst(1, zda(1)), Progress::Done);
  ASSERT_EQ(door.readings.size(), 1u);
  EXPECT_EQ(door.readings[0], setting_of(1));
  EXPECT_EQ(door.readings[0].kind, Evidence::Sentence);
}

// A refused setting: the door's reason is what the cycle reports.
TEST(ReadingPath, TheDoorsAnswerComesBack) {
  RecordingClockSetter door;
  door.result = Result::failure("Operation not permitted", Failure::NotPermitted);
  Road road(door);
  road.burst(0, zda(0));
  EXPECT_EQ(road.burst(1, zda(1)), Progress::Done);
  EXPECT_EQ(road.host.status, std::string(texts::kClockNotSet) + "Operation not permitted");
}

// A slewing door: the status line says what the clock is doing after each reading.
class SlewingDoor final : public TimeSink {
 public:
  Result take(const Reading& /*reading*/) override { return Result::success(); }
  std::string way() const override { return "slewed"; }
  std::optional<ClockAction> action() const override { return next; }
  std::optional<ClockAction> next;
};

TEST(ReadingPath, ASlewingDoorSaysWhatTheClockIsDoing) {
  const struct {
    ClockAction action;
    std::string status;
  } cases[] = {
      {{ClockDid::Slewed, 3'200'000ns}, "Slewing the clock by +3.2 ms."},
      {{ClockDid::Stepped, -612ms}, "Clock stepped by -612 ms."},
      {{ClockDid::SetAside, 48ms}, "A reading far off the others was set aside: +48.0 ms."},
      {{ClockDid::LeftAlone, 0ns}, texts::kNothingSlewed},
  };
  for (const auto& c : cases) {
    SlewingDoor door;
    door.next = c.action;
    Road road(door);
    road.burst(0, zda(0));
    EXPECT_EQ(road.burst(1, zda(1)), Progress::Done);
    EXPECT_EQ(road.host.status, c.status);
  }
}

// The step limit counts cycles for a door that sets this computer's clock, none for a feeder.
TEST(ReadingPath, ALargeStepWaitsForThreeCyclesWhereTheClockIsSet) {
  const milliseconds off = -hours{2};  // the computer's clock two hours behind
  RecordingClockSetter clock_door;
  clock_door.result = Result::success();
  FeederDoor feeder;
  const struct {
    TimeSink* door;
    std::vector<Progress> cycles;  // the confirmed cycles' ends, one a second
  } cases[] = {
      {&clock_door, {Progress::Repeat, Progress::Repeat, Progress::Done}},
      {&feeder, {Progress::Done}},
  };
  for (const auto& c : cases) {
    Road road(*c.door);
    road.clock_off = off;
    road.path.gate().set_rules(GateRules{1, seconds{1000}});
    road.burst(0, zda(0));
    std::vector<Progress> ends;
    for (int second = 1; second <= static_cast<int>(c.cycles.size()); ++second) {
      ends.push_back(road.burst(second, zda(second)));
    }
    EXPECT_EQ(ends, c.cycles) << c.door->way();
  }
  EXPECT_EQ(clock_door.readings, std::vector<Reading>{setting_of(3)});
  EXPECT_EQ(feeder.readings, std::vector<Reading>{setting_of(1)});
}

// A ZDA and an RMC of one burst whose dates differ: neither is used, and the window says so.
TEST(ReadingPath, ZdaAndRmcOfOneBurstThatDisagreeSetNothing) {
  RecordingClockSetter door;
  door.result = Result::success();
  Road road(door);
  road.burst(0, zda(0) + rmc(0));
  EXPECT_EQ(road.burst(1, zda(1) + rmc(1, 16)), Progress::Reading);
  EXPECT_TRUE(door.readings.empty());
  EXPECT_EQ(road.host.status, std::string("COM3") + texts::kTimesDisagree);
}

// The gate follows which sentence the engine took: an RMC taken, then another RMC the engine
// did not take (a ZDA came between, refused for its year), leaves nothing confirmed to set.
TEST(ReadingPath, ATakenSentenceFollowedByAnotherOfItsKindIsRefused) {
  RecordingClockSetter door;
  door.result = Result::success();
  Road road(door);
  road.burst(0, rmc(0));
  road.host.notes.clear();
  const std::string refused_zda = "$GPZDA,120001.00,15,06,1980,00,00\n";
  EXPECT_EQ(road.burst(1, rmc(1) + refused_zda + rmc(2)), Progress::Reading);
  EXPECT_TRUE(door.readings.empty());
  EXPECT_EQ(road.host.notes, std::vector<std::string>{
                                 "reading refused: its time sentence was not the last one read"});
}

// The receiver's rate is measured on the raw clock: a time service that slews the boot clock
// with the computer's (the slewing door at its most, chrony at its most) leaves a true receiver
// set from every cycle; a receiver 1 % fast is refused within two minutes, also when the boot
// clock runs fast along with it.
TEST(ReadingPath, TheReceiversRateIsTheRawClocksNotTheSlewedBootClocks) {
  const std::string refused = "COM3: the receiver's time runs 1.00 % fast; nothing is set from it.";
  const struct {
    const char* name;
    Rates rates;
    int seconds;      // the session's length, a cycle a second
    bool is_refused;  // the receiver's rate is refused
  } cases[] = {
      {"slewing door, 500 ppm fast for 10 min", {0, 500, seconds{60}, minutes{10}}, 720, false},
      {"slewing door, 500 ppm slow for 10 min", {0, -500, seconds{60}, minutes{10}}, 720, false},
      {"chrony, 0.3 s back at 83,333 ppm", {0, -83'333, seconds{120}, 3600ms}, 300, false},
      {"chrony, 5 s on at 83,333 ppm", {0, 83'333, seconds{120}, seconds{60}}, 300, false},
      {"receiver 1 % fast", {10'000, 0, {}, {}}, 180, true},
      {"receiver 1 % fast, boot clock 1 % fast too", {10'000, 10'000, {}, hours{1}}, 180, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClockSetter door;
    door.result = Result::success();
    Road road(door, c.rates);
    road.path.gate().set_rules(GateRules{1, seconds{0}});
    for (int second = 0; second < c.seconds; ++second) road.burst(second, zda(second));
    const auto rate_notes = std::count_if(
        road.host.notes.begin(), road.host.notes.end(),
        [](const std::string& note) { return note.find("time runs") != std::string::npos; });
    if (!c.is_refused) {
      EXPECT_EQ(door.readings.size(), static_cast<std::size_t>(c.seconds - 1));
      EXPECT_EQ(rate_notes, 0);
      continue;
    }
    EXPECT_EQ(road.host.status, refused);
    ASSERT_FALSE(door.readings.empty());
    const nanoseconds last = c.rates.true_of(door.readings.back().at - kBoot);
    EXPECT_GE(last, seconds{59}) << "refused before a minute of sentences could show a rate";
    EXPECT_LE(last, seconds{120}) << "still set after two minutes";
  }
}

// A receiver 1024 weeks behind, built before its true date: the corrected time reaches the
// door where it lies near the computer's clock, and for no door where it does not (a door that
// feeds another time service included: the path reads the clock for it too).
TEST(ReadingPath, AReceiverBehindByTheWeekRolloverIsCorrectedNearTheClock) {
  RecordingClockSetter clock_door;
  clock_door.result = Result::success();
  FeederDoor feeder;
  const struct {
    const char* name;
    TimeSink* door;
    milliseconds clock_off;
    std::vector<Reading> made;
    std::string status;  // after the second cycle
  } cases[] = {
      {"ClockDoorNear",
       &clock_door,
       seconds{-20},
       {setting_of(1)},
       "COM3: the receiver's date is 1024 weeks behind; corrected."},
      {"FeederNear",
       &feeder,
       seconds{20},
       {setting_of(1)},
       "COM3: the receiver's date is 1024 weeks behind; corrected."},
      {"ClockDoorFar",
       &clock_door,
       hours{-48},
       {},
       "COM3: the receiver's date is 1024 weeks behind; corrected, it is still far from this "
       "computer's clock: set the clock once by hand."},
      {"FeederFar",
       &feeder,
       hours{48},
       {},
       "COM3: the receiver's date is 1024 weeks behind; corrected, it is still far from this "
       "computer's clock: set the clock once by hand."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_door.readings.clear();
    feeder.readings.clear();
    Road road(*c.door);
    road.clock_off = c.clock_off;
    road.rules.build_date = year{2025} / 1 / 1;
    road.path.gate().set_rules(GateRules{1, seconds{1000}, road.rules.build_date});
    road.burst(0, zda_behind(0, 1024));
    road.burst(1, zda_behind(1, 1024));
    const std::vector<Reading>& made = c.door == &feeder ? feeder.readings : clock_door.readings;
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(road.host.status, c.status);
  }
}

// The pulse's setting: the second it marks, as at its edge, the offset not added.
Reading pulse_setting(int second) {
  return Reading{kNoon + seconds{second}, kBoot + seconds{second}, Evidence::Pulse};
}

// A whole session with a pulse: the first cycle finds the line (three pulses), later cycles
// set at their first pulse, and a cycle opened just after a pulse waits for the next one.
TEST(ReadingPath, ASessionWithAPulseSetsFromItCycleAfterCycle) {
  RecordingClockSetter door;
  door.result = Result::success();
  Road road(door);
  EXPECT_EQ(road.pulsed(0), Progress::Reading);
  EXPECT_EQ(road.pulsed(1), Progress::Reading) << "the line is not known yet";
  EXPECT_EQ(road.pulsed(2), Progress::Done);
  EXPECT_EQ(road.host.status,
            std::string("COM3") + texts::kPpsOn + "DCD" + texts::kSentencesAfter + "0.120 s" +
                texts::kOffsetNotUsed);
  EXPECT_EQ(road.pulsed(4), Progress::Done) << "cycle 2: its first pulse";
  EXPECT_EQ(road.pulsed(6, false, {}, milliseconds{50}), Progress::Reading)
      << "cycle 3 opened after second 6's pulse";
  EXPECT_EQ(road.pulsed(7), Progress::Done);
  EXPECT_EQ(door.readings,
            (std::vector<Reading>{pulse_setting(2), pulse_setting(4), pulse_setting(7)}));
}

// The gate still decides whether the second is believed: a ZDA an hour off, and the one after
// it (which disagrees with it), are refused although a pulse marks each.
TEST(ReadingPath, TheGateRefusesASecondThePulseMarks) {
  RecordingClockSetter door;
  door.result = Result::success();
  Road road(door);
  for (int second = 0; second < 3; ++second) road.pulsed(second);
  ASSERT_EQ(door.readings.size(), 1u);
  road.host.notes.clear();
  EXPECT_EQ(road.pulsed(4, true, zda(4 + 3600)), Progress::Reading);
  EXPECT_EQ(road.pulsed(5), Progress::Reading);
  EXPECT_EQ(road.pulsed(6), Progress::Done);
  EXPECT_EQ(door.readings, (std::vector<Reading>{pulse_setting(2), pulse_setting(6)}));
  const auto refused = std::count_if(road.host.notes.begin(), road.host.notes.end(),
                                     [](const std::string& note) {
                                       return note.rfind("reading refused: not confirmed", 0) == 0;
                                     });
  EXPECT_EQ(refused, 2);
}

// Pulses that stop: with OFFSET 0 the sentences set with the lateness measured against the
// pulse (the GGA's, 150 ms), and say so; a non-zero OFFSET wins.
TEST(ReadingPath, WhenPulsesStopTheLatenessMeasuredStandsInForAZeroOffset) {
  for (const std::string offset : {"0", "250"}) {
    SCOPED_TRACE("OFFSET=" + offset);
    RecordingClockSetter door;
    door.result = Result::success();
    Road road(door);
    road.host.offset = offset;
    for (int second = 0; second < 3; ++second) road.pulsed(second);
    ASSERT_EQ(door.readings, std::vector<Reading>{pulse_setting(2)});
    EXPECT_EQ(road.pulsed(4, false), Progress::Reading);
    EXPECT_EQ(road.pulsed(5, false), Progress::Reading);
    EXPECT_EQ(road.pulsed(6, false), Progress::Done) << "the pulse is lost: set from the sentences";
    const milliseconds used = offset == "0" ? milliseconds{150} : milliseconds{250};
    ASSERT_EQ(door.readings.size(), 2u);
    EXPECT_EQ(door.readings[1], setting_of(6, used));
    if (offset == "0") {
      EXPECT_EQ(road.host.status,
                std::string("COM3") + texts::kNoPulseUsing + "0.150 s" + texts::kAsTheOffset);
    } else {
      EXPECT_EQ(road.host.status, std::string("COM3") + texts::kNoPulseOn + "DCD" + texts::kForAWhile);
    }
  }
}

// A reader's note about the pulses goes to the trace once per port; a PPS device's also on
// the status line.
TEST(ReadingPath, TheReadersPulseNotesAreSaidOnce) {
  RecordingClockSetter door;
  Road road(door);
  PulseRules rules;
  rules.device = "/dev/pps0";
  road.path.pulse().set_rules(rules);
  road.path.cycle_starts("COM3");
  road.path.pulse_note("the port has no modem lines");
  road.path.pulse_note("the port has no modem lines");
  road.path.pulse_note("/dev/pps0: No such file or directory");
  EXPECT_EQ(road.host.notes, (std::vector<std::string>{"pulse: the port has no modem lines",
                                                        "pulse: /dev/pps0: No such file or directory"}));
  EXPECT_EQ(road.host.status, std::string("COM3") + texts::kPpsDevice +
                                  "/dev/pps0: No such file or directory" + texts::kSetFromSentences);
}

}  // namespace
}  // namespace kalvor
