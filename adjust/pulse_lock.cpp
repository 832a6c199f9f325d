// The receiver's pulse; see pulse_lock.h.
#include "adjust/pulse_lock.h"

#include <algorithm>
#include <cstdio>

#include "adjust/status_texts.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
using Micro = chr::microseconds;

// kSecond ± kTolerance, 0.99 s to 1.01 s, is what once_a_second() and looks_like_a_pulse() accept
// as one second.
constexpr chr::milliseconds kSecond{1000};
constexpr chr::milliseconds kTolerance{10};      // 1 % of a second
constexpr chr::milliseconds kFirstAgrees{20};    // a cycle's first pulse: at least this near
constexpr chr::minutes kRemember{10};            // how long a sentence's lateness counts
// The same bound caps pulses_ once a line is chosen; in both lists the oldest entry goes first.
constexpr std::size_t kEdgesKept = 64;           // edges held while no line is chosen
// try_choose() tries the lines in this order and stops at the first that qualifies, so a
// configured device wins over the modem lines.
constexpr PulseLine kPreference[] = {PulseLine::Device, PulseLine::Dcd, PulseLine::Cts,
                                     PulseLine::Dsr, PulseLine::Ri};

// Rounds towards minus infinity, so a negative duration never shrinks to zero.
Micro micro(Moment::duration d) { return chr::floor<Micro>(d); }

// "0.312 s" of a lateness.
std::string seconds_text(Micro d) {
  // The sign is written apart from the digits, because -50 / 1000 is 0 and would lose it: -50 ms
  // gives "-0.050 s".
  const long long ms = chr::round<chr::milliseconds>(d).count();
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%03lld s", ms < 0 ? "-" : "", (ms < 0 ? -ms : ms) / 1000,
                (ms < 0 ? -ms : ms) % 1000);
  return text;
}

// "12:00:05" of a second.
std::string second_text(UtcTime second) {
  const SYSTEMTIME t = utc_fields(second);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond});
  return text;
}

// The value of `line` that PPS names, if it names one.
std::optional<PulseLine> named_line(PulseChoice choice) {
  switch (choice) {
    case PulseChoice::Dcd:
      return PulseLine::Dcd;
    case PulseChoice::Cts:
      return PulseLine::Cts;
    case PulseChoice::Dsr:
      return PulseLine::Dsr;
    case PulseChoice::Ri:
      return PulseLine::Ri;
    case PulseChoice::Auto:
    case PulseChoice::Off:
      break;
  }
  return std::nullopt;
}

// Whether `d` is a whole number (≥ 1) of seconds, within 1 % of each.
bool whole_seconds(Moment::duration d) {
  // The tolerance grows with the count, so a gap left by missed pulses still passes: for 3 s it is
  // 30 ms, and 2.970 s to 3.030 s is accepted. A gap of 1.4 s rounds to 1 and is 400 ms off, so it
  // fails.
  const long long n = chr::round<chr::seconds>(d).count();
  if (n < 1) return false;
  const auto off = d - chr::seconds{n};
  return off <= kTolerance * n && off >= -kTolerance * n;
}

}  // namespace

PulseWatch pulse_watch_for(const PulseRules& rules) {
  return PulseWatch{rules.line != PulseChoice::Off, rules.device};
}

std::string line_name(PulseLine line) {
  switch (line) {
    case PulseLine::Dcd:
      return "DCD";
    case PulseLine::Cts:
      return "CTS";
    case PulseLine::Dsr:
      return "DSR";
    case PulseLine::Ri:
      return "RI";
    case PulseLine::Device:
      return "PPSDEVICE";
  }
  return "?";
}

// A new line, edge or device makes the choice on every port void, and the search starts afresh. A
// change of offset alone keeps the chosen line, since the offset enters only when label() works
// out the moment of the second.
void PulseLock::set_rules(const PulseRules& rules) {
  const bool same = rules.line == rules_.line && rules.edge == rules_.edge &&
                    rules.device == rules_.device;
  rules_ = rules;
  if (!same) {
    for (auto& [name, state] : ports_) {
      state.line.reset();
      state.searched_in_vain = false;
    }
  }
}

