#pragma once
// The receiver's pulse (PPS): which line carries it, which edge leads, which second each
// pulse marks, and when a setting may be made from it. Toolkit-free and platform-free: fed
// the edges the reader saw (platform/line_edge.h, boot clock) and the time sentences the road
// sees (their line feeds on the same clock), it answers at each setting with the pulse that
// marks the taken sentence's second, or why there is none. Never a guess: what it cannot tell
// for certain it refuses, and the setting is then made from the sentences as without a pulse.
//
// The line. PPS=DCD|CTS|DSR|RI names it; AUTO takes the first of DCD, CTS, DSR, RI whose
// leading edges come once a second (1 s ± 1 %, two intervals in a row); a PPS device
// (PPSDEVICE) comes before all of them. The leading edge is PPSEDGE's; without it, the edge
// that starts the shorter of the line's two states (a pulse shorter than 40 % of the second
// rises with its start when it is high, falls when it is low); a line whose duty lies within
// 40..60 % needs PPSEDGE. A PPS device's pulses are all leading edges. The choice is kept per
// port across cycles (the port is open only during a cycle): a later cycle takes its first
// leading edge on that line as a pulse at once. It is given up when a cycle sees no pulse on
// it for kPulseLost while sentences come, or when its pulses stop coming once a second.
//
// The second. A pulse marks the start of the second that the next time sentence after it
// names, when that sentence comes between 5 and 900 ms after it. The lateness of the last
// kLatenessKept sentences (10 minutes at most) is the sentences' wobble: when their range,
// widened by half of itself on each side, reaches past either end of that window, the label
// is ambiguous (sentences ~0.9..1 s after the pulse, or just after the next one) and no pulse
// is used. The gate (reading_gate.h) still decides whether that second is believed.
//
// Each odd case has its own rule:
//   a pulse with no sentence after it    marks nothing
//   a sentence with no pulse before it   waits for the next pulse while the cycle opened less
//     (in its second)                    than a second before it (the pulse came before the
//                                        port was open), or a pulse was missed; after
//                                        kPulseLost without any, the pulse is lost
//   two pulses within a second           neither marks a second
//   a train that is not once a second    its pulses mark nothing; AUTO looks again
//   a cycle's first pulse (the line      its lateness must agree with the last ones (their
//     kept from before)                  range, widened by half of it, at least 20 ms)
//
// While no line is chosen, a setting waits for the choice once a line that might carry the
// pulse has shown two edges of one direction a second apart in this cycle, at most
// kPulseSearch after the cycle's first edge; a port whose search found nothing does not wait
// again. A port without such edges (none, or a line raised once as the port opens) never
// waits: no pulse, as before.
//
// The lateness kept per port (in memory only): the GGA's line feed after the pulse of the
// second its setting names, which is what OFFSET would have to be for a setting from the
// sentences. --calibrate reads it; when pulses stop and OFFSET is 0 the path sets from the
// sentences with it as the offset.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/engine.h"
#include "platform/boot_clock.h"
#include "platform/line_edge.h"
#include "platform/system_time.h"

