#pragma once
// The gate between the engine and the time sink, on the reading path (reading_path.h): a
// reading moves the clock (or goes to another time service) only when the receiver has said
// the same twice, and a large step only when it keeps saying it. Toolkit-free; the moments
// come from the readings (boot clock), and the caller gives each time sentence's moment on the
// raw clock (the rate's) and reads the computer's clock.
//
// Confirmation. For each time sentence let d = the UTC instant it names − the moment its line
// feed arrived. A sentence is confirmed when its d agrees within 0.2 s with the d of the
// sentence of the same kind (ZDA or RMC) before it on the same port: earlier in this cycle, or
// the last one of an earlier cycle less than 10 minutes ago. A sentence that disagrees becomes
// the one before the next; nothing is set from it. A stale backlog after a stall, a jump,
// digits swapped inside a sentence and a one-off wrong year all fail this.
//
// Two time sources. The last ZDA and the last RMC on the port, each less than 10 minutes old,
// disagree when their date and time fields (as UTC) differ by more than a second from what
// their arrival explains (within a burst the arrivals differ by the line time, up to most of a
// second on a slow line; from burst to burst the difference stays the same). While they
// disagree nothing is set from either, in whatever order the sentences of a burst come and
// however early a cycle ends: the port remembers the last of each across cycles. They agree
// again when a new one of either agrees with the last of the other, or one of them has not
// been seen for 10 minutes.
//
// Rate. The receiver's time must advance with the raw clock (receiver_rate.h), which no time
// service slews: a receiver whose time drifts from it (a clock 1 % fast keeps each sentence
// within 0.2 s of the one before it) is refused once a minute of its sentences shows it, and as
// long as the last 10 minutes do. A slew of the wall and boot clocks (chrony's, the slewing
// door's) is not the receiver's.
//
// Median (samples N > 1). Each confirmed setting gives the difference between the receiver's
// time and the moment its GGA's line feed was read; the setting is built from the median of the
// last N on this port. Differences older than 10 minutes are dropped, and all of them when the
// port changes or a confirmed one lies more than 0.2 s from the median (the receiver or the
// machine changed).
//
// Week rollover. A time sentence whose date the engine moved forward past the receivers' week
// rollover (TimeSentence::weeks_behind) is used only when the setting lands within max_step of
// the computer's clock (kDefaultMaxStep when max_step is 0), or, when that clock is itself
// before the build date (a dead clock battery), within 2 years after the build date; otherwise
// nothing is set from it and the status line says to set the clock once by hand. This holds for
// every door: the correction is never passed on unchecked. Confirmation, the two sources, the
// rate and the step limit see the moved date. A correction is said once on the status line
// (again when its size changes, or after Connect) and at every setting in the trace.
//
// Step limit (max_step > 0, only for doors that set the clock). A setting that would move the
// clock by more than max_step is made only once three cycles in a row agree on the correction
// within 1 s; until then each cycle ends and the next one starts at once.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "adjust/engine.h"
#include "adjust/receiver_rate.h"

namespace kalvor {

// The limits of what the settings may ask of the gate (SAMPLES, MAXSTEP).
inline constexpr int kMostSamples = 16;  // readings a median is made of, at most
inline constexpr std::chrono::seconds kDefaultMaxStep{1000};  // the largest step, unless set

// What the settings may change of the gate.
struct GateRules {
  int samples = 1;  // readings whose median makes a setting, 1..kMostSamples
  std::chrono::seconds max_step{kDefaultMaxStep};  // the largest step made at once; 0: no limit
  // The true date is never before it: a clock before it has lost its time (week rollover).
  std::chrono::sys_days build_date = kalvor::build_date();
};

// How far after the build date a corrected date may be set on a clock that is before it.
inline constexpr std::chrono::years kAfterBuildForDeadClock{2};

// The gate's answer to a setting the engine asks for.
struct GateVerdict {
  enum class Kind {
    Pass,    // make the setting at `utc`
    Hold,    // not confirmed: nothing is set, the cycle reads on
    Repeat,  // a large step to confirm: nothing is set, another cycle starts at once
  };
  Kind kind = Kind::Hold;
  UtcTime utc{};       // Pass: the instant the clock should read at the GGA's moment
  std::string trace;   // for the trace (--log): why it was held, or the readings a median used
  std::string status;  // a status-line text to show, or ""
  // Pass from a median (samples > 1): the highest less the lowest of the readings it used.
  std::optional<std::chrono::microseconds> spread;
};

// "17 min 05 s", "2 h 03 min", "1096 days 04 h": the size of a step in words.
std::string step_in_words(std::chrono::milliseconds step);

class ReadingGate {
 public:
  void set_rules(const GateRules& rules) { rules_ = rules; }
  const GateRules& rules() const { return rules_; }
  // Forgets every time sentence and reading (Connect starts afresh).
  void forget();

  // Every plausible time sentence read on `port`, in order of arrival; `taken` when the
  // engine takes its time from it; `raw_at` the moment of its line feed on the raw clock.
  void observe(std::string_view port, const TimeSentence& sentence, bool taken, RawMoment raw_at);
  // A setting on `port` from the time sentence taken last: that sentence's time plus the
  // offset, as at the GGA's line feed (setting.at). Refused when another sentence of its kind
  // came after it. `clock_at` is the computer's clock at that moment (the week rollover's
  // check); `clock_door` whether the door sets that clock (the step limit applies only then).
  GateVerdict decide(std::string_view port, const Reading& setting, UtcTime clock_at,
                     bool clock_door);

 private:
  using Micro = std::chrono::microseconds;
  struct Seen {
    Micro d{};                // utc − moment of its line feed
    Micro fields_d{};         // the same of its fields read as UTC (ZDA and RMC compared)
    Moment at{};              // its line feed
    UtcTime utc{};            // the instant it names
    bool confirmed = false;   // agreed with the one before it
    Micro off{};              // how far it lay from the one before (for the trace)
    bool had_before = false;  // there was one before it
    int weeks_behind = 0;     // its date was moved forward so many weeks (TimeSentence)
  };
  struct Sample {
    Micro d{};  // receiver's time − moment of the GGA's line feed
    Moment at{};
  };

  void use_port(std::string_view port);  // a new port: everything before it is forgotten
  Micro median_of_last(std::size_t n) const;

  GateRules rules_;
  std::string port_;
  std::optional<Seen> last_[2];  // the last ZDA and the last RMC
  bool disagree_ = false;        // they disagree (each seen less than 10 minutes ago)
  ReceiverRate rate_[2];         // the rate of the ZDAs' d and of the RMCs'
  // Which of them the engine took its time from, until decide() or another of its kind.
  std::optional<std::size_t> taken_;
  std::deque<Sample> samples_;         // confirmed settings, oldest first
  std::optional<Micro> pending_step_;  // the correction the cycles so far agree on
  int step_agreements_ = 0;            // cycles in a row that agree on it
  int weeks_said_ = 0;  // the week rollover's correction last said on the status line
};

}  // namespace kalvor
