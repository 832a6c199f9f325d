// The receiver's pulse: which line and edge, which second a pulse marks, and each odd case's
// rule. A receiver is played second by second: its pulse's edges on a modem line, then its ZDA
// some lateness after the pulse, then a GGA 30 ms later at which the setting asks the lock.
// What counts is that no answer ever names a wrong second or a wrong moment.
#include "adjust/pulse_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adjust/status_texts.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using Kind = PulseAnswer::Kind;

const Moment kBoot = Moment{} + hours{5} + microseconds{123'456};  // second 0's pulse
const UtcTime kNoon = sys_days{year{2027} / 1 / 4} + hours{12};    // the second 0 names
constexpr milliseconds kGgaAfter{30};

struct Receiver {
  PulseLine line = PulseLine::Dcd;
  milliseconds width{100};  // of the pulse
  bool inverted = false;    // the pulse is low
  milliseconds period{1000};
  std::function<milliseconds(int)> lateness = [](int) { return milliseconds{300}; };
  std::set<int> missing;  // seconds without a pulse
  std::set<int> doubled;  // seconds with a second pulse 200 ms after the first
  std::set<int> silent;   // seconds without a sentence
  std::vector<LineEdge> at_open;  // edges as the port opens
};

struct Outcome {
  int second;
  PulseAnswer answer;
};

// Plays seconds [from, to) of `rx` into `lock`, a cycle opened at `opened` (default: 0.5 s
// before second `from`'s pulse).
std::vector<Outcome> play(PulseLock& lock, const Receiver& rx, int from, int to,
                          std::optional<Moment> opened = std::nullopt) {
  struct Event {
    Moment at;
    int kind;  // 0 edge, 1 sentence and its GGA
    LineEdge edge;
    int second;
  };
  std::vector<Event> events;
  const auto pulse_at = [&](Moment lead) {
    events.push_back({lead, 0, LineEdge{lead, rx.line, !rx.inverted}, 0});
    if (rx.line != PulseLine::Device) {
      events.push_back(
          {lead + rx.width, 0, LineEdge{lead + rx.width, rx.line, rx.inverted}, 0});
    }
  };
  const Moment start = kBoot + seconds{from};
  for (Moment lead = start; lead < kBoot + seconds{to}; lead += rx.period) {
    const int second = static_cast<int>(floor<seconds>(lead - kBoot).count());
    if (rx.missing.count(second) && lead - (kBoot + seconds{second}) < milliseconds{1}) continue;
    pulse_at(lead);
    if (rx.doubled.count(second)) pulse_at(lead + milliseconds{200});
  }
  for (int second = from; second < to; ++second) {
    if (rx.silent.count(second)) continue;
    events.push_back({kBoot + seconds{second} + rx.lateness(second), 1, {}, second});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  lock.cycle_starts("COM3", opened.value_or(start - milliseconds{500}));
  for (const LineEdge& e : rx.at_open) lock.edge(e);
  std::vector<Outcome> outcomes;
  for (const Event& e : events) {
    if (e.kind == 0) {
      lock.edge(e.edge);
      continue;
    }
    const Reading fix{kNoon + seconds{e.second}, e.at};
    lock.sentence(TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc}, true);
    outcomes.push_back({e.second, lock.setting(e.at + kGgaAfter)});
  }
  return outcomes;
}

// Every pulse answer names the second of its sentence at that second's leading edge.
void expect_right(const std::vector<Outcome>& outcomes, milliseconds lead_after = {}) {
  for (const Outcome& o : outcomes) {
    if (o.answer.kind != Kind::Pulse) continue;
    EXPECT_EQ(o.answer.second, kNoon + seconds{o.second}) << "second " << o.second;
    EXPECT_EQ(o.answer.at, kBoot + seconds{o.second} + lead_after) << "second " << o.second;
  }
}

std::vector<Kind> kinds(const std::vector<Outcome>& outcomes) {
  std::vector<Kind> k;
  for (const Outcome& o : outcomes) k.push_back(o.answer.kind);
  return k;
}

constexpr Kind P = Kind::Pulse, W = Kind::Wait, R = Kind::Refused, N = Kind::None;

TEST(PulseLock, EachCaseLabelsTheRightSecondOrNone) {
  const auto wobble = [](int amplitude, int centre) {
    return [=](int second) {
      static const int kSteps[] = {0, 1, -1, 0, 1, -1, 1, -1, 0, 1};  // of the amplitude
      return milliseconds{centre + amplitude * kSteps[second % 10]};
    };
  };
  struct Case {
    const char* name;
    Receiver rx;
    PulseEdge edge;
    std::vector<Kind> expected;       // seconds 0..7
    milliseconds lead_after{};        // where the taken edge lies after the second's start
    const char* status = nullptr;     // a refusal's status text (a piece of it)
  };
  Receiver late300;
  Receiver late500;
  late500.lateness = wobble(170, 500);
  Receiver late5;
  late5.lateness = wobble(2, 5);
  Receiver late990;
  late990.lateness = [](int) { return milliseconds{990}; };
  Receiver missing;
  missing.missing = {4};
  Receiver doubled;
  doubled.doubled = {4};
  doubled.lateness = [](int) { return milliseconds{300}; };
  Receiver inverted;
  inverted.inverted = true;
  // High for 900 ms: without PPSEDGE the shorter state is the pulse, so this reads as an
  // inverted 100 ms pulse (its falling edge); PPSEDGE=RISE says otherwise.
  Receiver wide;
  wide.width = milliseconds{900};
  Receiver half;
  half.width = milliseconds{500};
  Receiver on_cts;
  on_cts.line = PulseLine::Cts;
  Receiver device;
  device.line = PulseLine::Device;
  Receiver silent;
  silent.silent = {3, 4};
  Receiver two_hz;
  two_hz.period = milliseconds{500};
  const Case cases[] = {
      // Three pulses show once a second: the third second on is set from the pulse.
      {"lateness 300 ms", late300, PulseEdge::Found, {N, W, P, P, P, P, P, P}},
      {"lateness 500 ms ± 170 ms", late500, PulseEdge::Found, {N, W, P, P, P, P, P, P}},
      {"lateness 5 ms ± 2 ms: its wobble crosses the window's start", late5, PulseEdge::Found,
       {N, W, R, R, R, R, R, R}, {}, texts::kTooNearTheEdge},
      {"lateness 990 ms: the next pulse is nearer", late990, PulseEdge::Found,
       {N, W, R, R, R, R, R, R}, {}, texts::kTooNearTheEdge},
      {"a missing pulse: its second waits", missing, PulseEdge::Found, {N, W, P, P, W, P, P, P}},
      {"a doubled pulse: neither marks", doubled, PulseEdge::Found, {N, W, P, P, W, W, P, P}},
      {"an inverted pulse: the falling edge leads", inverted, PulseEdge::Found,
       {N, W, P, P, P, P, P, P}},
      {"900 ms wide, PPSEDGE=RISE", wide, PulseEdge::Rise, {N, W, P, P, P, P, P, P}},
      {"900 ms wide, found: the 100 ms low state is the pulse", wide, PulseEdge::Found,
       {N, W, W, P, P, P, P, P}, milliseconds{900 - 1000}},
      {"half a second wide: PPSEDGE must say", half, PulseEdge::Found,
       {N, R, R, R, R, R, R, R}, {}, texts::kHalfASecondWide},
      {"half a second wide, PPSEDGE=FALL", half, PulseEdge::Fall, {N, W, W, P, P, P, P, P},
       milliseconds{500 - 1000}},
      {"the pulse on CTS", on_cts, PulseEdge::Found, {N, W, P, P, P, P, P, P}},
      {"a PPS device", device, PulseEdge::Found, {N, W, P, P, P, P, P, P}},
      {"pulses without sentences mark nothing", silent, PulseEdge::Found, {N, W, P, P, P, P}},
      // Edges, but never once a second: the search gives up after kPulseSearch.
      {"a 2 Hz train", two_hz, PulseEdge::Found, {N, W, W, N, N, N, N, N}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseLock lock;
    PulseRules rules;
    rules.edge = c.edge;
    if (c.rx.line == PulseLine::Device) rules.device = "/dev/pps0";
    lock.set_rules(rules);
    const std::vector<Outcome> outcomes = play(lock, c.rx, 0, 8);
    EXPECT_EQ(kinds(outcomes), c.expected);
    expect_right(outcomes, c.lead_after);
    if (c.status) {
      const auto said = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) {
        return o.answer.status.find(c.status) != std::string::npos;
      });
      EXPECT_NE(said, outcomes.end()) << "no status with \"" << c.status << "\"";
    }
  }
}

