#pragma once
// The history of the clock's corrections, without any toolkit: what the history window and
// the tray icon of both front ends show. FormLogic feeds it from its side of the reading path
// (each reading made, with the door's outcome and the computer's clock at its moment; the
// connected state; each cycle's end); the windows read ranges, marks and the clock's state
// out of it and draw them with their own painter.
//
// Points: one per reading that went to a door (a setting; in the feeder modes each reading
// fed). The offset is the reading's instant less the computer's clock at its moment: positive,
// the clock was behind. A gap is a stretch without any reading: longer than the gap time the
// feeder sets (twice the timer's interval and a cycle's bound), or while disconnected.
// Points older than a day (by the instants they name) are dropped as new ones come: a day
// of readings every 2 s is about 43,000 points, 2 MB.
//
// Time is UTC throughout; local time appears only in the axis' labels and the CSV's second
// column, by the machine's zone rules at each instant, so the axis stays right across a
// change of daylight saving time (the labels then jump or repeat an hour; the spacing does
// not change).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "platform/boot_clock.h"
#include "platform/reading.h"
#include "platform/system_time.h"

namespace kalvor {

// What became of a reading at its door.
enum class HistoryMark : std::uint8_t {
  Stepped,  // the clock was set to it (directly, through the clock service, or a dry run)
  Slewed,   // the clock was slewed towards it
  Fed,      // it went to another time service (chrony, ntpd), which steers the clock itself
  Refused,  // the door refused it: the clock was not changed
};

// One reading the history keeps.
struct HistoryPoint {
  UtcTime utc{};  // UTC, ms since 1970: the instant the reading named (the offset included)
  Moment at{};    // its moment on the boot clock
  // The reading less the computer's clock at its moment; positive: the clock was behind.
  std::chrono::microseconds offset{};
  // The spread (highest − lowest) of the readings a median was made of (SAMPLES > 1); none
  // for a reading on its own.
  std::optional<std::chrono::microseconds> spread;
  HistoryMark mark = HistoryMark::Stepped;
  Evidence kind = Evidence::Sentence;  // what its instant rests on (a pulse: "from the pulse")
  // From the GGA that triggered it: satellites in use (field 7) and the fix quality (field 6,
  // 0..8); none where the field was empty or did not read as a number.
  std::optional<std::uint8_t> satellites;
  std::optional<std::uint8_t> quality;
  friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// The clock's state as the tray icon shows it, from the last thing that happened.
enum class ClockState : std::uint8_t {
  Disconnected,  // idle (Disconnect, or never connected)
  Waiting,       // connected: no reading made yet, or the gate holds one back to confirm it
  Sentences,     // the last reading was made from the receiver's sentences
  Pulse,         // the last reading was made from the pulse
  Failing,       // the last cycle ended without a reading, or the door refused the last one
};

// The state's name as the tray's tooltip and the history window say it.
const char* clock_state_text(ClockState state);

// The spans the history window shows.
enum class HistorySpan : std::uint8_t { LastHour, LastDay };
std::chrono::milliseconds span_length(HistorySpan span);

// One mark on the time axis: a local time of day at a UTC instant.
struct TimeTick {
  UtcTime utc{};
  std::string label;  // local "hh:nn"
  friend bool operator==(const TimeTick&, const TimeTick&) = default;
};

// One mark on the offset axis.
struct OffsetTick {
  std::chrono::microseconds offset{};
  std::string label;  // "+5 ms", "0 ms", "-0.5 ms", "+2 s"
  friend bool operator==(const OffsetTick&, const OffsetTick&) = default;
};

// The readings that fall into one column of the plot (a slice of the span).
struct HistoryColumn {
  int count = 0;                            // readings in it; the rest is empty when 0
  std::chrono::microseconds low{}, high{};  // the lowest and highest offset
  std::chrono::microseconds spread{};       // the largest spread of a median among them
  bool stepped = false, slewed = false, fed = false, refused = false;  // the marks among them
  bool pulse = false;      // one of them rests on the pulse
  bool off_scale = false;  // one of them lies beyond the offset axis (drawn at its edge)
  std::optional<std::uint8_t> satellites;  // the fewest in use among them; none: unknown
  bool satellites_unknown = false;         // one of them had no satellite count
  std::optional<std::uint8_t> quality;     // the lowest fix quality among them
};

// A stretch without readings.
struct HistoryGap {
  UtcTime from{}, to{};
  bool offline = false;  // disconnected (else connected, but no reading came)
  friend bool operator==(const HistoryGap&, const HistoryGap&) = default;
};

// What the window draws of one span.
struct HistoryView {
  UtcTime from{}, to{};  // the span: [to − its length, to]
  // The offset axis: low ≤ every offset drawn ≤ high, 0 included, rounded to its ticks.
  // Offsets beyond kOffScale are left out of it (unless nothing else is there) and drawn at
  // the edge as off scale.
  std::chrono::microseconds low{}, high{};
  std::vector<OffsetTick> offset_ticks;  // lowest first
  std::vector<TimeTick> time_ticks;      // earliest first
  std::vector<HistoryColumn> columns;    // the span in equal slices, earliest first
  std::vector<HistoryGap> gaps;          // earliest first, clipped to the span
  int pulse_points = 0, points = 0;      // readings in the span, and how many from the pulse
};

// Larger offsets (a first setting, a step) would squash the receiver's wobble into a line:
// they stay off the axis and are drawn at its edge.
inline constexpr std::chrono::microseconds kOffScale = std::chrono::seconds{1};

class History {
 public:
  // No reading for longer than this (ms) while connected is a gap.
  void set_gap_after(std::chrono::milliseconds gap) { gap_after_ = gap; }
  std::chrono::milliseconds gap_after() const { return gap_after_; }
  // Called on every change (a point, the state), on the feeder's thread; empty: none.
  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

