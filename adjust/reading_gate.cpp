// The gate between the engine and the time sink; see reading_gate.h.
#include "adjust/reading_gate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "adjust/status_texts.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
using Micro = chr::microseconds;

constexpr Micro kAgree = chr::milliseconds{200};  // two differences that agree
constexpr chr::minutes kRemember{10};             // how long a sentence or reading counts
// How far a ZDA's and an RMC's fields may differ beyond their arrival: a sentence late in a
// burst on a slow line (a ZDA first, the RMC 200 bytes on, 0.4 s at 4800 bit/s), or one
// second's RMC beside the next second's ZDA, differ by less; a date or an hour by far more.
constexpr Micro kDisagree = chr::seconds{1};
constexpr int kStepAgreements = 3;             // cycles in a row that confirm a large step
constexpr Micro kStepAgree = chr::seconds{1};  // how close their corrections must be

Micro micro(UtcTime t) { return chr::duration_cast<Micro>(t.time_since_epoch()); }
Micro micro(Moment m) { return chr::floor<Micro>(m.time_since_epoch()); }
Micro magnitude(Micro d) { return d < Micro{0} ? -d : d; }

// "0.250 s" of a difference's size.
std::string seconds_text(Micro d) {
  const long long ms = chr::duration_cast<chr::milliseconds>(magnitude(d)).count();
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%03lld s", ms / 1000, ms % 1000);
  return text;
}

// "1.00 % fast", "800 ppm slow": a receiver's rate against this computer's.
std::string rate_in_words(double ppm) {
  char text[48];
  const char* way = ppm >= 0 ? "fast" : "slow";
  const double size = std::fabs(ppm);
  if (std::round(size) >= 10000) {  // 9999.6 ppm is "1.00 %", not "10000 ppm"
    std::snprintf(text, sizeof text, "%.2f %% %s", size / 10000, way);
  } else {
    std::snprintf(text, sizeof text, "%.0f ppm %s", size, way);
  }
  return text;
}

std::size_t slot(TimeSentence::Kind kind) { return kind == TimeSentence::Kind::Zda ? 0 : 1; }

const char* name_of(std::size_t slot) { return slot == 0 ? "ZDA" : "RMC"; }

}  // namespace

std::string step_in_words(chr::milliseconds step) {
  // To the nearest unit of the last figure shown.
  const long long s = chr::round<chr::seconds>(step < chr::milliseconds{0} ? -step : step).count();
  char text[64];
  if (s < 3600 - 30) {
    if (s < 60) {
      std::snprintf(text, sizeof text, "%lld s", s);
    } else {
      std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    }
  } else if (s < 86400 - 1800) {
    const long long minutes = (s + 30) / 60;
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  } else {
    const long long hours = (s + 1800) / 3600;
    const long long days = hours / 24;
    std::snprintf(text, sizeof text, "%lld %s %02lld h", days, days == 1 ? "day" : "days",
                  hours % 24);
  }
  return text;
}

void ReadingGate::forget() {
  port_.clear();
  last_[0].reset();
  last_[1].reset();
  disagree_ = false;
  rate_[0].restart();
  rate_[1].restart();
  taken_.reset();
  samples_.clear();
  pending_step_.reset();
  step_agreements_ = 0;
  weeks_said_ = 0;
}

void ReadingGate::use_port(std::string_view port) {
  if (port == port_) return;
  forget();
  port_ = port;
}

void ReadingGate::observe(std::string_view port, const TimeSentence& sentence, bool taken,
                          RawMoment raw_at) {
  use_port(port);
  Seen seen;
  seen.at = sentence.fix.at;
  seen.utc = sentence.fix.utc;
  seen.d = micro(seen.utc) - micro(seen.at);
  seen.fields_d = micro(sentence.fields_utc) - micro(seen.at);
  seen.weeks_behind = sentence.weeks_behind;
  std::optional<Seen>& before = last_[slot(sentence.kind)];
  if (before && seen.at >= before->at && seen.at - before->at < kRemember) {
    seen.had_before = true;
    seen.off = seen.d - before->d;
    seen.confirmed = magnitude(seen.off) <= kAgree;
  }
  // The two sources: this one against the last of the other kind, if it is recent.
  const std::optional<Seen>& partner = last_[1 - slot(sentence.kind)];
  disagree_ = partner && seen.at >= partner->at && seen.at - partner->at < kRemember &&
              magnitude(seen.fields_d - partner->fields_d) > kDisagree;
  ReceiverRate& rate = rate_[slot(sentence.kind)];
  if (!seen.confirmed) rate.restart();  // a jump (or the first): a new run begins with it
  rate.add(raw_at, micro(seen.utc) - chr::floor<Micro>(raw_at.time_since_epoch()));
  before = seen;
  if (taken) {
    taken_ = slot(sentence.kind);
  } else if (taken_ == slot(sentence.kind)) {
    taken_.reset();  // the one taken is no longer the last of its kind
  }
}

ReadingGate::Micro ReadingGate::median_of_last(std::size_t n) const {
  std::vector<Micro> d;
  for (auto it = samples_.end() - static_cast<std::ptrdiff_t>(n); it != samples_.end(); ++it)
    d.push_back(it->d);
  std::sort(d.begin(), d.end());
  const std::size_t middle = d.size() / 2;
  return d.size() % 2 == 1 ? d[middle] : (d[middle - 1] + d[middle]) / 2;
}