// No edges, or a line raised once as the port opens (many adapters do that to DSR and CTS):
// nothing waits, the sentences set as before.
TEST(PulseLock, SentencesWithoutPulsesAreAsBefore) {
  for (const bool raised_at_open : {false, true}) {
    PulseLock lock;
    Receiver none;
    none.missing = {0, 1, 2, 3, 4, 5};
    if (raised_at_open) none.at_open = {LineEdge{kBoot - milliseconds{499}, PulseLine::Dsr, true}};
    const std::vector<Outcome> outcomes = play(lock, none, 0, 6);
    EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{N, N, N, N, N, N})) << raised_at_open;
  }
}

TEST(PulseLock, TheLateSecondsAndTheLineTheSettingsNameOnly) {
  // PPS=DCD with the pulse on CTS: no pulse in play; PPS=OFF: edges change nothing.
  for (const PulseChoice choice : {PulseChoice::Dcd, PulseChoice::Off}) {
    PulseLock lock;
    lock.set_rules(PulseRules{choice, PulseEdge::Found, {}, {}});
    Receiver on_cts;
    on_cts.line = PulseLine::Cts;
    EXPECT_EQ(kinds(play(lock, on_cts, 0, 4)), (std::vector<Kind>{N, N, N, N}));
  }
}

TEST(PulseLock, PPSOFFSETMovesTheMomentAndTheGgaLatenessIsKept) {
  PulseLock lock;
  lock.set_rules(PulseRules{PulseChoice::Auto, PulseEdge::Found, microseconds{250}, {}});
  const std::vector<Outcome> outcomes = play(lock, Receiver{}, 0, 5);
  ASSERT_EQ(outcomes.back().answer.kind, Kind::Pulse);
  EXPECT_EQ(outcomes.back().answer.at, kBoot + seconds{4} - microseconds{250});
  EXPECT_EQ(outcomes.back().answer.lateness, milliseconds{300});
  const std::optional<LatenessFigures> gga = lock.gga_lateness("COM3");
  ASSERT_TRUE(gga);
  EXPECT_EQ(gga->count, 3u);
  EXPECT_EQ(gga->median, milliseconds{330} + microseconds{250});
  EXPECT_FALSE(lock.gga_lateness("COM4"));
}