// Drops the choices and the sentence lateness of every port, but keeps the GGA lateness figures
// and the current port and its opening moment.
void PulseLock::forget() {
  for (auto& [name, state] : ports_) {
    state.line.reset();
    state.searched_in_vain = false;
    state.lateness.clear();
  }
  edges_.clear();
  pulses_.clear();
  first_edge_.reset();
}

// Clears what belongs to one cycle only. The entries in ports_ stay, so a line chosen in an
// earlier cycle on this port is used from the first edge on.
void PulseLock::cycle_starts(std::string_view port, Moment opened) {
  port_ = port;
  opened_ = opened;
  edges_.clear();
  pulses_.clear();
  first_edge_.reset();
  taken_.reset();
  lost_.clear();
  lost_status_.clear();
  half_wide_.reset();
}

// The device counts whenever one is named, whatever the line choice says. With Off, named_line()
// gives no value, which equals no line, so every modem line is turned away.
bool PulseLock::candidate(PulseLine line) const {
  if (line == PulseLine::Device) return !rules_.device.empty();
  if (rules_.line == PulseChoice::Auto) return true;
  return named_line(rules_.line) == line;
}

// True means the rising edge leads, false the falling one, and no value that it can't be told yet.
// With no edge set in the rules it needs three alternating edges for one high and one low state:
// 100 ms high and 900 ms low give a duty of 0.1, so the pulse rises.
std::optional<bool> PulseLock::leading_of(PulseLine line) {
  if (line == PulseLine::Device) return true;
  if (rules_.edge == PulseEdge::Rise) return true;
  if (rules_.edge == PulseEdge::Fall) return false;
  // The last complete high and low states of the line.
  std::optional<Moment::duration> high, low;
  const LineEdge* before = nullptr;
  for (const LineEdge& e : edges_) {
    if (e.line != line) continue;
    // Two edges of the same direction in a row mean one between them was not seen, so the time
    // between them measures neither state.
    if (before && before->high != e.high) {
      (before->high ? high : low) = e.at - before->at;
    }
    before = &e;
  }
  if (!high || !low) return std::nullopt;
  const double duty = static_cast<double>(high->count()) / static_cast<double>((*high + *low).count());
  if (duty < 0.4) return true;    // a short high state: the pulse rises
  if (duty > 0.6) return false;   // a short low state: it falls
  half_wide_ = line;              // half a second wide: PPSEDGE must say
  return std::nullopt;
}

// Only the last two gaps count, so irregular edges from the start of the cycle do not block a
// choice for ever. Unlike whole_seconds(), a gap of 2 s fails here. The check for three edges also
// keeps the index i - 1 within the list.
bool PulseLock::once_a_second(PulseLine line, bool rising) const {
  std::vector<Moment> leading;
  for (const LineEdge& e : edges_) {
    if (e.line == line && (line == PulseLine::Device || e.high == rising)) leading.push_back(e.at);
  }
  if (leading.size() < 3) return false;
  const std::size_t n = leading.size();
  for (std::size_t i = n - 2; i < n; ++i) {
    const auto d = leading[i] - leading[i - 1];
    if (d < kSecond - kTolerance || d > kSecond + kTolerance) return false;
  }
  return true;
}

// A weaker test than once_a_second(): one pair of like edges a second apart is enough, even with
// others in between. setting() uses it to decide whether waiting for a choice is worthwhile.
bool PulseLock::looks_like_a_pulse() const {
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    for (std::size_t j = i + 1; j < edges_.size(); ++j) {
      const LineEdge& a = edges_[i];
      const LineEdge& b = edges_[j];
      if (a.line != b.line || a.high != b.high) continue;
      const auto d = b.at - a.at;
      if (d >= kSecond - kTolerance && d <= kSecond + kTolerance) return true;
    }
  }
  return false;
}

