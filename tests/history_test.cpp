// The history of the corrections: points in, ranges, gaps, marks and the clock's state out;
// the local-time axis across daylight saving changes; a day of readings in memory; the CSV.
#include "form/history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_zone.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using testing::ScopedTimeZone;

// 2027-01-04 16:00:00 UTC.
const UtcTime kStart = sys_days{year{2027} / January / 4} + hours{16};

HistoryPoint point(seconds after, milliseconds offset, HistoryMark mark = HistoryMark::Stepped) {
  HistoryPoint p;
  p.utc = kStart + after;
  p.offset = offset;
  p.mark = mark;
  p.satellites = 9;
  p.quality = 1;
  return p;
}

TEST(HistoryState, FollowsWhatHappenedLast) {
  enum Event { Connect, Disconnect, Made, Refused, Held, TimedOut, Repeat, ClockSet, ReadError };
  struct Case {
    const char* name;
    std::vector<Event> events;
    ClockState state;
  };
  const Case cases[] = {
      {"never connected", {}, ClockState::Disconnected},
      {"connected, nothing yet", {Connect}, ClockState::Waiting},
      {"a setting made", {Connect, Made}, ClockState::Sentences},
      {"its cycle's end keeps it", {Connect, Made, ClockSet}, ClockState::Sentences},
      {"a refused setting", {Connect, Made, Refused}, ClockState::Failing},
      {"a cycle without a reading", {Connect, Made, TimedOut}, ClockState::Failing},
      {"the device went away", {Connect, ReadError}, ClockState::Failing},
      {"a step waits for more cycles", {Connect, Made, Repeat}, ClockState::Waiting},
      {"the gate holds a reading", {Connect, Made, Held}, ClockState::Waiting},
      {"set again after failing", {Connect, TimedOut, Made}, ClockState::Sentences},
      {"disconnected", {Connect, Made, Disconnect}, ClockState::Disconnected},
      {"a late cycle's end while idle", {Connect, Disconnect, TimedOut}, ClockState::Disconnected},
      {"connected again", {Connect, Made, Disconnect, Connect}, ClockState::Waiting},
  };
  for (const Case& c : cases) {
    History history;
    int changes = 0;
    history.set_listener([&] { ++changes; });
    history.set_connected(false, kStart);
    seconds t{0};
    for (const Event e : c.events) {
      t += seconds{2};
      switch (e) {
        case Connect:
          history.set_connected(true, kStart + t);
          break;
        case Disconnect:
          history.set_connected(false, kStart + t);
          break;
        case Made:
          history.add(point(t, milliseconds{3}));
          break;
        case Refused:
          history.add(point(t, milliseconds{3}, HistoryMark::Refused));
          break;
        case Held:
          history.held();
          break;
        case TimedOut:
          history.cycle_ended(CycleEnd::TimedOut);
          break;
        case Repeat:
          history.cycle_ended(CycleEnd::Repeat);
          break;
        case ClockSet:
          history.cycle_ended(CycleEnd::ClockSet);
          break;
        case ReadError:
          history.cycle_ended(CycleEnd::ReadError);
          break;
      }
    }
    EXPECT_EQ(history.state(), c.state) << c.name;
    EXPECT_GE(changes, 1) << c.name;
  }
}