// The port is open only during a cycle: the line found stays, so a later cycle takes its
// first pulse at once, and a cycle opened just after a pulse waits for the next one.
TEST(PulseLock, TheChoiceOutlivesTheCycleAndALateOpenWaitsForTheNextPulse) {
  PulseLock lock;
  Receiver rx;
  ASSERT_EQ(kinds(play(lock, rx, 0, 4)), (std::vector<Kind>{N, W, P, P}));
  // Cycle 2 opens 50 ms after second 10's pulse: its sentence has no pulse before it.
  const std::vector<Outcome> second = play(lock, rx, 11, 13, kBoot + seconds{10} + milliseconds{50});
  EXPECT_EQ(kinds(second), (std::vector<Kind>{P, P}));
  expect_right(second);
  const Receiver late_open = [] {
    Receiver r;
    r.missing = {20};  // the pulse before the port opened: not seen
    return r;
  }();
  const std::vector<Outcome> third = play(lock, late_open, 20, 22, kBoot + seconds{20} + milliseconds{50});
  EXPECT_EQ(kinds(third), (std::vector<Kind>{W, P}));
  EXPECT_NE(third[0].answer.note.find("port opened after"), std::string::npos) << third[0].answer.note;
  expect_right(third);
}

// A cycle's first pulse (no pulse of its own cycle before it) must agree with the lateness the
// port showed: a stray edge is no pulse.
TEST(PulseLock, ACyclesFirstPulseOffTheLatenessWaits) {
  PulseLock lock;
  ASSERT_EQ(kinds(play(lock, Receiver{}, 0, 4)).back(), P);
  lock.cycle_starts("COM3", kBoot + seconds{30});
  lock.edge(LineEdge{kBoot + seconds{30} + milliseconds{150}, PulseLine::Dcd, true});  // noise
  const Reading fix{kNoon + seconds{30}, kBoot + seconds{30} + milliseconds{300}};
  lock.sentence(TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc}, true);
  const PulseAnswer answer = lock.setting(fix.at + kGgaAfter);
  EXPECT_EQ(answer.kind, Kind::Wait) << answer.note;
}

// Pulses that stop while sentences come: the cycle waits, then the pulse is lost, said once,
// and the next cycles set from the sentences as without one.
TEST(PulseLock, PulsesThatStopAreLostAfterAWhile) {
  PulseLock lock;
  Receiver rx;
  rx.missing = {4, 5, 6, 7, 8, 9};
  const std::vector<Outcome> outcomes = play(lock, rx, 0, 8);
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{N, W, P, P, W, W, R, R}));
  EXPECT_TRUE(outcomes[6].answer.lost);
  EXPECT_EQ(outcomes[6].answer.status,
            std::string(texts::kNoPulseOn) + "DCD" + texts::kForAWhile);
  EXPECT_EQ(outcomes[7].answer.status, "") << "said once";
  EXPECT_FALSE(lock.chosen_line());
  EXPECT_EQ(kinds(play(lock, rx, 8, 10)), (std::vector<Kind>{N, N}));
}

TEST(PulseLock, TheWatchFollowsTheRules) {
  EXPECT_EQ(pulse_watch_for(PulseRules{}), (PulseWatch{true, ""}));
  EXPECT_EQ(pulse_watch_for(PulseRules{PulseChoice::Off, PulseEdge::Found, {}, "/dev/pps0"}),
            (PulseWatch{false, "/dev/pps0"}));
}

}  // namespace
}  // namespace kalvor
