// The history of the clock's corrections; see history.h.
#include "form/history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <ostream>

#include "platform/local_zone.h"

namespace kalvor {

namespace chr = std::chrono;
using Micro = chr::microseconds;

namespace {

// Keeps a day of clock corrections in memory and turns them into what is shown: state texts, a
// tooltip, a plot model and CSV. add, set_connected, cycle_ended and held change the shared
// points, offline stretches and state, then call the listener last, so it reads finished data.
// view rebuilds its result from those deques on each call: it picks the points in the span, fixes
// the offset axis, sorts points into columns, then derives the gaps. The binary searches in add
// and view rely on the points staying sorted by UTC.
constexpr chr::hours kKeptFor{24};

Micro magnitude(Micro d) { return d < Micro{0} ? -d : d; }

// "+5 ms", "-0.5 ms", "0 ms", "+2 s": a tick's value, with as many decimals as its step needs.
std::string tick_label(Micro value, Micro step) {
  char text[48];
  const char* sign = value > Micro{0} ? "+" : value < Micro{0} ? "-" : "";
  const auto size = static_cast<long long>(magnitude(value).count());
  // Whole seconds are used only when the step is a second or more; with smaller steps 1 s is
  // written as "+1000 ms", so one axis does not mix units.
  if (step >= chr::seconds{1} && size % 1'000'000 == 0) {
    std::snprintf(text, sizeof text, "%s%lld s", sign, size / 1'000'000);
    return text;
  }
  // The decimals follow the step, so neighbouring ticks get different labels: a step of 500 µs
  // needs one ("-0.5 ms"), 20 µs two ("+0.02 ms"), 5 µs three.
  const int decimals = step.count() >= 1000  ? 0
                       : step.count() >= 100 ? 1
                       : step.count() >= 10  ? 2
                                             : 3;
  std::snprintf(text, sizeof text, "%s%.*f ms", sign, decimals, static_cast<double>(size) / 1000.0);
  return text;
}

// A step of 1, 2 or 5 times a power of ten (µs) that cuts `range` into at most `most` pieces.
Micro nice_step(Micro range, int most) {
  // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first that is large enough. For a range of
  // 2000 µs and 6 pieces, 200 reaches only 1200, so the step is 500. A range of zero gives 1, so a
  // caller can divide by the result.
  long long step = 1;
  for (;;) {
    for (const long long factor : {1LL, 2LL, 5LL}) {
      if (range.count() <= step * factor * most) return Micro{step * factor};
    }
    step *= 10;
  }
}

// Division that rounds towards minus infinity, where C++ rounds towards zero: -7 by 5 gives -2,
// not -1. Axis limits and tick times below zero depend on it. b must not be 0.
long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// [from, to] less every offline stretch in `offline` (sorted, not overlapping).
void subtract(UtcTime from, UtcTime to, const std::vector<HistoryGap>& offline,
              std::vector<HistoryGap>& into) {
  for (const HistoryGap& off : offline) {
    // Stretches that only touch the range take nothing from it.
    if (off.to <= from || off.from >= to) continue;
    if (off.from > from) into.push_back({from, off.from, false});
    // The rest starts after this stretch. max keeps `from` from moving back, and once nothing
    // remains no empty gap is added.
    from = std::max(from, off.to);
    if (from >= to) return;
  }
  into.push_back({from, to, false});
}

const char* mark_name(HistoryMark mark) {
  switch (mark) {
    case HistoryMark::Stepped:
      return "stepped";
    case HistoryMark::Slewed:
      return "slewed";
    case HistoryMark::Fed:
      return "fed";
    case HistoryMark::Refused:
      return "refused";
  }
  return "";
}

// The sign is written separately because whole milliseconds lose it: -500 µs divides to 0, yet
// must read "-0.500".
std::string micro_as_ms(Micro d) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%03lld", d < Micro{0} ? "-" : "",
                static_cast<long long>(magnitude(d).count() / 1000),
                static_cast<long long>(magnitude(d).count() % 1000));
  return text;
}

}  // namespace