void PulseLock::try_choose() {
  for (const PulseLine line : kPreference) {
    if (!candidate(line)) continue;
    const std::optional<bool> rising = leading_of(line);
    if (!rising || !once_a_second(line, *rising)) continue;
    Port& state = port();
    state.line = line;
    state.rising = *rising;
    state.searched_in_vain = false;
    half_wide_.reset();
    // The edges that led to the choice are replayed as pulses, so that label() can use them at
    // once instead of waiting for new ones.
    const std::vector<LineEdge> edges = std::move(edges_);
    edges_.clear();
    for (const LineEdge& e : edges) {
      if (e.line == line && (line == PulseLine::Device || e.high == *rising)) pulse(e.at);
    }
    return;
  }
}

void PulseLock::edge(const LineEdge& e) {
  // After a loss, edges are ignored until cycle_starts() clears lost_, so no line is chosen again
  // within the same cycle.
  if (!candidate(e.line) || !lost_.empty()) return;
  const Port& state = port();
  if (state.line) {
    if (e.line == *state.line && (e.line == PulseLine::Device || e.high == state.rising)) {
      pulse(e.at);
    }
    return;
  }
  // Kept even when the oldest edges are pushed out of the list, because setting() measures the
  // length of the search from it.
  if (!first_edge_) first_edge_ = e.at;
  edges_.push_back(e);
  if (edges_.size() > kEdgesKept) edges_.erase(edges_.begin());
  try_choose();
}

void PulseLock::pulse(Moment at) {
  Pulse p;
  p.at = at;
  if (!pulses_.empty()) {
    Pulse& before = pulses_.back();
    p.first = false;
    const auto d = at - before.at;
    if (d < kSecond - kTolerance) {
      // Nothing tells which of two close pulses is the stray, so both are marked, the earlier one
      // after the fact. With pulses at 0, 0.4 and 1.0 s all three are doubled; the next at 2.0 s
      // is regular again.
      p.doubled = before.doubled = true;
    } else {
      p.regular = whole_seconds(d);
    }
  }
  pulses_.push_back(p);
  if (pulses_.size() > kEdgesKept) pulses_.erase(pulses_.begin());
}

// Gives up the line for the port and leaves the reason for setting() to report. The line must be
// searched for again in a later cycle.
void PulseLock::lose(std::string note, std::string status) {
  lost_ = std::move(note);
  lost_status_ = std::move(status);
  port().line.reset();
  edges_.clear();
  pulses_.clear();
  first_edge_.reset();
}

void PulseLock::sentence(const TimeSentence& sentence, bool taken) {
  if (taken) {
    // Held for the next GGA. A later sentence of the same kind that is not taken voids it, and
    // setting() then has nothing to label.
    taken_ = sentence;
  } else if (taken_ && taken_->kind == sentence.kind) {
    taken_.reset();  // the one taken is no longer the last of its kind
  }
  const Port& state = port();
  if (!state.line) return;
  // A pulse that can mark a second, the last one before this sentence.
  std::optional<Moment> usable;
  bool any = false;  // pulses came since the last usable one, none of them usable
  for (const Pulse& p : pulses_) {
    if (p.at >= sentence.fix.at) break;
    const bool fit = !p.doubled && (p.regular || p.first);
    if (fit) usable = p.at;
    // A usable pulse clears this again, so at the end it tells whether the last pulse before the
    // sentence was unfit, which picks the wording of the loss.
    any = !fit;
  }
  // Without a usable pulse the silence is counted from the opening of the port, so a line chosen
  // in an earlier cycle can be lost too.
  const Moment since = usable ? *usable : opened_;
  if (sentence.fix.at - since <= kPulseLost) return;
  const std::string line = line_name(*state.line);
  if (any) {
    lose("pulse lost: the pulses on " + line + " do not come once a second",
         texts::kPulsesOn + line + texts::kNotOnceASecond);
  } else {
    lose("pulse lost: no pulse on " + line + " for " + seconds_text(micro(sentence.fix.at - since)),
         texts::kNoPulseOn + line + texts::kForAWhile);
  }
}

