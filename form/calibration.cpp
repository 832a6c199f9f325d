// kalvor --calibrate; see calibration.h.
#include "form/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "adjust/status_texts.h"
#include "form/event_log.h"
#include "platform/convert.h"
#include "platform/time_service.h"

namespace kalvor {
namespace {

// The point `share` (0..1) of sorted figures, linear between neighbours.
double quantile(const std::vector<double>& sorted, double share) {
  const double at = share * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

std::string seconds_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
  return text;
}

}  // namespace

LatenessSummary summarize(std::vector<double> lateness_ms) {
  std::sort(lateness_ms.begin(), lateness_ms.end());
  LatenessSummary s;
  s.count = lateness_ms.size();
  if (s.count == 0) return s;
  s.median_ms = quantile(lateness_ms, 0.5);
  s.lower_quartile_ms = quantile(lateness_ms, 0.25);
  s.upper_quartile_ms = quantile(lateness_ms, 0.75);
  s.min_ms = lateness_ms.front();
  s.max_ms = lateness_ms.back();
  s.suggested_offset_ms = std::llround(s.median_ms);
  return s;
}

Calibration::Calibration(std::ostream& out, bool terminal, std::function<UtcTime()> now,
                         std::function<void(std::uint32_t, bool)> timer,
                         std::function<Moment()> boot_now)
    : out_(out),
      terminal_(terminal),
      now_(std::move(now)),
      timer_(std::move(timer)),
      boot_now_(std::move(boot_now)),
      clock_kept_(&another_time_service_adjusts_clock) {}

FormLogic& Calibration::attach(CycleLink& link, OneShotTimer& bound_timer,
                               std::filesystem::path settings_file) {
  logic_.emplace(static_cast<FormControls&>(*this), link, bound_timer,
                 static_cast<TimeSink&>(*this), std::move(settings_file), now_, boot_now_);
  logic_->set_observer(static_cast<FormObserver*>(this));
  return *logic_;
}

std::optional<int> Calibration::start(int seconds) {
  logic_->FormCreate();
  try {
    IntegerFromText(frequency_);
  } catch (const ConvertError&) {
    // Connect would only say "error occured."; the receiver is not to blame.
    out_ << "kalvor: FREQUENCY=" << escaped_for_log(frequency_) << texts::kInTheSettings << ": "
         << texts::kIntervalNotNumber << '\n'
         << std::flush;
    return 1;
  }
  // Connect sets the interval the cycles then follow (the window's rule for what the settings
  // gave: a text that is no number keeps 1000, a negative one wraps around): said as it is.
  logic_->AutoConnect();
  std::string note;
  if (interval_ == 0) {
    note = " (the timer never fires: one cycle only)";
  } else if (interval_ >= static_cast<std::uint64_t>(seconds) * 1000) {
    note = " (longer than the run: one cycle only)";
  }
  print_line("Calibrating on " + logic_->port_name() + " for " + std::to_string(seconds) +
             " s at an interval of " + std::to_string(interval_) + " ms" + note +
             "; the clock is not set.");
  return std::nullopt;
}

void Calibration::timer_fired() {
  if (logic_) logic_->timTimerAdjustTimer();
}

std::string Calibration::port_text() const {
  return index_ >= 0 && index_ < static_cast<int>(items_.size())
             ? items_[static_cast<std::size_t>(index_)]
             : "";
}

void Calibration::set_status_text(const std::string& text) {
  last_status_ = text;
  if (terminal_) progress(escaped_for_log(text));
}

void Calibration::set_timer_interval(std::uint32_t milliseconds) {
  interval_ = milliseconds;
  timer_(interval_, timer_enabled_);
}

void Calibration::set_timer_enabled(bool enabled) {
  timer_enabled_ = enabled;
  timer_(interval_, timer_enabled_);
}

Result Calibration::take(const Reading& reading) {
  const UtcTime instant = reading.utc;
  if (reading.kind == Evidence::Pulse && logic_) {
    // Against the pulse: the GGA after the pulse of the second it names.
    if (const std::optional<std::chrono::microseconds> late =
            logic_->path().pulse().last_gga_lateness(logic_->port_name())) {
      if (pulse_lateness_ms_.empty()) print_line(texts::kCalibratingAgainstPulse);
      const double ms = static_cast<double>(late->count()) / 1000.0;
      pulse_lateness_ms_.push_back(ms);
      print_line(format_utc(instant) + " UTC taken " + seconds_text(ms) + " after the pulse");
      return Result::success();
    }
  }
  // The computer's clock as the GGA's line feed was read, minus the time it names.
  const auto lateness = now_() - (boot_now_() - reading.at) - instant;
  const double ms =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(lateness).count()) /
      1000.0;
  lateness_ms_.push_back(ms);
  print_line(format_utc(instant) + " UTC taken " + seconds_text(ms) + " late");
  return Result::success();
}