const char* clock_state_text(ClockState state) {
  switch (state) {
    case ClockState::Disconnected:
      return "Disconnected";
    case ClockState::Waiting:
      return "Waiting for a confirmed time";
    case ClockState::Sentences:
      return "Set from the receiver's sentences";
    case ClockState::Pulse:
      return "Locked to the pulse";
    case ClockState::Failing:
      return "Failing: no time from the receiver";
  }
  return "";
}

std::uint32_t clock_state_colour(ClockState state) {
  switch (state) {
    case ClockState::Disconnected:
      return 0x9E9E9E;  // grey
    case ClockState::Waiting:
      return 0xF9A825;  // amber
    case ClockState::Sentences:
      return 0x1E88E5;  // blue
    case ClockState::Pulse:
      return 0x2E7D32;  // green
    case ClockState::Failing:
      return 0xC62828;  // red
  }
  return 0;
}

chr::milliseconds span_length(HistorySpan span) {
  return span == HistorySpan::LastHour ? chr::milliseconds{chr::hours{1}}
                                       : chr::milliseconds{chr::hours{24}};
}

std::string local_clock_text(UtcTime instant) {
  const SYSTEMTIME t = local_fields_at(instant);
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond});
  return text;
}

std::string correction_text(Micro offset) {
  char text[48];
  const double value = static_cast<double>(offset.count());
  if (magnitude(offset) >= chr::seconds{1}) {
    std::snprintf(text, sizeof text, "%+.3f s", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%+.1f ms", value / 1e3);
  }
  return text;
}

std::vector<TimeTick> local_time_ticks(UtcTime from, UtcTime to, chr::minutes every) {
  // Every zone's offset is a whole number of quarter hours: a local tick falls on a UTC
  // instant that is a multiple of gcd(15 min, every).
  const chr::minutes scan{std::gcd(15, static_cast<int>(every.count()))};
  std::vector<TimeTick> ticks;
  if (every.count() <= 0 || to < from) return ticks;
  const long long scan_ms = chr::milliseconds{scan}.count();
  // Rounds `from` up to the next multiple of the scan step and keeps it if it is one already. With
  // a 5 minute scan, 600000 ms gives floor(599999 / 300000) + 1 = 2, so 600000 again.
  UtcTime t{
      chr::milliseconds{(floor_div(from.time_since_epoch().count() - 1, scan_ms) + 1) * scan_ms}};
  for (; t <= to; t += scan) {
    const SYSTEMTIME local = local_fields_at(t);
    const int minute_of_day = local.wHour * 60 + local.wMinute;
    // The scan is finer than the ticks wanted, so most candidates may drop out here: with `every`
    // at 180 minutes it tests each quarter hour and keeps local 00:00, 03:00, 06:00 and so on.
    if (local.wSecond != 0 || minute_of_day % every.count() != 0) continue;
    char label[16];
    std::snprintf(label, sizeof label, "%02u:%02u", unsigned{local.wHour}, unsigned{local.wMinute});
    ticks.push_back({t, label});
  }
  return ticks;
}

void History::changed() const {
  // Calling an empty std::function throws, so having no listener is tested for first.
  if (listener_) listener_();
}

void History::add(const HistoryPoint& point) {
  if (points_.empty() || points_.back().utc <= point.utc) {
    points_.push_back(point);
  } else {
    // An earlier instant than the last (the receiver went back): kept in order.
    points_.insert(std::upper_bound(points_.begin(), points_.end(), point.utc,
                                    [](UtcTime t, const HistoryPoint& p) { return t < p.utc; }),
                   point);
  }
  // Age is measured from the latest instant held, not from the computer's clock. The last point is
  // never older than that limit, so the loop below stops before the deque is empty. A point
  // inserted more than a day behind the latest is dropped again here.
  const UtcTime oldest = points_.back().utc - kKeptFor;
  while (points_.front().utc < oldest) points_.pop_front();
  // A stretch still open has no end and stays however old it is; view needs it to show the current
  // disconnection.
  while (!offline_.empty() && offline_.front().to && *offline_.front().to < oldest) {
    offline_.pop_front();
  }
  state_ = point.mark == HistoryMark::Refused ? ClockState::Failing
           : point.kind != Evidence::Sentence ? ClockState::Pulse
                                              : ClockState::Sentences;
  changed();
}

void History::set_connected(bool connected, UtcTime now) {
  // A repeated state is ignored, with one exception: a first "disconnected" matches the initial
  // connected_ but must still open an offline stretch, as none is recorded yet.
  if (connected == connected_ && !(offline_.empty() && !connected)) return;
  connected_ = connected;
  if (connected) {
    // Closes the stretch opened by the disconnection. On a first connection without one there is
    // nothing to close.
    if (!offline_.empty() && !offline_.back().to) offline_.back().to = now;
    state_ = ClockState::Waiting;
  } else {
    offline_.push_back({now, std::nullopt});
    state_ = ClockState::Disconnected;
  }
  changed();
}

void History::cycle_ended(CycleEnd how) {
  // An end reported after disconnecting must not replace Disconnected.
  if (!connected_) return;
  ClockState next = state_;
  switch (how) {
    case CycleEnd::OpenFailed:
    case CycleEnd::Failed:
    case CycleEnd::ReadError:
    case CycleEnd::TimedOut:
    case CycleEnd::NoNmea:
      next = ClockState::Failing;
      break;
    case CycleEnd::Repeat:
      next = ClockState::Waiting;
      break;
    // These ends leave the state alone; after a reading, add has already set it from the mark and
    // the evidence.
    case CycleEnd::ClockSet:
    case CycleEnd::Aborted:
      break;
  }
  if (next == state_) return;
  state_ = next;
  changed();
}

void History::held() {
  // Returning early when already waiting spares the listener a call for each further reading held
  // back.
  if (!connected_ || state_ == ClockState::Waiting) return;
  state_ = ClockState::Waiting;
  changed();
}

std::string History::tooltip(const std::string& status_line) const {
  std::string text = std::string("Kalvor: ") + clock_state_text(state_);
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    // A refused reading changed nothing, so the search goes on back to the newest one that was not
    // refused.
    if (it->mark == HistoryMark::Refused) continue;
    text += "\nLast correction " + correction_text(it->offset) + " at " + local_clock_text(it->utc);
    break;
  }
  if (!status_line.empty()) text += "\n" + status_line;
  return text;
}