namespace kalvor {

// Which line the settings name for the pulse (PPS).
enum class PulseChoice { Auto, Dcd, Cts, Dsr, Ri, Off };
// Which edge leads (PPSEDGE): found from the width, or the settings' (RISE, FALL).
enum class PulseEdge { Found, Rise, Fall };

// The settings' rules for the pulse.
struct PulseRules {
  PulseChoice line = PulseChoice::Auto;
  PulseEdge edge = PulseEdge::Found;
  // PPSOFFSET: the receiver's and the cable's delay, µs; positive sets the clock later.
  std::chrono::microseconds offset{0};
  std::string device;  // PPSDEVICE: the PPS device watched ("": none)
};

inline constexpr std::chrono::milliseconds kLabelFrom{5};    // a sentence after its pulse, from
inline constexpr std::chrono::milliseconds kLabelTo{900};    // ... to
inline constexpr std::chrono::milliseconds kPulseLost{2500};  // no pulse while sentences come
inline constexpr std::chrono::milliseconds kPulseSearch{3200};  // a search for the line, at most
inline constexpr std::size_t kLatenessKept = 16;                // sentences' lateness kept per port

// What a cycle's reader watches for these rules: the modem lines unless PPS=OFF, the PPS
// device when PPSDEVICE names one.
PulseWatch pulse_watch_for(const PulseRules& rules);

// "DCD", "CTS", "DSR", "RI", "PPSDEVICE" (a PPS device).
std::string line_name(PulseLine line);

// The lateness of a port's sentences after the pulse.
struct LatenessFigures {
  std::size_t count = 0;
  std::chrono::microseconds median{};
  std::chrono::microseconds low{};   // the earliest
  std::chrono::microseconds high{};  // the latest
};

// What a setting gets from the pulse.
struct PulseAnswer {
  enum class Kind {
    None,     // no pulse in play: set from the sentences as without one
    Pulse,    // set from the pulse: `second` at `at`
    Wait,     // a pulse may still mark it: nothing set, the cycle reads on
    Refused,  // pulses are in play but this second cannot be labelled: set from the sentences
  };
  Kind kind = Kind::None;
  UtcTime second{};  // Pulse: the second the pulse marks (UTC)
  Moment at{};       // Pulse: the pulse's moment, less PPSOFFSET (boot clock)
  PulseLine line = PulseLine::Dcd;            // Pulse: the line it came on
  std::chrono::microseconds lateness{};       // Pulse: the taken sentence after the pulse
  std::string note;    // for the trace: what became of the pulse, or ""
  std::string status;  // Refused: a status-line text (after the port's name, with ":"), or ""
  bool lost = false;   // Refused: the pulse was lost (it stopped, or stopped coming once a second)
};

class PulseLock {
 public:
  void set_rules(const PulseRules& rules);
  const PulseRules& rules() const { return rules_; }
  // Forgets the lines chosen and the sentences' lateness of every port; the lateness kept for
  // the offset (gga_lateness) stays.
  void forget();

  // A cycle on `port` began at `opened` (boot clock); its edges and sentences follow.
  void cycle_starts(std::string_view port, Moment opened);
  void edge(const LineEdge& edge);
  // Every time sentence in order; `taken` when the cycle takes its time from it.
  void sentence(const TimeSentence& sentence, bool taken);
  // At the setting of the sentence taken last, as at the GGA's line feed `gga`.
  PulseAnswer setting(Moment gga);

  // The port's GGA after its pulse, kept from pulse settings (nullopt: none).
  std::optional<LatenessFigures> gga_lateness(std::string_view port) const;
  // The last of them (the setting made last from the pulse), nullopt: none.
  std::optional<std::chrono::microseconds> last_gga_lateness(std::string_view port) const;
  // The line chosen on the running cycle's port, if any.
  std::optional<PulseLine> chosen_line() const;

 private:
  using Micro = std::chrono::microseconds;
  struct Pulse {
    Moment at{};
    bool doubled = false;  // another leading edge within less than a second of it
    bool regular = false;  // a whole number of seconds (± 1 % each) after the one before it
    bool first = true;     // the first of the cycle on the chosen line
  };
  struct Late {
    Micro lateness{};
    Moment at{};
  };
  struct Port {
    std::optional<PulseLine> line;  // chosen
    bool rising = true;             // the leading edge of the chosen line
    bool searched_in_vain = false;  // a search on this port found no line: never wait again
    std::deque<Late> lateness;      // the sentences' lateness after their pulse
    std::deque<Late> gga;           // the GGA's lateness after the pulse, for the offset
  };
  Port& port() { return ports_[port_]; }
  bool candidate(PulseLine line) const;
  void try_choose();
  std::optional<bool> leading_of(PulseLine line);  // rising? from PPSEDGE or the width
  bool once_a_second(PulseLine line, bool rising) const;
  // Two edges of one line and direction a second apart in this cycle: worth a wait.
  bool looks_like_a_pulse() const;
  void pulse(Moment at);
  PulseAnswer label(const TimeSentence& sentence);
  void lose(std::string note, std::string status);

  PulseRules rules_;
  std::map<std::string, Port, std::less<>> ports_;
  std::string port_;
  Moment opened_{};
  std::vector<LineEdge> edges_;         // this cycle's edges while no line is chosen
  std::optional<Moment> first_edge_;    // this cycle's first edge on a line that may pulse
  std::vector<Pulse> pulses_;           // this cycle's pulses on the chosen line
  std::optional<TimeSentence> taken_;   // the sentence taken last, until its setting
  std::optional<PulseLine> half_wide_;  // a line whose pulse is half a second wide
  std::string lost_;                    // the pulse was lost in this cycle: why ("": it was not)
  std::string lost_status_;             // ... and the status text for it, until said
};

}  // namespace kalvor