TEST(HistoryView, KnownStreamGivesItsColumnsGapsAndAxis) {
  ScopedTimeZone zone("UTC");
  History history;
  history.set_gap_after(seconds{14});  // 2 s interval: twice it and the 10 s bound
  history.set_connected(false, kStart - hours{2});
  history.set_connected(true, kStart);
  // 16:00:02 a first step of 2.5 s; readings every 2 s up to 16:10; none until 16:20;
  // a disconnect from 16:30 to 16:40; readings again until 16:59:58.
  history.add(point(seconds{2}, milliseconds{2500}));
  for (seconds t{4}; t <= minutes{10}; t += seconds{2}) {
    HistoryPoint p = point(t, milliseconds{(t.count() % 3) - 1});
    p.spread = milliseconds{6};
    history.add(p);
  }
  for (seconds t = minutes{20}; t <= minutes{30}; t += seconds{2})
    history.add(point(t, milliseconds{2}));
  history.set_connected(false, kStart + minutes{30} + seconds{1});
  history.set_connected(true, kStart + minutes{40});
  for (seconds t = minutes{40} + seconds{2}; t < minutes{60}; t += seconds{2}) {
    history.add(point(t, milliseconds{-4}, HistoryMark::Slewed));
  }
  history.add(point(minutes{50} + seconds{1}, milliseconds{5}, HistoryMark::Refused));

  const HistoryView view = history.view(HistorySpan::LastHour, kStart + minutes{60}, 60);
  EXPECT_EQ(view.from, kStart);
  // The 2.5 s step stays off the axis: the axis covers the readings' wobble and spread.
  EXPECT_EQ(view.low, milliseconds{-4});
  EXPECT_EQ(view.high, milliseconds{6});
  ASSERT_FALSE(view.offset_ticks.empty());
  EXPECT_EQ(view.offset_ticks.front().label, "-4 ms");
  EXPECT_EQ(view.offset_ticks.back().label, "+6 ms");
  // Every 10 minutes of local time, both ends included.
  ASSERT_EQ(view.time_ticks.size(), 7u);
  EXPECT_EQ(view.time_ticks[1], (TimeTick{kStart + minutes{10}, "16:10"}));

  const HistoryColumn& first = view.columns[0];  // 16:00 to 16:01
  EXPECT_TRUE(first.off_scale);
  EXPECT_TRUE(first.stepped);
  EXPECT_EQ(first.high, view.high);  // the step drawn at the edge
  EXPECT_EQ(first.spread, milliseconds{6});
  EXPECT_EQ(view.columns[15].count, 0);  // 16:15: no reading
  EXPECT_TRUE(view.columns[45].slewed);
  EXPECT_FALSE(view.columns[45].stepped);
  EXPECT_TRUE(view.columns[50].refused);
  EXPECT_EQ(view.columns[50].high, milliseconds{5});
  EXPECT_EQ(view.columns[50].satellites, 9);
  EXPECT_EQ(view.pulse_points, 0);

  const std::vector<HistoryGap> gaps{
      {kStart + minutes{10}, kStart + minutes{20}, false},
      {kStart + minutes{30} + seconds{1}, kStart + minutes{40}, true},
  };
  EXPECT_EQ(view.gaps, gaps);
}

TEST(HistoryView, GapsAtTheEdges) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char* name;
    bool connected_at_end;
    std::vector<HistoryGap> gaps;
  };
  const Case cases[] = {
      // Readings stop at 16:30 while connected: a gap up to now.
      {"connected, no reading since", true, {{kStart + minutes{30}, kStart + minutes{60}, false}}},
      // Disconnected at 16:45: no reading from 16:30, then offline up to now.
      {"disconnected since",
       false,
       {{kStart + minutes{30}, kStart + minutes{45}, false},
        {kStart + minutes{45}, kStart + minutes{60}, true}}},
  };
  for (const Case& c : cases) {
    History history;
    history.set_gap_after(seconds{14});
    history.set_connected(true, kStart - minutes{5});
    for (seconds t{-300}; t <= minutes{30}; t += seconds{2}) history.add(point(t, milliseconds{1}));
    if (!c.connected_at_end) history.set_connected(false, kStart + minutes{45});
    EXPECT_EQ(history.view(HistorySpan::LastHour, kStart + minutes{60}, 60).gaps, c.gaps) << c.name;
  }
}

TEST(HistoryView, CoarseOffsetsAndAnEmptySpan) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char* name;
    std::vector<milliseconds> offsets;
    milliseconds low, high;
    const char* low_label;
  };
  const Case cases[] = {
      {"nothing yet: one millisecond either way", {}, milliseconds{-1}, milliseconds{1}, "-1.0 ms"},
      {"sub-millisecond wobble", {milliseconds{0}}, milliseconds{-1}, milliseconds{1}, "-1.0 ms"},
      {"a receiver 150 ms late",
       {milliseconds{-150}, milliseconds{-120}},
       milliseconds{-150},
       milliseconds{0},
       "-150 ms"},
      {"only large steps: they make the axis",
       {seconds{-30}, seconds{-20}},
       seconds{-30},
       milliseconds{0},
       "-30 s"},
  };
  for (const Case& c : cases) {
    History history;
    seconds t{0};
    for (const milliseconds o : c.offsets) history.add(point(t += seconds{2}, o));
    const HistoryView view = history.view(HistorySpan::LastHour, kStart + minutes{10}, 100);
    EXPECT_EQ(view.low, c.low) << c.name;
    EXPECT_EQ(view.high, c.high) << c.name;
    EXPECT_EQ(view.offset_ticks.front().label, c.low_label) << c.name;
    EXPECT_LE(view.offset_ticks.size(), 7u) << c.name;
  }
}