std::string fix_quality_text(std::uint8_t quality) {
  static constexpr const char* kNames[] = {"no fix",    "GPS",    "differential",
                                           "pulse",     "RTK",    "float RTK",
                                           "estimated", "manual", "simulated"};
  // Qualities 0 to 8 index the table directly, so the order of the names matters; 9 gives "quality
  // 9".
  if (quality < std::size(kNames)) return kNames[quality];
  return "quality " + std::to_string(quality);
}

std::string History::summary() const {
  std::string text = clock_state_text(state_);
  // Unlike the tooltip, this line takes the last point even if it was refused, and words it
  // accordingly.
  const HistoryPoint* p = last();
  if (p == nullptr) return text;
  text += (p->mark == HistoryMark::Refused
               ? " - last reading refused at "
               : " - last correction " + correction_text(p->offset) + " at ") +
          local_clock_text(p->utc);
  text += p->satellites ? " - " + std::to_string(*p->satellites) + " satellites"
                        : std::string(" - satellites not known");
  if (p->quality) text += ", fix " + fix_quality_text(*p->quality);
  return text;
}

HistoryView History::view(HistorySpan span, UtcTime now, int columns) const {
  HistoryView view;
  columns = std::max(columns, 1);
  view.to = now;
  view.from = now - span_length(span);
  const long long length = (view.to - view.from).count();
  // Both ends of the span are included: lower_bound keeps a point exactly at `from`, upper_bound
  // one exactly at `to`.
  const auto first = std::lower_bound(points_.begin(), points_.end(), view.from,
                                      [](const HistoryPoint& p, UtcTime t) { return p.utc < t; });
  const auto end = std::upper_bound(points_.begin(), points_.end(), view.to,
                                    [](UtcTime t, const HistoryPoint& p) { return t < p.utc; });

  // The offset axis: what lies within kOffScale, or everything when nothing does.
  bool any_in_scale = false;
  for (auto p = first; p != end; ++p) any_in_scale |= magnitude(p->offset) <= kOffScale;
  // Starting both limits at zero keeps the zero line on the axis even when all offsets lie on one
  // side.
  Micro low{0}, high{0};
  for (auto p = first; p != end; ++p) {
    if (any_in_scale && magnitude(p->offset) > kOffScale) continue;
    const Micro half = p->spread.value_or(Micro{0}) / 2;
    low = std::min(low, p->offset - half);
    high = std::max(high, p->offset + half);
  }
  // For offsets from 0 to 1500 µs the limits become -1000 and 1500; the range of 2500 then gets a
  // step of 500.
  if (high - low < Micro{2000}) {  // at least ±1 ms, so a flat line still has a scale
    low = std::min(low, Micro{-1000});
    high = std::max(high, Micro{1000});
  }
  const Micro step = nice_step(high - low, 6);
  // Both limits are rounded outwards to whole steps, the upper one by negating around floor_div:
  // 1200 with a step of 500 gives -(-3) * 500 = 1500. The rounding can make seven pieces out of
  // the six asked for.
  view.low = Micro{floor_div(low.count(), step.count()) * step.count()};
  view.high = Micro{-floor_div(-high.count(), step.count()) * step.count()};
  for (Micro v = view.low; v <= view.high; v += step)
    view.offset_ticks.push_back({v, tick_label(v, step)});

  view.time_ticks = local_time_ticks(
      view.from, view.to,
      span == HistorySpan::LastHour ? chr::minutes{10} : chr::minutes{chr::hours{3}});

  view.columns.resize(static_cast<std::size_t>(columns));
  for (auto p = first; p != end; ++p) {
    const long long into = (p->utc - view.from).count();
    // With 600 columns an hour has 6 s in each. A point exactly at `to` computes to 600, one past
    // the end, and the clamp puts it into column 599.
    const auto index = static_cast<std::size_t>(
        std::clamp<long long>(into * columns / std::max(length, 1LL), 0, columns - 1));
    HistoryColumn& c = view.columns[index];
    const Micro drawn = std::clamp(p->offset, view.low, view.high);
    // The first point must set both limits; comparing with the initial zero would stretch the
    // column to the zero line.
    c.low = c.count == 0 ? drawn : std::min(c.low, drawn);
    c.high = c.count == 0 ? drawn : std::max(c.high, drawn);
    ++c.count;
    c.spread = std::max(c.spread, p->spread.value_or(Micro{0}));
    c.stepped |= p->mark == HistoryMark::Stepped;
    c.slewed |= p->mark == HistoryMark::Slewed;
    c.fed |= p->mark == HistoryMark::Fed;
    c.refused |= p->mark == HistoryMark::Refused;
    const bool pulse = p->kind != Evidence::Sentence;
    c.pulse |= pulse;
    // Clamping changed the offset, so the point is drawn at the edge and not at its true value.
    c.off_scale |= drawn != p->offset;
    if (p->satellites) {
      // Unknown counts do not enter the minimum; they only set their own flag.
      c.satellites = c.satellites ? std::min(*c.satellites, *p->satellites) : *p->satellites;
    } else {
      c.satellites_unknown = true;
    }
    if (p->quality) c.quality = c.quality ? std::min(*c.quality, *p->quality) : *p->quality;
    ++view.points;
    view.pulse_points += pulse ? 1 : 0;
  }

  // Gaps: stretches while disconnected, and stretches longer than the gap time between two
  // readings (or a reconnection and a reading, or the last of them and now) while connected.
  std::vector<HistoryGap> offline;
  for (const Offline& off : offline_) {
    // A stretch still open runs until now.
    const UtcTime to = off.to.value_or(now);
    if (to > view.from && off.from < view.to) {
      offline.push_back({std::max(off.from, view.from), std::min(to, view.to), true});
    }
  }
  std::vector<UtcTime> anchors;
  // The last point before the span lets a gap that began earlier be seen: with readings 10 minutes
  // before `from` and 5 minutes after it, the first 5 minutes are marked.
  if (first != points_.begin()) anchors.push_back(std::prev(first)->utc);
  for (auto p = first; p != end; ++p) anchors.push_back(p->utc);
  for (const Offline& off : offline_) {
    anchors.push_back(off.from);
    if (off.to) anchors.push_back(*off.to);
  }
  // While connected, silence since the last reading counts up to now; while disconnected, the open
  // offline stretch covers it.
  if (connected_) anchors.push_back(now);
  std::sort(anchors.begin(), anchors.end());
  std::vector<HistoryGap> gaps;
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const UtcTime a = std::max(anchors[i - 1], view.from), b = std::min(anchors[i], view.to);
    // The length is tested before clipping, so a long gap that shows only a sliver in the span
    // still counts. Offline time is cut out, so no stretch is marked as both kinds.
    if (anchors[i] - anchors[i - 1] > gap_after_ && a < b) subtract(a, b, offline, gaps);
  }
  gaps.insert(gaps.end(), offline.begin(), offline.end());
  std::sort(gaps.begin(), gaps.end(),
            [](const HistoryGap& x, const HistoryGap& y) { return x.from < y.from; });
  view.gaps = std::move(gaps);
  return view;
}

