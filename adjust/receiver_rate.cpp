// Whether a receiver's time advances with the machine's; see receiver_rate.h.
#include "adjust/receiver_rate.h"

#include <cmath>
#include <cstddef>

namespace kalvor {

void ReceiverRate::add(RawMoment at, std::chrono::microseconds d) {
  if (!points_.empty() && at < points_.back().at) points_.clear();  // out of order: start again
  points_.push_back({at, d});
  while (at - points_.front().at > kWindow) points_.pop_front();
}

std::optional<ReceiverRate::Judgement> ReceiverRate::judge() const {
  if (points_.size() < 3 || points_.back().at - points_.front().at < kShortest) return std::nullopt;
  // Least squares of d (s) over t (s), both taken from the first point so the sums stay small.
  const RawMoment t0 = points_.front().at;
  const auto d0 = points_.front().d;
  const auto n = static_cast<double>(points_.size());
  double mean_t = 0, mean_d = 0;
  for (const Point& p : points_) {
    mean_t += std::chrono::duration<double>(p.at - t0).count();
    mean_d += std::chrono::duration<double>(p.d - d0).count();
  }
  mean_t /= n;
  mean_d /= n;
  double stt = 0, std_ = 0;
  for (const Point& p : points_) {
    const double t = std::chrono::duration<double>(p.at - t0).count() - mean_t;
    const double d = std::chrono::duration<double>(p.d - d0).count() - mean_d;
    stt += t * t;
    std_ += t * d;
  }
  if (stt <= 0) return std::nullopt;
  const double slope = std_ / stt;
  double residuals = 0;
  for (const Point& p : points_) {
    const double t = std::chrono::duration<double>(p.at - t0).count() - mean_t;
    const double d = std::chrono::duration<double>(p.d - d0).count() - mean_d;
    const double r = d - slope * t;
    residuals += r * r;
  }
  const double standard_error = std::sqrt(residuals / (n - 2) / stt);
  Judgement judgement;
  judgement.ppm = slope * 1e6;
  judgement.limit_ppm = std::fmax(kMostPpm, kErrors * standard_error * 1e6);
  judgement.too_high = std::fabs(judgement.ppm) > judgement.limit_ppm;
  return judgement;
}

}  // namespace kalvor