GateVerdict ReadingGate::decide(std::string_view port, const Reading& setting, UtcTime clock_at,
                                bool clock_door) {
  use_port(port);
  GateVerdict verdict;
  if (!taken_) {
    verdict.trace = "reading refused: its time sentence was not the last one read";
    return verdict;
  }
  const std::size_t kind = *taken_;
  taken_.reset();  // each taken sentence makes one setting at most
  const Seen* seen = &*last_[kind];
  // Unconfirmed first: in a backlog read in one go every sentence has one moment, and
  // neighbouring seconds' ZDA and RMC would seem to disagree.
  if (!seen->confirmed) {
    verdict.trace = std::string("reading refused: not confirmed: ") +
                    (seen->had_before ? std::string(name_of(kind)) + " " + seconds_text(seen->off) +
                                            " off the one before it"
                                      : std::string("no ") + name_of(kind) + " before it");
    return verdict;
  }
  if (disagree_) {
    verdict.trace = "reading refused: the last ZDA and the last RMC disagree";
    verdict.status = std::string(port) + texts::kTimesDisagree;
    return verdict;
  }
  if (const std::optional<ReceiverRate::Judgement> rate = rate_[kind].judge();
      rate && rate->too_high) {
    const std::string runs = rate_in_words(rate->ppm);
    verdict.trace = std::string("reading refused: the receiver's time runs ") + runs +
                    " against the raw clock (limit " +
                    std::to_string(std::lround(rate->limit_ppm)) + " ppm)";
    verdict.status = std::string(port) + texts::kReceiverTimeRuns + runs + texts::kNothingSetFromIt;
    return verdict;
  }

  // A date moved past the week rollover: only near the clock, or on a clock that lost its time.
  std::string corrected;
  if (const int weeks = seen->weeks_behind; weeks > 0) {
    const std::string behind = std::string("the ") + name_of(kind) + "'s date is " +
                               std::to_string(weeks) + " weeks behind";
    const chr::seconds near = rules_.max_step > chr::seconds{0} ? rules_.max_step : kDefaultMaxStep;
    const Micro to_clock = micro(setting.utc) - micro(clock_at);
    const bool clock_lost_its_time =
        clock_at < rules_.build_date && setting.utc < rules_.build_date + kAfterBuildForDeadClock;
    if (magnitude(to_clock) > near && !clock_lost_its_time) {
      verdict.trace = "reading refused: " + behind + "; corrected to " + format_utc(setting.utc) +
                      ", " + step_in_words(chr::duration_cast<chr::milliseconds>(to_clock)) +
                      " from this computer's clock";
      verdict.status = std::string(port) + texts::kDateWeeksBehind + std::to_string(weeks) +
                       texts::kWeeksBehindSetByHand;
      return verdict;
    }
    corrected = behind + ": corrected (it named " +
                format_utc(seen->utc - chr::weeks{weeks}).substr(0, 10) + ")";
  }

  verdict.utc = setting.utc;
  // The median: readings older than 10 min go; a reading far from the rest starts afresh.
  const Micro d = micro(seen->utc) - micro(setting.at);
  while (!samples_.empty() && setting.at - samples_.front().at >= kRemember) samples_.pop_front();
  // A pulse's moment has no wobble to smooth: its setting takes no median.
  if (rules_.samples > 1 && setting.kind != Evidence::Pulse) {
    if (!samples_.empty() &&
        magnitude(d - median_of_last(std::min(samples_.size(), std::size_t(rules_.samples)))) >
            kAgree) {
      samples_.clear();
    }
    samples_.push_back({d, setting.at});
    if (samples_.size() > static_cast<std::size_t>(kMostSamples)) samples_.pop_front();
    const std::size_t n = std::min(samples_.size(), static_cast<std::size_t>(rules_.samples));
    const Micro median = median_of_last(n);
    verdict.utc = setting.utc + chr::round<chr::milliseconds>(median - d);
    Micro low = d, high = d;
    for (auto it = samples_.end() - static_cast<std::ptrdiff_t>(n); it != samples_.end(); ++it) {
      low = std::min(low, it->d);
      high = std::max(high, it->d);
    }
    verdict.spread = high - low;
    verdict.trace = "median of " + std::to_string(n) + (n == 1 ? " reading" : " readings") +
                    ", spread " + seconds_text(high - low);
  }

  if (!corrected.empty()) {
    verdict.trace = verdict.trace.empty() ? corrected : corrected + "; " + verdict.trace;
  }

  // The step limit, where the clock is set.
  if (clock_door && rules_.max_step > chr::seconds{0}) {
    const Micro correction = micro(verdict.utc) - micro(clock_at);
    if (magnitude(correction) > rules_.max_step) {
      if (pending_step_ && magnitude(correction - *pending_step_) <= kStepAgree) {
        ++step_agreements_;
      } else {
        pending_step_ = correction;
        step_agreements_ = 1;
      }
      if (step_agreements_ < kStepAgreements) {
        const std::string size = step_in_words(chr::duration_cast<chr::milliseconds>(correction));
        verdict.kind = GateVerdict::Kind::Repeat;
        verdict.status = std::string(port) + texts::kWaitingForStep + size + ".";
        verdict.trace = (corrected.empty() ? "" : corrected + "; ") + "step of " + size +
                        " (more than MAXSTEP): " + std::to_string(step_agreements_) + " of " +
                        std::to_string(kStepAgreements) + " cycles agree";
        return verdict;
      }
    }
    pending_step_.reset();
    step_agreements_ = 0;
  }
  verdict.kind = GateVerdict::Kind::Pass;
  if (seen->weeks_behind != weeks_said_ && seen->weeks_behind > 0) {
    verdict.status = std::string(port) + texts::kDateWeeksBehind +
                     std::to_string(seen->weeks_behind) + texts::kWeeksBehindCorrected;
  }
  weeks_said_ = seen->weeks_behind;
  return verdict;
}

}  // namespace kalvor