void History::write_csv(std::ostream& out) const {
  out << "utc,local time,offset ms,spread ms,mark,evidence,satellites,quality\r\n";
  for (const HistoryPoint& p : points_) {
    const SYSTEMTIME u = utc_fields(p.utc);
    const SYSTEMTIME l = local_fields_at(p.utc);
    char when[96];
    // Fills the first two CSV columns at once, hence the comma inside the format.
    std::snprintf(when, sizeof when,
                  "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ,%04u-%02u-%02u %02u:%02u:%02u",
                  unsigned{u.wYear}, unsigned{u.wMonth}, unsigned{u.wDay}, unsigned{u.wHour},
                  unsigned{u.wMinute}, unsigned{u.wSecond}, unsigned{u.wMilliseconds},
                  unsigned{l.wYear}, unsigned{l.wMonth}, unsigned{l.wDay}, unsigned{l.wHour},
                  unsigned{l.wMinute}, unsigned{l.wSecond});
    out << when << ',' << micro_as_ms(p.offset) << ',' << (p.spread ? micro_as_ms(*p.spread) : "")
        << ',' << mark_name(p.mark) << ',' << (p.kind == Evidence::Sentence ? "sentence" : "pulse")
        << ',' << (p.satellites ? std::to_string(*p.satellites) : "") << ','
        << (p.quality ? std::to_string(*p.quality) : "") << "\r\n";
  }
}

std::size_t History::memory_bytes() const {
  // Counts the elements and the object itself, not the deques' own block overhead.
  return points_.size() * sizeof(HistoryPoint) + offline_.size() * sizeof(Offline) + sizeof(*this);
}

std::optional<std::uint32_t> mark_colour(const HistoryColumn& column) {
  if (column.refused) return history_colours::kRefused;
  if (column.stepped) return history_colours::kStepped;
  if (column.slewed) return history_colours::kSlewed;
  if (column.fed) return history_colours::kFed;
  return std::nullopt;
}

}  // namespace kalvor