TEST(HistoryAxis, LocalTimeAcrossDaylightSavingAndOddZones) {
  struct Case {
    const char* zone;
    UtcTime from;
    minutes every;
    std::vector<TimeTick> ticks;
  };
  const UtcTime autumn = sys_days{year{2026} / October / 25} + hours{0};  // Berlin 02:00 CEST
  const UtcTime spring = sys_days{year{2027} / March / 28} + hours{0};    // Berlin 01:00 CET
  const UtcTime plain = sys_days{year{2027} / January / 4};
  const Case cases[] = {
      // Clocks go back at 01:00 UTC: 02:00 comes twice, an hour apart.
      {"Europe/Berlin",
       autumn,
       minutes{60},
       {{autumn, "02:00"}, {autumn + hours{1}, "02:00"}, {autumn + hours{2}, "03:00"}}},
      // Clocks go forward at 01:00 UTC: 02:00 never comes.
      {"Europe/Berlin",
       spring,
       minutes{60},
       {{spring, "01:00"}, {spring + hours{1}, "03:00"}, {spring + hours{2}, "04:00"}}},
      // Half and quarter hour zones: the ticks fall between UTC's whole hours.
      {"Asia/Kolkata",
       plain,
       minutes{60},
       {{plain + minutes{30}, "06:00"}, {plain + minutes{90}, "07:00"}}},
      {"Asia/Kathmandu",
       plain,
       minutes{180},
       {{plain + minutes{15}, "06:00"}, {plain + minutes{195}, "09:00"}}},
      {"America/New_York",
       plain,
       minutes{10},
       {{plain, "19:00"}, {plain + minutes{10}, "19:10"}, {plain + minutes{20}, "19:20"}}},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    const UtcTime to = c.ticks.back().utc + minutes{5};
    EXPECT_EQ(local_time_ticks(c.from, to, c.every), c.ticks) << c.zone;
  }
}

TEST(HistoryMemory, ADayOfReadingsEveryTwoSeconds) {
  History history;
  history.set_connected(true, kStart);
  const int day = 24 * 60 * 60 / 2;
  for (int i = 0; i < day + 1000; ++i) history.add(point(seconds{2 * i}, milliseconds{i % 7}));
  // Older than a day: gone.
  EXPECT_EQ(history.points().size(), static_cast<std::size_t>(day) + 1);
  EXPECT_LT(history.memory_bytes(), std::size_t{3} << 20);
  const HistoryView view = history.view(HistorySpan::LastDay, history.points().back().utc, 1000);
  EXPECT_EQ(view.points, day + 1);
  EXPECT_EQ(view.time_ticks.size(), 8u);  // every 3 hours
  EXPECT_TRUE(view.gaps.empty());
}

TEST(HistoryText, TooltipAndCsv) {
  ScopedTimeZone zone("Asia/Tokyo");
  History history;
  history.set_connected(true, kStart);
  HistoryPoint made = point(seconds{11}, milliseconds{183});
  made.utc += milliseconds{250};
  made.spread = microseconds{4500};
  history.add(made);
  HistoryPoint unknown = point(seconds{13}, milliseconds{-2}, HistoryMark::Fed);
  unknown.satellites.reset();
  unknown.quality.reset();
  history.add(unknown);
  history.add(point(seconds{15}, milliseconds{-1500}, HistoryMark::Refused));

  EXPECT_EQ(history.tooltip("COM3 closed."),
            "Kalvor: Failing: no time from the receiver\nLast correction -2.0 ms at 01:00:13\n"
            "COM3 closed.");
  EXPECT_EQ(history.tooltip(""),
            "Kalvor: Failing: no time from the receiver\nLast correction -2.0 ms at 01:00:13");
  EXPECT_EQ(history.summary(),
            "Failing: no time from the receiver - last reading refused at 01:00:15 - 9 "
            "satellites, fix GPS");
  unknown.utc = kStart + seconds{17};
  history.add(unknown);
  EXPECT_EQ(history.summary(),
            "Set from the receiver's sentences - last correction -2.0 ms at 01:00:17 - "
            "satellites not known");
  EXPECT_EQ(fix_quality_text(2), "differential");
  EXPECT_EQ(fix_quality_text(9), "quality 9");
  std::ostringstream csv;
  history.write_csv(csv);
  EXPECT_EQ(csv.str(),
            "utc,local time,offset ms,spread ms,mark,evidence,satellites,quality\r\n"
            "2027-01-04T16:00:11.250Z,2027-01-05 01:00:11,183.000,4.500,stepped,sentence,9,1\r\n"
            "2027-01-04T16:00:13.000Z,2027-01-05 01:00:13,-2.000,,fed,sentence,,\r\n"
            "2027-01-04T16:00:15.000Z,2027-01-05 01:00:15,-1500.000,,refused,sentence,9,1\r\n"
            "2027-01-04T16:00:17.000Z,2027-01-05 01:00:17,-2.000,,fed,sentence,,\r\n");
  EXPECT_EQ(correction_text(seconds{-3}), "-3.000 s");
  EXPECT_EQ(correction_text(microseconds{12500}), "+12.5 ms");
}

}  // namespace
}  // namespace kalvor