  void add(const HistoryPoint& point);  // a reading; older than a day after it: dropped
  // The connected state at `now` (the computer's clock); the same state again changes nothing.
  void set_connected(bool connected, UtcTime now);
  void cycle_ended(CycleEnd how);  // a cycle's end: a failure, or a step held for more cycles
  void held();                     // the gate holds a reading back (times disagree, a step waits)

  ClockState state() const { return state_; }
  bool connected() const { return connected_; }
  const std::deque<HistoryPoint>& points() const { return points_; }
  const HistoryPoint* last() const { return points_.empty() ? nullptr : &points_.back(); }
  // The tooltip: the state, the last correction ("Last correction +0.183 s at 16:02:11")
  // and the status line, a line each (the status line left out when empty).
  std::string tooltip(const std::string& status_line) const;
  // The history window's line above the plot: the state, the last correction, and what the
  // last reading's GGA said ("Set from the receiver's sentences - last correction -2.0 ms at
  // 16:02:11 - 9 satellites, fix GPS"; "satellites not known" where its field did not read).
  std::string summary() const;

  // The span ending at `now`, in `columns` slices (at least 1).
  HistoryView view(HistorySpan span, UtcTime now, int columns) const;

  // Every point, oldest first: a header line, then
  // "2027-01-04T16:02:11.000Z,2027-01-04 17:02:11,183.000,4.000,stepped,sentence,9,1";
  // fields that are not known are empty. Lines end with "\r\n".
  void write_csv(std::ostream& out) const;
  // About how much memory the points take, bytes.
  std::size_t memory_bytes() const;

 private:
  void changed() const;

  std::deque<HistoryPoint> points_;
  // The moments the connection went down and up again (UTC, the computer's clock), oldest first.
  struct Offline {
    UtcTime from{};
    std::optional<UtcTime> to;  // none: still disconnected
  };
  std::deque<Offline> offline_;
  std::chrono::milliseconds gap_after_{std::chrono::seconds{12}};
  ClockState state_ = ClockState::Disconnected;
  bool connected_ = false;
  std::function<void()> listener_;
};

// The colours both windows draw the history and the tray icon with, 0xRRGGBB.
namespace history_colours {
inline constexpr std::uint32_t kReading = 0x1565C0;  // a reading's offset from the sentences
inline constexpr std::uint32_t kPulse = 0x2E7D32;    // a reading's offset from the pulse
inline constexpr std::uint32_t kSpread = 0x90CAF9;   // the spread of a median, as a bar
inline constexpr std::uint32_t kStepped = 0x6A1B9A;  // the marks above the plot
inline constexpr std::uint32_t kSlewed = 0x00897B;
inline constexpr std::uint32_t kFed = 0x8D6E63;
inline constexpr std::uint32_t kRefused = 0xD32F2F;
inline constexpr std::uint32_t kNoReading = 0xFFE0B2;  // a gap while connected
inline constexpr std::uint32_t kOffline = 0xE0E0E0;    // a gap while disconnected
inline constexpr std::uint32_t kGrid = 0xCFD8DC;
inline constexpr std::uint32_t kAxisText = 0x263238;
inline constexpr std::uint32_t kBackground = 0xFFFFFF;
}  // namespace history_colours

// The mark a column shows when it holds several, what matters most first (refused, stepped,
// slewed, fed), as a colour of history_colours; nullopt: no mark.
std::optional<std::uint32_t> mark_colour(const HistoryColumn& column);

// A GGA's fix quality in words: "no fix", "GPS", "differential", "pulse", "RTK", "float RTK",
// "estimated", "manual", "simulated"; "quality N" beyond them.
std::string fix_quality_text(std::uint8_t quality);

// The tray icon's colour for each state, 0xRRGGBB.
std::uint32_t clock_state_colour(ClockState state);

// The local time of day at `instant` by the machine's zone, "hh:nn:ss".
std::string local_clock_text(UtcTime instant);
// "+0.183 s", "-1.250 s", "+12.5 ms" (below a second): an offset as the tooltip says it.
std::string correction_text(std::chrono::microseconds offset);
// The time axis' ticks for [from, to]: every `every` minutes of local time (a divisor of a
// day), at the instants the local clock shows them.
std::vector<TimeTick> local_time_ticks(UtcTime from, UtcTime to, std::chrono::minutes every);

}  // namespace kalvor
