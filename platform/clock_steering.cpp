// The gentle clock's arithmetic; see clock_steering.h.
#include "platform/clock_steering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kalvor {
namespace {

namespace chr = std::chrono;

constexpr double kNsPerPpmSecond = 1000.0;  // 1 ppm over one second

double seconds_between(Moment later, Moment earlier) {
  return chr::duration<double>(later - earlier).count();
}

}  // namespace

std::string offset_text(chr::nanoseconds offset) {
  const double ms = static_cast<double>(offset.count()) / 1e6;
  const double size = std::abs(ms);
  char text[64];
  std::snprintf(text, sizeof text,
                size >= 99.95 ? "%+.0f ms"
                : size >= 1.0 ? "%+.1f ms"
                              : "%+.3f ms",
                ms);
  return text;
}

std::string action_words(const ClockAction& action, const std::string& where) {
  const std::string by = offset_text(action.offset);
  switch (action.did) {
    case ClockDid::Stepped:
      return "stepped " + by + " " + where + " to";
    case ClockDid::Slewed:
      return "slewed " + by + " " + where + " towards";
    case ClockDid::SetAside:
      return "set aside (" + by + ", far off the readings before it):";
    case ClockDid::LeftAlone:
      break;
  }
  return "not slewed (another time service keeps the clock):";
}

ClockSteering::ClockSteering(double start_ppm, chr::nanoseconds step_limit)
    : step_limit_(step_limit),
      start_ppm_(start_ppm),
      learned_ppm_(start_ppm),
      rate_ppm_(start_ppm) {}

double ClockSteering::adjustment_ns(Moment at) const {
  return adjusted_ns_ + rate_ppm_ * kNsPerPpmSecond * seconds_between(at, rate_since_);
}

void ClockSteering::rate_set(Moment at, double ppm) {
  adjusted_ns_ = adjustment_ns(at);
  rate_since_ = at;
  rate_ppm_ = ppm;
}

void ClockSteering::stepped(Moment at, chr::nanoseconds amount) {
  adjusted_ns_ = adjustment_ns(at) + static_cast<double>(amount.count());
  rate_since_ = at;
  // The line starts afresh (after a step the clock may have been anywhere), from the rate
  // learned so far, at the reading the step was made from.
  points_.clear();
  set_aside_.clear();
  start_ppm_ = learned_ppm_;
  if (stepped_from_) points_.push_back(*stepped_from_);
  stepped_from_.reset();
}

std::optional<ClockSteering::Line> ClockSteering::line(Moment now) const {
  if (points_.empty()) return std::nullopt;
  const double n = static_cast<double>(points_.size());
  double mean_t = 0.0, mean_v = 0.0;
  for (const Point& p : points_) {
    mean_t += seconds_between(p.at, now);
    mean_v += p.free_ns;
  }
  mean_t /= n;
  mean_v /= n;
  double sxx = 0.0, sxv = 0.0;
  for (const Point& p : points_) {
    const double t = seconds_between(p.at, now) - mean_t;
    sxx += t * t;
    sxv += t * (p.free_ns - mean_v);
  }
  const auto scatter = [&](double slope) {
    if (points_.size() < 2) return 0.0;
    double sum = 0.0;
    for (const Point& p : points_) {
      const double r = p.free_ns - mean_v - slope * (seconds_between(p.at, now) - mean_t);
      sum += r * r;
    }
    return std::sqrt(sum / std::max(1.0, n - 2.0));
  };
  double slope = start_ppm_ * kNsPerPpmSecond;  // ns per second
  double through = slope;                       // the slope of the line that gives the offset now
  if (points_.size() >= kFewestForSlope && sxx > 0.0) {
    const double fitted = sxv / sxx;
    // The offset now is the fit's own: a slope pulled towards the start rate would tilt the
    // line about its middle and put its end off by the pull times half the span.
    through = fitted;
    // The fit's standard error, its scatter never taken below 1 µs (a perfect fit of few points
    // says little), against the start rate's.
    const double error = std::max(scatter(fitted), 1000.0) / std::sqrt(sxx);
    const double start_error = kStartRateErrorPpm * kNsPerPpmSecond;
    const double w_fit = 1.0 / (error * error), w_start = 1.0 / (start_error * start_error);
    slope = (fitted * w_fit + slope * w_start) / (w_fit + w_start);
  }
  Line result;
  result.slope_ppm = slope / kNsPerPpmSecond;
  result.at_now_ns = mean_v - through * mean_t;
  result.scatter_ns = scatter(through);
  return result;
}

ClockSteering::Decision ClockSteering::reading(Moment at, chr::nanoseconds offset) {
  Decision decision;
  decision.offset = offset;
  const Point point{at, static_cast<double>(offset.count()) + adjustment_ns(at)};
  if (!started_ || chr::abs(offset) > step_limit_) {
    if (!started_) rate_since_ = at;
    started_ = true;
    stepped_from_ = Point{at, static_cast<double>(offset.count()) + adjustment_ns(at)};
    decision.action = Action::Step;
    decision.rate_ppm = learned_ppm_;
    decision.learned_ppm = learned_ppm_;
    return decision;
  }
  // Far off the line: set aside, unless it is the third in a row (then the line follows them).
  if (const std::optional<Line> before = line(at); before && points_.size() >= kFewestForSlope) {
    const double off = std::abs(point.free_ns - before->at_now_ns);
    const double allowed = std::max(5.0 * before->scatter_ns,
                                    static_cast<double>(chr::nanoseconds{kLeastOutlier}.count()));
    if (off > allowed) {
      set_aside_.push_back(point);
      if (set_aside_.size() < static_cast<std::size_t>(kOutliersToRestart)) {
        decision.action = Action::SetAside;
        decision.rate_ppm = rate_ppm_;
        decision.learned_ppm = learned_ppm_;
        return decision;
      }
      points_.assign(set_aside_.begin(), set_aside_.end());
      start_ppm_ = learned_ppm_;
    } else {
      points_.push_back(point);
    }
  } else {
    points_.push_back(point);
  }
  set_aside_.clear();
  while (points_.size() > kMostPoints || at - points_.front().at > kFitSpan) points_.pop_front();

  const Line now = *line(at);
  learned_ppm_ = std::clamp(now.slope_ppm, -kMostRatePpm, kMostRatePpm);
  const double estimate_ns = now.at_now_ns - adjustment_ns(at);  // truth − clock now, smoothed
  const double tau_s = chr::duration<double>(kTimeConstant).count();
  const double rate = std::clamp(learned_ppm_ + estimate_ns / (tau_s * kNsPerPpmSecond),
                                 -kMostRatePpm, kMostRatePpm);
  const double correction = rate - learned_ppm_;
  decision.action = Action::Slew;
  decision.rate_ppm = rate;
  decision.learned_ppm = learned_ppm_;
  decision.hold = correction == 0.0 ? chr::nanoseconds::zero()
                                    : chr::nanoseconds{static_cast<std::int64_t>(
                                          estimate_ns / (correction * kNsPerPpmSecond) * 1e9)};
  return decision;
}

}  // namespace kalvor