// Needs a chosen line; setting() checks that first. The checks run from the pulse itself to the
// history of lateness, and each one that fails returns before the lateness is recorded.
PulseAnswer PulseLock::label(const TimeSentence& sentence) {
  PulseAnswer answer;
  Port& state = port();
  const std::string line = line_name(*state.line);
  const Pulse* p = nullptr;
  for (const Pulse& candidate : pulses_) {
    if (candidate.at >= sentence.fix.at) break;
    p = &candidate;
  }
  answer.kind = PulseAnswer::Kind::Wait;
  if (p == nullptr) {
    // A port open for less than 1.01 s may have missed the pulse of this second, which came before
    // the opening.
    answer.note = sentence.fix.at - opened_ < kSecond + kTolerance
                      ? "waiting for the next pulse: the port opened after this second's"
                      : "waiting for the next pulse: none on " + line + " before this sentence";
    return answer;
  }
  const Micro late = micro(sentence.fix.at - p->at);
  // With the last pulse at 10.0 s and the sentence at 11.3 s, the pulse belongs to an earlier
  // second than the one the sentence names.
  if (late > kSecond + kTolerance) {
    answer.note = "waiting for the next pulse: this second's pulse on " + line + " is missing";
    return answer;
  }
  if (p->doubled) {
    answer.note = "waiting for the next pulse: two pulses on " + line + " within a second";
    return answer;
  }
  if (!p->regular && !p->first) {
    answer.note = "waiting for the next pulse: the pulse on " + line + " came off the second";
    return answer;
  }
  // The sentences' lateness so far, the older than 10 minutes dropped.
  while (!state.lateness.empty() && sentence.fix.at - state.lateness.front().at >= kRemember)
    state.lateness.pop_front();
  // On an empty list this gives the extremes the wrong way round, so it is called only after a
  // check for entries or after one was added.
  const auto range = [&state] {
    Micro low = Micro::max(), high = Micro::min();
    for (const Late& l : state.lateness) {
      low = std::min(low, l.lateness);
      high = std::max(high, l.lateness);
    }
    return std::pair{low, high};
  };
  if (p->first && !state.lateness.empty()) {
    // A cycle's first pulse has no pulse before it to show that it is the receiver's.
    const auto [low, high] = range();
    // Half the spread is allowed on either side, but at least 20 ms. Earlier values of 310 to 320
    // ms accept 290 to 340 ms; values of 300 to 360 ms accept 270 to 390 ms.
    const Micro widen = std::max<Micro>((high - low) / 2, kFirstAgrees);
    if (late < low - widen || late > high + widen) {
      answer.note = "waiting for the next pulse: the sentence came " + seconds_text(late) +
                    " after the first pulse on " + line + ", the last ones " + seconds_text(low) +
                    " to " + seconds_text(high);
      return answer;
    }
  }
  // Recorded only now, so a doubtful first pulse cannot widen the range that later ones are held
  // to. It is recorded before the edge check, so a refused value still counts in later cycles.
  state.lateness.push_back({late, sentence.fix.at});
  if (state.lateness.size() > kLatenessKept) state.lateness.pop_front();
  const auto [low, high] = range();
  const Micro widen = (high - low) / 2;
  // The widened range must lie within the limits, not just this sentence: 300 to 400 ms is tested
  // as 250 to 450 ms. A single value has no spread and is tested as it is.
  if (low - widen < kLabelFrom || high + widen > kLabelTo) {
    answer.kind = PulseAnswer::Kind::Refused;
    const std::string span = low == high ? seconds_text(low)
                                         : seconds_text(low) + texts::kTo + seconds_text(high);
    answer.note = "pulse not used: the sentences come " + span + " after the pulse on " + line +
                  ", too near the edge of the second to tell which one it marks";
    answer.status = texts::kSentencesCome + span + texts::kTooNearTheEdge;
    return answer;
  }
  answer.kind = PulseAnswer::Kind::Pulse;
  // The fraction is cut off, as the pulse marks the whole second: a sentence naming 12:00:05.200
  // labels its pulse 12:00:05.
  answer.second = chr::floor<chr::seconds>(sentence.fix.utc);
  // A positive offset puts the start of the second before the edge: with 50 ms, an edge at 10.050
  // s gives 10.000 s.
  answer.at = p->at - rules_.offset;
  answer.line = *state.line;
  answer.lateness = late;
  answer.note = "pulse on " + line + " " + seconds_text(late) + " before the " +
                (sentence.kind == TimeSentence::Kind::Zda ? "ZDA" : "RMC") + ": it marks " +
                second_text(answer.second);
  return answer;
}