void Calibration::print_line(const std::string& line) {
  if (terminal_) {
    progress("");
    out_ << line << '\n';
    progress_shown_ = false;
  } else {
    out_ << line << '\n' << std::flush;
  }
}

void Calibration::line_speed_found(const std::string& port, int baud) {
  print_line(port + ": " + std::to_string(baud) + texts::kBitPerSecond);
}

void Calibration::cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) {
  if (!reason.empty()) last_reason_ = port + ": " + reason;
  static_cast<void>(how);
}

// A terminal shows one progress line, redrawn in place; `line` "" clears it.
void Calibration::progress(const std::string& line) {
  out_ << '\r' << std::string(79, ' ') << '\r';
  if (!line.empty()) out_ << line.substr(0, 79);
  out_ << std::flush;
  progress_shown_ = !line.empty();
}

int Calibration::finish(int seconds) {
  if (logic_) logic_->btnDisconnectClick();
  if (terminal_ && progress_shown_) progress("");
  const bool pulse = !pulse_lateness_ms_.empty();
  if (!pulse && lateness_ms_.empty()) {
    std::string why = last_reason_.empty() ? last_status_ : last_reason_;
    out_ << "kalvor: no time from the receiver in " << seconds << " s"
         << (why.empty() ? std::string() : " (" + escaped_for_log(why) + ")") << '\n'
         << std::flush;
    return 1;
  }
  const LatenessSummary s = summarize(pulse ? pulse_lateness_ms_ : lateness_ms_);
  if (!pulse && clock_kept_ && !clock_kept_()) out_ << texts::kCannotKnowLateness << '\n';
  // An offset beyond the step limit would mend no receiver's delay: its time is wrong.
  const long long max_step_ms =
      logic_ ? std::chrono::milliseconds{logic_->gate().rules().max_step}.count() : 0;
  if (!pulse && max_step_ms > 0 && std::llabs(s.suggested_offset_ms) > max_step_ms) {
    out_ << "kalvor: the receiver's time is implausible: " << seconds_text(s.median_ms)
         << " off the computer's clock, more than MAXSTEP=" << max_step_ms / 1000
         << " s; no offset suggested\n"
         << std::flush;
    return 1;
  }
  out_
      << s.count << " settings measured: median " << seconds_text(s.median_ms)
      << " late, middle half " << seconds_text(s.lower_quartile_ms) << " to "
      << seconds_text(s.upper_quartile_ms) << ", all " << seconds_text(s.min_ms) << " to "
      << seconds_text(s.max_ms) << '\n'
      << (pulse ? std::string(texts::kMeasuredAgainstPulse)
               : std::string("This is only as good as the computer's clock: calibrate while it "
                             "is synchronised over the network."))
      << '\n'
      << "suggested OFFSET=" << s.suggested_offset_ms << '\n'
      << std::flush;
  return 0;
}

}  // namespace kalvor