PulseAnswer PulseLock::setting(Moment gga) {
  PulseAnswer answer;
  // Each taken sentence serves one GGA. The reset is needed because a moved-from optional still
  // holds a value.
  const std::optional<TimeSentence> taken = std::move(taken_);
  taken_.reset();
  if (!lost_.empty()) {
    answer.kind = PulseAnswer::Kind::Refused;
    answer.note = lost_;
    answer.status = lost_status_;
    answer.lost = true;
    // lost_ itself stays, so further GGAs in this cycle are refused as well, but without a status
    // text.
    lost_status_.clear();  // said once
    return answer;
  }
  Port& state = port();
  if (!state.line) {
    if (half_wide_) {
      answer.kind = PulseAnswer::Kind::Refused;
      answer.note = "pulse not used: the pulse on " + line_name(*half_wide_) +
                    " is half a second wide (PPSEDGE says which edge leads)";
      answer.status = texts::kPulseOn + line_name(*half_wide_) + texts::kHalfASecondWide;
      return answer;
    }
    // With no edges, an earlier search in vain or nothing like a pulse, the answer goes back as
    // constructed, and the setting is not made to wait for a pulse.
    if (!first_edge_ || state.searched_in_vain || !looks_like_a_pulse()) return answer;
    if (gga - *first_edge_ < kPulseSearch) {
      answer.kind = PulseAnswer::Kind::Wait;
      answer.note = "waiting for the pulse: looking for a line whose edges come once a second";
      return answer;
    }
    // Later cycles on this port no longer wait for a search. edge() goes on trying all the same,
    // and a line found then clears the mark.
    state.searched_in_vain = true;
    answer.note = "no pulse: no line's edges come once a second";
    return answer;
  }
  if (!taken) return answer;
  answer = label(*taken);
  if (answer.kind == PulseAnswer::Kind::Pulse) {
    // Measured from the second after the offset is applied, whereas the sentence lateness in
    // label() is measured from the raw edge.
    state.gga.push_back({micro(gga - answer.at), gga});
    if (state.gga.size() > kLatenessKept) state.gga.pop_front();
  }
  return answer;
}

// The lookup adds no entry for an unknown port. The values are sorted in a copy, as the stored
// list must keep its order of arrival; of an even count the median is the mean of the middle two,
// so 100, 140, 180 and 300 ms give 160 ms.
std::optional<LatenessFigures> PulseLock::gga_lateness(std::string_view port) const {
  const auto found = ports_.find(port);
  if (found == ports_.end() || found->second.gga.empty()) return std::nullopt;
  std::vector<Micro> d;
  for (const Late& l : found->second.gga) d.push_back(l.lateness);
  std::sort(d.begin(), d.end());
  LatenessFigures figures;
  figures.count = d.size();
  const std::size_t middle = d.size() / 2;
  figures.median = d.size() % 2 == 1 ? d[middle] : (d[middle - 1] + d[middle]) / 2;
  figures.low = d.front();
  figures.high = d.back();
  return figures;
}

// New values are added at the back, so this is the most recent setting labelled by a pulse.
std::optional<std::chrono::microseconds> PulseLock::last_gga_lateness(std::string_view port) const {
  const auto found = ports_.find(port);
  if (found == ports_.end() || found->second.gga.empty()) return std::nullopt;
  return found->second.gga.back().lateness;
}

// Speaks of the current cycle's port; one not yet known and one without a chosen line give the
// same empty answer.
std::optional<PulseLine> PulseLock::chosen_line() const {
  const auto found = ports_.find(port_);
  if (found == ports_.end()) return std::nullopt;
  return found->second.line;
}

}  // namespace kalvor
